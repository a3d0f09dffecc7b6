#include "SplitTarget.h"

#include <filesystem>

#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/FileAttributes.h"

using namespace tolvarn2;

namespace cli {
namespace {

std::string Report(UINT stringId, DWORD error) { return WinHttpErrorText(stringId, error).str(); }

// Nothing was written through the file, or the download has failed already.
void CloseQuietly(CFile& file) {
    try {
        file.Close();
    } catch (const CFileException&) {
    }
}

}  // namespace

SplitTarget::Opening SplitTarget::Open(const DownloadState& state, std::string& error) {
    m_target = state.resolved.target;
    if (state.inPlace) {
        std::error_code missing;
        if (!std::filesystem::exists(m_target, missing)) {
            // Locked from the moment it appears, so that it is ours to remove.
            if (!m_file.CreateNew(m_target.c_str())) {
                error = Report(engine::IDS_FILE_OPEN_ERROR, GetLastError());
                return Opening::Failed;
            }
            m_created = true;
            return Opening::Opened;
        }
        // Never cut: what is on disk is what a continued download keeps.
        if (!m_file.Open(m_target.c_str(), CFile::modeNoTruncate | CFile::shareDenyWrite | CFile::modeWrite)) {
            error = Report(engine::IDS_FILE_OPEN_ERROR, GetLastError());
            return Opening::Failed;
        }
        return Opening::Opened;
    }
    const std::string replaced = CFile::FinalPath(m_target.c_str()).str();
    if (!m_targetLock.Open(replaced.c_str(), CFile::shareDenyWrite | CFile::modeWrite)) {
        error = Report(engine::IDS_FILE_OPEN_ERROR, GetLastError());
        return Opening::Failed;
    }
    CFileException refused;
    if (!m_file.CreateBeside(replaced.c_str(), &refused)) {
        CloseQuietly(m_targetLock);
        if (refused.m_cause == CFileException::accessDenied) return Opening::Unsuitable;
        error = Report(engine::IDS_FILE_OPEN_ERROR, static_cast<DWORD>(refused.m_lOsError));
        return Opening::Failed;
    }
    m_replacedPath = replaced;
    m_temporaryPath = m_file.GetFilePath().str();
    return Opening::Opened;
}

int SplitTarget::WriteAt(ULONGLONG offset, const BYTE* data, DWORD count) {
    try {
        m_file.WriteAt(offset, data, count);
    } catch (const CFileException& e) {
        return static_cast<int>(e.m_lOsError);
    }
    return 0;
}

bool SplitTarget::Finish(ULONGLONG length, std::string& error) {
    try {
        m_file.SetLength(length);
        // Where old data is at stake, the new data is on the disk before it takes its place.
        if (!InPlace()) m_file.Sync();
        m_file.Close();
    } catch (const CFileException& e) {
        error = Report(engine::IDS_TRANSFER_ERROR, static_cast<DWORD>(e.m_lOsError));
        return false;
    }
    return true;
}

bool SplitTarget::Replace(std::string& error) {
    if (InPlace()) return true;
    if (!MoveFileExA(m_temporaryPath.c_str(), m_replacedPath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD code = GetLastError();
        platform::SetLastErrorDetail("the complete new file is '" + m_temporaryPath + "'");
        error = Report(engine::IDS_TRANSFER_ERROR, code);
        CloseQuietly(m_targetLock);
        return false;
    }
    CloseQuietly(m_targetLock);
    return true;
}

void SplitTarget::Abandon(bool keep) {
    // Still under the lock, so that no other download can have taken the file meanwhile.
    if (!InPlace()) {
        DeleteFileA(m_temporaryPath.c_str());
    } else if (m_created && !keep) {
        DeleteFileA(m_target.c_str());
    }
    CloseQuietly(m_file);
    CloseQuietly(m_targetLock);
}

}  // namespace cli
