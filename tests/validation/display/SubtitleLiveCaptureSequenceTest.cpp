#include "validation/display/SubtitleLiveCaptureSequence.h"

#include "app/model/AppModel.h"
#include "core/base/CredentialError.h"
#include "core/base/Uptime.h"
#include "support/core/EventLoop.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace sonvela {
namespace {

// The update a live-caption driver gives the sequence: state and light-effect mode, one newest line per
// text, a receipt stamped now.
SubtitleLiveCaptureSequence::Update modelUpdate(AppModel& model)
{
    return [&model](TranslationActivityState state, const std::optional<QStringList>& texts, bool receipt) {
        model.setActivityState(state);
        model.updateAuralumeMode(model.activityState());
        if (texts) {
            QList<SubtitleLine> lines;
            for (qsizetype index = 0; index < texts->size(); ++index) {
                const QString& text = texts->at(index);
                lines.append(SubtitleLine { QStringLiteral("native-live-") + QString::number(index), text,
                    int(text.size()), true, 1.0 });
            }
            model.setSubtitleLines(lines);
        }
        if (receipt)
            model.setSubtitleReceiptAt(systemUptime());
    };
}

// Runs the sequence to its end (at most 20 s) and returns what it threw, if anything.
std::optional<std::exception_ptr> runSequence(AppModel& model, const ValidationOutputDirectory& directory,
    SubtitleLiveCaptureSequence::Update update)
{
    std::optional<std::exception_ptr> outcome;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            co_await SubtitleLiveCaptureSequence::run(model, directory, update);
            outcome = nullptr;
        } catch (...) {
            outcome = std::current_exception();
        }
    };
    auto task = body();
    EXPECT_TRUE(test::runUntil([&] { return outcome.has_value(); }, 20000)) << "the sequence did not end in time";
    return outcome;
}

bool liveWindowShown()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("SubtitleLiveCaptureWindow") && widget->isVisible())
            return true;
    }
    return false;
}

// The share of pixels that differ between two pictures of the same size.
double differingShare(const QImage& a, const QImage& b)
{
    const QImage first = a.convertToFormat(QImage::Format_ARGB32);
    const QImage second = b.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int y = 0; y < first.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x)
            differing += p[x] != q[x];
    }
    return double(differing) / (double(first.width()) * first.height());
}

TEST(SubtitleLiveCapture, WritesSixteenPicturesOfTheLiveViewAsStateAndLinesChange)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const ValidationOutputDirectory directory = ValidationOutputDirectory::create(temporary.filePath(QStringLiteral("live")));
    ValidationFixture fixture(temporary.filePath(QStringLiteral("preferences.json")), {});
    AppModel& model = fixture.model();

    const std::optional<std::exception_ptr> outcome = runSequence(model, directory, modelUpdate(model));
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(*outcome, nullptr);

    // Font size and rows as the sequence sets them; the window is gone.
    EXPECT_EQ(model.subtitleFontSize(), 15);
    EXPECT_EQ(model.subtitleMaxRows(), 3);
    EXPECT_FALSE(liveWindowShown());

    QStringList expected;
    for (const QString& name : SubtitleLiveCaptureSequence::captureNames())
        expected << name + QStringLiteral(".png");
    ASSERT_EQ(expected.size(), 16);
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files, QDir::Name), expected);

    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    std::vector<QImage> pictures;
    for (const QString& name : expected) {
        QImage picture(directory.filePath(name));
        ASSERT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_EQ(picture.size(), QSize(int(520 * scale), int(240 * scale))) << name.toStdString();
        pictures.push_back(picture);
    }
    // The caption appears with the receipt (02 against the empty 01), stays through the silence pause
    // (07 against 06 differs only in the ring), and the short caption's bubble, still at the old size when
    // it first shows (11), has contracted 390 ms later (13). (Whether 12 falls inside the 0.18 s hold
    // depends on how fast this computer renders, so it is not compared.)
    EXPECT_GT(differingShare(pictures[1], pictures[2]), 0.02);
    EXPECT_LT(differingShare(pictures[6], pictures[7]), 0.02);
    EXPECT_GT(differingShare(pictures[11], pictures[13]), 0.002);
}

TEST(SubtitleLiveCapture, AnUpdateThatLeavesOtherThanThreeLinesStopsBeforeThatPicture)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const ValidationOutputDirectory directory = ValidationOutputDirectory::create(temporary.filePath(QStringLiteral("live")));
    ValidationFixture fixture(temporary.filePath(QStringLiteral("preferences.json")), {});
    AppModel& model = fixture.model();
    // The update forgets the lines.
    const auto update = [&model](TranslationActivityState state, const std::optional<QStringList>&, bool) {
        model.setActivityState(state);
    };

    const std::optional<std::exception_ptr> outcome = runSequence(model, directory, update);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_NE(*outcome, nullptr);
    try {
        std::rethrow_exception(*outcome);
    } catch (const CredentialError& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("文字未立即提交"));
    } catch (...) {
        FAIL() << "another error than the missing lines";
    }
    EXPECT_EQ(QDir(directory.path()).entryList(QDir::Files, QDir::Name),
        (QStringList { QStringLiteral("live-00-empty-idle.png"), QStringLiteral("live-01-waiting.png") }));
    EXPECT_FALSE(liveWindowShown());
}

} // namespace
} // namespace sonvela
