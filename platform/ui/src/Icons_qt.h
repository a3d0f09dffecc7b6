// The Qt side of icons and device contexts.
#pragma once

#include <QIcon>
#include <QPainter>
#include <memory>

#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/Messages.h"

namespace tolvarn2 {

namespace platform::ui {

// An empty icon for a handle of no icon.
QIcon IconOf(HICON icon);

// What an HDC stands for: a painter on a window while it handles WM_PAINT.
struct DeviceContext {
    std::unique_ptr<QPainter> painter;
};
DeviceContext* ContextOf(HDC dc);  // null for a handle of no context

}  // namespace platform::ui

}  // namespace tolvarn2
