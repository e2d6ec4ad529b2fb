#include "ui/history/SubtitleHistoryExport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace sonvela {
namespace {

// The name offered for an export: the five characters a title may hold that a file name cannot take
// become "-" (and NUL, which no Linux name holds), nothing else changes, and the name fits in the 255
// bytes a Linux file name has, cut between characters; it never starts with a dot.
TEST(SubtitleHistoryExportTest, DefaultFileNames)
{
    const std::vector<std::pair<QString, QString>> cases = {
        { QStringLiteral("a/b:c"), QStringLiteral("a-b-c.txt") },
        { QString(), QStringLiteral("Quillory-字幕记录.txt") },
        { QStringLiteral("///"), QStringLiteral("---.txt") },
        { QStringLiteral("   "), QStringLiteral("   .txt") },
        { QStringLiteral("a\r\nb\\c"), QStringLiteral("a--b-c.txt") },
        { QStringLiteral("x") + QChar(u'\0') + QStringLiteral("y"), QStringLiteral("x-y.txt") },
        { QString(300, u'a'), QString(251, u'a') + QStringLiteral(".txt") },
        // A character made of several code points is kept whole or not at all.
        { QString(248, u'a') + QStringLiteral("e\u0301\u0301"), QString(248, u'a') + QStringLiteral(".txt") },
        // No name is hidden: leading dots go, and what leaves nothing takes the fallback.
        { QStringLiteral("."), QStringLiteral("Quillory-字幕记录.txt") },
        { QStringLiteral("..."), QStringLiteral("Quillory-字幕记录.txt") },
        { QStringLiteral(".hidden"), QStringLiteral("hidden.txt") },
        { QStringLiteral("../a"), QStringLiteral("-a.txt") },
        { QStringLiteral("a.b."), QStringLiteral("a.b..txt") },
        // A first character longer than a name can be leaves nothing after the cut.
        { QStringLiteral("e") + QString(130, QChar(0x0301)), QStringLiteral("Quillory-字幕记录.txt") },
        { QStringLiteral(".e") + QString(130, QChar(0x0301)), QStringLiteral("Quillory-字幕记录.txt") },
        { QStringLiteral("a") + QStringLiteral("e") + QString(130, QChar(0x0301)), QStringLiteral("a.txt") },
    };
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(SubtitleHistoryExport::defaultFileName(title), expected) << title.toStdString();
}

// The save dialog opens in the documents folder when there is one, else in the home folder; never in the
// folder the program was started from.
TEST(SubtitleHistoryExportTest, TheStartFolderIsTheDocumentsFolderOrElseTheHomeFolder)
{
    struct Case {
        const char* name;
        bool documentsExist;
        QString expected; // relative to the home folder
    };
    const Case cases[] = {
        { "with a documents folder", true, QStringLiteral("Documents") },
        { "without one", false, QStringLiteral(".") },
    };
    const QByteArray home = qgetenv("HOME");
    const std::optional<QByteArray> config = qEnvironmentVariableIsSet("XDG_CONFIG_HOME")
        ? std::optional(qgetenv("XDG_CONFIG_HOME"))
        : std::nullopt;
    const QString workingFolder = QDir::currentPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString userHome = scratch.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(userHome + QStringLiteral("/.config")));
        ASSERT_TRUE(QDir().mkpath(scratch.filePath(QStringLiteral("started-here"))));
        if (c.documentsExist) {
            ASSERT_TRUE(QDir().mkpath(userHome + QStringLiteral("/Documents")));
        }
        qputenv("HOME", QFile::encodeName(userHome));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(userHome + QStringLiteral("/.config")));
        ASSERT_TRUE(QDir::setCurrent(scratch.filePath(QStringLiteral("started-here"))));
        const QString folder = SubtitleHistoryExport::startFolder();
        QDir::setCurrent(workingFolder);
        qputenv("HOME", home);
        if (config)
            qputenv("XDG_CONFIG_HOME", *config);
        else
            qunsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(QDir::cleanPath(folder).toStdString(), QDir::cleanPath(userHome + QLatin1Char('/') + c.expected).toStdString());
    }
}

} // namespace
} // namespace sonvela
