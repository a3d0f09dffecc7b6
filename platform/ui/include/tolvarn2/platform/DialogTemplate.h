// Dialog templates as plain data, registered by number, and the dialog-initialisation
// records that fill a dialog's comboboxes when it is created.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace platform {

// One control. Positions and sizes are in dialog units: a horizontal unit is a quarter
// of the dialog font's average character width, a vertical one an eighth of its height.
struct DialogItemTemplate {
    std::string windowClass;  // WC_BUTTON, WC_EDIT, WC_STATIC, WC_COMBOBOX, PROGRESS_CLASS, ANIMATE_CLASS
    int id = -1;              // -1 (0xFFFF) for controls the code never addresses
    std::string text;
    DWORD style = 0;  // WS_CHILD, WS_VISIBLE and the class's own bits
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;  // for a drop-down combobox: the height of the open list
};

struct DialogFont {
    std::string name;  // "MS Sans Serif" and "MS Shell Dlg" stand for the system's sans font
    WORD pointSize = 8;
    WORD weight = 0;  // 0: normal; 100..900 as usual, 700 bold
    bool italic = false;
    BYTE charset = 1;  // kept for completeness; texts are UTF-8 whatever it says
};

struct DialogTemplate {
    DWORD style = 0;  // WS_POPUP, WS_CAPTION, WS_SYSMENU, DS_MODALFRAME, DS_SETFONT, ...
    DWORD exStyle = 0;
    std::string caption;
    DialogFont font;  // used when style has DS_SETFONT, else the system's font
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    std::vector<DialogItemTemplate> items;  // in tab order
};

// The template is copied; registering the same number again replaces it.
void RegisterDialogTemplate(UINT id, DialogTemplate dialogTemplate);
// Null when the number has no template. The pointer stays valid until the number is
// registered again.
const DialogTemplate* FindDialogTemplate(UINT id);

// The binary resource type that carries dialog-initialisation records, registered with
// RegisterResource under the dialog's own number.
inline constexpr const char* kDialogInitResourceType = "DLGINIT";  // type 240 elsewhere

// Message numbers a record may carry: they add a string to a combobox or list box.
inline constexpr WORD DLGINIT_CB_ADDSTRING = 0x0403;
inline constexpr WORD DLGINIT_LB_ADDSTRING = 0x0401;

struct DialogInitRecord {
    WORD controlId;
    WORD message;      // DLGINIT_CB_ADDSTRING
    std::string text;  // stored with its terminating zero
};

// Each record as a 16-bit control id, the 16-bit message, a 32-bit byte length and the
// text with its zero, all little-endian, closed by a 16-bit zero.
std::vector<BYTE> BuildDialogInit(std::span<const DialogInitRecord> records);
// The records of such a block; false (and the records read so far) when the block is cut
// short or a length runs past its end.
bool ParseDialogInit(std::span<const BYTE> data, std::vector<DialogInitRecord>& records);

}  // namespace platform

}  // namespace tolvarn2
