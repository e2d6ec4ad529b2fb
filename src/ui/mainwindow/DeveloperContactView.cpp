/*
 * Builds a fixed-size, window-modal contact sheet inside a vertically scrollable column. The sheet
 * holds a title with a done button, a picture read from disk, the contact handle in a selectable
 * monospaced line, and a copy button with a status line. Options can replace the handle, the
 * picture path, the source of the screen height and the copy function. Without them, the built-in
 * handle, a path relative to the executable, the primary screen and the system clipboard are used.
 * The sheet's height follows the visible screen height, and the content scrolls when it does not
 * fit.
 */
#include "ui/mainwindow/DeveloperContactView.h"

#include "ui/mainwindow/ContactHandle.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SecondaryButton.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

// This is the frame's side in device-independent pixels; the pixmap inside it is scaled by the
// device pixel ratio.
constexpr int pictureSide = 320;

QLabel* textLine(const QString& text, const QFont& font, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Secondary lines take the palette's placeholder text colour, so they change with the
    // application palette.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

std::optional<double> primaryVisibleHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the height is unknown, and sheetHeight then falls back to
    // largestHeight.
    if (screen == nullptr)
        return std::nullopt;
    return screen->availableGeometry().height();
}

// The picture drawn smoothly to fit a 320 x 320 frame on white, or none when the file is missing or not
// a readable image.
QLabel* makePicture(const QString& path, qreal pixelRatio, QWidget* parent)
{
    if (!QFileInfo(path).isFile())
        return nullptr;
    QImageReader reader(path);
    // A QR picture is small; refuse anything that would need a large decode.
    const QSize size = reader.size();
    // An invalid size means the header did not give one, and reading goes ahead; only a known side
    // above 4096 is refused.
    if (size.isValid() && (size.width() > 4096 || size.height() > 4096))
        return nullptr;
    const QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    auto* label = new QLabel(parent);
    label->setFixedSize(pictureSide, pictureSide);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    label->setPalette(palette);
    // Scaling to 320 times the pixel ratio and then setting that ratio on the pixmap keeps the
    // picture sharp. At ratio 2 the image fits 640 device pixels and is shown within 320, keeping
    // its aspect ratio.
    QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(pictureSide, pictureSide) * pixelRatio, Qt::KeepAspectRatio,
        Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(pixelRatio);
    label->setPixmap(pixmap);
    label->setAccessibleName(QStringLiteral("开发者微信二维码，可使用手机微信扫码添加"));
    return label;
}

} // namespace

QString DeveloperContactView::buildHandle()
{
    return QString::fromUtf8(kDeveloperContactHandle);
}

QString DeveloperContactView::defaultPicturePath()
{
    // The share directory is found relative to the directory of the running binary, read from the
    // /proc/self/exe link.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(executable).absolutePath() + QStringLiteral("/../share/sonvela/DeveloperWeChat.png");
}

int DeveloperContactView::sheetHeight(std::optional<double> visibleScreenHeight)
{
    // A missing or non-finite height, such as NaN or infinity, gives the largest height.
    if (!visibleScreenHeight || !std::isfinite(*visibleScreenHeight))
        return largestHeight;
    // Forty pixels of the visible height are left free, and the result is capped at largestHeight
    // and never negative. For example, 700 visible gives 660 unless largestHeight is smaller, and
    // 30 visible gives 0.
    return static_cast<int>(std::clamp(*visibleScreenHeight - 40, 0.0, static_cast<double>(largestHeight)));
}

bool DeveloperContactView::copyToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return false;
    // Clearing first stops an older, equal clipboard text from making a failed set look like
    // success when the text is read back.
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->text() == text;
}

DeveloperContactView::DeveloperContactView(Options options, QWidget* parent)
    : QDialog(parent)
    , m_options(std::move(options))
    , m_handle(m_options.handle.isEmpty() ? buildHandle() : m_options.handle)
    , m_scroll(new QScrollArea(this))
{
    setWindowTitle(QStringLiteral("联系开发者"));
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);
    const std::optional<double> visible
        = m_options.visibleScreenHeight ? m_options.visibleScreenHeight() : primaryVisibleHeight();
    setFixedSize(sheetWidth, sheetHeight(visible));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAlignment(Qt::AlignCenter);
    outer->addWidget(m_scroll);

    auto* content = new QWidget(m_scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(12);
    // Centred in the sheet while it is taller than the content.
    stack->addStretch(1);

    auto* header = new QHBoxLayout;
    QLabel* title = textLine(QStringLiteral("联系开发者"), MainWindowStyle::font(17, QFont::DemiBold), false, content);
    title->setWordWrap(false);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    m_done = new QPushButton(QStringLiteral("完成"), content);
    // With auto default off, the done button does not become the dialog's default button when it
    // takes focus.
    m_done->setAutoDefault(false);
    header->addWidget(m_done, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    stack->addWidget(textLine(QStringLiteral("欢迎咨询、反馈问题或联系领取体验时长。"), MainWindowStyle::font(13), true, content));
    const QString picturePath = m_options.picturePath.value_or(defaultPicturePath());
    m_picture = makePicture(picturePath, devicePixelRatioF(), content);
    if (m_picture != nullptr) {
        stack->addWidget(m_picture, 0, Qt::AlignHCenter);
    } else {
        // When the picture cannot be shown, a text line with replacementText takes its place.
        m_replacement = textLine(replacementText, MainWindowStyle::font(13), false, content);
        stack->addWidget(m_replacement);
    }
    stack->addWidget(textLine(QStringLiteral("使用手机微信扫码，或搜索下方微信号"), MainWindowStyle::caption(), true, content));

    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospaced.setPixelSize(15);
    m_handleLabel = textLine(m_handle, monospaced, false, content);
    m_handleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(m_handleLabel);

    m_copyButton = new SecondaryButton(QStringLiteral("复制微信号"), content);
    stack->addWidget(m_copyButton, 0, Qt::AlignHCenter);
    m_copyStatus = textLine(QString(), MainWindowStyle::caption(), true, content);
    // The status line keeps 16 px while empty, so the first copy result does not shift the lines
    // below it.
    m_copyStatus->setMinimumHeight(16);
    stack->addWidget(m_copyStatus);
    stack->addWidget(textLine(QStringLiteral("添加时可备注 Quillory 和使用问题。"), MainWindowStyle::caption(), true, content));
    // Together with the stretch at the top, this stretch splits any spare height evenly and so
    // centres the content.
    stack->addStretch(1);
    m_scroll->setWidget(content);

    // Done closes the sheet through reject.
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_copyButton, &QAbstractButton::clicked, this, &DeveloperContactView::copyHandle);
}

void DeveloperContactView::copyHandle()
{
    // A copy function from the options replaces the clipboard, and its result alone decides the
    // status text.
    const bool copied = m_options.copy ? m_options.copy(m_handle) : copyToClipboard(m_handle);
    m_copyStatus->setText(copied ? copiedText : copyFailedText);
}

} // namespace sonvela
