/*
 * Tests PreferenceStore against real files in a fresh temporary folder for each test. Typed values
 * must round-trip through JSON, and a value read under another type gives nothing. Every setter
 * writes the file at once and returns false on failure. Damaged, unreadable, oversized or
 * unwritable files are left byte for byte as they were, while the store keeps changes in memory.
 * Stderr is captured to check message wording, and the last tests point XDG_CONFIG_HOME at the
 * temporary folder to check standard locations and named suites.
 */
#include "core/base/PreferenceStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {
namespace {

// Each test gets its own QTemporaryDir, removed with the fixture, so files never carry over
// between tests.
class PreferenceStoreTest : public ::testing::Test {
protected:
    // The default name puts the file one folder down, so the store has to create Sonvela/ itself
    // on its first write.
    QString path(const QString& name = QStringLiteral("Sonvela/preferences.json")) const
    {
        return m_directory.filePath(name);
    }

    static QByteArray readBytes(const QString& file)
    {
        QFile in(file);
        // A file that cannot be opened reads as empty bytes, the same as an empty file.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    static void writeBytes(const QString& file, const QByteArray& bytes)
    {
        // Parent folders are made first so a test can plant a file before any store exists. An
        // ASSERT failure here ends only this helper, not the calling test.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    QTemporaryDir m_directory;
};

TEST_F(PreferenceStoreTest, ValuesKeepTheirTypeThroughTheFile)
{
    {
        // This store is destroyed at the closing brace, before reread opens the same file, so the
        // values below come from a second instance reading disk.
        PreferenceStore store(path());
        EXPECT_TRUE(store.isPersistent());
        EXPECT_TRUE(store.setBool(QStringLiteral("flag"), true));
        EXPECT_TRUE(store.setString(QStringLiteral("text"), QStringLiteral("true")));
        EXPECT_TRUE(store.setString(QStringLiteral("chinese"), QStringLiteral("千问 3.8")));
        EXPECT_TRUE(store.setDouble(QStringLiteral("size"), 21.5));
        EXPECT_TRUE(store.setInteger(QStringLiteral("percent"), 125));
        EXPECT_TRUE(store.setString(QStringLiteral("number text"), QStringLiteral("125")));
        EXPECT_TRUE(store.setInteger(QStringLiteral("large"), std::numeric_limits<qint64>::max()));
    }
    const PreferenceStore reread(path());

    EXPECT_EQ(reread.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(reread.stringValue(QStringLiteral("chinese")), QStringLiteral("千问 3.8"));
    EXPECT_EQ(reread.doubleValue(QStringLiteral("size")), 21.5);
    EXPECT_EQ(reread.integerValue(QStringLiteral("percent")), 125);
    // An integer also reads as a double, while a fractional double does not read as an integer.
    EXPECT_EQ(reread.doubleValue(QStringLiteral("percent")), 125.0);
    // A double cannot hold 9223372036854775807 exactly, so equality shows the value came back as a
    // 64-bit integer.
    EXPECT_EQ(reread.integerValue(QStringLiteral("large")), std::numeric_limits<qint64>::max());

    // A value of another type reads as nothing: the caller's default applies.
    EXPECT_EQ(reread.boolValue(QStringLiteral("text")), std::nullopt); // the string "true"
    EXPECT_EQ(reread.integerValue(QStringLiteral("number text")), std::nullopt); // the string "125"
    EXPECT_EQ(reread.stringValue(QStringLiteral("percent")), std::nullopt);
    EXPECT_EQ(reread.boolValue(QStringLiteral("percent")), std::nullopt);
    EXPECT_EQ(reread.integerValue(QStringLiteral("size")), std::nullopt); // 21.5 is no integer
    EXPECT_EQ(reread.doubleValue(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(reread.boolValue(QStringLiteral("absent")), std::nullopt);
    EXPECT_FALSE(reread.contains(QStringLiteral("absent")));
}

TEST_F(PreferenceStoreTest, WritesAreAtomicPrivateAndImmediate)
{
    PreferenceStore store(path());
    ASSERT_TRUE(store.setString(QStringLiteral("a"), QStringLiteral("1")));

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Only the store itself is left in its folder: no temporary file.
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files), QStringList { "preferences.json" });

    // Written through on every assignment, also when the value is already stored.
    writeBytes(path(), R"({"a": "changed elsewhere"})");
    // The file was changed behind the store's back, so this set must rewrite it even though the
    // store already holds "1".
    ASSERT_TRUE(store.setString(QStringLiteral("a"), QStringLiteral("1")));
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(path())).object().value("a").toString(), QStringLiteral("1"));

    ASSERT_TRUE(store.remove(QStringLiteral("a")));
    // An empty object would also come from a missing file, since readBytes then returns no bytes.
    // The fresh store on the next line checks the removal through a second reader.
    EXPECT_TRUE(QJsonDocument::fromJson(readBytes(path())).object().isEmpty());
    EXPECT_FALSE(PreferenceStore(path()).contains(QStringLiteral("a")));
}

TEST_F(PreferenceStoreTest, NonFiniteNumbersAreRefused)
{
    PreferenceStore store(path());
    testing::internal::CaptureStderr();
    // JSON has no NaN or infinity, so these values are refused before anything is stored.
    EXPECT_FALSE(store.setDouble(QStringLiteral("size"), std::nan("")));
    EXPECT_FALSE(store.setDouble(QStringLiteral("size"), std::numeric_limits<double>::infinity()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("non-finite"), std::string::npos);
    EXPECT_FALSE(store.contains(QStringLiteral("size")));
}

TEST_F(PreferenceStoreTest, ADamagedFileIsLeftAloneAndTheStoreRunsOnDefaults)
{
    // The cases are empty, cut off, an array, a bare string, and bytes that are not JSON text;
    // none of them yields a JSON object.
    const QByteArray damaged[] = {
        QByteArray(),
        QByteArray("{\"Sonvela.quitOnWindowClose\": tru"),
        QByteArray("[true]"),
        QByteArray("\"text\""),
        QByteArray("\x00\xff\xfe{}", 5),
    };
    for (const QByteArray& bytes : damaged) {
        // Prints the case as hex, so a failure shows which content caused it.
        SCOPED_TRACE(bytes.toHex().toStdString());
        writeBytes(path(), bytes);
        testing::internal::CaptureStderr();
        PreferenceStore store(path());
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find("damaged"), std::string::npos) << message;
        EXPECT_NE(message.find(path().toStdString()), std::string::npos) << message;
        EXPECT_FALSE(store.isPersistent());
        EXPECT_TRUE(store.keys().isEmpty());

        // Changes live in memory; the file keeps its bytes.
        testing::internal::CaptureStderr();
        // The set's own warning is captured and discarded. It returns false because the file is
        // not written, yet the value is kept in memory.
        EXPECT_FALSE(store.setBool(QStringLiteral("Sonvela.quitOnWindowClose"), true));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.boolValue(QStringLiteral("Sonvela.quitOnWindowClose")), true);
        EXPECT_EQ(readBytes(path()), bytes);
    }
}

TEST_F(PreferenceStoreTest, AnUnreadableFileIsLeftAloneAndTheStoreRunsOnDefaults)
{
    // A folder where the file belongs cannot be read as one, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(path()));
    testing::internal::CaptureStderr();
    PreferenceStore store(path());
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
    EXPECT_FALSE(store.isPersistent());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.setBool(QStringLiteral("Sonvela.autoPauseOnSilence"), false));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.boolValue(QStringLiteral("Sonvela.autoPauseOnSilence")), false);
    // The folder is still there: the store neither removed nor replaced it.
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

// A file over the size limit is valid JSON here, so only the limit keeps it out: it is not read, the file
// stays as it is and the store runs on defaults.
TEST_F(PreferenceStoreTest, AFileOverTheSizeLimitIsNotReadAndIsLeftAlone)
{
    // The filler alone is fileSizeLimit bytes, so with the JSON around it the file exceeds the
    // limit.
    const QByteArray filler(PreferenceStore::fileSizeLimit, 'a');
    const QByteArray bytes = "{\"Sonvela.appearance\": \"dark\", \"filler\": \"" + filler + "\"}";
    writeBytes(path(), bytes);
    testing::internal::CaptureStderr();
    PreferenceStore store(path());
    const std::string message = testing::internal::GetCapturedStderr();
    // The same "cannot read" message as for an unreadable file, not "damaged", since the content
    // is never parsed.
    EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
    EXPECT_FALSE(store.isPersistent());
    EXPECT_TRUE(store.keys().isEmpty());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.setBool(QStringLiteral("Sonvela.autoPauseOnSilence"), false));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readBytes(path()), bytes);
}

TEST_F(PreferenceStoreTest, AFailedWriteIsReportedAndKeptInMemory)
{
    // The store's folder cannot be created: a plain file stands where it should be.
    writeBytes(path(QStringLiteral("blocked")), "not a folder");
    PreferenceStore store(path(QStringLiteral("blocked/preferences.json")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.setDouble(QStringLiteral("Sonvela.subtitleFontSize"), 24));
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("kept for this run only"), std::string::npos) << message;
    EXPECT_EQ(store.doubleValue(QStringLiteral("Sonvela.subtitleFontSize")), 24.0);
    // The blocking file keeps its content, so the failed write neither replaced nor removed it.
    EXPECT_EQ(readBytes(path(QStringLiteral("blocked"))), QByteArray("not a folder"));
}

TEST_F(PreferenceStoreTest, AReadOnlyFolderKeepsTheStoredFile)
{
    // The superuser ignores folder permissions, so the write would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind the superuser";
    {
        PreferenceStore store(path());
        ASSERT_TRUE(store.setInteger(QStringLiteral("Sonvela.auralumeSize"), 125));
    }
    const QByteArray before = readBytes(path());
    const QString folder = QFileInfo(path()).absolutePath();
    // Without write permission on the folder, no file can be created or renamed in it, while the
    // existing file stays readable.
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    PreferenceStore store(path());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.setInteger(QStringLiteral("Sonvela.auralumeSize"), 150));
    const std::string message = testing::internal::GetCapturedStderr();
    // Write permission is restored before the checks, so the temporary folder can still be emptied
    // and removed when the fixture ends.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
    EXPECT_EQ(store.integerValue(QStringLiteral("Sonvela.auralumeSize")), 150);
    // The file still holds the bytes written with 125, while memory holds 150.
    EXPECT_EQ(readBytes(path()), before);
}

TEST_F(PreferenceStoreTest, UnknownValueKindsSurviveARewrite)
{
    // Arrays, null and nested objects are not among the store's value kinds, but they must be
    // written back unchanged beside the new key.
    writeBytes(path(), R"({"list": [1, 2], "nothing": null, "nested": {"a": 1}})");
    PreferenceStore store(path());
    ASSERT_TRUE(store.setBool(QStringLiteral("flag"), false));
    const QJsonObject saved = QJsonDocument::fromJson(readBytes(path())).object();
    EXPECT_TRUE(saved.value("list").isArray());
    EXPECT_TRUE(saved.value("nothing").isNull());
    EXPECT_TRUE(saved.value("nested").isObject());
    EXPECT_EQ(saved.value("flag"), QJsonValue(false));
    // A null value reads as nothing, the same as an absent key.
    EXPECT_EQ(store.boolValue(QStringLiteral("nothing")), std::nullopt);
}

TEST_F(PreferenceStoreTest, LocationsFollowTheConfigurationHome)
{
    // The variable is saved so the test can put it back at the end.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_directory.path().toUtf8());
    EXPECT_EQ(PreferenceStore::standardFilePath(), m_directory.filePath("Sonvela/preferences.json"));
    EXPECT_EQ(PreferenceStore::suiteFilePath("scratch-1"), m_directory.filePath("Sonvela/suites/scratch-1.json"));

    // Only an absolute XDG_CONFIG_HOME counts; otherwise the folder is .config/Sonvela under the
    // home directory.
    qputenv("XDG_CONFIG_HOME", "relative/path"); // not absolute: ignored
    EXPECT_EQ(PreferenceStore::configDirectory(), QDir::homePath() + "/.config/Sonvela");
    qputenv("XDG_CONFIG_HOME", saved);
}

TEST_F(PreferenceStoreTest, NamedSuitesAreSeparateFilesWithCheckedNames)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", m_directory.path().toUtf8());

    // These samples show letters, digits, dots, dashes and underscores accepted, including a
    // one-character name.
    for (const char* name : { "scratch", "Auralume.check-2_b", "a" })
        EXPECT_TRUE(PreferenceStore::isValidSuiteName(QString::fromUtf8(name))) << name;
    const QString tooLong(129, QLatin1Char('a'));
    // Rejected names: empty, a leading dot, path separators, a space, non-ASCII letters and 129
    // characters. An invalid name gives no suite and cannot be removed.
    for (const QString& name : { QString(), QStringLiteral(".hidden"), QStringLiteral(".."), QStringLiteral("../x"),
             QStringLiteral("a/b"), QStringLiteral("a b"), QStringLiteral("名字"), tooLong }) {
        EXPECT_FALSE(PreferenceStore::isValidSuiteName(name)) << name.toStdString();
        EXPECT_EQ(PreferenceStore::suite(name), nullptr);
        EXPECT_FALSE(PreferenceStore::removeSuite(name));
    }

    // The suite's file lives under Sonvela/suites/, and its keys stay apart from the standard
    // store's.
    const auto suite = PreferenceStore::suite(QStringLiteral("scratch"));
    ASSERT_NE(suite, nullptr);
    ASSERT_TRUE(suite->setInteger(QStringLiteral("Sonvela.auralumeSize"), 150));
    EXPECT_TRUE(QFileInfo::exists(m_directory.filePath("Sonvela/suites/scratch.json")));
    EXPECT_FALSE(PreferenceStore::standard()->contains(QStringLiteral("Sonvela.auralumeSize")));
    EXPECT_EQ(PreferenceStore::suite(QStringLiteral("scratch"))->integerValue("Sonvela.auralumeSize"), 150);

    // One live instance per file: a change made through one holder is seen by every other.
    EXPECT_EQ(PreferenceStore::suite(QStringLiteral("scratch")), suite);
    EXPECT_EQ(PreferenceStore::standard(), PreferenceStore::standard());

    // The folders go with the last suite only, and never while the standard file stands beside them.
    const auto other = PreferenceStore::suite(QStringLiteral("other"));
    ASSERT_TRUE(other->setInteger(QStringLiteral("Sonvela.auralumeSize"), 100));
    EXPECT_TRUE(PreferenceStore::removeSuite(QStringLiteral("scratch")));
    EXPECT_FALSE(QFileInfo::exists(m_directory.filePath("Sonvela/suites/scratch.json")));
    // Removing the suite also clears the instance still held here, since it is the same live
    // instance.
    EXPECT_FALSE(suite->contains(QStringLiteral("Sonvela.auralumeSize")));
    EXPECT_TRUE(QFileInfo::exists(m_directory.filePath("Sonvela/suites/other.json")));
    // Removing a suite whose file is already gone still counts as success.
    EXPECT_TRUE(PreferenceStore::removeSuite(QStringLiteral("scratch"))); // already gone
    EXPECT_TRUE(PreferenceStore::removeSuite(QStringLiteral("other")));
    // With no suites left and no standard file, the whole Sonvela folder goes.
    EXPECT_FALSE(QFileInfo::exists(m_directory.filePath("Sonvela")));

    ASSERT_TRUE(PreferenceStore::suite(QStringLiteral("scratch"))->setInteger(QStringLiteral("Sonvela.auralumeSize"), 150));
    ASSERT_TRUE(PreferenceStore::standard()->setInteger(QStringLiteral("Sonvela.auralumeSize"), 100));
    EXPECT_TRUE(PreferenceStore::removeSuite(QStringLiteral("scratch")));
    EXPECT_FALSE(QFileInfo::exists(m_directory.filePath("Sonvela/suites")));
    EXPECT_TRUE(QFileInfo::exists(m_directory.filePath("Sonvela/preferences.json")));
    qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
} // namespace sonvela
