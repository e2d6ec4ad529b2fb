/*
 * Builds the adjustment-mode bar: a wrapped hint label and a flat finish button side by side in a
 * horizontal layout with 7-point margins and 10-point spacing. paintEvent draws the rounded
 * translucent plate behind them. The button's clicked signal is forwarded directly as
 * finishRequested, and neither the bar nor the button takes focus.
 */
#include "ui/overlay/SubtitleHintBar.h"

#include "platform/text/QtTextTypesetter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace sonvela {

namespace {

constexpr int kBarMargin = 7;
constexpr int kSpacing = 10;

// Uses the typesetter's default family list; the pixel size is truncated to a whole number.
QFont systemFont(double pixelSize, QFont::Weight weight)
{
    QFont font;
    font.setFamilies(QtTextTypesetter::defaultFamilies());
    font.setPixelSize(int(pixelSize));
    font.setWeight(weight);
    return font;
}

} // namespace

SubtitleHintBar::SubtitleHintBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SubtitleHintBar"));
    // With a translucent background, only the plate drawn in paintEvent is visible behind the
    // children.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);

    auto* hint = new QLabel(QStringLiteral("拖动移动 · 拖角缩放"), this);
    hint->setFont(systemFont(11, QFont::Normal));
    hint->setWordWrap(true);
    // The hint may wrap but is held to two lines of its own font's line spacing.
    hint->setMaximumHeight(2 * hint->fontMetrics().lineSpacing());
    hint->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 0.85);"));

    m_finishButton = new QPushButton(QStringLiteral("✓ 完成"), this);
    m_finishButton->setObjectName(QStringLiteral("SubtitleFinishButton"));
    m_finishButton->setAccessibleName(QStringLiteral("完成调整并退出"));
    m_finishButton->setFocusPolicy(Qt::NoFocus);
    m_finishButton->setFlat(true);
    m_finishButton->setCursor(Qt::ArrowCursor);
    m_finishButton->setFont(systemFont(13, QFont::DemiBold));
    m_finishButton->setFixedHeight(34);
    m_finishButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgb(107, 87, 133); border: none; border-radius: 8px;"
        " padding: 0 13px; }"));
    // A signal-to-signal connection: every click re-emits finishRequested with no handling in
    // between.
    connect(m_finishButton, &QPushButton::clicked, this, &SubtitleHintBar::finishRequested);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kBarMargin, kBarMargin, kBarMargin, kBarMargin);
    layout->setSpacing(kSpacing);
    layout->addWidget(hint, 0, Qt::AlignVCenter);
    layout->addWidget(m_finishButton, 0, Qt::AlignVCenter);
}

void SubtitleHintBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    // The plate fills the whole widget rectangle, so the layout margins set the space between the
    // plate's edge and its contents.
    plate.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // A light translucent material.
    painter.fillPath(plate, QColor(246, 246, 248, 214));
    // The half-point white stroke straddles the edge of the plate.
    painter.strokePath(plate, QPen(QColor(255, 255, 255, 90), 0.5));
}

} // namespace sonvela
