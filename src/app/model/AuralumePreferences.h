#pragma once

#include "app/model/AuralumeSize.h"

#include <QString>
#include <optional>

namespace sonvela {

class PreferenceStore;

// Reads the light effect's two preferences, "Sonvela.auralumeEnabled" and "Sonvela.auralumeSize".
// Nothing here writes.
class AuralumePreferences {
public:
    // The stored Boolean; false when the key is absent or holds another type (a text "true" too).
    static bool enabled(const PreferenceStore& store);
    // `percent150` for the stored integer 150, `percent125` for 125, `percent100` for anything else.
    static AuralumeSize size(const PreferenceStore& store);

    // The same reads over a named suite; nothing when the suite name is not valid.
    static std::optional<bool> enabledInSuite(const QString& suite);
    static std::optional<AuralumeSize> sizeInSuite(const QString& suite);
};

} // namespace sonvela
