/*
 * Builds the subtitle settings card and binds its controls to the model in both directions. The
 * constructor creates every control, places each in a titled row on one surface, and connects each
 * control's user signal to one model setter. refresh then reads the model back into the controls.
 * Pickers map indices through the same lists that built their titles, so refresh shows no
 * selection when the model holds a value outside those lists.
 */
#include "ui/mainwindow/SubtitleSettingsPage.h"

#include "app/model/AppModel.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SegmentedPicker.h"
#include "ui/mainwindow/SettingsDivider.h"
#include "ui/mainwindow/SettingsRow.h"
#include "ui/mainwindow/SettingsSurface.h"
#include "ui/mainwindow/SettingsSwitch.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace sonvela {

namespace {

// These are the row counts in segment order, so segment 1 means 3 rows.
constexpr int rowChoices[] = { 2, 3, 4 };

QStringList rowTitles()
{
    QStringList titles;
    for (int rows : rowChoices)
        titles << QStringLiteral("%1 行").arg(rows);
    return titles;
}

QStringList lightSizeTitles()
{
    QStringList titles;
    // The titles follow the order of the sizes list, which the picker handler and refresh also
    // index into.
    for (AuralumeSize size : allAuralumeSizes())
        titles << label(size);
    return titles;
}

// Wraps the children in a margin-free horizontal row with the given spacing, reparenting each to
// the new widget so they pass to a settings row as one control.
QWidget* group(int spacing, std::initializer_list<QWidget*> children, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* child : children) {
        child->setParent(widget);
        row->addWidget(child, 0, Qt::AlignVCenter);
    }
    return widget;
}

} // namespace

QString SubtitleSettingsPage::transparencyText(double transparency)
{
    // Non-finite input reads as 0, and truncation drops the fraction toward zero, so 28.9 gives
    // "28%" and NaN gives "0%".
    const double whole = std::isfinite(transparency) ? std::trunc(transparency) : 0;
    return QStringLiteral("%1%").arg(static_cast<long long>(whole));
}

SubtitleSettingsPage::SubtitleSettingsPage(AppModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_fontSize(new QComboBox(this))
    , m_rows(new SegmentedPicker(rowTitles(), 154, QStringLiteral("同屏行数"), this))
    , m_transparency(new QSlider(Qt::Horizontal, this))
    , m_transparencyLabel(new QLabel(this))
    , m_reset(new SecondaryButton(QStringLiteral("↺ 复位"), this))
    , m_adjust(new SecondaryButton(QStringLiteral("调整"), this))
    , m_doubleClick(new SettingsSwitch(QStringLiteral("双击圆环进入调整"), this))
    , m_light(new SettingsSwitch(QStringLiteral("Auralume 光效"), this))
    , m_lightSize(new SegmentedPicker(lightSizeTitles(), 154, QStringLiteral("光效大小"), this))
    , m_recommend(new SecondaryButton(QStringLiteral("恢复推荐"), this))
    , m_footer(new QLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_fontSize->setAccessibleName(QStringLiteral("字号"));
    m_fontSize->setFixedWidth(90);
    // One item is added per whole size from 14 to 30, 17 in all, each carrying its size as a
    // double to compare with the model's value.
    for (int size = smallestFontSize; size <= largestFontSize; ++size)
        m_fontSize->addItem(QStringLiteral("%1 号").arg(size), static_cast<double>(size));

    m_transparency->setAccessibleName(QStringLiteral("背景透明度"));
    m_transparency->setRange(0, 100);
    m_transparency->setSingleStep(1);
    m_transparency->setPageStep(10);
    m_transparency->setFixedWidth(113);
    m_transparencyLabel->setTextFormat(Qt::PlainText);
    // The system font's digits are of equal width.
    m_transparencyLabel->setFont(MainWindowStyle::font(11));
    m_transparencyLabel->setForegroundRole(QPalette::PlaceholderText);
    m_transparencyLabel->setFixedWidth(32);
    m_transparencyLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_reset->setAccessibleName(QStringLiteral("复位"));
    m_recommend->setToolTip(recommendationTooltip);
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setFont(MainWindowStyle::caption());
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    m_footer->setWordWrap(true);

    auto* surface = new SettingsSurface(this);
    // A divider follows each row that asks for one, and the last row passes false, so no divider
    // hangs below it.
    const auto addRow = [surface](const QString& title, QWidget* control, bool divider) {
        surface->addRow(new SettingsRow(title, control, surface));
        if (divider)
            surface->addRow(new SettingsDivider(surface));
    };
    addRow(QStringLiteral("字号"), m_fontSize, true);
    addRow(QStringLiteral("同屏行数"), m_rows, true);
    addRow(QStringLiteral("背景透明度"), group(7, { m_transparency, m_transparencyLabel }, surface), true);
    addRow(QStringLiteral("字幕位置"), group(6, { m_reset, m_adjust }, surface), true);
    addRow(QStringLiteral("双击圆环进入调整"), m_doubleClick, true);
    addRow(QStringLiteral("Auralume 光效"), m_light, true);
    addRow(QStringLiteral("光效大小"), m_lightSize, true);
    addRow(QStringLiteral("屏幕推荐"), m_recommend, false);
    column->addWidget(surface);
    column->addWidget(m_footer);
    column->addStretch(1);

    // activated fires only on a user's choice, so refresh's programmatic selection never writes
    // back to the model; the index check drops -1.
    connect(m_fontSize, &QComboBox::activated, this, [this](int index) {
        if (m_model && index >= 0)
            m_model->setSubtitleFontSize(m_fontSize->itemData(index).toDouble());
    });
    connect(m_rows, &SegmentedPicker::activated, this, [this](int index) {
        if (m_model && index >= 0 && index < static_cast<int>(std::size(rowChoices)))
            m_model->setSubtitleMaxRows(rowChoices[index]);
    });
    // valueChanged fires on every drag, key or wheel step, so each step updates both label and
    // model at once; refresh blocks it when setting the value.
    connect(m_transparency, &QSlider::valueChanged, this, [this](int value) {
        m_transparencyLabel->setText(transparencyText(value));
        if (m_model)
            m_model->setSubtitleBackgroundTransparency(static_cast<double>(value));
    });
    connect(m_reset, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->resetSubtitlePosition();
    });
    connect(m_adjust, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->toggleSubtitleAdjustment();
    });
    // clicked carries the switch's new checked state, and setChecked in refresh does not emit
    // clicked, so no blocker is needed.
    connect(m_doubleClick, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_model)
            m_model->setDoubleClickSubtitleAdjustment(on);
    });
    connect(m_light, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_model)
            m_model->setAuralumeEnabled(on);
    });
    // The index is checked against the same sizes list that built the titles, so an out-of-range
    // index is ignored.
    connect(m_lightSize, &SegmentedPicker::activated, this, [this](int index) {
        const std::vector<AuralumeSize>& sizes = allAuralumeSizes();
        if (m_model && index >= 0 && index < static_cast<int>(sizes.size()))
            m_model->setAuralumeSize(sizes[static_cast<size_t>(index)]);
    });
    connect(m_recommend, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->restoreRecommendedDisplay();
    });
    refresh();
}

void SubtitleSettingsPage::refresh()
{
    // Without a model, the controls keep whatever they last showed.
    if (!m_model)
        return;
    const AppModel& model = *m_model;
    {
        // An item is chosen only for exactly its size.
        const QSignalBlocker blocker(m_fontSize);
        // If nothing matches, the index stays -1, which clears the shown item; for example, a
        // model size of 17.5 matches none of the whole sizes.
        int chosen = -1;
        for (int index = 0; index < m_fontSize->count(); ++index) {
            if (m_fontSize->itemData(index).toDouble() == model.subtitleFontSize())
                chosen = index;
        }
        m_fontSize->setCurrentIndex(chosen);
    }
    const auto row = std::find(std::begin(rowChoices), std::end(rowChoices), model.subtitleMaxRows());
    // A row count outside 2, 3 and 4, such as 5, selects no segment.
    m_rows->setCurrentIndex(row == std::end(rowChoices) ? -1 : static_cast<int>(row - std::begin(rowChoices)));
    const double transparency = model.subtitleBackgroundTransparency();
    // While the user drags, the slider is left alone so the model's echo does not fight the
    // handle; the blocker keeps setValue from writing back through valueChanged.
    if (!m_transparency->isSliderDown()) {
        const QSignalBlocker blocker(m_transparency);
        m_transparency->setValue(std::isfinite(transparency) ? static_cast<int>(std::lround(transparency)) : 0);
    }
    m_transparencyLabel->setText(transparencyText(transparency));

    const bool adjusting = model.isAdjustingSubtitle();
    m_adjust->setText(adjusting ? QStringLiteral("完成") : QStringLiteral("调整"));
    // The button switches between two captions of different widths, so the layout must re-query
    // its size.
    m_adjust->updateGeometry();
    m_doubleClick->setChecked(model.doubleClickSubtitleAdjustment());
    m_light->setChecked(model.auralumeEnabled());
    const std::vector<AuralumeSize>& sizes = allAuralumeSizes();
    const auto size = std::find(sizes.begin(), sizes.end(), model.auralumeSize());
    m_lightSize->setCurrentIndex(size == sizes.end() ? -1 : static_cast<int>(size - sizes.begin()));
    // The footer explains the current mode and switches with the same adjusting flag as the button
    // caption.
    m_footer->setText(adjusting ? adjustingFooter : idleFooter);
}

} // namespace sonvela
