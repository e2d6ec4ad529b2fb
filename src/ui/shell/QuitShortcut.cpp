#include "ui/shell/QuitShortcut.h"

#include "platform/x11/X11ShortcutWatch.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace sonvela {

QuitShortcut::QuitShortcut(std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_quit(std::move(quit))
    // Qt's standard quit keys on X11.
    , m_serverWatch(std::make_unique<X11ShortcutWatch>(Qt::Key_Q, Qt::ControlModifier, [this](quint64 timestamp) {
        m_serverPress = timestamp;
        if (m_quit)
            m_quit();
    }))
{
    QCoreApplication::instance()->installEventFilter(this);
}

QuitShortcut::~QuitShortcut()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool QuitShortcut::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Quit))
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // A press that has quit already is no shortcut for anything else (the tray menu's quit item while
        // that menu is open): accepted here, it comes as a plain key press.
        if (m_serverPress != static_cast<QKeyEvent*>(event)->timestamp())
            return QObject::eventFilter(watched, event);
        event->accept();
        return true;
    }
    // A press from the X server has quit as it arrived (it may be going to a window a modal window blocks,
    // where Qt drops it unseen); Qt's key event of that press has its time as timestamp and is only held.
    // Any other press quits here. A key press reaches a window and then its widgets: the first sight
    // quits, the rest is held.
    const quint64 timestamp = static_cast<QKeyEvent*>(event)->timestamp();
    if (m_serverPress != timestamp && m_quit)
        m_quit();
    m_serverPress.reset();
    return true;
}

} // namespace sonvela
