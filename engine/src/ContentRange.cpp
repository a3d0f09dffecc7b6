#include "ContentRange.h"

#include <cctype>
#include <charconv>

namespace engine {

std::optional<ULONGLONG> ContentRangeStart(std::string_view value) {
    constexpr std::string_view unit = "bytes";
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value.size() <= unit.size()) return std::nullopt;
    for (std::size_t i = 0; i < unit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != unit[i]) return std::nullopt;
    }
    value.remove_prefix(unit.size());
    if (value.front() != ' ') return std::nullopt;
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);

    ULONGLONG first = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
    if (error != std::errc() || end == value.data() || end == value.data() + value.size() || *end != '-') {
        return std::nullopt;
    }
    return first;
}

}  // namespace engine
