/*
 * Maps a choice's index to its scheme value, giving 0 for an index outside the table.
 */
#include "app/SettingsChoices.h"

#include <cstddef>

namespace app {

DWORD SchemeForIndex(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kSchemeChoices.size()) return 0;
    return kSchemeChoices[static_cast<std::size_t>(index)].value;
}

}  // namespace app
