#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace sonvela {

// A user-defaults store that keeps the type of every value: a JSON object of key → Boolean, number or
// string in one file. A stored string "true" is not a Boolean and a string "125" is not a number, so
// each typed read returns nothing for a value of another type and the caller uses its own default.
//
// The standard store is $XDG_CONFIG_HOME/Sonvela/preferences.json; a named suite (a separate store used
// by validation runs) is $XDG_CONFIG_HOME/Sonvela/suites/<name>.json.
//
// Every change is written through at once: the whole object goes to a temporary file beside the store
// (mode 0600), which then replaces the file. A file that cannot be read or parsed is left exactly as it
// is: the store starts empty, keeps later changes in memory only and says so once on standard error. So
// is anything but a regular file (never waited on) and a file over fileSizeLimit, which is never read.
// A write that fails (read-only folder, full disk) is reported on standard error as well; the value
// stays in memory for the rest of the run. Nothing here throws.
//
// Not thread-safe: one thread (the main thread) uses a store.
class PreferenceStore {
public:
    // The largest file the store reads: a few hundred keys take a few kilobytes.
    static constexpr qint64 fileSizeLimit = 1 << 20;

    // A store over `filePath`, loaded at once. Missing folders are created on the first write.
    explicit PreferenceStore(QString filePath);

    // The standard store of this user. Every caller shares the one live instance of a path, so that
    // one part of the application never overwrites another's keys with an older copy.
    static std::shared_ptr<PreferenceStore> standard();
    // The store of the named suite (shared like the standard one), or null for an invalid name.
    static std::shared_ptr<PreferenceStore> suite(const QString& name);
    // Deletes the suite's file and empties its live instance, if any; the suites folder and the
    // configuration folder go too when nothing is left in them. False for an invalid name or a file that
    // exists and cannot be removed.
    static bool removeSuite(const QString& name);
    // 1 to 128 characters of A–Z, a–z, 0–9, ".", "_" and "-", not beginning with ".".
    static bool isValidSuiteName(const QString& name);

    // $XDG_CONFIG_HOME/Sonvela (~/.config/Sonvela when the variable is unset or not absolute).
    static QString configDirectory();
    static QString standardFilePath();
    static QString suiteFilePath(const QString& name);

    const QString& filePath() const { return m_filePath; }
    // False when the file could not be read or parsed: changes then stay in memory.
    bool isPersistent() const { return m_persistent; }

    bool contains(const QString& key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }
    // The stored value as it is, or nothing when the key is absent.
    std::optional<QJsonValue> value(const QString& key) const;

    // Typed reads: nothing when the key is absent or holds another type. An integer is a number without
    // a fractional part that fits 64 bits.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;

    // Each writes the file at once, also when the value is already stored. Returns whether the file was
    // written. Values that JSON cannot hold (NaN, infinities, arrays, objects, null) are refused.
    bool setBool(const QString& key, bool value);
    bool setString(const QString& key, const QString& value);
    bool setDouble(const QString& key, double value);
    bool setInteger(const QString& key, qint64 value);
    bool remove(const QString& key);

private:
    static std::shared_ptr<PreferenceStore> shared(const QString& filePath);
    void load();
    bool store(const QString& key, const QJsonValue& value);
    bool save();
    void warn(const QString& message) const;

    QString m_filePath;
    QJsonObject m_values;
    bool m_persistent = true;
};

} // namespace sonvela
