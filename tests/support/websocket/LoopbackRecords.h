#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <functional>

namespace sonvela::test {

// What a loopback service saw, one record per connection, shared between the server thread and the test.
// The mutex also guards whatever else the service keeps beside the records.
template <typename Record>
struct LoopbackRecords {
    mutable QMutex mutex;
    QList<Record> list;

    int count() const
    {
        QMutexLocker lock(&mutex);
        return static_cast<int>(list.size());
    }

    // A copy of the record of connection index (negative: the newest); an empty record if none.
    Record copy(int index) const
    {
        QMutexLocker lock(&mutex);
        const Record* record = find(index);
        return record ? *record : Record {};
    }

    // Runs predicate on a record under the lock, without copying it; false if none.
    bool check(const std::function<bool(const Record&)>& predicate, int index) const
    {
        QMutexLocker lock(&mutex);
        const Record* record = find(index);
        return record && predicate(*record);
    }

private:
    // Call with the mutex held.
    const Record* find(int index) const
    {
        const qsizetype at = index < 0 ? list.size() - 1 : index;
        if (at < 0 || at >= list.size())
            return nullptr;
        return &list[at];
    }
};

} // namespace sonvela::test
