/*
 * Reads, writes and removes the subtitle panel's saved frame in the preference store. A frame is
 * written as the compact JSON text of a four-number dictionary. Reading accepts either that text
 * or a stored JSON object, and keeps the frame only when all four numbers are finite and the size
 * is positive. Nothing is ever written back on a failed read.
 */
#include "app/model/SubtitlePanelFrameRecord.h"

#include "core/base/PreferenceStore.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace sonvela {

namespace SubtitlePanelFrameRecord {

namespace {

// Gives the dictionary in either stored form: a JSON object as it is, or a string parsed as JSON
// that must be an object. A missing key, any other value type, a parse error or parsed JSON that
// is not an object gives nothing.
std::optional<QJsonObject> storedDictionary(const PreferenceStore& store)
{
    const std::optional<QJsonValue> value = store.value(key);
    if (!value)
        return std::nullopt;
    if (value->isObject())
        return value->toObject();
    if (!value->isString())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(value->toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A missing key, a text or any other non-number gives nothing, and so does an infinite or NaN
// number.
std::optional<double> finiteNumber(const QJsonObject& dictionary, const QString& name)
{
    const QJsonValue value = dictionary.value(name);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

} // namespace

// A frame at x -1440 is kept, since only width and height must be positive; a width of 0 or a
// missing "height" gives nothing.
std::optional<QRectF> read(const PreferenceStore& store)
{
    const std::optional<QJsonObject> dictionary = storedDictionary(store);
    if (!dictionary)
        return std::nullopt;
    const auto x = finiteNumber(*dictionary, QStringLiteral("x"));
    const auto y = finiteNumber(*dictionary, QStringLiteral("y"));
    const auto width = finiteNumber(*dictionary, QStringLiteral("width"));
    const auto height = finiteNumber(*dictionary, QStringLiteral("height"));
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    return QRectF(*x, *y, *width, *height);
}

void write(PreferenceStore& store, const QRectF& frame)
{
    QJsonObject dictionary;
    dictionary.insert(QStringLiteral("x"), frame.x());
    dictionary.insert(QStringLiteral("y"), frame.y());
    dictionary.insert(QStringLiteral("width"), frame.width());
    dictionary.insert(QStringLiteral("height"), frame.height());
    // The compact text is what the string branch of storedDictionary parses back.
    store.setString(key, QString::fromUtf8(QJsonDocument(dictionary).toJson(QJsonDocument::Compact)));
}

void remove(PreferenceStore& store)
{
    store.remove(key);
}

} // namespace SubtitlePanelFrameRecord

} // namespace sonvela
