/*
 * Checks the developer contact sheet, a dialog built from an Options value whose callbacks supply
 * the visible screen height and the copy action, and whose picturePath names the picture. onScreen
 * fills in only the height callback, so each test can fake a screen and override the rest. The
 * tests cover the height rule, copying the handle to the clipboard and reporting a refused copy,
 * the fallback text when the picture cannot be read, closing by Escape or by a close event, and a
 * screenshot that checks what is drawn.
 */
#include "ui/mainwindow/DeveloperContactView.h"
#include "ui/mainwindow/SecondaryButton.h"

#include "SettingsPageProbes.h"
#include "support/core/EventLoop.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace sonvela {
namespace {

using namespace test;

// The optional height is captured by value, so the callback gives the same answer however often
// the sheet asks.
DeveloperContactView::Options onScreen(std::optional<double> visibleHeight)
{
    DeveloperContactView::Options options;
    options.visibleScreenHeight = [visibleHeight] { return visibleHeight; };
    return options;
}

TEST(DeveloperContactView, HeightFollowsTheVisibleScreenUpTo600)
{
    // The cases pin the rule as the visible height minus 40, capped at 600 and floored at 0: 500
    // gives 460, 640 already reaches the cap, 20 gives 0, and an unknown height takes the cap.
    EXPECT_EQ(DeveloperContactView::sheetHeight(500), 460);
    EXPECT_EQ(DeveloperContactView::sheetHeight(2000), 600);
    EXPECT_EQ(DeveloperContactView::sheetHeight(640), 600);
    EXPECT_EQ(DeveloperContactView::sheetHeight(std::nullopt), 600);
    EXPECT_EQ(DeveloperContactView::sheetHeight(20), 0);

    DeveloperContactView shortScreen(onScreen(500));
    shortScreen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shortScreen));
    // The width stays at 390 whatever the screen height.
    EXPECT_EQ(shortScreen.size(), QSize(390, 460));
    EXPECT_GT(shortScreen.scrollArea()->verticalScrollBar()->maximum(), 0) << "the short sheet scrolls";
    EXPECT_TRUE(shortScreen.scrollArea()->verticalScrollBar()->isVisible());

    DeveloperContactView tallScreen(onScreen(1400));
    tallScreen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tallScreen));
    EXPECT_EQ(tallScreen.size(), QSize(390, 600));
}

TEST(DeveloperContactView, CopyPutsTheHandleOnTheClipboardEveryTime)
{
    DeveloperContactView sheet(onScreen(1000));
    sheet.show();
    EXPECT_EQ(sheet.handle(), DeveloperContactView::buildHandle());
    EXPECT_EQ(sheet.handleLabel()->text(), sheet.handle());
    EXPECT_TRUE(sheet.handleLabel()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(sheet.copyStatus()->text().isEmpty());
    EXPECT_GE(sheet.copyStatus()->height(), 16) << "the empty status line keeps its room";
    const int statusTop = sheet.copyStatus()->y();

    // Seeding the clipboard with other text means a copy that did nothing cannot pass the check.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    // Two presses show that a repeated copy sets the status and fills the clipboard again rather
    // than only the first time.
    for (int press = 0; press < 2; ++press) {
        QTest::mouseClick(sheet.copyButton(), Qt::LeftButton);
        EXPECT_EQ(sheet.copyStatus()->text(), QStringLiteral("已复制微信号")) << "press " << press;
        EXPECT_EQ(QGuiApplication::clipboard()->text(), sheet.handle());
    }
    EXPECT_EQ(sheet.copyStatus()->y(), statusTop) << "the status text does not move the lines";
}

TEST(DeveloperContactView, ARefusedCopyShowsTheFailure)
{
    DeveloperContactView::Options options = onScreen(1000);
    int attempts = 0;
    // The replacement copy action counts its calls and reports failure, so the clipboard is never
    // used.
    options.copy = [&](const QString&) {
        ++attempts;
        return false;
    };
    DeveloperContactView sheet(options);
    QTest::mouseClick(sheet.copyButton(), Qt::LeftButton);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(sheet.copyStatus()->text(), QStringLiteral("暂时无法复制，请选中微信号手动复制。"));
}

TEST(DeveloperContactView, WithoutAReadablePictureTheReplacementTextShows)
{
    QTemporaryDir directory;
    QFile notAnImage(directory.filePath(QStringLiteral("DeveloperWeChat.png")));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not a picture");
    notAnImage.close();
    // A path with no file and a file whose bytes are not an image must both end in the same
    // fallback, with the handle and the copy button still present.
    for (const QString& path : { directory.filePath(QStringLiteral("missing.png")), notAnImage.fileName() }) {
        SCOPED_TRACE(path.toStdString());
        DeveloperContactView::Options options = onScreen(1000);
        options.picturePath = path;
        DeveloperContactView sheet(options);
        EXPECT_FALSE(sheet.hasPicture());
        ASSERT_NE(sheet.replacement(), nullptr);
        EXPECT_EQ(sheet.replacement()->text(), QStringLiteral("二维码暂时无法显示，请搜索下方微信号。"));
        EXPECT_EQ(sheet.handleLabel()->text(), sheet.handle());
        EXPECT_TRUE(sheet.copyButton() != nullptr);
    }
}

TEST(DeveloperContactView, EscapeClosesAndClosingIsNeverRefused)
{
    DeveloperContactView sheet(onScreen(1000));
    sheet.open();
    ASSERT_TRUE(sheet.isVisible());
    // While open, the sheet must not block the whole application.
    EXPECT_NE(sheet.windowModality(), Qt::ApplicationModal);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());

    sheet.open();
    // A close event sent directly, as quitting would send it, must be accepted and must hide the
    // sheet.
    QCloseEvent close;
    QCoreApplication::sendEvent(&sheet, &close);
    EXPECT_TRUE(close.isAccepted()) << "quitting closes every window; the sheet never refuses";
    EXPECT_FALSE(sheet.isVisible());
}

TEST(DeveloperContactView, ScreenshotShowsTheBuiltPictureAndEveryLine)
{
    DeveloperContactView sheet(onScreen(1000));
    ASSERT_TRUE(sheet.hasPicture()) << DeveloperContactView::defaultPicturePath().toStdString();
    // A fixed light palette keeps the colour thresholds below independent of the desktop theme.
    QPalette light = sheet.palette();
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::WindowText, Qt::black);
    sheet.setPalette(light);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Gives the event loop 50 ms to finish painting before the grab.
    runFor(50);
    const QImage shot = screenshot(&sheet, QStringLiteral("DeveloperContactView"));

    // The QR picture: a 320 x 320 frame on white with dark modules, drawn whole.
    QLabel* picture = sheet.picture();
    EXPECT_EQ(picture->size(), QSize(320, 320));
    EXPECT_EQ(picture->accessibleName(), QStringLiteral("开发者微信二维码，可使用手机微信扫码添加"));
    const QRect frame = rectIn(picture, &sheet);
    // Counts dark pixels inside the picture's frame using the helper's threshold; of 102400 pixels
    // a QR image must have more than 20480 dark and fewer than 81920.
    const int dark = inkPixels(shot, frame, 64);
    EXPECT_GT(dark, 320 * 320 / 5) << "modules";
    EXPECT_LT(dark, 320 * 320 * 4 / 5) << "white ground";
    // Two pixels in from the frame's corner the picture must still be white.
    EXPECT_EQ(QColor(shot.pixel(frame.topLeft() + QPoint(2, 2))), QColor(Qt::white));
    expectWholeAndDrawn(shot, picture, &sheet);
    expectWholeAndDrawn(shot, sheet.copyButton(), &sheet);
    expectWholeAndDrawn(shot, sheet.doneButton(), &sheet);
    expectLabelsDrawn(shot, sheet.scrollArea()->widget(), &sheet);
}

} // namespace
} // namespace sonvela
