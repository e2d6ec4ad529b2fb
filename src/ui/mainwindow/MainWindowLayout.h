#pragma once

#include "app/model/AppSettingsCategory.h"

namespace sonvela {

// The main window's fixed width and its content height per page and category.
class MainWindowLayout {
public:
    static constexpr int width = 410;
    static constexpr int minimumContentHeight = 300;
    // The tallest the user may make the window by hand (also on the subtitle page, which is taller).
    static constexpr int maximumUserContentHeight = 450;

    // 300 for the translate page, 530 for the subtitle settings, 450 for the other settings.
    static int contentHeight(bool expanded, AppSettingsCategory category)
    {
        if (!expanded)
            return 300;
        return category == AppSettingsCategory::subtitles ? 530 : 450;
    }
};

} // namespace sonvela
