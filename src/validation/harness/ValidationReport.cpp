/*
 * Assembles a report from a mode's values plus its passed checks, then pretty-prints it and writes
 * it.
 */
#include "validation/harness/ValidationReport.h"

#include <QJsonDocument>

namespace sonvela {

ValidationReport::ValidationReport(const ValidationChecks& checks, QJsonObject values)
    : m_object(std::move(values))
{
    // Inserted after the values, so a "checks" key among them is overwritten.
    m_object.insert(QStringLiteral("checks"), checks.toJson());
}

QByteArray ValidationReport::serialized() const
{
    return QJsonDocument(m_object).toJson(QJsonDocument::Indented);
}

void ValidationReport::write(const ValidationOutputDirectory& directory, const QString& fileName) const
{
    directory.writeFile(fileName, serialized());
}

} // namespace sonvela
