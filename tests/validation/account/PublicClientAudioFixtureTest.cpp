/*
 * These tests exercise PublicClientAudioFixture using WAV bytes assembled by the FixtureWav
 * helpers. pcmOf turns a file into its PCM payload and throws AccountError when the file does not
 * fit. slice cuts 3200-byte pieces from that PCM. readFile loads bytes from disk and throws
 * ValidationFailure when it cannot. Each rejected file must produce one of three messages: a
 * malformed container, a truncated chunk, or a wrong layout or length.
 */
#include "validation/account/PublicClientAudioFixture.h"

#include "FixtureWav.h"

#include "core/account/AccountError.h"
#include "validation/harness/ValidationFailure.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// The cases below build their PCM from this constant, so the expected verdicts follow whatever
// size the fixture class requires.
constexpr qsizetype needed = PublicClientAudioFixture::requiredBytes;

// "ok" when the file passes, else the sentence it fails with.
QString verdict(const QByteArray& file)
{
    // Only AccountError is turned into a verdict. Any other exception escapes and fails the whole
    // test.
    try {
        PublicClientAudioFixture::pcmOf(file);
        return QStringLiteral("ok");
    } catch (const AccountError& error) {
        return error.description();
    }
}

TEST(PublicClientAudioFixture, AcceptsOnlyALongEnough16kMonoPCM16Recording)
{
    const QString format = QStringLiteral("音频夹具格式错误");
    const QString incomplete = QStringLiteral("音频夹具不完整");
    const QString layout = QStringLiteral("需要16k单声道PCM16夹具");
    const QByteArray pcm = patternPCM(needed);
    // Dropping the file's final byte makes the data chunk claim more bytes than remain, which must
    // report "incomplete" rather than the format error.
    QByteArray truncated = wav({ formatChunk(), chunk("data", pcm) });
    truncated.chop(1);
    // Bytes 8 to 11 hold the "WAVE" tag, right after "RIFF" and the 4-byte size, so this swaps
    // only the form type.
    QByteArray notWave = standardWav();
    notWave.replace(8, 4, "AVI ");

    struct Case {
        const char* name;
        QByteArray file;
        QString expected;
    };
    // The accepted cases show the parser walks chunks in any order: it skips the pad byte after
    // the odd "LIST" and "junk" payloads, and lets a later fmt chunk replace an earlier stereo
    // one. Format 3 is IEEE float, so it counts as a wrong layout just like stereo, 44.1 kHz or
    // 24-bit audio.
    const QList<Case> cases = {
        { "exactly the needed PCM", standardWav(), "ok" },
        { "one byte short", wav({ formatChunk(), chunk("data", patternPCM(needed - 1)) }), layout },
        { "data before fmt, odd list chunk between", wav({ chunk("data", pcm), chunk("LIST", "abc"), formatChunk() }), "ok" },
        { "odd chunk before data", wav({ formatChunk(), chunk("junk", "x"), chunk("data", pcm) }), "ok" },
        { "stereo", wav({ formatChunk(1, 2), chunk("data", pcm) }), layout },
        { "44.1 kHz", wav({ formatChunk(1, 1, 44100), chunk("data", pcm) }), layout },
        { "24-bit", wav({ formatChunk(1, 1, 16000, 24), chunk("data", pcm) }), layout },
        { "float", wav({ formatChunk(3), chunk("data", pcm) }), layout },
        { "no data chunk", wav({ formatChunk(), chunk("LIST", QByteArray(64, 'x')) }), layout },
        { "no fmt chunk", wav({ chunk("data", pcm) }), layout },
        { "a later fmt decides", wav({ formatChunk(1, 2), chunk("data", pcm), formatChunk() }), "ok" },
        { "data runs past the end", truncated, incomplete },
        { "44 bytes", standardWav().left(44), format },
        { "not WAVE", notWave, format },
        { "not RIFF", "RIFX" + standardWav().mid(4), format },
    };
    // EXPECT keeps the loop going, so every failing case is reported, tagged with its name.
    for (const Case& c : cases)
        EXPECT_EQ(verdict(c.file), c.expected) << c.name;
}

// The file holds two data chunks, and pcmOf must return the second, full-length payload rather
// than the 10-byte one.
TEST(PublicClientAudioFixture, SlicesCountFromTheDataPayloadAndTheLastDataChunkWins)
{
    const QByteArray pcm = patternPCM(needed);
    const QByteArray file = wav({ formatChunk(), chunk("data", patternPCM(10)), chunk("data", pcm) });
    const QByteArray parsed = PublicClientAudioFixture::pcmOf(file);
    ASSERT_EQ(parsed, pcm);
    // Slice n is the 3200 bytes starting at 1,112,320 + n × 3200. Slice 99 therefore ends at
    // 1,112,320 + 100 × 3200 = 1,432,320, which is exactly the PCM length of standardWav.
    EXPECT_EQ(PublicClientAudioFixture::slice(parsed, 0), pcm.mid(1'112'320, 3200));
    EXPECT_EQ(PublicClientAudioFixture::slice(parsed, 99), pcm.mid(1'112'320 + 99 * 3200, 3200));
    // With the plain 44-byte header the first slice starts at file byte 1,112,364.
    const QByteArray plain = standardWav();
    EXPECT_EQ(PublicClientAudioFixture::slice(PublicClientAudioFixture::pcmOf(plain), 0), plain.mid(1'112'364, 3200));
}

// A missing file must yield the system's error text through errorDescription. After that, a file
// holding standardWav must read back byte for byte.
TEST(PublicClientAudioFixture, AFileThatCannotBeReadFailsWithTheSystemsError)
{
    QTemporaryDir directory;
    try {
        PublicClientAudioFixture::readFile(directory.filePath(QStringLiteral("missing.wav")));
        FAIL() << "a missing file was read";
    } catch (const ValidationFailure& failure) {
        EXPECT_EQ(failure.errorDescription(), QStringLiteral("No such file or directory"));
    }
    QFile file(directory.filePath(QStringLiteral("speech.wav")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(standardWav());
    file.close();
    EXPECT_EQ(PublicClientAudioFixture::readFile(file.fileName()), standardWav());
}

} // namespace
} // namespace sonvela::test
