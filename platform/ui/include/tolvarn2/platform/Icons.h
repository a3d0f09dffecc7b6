// Icons, the module that holds a resource, and painting an icon into a window.
//
// On this platform the window manager shows a minimised window's icon itself and
// never asks the program to paint it or to give a drag icon; the calls below exist so
// that the code of the minimised path behaves the same when it is run.
#pragma once

#include <cstdint>

#include "tolvarn2/platform/CRect.h"
#include "tolvarn2/platform/Messages.h"

namespace tolvarn2 {

class CWnd;

// A resource named by its number, in the form the resource calls take names in.
inline LPCSTR MAKEINTRESOURCE(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCSTR name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

// Binary resource types: registered with platform::RegisterResource under these names.
inline constexpr const char* kIconResourceType = "ICON";  // a whole .ico file: one icon group
inline constexpr const char* kAviResourceType = "AVI";
// Numeric types accepted in place of their names.
inline constexpr WORD RT_GROUP_ICON_ID = 14;
inline constexpr WORD RT_DLGINIT_ID = 240;

// The module that holds the resource: there is only the program, so the program's handle.
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxFindResourceHandle(LPCSTR name, LPCSTR type);

// The icon group name (a number through MAKEINTRESOURCE) with all its images, or null
// when absent or unreadable. Icons are shared and live until the program ends.
HICON LoadIcon(HINSTANCE module, LPCSTR name);

inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
// The standard icon sizes: 32 and 16 pixels.
int GetSystemMetrics(int index);

// A device context: drawing into a window.
class CDC {
public:
    CDC() = default;
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    // At the icon's standard size (SM_CXICON x SM_CYICON), its top-left corner at x, y.
    BOOL DrawIcon(int x, int y, HICON icon);

protected:
    HDC m_hDC = nullptr;
};

// Painting a window while it handles WM_PAINT; outside WM_PAINT it draws nothing.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
};

}  // namespace tolvarn2
