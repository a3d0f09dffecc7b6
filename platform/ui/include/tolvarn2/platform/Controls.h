// Control classes: thin wrappers that send the control's own messages to its window.
#pragma once

#include "tolvarn2/platform/CWnd.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CStatic : public CWnd {};

class CButton : public CWnd {
public:
    int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};

class CEdit : public CWnd {
public:
    // end -1 selects to the end of the text.
    void SetSel(int first, int end) { SendMessage(EM_SETSEL, static_cast<WPARAM>(first), static_cast<LPARAM>(end)); }
    void LimitText(int maxChars) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(maxChars)); }
};

class CComboBox : public CWnd {
public:
    int AddString(LPCSTR text) {
        return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    }
    int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }  // CB_ERR when none
    int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
    void ResetContent() { SendMessage(CB_RESETCONTENT); }
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short low, short high) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(low, high)); }
    int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
};

// Plays a silent RIFF AVI clip: 8 bits per pixel, uncompressed or run-length compressed,
// with a palette, at the clip's own frame rate.
class CAnimateCtrl : public CWnd {
public:
    // The "AVI" resource of that number; FALSE when it is absent or not a playable clip.
    BOOL Open(UINT resourceId);
    BOOL Open(LPCSTR path);
    // repeat -1: without end; to -1: the last frame.
    BOOL Play(UINT from, UINT to, UINT repeat) {
        return static_cast<BOOL>(
            SendMessage(ACM_PLAY, repeat, MAKELPARAM(static_cast<int>(from), static_cast<int>(to))));
    }
    BOOL Stop() { return static_cast<BOOL>(SendMessage(ACM_STOP)); }
    BOOL IsPlaying() const { return static_cast<BOOL>(SendMessage(ACM_ISPLAYING)); }
    BOOL Close() { return static_cast<BOOL>(SendMessage(ACM_OPEN)); }
};

}  // namespace tolvarn2
#pragma GCC visibility pop
