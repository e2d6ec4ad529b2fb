/*
 * Turns a small square into two pointer entry points and one accessible one. A left double-click
 * or an accessibility press runs the double-click callback. A right press pops up a menu from
 * translationMenu whose single item runs toggleTranslation. Each path checks its own flag when it
 * fires: m_enabled for the double-click and press, m_menuEnabled for the menu and its item. The
 * translation state is fetched from its callback on every build and every toggle, so a menu built
 * earlier cannot start a busy translation. A factory installed once per process gives widgets of
 * this class a button interface whose only action forwards to performPress.
 */
#include "ui/overlay/SubtitleStatusClickTarget.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

namespace sonvela {

namespace {

// The target as assistive technology sees it: a button whose press is the double-click.
class ClickTargetAccessible final : public QAccessibleWidget {
public:
    explicit ClickTargetAccessible(SubtitleStatusClickTarget* target)
        : QAccessibleWidget(target, QAccessible::Button)
    {
    }

    // Exactly one action is exposed, the standard press, so assistive tools offer a single
    // operation.
    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& actionName) override
    {
        // Other action names are ignored; the cast holds because accessibleFor builds this
        // interface only for objects of this exact class.
        if (actionName == pressAction())
            static_cast<SubtitleStatusClickTarget*>(widget())->performPress();
    }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    // Matching the meta-object's class name means a subclass with its own Q_OBJECT gets no button
    // interface; returning null lets Qt try its other factories.
    if (className == QLatin1String(SubtitleStatusClickTarget::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new ClickTargetAccessible(static_cast<SubtitleStatusClickTarget*>(object));
    return nullptr;
}

} // namespace

SubtitleStatusClickTarget::SubtitleStatusClickTarget(std::function<void()> onDoubleClick,
    std::function<TranslationState()> translationState, std::function<void()> onToggleTranslation, QWidget* parent)
    : QWidget(parent)
    , m_onDoubleClick(std::move(onDoubleClick))
    , m_translationState(std::move(translationState))
    , m_onToggleTranslation(std::move(onToggleTranslation))
{
    // Installed before the first accessible name is set: setting it may already ask for (and cache) the
    // widget's interface.
    static const bool factoryInstalled = [] {
        // The function-local static runs this installation once, however many targets are built.
        QAccessible::installFactory(&accessibleFor);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("SubtitleStatusClickTarget"));
    // Never reachable by keyboard focus; it answers only to the mouse and to assistive technology.
    setFocusPolicy(Qt::NoFocus);
    // Starts as a 24 × 24 square at the parent's origin, the same side as the status ring's
    // square.
    setGeometry(0, 0, 24, 24);
    setAccessibleName(QStringLiteral("字幕状态"));
    setAccessibleDescription(QStringLiteral("右键开始或停止翻译；双击调整字幕位置"));
}

QMenu* SubtitleStatusClickTarget::translationMenu()
{
    // With no state callback the state counts as not running and busy, so the item reads as start
    // and is disabled.
    const TranslationState state = m_translationState ? m_translationState() : TranslationState {false, true};
    auto* menu = new QMenu;
    QAction* item = menu->addAction(state.running ? QStringLiteral("停止翻译") : QStringLiteral("开始翻译"));
    item->setEnabled(!state.busy && m_menuEnabled);
    // The menu has no parent and can outlive the target, so the lambda calls back only while the
    // QPointer still holds the widget.
    QPointer<SubtitleStatusClickTarget> self(this);
    connect(item, &QAction::triggered, this, [self] {
        if (self)
            self->toggleTranslation();
    });
    // Ownership passes to the caller; mousePressEvent gives it to Qt through WA_DeleteOnClose.
    return menu;
}

void SubtitleStatusClickTarget::toggleTranslation()
{
    if (!m_menuEnabled)
        return;
    // Read again here because the state may have changed since the menu was built; while busy, or
    // with no state callback, nothing happens.
    const TranslationState state = m_translationState ? m_translationState() : TranslationState {false, true};
    if (!state.busy && m_onToggleTranslation)
        m_onToggleTranslation();
}

bool SubtitleStatusClickTarget::performPress()
{
    if (!m_enabled)
        return false;
    if (m_onDoubleClick)
        m_onDoubleClick();
    // True whenever the flag allows the press, even with no callback set.
    return true;
}

void SubtitleStatusClickTarget::mousePressEvent(QMouseEvent* event)
{
    // Every press is accepted, including ignored ones, so none reach the parent widget.
    event->accept();
    // Only a right press inside the widget's own rect while the menu is enabled opens it; left
    // presses are swallowed because the double-click handler does that work.
    if (event->button() != Qt::RightButton || !m_menuEnabled || !rect().contains(event->position().toPoint()))
        return;
    QMenu* menu = translationMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup does not block, so the signal below carries a menu that is already showing.
    menu->popup(event->globalPosition().toPoint());
    emit menuOpened(menu);
}

void SubtitleStatusClickTarget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double-click; a third press comes as a plain press and does nothing.
    event->accept();
    // The same inside-the-rect rule as the right press, gated by the double-click flag instead of
    // the menu flag.
    if (event->button() != Qt::LeftButton || !m_enabled || !rect().contains(event->position().toPoint()))
        return;
    if (m_onDoubleClick)
        m_onDoubleClick();
}

} // namespace sonvela
