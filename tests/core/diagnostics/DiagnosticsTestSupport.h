#pragma once

#include "support/core/EventLoop.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sonvela::test {

// Runs the writer's flush on the event loop until it resumes; false when it did not within the bound.
template <typename Writer>
bool flushNow(Writer& writer)
{
    auto done = std::make_shared<bool>(false);
    auto run = [](Writer& target, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await target.flush();
        *flag = true;
    };
    QCoro::Task<void> task = run(writer, done);
    return runUntil([&] { return *done; }, 20000);
}

// Sends what the process writes to standard error into a file while it lives; text() reads it.
class StandardErrorCapture {
public:
    StandardErrorCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }

    QByteArray text()
    {
        std::fflush(stderr);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return reader.readAll();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

// Runs work in a child process whose files may not grow beyond `fileSizeLimit` bytes (writes past it fail
// with EFBIG instead of raising SIGXFSZ). Answers the child's exit status, or -1 when it did not exit.
inline int inChildWithFileSizeLimit(rlim_t fileSizeLimit, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { fileSizeLimit, fileSizeLimit };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(100);
        ::_exit(work());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace sonvela::test
