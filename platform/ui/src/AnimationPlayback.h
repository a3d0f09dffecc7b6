// Which frame a playing clip shows after a given time: the arithmetic of play ranges and
// repeats, apart from any clock.
#pragma once

#include <cstdint>

#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::ui {

class AnimationPlayback {
public:
    static constexpr UINT kRepeatForever = 0xFFFFFFFF;

    // from and to are frame numbers, from <= to; repeat the number of passes.
    AnimationPlayback(UINT from, UINT to, UINT repeat, DWORD microsecondsPerFrame)
        : m_from(from), m_to(to), m_repeat(repeat), m_microsecondsPerFrame(microsecondsPerFrame) {}

    // The frame to show at that time since the start; the last frame once the passes are over.
    UINT FrameAt(std::uint64_t elapsedMicroseconds) const;
    bool FinishedAt(std::uint64_t elapsedMicroseconds) const;
    // The time of the next frame change after elapsed, for the timer.
    std::uint64_t NextChangeAfter(std::uint64_t elapsedMicroseconds) const;

private:
    std::uint64_t FramesShown(std::uint64_t elapsedMicroseconds) const {
        return elapsedMicroseconds / m_microsecondsPerFrame;
    }
    std::uint64_t Length() const { return std::uint64_t{m_to} - m_from + 1; }

    UINT m_from;
    UINT m_to;
    UINT m_repeat;
    DWORD m_microsecondsPerFrame;
};

}  // namespace platform::ui

}  // namespace tolvarn2
