/*
 * Builds the history window's body: a header with the title and session count, a fixed-width
 * session list backed by SubtitleHistorySessionList, and a stacked detail pane that switches
 * between an empty page and a session page whose lines come from SubtitleHistoryLineList. The
 * store's three signals drive sessionsPublished, refreshMessages and refreshDetail. The selection
 * lives in m_selectedID and is mirrored into the session list for painting, while the detail pane
 * reads the store's current copy through selected(). Rename and delete open window-modal dialogs
 * tracked by QPointer members, so one of each is open at a time. Export goes through a
 * caller-supplied chooser or a default save dialog.
 */
#include "ui/history/SubtitleHistoryView.h"

#include "core/async/TaskSpawner.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "ui/history/SubtitleHistoryExport.h"
#include "ui/history/SubtitleHistoryLineDelegate.h"
#include "ui/history/SubtitleHistoryLineList.h"
#include "ui/history/SubtitleHistorySessionDelegate.h"
#include "ui/history/SubtitleHistorySessionList.h"
#include "ui/mainwindow/EdgedCheckBox.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SymbolGlyph.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace sonvela {

namespace {

// Plain-text format keeps titles from being read as rich text. Secondary labels take the palette's
// placeholder colour.
QLabel* makeLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Fixes the thickness at 1 px across the line's direction and draws it in a translucent grey
// through the style sheet.
QFrame* divider(QFrame::Shape shape, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    if (shape == QFrame::HLine)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 90);"));
    return line;
}

// A message line under the detail pane: wraps at the pane's width and is never squeezed.
QLabel* messageLabel(QWidget* parent)
{
    QLabel* label = makeLabel({}, MainWindowStyle::caption(), true, parent);
    label->setWordWrap(true);
    // A Minimum vertical policy lets the wrapped text claim its full height.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label->hide();
    return label;
}

// A secondary button showing a symbol in place of a title.
class SymbolButton : public SecondaryButton {
public:
    SymbolButton(SymbolGlyph::Kind kind, QWidget* parent)
        : SecondaryButton({}, parent)
        , m_kind(kind)
    {
    }

    // 14 px of glyph plus 18 px of margin, matching the glyph's x offset of 9 on each side; 27 px
    // tall.
    QSize sizeHint() const override { return { 14 + 18, 27 }; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        SecondaryButton::paintEvent(event);
        QPainter painter(this);
        // The glyph dims to 45% opacity when the button is disabled, to follow the button's own
        // look.
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        // Centres the 14 px glyph vertically: at the hinted height of 27, y is 6.5.
        SymbolGlyph::paint(painter, m_kind, QRectF(9, (height() - 14) / 2.0, 14, 14), MainWindowStyle::primary(palette()));
    }

private:
    SymbolGlyph::Kind m_kind;
};

// The empty pane's speech bubble in the secondary colour.
class SymbolView : public QWidget {
public:
    SymbolView(SymbolGlyph::Kind kind, int side, QWidget* parent)
        : QWidget(parent)
        , m_kind(kind)
    {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        SymbolGlyph::paint(painter, m_kind, QRectF(rect()), MainWindowStyle::secondary(palette()));
    }

private:
    SymbolGlyph::Kind m_kind;
};

// Transparent view and viewport let the pane's background show through. Rows cannot be edited and
// scroll by pixel, with no horizontal bar.
QListView* makeListView(QWidget* parent)
{
    auto* view = new QListView(parent);
    view->setFrameShape(QFrame::NoFrame);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setMouseTracking(false);
    view->viewport()->setAutoFillBackground(false);
    view->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    return view;
}

} // namespace

// The trailing return covers values outside the enumerated outcomes.
QString SubtitleHistoryView::outcomeNote(SavedSubtitleSession::Outcome outcome)
{
    switch (outcome) {
    case SavedSubtitleSession::Outcome::recording:
        return QStringLiteral("进行中 · 逐步自动保存");
    case SavedSubtitleSession::Outcome::finished:
        return QStringLiteral("已结束");
    case SavedSubtitleSession::Outcome::interrupted:
        return QStringLiteral("上次会话已中断 · 已保留收到的字幕");
    case SavedSubtitleSession::Outcome::failed:
        return QStringLiteral("因翻译异常结束 · 已保留收到的字幕");
    }
    return {};
}

// Both models are created in the initializer list, so they exist before the list views are bound
// to them below.
SubtitleHistoryView::SubtitleHistoryView(SubtitleHistoryLibrary* library, std::function<void()> dismiss, Options options,
    QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_dismiss(std::move(dismiss))
    , m_options(std::move(options))
    , m_sessions(new SubtitleHistorySessionList(this))
    , m_lines(new SubtitleHistoryLineList(this))
{
    setFixedSize(contentWidth, contentHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(8);
    header->addWidget(makeLabel(windowTitleText, MainWindowStyle::font(15, QFont::DemiBold), false, this), 0, Qt::AlignVCenter);
    m_count = makeLabel({}, MainWindowStyle::caption(), true, this);
    header->addWidget(m_count, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_closeButton = new SecondaryButton(closeText, this);
    header->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(divider(QFrame::HLine, this));

    // Body: the session list, a divider, the detail pane.
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_sessionView = makeListView(this);
    m_sessionView->setFixedWidth(sessionListWidth);
    // Uniform sizes let the view size every row from one, which keeps long archives cheap to lay
    // out.
    m_sessionView->setUniformItemSizes(true);
    m_sessionView->setSpacing(2);
    // 8 px around the rows: 6 of padding and the 2 of spacing every row has.
    m_sessionView->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 6px; }"));
    // The selection is painted by the delegate from SelectedRole, not by the view's own selection
    // model, so the view selects nothing and takes no focus.
    m_sessionView->setSelectionMode(QAbstractItemView::NoSelection);
    m_sessionView->setFocusPolicy(Qt::NoFocus);
    m_sessionView->setModel(m_sessions);
    m_sessionView->setItemDelegate(new SubtitleHistorySessionDelegate(m_sessionView));
    m_sessionView->setAccessibleName(windowTitleText);
    body->addWidget(m_sessionView);
    body->addWidget(divider(QFrame::VLine, this));

    auto* pane = new QWidget(this);
    auto* paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(16, 16, 16, 16);
    paneColumn->setSpacing(10);
    m_detail = new QStackedWidget(pane);

    // The empty view.
    m_emptyPane = new QWidget(m_detail);
    auto* empty = new QVBoxLayout(m_emptyPane);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(9);
    empty->addStretch(1);
    empty->addWidget(new SymbolView(SymbolGlyph::Kind::textBubble, 22, m_emptyPane), 0, Qt::AlignHCenter);
    m_emptyTitle = makeLabel(emptyText, MainWindowStyle::font(13), false, m_emptyPane);
    empty->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    empty->addWidget(makeLabel(emptyHint, MainWindowStyle::caption(), true, m_emptyPane), 0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_detail->addWidget(m_emptyPane);

    // The session view.
    m_sessionPane = new QWidget(m_detail);
    auto* session = new QVBoxLayout(m_sessionPane);
    session->setContentsMargins(0, 0, 0, 0);
    session->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    auto* titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(3);
    m_title = makeLabel({}, MainWindowStyle::font(13, QFont::DemiBold), false, m_sessionPane);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_note = makeLabel({}, MainWindowStyle::caption(), true, m_sessionPane);
    titleColumn->addWidget(m_title);
    titleColumn->addWidget(m_note);
    titleRow->addLayout(titleColumn, 1);
    m_renameButton = new SymbolButton(SymbolGlyph::Kind::pencil, m_sessionPane);
    m_renameButton->setToolTip(renameTooltip);
    m_renameButton->setAccessibleName(renameTooltip);
    titleRow->addWidget(m_renameButton, 0, Qt::AlignVCenter);
    session->addLayout(titleRow);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(7);
    m_copyButton = new SecondaryButton(copyText, m_sessionPane);
    m_exportButton = new SecondaryButton(exportText, m_sessionPane);
    m_deleteButton = new SecondaryButton(deleteText, m_sessionPane);
    actions->addWidget(m_copyButton);
    actions->addWidget(m_exportButton);
    actions->addStretch(1);
    actions->addWidget(m_deleteButton);
    session->addLayout(actions);

    m_timestampSwitch = new EdgedCheckBox(timestampSwitchText, m_sessionPane);
    m_timestampSwitch->setFont(MainWindowStyle::caption());
    session->addWidget(m_timestampSwitch);
    m_timestampHint = makeLabel(timestampHintText, MainWindowStyle::caption(), true, m_sessionPane);
    m_timestampHint->hide();
    session->addWidget(m_timestampHint);
    session->addWidget(divider(QFrame::HLine, m_sessionPane));

    m_lineView = makeListView(m_sessionPane);
    m_lineView->setModel(m_lines);
    m_lineView->setItemDelegate(new SubtitleHistoryLineDelegate(m_lineView, m_lines));
    // Extended selection allows several lines to be picked for the copy shortcut handled in
    // eventFilter.
    m_lineView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lineView->setResizeMode(QListView::Adjust);
    // Lays out 200 rows per pass, so a long session does not block the window while it is laid
    // out.
    m_lineView->setLayoutMode(QListView::Batched);
    m_lineView->setBatchSize(200);
    // Routes the line view's key presses through eventFilter for the copy shortcut.
    m_lineView->installEventFilter(this);
    session->addWidget(m_lineView, 1);
    m_detail->addWidget(m_sessionPane);

    paneColumn->addWidget(m_detail, 1);
    // Two separate lines: the store's message and the result of the last copy or export.
    m_storeMessage = messageLabel(pane);
    m_operationLabel = messageLabel(pane);
    paneColumn->addWidget(m_storeMessage);
    paneColumn->addWidget(m_operationLabel);
    body->addWidget(pane, 1);
    column->addLayout(body, 1);

    // Footer.
    column->addWidget(divider(QFrame::HLine, this));
    auto* footer = makeLabel(footerText, MainWindowStyle::caption(), true, this);
    footer->setContentsMargins(16, 10, 16, 10);
    column->addWidget(footer);

    // dismiss may be empty, in which case the button does nothing.
    connect(m_closeButton, &QAbstractButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
    connect(m_sessionView, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // The row's identifier comes from IDRole, so a click selects by id rather than by row.
        clickSession(index.data(SubtitleHistorySessionList::IDRole).toUuid());
    });
    connect(m_renameButton, &QAbstractButton::clicked, this, &SubtitleHistoryView::openRename);
    connect(m_copyButton, &QAbstractButton::clicked, this, &SubtitleHistoryView::copySelected);
    connect(m_exportButton, &QAbstractButton::clicked, this, &SubtitleHistoryView::exportSelected);
    connect(m_deleteButton, &QAbstractButton::clicked, this, &SubtitleHistoryView::openDeleteConfirmation);
    connect(m_timestampSwitch, &QCheckBox::toggled, this, [this](bool on) {
        // The line model is told so it can show the timestamps the export will include, and the
        // hint appears only while they are on.
        m_lines->setIncludeTimestamps(on);
        m_timestampHint->setVisible(on);
    });

    // With no store, the lists stay empty and the empty page shows emptyText.
    if (m_library) {
        connect(m_library, &SubtitleHistoryLibrary::sessionsChanged, this, &SubtitleHistoryView::sessionsPublished);
        connect(m_library, &SubtitleHistoryLibrary::messageChanged, this, &SubtitleHistoryView::refreshMessages);
        connect(m_library, &SubtitleHistoryLibrary::loadingChanged, this, &SubtitleHistoryView::refreshDetail);
        // The return value is not needed here, because the selection is chosen right after.
        m_sessions->update(m_library->sessions());
        // When shown: the live session, else the first listed one.
        if (const std::optional<QUuid> live = m_library->activeID())
            setSelectedID(live);
        else
            selectFirstListed();
    }
    // The count label is refreshed here and on each publication.
    m_count->setText(QString::number(m_sessions->rowCount()) + countSuffix);
    refreshDetail();
    refreshMessages();
}

SubtitleHistoryView::~SubtitleHistoryView() = default;

// Looks the session up in the store by id each time, so the result reflects the latest
// publication. There is no session without a store or a selection.
std::optional<SavedSubtitleSession> SubtitleHistoryView::selected() const
{
    if (!m_library || !m_selectedID)
        return std::nullopt;
    return m_library->session(m_selectedID);
}

bool SubtitleHistoryView::includeTimestamps() const
{
    return m_timestampSwitch->isChecked();
}

void SubtitleHistoryView::setIncludeTimestamps(bool include)
{
    m_timestampSwitch->setChecked(include);
}

void SubtitleHistoryView::sessionsPublished()
{
    if (!m_library)
        return;
    // Only a change in the order of identifiers can drop the selected session. Example: if the
    // selected session is deleted elsewhere, it is no longer listed, so the first row is selected.
    if (m_sessions->update(m_library->sessions())) {
        // The order of identifiers changed: keep a selection that is still listed, else the first.
        const bool listed = m_selectedID && m_sessions->rowOf(*m_selectedID) >= 0;
        if (!listed)
            selectFirstListed();
    }
    m_count->setText(QString::number(m_sessions->rowCount()) + countSuffix);
    // Runs on every publication so the detail pane follows a growing live session.
    refreshDetail();
}

// Both copies must be set together: this one drives the detail pane, the list's copy drives row
// painting.
void SubtitleHistoryView::setSelectedID(const std::optional<QUuid>& id)
{
    m_selectedID = id;
    m_sessions->setSelectedID(id);
}

void SubtitleHistoryView::selectFirstListed()
{
    const QList<SavedSubtitleSession>& sessions = m_sessions->sessions();
    // Leaves nothing selected when the list is empty.
    setSelectedID(sessions.isEmpty() ? std::nullopt : std::optional<QUuid>(sessions.first().id));
}

void SubtitleHistoryView::refreshDetail()
{
    const std::optional<SavedSubtitleSession> session = selected();
    // The line model is updated even with no session, so stale lines are cleared.
    m_lines->update(session);
    if (!session) {
        m_emptyTitle->setText(m_library && m_library->loading() ? loadingText : emptyText);
        m_detail->setCurrentWidget(m_emptyPane);
        return;
    }
    // One line, cut at the room the pane leaves beside the pencil button.
    const int room = contentWidth - sessionListWidth - 1 - 2 * 16 - m_renameButton->sizeHint().width() - 8;
    m_title->setText(QFontMetrics(m_title->font()).elidedText(session->title, Qt::ElideRight, room));
    m_title->setToolTip(session->title);
    m_note->setText(outcomeNote(session->outcome));
    // The session the store reports as active cannot be deleted from here.
    m_deleteButton->setEnabled(!(m_library && m_library->activeID() == session->id));
    m_detail->setCurrentWidget(m_sessionPane);
}

void SubtitleHistoryView::refreshMessages()
{
    const std::optional<QString> message = m_library ? m_library->message() : std::nullopt;
    // The label is hidden while the store has no message.
    m_storeMessage->setText(message.value_or(QString()));
    m_storeMessage->setVisible(message.has_value());
}

// The message stays visible until another session is clicked; operationMessage() reports it.
void SubtitleHistoryView::setOperationMessage(const QString& message)
{
    m_operationMessage = message;
    m_operationLabel->setText(message);
    m_operationLabel->setVisible(true);
}

void SubtitleHistoryView::clickSession(const QUuid& id)
{
    setSelectedID(id);
    // Clears the previous operation's result so it does not appear to belong to the newly chosen
    // session.
    m_operationMessage.reset();
    m_operationLabel->clear();
    m_operationLabel->hide();
    refreshDetail();
}

void SubtitleHistoryView::copySelected()
{
    const std::optional<SavedSubtitleSession> session = selected();
    if (!session)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared before the session's export text, with or without timestamps, is
    // placed on it.
    clipboard->clear();
    clipboard->setText(session->exportedText(includeTimestamps()));
    setOperationMessage(copiedMessage);
}

void SubtitleHistoryView::exportSelected()
{
    const std::optional<SavedSubtitleSession> session = selected();
    if (!session)
        return;
    const QString name = SubtitleHistoryExport::defaultFileName(session->title);
    // The session as it was when the button was pressed; the switch as it is when the dialog closes.
    auto save = [view = QPointer<SubtitleHistoryView>(this), session = *session](std::optional<QString> path) {
        if (!view || !path || path->isEmpty())
            return;
        const bool written = SubtitleHistoryExport::write(*path, session.exportedText(view->includeTimestamps()));
        view->setOperationMessage(written ? exportedMessage : exportFailedMessage);
    };
    // A chooser supplied through Options replaces the built-in save dialog.
    if (m_options.chooseExportFile)
        m_options.chooseExportFile(this, name, exportPanelTitle, std::move(save));
    else
        chooseDefaultExportFile(name, std::move(save));
}

void SubtitleHistoryView::chooseDefaultExportFile(const QString& suggestedName, std::function<void(std::optional<QString>)> done)
{
    // A sheet on the active window when there is one, else a dialog of its own.
    QWidget* host = QApplication::activeWindow();
    auto* dialog = new QFileDialog(host, exportPanelTitle);
    // The dialog deletes itself once closed, so each export creates a fresh one.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("纯文本 (*.txt)"));
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setDirectory(SubtitleHistoryExport::startFolder());
    dialog->selectFile(suggestedName);
    // Window-modal over the active window, or a free-standing dialog when no window is active.
    dialog->setWindowModality(host ? Qt::WindowModal : Qt::NonModal);
    connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // Only an accepted dialog with a selected file reports a path; every other close reports
        // none, so done runs once per close.
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

void SubtitleHistoryView::openRename()
{
    const std::optional<SavedSubtitleSession> session = selected();
    // m_renameAlert becomes null once the self-deleting alert is destroyed, which lets the next
    // press open a new one.
    if (!session || m_renameAlert)
        return;
    auto* alert = new QDialog(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(renameTitle);
    alert->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(alert);
    layout->addWidget(makeLabel(renameTitle, MainWindowStyle::font(13, QFont::DemiBold), false, alert));
    auto* field = new QLineEdit(session->title, alert);
    field->setPlaceholderText(renamePlaceholder);
    field->setMinimumWidth(260);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(alert);
    buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
    QPushButton* save = buttons->addButton(saveText, QDialogButtonBox::AcceptRole);
    save->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, alert, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, alert, &QDialog::accept);
    connect(alert, &QDialog::accepted, this, [this, field] {
        // Acts on the selection at the moment of the press, with the text as typed.
        if (m_library && m_selectedID)
            m_library->rename(*m_selectedID, field->text());
    });
    m_renameAlert = alert;
    m_renameField = field;
    alert->open();
}

void SubtitleHistoryView::openDeleteConfirmation()
{
    // Same one-at-a-time guard as the rename alert, through m_deleteConfirmation.
    if (!selected() || m_deleteConfirmation)
        return;
    auto* confirmation = new QMessageBox(this);
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    confirmation->setWindowTitle(deleteTitle);
    confirmation->setText(deleteTitle);
    confirmation->setInformativeText(deleteMessage);
    confirmation->setIcon(QMessageBox::Warning);
    QPushButton* cancel = confirmation->addButton(cancelText, QMessageBox::RejectRole);
    QPushButton* remove = confirmation->addButton(deleteText, QMessageBox::DestructiveRole);
    // Cancel is both default and escape button, so Enter or Escape never deletes.
    confirmation->setDefaultButton(cancel);
    confirmation->setEscapeButton(cancel);
    confirmation->setWindowModality(Qt::WindowModal);
    connect(confirmation, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        // Any button other than the delete one, or a lost selection or store, ends here with no
        // change.
        if (button != remove || !m_selectedID || !m_library)
            return;
        // The id is copied now, so a later change of selection does not change what is deleted.
        const QUuid id = *m_selectedID;
        // Owned by the store, so a deletion still awaited when the window closes completes all the same.
        spawnTask(m_library, [view = QPointer<SubtitleHistoryView>(this), library = m_library, id](CancellationToken) {
            return runDelete(view, library, id);
        });
    });
    m_deleteConfirmation = confirmation;
    confirmation->open();
}

// Takes guarded pointers because either object may be destroyed while the deletion is awaited.
QCoro::Task<void> SubtitleHistoryView::runDelete(QPointer<SubtitleHistoryView> view, QPointer<SubtitleHistoryLibrary> library, QUuid id)
{
    if (!library)
        co_return;
    const bool removed = co_await library->deleteSession(id);
    // After a successful removal the first listed session is selected. If the store reports
    // failure, the selection stays.
    if (removed && view) {
        view->selectFirstListed();
        view->refreshDetail();
    }
}

void SubtitleHistoryView::copySelectedLines()
{
    // An empty selection copies nothing and leaves the clipboard untouched.
    const QModelIndexList rows = m_lineView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    QList<int> ordered;
    for (const QModelIndex& row : rows)
        ordered.append(row.row());
    // Selected rows arrive in the order they were picked. Sorting restores list order: picking row
    // 5 and then row 2 copies row 2 before row 5.
    std::sort(ordered.begin(), ordered.end());
    QStringList texts;
    for (int row : ordered)
        texts.append(m_lines->index(row).data(SubtitleHistoryLineList::TextRole).toString());
    QGuiApplication::clipboard()->setText(texts.join(u'\n'));
}

bool SubtitleHistoryView::eventFilter(QObject* watched, QEvent* event)
{
    // The lines can be selected and copied with the usual shortcut.
    if (watched == m_lineView && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        copySelectedLines();
        // Consuming the event keeps the list view's own copy handling from also running. Other
        // events pass through unchanged.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace sonvela
