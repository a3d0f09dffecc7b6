// The animation control: plays a decoded clip at the clip's own rate.
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "AnimationPlayback.h"
#include "AviClip.h"
#include "ControlWindows_qt.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/Controls.h"
#include "tolvarn2/platform/DialogTemplate.h"
#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/WindowStyles.h"

namespace tolvarn2 {

namespace platform::ui {

namespace {

// An image over the decoded pixels themselves (0xAARRGGBB, top row first), which it owns:
// a clip's frames are not copied a second time when it opens.
QImage ImageOwning(std::vector<std::uint32_t>&& pixels, int width, int height) {
    // The vector moves to the heap so that its pixels keep one address while any QImage sharing
    // them exists; Qt calls the cleanup function with this pointer when the last of those images
    // goes.
    auto* owned = new std::vector<std::uint32_t>(std::move(pixels));
    return QImage(
        reinterpret_cast<const uchar*>(owned->data()), width, height, width * static_cast<int>(sizeof(std::uint32_t)),
        QImage::Format_ARGB32, [](void* buffer) { delete static_cast<std::vector<std::uint32_t>*>(buffer); }, owned);
}

// Draws one frame that it does not own: the image behind the pointer must stay alive until Show
// gets another pointer or null.
class AnimateWidget : public QWidget {
public:
    AnimateWidget(QWidget* parent, bool centre) : QWidget(parent), m_centre(centre) {}

    // update() only queues a repaint, so the pointer is read later, in paintEvent.
    void Show(const QImage* frame) {
        m_frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_frame == nullptr) return;
        QPainter painter(this);
        // A control 100 wide and a frame 60 wide give x = 20; a frame wider than the control gives
        // a negative x and is cropped on both sides.
        const QPoint at =
            m_centre ? QPoint((width() - m_frame->width()) / 2, (height() - m_frame->height()) / 2) : QPoint();
        painter.drawImage(at, *m_frame);
    }

private:
    bool m_centre;
    const QImage* m_frame = nullptr;
};

// A file that cannot be opened gives an empty vector, which Open reports as failure.
std::vector<BYTE> ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class AnimateWindow : public NativeWindow {
public:
    AnimateWindow(AnimateWidget* widget, const DialogItemTemplate& item)
        : NativeWindow(widget, item.id, item.style), m_widget(widget) {
        widget->setFocusPolicy(Qt::NoFocus);
        if ((item.style & WS_VISIBLE) == 0) widget->setVisible(false);
        // Single shot, because Tick computes a new wait for each frame change.
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, widget, [this] { Tick(); });
    }

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case ACM_OPEN:
                return Open(reinterpret_cast<LPCSTR>(lParam)) ? TRUE : FALSE;
            case ACM_PLAY:
                // MAKELPARAM(0, -1) arrives here as from 0 and to 0xFFFF, which Play takes as the
                // last frame.
                return Play(LOWORD(static_cast<std::uintptr_t>(lParam)), HIWORD(static_cast<std::uintptr_t>(lParam)),
                           static_cast<UINT>(wParam))
                           ? TRUE
                           : FALSE;
            // The clip stays open and the current frame stays on show; only the playback ends.
            case ACM_STOP:
                m_timer.stop();
                m_playback.reset();
                return TRUE;
            case ACM_ISPLAYING:
                return m_playback.has_value() ? TRUE : FALSE;
            default:
                return NativeWindow::DefaultProc(message, wParam, lParam);
        }
    }

    AnimationState State() const {
        return {!m_frames.empty(), m_playback.has_value(), m_frame, static_cast<UINT>(m_frames.size())};
    }

private:
    // The old clip is closed first, so a failed open leaves the control empty. A null name just
    // closes and counts as success.
    bool Open(LPCSTR name) {
        Close();
        if (name == nullptr) return true;
        // Declared outside the branch because data may be a view into it and is read until
        // decoding ends.
        std::vector<BYTE> file;
        std::span<const BYTE> data;
        if (IS_INTRESOURCE(name)) {
            data = platform::FindResource(kAviResourceType, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
        } else {
            file = ReadFile(name);
            data = file;
        }
        AviClip clip;
        if (data.empty() || !DecodeAvi(data, clip)) return false;

        // The first frame's top-left colour is the clip's background; with ACS_TRANSPARENT
        // the dialog shows through wherever it appears.
        const bool transparent = (Style() & ACS_TRANSPARENT) != 0;
        // Copied before the loop, which overwrites and moves away the pixels it comes from.
        const std::uint32_t background = clip.frames.front().front();
        for (auto& pixels : clip.frames) {
            // Only exact matches become 0, which is fully transparent in ARGB32; a shade one step
            // off stays opaque.
            if (transparent) std::replace(pixels.begin(), pixels.end(), background, std::uint32_t{0});
            m_frames.push_back(ImageOwning(std::move(pixels), clip.width, clip.height));
        }
        m_microsecondsPerFrame = clip.microsecondsPerFrame;
        if ((Style() & ACS_CENTER) == 0) m_widget->resize(clip.width, clip.height);
        ShowFrame(0);
        if ((Style() & ACS_AUTOPLAY) != 0) Play(0, 0xFFFF, AnimationPlayback::kRepeatForever);
        return true;
    }

    // The widget lets go of its frame before the images are destroyed, since its pointer leads
    // into m_frames.
    void Close() {
        m_timer.stop();
        m_playback.reset();
        m_widget->Show(nullptr);
        m_frames.clear();
        m_frame = 0;
    }

    // With 10 frames, to = 0xFFFF becomes 9, while from 3 to 2 or to = 10 is refused. A refused
    // call leaves a running playback as it was.
    bool Play(UINT from, UINT to, UINT repeat) {
        if (m_frames.empty()) return false;
        const auto last = static_cast<UINT>(m_frames.size() - 1);
        if (to == 0xFFFF) to = last;
        if (from > to || to > last) return false;
        m_timer.stop();
        m_playback.reset();
        ShowFrame(from);
        // Nothing would change over time, so the frame is shown without a playback and
        // ACM_ISPLAYING answers FALSE.
        if (from == to || repeat == 0) return true;
        m_playback.emplace(from, to, repeat, m_microsecondsPerFrame);
        m_clock.start();
        Schedule(0);
        return true;
    }

    // The frame follows from the time since Play, not from a count of ticks, so a late timer skips
    // frames instead of slowing the clip.
    void Tick() {
        if (!m_playback) return;
        const auto elapsed = static_cast<std::uint64_t>(m_clock.nsecsElapsed() / 1000);
        ShowFrame(m_playback->FrameAt(elapsed));
        if (m_playback->FinishedAt(elapsed)) {
            m_playback.reset();
            return;
        }
        Schedule(elapsed);
    }

    void Schedule(std::uint64_t elapsed) {
        const std::uint64_t wait = m_playback->NextChangeAfter(elapsed) - elapsed;
        // Microseconds are rounded up to whole milliseconds: a wait of 66667 becomes 67. Rounding
        // down would wake the timer before the frame is due.
        m_timer.start(static_cast<int>((wait + 999) / 1000));
    }

    // The frame must be below m_frames.size(). The widget keeps the element's address, so m_frames
    // must not grow while a frame is shown; Open adds all frames before its first call here.
    void ShowFrame(UINT frame) {
        m_frame = frame;
        m_widget->Show(&m_frames[frame]);
    }

    AnimateWidget* m_widget;
    std::vector<QImage> m_frames;
    DWORD m_microsecondsPerFrame = 0;
    UINT m_frame = 0;
    // Holds a value exactly while a clip is playing.
    std::optional<AnimationPlayback> m_playback;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

}  // namespace

std::unique_ptr<NativeWindow> CreateAnimateControl(const DialogItemTemplate& item, QWidget* parent) {
    return std::make_unique<AnimateWindow>(new AnimateWidget(parent, (item.style & ACS_CENTER) != 0), item);
}

// A handle without a window, or one of another kind of control, gives a default state.
AnimationState AnimationStateOf(HWND control) {
    const auto* window = dynamic_cast<const AnimateWindow*>(NativeWindow::FromHandle(control));
    return window != nullptr ? window->State() : AnimationState();
}

}  // namespace platform::ui

// The number travels in the pointer itself and is cut to 16 bits, so that IS_INTRESOURCE can tell
// it from a path.
BOOL CAnimateCtrl::Open(UINT resourceId) {
    return static_cast<BOOL>(
        SendMessage(ACM_OPEN, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCE(static_cast<WORD>(resourceId)))));
}

BOOL CAnimateCtrl::Open(LPCSTR path) {
    return static_cast<BOOL>(SendMessage(ACM_OPEN, 0, reinterpret_cast<LPARAM>(path)));
}

}  // namespace tolvarn2
