#include "AnimationPlayback.h"

namespace tolvarn2 {

namespace platform::ui {

bool AnimationPlayback::FinishedAt(std::uint64_t elapsedMicroseconds) const {
    if (m_repeat == kRepeatForever) return false;
    // Each pass shows every frame of the range for one frame time.
    return FramesShown(elapsedMicroseconds) >= Length() * m_repeat;
}

UINT AnimationPlayback::FrameAt(std::uint64_t elapsedMicroseconds) const {
    if (FinishedAt(elapsedMicroseconds)) return m_to;
    return m_from + static_cast<UINT>(FramesShown(elapsedMicroseconds) % Length());
}

std::uint64_t AnimationPlayback::NextChangeAfter(std::uint64_t elapsedMicroseconds) const {
    return (FramesShown(elapsedMicroseconds) + 1) * m_microsecondsPerFrame;
}

}  // namespace platform::ui

}  // namespace tolvarn2
