/*
 * Checks the order in which a single archive save forces data to disk. FsyncRecorder collects the
 * synced paths in order as syncedPaths. The session file's data must be synced under its temporary
 * name first, and the folder last, after the file has been renamed into place.
 */
#include "support/core/FsyncRecorder.h"

#include "core/history/SavedSubtitleSession.h"
#include "core/history/SubtitleSessionArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

TEST(SubtitleSessionArchiveSyncTest, TheFolderIsSyncedAfterTheFileIsRenamedIntoPlace)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const SubtitleSessionArchive archive(root.path());
    const QString owner(64, u'a');
    SavedSubtitleSession session(QUuid::createUuid(), QStringLiteral("10月02日 17:00"), 1.0e9, QStringLiteral("日语"),
        QStringLiteral("中文"));
    session.accept(QStringLiteral("c:0"), QStringLiteral("一句"), true, 1.0e9);
    archive.save(session, owner);

    // Compared in canonical form, so a temporary root reached through a link still matches the
    // recorded folder path.
    const QString folder = QFileInfo(root.path() + u'/' + owner).canonicalFilePath();
    const QStringList synced = syncedPaths();
    ASSERT_FALSE(synced.isEmpty());
    // The file's own data first (under its temporary name), the folder that holds the new name last.
    EXPECT_TRUE(synced.first().endsWith(QStringLiteral(".tmp"))) << synced.join(u' ').toStdString();
    EXPECT_EQ(synced.last(), folder) << synced.join(u' ').toStdString();
}
