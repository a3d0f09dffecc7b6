// FILE_ATTRIBUTE_* bits of a file's POSIX mode.
#pragma once

#include <sys/stat.h>

#include "tolvarn2/platform/FileAttributes.h"

namespace tolvarn2 {

namespace platform {

inline DWORD AttributesOf(mode_t mode) {
    DWORD attributes = 0;
    if (S_ISDIR(mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace platform

}  // namespace tolvarn2
