#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace sonvela {

class SecondaryButton;

// The developer contact sheet: a QR picture for adding the developer on the messaging service (or a
// line pointing to the handle when there is no picture), the handle in a selectable monospaced line and
// a button that copies it, with the copy's result below. A window-modal sheet of the main window that
// never runs a nested event loop, so it never keeps the application from quitting; the model is not
// involved.
class DeveloperContactView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 390;
    static constexpr int largestHeight = 600;
    static inline const QString copiedText = QStringLiteral("已复制微信号");
    static inline const QString copyFailedText = QStringLiteral("暂时无法复制，请选中微信号手动复制。");
    static inline const QString replacementText = QStringLiteral("二维码暂时无法显示，请搜索下方微信号。");

    struct Options {
        // The contact handle; empty: the one set at build time.
        QString handle;
        // The QR picture; none: share/sonvela/DeveloperWeChat.png beside the executable's bin/ folder.
        std::optional<QString> picturePath;
        // The height of the main screen's available area; unset: the primary screen's (none without one).
        std::function<std::optional<double>()> visibleScreenHeight;
        // Puts the text on the clipboard and says whether it took it; unset: the application's clipboard.
        std::function<bool(const QString&)> copy;
    };

    explicit DeveloperContactView(Options options = {}, QWidget* parent = nullptr);

    // The handle set at build time.
    static QString buildHandle();
    static QString defaultPicturePath();
    // The sheet's height: the visible screen height less 40, at most 600; 600 without a screen.
    static int sheetHeight(std::optional<double> visibleScreenHeight);
    // Clears the application's clipboard, puts `text` on it and reads it back.
    static bool copyToClipboard(const QString& text);

    // Copies the handle and reports the result in the status line.
    void copyHandle();

    const QString& handle() const { return m_handle; }
    bool hasPicture() const { return m_picture != nullptr; }
    QLabel* picture() const { return m_picture; }
    QLabel* replacement() const { return m_replacement; }
    QLabel* handleLabel() const { return m_handleLabel; }
    SecondaryButton* copyButton() const { return m_copyButton; }
    QLabel* copyStatus() const { return m_copyStatus; }
    QPushButton* doneButton() const { return m_done; }
    QScrollArea* scrollArea() const { return m_scroll; }

private:
    Options m_options;
    QString m_handle;
    QScrollArea* m_scroll;
    QLabel* m_picture = nullptr;
    QLabel* m_replacement = nullptr;
    QLabel* m_handleLabel;
    SecondaryButton* m_copyButton;
    QLabel* m_copyStatus;
    QPushButton* m_done;
};

} // namespace sonvela
