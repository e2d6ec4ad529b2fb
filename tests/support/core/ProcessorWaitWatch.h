#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace sonvela::test {

// The longest a watched thread waited for a processor at a stretch while the watch ran, near enough: a
// thread's schedstat counts its time on a run queue as it comes off it, so a long wait shows as one step of
// that count, which a sampler thread reads every few milliseconds (a late sampler can only make the figure
// larger). Whole processes can be watched (their threads that start meanwhile are counted from when they are
// first seen) and single threads of this process.
class ProcessorWaitWatch {
public:
    ProcessorWaitWatch()
        : m_sampler([this] {
            while (!m_stopping) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sample();
        })
    {
    }
    ~ProcessorWaitWatch() { stop(); }
    ProcessorWaitWatch(const ProcessorWaitWatch&) = delete;
    ProcessorWaitWatch& operator=(const ProcessorWaitWatch&) = delete;

    // Every thread of a process.
    void watch(qint64 process)
    {
        const std::lock_guard lock(m_mutex);
        m_processes.push_back(process);
    }
    // One thread of this process, by its kernel id.
    void watchThread(qint64 thread)
    {
        const std::lock_guard lock(m_mutex);
        m_ownThreads.push_back(thread);
    }
    // The longest wait seen so far, in milliseconds.
    qint64 longestMs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_longest.count() / 1000000;
    }
    // The longest wait seen so far of one thread of this process given to watchThread(), in milliseconds.
    qint64 longestOfThreadMs(qint64 thread) const
    {
        const std::lock_guard lock(m_mutex);
        const auto counted = m_waited.find({0, thread});
        return counted == m_waited.end() ? 0 : counted->second.longest.count() / 1000000;
    }
    // Ends the watch; the longest wait seen, in milliseconds.
    qint64 stop()
    {
        m_stopping = true;
        if (m_sampler.joinable())
            m_sampler.join();
        return longestMs();
    }

private:
    void sample()
    {
        const std::lock_guard lock(m_mutex);
        for (const qint64 process : m_processes) {
            const QDir tasks(QStringLiteral("/proc/%1/task").arg(process));
            for (const QString& thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                note(process, thread.toLongLong(), tasks.filePath(thread + QStringLiteral("/schedstat")));
        }
        for (const qint64 thread : m_ownThreads)
            note(0, thread, QStringLiteral("/proc/self/task/%1/schedstat").arg(thread));
    }

    void note(qint64 process, qint64 thread, const QString& countsPath)
    {
        QFile counts(countsPath);
        if (!counts.open(QIODevice::ReadOnly))
            return; // a thread that ended meanwhile
        const QList<QByteArray> fields = counts.read(128).split(' ');
        if (fields.size() < 2)
            return;
        const std::chrono::nanoseconds waited(fields[1].trimmed().toLongLong());
        const auto [known, isNew] = m_waited.try_emplace({process, thread}, Counts { waited });
        if (!isNew) {
            known->second.longest = std::max(known->second.longest, waited - known->second.last);
            m_longest = std::max(m_longest, known->second.longest);
            known->second.last = waited;
        }
    }

    struct Counts {
        // The thread's time on a run queue at the last sample.
        std::chrono::nanoseconds last {};
        // Its longest step between two samples.
        std::chrono::nanoseconds longest {};
    };

    mutable std::mutex m_mutex;
    std::vector<qint64> m_processes;
    std::vector<qint64> m_ownThreads;
    std::map<std::pair<qint64, qint64>, Counts> m_waited;
    std::chrono::nanoseconds m_longest {};
    std::atomic<bool> m_stopping = false;
    std::thread m_sampler;
};

} // namespace sonvela::test
