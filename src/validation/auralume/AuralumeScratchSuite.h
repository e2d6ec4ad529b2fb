#pragma once

#include <QString>
#include <memory>

namespace sonvela {

class PreferenceStore;

// A preference suite of its own for one validation run, named "Quillory.Auralume.Validation." followed
// by a new upper-case UUID, so a run never touches the user's own preferences. The suite's file is
// removed when the object goes, whichever way the run ends. Every write goes to the file at once, so a
// child process started after a write reads it.
class AuralumeScratchSuite {
public:
    static inline const QString namePrefix = QStringLiteral("Quillory.Auralume.Validation.");

    // Fails with a NativeValidation error when the suite cannot be opened.
    AuralumeScratchSuite();
    ~AuralumeScratchSuite();

    AuralumeScratchSuite(const AuralumeScratchSuite&) = delete;
    AuralumeScratchSuite& operator=(const AuralumeScratchSuite&) = delete;

    const QString& name() const { return m_name; }
    // The live store of this process.
    PreferenceStore& store() { return *m_store; }
    // Whether the suite's file, read anew (not this process's live copy), holds the key: what another
    // process wrote shows here.
    bool fileContains(const QString& key) const;

private:
    QString m_name;
    std::shared_ptr<PreferenceStore> m_store;
};

} // namespace sonvela
