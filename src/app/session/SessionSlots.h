#pragma once

#include "core/async/TaskSpawner.h"

#include <memory>
#include <utility>

namespace sonvela {

// Takes an object out of its session slot before cancelling it, so that whatever it reports while being
// cancelled finds it gone.
template <typename T>
void cancelAndClear(std::shared_ptr<T>& slot)
{
    if (std::shared_ptr<T> object = std::exchange(slot, nullptr))
        object->cancel();
}

// Cancels a session task and forgets its handle.
inline void cancelTask(TaskHandle& handle)
{
    handle.cancel();
    handle = TaskHandle();
}

} // namespace sonvela
