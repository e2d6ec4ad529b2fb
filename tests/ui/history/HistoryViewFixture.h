#pragma once

#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "support/core/EventLoop.h"
#include "ui/history/SubtitleHistoryView.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

namespace sonvela::test {

inline const QString historyOwner = QString(64, u'c');
// 2026-10-01 08:00:00 UTC.
constexpr double historyStart = 1790841600.0;

// A history store over an archive root of the test's own (its private data home), sessions written
// into that archive before the store reads it, and a history window over the store. A failed test
// leaves a picture of the window beside the test program.
class HistoryViewFixture : public ::testing::Test {
public:
    HistoryViewFixture()
    {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        options.now = [this] { return clock; };
    }

    ~HistoryViewFixture() override
    {
        if (HasFailure() && view) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            view->grab().save(QDir::current().filePath(QStringLiteral("%1.%2.png").arg(info->test_suite_name(), info->name())));
        }
        view.reset();
        library.reset();
    }

    QString root() const { return home.filePath(QStringLiteral("Sonvela/SubtitleHistory")); }
    QString ownerFolder() const { return root() + u'/' + historyOwner; }

    // A finished session with `lines` final lines, one a second, written straight into the archive.
    SavedSubtitleSession seed(const QString& title, double startedAt, int lines,
        SavedSubtitleSession::Outcome outcome = SavedSubtitleSession::Outcome::finished)
    {
        SavedSubtitleSession session(QUuid::createUuid(), title, startedAt, QStringLiteral("英语"), QStringLiteral("中文"));
        for (int line = 0; line < lines; ++line)
            session.accept(QString::number(line), QStringLiteral("第 %1 句字幕").arg(line + 1), true, startedAt + 1 + line);
        if (outcome != SavedSubtitleSession::Outcome::recording)
            session.finish(outcome, startedAt + 1 + lines);
        SubtitleSessionArchive(root()).save(session, historyOwner);
        return session;
    }

    // The store, switched to the owner; waits for the read unless told not to.
    void openLibrary(bool waitForRead = true)
    {
        library = std::make_unique<SubtitleHistoryLibrary>(root(), options);
        library->switchOwner(historyOwner);
        if (waitForRead) {
            ASSERT_TRUE(runUntil([this] { return !library->loading(); }));
        }
    }

    // The window over the store, shown.
    void openView(SubtitleHistoryView::Options viewOptions = {})
    {
        view = std::make_unique<SubtitleHistoryView>(library.get(), [this] { ++dismissals; }, std::move(viewOptions));
        view->show();
        ASSERT_TRUE(runUntil([this] { return view->isVisible(); }));
    }

    QTemporaryDir home;
    // Before every time the tests give the store, so their first line is published at once.
    double clock = historyStart - 100;
    SubtitleHistoryLibrary::Options options;
    std::unique_ptr<SubtitleHistoryLibrary> library;
    std::unique_ptr<SubtitleHistoryView> view;
    int dismissals = 0;
};

} // namespace sonvela::test
