/*
 * Builds and tears down the on-screen setup for light-effect captures. The constructor measures
 * the primary screen, centres the panel rect on its available area, creates a frameless backdrop
 * window around it, and creates a display-validation fixture whose model makes the real subtitle
 * panel. showBackdrop swaps the scene behind the panel, and capture grabs the backdrop's area in
 * the bottom-left-origin space that crop computes. capsuleFrame and bubbleTopBelowPanelTop derive
 * expected positions from the same row count and font size that the model was given. The
 * destructor turns the light effect off before closing the panel and the backdrop.
 */
#include "validation/auralume/AuralumeDesktopScene.h"

#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "validation/auralume/AuralumeBackdropScene.h"
#include "validation/auralume/AuralumeRendererFinder.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace sonvela {

AuralumeDesktopScene::AuralumeDesktopScene(const QString& preferencesPath)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        throw NativeValidationCapture::failure(QStringLiteral("No display"));
    m_screen = NativeValidationCapture::screen(*primary);
    const QRectF visible = primary->availableGeometry();
    // Example: an available area centred at (960, 520) gives a panel origin of (640, 410) and a
    // size of 640 × 220; the rounding keeps the origin on whole points.
    m_panelRect = QRectF(std::round(visible.center().x() - 320), std::round(visible.center().y() - 110), 640, 220);

    m_backdrop = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    m_backdrop->setAttribute(Qt::WA_ShowWithoutActivating);
    // These are the same 40 pt margins that crop() applies, so the captured area matches the
    // backdrop window exactly.
    m_backdrop->setGeometry(m_panelRect.adjusted(-40, -40, 40, 40).toRect());
    auto* layout = new QVBoxLayout(m_backdrop);
    layout->setContentsMargins(0, 0, 0, 0);

    const auto environment = std::make_shared<DesktopDisplayEnvironment>();
    ValidationFixture::Knobs knobs;
    // The lambda captures the shared environment, so the model and its panel factory both use the
    // same environment object; reduced motion is fixed off so that the edge light keeps moving.
    knobs.adjustModel = [environment](AppModel::Options& options) {
        options.validationRows = int(rows);
        options.validationFontSize = fontSize;
        options.displayEnvironment = environment;
        options.panelFactory = SubtitlePanel::factory(environment, ReducedMotionSetting::fixed(false));
    };
    m_fixture = std::make_unique<ValidationFixture>(preferencesPath, std::move(knobs));
    AppModel& appModel = m_fixture->model();
    appModel.setSubtitleLines({ SubtitleLine { QStringLiteral("fixture"),
        QStringLiteral("字幕气泡与文字保留现有布局。\nAuralume 在左上方。"), 40, true, 1.0 } });
    // The dynamic_cast yields null if the model's panel is not a SubtitlePanel, and that case is
    // reported as unavailable.
    m_panel = dynamic_cast<SubtitlePanel*>(appModel.makeSubtitlePanelForValidation());
    if (!m_panel)
        throw NativeValidationCapture::failure(QStringLiteral("Subtitle panel unavailable"));
    m_panel->setPanelFrame(m_panelRect);
    m_panel->orderFront();
    showBackdrop(0);
}

AuralumeDesktopScene::~AuralumeDesktopScene()
{
    if (m_fixture)
        m_fixture->model().setAuralumeEnabled(false);
    if (m_panel)
        m_panel->close();
    if (m_backdrop) {
        m_backdrop->close();
        delete m_backdrop.data();
    }
}

QRectF AuralumeDesktopScene::crop() const
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double bottom = primary ? primary->geometry().bottom() + 1 : 0;
    const QRectF backdrop = m_panelRect.adjusted(-40, -40, 40, 40);
    // Flips y into the bottom-left origin. Example: on a screen 1080 pt tall, a backdrop spanning
    // y 370 to 670 gets a crop y of 1080 − 670 = 410.
    return QRectF(backdrop.x(), bottom - backdrop.bottom(), backdrop.width(), backdrop.height());
}

void AuralumeDesktopScene::showBackdrop(int kind)
{
    QLayout* layout = m_backdrop->layout();
    // Each taken item's widget is deleted, so the previous scene goes away and only one backdrop
    // scene is ever in the layout.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(new AuralumeBackdropScene(kind));
    m_backdrop->show();
    m_backdrop->raise();
    // The panel's window level lies above the backdrop's: it and its companions come back on top.
    m_panel->orderFront();
}

QImage AuralumeDesktopScene::capture() const
{
    return NativeValidationCapture::image(crop(), m_screen);
}

QList<AuralumeView*> AuralumeDesktopScene::renderers() const
{
    return AuralumeRendererFinder::renderers(m_panel);
}

QRectF AuralumeDesktopScene::capsuleFrame(double k) const
{
    const double vh = SubtitleStatusLayout::viewportHeight(int(rows), fontSize);
    // The capsule is 44 × 20 pt scaled by k and sits 44 pt in from the panel's left edge; its
    // bottom edge lies vh + 10 pt above the panel's bottom edge.
    return QRectF(m_panelRect.left() + 44, m_panelRect.bottom() - (vh + 10) - 20 * k, 44 * k, 20 * k);
}

double AuralumeDesktopScene::bubbleTopBelowPanelTop() const
{
    const double vh = SubtitleStatusLayout::viewportHeight(int(rows), fontSize);
    // Example: if the viewport height were 100, the bubble top would be 220 − 108 = 112 pt below
    // the panel top.
    return m_panelRect.height() - (vh + 8);
}

} // namespace sonvela
