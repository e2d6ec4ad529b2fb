/*
 * Builds the main window's column of header, page switch and pages area, and keeps it in step with
 * the model. The model's showingSettings drives a slide value between 0 and 1. The value is
 * animated by m_slideAnimation, or set at once when motion is reduced. setSlide moves the switch
 * knob, and layOutPages shifts a double-width row that holds both pages. Every notifying property
 * of the model triggers refresh, which pushes the model's state into the indicator, the switch and
 * both pages and then lays them out again.
 */
#include "ui/mainwindow/ContentView.h"

#include "app/model/AppModel.h"
#include "app/shell/LoginItemController.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/PageSwitcher.h"
#include "ui/mainwindow/RunningIndicator.h"
#include "ui/mainwindow/SettingsPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QVBoxLayout>

namespace sonvela {

namespace {

QWidget* makeHeader(RunningIndicator* indicator, QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setFixedHeight(36);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    auto* icon = new QLabel(header);
    icon->setFixedSize(29, 29);
    icon->setScaledContents(true);
    // A 58 px pixmap drawn into a 29 px label keeps the icon sharp on a screen of twice the
    // density.
    icon->setPixmap(QApplication::windowIcon().pixmap(58, 58));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* name = new QLabel(QStringLiteral("Quillory"), header);
    name->setFont(MainWindowStyle::font(19, QFont::DemiBold));
    row->addWidget(name, 0, Qt::AlignVCenter);
    auto* beta = new QLabel(QStringLiteral("Beta"), header);
    beta->setFont(MainWindowStyle::font(11));
    beta->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(beta, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The constructor creates the indicator without a parent, and the header adopts it here.
    indicator->setParent(header);
    row->addWidget(indicator, 0, Qt::AlignVCenter);
    return header;
}

} // namespace

ContentView::ContentView(AppModel* model, TranslatePage::SessionActions actions,
    std::shared_ptr<const ReducedMotionSetting> reducedMotion, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_reducedMotion(std::move(reducedMotion))
    , m_indicator(new RunningIndicator)
    , m_switcher(new PageSwitcher(this))
    , m_pagesArea(new QWidget(this))
    , m_pagesRow(new QWidget(m_pagesArea))
    , m_translate(new TranslatePage(model, std::move(actions), m_pagesRow))
    , m_settings(new SettingsPage(model, m_pagesRow))
    , m_loginItem(m_settings->loginItem()) // the settings page reads it again when the application becomes active
{
    m_header = makeHeader(m_indicator, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 13);
    column->setSpacing(12);
    column->addWidget(m_header);
    column->addWidget(m_switcher);
    column->addWidget(m_pagesArea, 1);
    m_pagesArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_slideAnimation.setDuration(slideMilliseconds);
    m_slideAnimation.setEasingCurve(MainWindowStyle::easeInEaseOut());
    connect(&m_slideAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setSlide(value.toDouble()); });
    connect(m_switcher, &PageSwitcher::pageRequested, this, [this](bool settings) {
        // With the model gone, the switch is put back to the page actually shown, so a press
        // cannot leave it out of step.
        if (m_model)
            m_model->setShowingSettings(settings);
        else
            m_switcher->setSettingsShown(m_shownSettings);
    });

    m_shownSettings = model->showingSettings();
    // Starting at exactly 0 or 1, without animation, places the row where the model says before
    // the first paint.
    setSlide(m_shownSettings ? 1 : 0);
    connect(model, &AppModel::showingSettingsChanged, this, &ContentView::showingSettingsChanged);
    // A credential navigation request only selects the account category of the settings; this
    // handler does not switch pages.
    connect(model, &AppModel::credentialNavigationRequestChanged, this, [this] {
        if (m_model)
            m_model->setSettingsCategory(AppSettingsCategory::account);
    });
    // Everything else the views show is re-read on any change of the model's published state.
    const QMetaObject* meta = model->metaObject();
    // The slot is looked up as a meta-method so that it can be connected to notify signals of any
    // signature; it takes no arguments, so the signals' arguments are dropped.
    const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfMethod("refreshFromModel()"));
    // Starting at propertyOffset skips the properties inherited from QObject, such as objectName.
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
        const QMetaProperty property = meta->property(index);
        if (property.hasNotifySignal())
            connect(model, property.notifySignal(), this, refreshSlot);
    }
    refresh();
}

void ContentView::refreshFromModel()
{
    refresh();
}

void ContentView::refresh()
{
    if (!m_model)
        return;
    m_indicator->setRunning(m_model->running());
    m_switcher->setSettingsShown(m_model->showingSettings());
    m_translate->refresh();
    m_settings->refresh();
    layOutPages();
}

void ContentView::showingSettingsChanged()
{
    if (!m_model)
        return;
    const bool shown = m_model->showingSettings();
    m_switcher->setSettingsShown(shown);
    // The switch is updated on every notification, but the slide restarts only when the shown page
    // really changes, so repeated notifications do not restart the animation.
    if (shown == m_shownSettings)
        return;
    m_shownSettings = shown;
    const double target = shown ? 1 : 0;
    m_slideAnimation.stop();
    if (m_reducedMotion && m_reducedMotion->reduceMotion()) {
        setSlide(target);
        return;
    }
    // Starting from the current m_slide lets a reversal mid-slide continue from where the row is,
    // for example from 0.4 back to 0, rather than jumping.
    m_slideAnimation.setStartValue(m_slide);
    m_slideAnimation.setEndValue(target);
    m_slideAnimation.start();
}

void ContentView::setSlide(double position)
{
    m_slide = position;
    m_switcher->setKnobPosition(position);
    layOutPages();
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutPages();
}

void ContentView::layOutPages()
{
    // The two pages side by side, each as wide as the pages area; the row shifted by the slide.
    const int width = m_pagesArea->width();
    // Example: a width of 400 and a slide of 0.25 put the row at x = -100. That shows the right
    // three quarters of the translate page and the left quarter of settings. The row is as tall as
    // the taller page.
    m_pagesRow->setGeometry(static_cast<int>(std::lround(-m_slide * width)), 0, 2 * width,
        std::max(TranslatePage::pageHeight, m_settings->height()));
    m_translate->setGeometry(0, 0, width, TranslatePage::pageHeight);
    m_settings->setGeometry(width, 0, width, m_settings->height());
}

} // namespace sonvela
