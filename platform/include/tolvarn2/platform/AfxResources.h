// String resources by number, the application name, and binary resources by type and
// number. Each layer registers its own tables at start-up.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

namespace platform {

struct StringResource {
    UINT id;
    const char* text;
};
void RegisterStrings(std::initializer_list<StringResource> strings);
void RegisterStrings(std::span<const StringResource> strings);
// Null when the number has no string.
const char* FindString(UINT id);

// Binary resources (dialog templates, clips, icons), by type name and number.
void RegisterResource(const char* type, UINT id, std::span<const BYTE> data);
std::span<const BYTE> FindResource(const char* type, UINT id);  // empty when absent

void SetAppName(const char* name);

}  // namespace platform

// String id with every %1 (and %2) replaced; the result is empty when id has no string.
void AfxFormatString1(CString& result, UINT id, LPCSTR insert1);
void AfxFormatString2(CString& result, UINT id, LPCSTR insert1, LPCSTR insert2);
// The application's name: set by the host, else the program's file name.
LPCSTR AfxGetAppName();

}  // namespace tolvarn2
#pragma GCC visibility pop
