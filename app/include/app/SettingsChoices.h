// The choices of the settings dialog's lists and what each stands for in the engine.
#pragma once

#include <array>

#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace app {

struct Choice {
    const char* text;
    DWORD value;
};

// Combobox 1013, in list order; the selection index is the engine's connection type.
inline constexpr std::array<Choice, 3> kConnectionChoices{{
    {"Use Preconfigued WinHttp Settings (ProxyCfg)", 0},
    {"Use Direct Connection", 1},
    {"Use Proxy Server Connection", 2},
}};

// Comboboxes 1024 and 1025, in list order, with the authentication scheme flag each selects.
inline constexpr std::array<Choice, 5> kSchemeChoices{{
    {"Basic", 1},
    {"NTLM", 2},
    {"Passport", 4},
    {"Digest", 8},
    {"Negotiate", 16},
}};

// The scheme flag of a list position; 0 (no scheme) for a position the list does not have.
DWORD SchemeForIndex(int index);

}  // namespace app
