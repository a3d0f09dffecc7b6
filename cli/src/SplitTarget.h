// The file the ranges of a split download land in, which the split download holds for all
// of them, with the engine's rules for a target: the target itself when it is new or
// continued, else a temporary file beside an older file, which replaces it only once
// complete, and locked against other downloads throughout.
#pragma once

#include <string>

#include "DownloadState.h"
#include "tolvarn2/platform/CFile.h"

using namespace tolvarn2;

namespace cli {

class SplitTarget {
public:
    enum class Opening {
        Opened,
        Failed,      // the report is in error
        Unsuitable,  // an older file whose folder takes no temporary file: only one writer in place can replace it
    };
    Opening Open(const DownloadState& state, std::string& error);

    // The target itself is written, so what is on disk can be recorded with it.
    bool InPlace() const { return m_replacedPath.empty(); }
    // The file the bytes go into.
    const std::string& Path() const { return InPlace() ? m_target : m_temporaryPath; }

    // From any thread; errno on failure, else 0.
    int WriteAt(ULONGLONG offset, const BYTE* data, DWORD count);

    // Cuts the complete file to length and closes it, a temporary file once its data is on
    // the disk; false with the report in error.
    bool Finish(ULONGLONG length, std::string& error);
    // The finished temporary file replaces the older one (in place nothing is left to do);
    // false with the report in error, and a complete file that could not take its place stays.
    bool Replace(std::string& error);
    // Ends a download that did not succeed: a temporary file goes, and a target this download
    // created unless keep (what it holds can be continued).
    void Abandon(bool keep);

private:
    std::string m_target;
    std::string m_replacedPath;  // the older file a temporary one replaces, links resolved
    std::string m_temporaryPath;
    bool m_created = false;
    CFile m_file;
    CFile m_targetLock;  // on the older file while the temporary one is written
};

}  // namespace cli
