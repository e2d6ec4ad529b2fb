/*
 * Builds an off-screen, frameless, non-activating tool window that paints one of three backdrops.
 * As children it holds the adjustment edge over the whole window and, in make, a SubtitleView
 * inset by the halo margin. make connects the model's isAdjustingSubtitleChanged signal to
 * followAdjustment, so the edge shows only while the model adjusts. makeReduced has no model or
 * view and forces reduced motion on the edge. bitmap grabs the window for screenshots and movie
 * frames, and plainError builds the generic failure the adjustment checks throw.
 */
#include "validation/adjustment/SubtitleAdjustmentHost.h"

#include "app/model/AppModel.h"
#include "ui/overlay/SubtitleAdjustmentEdge.h"
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"
#include "ui/overlay/SubtitleView.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace sonvela {

namespace {

const QColor kDarkBackdrop = QColor::fromRgbF(0.08f, 0.1f, 0.15f);
const QColor kLightBackdrop = QColor::fromRgbF(0.92f, 0.91f, 0.95f);
// Far outside every screen, so the window draws and animates without being seen.
constexpr int kOffscreen = -10000;

// White diagonal lines 48 pt apart over the whole width and a little beyond, each rising 65 pt to the
// right from the bottom edge to the top edge.
void paintStripes(QPainter& painter, QSizeF size)
{
    QColor white(Qt::white);
    white.setAlphaF(0.35f);
    painter.setPen(QPen(white, 1));
    const int width = int(size.width());
    // Starting 80 left and ending 120 past the width, with lines rising 65 to the right, leaves no
    // bare corner. At width 760 that draws 20 lines, from x = -80 to x = 832.
    for (int x = -80; x < width + 120; x += 48)
        painter.drawLine(QPointF(x, size.height()), QPointF(x + 65, 0));
}

} // namespace

SubtitleAdjustmentHost::SubtitleAdjustmentHost(int scene, QSizeF size)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_scene(scene)
{
    setObjectName(QStringLiteral("SubtitleAdjustmentHost"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    // Sizes are truncated to whole points.
    setGeometry(kOffscreen, kOffscreen, int(size.width()), int(size.height()));
}

SubtitleAdjustmentHost::~SubtitleAdjustmentHost() = default;

std::unique_ptr<SubtitleAdjustmentHost> SubtitleAdjustmentHost::make(AppModel& model, int scene, QSizeF size)
{
    // The constructor is private, so make uses new instead of make_unique.
    std::unique_ptr<SubtitleAdjustmentHost> host(new SubtitleAdjustmentHost(scene, size));
    host->m_model = &model;
    // Below the view, as the halo window stands below the panel, lighting the view's outline.
    const double margin = SubtitleAdjustmentHaloPanel::margin;
    // The edge is created before the view, so the view is stacked above it, as later Qt children
    // are.
    host->m_edge = new SubtitleAdjustmentEdge(margin, host.get());
    host->m_edge->setGeometry(host->rect());
    host->m_view = new SubtitleView(model, host.get());
    host->m_view->setGeometry(QRectF(host->rect()).adjusted(margin, margin, -margin, -margin).toRect());
    // Lays out the sample rows for the new geometry before the first capture.
    host->m_view->relayout();
    // The connection ends when the host is destroyed, because the host is its receiver.
    connect(&model, &AppModel::isAdjustingSubtitleChanged, host.get(), &SubtitleAdjustmentHost::followAdjustment);
    // Sets the edge's visibility from the model's current state before the window is first shown.
    host->followAdjustment();
    host->show();
    return host;
}

std::unique_ptr<SubtitleAdjustmentHost> SubtitleAdjustmentHost::makeReduced(QSizeF size)
{
    std::unique_ptr<SubtitleAdjustmentHost> host(new SubtitleAdjustmentHost(0, size));
    // With no model, followAdjustment does nothing, so this edge stays visible.
    host->m_edge = new SubtitleAdjustmentEdge(0, host.get());
    host->m_edge->setReducedMotionOverride(true);
    host->m_edge->setGeometry(host->rect());
    host->show();
    return host;
}

void SubtitleAdjustmentHost::followAdjustment()
{
    // The light shows while the model adjusts, as the halo window does round the panel.
    if (m_edge && m_model)
        m_edge->setVisible(m_model->isAdjustingSubtitle());
}

void SubtitleAdjustmentHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF size = QSizeF(this->size());
    // Any scene other than 1 or 2 is painted with the dark backdrop.
    if (m_scene == 2) {
        QLinearGradient gradient(QPointF(0, 0), QPointF(size.width(), size.height()));
        gradient.setColorAt(0, QColor::fromRgbF(0.73f, 0.63f, 0.55f));
        gradient.setColorAt(0.5, QColor::fromRgbF(0.48f, 0.64f, 0.68f));
        gradient.setColorAt(1, QColor::fromRgbF(0.16f, 0.28f, 0.34f));
        painter.fillRect(rect(), gradient);
        painter.setRenderHint(QPainter::Antialiasing);
        paintStripes(painter, size);
    } else {
        painter.fillRect(rect(), m_scene == 1 ? kLightBackdrop : kDarkBackdrop);
    }
}

QImage SubtitleAdjustmentHost::bitmap()
{
    // Polishes before grabbing; grab renders the widget even though it lies off every screen.
    ensurePolished();
    const QImage image = grab().toImage();
    if (image.isNull())
        throw plainError(QStringLiteral("AdjustmentBitmap"));
    return image;
}

void SubtitleAdjustmentHost::orderOut()
{
    hide();
}

ValidationFailure SubtitleAdjustmentHost::plainError(const QString& domain)
{
    return ValidationFailure::withoutDescription(domain, 1);
}

} // namespace sonvela
