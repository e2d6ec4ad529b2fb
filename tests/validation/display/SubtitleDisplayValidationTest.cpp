// "--validate-subtitle-display" through the application binary, at the backing scale 2.

#include "support/validation/ValidationModeProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

using test::strings;

// Both tests pass this option to the application binary, followed by the output directory as its
// only argument.
const QString option = QStringLiteral("--validate-subtitle-display");

QStringList pictureNames()
{
    return { QStringLiteral("01-rows"), QStringLiteral("02-rows"), QStringLiteral("03-rows"), QStringLiteral("04-rows"),
        QStringLiteral("05-revision"), QStringLiteral("06-next-paragraph"), QStringLiteral("07-full-background"),
        QStringLiteral("08-empty-anchor"), QStringLiteral("09-single-anchor"), QStringLiteral("10-three-anchor"),
        QStringLiteral("11-edit-anchor"), QStringLiteral("narrow-2-rows-15"), QStringLiteral("narrow-2-rows-30"),
        QStringLiteral("narrow-3-rows-15"), QStringLiteral("narrow-3-rows-30"), QStringLiteral("narrow-4-rows-15"),
        QStringLiteral("narrow-4-rows-30") };
}

TEST(SubtitleDisplayMode, RendersEveryScenarioAndRecordsTheRowStages)
{
    // The temporary directory is both the parent of the output directory and the home path given
    // to the child process. Everything the run writes is therefore removed with it.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Missing parents are created; an earlier picture of the same name is replaced.
    const QString directory = home.filePath(QStringLiteral("deep/renders"));
    // The directory is created in advance so a stale file can be planted in it. The mode must then
    // accept a directory that already exists.
    ASSERT_TRUE(QDir().mkpath(directory));
    {
        QFile stale(directory + QStringLiteral("/01-rows.png"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("not a picture");
    }

    // With scaleFactor 2 every point becomes two pixels, so the pictures are checked at twice
    // their point size.
    const test::ModeRun run = test::runMode(QStringLiteral(SONVELA_APPLICATION), option, { directory }, home.path(), { .scaleFactor = 2 });
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // Standard output must be exactly this prefix, the directory path as given and one newline,
    // with nothing else.
    EXPECT_EQ(run.out, QStringLiteral("字幕显示已离线渲染：") + directory + QStringLiteral("\n"));
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

    QStringList expected;
    for (const QString& name : pictureNames())
        expected << name + QStringLiteral(".png");
    expected << QStringLiteral("render-report.json");
    // Only files are listed, and both lists are sorted. Any extra file, such as a leftover
    // temporary one, makes the comparison fail.
    QStringList written = QDir(directory).entryList(QDir::Files);
    written.sort();
    QStringList sortedExpected = expected;
    sortedExpected.sort();
    EXPECT_EQ(written, sortedExpected);

    // 760 × 240 pt for the first eleven, 320 × 240 pt for the narrow ones, at two pixels a point.
    for (const QString& name : pictureNames()) {
        const QImage picture(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
        ASSERT_FALSE(picture.isNull()) << name.toStdString();
        // For example, a wide picture at 760 × 240 pt becomes 1520 × 480 px, and a narrow one at
        // 320 × 240 pt becomes 640 × 480 px.
        const QSize size = name.startsWith(QStringLiteral("narrow")) ? QSize(640, 480) : QSize(1520, 480);
        EXPECT_EQ(picture.size(), size) << name.toStdString();
    }
    // Nothing is drawn for the empty anchor but the ring; the single anchor adds its caption.
    EXPECT_NE(QImage(directory + QStringLiteral("/08-empty-anchor.png")), QImage(directory + QStringLiteral("/09-single-anchor.png")));
    // The edit anchor shows the adjustment plate and handles over the same three lines.
    EXPECT_NE(QImage(directory + QStringLiteral("/10-three-anchor.png")), QImage(directory + QStringLiteral("/11-edit-anchor.png")));

    QFile file(directory + QStringLiteral("/render-report.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Keys sorted within every entry.
    EXPECT_LT(text.indexOf("\"ids\""), text.indexOf("\"stage\""));
    EXPECT_LT(text.indexOf("\"stage\""), text.indexOf("\"texts\""));
    const QJsonArray report = QJsonDocument::fromJson(text).array();
    // There is one entry per row stage. Stage 4 is the first one that has to scroll.
    ASSERT_EQ(report.size(), 4);
    const QStringList rows { QStringLiteral("第一行保持位置，后续内容接在下面。"), QStringLiteral("第二行接续第一行，不改变上面的文字。"),
        QStringLiteral("第三行填满后，下一行才触发滚动。"), QStringLiteral("第四行从下方进入，最老一行退出。") };
    for (int stage = 1; stage <= 4; ++stage) {
        const QJsonObject entry = report.at(stage - 1).toObject();
        EXPECT_EQ(entry.keys(), (QStringList { QStringLiteral("ids"), QStringLiteral("stage"), QStringLiteral("texts") }));
        EXPECT_EQ(entry.value(QStringLiteral("stage")).toInt(), stage);
        // Three rows at most: the fourth scrolls the oldest out.
        const int first = std::max(0, stage - 3);
        EXPECT_EQ(strings(entry.value(QStringLiteral("texts"))), rows.mid(first, stage - first)) << stage;
        const QStringList ids = strings(entry.value(QStringLiteral("ids")));
        // There is one id per shown text, so the id count follows the same window as the texts.
        EXPECT_EQ(ids.size(), stage - first) << stage;
        for (const QString& id : ids)
            EXPECT_TRUE(id.startsWith(QStringLiteral("demo"))) << id.toStdString();
    }
}

TEST(SubtitleDisplayMode, AFileInTheDirectorysPlaceFailsWithThePrefix)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString directory = home.filePath(QStringLiteral("occupied"));
    // A regular file takes the output directory's place, so the mode cannot create or use the
    // directory. It must fail with its own prefix.
    ASSERT_TRUE(test::placeRegularFile(directory));
    const test::ModeRun run = test::runMode(QStringLiteral(SONVELA_APPLICATION), option, { directory }, home.path(), { .scaleFactor = 2 });
    test::expectFailure(run, QStringLiteral("字幕显示验证失败："));
}

} // namespace
} // namespace sonvela
