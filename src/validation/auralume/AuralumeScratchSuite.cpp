/*
 * Creates a preference suite under a fresh, unique name and throws if it cannot be opened; the
 * destructor drops the live store before removing the suite.
 */
#include "validation/auralume/AuralumeScratchSuite.h"

#include "core/base/PreferenceStore.h"
#include "validation/capture/NativeValidationCapture.h"

#include <QUuid>

namespace sonvela {

AuralumeScratchSuite::AuralumeScratchSuite()
    : m_name(namePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_store(PreferenceStore::suite(m_name))
{
    if (!m_store)
        throw NativeValidationCapture::failure(QStringLiteral("Scratch preference suite unavailable"));
}

AuralumeScratchSuite::~AuralumeScratchSuite()
{
    // The live store is released before removeSuite runs, so the suite is not removed while this
    // object still holds it.
    m_store.reset();
    PreferenceStore::removeSuite(m_name);
}

bool AuralumeScratchSuite::fileContains(const QString& key) const
{
    // A separate store opened on the suite's file path reads the file as it is now, independently
    // of m_store.
    const PreferenceStore fresh(PreferenceStore::suiteFilePath(m_name));
    return fresh.contains(key);
}

} // namespace sonvela
