// The resource registry: string and binary resources by number, and the application name.
// Layers register at start-up or lazily from any thread; lookups come from any thread.
#include "tolvarn2/platform/AfxResources.h"
#include "tolvarn2/platform/CString.h"

#include <cerrno>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvarn2 {

namespace {

// Registered texts and data are copied into storage that is never freed before exit, so
// a pointer handed out stays valid even if the same number is registered again.
struct Registry {
    std::shared_mutex mutex;
    std::deque<std::string> texts;
    std::deque<std::vector<BYTE>> blobs;
    std::map<UINT, const char*> strings;
    std::map<std::pair<std::string, UINT>, std::span<const BYTE>> resources;
    const char* appName = nullptr;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

const char* Keep(Registry& registry, const char* text) {
    return registry.texts.emplace_back(text != nullptr ? text : "").c_str();
}

// One left-to-right pass, so an insert that itself holds "%1" or "%2" stays as it is.
void Substitute(CString& result, UINT id, std::span<const LPCSTR> inserts) {
    const char* format = platform::FindString(id);
    if (format == nullptr) {
        result.Empty();
        return;
    }
    const std::string_view text(format);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' &&
            static_cast<std::size_t>(text[i + 1] - '0') <= inserts.size()) {
            const LPCSTR insert = inserts[static_cast<std::size_t>(text[i + 1] - '1')];
            if (insert != nullptr) out += insert;
            ++i;
        } else {
            out += text[i];
        }
    }
    result = CString(out);
}

}  // namespace

namespace platform {

void RegisterStrings(std::initializer_list<StringResource> strings) {
    RegisterStrings(std::span<const StringResource>(strings.begin(), strings.size()));
}

void RegisterStrings(std::span<const StringResource> strings) {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.mutex);
    for (const StringResource& entry : strings) registry.strings[entry.id] = Keep(registry, entry.text);
}

const char* FindString(UINT id) {
    Registry& registry = TheRegistry();
    std::shared_lock lock(registry.mutex);
    const auto found = registry.strings.find(id);
    return found != registry.strings.end() ? found->second : nullptr;
}

void RegisterResource(const char* type, UINT id, std::span<const BYTE> data) {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.mutex);
    const std::vector<BYTE>& kept = registry.blobs.emplace_back(data.begin(), data.end());
    registry.resources[{type != nullptr ? type : "", id}] = std::span<const BYTE>(kept);
}

std::span<const BYTE> FindResource(const char* type, UINT id) {
    Registry& registry = TheRegistry();
    std::shared_lock lock(registry.mutex);
    const auto found = registry.resources.find({type != nullptr ? type : "", id});
    return found != registry.resources.end() ? found->second : std::span<const BYTE>();
}

void SetAppName(const char* name) {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.mutex);
    registry.appName = name != nullptr ? Keep(registry, name) : nullptr;
}

}  // namespace platform

void AfxFormatString1(CString& result, UINT id, LPCSTR insert1) {
    const LPCSTR inserts[] = {insert1};
    Substitute(result, id, inserts);
}

void AfxFormatString2(CString& result, UINT id, LPCSTR insert1, LPCSTR insert2) {
    const LPCSTR inserts[] = {insert1, insert2};
    Substitute(result, id, inserts);
}

LPCSTR AfxGetAppName() {
    Registry& registry = TheRegistry();
    std::shared_lock lock(registry.mutex);
    return registry.appName != nullptr ? registry.appName : program_invocation_short_name;
}

}  // namespace tolvarn2
