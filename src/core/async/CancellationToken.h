#pragma once

#include <functional>
#include <map>
#include <memory>

namespace sonvela {

// A shared cancellation flag with callbacks, used on the main thread. Copies share one state; a
// default-made token is a fresh, uncancelled one.
class CancellationToken {
public:
    CancellationToken();

    bool isCancelled() const;
    // Sets the flag and runs the registered callbacks once, in registration order.
    void cancel();
    // Registers fn to run on cancellation (at once if already cancelled); returns an id for removal.
    int onCancel(std::function<void()> fn);
    void removeOnCancel(int id);

    bool operator==(const CancellationToken& other) const { return m_state == other.m_state; }

private:
    struct State {
        bool cancelled = false;
        int nextID = 1;
        std::map<int, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

} // namespace sonvela
