/*
 * Reads the light effect's preferences by delegating to AppPreferences. The store is either a
 * given one or a named suite opened on each call; a suite that cannot be opened gives nothing
 * rather than defaults.
 */
#include "app/model/AuralumePreferences.h"

#include "app/model/AppPreferences.h"
#include "core/base/PreferenceStore.h"

namespace sonvela {

bool AuralumePreferences::enabled(const PreferenceStore& store)
{
    return AppPreferences::readAuralumeEnabled(store);
}

AuralumeSize AuralumePreferences::size(const PreferenceStore& store)
{
    return AppPreferences::readAuralumeSize(store);
}

std::optional<bool> AuralumePreferences::enabledInSuite(const QString& suite)
{
    // A null store means the suite name was refused.
    const std::shared_ptr<PreferenceStore> store = PreferenceStore::suite(suite);
    if (!store)
        return std::nullopt;
    return enabled(*store);
}

std::optional<AuralumeSize> AuralumePreferences::sizeInSuite(const QString& suite)
{
    const std::shared_ptr<PreferenceStore> store = PreferenceStore::suite(suite);
    if (!store)
        return std::nullopt;
    return size(*store);
}

} // namespace sonvela
