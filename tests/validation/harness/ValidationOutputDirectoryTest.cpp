// The output directory's own operations against what may stand at a name: every one refuses a link or a
// special file below the folder without following or waiting on it, while the folder itself may be a link.
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {
namespace {

// Returns "absent" when the file cannot be opened, so a removed file reads differently from an
// emptied one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
}

// A folder beside the output folder holding "kept.txt" (content "kept"), which no operation may change;
// empty when it cannot be made.
QString makeOutsideFolder(const QTemporaryDir& scratch)
{
    const QString outside = scratch.filePath("outside");
    QFile kept(outside + "/kept.txt");
    // Any failed step returns the empty string, which the callers' ASSERT_FALSE turns into a stop;
    // the four bytes are flushed when kept is closed on leaving the function.
    if (!QDir().mkpath(outside) || !kept.open(QIODevice::WriteOnly) || kept.write("kept") != 4)
        return {};
    return outside;
}

// Every operation meets every planted entry at two names: 6 × 4 × 2 = 48 combinations less the 4
// skipped for entryNames, 44 in all, each in a fresh scratch folder.
TEST(ValidationOutputDirectory, EveryOperationRefusesALinkOrASpecialFileAtItsName)
{
    using Operation = std::function<void(const ValidationOutputDirectory&, const QString&)>;
    // The lambdas discard any result, so only whether the call throws ValidationFailure is tested;
    // readFile's limit of 1 << 20 is 1,048,576 bytes.
    const std::vector<std::pair<const char*, Operation>> operations = {
        { "filePath", [](const ValidationOutputDirectory& d, const QString& n) { d.filePath(n); } },
        { "writeFile", [](const ValidationOutputDirectory& d, const QString& n) { d.writeFile(n, "written"); } },
        { "replaceFile", [](const ValidationOutputDirectory& d, const QString& n) { d.replaceFile(n, "written"); } },
        { "readFile", [](const ValidationOutputDirectory& d, const QString& n) { d.readFile(n, 1 << 20); } },
        { "subdirectory", [](const ValidationOutputDirectory& d, const QString& n) { d.subdirectory(n); } },
        { "entryNames", [](const ValidationOutputDirectory& d, const QString& n) { d.entryNames(n); } },
    };
    // plant puts something at output/x, given the outside folder; an ASSERT inside it ends only
    // that lambda, but the test is still marked failed.
    struct Entry {
        const char* label;
        std::function<void(const QString& outside, const QString& at)> plant;
    };
    const std::vector<Entry> entries = {
        { "link to an outside file",
            [](const QString& outside, const QString& at) { ASSERT_TRUE(QFile::link(outside + "/kept.txt", at)); } },
        { "link to an outside folder", [](const QString& outside, const QString& at) { ASSERT_TRUE(QFile::link(outside, at)); } },
        { "FIFO", [](const QString&, const QString& at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0); } },
        { "link to /dev/zero", [](const QString&, const QString& at) { ASSERT_TRUE(QFile::link("/dev/zero", at)); } },
    };
    for (const auto& [operationName, operation] : operations) {
        for (const Entry& entry : entries) {
            // At the name itself, and at a folder on the way to it.
            for (const QString& name : { QStringLiteral("x"), QStringLiteral("x/inner.txt") }) {
                // entryNames is tried at x only, never at the nested name.
                if (name.contains('/') && QByteArray(operationName) == "entryNames")
                    continue;
                // The trace labels each failure with its operation, entry and name, since one test
                // body runs every combination.
                SCOPED_TRACE(std::string(operationName) + " / " + entry.label + " / " + name.toStdString());
                QTemporaryDir scratch;
                const QString outside = makeOutsideFolder(scratch);
                ASSERT_FALSE(outside.isEmpty());
                const ValidationOutputDirectory output = ValidationOutputDirectory::create(scratch.filePath("out"));
                // The entry always goes at x, so for x/inner.txt it stands as the folder on the
                // way rather than at the name itself.
                entry.plant(outside, output.path() + "/x");
                EXPECT_THROW(operation(output, name), ValidationFailure);
                // The outside file must still read "kept" and its folder must hold nothing else,
                // hidden entries included, so neither a write through a link nor a stray file
                // placed there goes unseen.
                EXPECT_EQ(contentOf(outside + "/kept.txt"), QByteArray("kept"));
                EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({ "kept.txt" }));
            }
        }
    }
}

// A hard link at a written name shares its content with a file outside: the write puts a new file under
// the name and the file outside keeps its content.
TEST(ValidationOutputDirectory, EveryWriteReplacesAHardLinkAtItsNameAndLeavesTheFileOutsideAlone)
{
    using Write = std::function<void(const ValidationOutputDirectory&, const QString&)>;
    // Both writing operations are tried at a top-level name and at one inside a subfolder.
    const std::vector<std::pair<const char*, Write>> writes = {
        { "writeFile", [](const ValidationOutputDirectory& d, const QString& n) { d.writeFile(n, "written"); } },
        { "replaceFile", [](const ValidationOutputDirectory& d, const QString& n) { d.replaceFile(n, "written"); } },
    };
    for (const auto& [writeName, write] : writes) {
        for (const QString& name : { QStringLiteral("x"), QStringLiteral("a/x") }) {
            SCOPED_TRACE(std::string(writeName) + " / " + name.toStdString());
            QTemporaryDir scratch;
            const QString outside = makeOutsideFolder(scratch);
            ASSERT_FALSE(outside.isEmpty());
            const ValidationOutputDirectory output = ValidationOutputDirectory::create(scratch.filePath("out"));
            // a is made in both cases, which is why the top-level listing below expects a beside
            // x.
            ASSERT_TRUE(QDir().mkpath(output.path() + "/a"));
            const QString at = output.path() + "/" + name;
            // This is a hard link, not a symbolic one: the name is an ordinary file sharing the
            // outside file's inode, so refusing links does not apply and the write must replace
            // it.
            ASSERT_EQ(::link(QFile::encodeName(outside + "/kept.txt").constData(), QFile::encodeName(at).constData()), 0);
            write(output, name);
            EXPECT_EQ(contentOf(outside + "/kept.txt"), QByteArray("kept"));
            EXPECT_EQ(contentOf(at), QByteArray("written"));
            struct stat status {};
            ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &status), 0);
            // A count of 1 means the name now holds a file of its own; while it still shared the
            // outside inode, the count would be 2.
            EXPECT_EQ(status.st_nlink, 1u);
            // Listing hidden entries as well catches any temporary file the write left beside x.
            EXPECT_EQ(QDir(QFileInfo(at).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                name.contains('/') ? QStringList({ "x" }) : QStringList({ "a", "x" }));
        }
    }
}

// Only the folder passed to create is a link here; the files inside it are ordinary.
TEST(ValidationOutputDirectory, TheFolderItselfMayBeALinkAndItsFilesAreReplacedAndReadWithinALimit)
{
    QTemporaryDir scratch;
    const QString real = scratch.filePath("real");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, scratch.filePath("linked")));
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(scratch.filePath("linked"));
    output.writeFile("report.json", "first");
    output.replaceFile("report.json", "second");
    EXPECT_EQ(contentOf(real + "/report.json"), QByteArray("second"));
    // A limit of 6 equals the six bytes of "second" and passes, while 5 is one byte short and
    // fails with EFBIG as its code.
    EXPECT_EQ(output.readFile("report.json", 6), QByteArray("second"));
    try {
        output.readFile("report.json", 5);
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const ValidationFailure& failure) {
        EXPECT_EQ(failure.code(), EFBIG);
    }
    // subdirectory accepts a two-level name and creates both levels.
    const ValidationOutputDirectory nested = output.subdirectory("a/b");
    nested.writeFile("c.txt", "c");
    // The listing names direct entries only, so b and c.txt show up only when listing a/b.
    EXPECT_EQ(output.entryNames(), QStringList({ "a", "report.json" }));
    EXPECT_EQ(output.entryNames("a/b"), QStringList({ "c.txt" }));
    // The replacement leaves no temporary file behind.
    EXPECT_EQ(QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({ "a", "report.json" }));
}

} // namespace
} // namespace sonvela
