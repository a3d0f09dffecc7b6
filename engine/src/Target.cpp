// The target file: opened before any network work, closed, checked and put in place at the end.
#include <filesystem>
#include <string>

#include "CCorvaner2Impl.h"
#include "tolvarn2/engine/CCorvaner2.h"
#include "tolvarn2/engine/Challenge.h"
#include "tolvarn2/engine/EngineStrings.h"
#include "tolvarn2/platform/CFile.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/FileAttributes.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

using namespace engine;

namespace {

bool FileExists(const CString& path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool HoldsBytes(const CString& path) {
    CFileStatus status;
    return CFile::GetStatus(path, status) && status.m_size != 0;
}

std::string FolderOf(const CString& path) {
    const std::string folder = std::filesystem::path(path.str()).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// The detail of a failure to make or write a replacement where the old file, which stays
// until the new one replaces it, leaves no room.
void SetNoRoomDetail(DWORD code, const CString& replaced) {
    SetLastError(code);
    platform::SetLastErrorDetail(
        "the folder '" + FolderOf(replaced) + "' has no room for the new file beside the old one");
}

}  // namespace

bool CCorvaner2::DeleteDownloadedFile() { return DeleteFileA(m_targetPath) != FALSE; }

bool CCorvaner2::Impl::ReachesResumeOffset() {
    // The file is extended to the offset only once the answer has come; one it can never
    // reach fails here, before any network work.
    if (self.m_resumeOffset == 0) return true;
    try {
        self.m_file.Seek(static_cast<LONGLONG>(self.m_resumeOffset), CFile::begin);
    } catch (const CFileException& e) {
        ReportWinHttpError(IDS_FILE_SEEK_ERROR, static_cast<DWORD>(e.m_lOsError));
        return false;
    }
    return true;
}

bool CCorvaner2::Impl::OpenTarget() {
    // Opening a pipe would block until a reader comes; a folder, device or socket cannot
    // hold a download either.
    if (const DWORD kind = CFile::CheckWritableKind(self.m_targetPath); kind != 0) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, kind);
        return false;
    }
    if (!self.m_replacementToResume.IsEmpty()) return ResumeReplacement();
    if (!FileExists(self.m_targetPath)) {
        // The new file is ours only if it is locked by us from the moment it appears: a
        // download that finds it there first does not own it and never removes it. A new
        // file resumed at an offset is extended to it, as asked.
        if (self.m_file.CreateNew(self.m_targetPath)) {
            m_createdTarget = true;
            // The lock outlives the file's closing until a failed download has removed it.
            if (!m_targetLock.Duplicate(self.m_file)) {
                ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
                return false;
            }
            return ReachesResumeOffset();
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
            return false;
        }
        // Another download made it a moment ago: from here on it is an existing file.
    }
    if (self.m_resumeOffset == 0 && CFile::IsRegularFile(self.m_targetPath)) return OpenReplacement();

    // An existing target is opened without truncating it: it is cut or extended only
    // once an answer with a body has arrived, so a failure leaves it as it was.
    if (!self.m_file.Open(self.m_targetPath, CFile::modeNoTruncate | CFile::shareDenyWrite | CFile::modeWrite)) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
        return false;
    }
    // Resuming past the end of an existing file would put bytes into its middle that the
    // server never sent.
    CFileStatus status;
    if (self.m_resumeOffset != 0 && CFile::GetStatus(self.m_targetPath, status) &&
        self.m_resumeOffset > status.m_size) {
        self.m_file.Close();
        ReportWinHttpError(IDS_RESUME_BEYOND_END, ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

bool CCorvaner2::Impl::OpenReplacement() {
    // The old file stays whole until a complete new one replaces it; meanwhile it is
    // only locked against another download. A link stays a link to the new file.
    const CString replaced = CFile::FinalPath(self.m_targetPath);
    if (!m_targetLock.Open(replaced, CFile::shareDenyWrite | CFile::modeWrite)) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
        return false;
    }
    CFileException refused;
    if (self.m_file.CreateBeside(replaced, &refused)) {
        m_replacedPath = replaced;
        m_temporaryPath = self.m_file.GetFilePath();
        return true;
    }
    const auto code = static_cast<DWORD>(refused.m_lOsError);
    if (refused.m_cause == CFileException::diskFull) SetNoRoomDetail(code, replaced);
    if (refused.m_cause != CFileException::accessDenied) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, code);
        return false;
    }
    // The folder takes no new file, but the file itself may be written: in place then, under
    // the lock already taken, and the old content is at stake until the download completes.
    if (!self.m_file.Duplicate(m_targetLock)) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
        return false;
    }
    self.SetStatus(IDS_WRITING_IN_PLACE, FolderOf(replaced).c_str());
    return true;
}

bool CCorvaner2::Impl::ResumeReplacement() {
    // The old file is locked as for any overwrite; the kept temporary file goes on from the
    // offset once the answer has come.
    m_replacedPath = CFile::FinalPath(self.m_targetPath);
    m_temporaryPath = self.m_replacementToResume;
    if (!m_targetLock.Open(m_replacedPath, CFile::shareDenyWrite | CFile::modeWrite) ||
        !self.m_file.Open(m_temporaryPath, CFile::modeNoTruncate | CFile::shareDenyWrite | CFile::modeWrite)) {
        ReportWinHttpError(IDS_FILE_OPEN_ERROR, GetLastError());
        return false;
    }
    CFileStatus status;
    if (self.m_resumeOffset != 0 && CFile::GetStatus(m_temporaryPath, status) && self.m_resumeOffset > status.m_size) {
        ReportWinHttpError(IDS_RESUME_BEYOND_END, ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

void CCorvaner2::Impl::ReportWriteError(const CFileException& e) {
    const auto code = static_cast<DWORD>(e.m_lOsError);
    if (!m_temporaryPath.IsEmpty() && e.m_cause == CFileException::diskFull) SetNoRoomDetail(code, m_replacedPath);
    ReportWinHttpError(IDS_TRANSFER_ERROR, code);
}

bool CCorvaner2::Impl::FinishTarget(bool succeeded) {
    bool result = succeeded;
    const bool replacing = !m_temporaryPath.IsEmpty();
    // A descriptor of the replacement to the end, so that a failed rename can still tell
    // where the new file is when its folder has moved; without one it names the path it got.
    CFile replacement;
    if (replacing && result) replacement.Duplicate(self.m_file);
    if (self.m_file.IsOpen()) {
        try {
            // Where old data is at stake, the new data is on the disk before it takes its place.
            if (replacing && result) self.m_file.Sync();
        } catch (const CFileException& e) {
            ReportWriteError(e);
            result = false;
        }
        try {
            self.m_file.Close();
        } catch (const CFileException& e) {
            // Data that did not reach the disk is not a finished download.
            if (result) {
                ReportWriteError(e);
                result = false;
            }
        }
    }
    if (result && !self.CheckCompletedFile(replacing ? m_temporaryPath : self.m_targetPath)) result = false;
    if (replacing) {
        bool completeFileKept = false;
        if (result && !MoveFileExA(m_temporaryPath, m_replacedPath, MOVEFILE_REPLACE_EXISTING)) {
            // The new file is complete: it stays, and the report says where it is.
            const DWORD code = GetLastError();
            const CString kept = replacement.IsOpen() ? replacement.CurrentPath() : m_temporaryPath;
            SetLastError(code);
            platform::SetLastErrorDetail("the complete new file is '" + kept.str() + "'");
            ReportWinHttpError(IDS_TRANSFER_ERROR, code);
            result = false;
            completeFileKept = true;
        }
        if (!succeeded && self.m_keepPartialReplacement && HoldsBytes(m_temporaryPath)) {
            m_keptReplacement = m_temporaryPath;
        } else if (!result && !completeFileKept) {
            DeleteFileA(m_temporaryPath);
        }
        m_temporaryPath.Empty();
        m_replacedPath.Empty();
    }
    // Still under the lock, so no other download can have taken the file meanwhile.
    if (!result && m_createdTarget && !(self.m_keepPartialFile && HoldsBytes(self.m_targetPath)))
        self.DeleteDownloadedFile();
    m_createdTarget = false;
    if (m_targetLock.IsOpen()) {
        try {
            m_targetLock.Close();
        } catch (const CFileException&) {
            // Nothing was written through it: the old file is as it was.
        }
    }
    return result;
}

}  // namespace tolvarn2
