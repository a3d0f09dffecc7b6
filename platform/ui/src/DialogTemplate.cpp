// The dialog template registry and the dialog-initialisation records.
#include "tolvarn2/platform/DialogTemplate.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tolvarn2 {

namespace platform {

namespace {

// Keeps the program's dialog templates by id and converts the records that fill controls to and
// from bytes. Registering and finding share one registry and hold its mutex while they use it.
// BuildDialogInit writes what ParseDialogInit reads: control id, message, text length and text for
// each record, low byte first, with an id of 0 as the end mark.
struct TemplateRegistry {
    std::mutex mutex;
    std::map<UINT, std::shared_ptr<const DialogTemplate>> templates;
    // Replaced templates are kept, so a pointer handed out earlier stays valid.
    std::vector<std::shared_ptr<const DialogTemplate>> replaced;
};

TemplateRegistry& TheTemplates() {
    static TemplateRegistry registry;
    return registry;
}

void PutWord(std::vector<BYTE>& out, WORD value) {
    out.push_back(static_cast<BYTE>(value & 0xFF));
    out.push_back(static_cast<BYTE>(value >> 8));
}

void PutDword(std::vector<BYTE>& out, DWORD value) {
    PutWord(out, static_cast<WORD>(value & 0xFFFF));
    PutWord(out, static_cast<WORD>(value >> 16));
}

}  // namespace

void RegisterDialogTemplate(UINT id, DialogTemplate dialogTemplate) {
    TemplateRegistry& registry = TheTemplates();
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.templates[id];
    if (slot) registry.replaced.push_back(slot);
    slot = std::make_shared<const DialogTemplate>(std::move(dialogTemplate));
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    TemplateRegistry& registry = TheTemplates();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.templates.find(id);
    return found != registry.templates.end() ? found->second.get() : nullptr;
}

std::vector<BYTE> BuildDialogInit(std::span<const DialogInitRecord> records) {
    std::vector<BYTE> out;
    for (const DialogInitRecord& record : records) {
        // The id must not be 0, which a reader takes for the end of the list.
        PutWord(out, record.controlId);
        PutWord(out, record.message);
        // The length counts the closing zero: "OK" is stored with length 3, and its record takes 8
        // + 3 = 11 bytes.
        PutDword(out, static_cast<DWORD>(record.text.size() + 1));
        out.insert(out.end(), record.text.begin(), record.text.end());
        out.push_back(0);
    }
    PutWord(out, 0);
    return out;
}

bool ParseDialogInit(std::span<const BYTE> data, std::vector<DialogInitRecord>& records) {
    records.clear();
    std::size_t at = 0;
    const auto word = [&](std::size_t offset) { return static_cast<WORD>(data[offset] | (data[offset + 1] << 8)); };
    while (true) {
        // at never passes data.size(), so the subtraction cannot wrap. Data that stops without the
        // end mark fails, and the records read until then stay in the vector.
        if (data.size() - at < 2) return false;
        const WORD controlId = word(at);
        if (controlId == 0) return true;
        if (data.size() - at < 8) return false;
        const WORD message = word(at + 2);
        const DWORD length = static_cast<DWORD>(word(at + 4)) | (static_cast<DWORD>(word(at + 6)) << 16);
        at += 8;
        // Compared with the bytes left rather than by adding to at, so a huge length cannot
        // overflow the test.
        if (length > data.size() - at) return false;
        std::string text(reinterpret_cast<const char*>(data.data() + at), length);
        // The stored text ends at its zero; a record without one keeps all its bytes.
        if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
        records.push_back({controlId, message, std::move(text)});
        // Steps over the full stored length, even where the text was cut at an earlier zero.
        at += length;
    }
}

}  // namespace platform

}  // namespace tolvarn2
