#pragma once

#include "core/subtitles/SubtitleDisplayEnvironment.h"

namespace sonvela {

// The display environment of a model without a desktop (command-line modes): no screen is attached,
// so every recommendation is the fallback and no text is ever measured.
class HeadlessDisplayEnvironment final : public SubtitleDisplayEnvironment {
public:
    std::vector<SubtitleScreen> screens() const override { return {}; }
    std::optional<SubtitleScreen> mainScreen() const override { return std::nullopt; }
    double textWidth(const QString&, double) const override { return 0; }
};

} // namespace sonvela
