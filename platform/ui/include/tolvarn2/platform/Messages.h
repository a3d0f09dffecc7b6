// Window handles, message numbers, command ids, and sending or posting a message to a window.
#pragma once

#include <cstdint>

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

// Opaque handles of the window system.
struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HDC__;
using HDC = HDC__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// Parameter packing as the message numbers below expect it.
constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }
// Each half keeps only its low 16 bits, so MAKELPARAM(0, -1) gives 0xFFFF0000.
constexpr LPARAM MAKELPARAM(int low, int high) {
    return static_cast<LPARAM>(
        static_cast<DWORD>(static_cast<WORD>(low)) | (static_cast<DWORD>(static_cast<WORD>(high)) << 16));
}
constexpr WPARAM MAKEWPARAM(int low, int high) { return static_cast<WPARAM>(MAKELPARAM(low, high)); }

// Window messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;  // lParam: const char* (UTF-8)
inline constexpr UINT WM_GETTEXT = 0x000D;  // wParam: buffer size, lParam: char* buffer
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;  // wParam: HDC
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_SETICON = 0x0080;  // wParam: ICON_BIG or ICON_SMALL, lParam: HICON
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;  // wParam: MAKEWPARAM(id, code), lParam: HWND
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Button notifications and messages.
inline constexpr UINT BN_CLICKED = 0;
// Edit notification: the edit control has lost the keyboard focus.
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;

// Edit control messages.
inline constexpr UINT EM_SETSEL = 0x00B1;  // wParam: first, lParam: end (-1: to the end)
inline constexpr UINT EM_GETSEL = 0x00B0;  // returns MAKELPARAM(first, end)
inline constexpr UINT EM_LIMITTEXT = 0x00C5;

// Combobox messages.
inline constexpr UINT CB_ADDSTRING = 0x0143;  // lParam: const char*; returns the index
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;  // wParam: index, lParam: char* buffer
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;  // wParam: index, or -1 for none
inline constexpr LRESULT CB_ERR = -1;

// Progress bar messages.
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;  // lParam: MAKELPARAM(low, high); returns the old range
inline constexpr UINT PBM_SETPOS = WM_USER + 2;    // wParam: position; returns the old one
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;

// Animation control messages.
// ACM_OPEN: lParam MAKEINTRESOURCE(id) of an "AVI" resource, a file path, or 0 to close.
inline constexpr UINT ACM_OPEN = WM_USER + 100;
// ACM_PLAY: wParam repeat count (-1: without end), lParam MAKELPARAM(from, to), to -1: the last frame.
inline constexpr UINT ACM_PLAY = WM_USER + 101;
inline constexpr UINT ACM_STOP = WM_USER + 102;
// ACM_ISPLAYING: TRUE while the clip is being played.
inline constexpr UINT ACM_ISPLAYING = WM_USER + 104;

// Command ids of the standard buttons, which are also the answers of a message box.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Message box types: buttons, icon and default button, ORed together.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_TYPEMASK = 0xF;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFMASK = 0xF00;

// From the user-interface thread the window's procedure runs at once; from any other
// thread the call waits until the user-interface thread has run it. 0 for a window that
// no longer exists.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Queues the message for the user-interface thread and returns at once; FALSE when the
// window does not exist. A message for a window destroyed meanwhile is dropped.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
BOOL IsWindow(HWND window);

}  // namespace tolvarn2
#pragma GCC visibility pop
