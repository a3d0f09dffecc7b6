// A manual-reset event.
#pragma once

#include <memory>

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace platform {

// A manual-reset event that a wait can be cut short by.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to the given milliseconds (through the clock); true when the event is set.
    bool Wait(DWORD milliseconds);
    // Waits in real time, whatever clock is installed; what a clock's WaitFor blocks on.
    bool WaitRealTime(DWORD milliseconds);
    HANDLE Handle();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform

}  // namespace tolvarn2
#pragma GCC visibility pop
