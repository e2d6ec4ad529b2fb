#pragma once

#include "support/core/EventLoop.h"

#include <QProcess>
#include <QStringList>

namespace sonvela::test {

// Runs `xcompmgr -n` on the test's display for the life of the object, so translucent windows blend with
// what lies beneath them. Stopped by its own process id.
class CompositingManager {
public:
    CompositingManager()
    {
        m_process.setProgram(QStringLiteral("xcompmgr"));
        m_process.setArguments({QStringLiteral("-n")});
        m_process.start();
        m_started = m_process.waitForStarted(5000);
        // Give it a moment to redirect the screen's windows.
        runFor(300);
    }

    ~CompositingManager()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }

    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    bool isRunning() const { return m_started && m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    bool m_started = false;
};

} // namespace sonvela::test
