/*
 * Checks that saving a preference ends with the store's canonical folder as the last of at least
 * two entries in syncedPaths().
 */
#include "support/core/FsyncRecorder.h"

#include "core/base/PreferenceStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

TEST(PreferenceStoreSyncTest, TheFolderIsSyncedAfterTheFileIsRenamedIntoPlace)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    PreferenceStore store(root.filePath(QStringLiteral("Sonvela/preferences.json")));
    ASSERT_TRUE(store.setBool(QStringLiteral("flag"), true));

    // canonicalFilePath() resolves symbolic links and is empty for a path that does not exist, so
    // setBool must already have made the folder.
    const QString folder = QFileInfo(root.filePath(QStringLiteral("Sonvela"))).canonicalFilePath();
    const QStringList synced = syncedPaths();
    ASSERT_GE(synced.size(), 2);
    EXPECT_EQ(synced.last(), folder) << synced.join(u' ').toStdString();
}
