#pragma once

#include "validation/harness/ValidationOutputDirectory.h"
#include "validation/history/HistoryRenderAccount.h"

#include <QCoroTask>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace sonvela {

class SubtitleHistoryLibrary;
class ValidationRun;

// The interface half of the history validation's first stage: the main window content and the history
// window rendered in the light and the dark appearance into PNG files of the output directory, and the
// main window's expansion driven through expand, collapse and rapid toggling. Renders are made offscreen:
// the view is hosted in a borderless window that is never mapped, and painted into an image.
//
// The render models are display-validation models whose account is a scripted service under the real
// account client and whose history is kept in memory only, so nothing reaches the user's account,
// preferences or history folder.
class HistoryInterfaceRenders {
public:
    enum class Theme { light, dark };

    static inline const QString rendersSentence = QStringLiteral("原生首页、三个设置分类和记录库均生成深浅外观渲染");
    static inline const QString transitionsSentence
        = QStringLiteral("原生窗口向下扩展、收回与快速往返切换保留顶边，尺寸不累计漂移");

    static constexpr int settleMilliseconds = 80;
    static constexpr int restorePollLimit = 200;

    // The 14 renders, seven per theme, then the first sentence on the run's check list. `history` is the
    // store the history window render shows; `makeAccount` gives each theme a new signed-in account.
    static QCoro::Task<void> renderInterfaces(ValidationRun& run, SubtitleHistoryLibrary& history,
        std::function<HistoryRenderAccount()> makeAccount);

    // Hosts `view` at `size` in a never-shown borderless window of the theme, lets it settle for 80 ms,
    // paints it over the theme's window background and writes the PNG as `name` in `output`. The view is
    // detached from the window again on every path.
    static QCoro::Task<void> render(QWidget& view, QSize size, Theme theme, ValidationOutputDirectory output, QString name);

    // The expansion checks on a never-shown probe window; fails with "窗口尺寸或顶边在切换中漂移".
    static QCoro::Task<void> verifyWindowTransitions();
};

} // namespace sonvela
