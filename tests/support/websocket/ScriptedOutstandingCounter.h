#pragma once

#include "core/net/WebSocketUplink.h"

namespace sonvela::test {

// A count of what the kernel holds of every connection's upload, said by the test, in place of the
// platform's counter for as long as it lives; it keeps how often it has been asked.
class ScriptedOutstandingCounter {
public:
    explicit ScriptedOutstandingCounter(qint64 outstanding)
        : m_previous(installOutstandingCounter(&count))
    {
        s_outstanding = outstanding;
        s_calls = 0;
    }
    ~ScriptedOutstandingCounter() { installOutstandingCounter(m_previous); }
    ScriptedOutstandingCounter(const ScriptedOutstandingCounter&) = delete;
    ScriptedOutstandingCounter& operator=(const ScriptedOutstandingCounter&) = delete;

    void setOutstanding(qint64 outstanding) { s_outstanding = outstanding; }
    // How often the kernel was asked since the counter was installed.
    int calls() const { return s_calls; }

private:
    static qint64 count(qintptr)
    {
        ++s_calls;
        return s_outstanding;
    }

    static inline qint64 s_outstanding = 0;
    static inline int s_calls = 0;
    OutstandingCounter m_previous;
};

} // namespace sonvela::test
