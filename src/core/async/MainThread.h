#pragma once

#include <QObject>
#include <functional>

namespace sonvela {

// Queues fn to run on the thread of context (the main thread for every object of the model). Calls
// posted from one thread run in the order they were posted; nothing runs if context is destroyed first.
void postToMainThread(QObject* context, std::function<void()> fn);

bool isMainThread();

// Checks in debug builds that the caller runs on the main thread.
void assertMainThread();

} // namespace sonvela
