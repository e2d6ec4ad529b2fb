/*
 * Runs SubtitleStatusRenderValidation::render in process with substitute face painters, to show
 * which render check catches each kind of faulty drawing. runCheck starts the coroutine, spins the
 * event loop for up to 30 s until it ends, and records either the returned sentences or the
 * ValidationFailure's description, checking its domain and code on the way. Each faulty face must
 * fail with an exact message and leave an exact set of images, which shows how far the check got
 * before it stopped. An empty painter must pass with all 21 sentences, and it must replace a stale
 * picture and write the transparent probe.
 */
#include "validation/status/SubtitleStatusRenderValidation.h"

#include "support/core/EventLoop.h"
#include "ui/overlay/SubtitleCrystalFace.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace sonvela {
namespace {

using FacePainter = SubtitleStatusRenderValidation::FacePainter;

// Faulty faces call this to draw the real crystal and then add their own fault on top or
// underneath.
void realFace(QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin)
{
    SubtitleCrystalFace::paint(painter, sample, magnification, origin);
}

struct Outcome {
    // At most one of the two gets set; both stay empty if the check did not end within the time
    // limit.
    std::optional<QStringList> sentences;
    std::optional<QString> failure;
};

// Runs the check to its end (at most 30 s) with the given face.
Outcome runCheck(const ValidationOutputDirectory& directory, const FacePainter& face)
{
    Outcome outcome;
    bool done = false;
    // The lambda captures by reference, so outcome and done must outlive the task; runUntil below
    // keeps them in scope until done is set.
    auto body = [&]() -> QCoro::Task<void> {
        try {
            outcome.sentences = co_await SubtitleStatusRenderValidation::render(directory, CancellationToken {}, face);
        } catch (const ValidationFailure& failure) {
            // Every failure must come from this check's own domain, with code 1.
            EXPECT_EQ(failure.domain(), SubtitleStatusRenderValidation::errorDomain);
            EXPECT_EQ(failure.code(), 1);
            outcome.failure = failure.errorDescription();
        }
        done = true;
    };
    // The task is kept in a local so the coroutine stays alive while the event loop drives it.
    auto task = body();
    EXPECT_TRUE(test::runUntil([&] { return done; }, 30000)) << "the check did not end in time";
    return outcome;
}

QStringList writtenFiles(const ValidationOutputDirectory& directory)
{
    // Only files are listed, and they are sorted so each can be compared with a fixed list.
    QStringList files = QDir(directory.path()).entryList(QDir::Files);
    files.sort();
    return files;
}

// Faulty faces, each with the failure the check must report and the files written before it.
TEST(CrystalStatusRender, FaultyFacesFailWithTheCheckThatCatchesThem)
{
    // The counter is shared by the two restless faces; each call moves their red mark to x = calls
    // mod 50.
    int calls = 0;
    const FacePainter still = [](QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin) {
        SubtitleRingSample frozen = sample;
        // Fixing the phase at 17 keeps every state in the same pose, so per the table the first
        // failure is at connecting.
        frozen.phase = 17;
        realFace(painter, frozen, magnification, origin);
    };
    // A face that never draws twice alike.
    const FacePainter restless = [&calls](QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin) {
        realFace(painter, sample, magnification, origin);
        // The mark moves on every call, so even idle never draws twice alike, and the failure is
        // at idle.
        painter.fillRect(QRectF(origin + QPointF(++calls % 50, 0), QSizeF(4, 4)), Qt::red);
    };
    // Moves correctly, but its reduced pause (phase held at 17) still changes from one render to the next.
    const FacePainter reducedRestless
        = [&calls](QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin) {
              realFace(painter, sample, magnification, origin);
              if (sample.state == TranslationActivityState::paused && sample.phase == 17)
                  painter.fillRect(QRectF(origin + QPointF(++calls % 50, 0), QSizeF(4, 4)), Qt::red);
          };
    const FacePainter opaque = [](QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin) {
        // The 24-point square scaled by magnification is filled black before the ring is drawn;
        // the failure message reports the alphas that were measured.
        painter.fillRect(QRectF(origin, QSizeF(24, 24) * magnification), Qt::black);
        realFace(painter, sample, magnification, origin);
    };
    const FacePainter hollow = [](QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin) {
        realFace(painter, sample, magnification, origin);
        // Clear mode punches a 4 × 4 pixel hole at the centre, 12 points in on each axis; the hole
        // itself is not scaled, and the centre reads alpha 0.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        const QPointF centre = origin + QPointF(12, 12) * magnification;
        painter.fillRect(QRectF(centre - QPointF(2, 2), QSizeF(4, 4)), Qt::transparent);
    };

    // Motion checks fail after only the two dark boards are written; glass checks fail after all
    // four, and in neither case is the transparent probe written.
    const QStringList darkBoards { QStringLiteral("crystal-dark-21.png"), QStringLiteral("crystal-dark-7.png") };
    const QStringList allBoards { QStringLiteral("crystal-dark-21.png"), QStringLiteral("crystal-dark-7.png"),
        QStringLiteral("crystal-light-21.png"), QStringLiteral("crystal-light-7.png") };
    const struct {
        const char* name;
        FacePainter face;
        QString failure;
        QStringList files;
    } cases[] = {
        { "still", still, QStringLiteral("connecting：实际像素的动静效果错误"), darkBoards },
        { "restless", restless, QStringLiteral("idle：实际像素的动静效果错误"), darkBoards },
        { "reduced restless", reducedRestless, QStringLiteral("减弱动态效果未静止"), darkBoards },
        { "opaque", opaque, QStringLiteral("玻璃中央不够通透或外围遮挡背景：中央alpha=1.0，外围alpha=0.0"), allBoards },
        { "hollow", hollow, QStringLiteral("玻璃中央不够通透或外围遮挡背景：中央alpha=0.0，外围alpha=0.0"), allBoards },
    };
    for (const auto& c : cases) {
        // Each case gets a fresh directory, so files left by one case cannot mask another.
        QTemporaryDir temporary;
        ASSERT_TRUE(temporary.isValid());
        const ValidationOutputDirectory directory = ValidationOutputDirectory::create(temporary.path());
        const Outcome outcome = runCheck(directory, c.face);
        EXPECT_FALSE(outcome.sentences.has_value()) << c.name;
        EXPECT_EQ(outcome.failure, std::optional<QString>(c.failure)) << c.name;
        EXPECT_EQ(writtenFiles(directory), c.files) << c.name;
    }
}

TEST(CrystalStatusRender, TheRealFacePassesEveryCheckAndReplacesEarlierPictures)
{
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const ValidationOutputDirectory directory = ValidationOutputDirectory::create(temporary.path());
    directory.writeFile(QStringLiteral("crystal-dark-7.png"), "old");
    // An empty FacePainter is passed, and with it every check must pass.
    const Outcome outcome = runCheck(directory, {});
    ASSERT_TRUE(outcome.sentences.has_value()) << outcome.failure.value_or(QString()).toStdString();
    // Dark idle is first; index 5 is dark paused's reduced sentence, and index 18 is light
    // restricted's (light starts at 10, and restricted's reduced sentence falls eight places
    // later).
    EXPECT_EQ(outcome.sentences->size(), 21);
    EXPECT_EQ(outcome.sentences->first(), QStringLiteral("深/idle：实际渲染动静正确"));
    EXPECT_EQ(outcome.sentences->at(5), QStringLiteral("深/paused：减弱动态效果静止"));
    EXPECT_EQ(outcome.sentences->at(18), QStringLiteral("浅/restricted：减弱动态效果静止"));
    EXPECT_EQ(writtenFiles(directory), (QStringList { QStringLiteral("crystal-dark-21.png"), QStringLiteral("crystal-dark-7.png"),
                                           QStringLiteral("crystal-light-21.png"), QStringLiteral("crystal-light-7.png"),
                                           QStringLiteral("crystal-transparent.png") }));
    // The three-byte stale file would load as a null image, so a non-null image shows it was
    // replaced.
    EXPECT_FALSE(QImage(directory.filePath(QStringLiteral("crystal-dark-7.png"))).isNull());
}

} // namespace
} // namespace sonvela
