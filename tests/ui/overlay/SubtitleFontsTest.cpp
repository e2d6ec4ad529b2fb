// The subtitle fonts draw an emoji from the colour emoji face, in colour, not as a missing-glyph box.
#include "ui/overlay/SubtitleFonts.h"

#include "support/display/FixedDisplayEnvironment.h"
#include "support/model/ModelHarness.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleView.h"

#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace sonvela {
namespace {

const QString kEmoji = QStringLiteral("\U0001F600"); // grinning face, yellow in every colour emoji set

// The strong yellow of an emoji's face: the subtitle's white text, its glass and a missing-glyph box (drawn
// in the text colour) come nowhere near it.
bool emojiYellow(QRgb pixel)
{
    return qAlpha(pixel) > 128 && qRed(pixel) > 200 && qGreen(pixel) > 150 && qBlue(pixel) < 100;
}

int emojiYellowPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += emojiYellow(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

TEST(SubtitleFontsTest, AnEmojiIsLaidOutFromTheColourEmojiFaceAfterTheTextFaces)
{
    const QFont row = SubtitleFonts::rowFont(30);
    EXPECT_EQ(row.families(),
        (QStringList {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")}));
    QTextLayout layout(QStringLiteral("好的 ") + kEmoji + QStringLiteral(" ok"), row, SubtitleFonts::measuringDevice());
    layout.beginLayout();
    layout.createLine().setLineWidth(1000);
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(3, int(kEmoji.size()));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.front().rawFont().familyName(), QStringLiteral("Noto Color Emoji"));
    ASSERT_FALSE(runs.front().glyphIndexes().isEmpty());
    EXPECT_NE(runs.front().glyphIndexes().front(), 0u) << "glyph 0 is the missing-glyph box";
    // The emoji face leaves the row's line as the text faces make it.
    const QtTextTypesetter::LineMetrics textFaces = QtTextTypesetter(
        {QString::fromLatin1(QtTextTypesetter::latinFamily), QString::fromLatin1(QtTextTypesetter::cjkFamily)}, QFont::Normal)
                                                        .lineMetrics(30);
    EXPECT_EQ(SubtitleFonts::rowMetrics(30).ascent, textFaces.ascent);
    EXPECT_EQ(SubtitleFonts::rowMetrics(30).descent, textFaces.descent);
}

// A subtitle row as the panel draws it: with the emoji the row shows its colours; without it, no pixel of
// the picture is that yellow.
TEST(SubtitleFontsTest, ASubtitleRowDrawsAnEmojiInColour)
{
    test::ModelHarness harness;
    std::unique_ptr<AppModel> model = harness.makeModel();
    auto environment = std::make_shared<test::FixedDisplayEnvironment>();
    environment->attached = {test::FixedDisplayEnvironment::screen(1920, 1080)};
    SubtitlePanel::Options options;
    options.environment = environment;
    SubtitlePanel panel(*model, std::move(options));
    panel.view().setReduceMotion(true);
    panel.setPanelFrame(QRectF(100, 100, 900, 200));
    const auto paint = [&](const QString& text) {
        model->setSubtitleLines({SubtitleLine {"a", text, 0, true, 1}});
        QImage image(panel.view().size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        panel.view().render(&image);
        return image;
    };
    const QImage plain = paint(QStringLiteral("好的，我们开始 ok"));
    const QImage withEmoji = paint(QStringLiteral("好的，我们开始 ") + kEmoji + QStringLiteral(" ok"));
    withEmoji.save(QStringLiteral("SubtitleFontsTest-emoji-row.png"));
    EXPECT_EQ(emojiYellowPixels(plain), 0);
    EXPECT_GT(emojiYellowPixels(withEmoji), 100);
}

} // namespace
} // namespace sonvela
