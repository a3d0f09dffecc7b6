// The controls a dialog template can hold, each a NativeWindow over one Qt widget.
#pragma once

#include <QRect>
#include <memory>

#include "Window_qt.h"
#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::ui {

// Null when the class or its style is not one this framework provides.
std::unique_ptr<NativeWindow> CreateControl(const DialogItemTemplate& item, QWidget* parent);
std::unique_ptr<NativeWindow> CreateAnimateControl(const DialogItemTemplate& item, QWidget* parent);

}  // namespace platform::ui

namespace platform::ui {

// What an animation control shows, for checks from outside.
struct AnimationState {
    bool open = false;
    bool playing = false;
    UINT frame = 0;
    UINT frameCount = 0;
};
AnimationState AnimationStateOf(HWND control);

}  // namespace platform::ui

}  // namespace tolvarn2
