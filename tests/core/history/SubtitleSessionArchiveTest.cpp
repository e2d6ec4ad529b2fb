/*
 * Tests the session archive directly on a real folder: the exact bytes of a session file, private
 * permissions set again on every save, the owner keys it accepts, refusal of linked folders and
 * files, how loading counts and sorts files, behaviour with missing or blocked folders, deletion,
 * and keeping the previous file whole when a write fails part way. The helper errorOf turns the
 * archive's exception into a value, and expectEveryOperationRefused runs save, load and delete
 * through it for one owner. ArchiveFixture places the root two levels under a temporary folder and
 * does not create it, so tests can see what the archive creates. The last test covers how owner
 * keys are derived.
 */
#include "core/history/SubtitleArchiveError.h"
#include "core/history/SubtitleHistoryOwner.h"
#include "core/history/SubtitleSessionArchive.h"
#include "core/history/SubtitleSessionFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonvela;

namespace {

constexpr double kArchiveStart = 1790960400.0;
const QString kArchiveOwner = QString(64, u'a');

// Every line is final, the lines are one second apart from the start, and each call gets a fresh
// id unless one is passed in.
SavedSubtitleSession sessionWithLines(double startedAt, int lines = 1, QUuid id = QUuid::createUuid())
{
    SavedSubtitleSession session(id, QStringLiteral("10月02日 17:00"), startedAt, QStringLiteral("日语"),
        QStringLiteral("中文"));
    for (int index = 0; index < lines; ++index)
        session.accept(QStringLiteral("c:%1").arg(index), QStringLiteral("line %1").arg(index), true, startedAt + index);
    return session;
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    // Returns empty bytes when the file cannot be opened, so a missing file compares equal to an
    // empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    struct stat item {};
    // lstat does not follow links, so a link reports its own mode. Returns 0 when the path is
    // missing.
    if (::lstat(QFile::encodeName(path).constData(), &item) != 0)
        return 0;
    // Keeps only the permission and special bits and drops the file-type bits, so results compare
    // with plain values like 0700.
    return item.st_mode & 07777;
}

bool isLink(const QString& path)
{
    struct stat item {};
    return ::lstat(QFile::encodeName(path).constData(), &item) == 0 && S_ISLNK(item.st_mode);
}

// Only the archive's own error is caught; any other exception escapes and fails the test.
std::optional<SubtitleArchiveError> errorOf(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const SubtitleArchiveError& error) {
        return error;
    }
    return std::nullopt;
}

// Every operation of the archive on the owner fails with the archive's own error and message.
void expectEveryOperationRefused(const SubtitleSessionArchive& archive, const QString& owner, QStringView message)
{
    const SavedSubtitleSession session = sessionWithLines(kArchiveStart);
    const std::function<void()> operations[] = {
        [&] { archive.save(session, owner); },
        [&] { archive.load(owner); },
        [&] { archive.deleteSession(session.id, owner); },
    };
    for (const auto& operation : operations) {
        const std::optional<SubtitleArchiveError> error = errorOf(operation);
        ASSERT_TRUE(error);
        // These refusals use the archive's own domain and code 1, unlike system failures, which
        // use the "posix" domain and errno.
        EXPECT_EQ(error->domain(), QStringLiteral("Quillory.SubtitleArchive"));
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->description(), message);
    }
}

// An archive under a fresh temporary folder; the root itself does not exist yet.
struct ArchiveFixture {
    QTemporaryDir scratch;
    // Two levels deep, so a key like "../invalid" would resolve to scratch/Sonvela/invalid, which
    // a later test checks was never created.
    QString root = scratch.filePath(QStringLiteral("Sonvela/SubtitleHistory"));
    SubtitleSessionArchive archive { root };

    // The archive's layout: one folder per owner key under the root.
    QString ownerFolder(const QString& owner = kArchiveOwner) const { return root + u'/' + owner; }
    QString fileOf(const SavedSubtitleSession& session, const QString& owner = kArchiveOwner) const
    {
        return ownerFolder(owner) + u'/' + SubtitleSessionFile::fileName(session.id);
    }
};

} // namespace

TEST(SubtitleSessionArchiveTest, SavesOneCompactSortedFilePerSessionAndReadsItBack)
{
    ArchiveFixture fixture;
    // A fixed id makes the file name known in advance. The title holds a slash, a quote and a
    // newline to exercise escaping.
    SavedSubtitleSession session(QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")),
        QStringLiteral("A/B \"标题\"\n"), kArchiveStart + 0.0625, QStringLiteral("自动识别"), QStringLiteral("中文"));
    session.accept(QStringLiteral("conn:1"), QStringLiteral(" 你好/世界\t"), true, kArchiveStart + 1.25);
    session.accept(QStringLiteral("conn:2"), QStringLiteral("draft"), false, kArchiveStart + 2);
    fixture.archive.save(session, kArchiveOwner);

    const QString path = fixture.ownerFolder() + QStringLiteral("/6BA7B810-9DAD-11D1-80B4-00C04FD430C8.json");
    // Expected file: compact JSON with keys in sorted order, '/' escaped as '\/', and times in
    // milliseconds, for example kArchiveStart + 0.0625 s giving 1790960400062.5. updatedAt equals
    // the last line's receivedAt, and a live session has no endedAt key.
    const QByteArray expected = QStringLiteral(
        "{\"entries\":[{\"id\":\"conn:1\",\"isFinal\":true,\"receivedAt\":1790960401250,\"text\":\" 你好\\/世界\\t\"},"
        "{\"id\":\"conn:2\",\"isFinal\":false,\"receivedAt\":1790960402000,\"text\":\"draft\"}],"
        "\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"outcome\":\"recording\",\"schemaVersion\":1,"
        "\"sourceLanguage\":\"自动识别\",\"startedAt\":1790960400062.5,\"targetLanguage\":\"中文\","
        "\"title\":\"A\\/B \\\"标题\\\"\\n\",\"updatedAt\":1790960402000}")
                                   .toUtf8();
    EXPECT_EQ(readBytes(path), expected);

    SubtitleSessionArchive::LoadResult loaded = fixture.archive.load(kArchiveOwner);
    ASSERT_EQ(loaded.sessions.size(), 1);
    EXPECT_EQ(loaded.unreadableCount, 0);
    // A live session reads back interrupted, ended at its last change; the file keeps "recording".
    SavedSubtitleSession expectedSession = session;
    expectedSession.outcome = SavedSubtitleSession::Outcome::interrupted;
    expectedSession.endedAt = session.updatedAt;
    EXPECT_EQ(loaded.sessions[0], expectedSession);
    // Loading does not rewrite the file.
    EXPECT_EQ(readBytes(path), expected);

    session.finish(SavedSubtitleSession::Outcome::finished, kArchiveStart + 10);
    fixture.archive.save(session, kArchiveOwner);
    // Once finished, endedAt is present and sorts before entries, at kArchiveStart + 10 s in
    // milliseconds.
    EXPECT_TRUE(readBytes(path).startsWith("{\"endedAt\":1790960410000,\"entries\":["));
    loaded = fixture.archive.load(kArchiveOwner);
    ASSERT_EQ(loaded.sessions.size(), 1);
    EXPECT_EQ(loaded.sessions[0], session);
    // Nothing but the session file is left in the folder.
    EXPECT_EQ(QDir(fixture.ownerFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8.json") });
}

TEST(SubtitleSessionArchiveTest, FoldersAndFilesArePrivateAndNarrowedAgainAtEverySave)
{
    ArchiveFixture fixture;
    const SavedSubtitleSession session = sessionWithLines(kArchiveStart);
    fixture.archive.save(session, kArchiveOwner);
    EXPECT_EQ(modeOf(fixture.root), 0700u);
    EXPECT_EQ(modeOf(fixture.ownerFolder()), 0700u);
    EXPECT_EQ(modeOf(fixture.fileOf(session)), 0600u);

    ASSERT_EQ(::chmod(QFile::encodeName(fixture.root).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fixture.ownerFolder()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(fixture.fileOf(session)).constData(), 0644), 0);
    // A zero umask would leave new files and folders wide open, so the modes checked below must
    // come from the archive itself.
    const mode_t previousMask = ::umask(0);
    fixture.archive.save(session, kArchiveOwner);
    ::umask(previousMask);
    EXPECT_EQ(modeOf(fixture.root), 0700u);
    EXPECT_EQ(modeOf(fixture.ownerFolder()), 0700u);
    EXPECT_EQ(modeOf(fixture.fileOf(session)), 0600u);
}

TEST(SubtitleSessionArchiveTest, RefusesOwnerKeysThatAreNotLocalOrLowerCaseDigestsAndCreatesNothing)
{
    ArchiveFixture fixture;
    EXPECT_NO_THROW(fixture.archive.save(sessionWithLines(kArchiveStart), QStringLiteral("local")));
    // Refused: wrong case of "local", 63 or 65 characters, upper-case hex, a non-hex 'g', path
    // traversal, a slash, trailing dots, and the empty key.
    const QString badKeys[] = {
        QStringLiteral("LOCAL"),
        QStringLiteral("Local"),
        QString(63, u'a'),
        QString(65, u'a'),
        QString(64, u'A'),
        QString(63, u'a') + u'g',
        QStringLiteral("../invalid"),
        QString(31, u'a') + u'/' + QString(32, u'a'),
        QString(62, u'a') + QStringLiteral(".."),
        QString(),
    };
    for (const QString& key : badKeys) {
        SCOPED_TRACE(key.toStdString());
        expectEveryOperationRefused(fixture.archive, key, u"字幕账号目录无效");
    }
    // Only the accepted "local" save created anything under the root.
    EXPECT_EQ(QDir(fixture.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("local") });
    EXPECT_FALSE(QFileInfo::exists(fixture.scratch.filePath(QStringLiteral("Sonvela/invalid"))));
}

TEST(SubtitleSessionArchiveTest, LinkedRootOrOwnerFolderFailsEveryOperationWithoutTouchingTheTarget)
{
    for (const bool linkOwner : { false, true }) {
        SCOPED_TRACE(linkOwner ? "owner folder" : "root");
        ArchiveFixture fixture;
        // The real folder holds a valid session so a followed link would show.
        const QString elsewhere = fixture.scratch.filePath(QStringLiteral("elsewhere"));
        // Writes through an archive rooted at the link's target.
        SubtitleSessionArchive real(elsewhere);
        const SavedSubtitleSession kept = sessionWithLines(kArchiveStart);
        real.save(kept, kArchiveOwner);
        const QByteArray keptBytes = readBytes(elsewhere + u'/' + kArchiveOwner + u'/' + SubtitleSessionFile::fileName(kept.id));
        if (linkOwner) {
            ASSERT_TRUE(QDir().mkpath(fixture.root));
            ASSERT_TRUE(QFile::link(elsewhere + u'/' + kArchiveOwner, fixture.ownerFolder()));
        } else {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(fixture.root).path()));
            ASSERT_TRUE(QFile::link(elsewhere, fixture.root));
        }
        // Every operation refuses instead of following the link.
        expectEveryOperationRefused(fixture.archive, kArchiveOwner, u"字幕记录目录异常");
        EXPECT_EQ(real.load(kArchiveOwner).sessions.size(), 1);
        EXPECT_EQ(readBytes(elsewhere + u'/' + kArchiveOwner + u'/' + SubtitleSessionFile::fileName(kept.id)), keptBytes);
        // The target's mode is still 0700, so no permission change went through the link.
        EXPECT_EQ(modeOf(elsewhere + u'/' + kArchiveOwner), 0700u);
    }
}

TEST(SubtitleSessionArchiveTest, LinkedSessionFileIsNeitherFollowedNorOverwritten)
{
    ArchiveFixture fixture;
    SavedSubtitleSession session = sessionWithLines(kArchiveStart);
    fixture.archive.save(session, kArchiveOwner);
    const QString outside = fixture.scratch.filePath(QStringLiteral("outside.json"));
    // The outside file holds a valid session, so following the link would read successfully and
    // show up in the results.
    writeBytes(outside, SubtitleSessionFile::encode(session));
    const QByteArray outsideBytes = readBytes(outside);
    ASSERT_TRUE(QFile::remove(fixture.fileOf(session)));
    ASSERT_TRUE(QFile::link(outside, fixture.fileOf(session)));

    session.accept(QStringLiteral("c:9"), QStringLiteral("more"), true, kArchiveStart + 9);
    const std::optional<SubtitleArchiveError> error = errorOf([&] { fixture.archive.save(session, kArchiveOwner); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("字幕记录路径异常，未覆盖原文件"));
    EXPECT_TRUE(isLink(fixture.fileOf(session)));
    EXPECT_EQ(readBytes(outside), outsideBytes);

    // Reading counts the link as unreadable; deleting removes the link, never what it points to.
    EXPECT_EQ(fixture.archive.load(kArchiveOwner).unreadableCount, 1);
    fixture.archive.deleteSession(session.id, kArchiveOwner);
    EXPECT_FALSE(isLink(fixture.fileOf(session)));
    EXPECT_EQ(readBytes(outside), outsideBytes);
}

TEST(SubtitleSessionArchiveTest, LoadCountsForeignFilesLeavesThemUntouchedAndSortsNewestFirst)
{
    ArchiveFixture fixture;
    const SavedSubtitleSession older = sessionWithLines(kArchiveStart, 2);
    const SavedSubtitleSession newer = sessionWithLines(kArchiveStart + 100, 1);
    fixture.archive.save(older, kArchiveOwner);
    fixture.archive.save(newer, kArchiveOwner);
    const QString folder = fixture.ownerFolder();
    const auto named = [&](const QString& name) { return folder + u'/' + name; };
    const auto uuidName = [] { return SubtitleSessionFile::fileName(QUuid::createUuid()); };

    // Passed over without counting.
    writeBytes(named(QStringLiteral("notes.txt")), "hello");
    writeBytes(named(QStringLiteral(".hidden.json")), "broken");
    writeBytes(named(QStringLiteral("upper.JSON")), "broken");
    SavedSubtitleSession empty = sessionWithLines(kArchiveStart + 50, 0);
    writeBytes(named(SubtitleSessionFile::fileName(empty.id)), SubtitleSessionFile::encode(empty));

    // Each counted once.
    SavedSubtitleSession version2 = sessionWithLines(kArchiveStart + 60);
    version2.schemaVersion = 2;
    SavedSubtitleSession misnamed = sessionWithLines(kArchiveStart + 70);
    QByteArray unknownOutcome = SubtitleSessionFile::encode(sessionWithLines(kArchiveStart + 80));
    unknownOutcome.replace("\"recording\"", "\"Recording\"");
    const std::vector<std::pair<QString, QByteArray>> unreadable = {
        { QStringLiteral("abc.json"), SubtitleSessionFile::encode(sessionWithLines(kArchiveStart)) },
        { uuidName(), QByteArray("broken-json") },
        { uuidName(), SubtitleSessionFile::encode(sessionWithLines(kArchiveStart)).chopped(7) },
        { SubtitleSessionFile::fileName(version2.id), SubtitleSessionFile::encode(version2) },
        { uuidName(), SubtitleSessionFile::encode(misnamed) },
        { uuidName(), unknownOutcome },
    };
    std::map<QString, QByteArray> before;
    for (const auto& [name, bytes] : unreadable) {
        writeBytes(named(name), bytes);
        before[name] = bytes;
    }
    // A folder and a link, both with UUID names, bring the count to 6 + 2 = 8.
    ASSERT_TRUE(QDir().mkpath(named(uuidName())));
    ASSERT_TRUE(QFile::link(fixture.fileOf(older), named(uuidName())));
    // A file named with the UUID in lower case loads normally.
    const SavedSubtitleSession lowerNamed = sessionWithLines(kArchiveStart + 30);
    writeBytes(named(lowerNamed.id.toString(QUuid::WithoutBraces) + QStringLiteral(".json")),
        SubtitleSessionFile::encode(lowerNamed));

    const SubtitleSessionArchive::LoadResult result = fixture.archive.load(kArchiveOwner);
    EXPECT_EQ(result.unreadableCount, 8);
    ASSERT_EQ(result.sessions.size(), 3);
    // Newest start first: kArchiveStart + 100, + 30, then + 0.
    EXPECT_EQ(result.sessions[0].id, newer.id);
    EXPECT_EQ(result.sessions[1].id, lowerNamed.id);
    EXPECT_EQ(result.sessions[2].id, older.id);
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(readBytes(named(name)), bytes) << name.toStdString();
}

TEST(SubtitleSessionArchiveTest, MissingFoldersLoadEmptyAndCreateNothing)
{
    ArchiveFixture fixture;
    const SubtitleSessionArchive::LoadResult result = fixture.archive.load(kArchiveOwner);
    EXPECT_TRUE(result.sessions.isEmpty());
    EXPECT_EQ(result.unreadableCount, 0);
    EXPECT_FALSE(QFileInfo::exists(fixture.root));

    // A plain file where the root must be: nothing to read, and saving fails with the system's error.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fixture.root).path()));
    // A plain file where the root folder must be.
    writeBytes(fixture.root, "not-a-directory");
    EXPECT_TRUE(fixture.archive.load(kArchiveOwner).sessions.isEmpty());
    const std::optional<SubtitleArchiveError> error = errorOf([&] { fixture.archive.save(sessionWithLines(kArchiveStart), kArchiveOwner); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("posix"));
    // This failure comes from the system, so it reports the "posix" domain and ENOTDIR, not the
    // archive's own code.
    EXPECT_EQ(error->code(), ENOTDIR);
    EXPECT_EQ(readBytes(fixture.root), QByteArray("not-a-directory"));
}

TEST(SubtitleSessionArchiveTest, DeleteRemovesTheFileAndToleratesAMissingOne)
{
    ArchiveFixture fixture;
    const SavedSubtitleSession session = sessionWithLines(kArchiveStart);
    // Deleting a session that has no file is not an error.
    EXPECT_NO_THROW(fixture.archive.deleteSession(session.id, kArchiveOwner));
    fixture.archive.save(session, kArchiveOwner);
    fixture.archive.deleteSession(session.id, kArchiveOwner);
    EXPECT_FALSE(QFileInfo::exists(fixture.fileOf(session)));
    EXPECT_TRUE(fixture.archive.load(kArchiveOwner).sessions.isEmpty());
    EXPECT_NO_THROW(fixture.archive.deleteSession(session.id, kArchiveOwner));

    // A folder in a session file's place is not removed with its contents.
    ASSERT_TRUE(QDir().mkpath(fixture.fileOf(session) + QStringLiteral("/inside")));
    EXPECT_TRUE(errorOf([&] { fixture.archive.deleteSession(session.id, kArchiveOwner); }));
    EXPECT_TRUE(QFileInfo::exists(fixture.fileOf(session) + QStringLiteral("/inside")));
}

TEST(SubtitleSessionArchiveTest, FullDiskLeavesThePreviousFileWholeAndRecovers)
{
    ArchiveFixture fixture;
    SavedSubtitleSession session = sessionWithLines(kArchiveStart, 3);
    fixture.archive.save(session, kArchiveOwner);
    const QByteArray previous = readBytes(fixture.fileOf(session));

    // A file-size limit stands in for a full disk: writes past it fail (EFBIG) part way through.
    for (int index = 3; index < 400; ++index)
        session.accept(QStringLiteral("c:%1").arg(index), QStringLiteral("a longer line %1").arg(index), true, kArchiveStart + index);
    struct rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    // The signal is ignored because by default a write past the limit raises SIGXFSZ and kills the
    // process; with it ignored, the write fails with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = original;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::optional<SubtitleArchiveError> error = errorOf([&] { fixture.archive.save(session, kArchiveOwner); });
    // The limit and handler are restored before any ASSERT, so a failure cannot leave them in
    // place for later tests.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QStringLiteral("posix"));
    EXPECT_EQ(error->code(), EFBIG);
    EXPECT_EQ(readBytes(fixture.fileOf(session)), previous);
    // A single entry in the folder means no temporary file was left behind.
    EXPECT_EQ(QDir(fixture.ownerFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1);

    // The same save succeeds once the limit is lifted.
    fixture.archive.save(session, kArchiveOwner);
    const SubtitleSessionArchive::LoadResult loaded = fixture.archive.load(kArchiveOwner);
    ASSERT_EQ(loaded.sessions.size(), 1);
    EXPECT_EQ(loaded.sessions[0].entries.size(), 400);
}

TEST(SubtitleSessionArchiveTest, OwnerKeys)
{
    // Surrounding blanks and letter case do not change the key.
    EXPECT_EQ(SubtitleHistoryOwner::keyForEmail(QStringLiteral("  User@Example.COM\n")),
        SubtitleHistoryOwner::keyForEmail(QStringLiteral("user@example.com")));
    // sha256("user@example.com")
    EXPECT_EQ(SubtitleHistoryOwner::keyForEmail(QStringLiteral("user@example.com")),
        QStringLiteral("b4c9a289323b21a01c3e940f150eb9b8c542587f1abfd8f0e1cc1ffc5e475514"));
    EXPECT_TRUE(SubtitleHistoryOwner::isValidKey(SubtitleHistoryOwner::keyForEmail(QStringLiteral("x@y"))));
    // "local" is accepted alongside digests.
    EXPECT_TRUE(SubtitleHistoryOwner::isValidKey(u"local"));
}
