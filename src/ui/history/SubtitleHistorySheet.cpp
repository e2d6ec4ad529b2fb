#include "ui/history/SubtitleHistorySheet.h"

#include <QVBoxLayout>

namespace sonvela {

SubtitleHistorySheet::SubtitleHistorySheet(SubtitleHistoryLibrary* library, QWidget* parent, SubtitleHistoryView::Options options)
    : QDialog(parent)
    , m_view(new SubtitleHistoryView(library, [this] { close(); }, std::move(options), this))
{
    setObjectName(QStringLiteral("history"));
    setWindowTitle(SubtitleHistoryView::windowTitleText);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void SubtitleHistorySheet::present()
{
    // open(), not exec(): no event loop of its own that quitting would have to unwind.
    open();
    raise();
    activateWindow();
}

} // namespace sonvela
