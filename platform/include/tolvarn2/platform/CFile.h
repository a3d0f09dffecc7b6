// A file on a POSIX descriptor. Seek, SetLength, GetLength, Write, Read, Flush and Close
// throw CFileException (by value) carrying errno in m_lOsError.
//
// Small writes are held in a write-behind buffer, so many small writes cost few system
// calls. It is written out when full and by Seek, SetLength, GetLength, Read, Flush and
// Close; a failure to write it is thrown by whichever of these calls meets it, and the
// bytes it held are dropped.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>

#include "tolvarn2/platform/CString.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

class CFileException {
public:
    enum Cause { none = 0, genericException, fileNotFound, accessDenied, diskFull, endOfFile };

    CFileException() = default;
    CFileException(int cause, LONG osError, const CString& fileName = CString())
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}

    int m_cause = none;
    LONG m_lOsError = 0;
    CString m_strFileName;
};

struct CFileStatus {
    ULONGLONG m_size = 0;
    std::time_t m_mtime = 0;
    BYTE m_attribute = 0;  // FILE_ATTRIBUTE_* bits
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareDenyWrite = 0x0020,  // an exclusive advisory lock (flock) while open
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // False on failure with errno in GetLastError (and in error, when given); a file that
    // another shareDenyWrite open holds gives ERROR_SHARING_VIOLATION.
    BOOL Open(LPCSTR path, UINT flags, CFileException* error = nullptr);
    // Creates path as a new file for writing that holds the shareDenyWrite lock from the
    // moment it appears, so no other opener can take the lock first. False as for Open, with
    // ERROR_FILE_EXISTS when path exists already.
    BOOL CreateNew(LPCSTR path, CFileException* error = nullptr);
    // Creates a new file for writing beside path, named "NAME.incomplete-XXXXXX" after it
    // (NAME cut short where the whole would not fit the folder's longest name), exclusively
    // (O_EXCL), with path's permission bits, its owner and group where this user may give
    // them, and the shareDenyWrite lock. False as for Open.
    BOOL CreateBeside(LPCSTR path, CFileException* error = nullptr);
    // Opens a second descriptor of other's open file; it shares other's lock, which then
    // holds until both are closed. False as for Open.
    BOOL Duplicate(const CFile& other);
    ULONGLONG Seek(LONGLONG offset, UINT from);
    void SetLength(ULONGLONG length);
    ULONGLONG GetLength() const;
    void Write(const void* data, UINT count);
    // Writes at offset straight to the system, past the write-behind buffer and without
    // moving the position, so that several threads may place bytes in one file at once.
    void WriteAt(ULONGLONG offset, const void* data, UINT count);
    UINT Read(void* data, UINT count);
    // Hands the buffered bytes to the system.
    void Flush();
    // Flushes, then waits until the file's data is on the disk (fdatasync).
    void Sync();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const CString& GetFilePath() const { return m_path; }
    // Where the open file is now, after renames of it or of its folders; GetFilePath() when
    // the system cannot tell.
    CString CurrentPath() const;

    static BOOL GetStatus(LPCSTR path, CFileStatus& status);
    // 0 when path can be written as a file: it is missing, a regular file or /dev/null;
    // otherwise the code that says what it names (ERROR_DIRECTORY, ERROR_PATH_IS_*).
    static DWORD CheckWritableKind(LPCSTR path);
    static bool IsRegularFile(LPCSTR path);
    // The path with every symbolic link resolved; the path itself when it cannot be resolved.
    static CString FinalPath(LPCSTR path);

private:
    [[noreturn]] void Throw(int osError) const;
    // Writes the buffered bytes out; errno on failure, 0 on success. They are gone either way.
    int WriteBuffered() const;

    int m_fd = -1;
    CString m_path;
    // Made at the first small write, without filling it; mutable because GetLength, a
    // const call, must write it out before it measures.
    mutable std::unique_ptr<char[]> m_buffer;
    mutable std::size_t m_buffered = 0;
};

}  // namespace tolvarn2
#pragma GCC visibility pop
