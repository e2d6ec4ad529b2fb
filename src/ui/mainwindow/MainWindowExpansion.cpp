#include "ui/mainwindow/MainWindowExpansion.h"

#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/mainwindow/MainWindowLayout.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

namespace sonvela {

MainWindowExpansion::MainWindowExpansion(std::shared_ptr<const ReducedMotionSetting> reducedMotion, QObject* parent)
    : QObject(parent)
    , m_reducedMotion(std::move(reducedMotion))
{
}

MainWindowExpansion::~MainWindowExpansion()
{
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
}

void MainWindowExpansion::observe(QWidget* window)
{
    if (m_observedWindow)
        m_observedWindow->removeEventFilter(this);
    m_observedWindow = window;
    m_lastHeight.reset();
    m_anchorTop = window->frameGeometry().top();
    window->installEventFilter(this);
}

bool MainWindowExpansion::eventFilter(QObject* watched, QEvent* event)
{
    // A move by the user sets the top edge to keep; moves during an animation are ours.
    if (watched == m_observedWindow && event->type() == QEvent::Move && !m_animating)
        m_anchorTop = m_observedWindow->frameGeometry().top();
    return QObject::eventFilter(watched, event);
}

void MainWindowExpansion::update(QWidget* window, bool expanded, AppSettingsCategory category)
{
    if (window == nullptr)
        return;
    if (window != m_observedWindow)
        observe(window);

    const int height = MainWindowLayout::contentHeight(expanded, category);
    if (m_lastHeight && *m_lastHeight == height)
        return;
    const bool first = !m_lastHeight.has_value();
    m_lastHeight = height;
    ++m_revision;

    // Frame and content: the title bar and borders are what the frame adds to the content.
    const QRect frame = window->frameGeometry();
    const QRect content = window->geometry();
    const int frameHeight = height + frame.height() - content.height();
    int top = m_anchorTop.value_or(frame.top());
    if (const QScreen* screen = window->screen()) {
        const QRect available = screen->availableGeometry();
        const int lowest = available.top() + available.height() - bottomMargin;
        if (top + frameHeight > lowest) {
            top = lowest - frameHeight;
            m_anchorTop = top;
        }
    }
    // The content rectangle of the target frame.
    const QRect target(content.left(), top + (content.top() - frame.top()), MainWindowLayout::width, height);

    // A newer height replaces a running animation; its completion is ignored by the revision.
    if (m_animation)
        m_animation->stop();
    if (first || (m_reducedMotion && m_reducedMotion->reduceMotion())) {
        m_animating = false;
        raiseUserLimits(window, height);
        window->setGeometry(target);
        setUserLimits(window, height);
        return;
    }
    raiseUserLimits(window, height);
    m_animating = true;
    auto* animation = new QPropertyAnimation(window, "geometry", this);
    animation->setDuration(animationMilliseconds);
    animation->setEasingCurve(MainWindowStyle::easeInEaseOut());
    animation->setStartValue(window->geometry());
    animation->setEndValue(target);
    const int revision = m_revision;
    connect(animation, &QPropertyAnimation::finished, this, [this, revision] { animationFinished(revision); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindowExpansion::animationFinished(int revision)
{
    // Only the newest animation re-anchors; an older one was replaced by a newer height.
    if (!m_observedWindow || revision != m_revision)
        return;
    m_animating = false;
    m_anchorTop = m_observedWindow->frameGeometry().top();
    setUserLimits(m_observedWindow, *m_lastHeight);
}

void MainWindowExpansion::raiseUserLimits(QWidget* window, int contentHeight)
{
    // Before a frame taller than the user's limit: let it through.
    if (contentHeight > window->maximumHeight())
        window->setMaximumHeight(contentHeight);
}

void MainWindowExpansion::setUserLimits(QWidget* window, int contentHeight)
{
    window->setMinimumSize(MainWindowLayout::width, MainWindowLayout::minimumContentHeight);
    window->setMaximumSize(MainWindowLayout::width, std::max(MainWindowLayout::maximumUserContentHeight, contentHeight));
}

} // namespace sonvela
