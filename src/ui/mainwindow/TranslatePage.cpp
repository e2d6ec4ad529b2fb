/*
 * Builds the translate page and keeps it in step with the model. The constructor lays out the
 * language pickers, the start row, the source-text link, a divider and the history row. It wires
 * each control to a handler and then calls refresh, which rereads the model into every control.
 * Picker handlers map indices through m_sourceItems and the target case list, the lists that
 * filled the pickers. Start and stop run the caller's session actions as spawned tasks, and the
 * source popover is a popup frame whose hiding the event filter watches.
 */
#include "ui/mainwindow/TranslatePage.h"

#include "app/model/AppModel.h"
#include "core/async/TaskSpawner.h"
#include "core/base/RawValueEnum.h"
#include "ui/mainwindow/ChromelessButton.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/StartButton.h"
#include "ui/mainwindow/SubtitleHistoryEntryButton.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace sonvela {

namespace {

// This is the status text the model reports when idle; refresh compares against it to choose the
// status line and whether to show the hint.
const QString ready = QStringLiteral("准备就绪");

QLabel* makeLabel(const QFont& font, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* languageColumn(const QString& caption, QComboBox* picker, QWidget* parent)
{
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    // The caption sits in 12 px placeholder colour above the picker and also serves as the
    // picker's accessible name.
    QLabel* label = makeLabel(MainWindowStyle::font(12), true, column);
    label->setText(caption);
    layout->addWidget(label);
    picker->setAccessibleName(caption);
    // AdjustToContents sizes each picker to its longest item.
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    layout->addWidget(picker);
    return column;
}

} // namespace

TranslatePage::TranslatePage(AppModel* model, SessionActions actions, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_actions(std::move(actions))
    , m_sourcePicker(new QComboBox(this))
    , m_targetPicker(new QComboBox(this))
    , m_startButton(new StartButton(this))
    , m_setupBlock(new QWidget(this))
    , m_setupLine(makeLabel(MainWindowStyle::font(13), false, m_setupBlock))
    , m_setupButton(new SecondaryButton({}, m_setupBlock))
    , m_statusBlock(new QWidget(this))
    , m_statusLine(makeLabel(MainWindowStyle::font(13), false, m_statusBlock))
    , m_hint(makeLabel(MainWindowStyle::caption(), true, m_statusBlock))
    , m_sourceLink(new ChromelessButton(QStringLiteral("查看当前原文"), ChromelessButton::Kind::link, this))
    , m_popover(new QFrame(this, Qt::Popup))
    , m_popoverText(new QLabel(m_popover))
    , m_balance(makeLabel(MainWindowStyle::font(11), true, this))
    , m_historyButton(new SubtitleHistoryEntryButton(model, model ? &model->historyLibrary() : nullptr, this))
{
    setFixedHeight(pageHeight);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);
    page->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // Language row.
    auto* languages = new QHBoxLayout;
    languages->setSpacing(10);
    languages->addWidget(languageColumn(QStringLiteral("视频语言"), m_sourcePicker, this), 0, Qt::AlignVCenter);
    languages->addWidget(languageColumn(QStringLiteral("字幕语言"), m_targetPicker, this), 0, Qt::AlignVCenter);
    languages->addStretch(1);
    page->addLayout(languages);
    // Target items are added once and never rebuilt, so picker indices equal positions in
    // allCases<TargetLanguage>().
    for (TargetLanguage language : allCases<TargetLanguage>())
        m_targetPicker->addItem(targetItemText(language));

    // Start row: the button and the status column.
    auto* startRow = new QHBoxLayout;
    startRow->setContentsMargins(0, 3, 0, 3);
    startRow->setSpacing(12);
    startRow->addWidget(m_startButton, 0, Qt::AlignVCenter);
    auto* setup = new QVBoxLayout(m_setupBlock);
    setup->setContentsMargins(0, 0, 0, 0);
    setup->setSpacing(3);
    setup->addWidget(m_setupLine);
    setup->addWidget(m_setupButton, 0, Qt::AlignLeft);
    auto* status = new QVBoxLayout(m_statusBlock);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(3);
    m_statusLine->setWordWrap(true);
    // At most two lines; the rest is cut.
    m_statusLine->setMaximumHeight(2 * QFontMetrics(m_statusLine->font()).lineSpacing());
    status->addWidget(m_statusLine);
    m_hint->setText(QStringLiteral("开始后，字幕显示在视频上方"));
    status->addWidget(m_hint);
    startRow->addWidget(m_setupBlock, 1, Qt::AlignVCenter);
    startRow->addWidget(m_statusBlock, 1, Qt::AlignVCenter);
    page->addLayout(startRow);

    page->addWidget(m_sourceLink, 0, Qt::AlignLeft);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 90);"));
    page->addWidget(divider);

    // History row: the history entry, then the time balance at the trailing edge.
    auto* history = new QHBoxLayout;
    history->addWidget(m_historyButton, 0, Qt::AlignVCenter);
    history->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    history->addWidget(m_balance, 0, Qt::AlignVCenter);
    page->addLayout(history);

    // The source-text popover: the whole text, selectable, 320 px wide with 16 px margins.
    auto* popoverLayout = new QVBoxLayout(m_popover);
    popoverLayout->setContentsMargins(16, 16, 16, 16);
    m_popoverText->setTextFormat(Qt::PlainText);
    m_popoverText->setWordWrap(true);
    m_popoverText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_popoverText->setFixedWidth(320);
    m_popoverText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    popoverLayout->addWidget(m_popoverText);
    m_popover->setFrameShape(QFrame::StyledPanel);
    // The filter sees the popover's Hide event, whatever closed it.
    m_popover->installEventFilter(this);

    connect(m_startButton, &QAbstractButton::clicked, this, &TranslatePage::pressStart);
    connect(m_setupButton, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->openCredentialSettings();
    });
    connect(m_sourceLink, &QAbstractButton::clicked, this, &TranslatePage::showSourcePopover);
    connect(m_sourcePicker, &QComboBox::activated, this, &TranslatePage::chooseSource);
    connect(m_targetPicker, &QComboBox::activated, this, &TranslatePage::chooseTarget);
    refresh();
}

QString TranslatePage::targetItemText(TargetLanguage language)
{
    // A target whose raw code is also a source language's code shows that language's display name;
    // any other target shows its raw code.
    const QString code = rawValue(language);
    if (const std::optional<SourceLanguage> source = fromRawValue<SourceLanguage>(code))
        return displayName(*source);
    return code;
}

void TranslatePage::refresh()
{
    if (!m_model)
        return;
    const AppModel& model = *m_model;
    const bool running = model.running();
    const bool busy = model.busy();
    const bool tencent = model.provider() == RealtimeProviderID::tencent;

    // Pickers.
    std::vector<SourceLanguage> sources = model.availableSourceLanguages();
    // The source list is rebuilt only when the model's list differs, and the blocker keeps clear
    // and addItem from emitting index-change signals.
    if (sources != m_sourceItems) {
        const QSignalBlocker blocker(m_sourcePicker);
        m_sourcePicker->clear();
        for (SourceLanguage language : sources)
            m_sourcePicker->addItem(displayName(language));
        m_sourceItems = std::move(sources);
    }
    {
        const QSignalBlocker blocker(m_sourcePicker);
        const auto found = std::find(m_sourceItems.begin(), m_sourceItems.end(), model.sourceLanguage());
        // A source language missing from the list selects nothing (-1).
        m_sourcePicker->setCurrentIndex(found == m_sourceItems.end() ? -1 : static_cast<int>(found - m_sourceItems.begin()));
    }
    const bool singleSource = !tencent && model.qwenModel() == QwenModelChoice::qwen38;
    // The source picker is locked while running or busy, and also under the provider and model
    // combination that singleSource tests for.
    m_sourcePicker->setEnabled(!running && !busy && !singleSource);
    {
        const QSignalBlocker blocker(m_targetPicker);
        const std::vector<TargetLanguage>& targets = allCases<TargetLanguage>();
        const auto found = std::find(targets.begin(), targets.end(), model.effectiveTargetLanguage());
        m_targetPicker->setCurrentIndex(static_cast<int>(found - targets.begin()));
    }
    // The target picker is locked for the provider tested above, as well as while running or busy.
    m_targetPicker->setEnabled(!tencent && !running && !busy);

    // Start button and status column.
    m_startButton->setRunning(running);
    m_startButton->setEnabled(!busy);
    const bool setupNeeded = model.needsCredentialSetup();
    // Exactly one of the setup block and the status block is visible at a time.
    m_setupBlock->setVisible(setupNeeded);
    m_statusBlock->setVisible(!setupNeeded);
    // A connection failure counts only once account restoring has finished; until then the login
    // prompt and button show.
    const bool unreachable = model.accountConnectionUnavailable() && !model.accountRestoring();
    m_setupLine->setText(unreachable ? QStringLiteral("服务连接暂不可用") : QStringLiteral("请登录后开始翻译"));
    m_setupButton->setText(unreachable ? QStringLiteral("重新连接") : QStringLiteral("邮箱登录"));
    m_setupButton->updateGeometry();
    const bool statusReady = model.status() == ready;
    // The ready text shows only when the account is ready too; otherwise the customer status text
    // is shown, even if the raw status is ready.
    m_statusLine->setText(model.accountReady() && statusReady ? ready : model.customerStatus());
    m_hint->setVisible(statusReady);

    // Source text.
    const QString& preview = model.sourcePreview();
    m_sourceLink->setVisible(!preview.isEmpty());
    m_popoverText->setText(preview);
    // An open popover is closed when the preview empties, so it never shows stale text.
    if (preview.isEmpty() && m_popover->isVisible())
        m_popover->hide();

    // Time balance.
    m_balance->setVisible(model.accountReady());
    m_balance->setText(model.accountBalanceLabel());
}

// Acts on the model state at press time: it stops while running, opens credential settings while
// setup is needed, and starts otherwise. A missing action does nothing.
void TranslatePage::pressStart()
{
    if (!m_model)
        return;
    if (m_model->running()) {
        if (m_actions.stop)
            spawnTask(this, [stop = m_actions.stop](CancellationToken) { return stop(); });
        return;
    }
    if (m_model->needsCredentialSetup()) {
        m_model->openCredentialSettings();
        return;
    }
    if (m_actions.start)
        spawnTask(this, [start = m_actions.start](CancellationToken) { return start(); });
}

void TranslatePage::showSourcePopover()
{
    m_originalExpanded = true;
    // The popover is sized to its text before being placed, so it opens at its final size just
    // below the link's leading edge in screen coordinates.
    m_popover->adjustSize();
    const QPoint below = m_sourceLink->mapToGlobal(QPoint(0, m_sourceLink->height()));
    m_popover->move(below);
    m_popover->show();
}

bool TranslatePage::eventFilter(QObject* watched, QEvent* event)
{
    // The popover's dismissal closes it for good.
    if (watched == m_popover && event->type() == QEvent::Hide)
        m_originalExpanded = false;
    // No event is consumed here; every event passes on to the base filter.
    return QWidget::eventFilter(watched, event);
}

void TranslatePage::chooseSource(int index)
{
    // The bounds check also drops -1 from an empty picker; m_sourceItems matches the picker items
    // because refresh rebuilds both together.
    if (m_model && index >= 0 && index < static_cast<int>(m_sourceItems.size()))
        m_model->setSourceLanguage(m_sourceItems[static_cast<size_t>(index)]);
}

void TranslatePage::chooseTarget(int index)
{
    const std::vector<TargetLanguage>& targets = allCases<TargetLanguage>();
    if (m_model && index >= 0 && index < static_cast<int>(targets.size()))
        m_model->setTargetLanguage(targets[static_cast<size_t>(index)]);
}

} // namespace sonvela
