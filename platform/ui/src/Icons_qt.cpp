// Icons from .ico resources, the program's module handle, and painting with CPaintDC.
#include "Icons_qt.h"

#include <QBuffer>
#include <QImageReader>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "DialogWindow_qt.h"
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CWnd.h"
#include "tolvarn2/platform/Icons.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform::ui {

namespace {

// An HICON is the address of one of these. The pictures are kept as QImage, so LoadIcon needs no
// pixmaps; IconOf makes those when an icon is wanted.
struct LoadedIcon {
    std::vector<QImage> images;
};

// Icons are shared by number and kept to the end, so a handle never dangles; they are
// never destroyed, as a pixmap must not outlive the application object.
struct IconRegistry {
    // Guards both containers. The images themselves are read without it, which works because an
    // entry is not changed once it is registered.
    std::mutex mutex;
    std::map<UINT, std::unique_ptr<LoadedIcon>> byNumber;
    // Lets IconOf test a handle by its address alone, before anything is read through it.
    std::set<const LoadedIcon*> all;
};

IconRegistry& TheIcons() {
    static auto* registry = new IconRegistry;
    return *registry;
}

// Skips a picture that cannot be read and stops at the first that cannot be reached, so the result
// may be partial, or empty for data that is no icon.
std::vector<QImage> DecodeIco(std::span<const BYTE> data) {
    QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    std::vector<QImage> images;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i)) break;
        QImage image = reader.read();
        if (!image.isNull()) images.push_back(std::move(image));
    }
    return images;
}

// Painting happens on the user-interface thread only.
std::map<HDC, std::unique_ptr<DeviceContext>>& LiveContexts() {
    // Owns each context under its own address, which serves as the HDC.
    static std::map<HDC, std::unique_ptr<DeviceContext>> contexts;
    return contexts;
}

}  // namespace

QIcon IconOf(HICON icon) {
    const auto* loaded = reinterpret_cast<const LoadedIcon*>(icon);
    {
        IconRegistry& registry = TheIcons();
        std::lock_guard lock(registry.mutex);
        if (registry.all.count(loaded) == 0) return QIcon();
    }
    QIcon result;
    for (const QImage& image : loaded->images) result.addPixmap(QPixmap::fromImage(image));
    return result;
}

DeviceContext* ContextOf(HDC dc) {
    const auto found = LiveContexts().find(dc);
    return found != LiveContexts().end() ? found->second.get() : nullptr;
}

}  // namespace platform::ui

using platform::ui::DeviceContext;

HINSTANCE AfxGetInstanceHandle() {
    static int program;
    return reinterpret_cast<HINSTANCE>(&program);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

HINSTANCE AfxFindResourceHandle(LPCSTR, LPCSTR) { return AfxGetResourceHandle(); }

HICON LoadIcon(HINSTANCE, LPCSTR name) {
    // Only a name that carries a number in place of a text pointer is looked up.
    if (!IS_INTRESOURCE(name)) return nullptr;
    const auto id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
    auto& registry = platform::ui::TheIcons();
    // Held through the decoding too, so two threads asking for the same number get one shared
    // icon.
    std::lock_guard lock(registry.mutex);
    if (const auto found = registry.byNumber.find(id); found != registry.byNumber.end()) {
        return reinterpret_cast<HICON>(found->second.get());
    }
    std::vector<QImage> images = platform::ui::DecodeIco(platform::FindResource(kIconResourceType, id));
    // Returning before byNumber is touched keeps an empty entry out of the map, so a later call
    // tries the resource again.
    if (images.empty()) return nullptr;
    auto& icon = registry.byNumber[id];
    icon = std::make_unique<platform::ui::LoadedIcon>(platform::ui::LoadedIcon{std::move(images)});
    registry.all.insert(icon.get());
    return reinterpret_cast<HICON>(icon.get());
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        default:
            return 0;
    }
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    DeviceContext* context = platform::ui::ContextOf(m_hDC);
    const QIcon image = platform::ui::IconOf(icon);
    // A null context covers a handle that is not live, as after its CPaintDC has ended.
    if (context == nullptr || !context->painter || image.isNull()) return FALSE;
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    context->painter->drawPixmap(x, y, image.pixmap(cx, cy));
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) {
    using platform::ui::DialogWindow;
    auto* native = dynamic_cast<DialogWindow*>(
        platform::ui::NativeWindow::FromHandle(window != nullptr ? window->m_hWnd : nullptr));
    // Qt lets a widget be painted only during its paint event, so outside WM_PAINT no painter is
    // made. The cast also gives null for a window that is not a dialog.
    if (native == nullptr || !native->Painting()) return;
    auto context = std::make_unique<DeviceContext>(DeviceContext{std::make_unique<QPainter>(native->Dialog())});
    // Taken before the move empties the pointer; the context stays at the same address when the
    // map takes it over.
    m_hDC = reinterpret_cast<HDC>(context.get());
    platform::ui::LiveContexts()[m_hDC] = std::move(context);
}

CPaintDC::~CPaintDC() {
    // Erasing the context destroys its QPainter, which ends the painting on the dialog.
    if (m_hDC != nullptr) platform::ui::LiveContexts().erase(m_hDC);
}

}  // namespace tolvarn2
