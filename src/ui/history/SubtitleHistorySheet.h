#pragma once

#include "ui/history/SubtitleHistoryView.h"

#include <QDialog>

namespace sonvela {

class SubtitleHistoryLibrary;

// The history window as a sheet of a parent window: modal to that window only, never to the
// application, opened without a nested event loop, and always willing to close, so that quitting the
// application is never refused while it is shown. "关闭" closes it; it deletes itself once closed.
class SubtitleHistorySheet : public QDialog {
    Q_OBJECT
public:
    SubtitleHistorySheet(SubtitleHistoryLibrary* library, QWidget* parent, SubtitleHistoryView::Options options = {});

    SubtitleHistoryView* view() const { return m_view; }

    // Shows the sheet over its parent.
    void present();

private:
    SubtitleHistoryView* m_view;
};

} // namespace sonvela
