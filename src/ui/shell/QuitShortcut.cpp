#include "ui/shell/QuitShortcut.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace sonvela {

QuitShortcut::QuitShortcut(std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_quit(std::move(quit))
{
    QCoreApplication::instance()->installEventFilter(this);
}

QuitShortcut::~QuitShortcut()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool QuitShortcut::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Quit)) {
        // A key press reaches a window and then its widgets: the first sight quits, the rest is held.
        if (m_quit)
            m_quit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace sonvela
