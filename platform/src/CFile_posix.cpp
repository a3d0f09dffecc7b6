// CFile on a POSIX file descriptor.
#include "tolvarn2/platform/CFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ModeAttributes.h"
#include "tolvarn2/platform/CString.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

namespace {

// Big enough that a download read a KiB at a time makes one write(2) per 64 reads; a
// write at least this large goes out as it is.
constexpr std::size_t kWriteBehindBytes = 64 * 1024;

// errno of the failure, or 0 once all count bytes are written.
int WriteAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int CauseOf(int osError) {
    switch (osError) {
        case ENOENT:
        case ENOTDIR:
            return CFileException::fileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return CFileException::accessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return CFileException::diskFull;
        default:
            return CFileException::genericException;
    }
}

// Another holder of the lock is another download writing the file, which deserves its own text.
int LockErrorCode(int osError) { return osError == EWOULDBLOCK ? static_cast<int>(ERROR_SHARING_VIOLATION) : osError; }

// What CreateBeside adds to the name: ".incomplete-" and six letters.
constexpr std::size_t kTemporarySuffixLength = 18;

// The path of a temporary file without its suffix: path itself, its last name cut short at
// a character boundary where the suffix would make it longer than the folder allows.
std::string TemporaryStem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = nameStart == 0 ? std::string(".") : path.substr(0, nameStart);
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t longest = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    const std::size_t room = longest > kTemporarySuffixLength ? longest - kTemporarySuffixLength : 0;
    if (path.size() - nameStart <= room) return path;
    std::size_t cut = nameStart + room;
    while (cut > nameStart && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
    return path.substr(0, cut);
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Gives the new file the owner and group of the file it is to replace, as a writer in place
// would keep them: both as root, else the group where it is one of this user's.
void KeepOwnerAndGroup(int fd, const struct stat& target) {
    if (::fchown(fd, target.st_uid, target.st_gid) == 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), target.st_gid) == 0) return;
    // Neither is this user's to give: the new file stays the user's own, as any file it makes.
}

// Six letters from one getrandom(2): std::random_device probes the processor's random
// instructions on each construction, tens of microseconds inside a virtual machine, which
// every download that makes a file paid. A name taken already is tried again, so the slight
// bias of a byte modulo 36 costs nothing.
std::string RandomSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t count = ::getrandom(bytes + got, sizeof bytes - got, 0);
        // Without a random source the rest stay 'a': still a name tried with O_EXCL.
        if (count < 0 && errno != EINTR) break;
        if (count > 0) got += static_cast<std::size_t>(count);
    }
    std::string suffix(sizeof bytes, ' ');
    for (std::size_t i = 0; i < sizeof bytes; ++i) suffix[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    return suffix;
}

int AccessFlags(UINT flags) {
    if ((flags & CFile::modeReadWrite) != 0) return O_RDWR;
    if ((flags & CFile::modeWrite) != 0) return O_WRONLY;
    return O_RDONLY;
}

}  // namespace

CFile::~CFile() {
    if (m_fd < 0) return;
    // Nothing can be reported from here; whoever needs to know closes first.
    static_cast<void>(WriteBuffered());
    ::close(m_fd);
}

int CFile::WriteBuffered() const {
    if (m_buffered == 0) return 0;
    const std::size_t count = m_buffered;
    m_buffered = 0;
    return WriteAll(m_fd, m_buffer.get(), count);
}

void CFile::Flush() {
    if (const int failure = WriteBuffered()) Throw(failure);
}

void CFile::Sync() {
    Flush();
    if (::fdatasync(m_fd) != 0) Throw(errno);
}

BOOL CFile::Open(LPCSTR path, UINT flags, CFileException* error) {
    const auto fail = [&](int osError) {
        SetLastError(static_cast<DWORD>(osError));
        if (error != nullptr) *error = CFileException(CauseOf(osError), osError, CString(path));
        return FALSE;
    };
    if (path == nullptr) return fail(EINVAL);
    if (m_fd >= 0) return fail(EBUSY);

    const bool create = (flags & modeCreate) != 0;
    // Truncation waits until the lock is held, so a file that another holder keeps
    // locked is left untouched.
    const bool truncate = create && (flags & modeNoTruncate) == 0;
    const int fd = ::open(path, AccessFlags(flags) | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return fail(errno);

    if ((flags & shareDenyWrite) != 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        ::close(fd);
        return fail(LockErrorCode(lockError));
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int truncateError = errno;
        ::close(fd);
        return fail(truncateError);
    }
    m_fd = fd;
    m_path = CString(path);
    return TRUE;
}

BOOL CFile::CreateNew(LPCSTR path, CFileException* error) {
    const auto fail = [&](int osError) {
        const DWORD code = osError == EEXIST ? ERROR_FILE_EXISTS : static_cast<DWORD>(osError);
        SetLastError(code);
        if (error != nullptr) *error = CFileException(CauseOf(osError), static_cast<LONG>(code), CString(path));
        return FALSE;
    };
    if (path == nullptr) return fail(EINVAL);
    if (m_fd >= 0) return fail(EBUSY);
    if (*path == '\0') return fail(ENOENT);
    // An unnamed file is locked before a link gives it its name, so whoever else opens it
    // finds it locked; linkat fails with EEXIST when another file took the name first.
    int fd = ::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
            const int linkError = errno;
            ::close(fd);
            return fail(linkError);
        }
    } else if (errno == EOPNOTSUPP || errno == EISDIR) {
        // A file system without unnamed files: created by name, then locked, which leaves
        // another opener a moment to take the lock first.
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return fail(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = LockErrorCode(errno);
            ::close(fd);
            return fail(lockError);
        }
    } else {
        return fail(errno);
    }
    m_fd = fd;
    m_path = CString(path);
    return TRUE;
}

BOOL CFile::CreateBeside(LPCSTR path, CFileException* error) {
    const auto fail = [&](int osError) {
        SetLastError(static_cast<DWORD>(osError));
        if (error != nullptr) *error = CFileException(CauseOf(osError), osError, CString(path));
        return FALSE;
    };
    if (path == nullptr) return fail(EINVAL);
    if (m_fd >= 0) return fail(EBUSY);
    struct stat target {};
    if (::stat(path, &target) != 0) return fail(errno);
    const mode_t permissions = target.st_mode & 07777;
    const std::string stem = TemporaryStem(path);
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string name = stem + ".incomplete-" + RandomSuffix();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(errno);
        }
        KeepOwnerAndGroup(fd, target);
        // The umask may have taken bits away, and a new owner the set-ID bits: the new file
        // gets exactly the target's.
        if (::fchmod(fd, permissions) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int failure = LockErrorCode(errno);
            ::close(fd);
            ::unlink(name.c_str());
            return fail(failure);
        }
        m_fd = fd;
        m_path = CString(name);
        return TRUE;
    }
    return fail(EEXIST);
}

BOOL CFile::Duplicate(const CFile& other) {
    const auto fail = [](int osError) {
        SetLastError(static_cast<DWORD>(osError));
        return FALSE;
    };
    if (m_fd >= 0) return fail(EBUSY);
    if (other.m_fd < 0) return fail(EBADF);
    const int fd = ::fcntl(other.m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(errno);
    m_fd = fd;
    m_path = other.m_path;
    return TRUE;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    int whence = SEEK_SET;
    if (from == current)
        whence = SEEK_CUR;
    else if (from == end)
        whence = SEEK_END;
    else if (from != begin)
        Throw(EINVAL);
    Flush();
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (position < 0) Throw(errno);
    return static_cast<ULONGLONG>(position);
}

void CFile::SetLength(ULONGLONG length) {
    if (length > static_cast<ULONGLONG>(INT64_MAX)) Throw(EFBIG);
    Flush();
    // A file that has the length already is left alone: ext4 writes a file out at its close
    // once it was truncated to empty, which every new download would pay for.
    struct stat status {};
    if (::fstat(m_fd, &status) == 0 && static_cast<ULONGLONG>(status.st_size) == length) return;
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) Throw(errno);
}

ULONGLONG CFile::GetLength() const {
    if (const int failure = WriteBuffered()) Throw(failure);
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) Throw(errno);
    return static_cast<ULONGLONG>(status.st_size);
}

void CFile::Write(const void* data, UINT count) {
    if (m_fd < 0) Throw(EBADF);
    const auto* bytes = static_cast<const char*>(data);
    if (m_buffered + count > kWriteBehindBytes) Flush();
    if (count >= kWriteBehindBytes) {
        if (const int failure = WriteAll(m_fd, bytes, count)) Throw(failure);
        return;
    }
    if (!m_buffer) m_buffer.reset(new char[kWriteBehindBytes]);
    std::memcpy(m_buffer.get() + m_buffered, bytes, count);
    m_buffered += count;
    if (m_buffered == kWriteBehindBytes) Flush();
}

void CFile::WriteAt(ULONGLONG offset, const void* data, UINT count) {
    if (m_fd < 0) Throw(EBADF);
    if (offset > static_cast<ULONGLONG>(INT64_MAX) - count) Throw(EFBIG);
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const ssize_t written = ::pwrite(m_fd, bytes, count, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            Throw(errno);
        }
        bytes += written;
        offset += static_cast<ULONGLONG>(written);
        count -= static_cast<UINT>(written);
    }
}

UINT CFile::Read(void* data, UINT count) {
    Flush();
    auto* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(m_fd, bytes + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            Throw(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<UINT>(done);
}

void CFile::Close() {
    if (m_fd < 0) return;
    const int writeFailure = WriteBuffered();
    const int fd = m_fd;
    m_fd = -1;
    // The descriptor is gone whatever close reports, so it is never closed twice.
    const int closeFailure = ::close(fd) != 0 && errno != EINTR ? errno : 0;
    if (writeFailure != 0) Throw(writeFailure);
    if (closeFailure != 0) Throw(closeFailure);
}

CString CFile::CurrentPath() const {
    if (m_fd < 0) return m_path;
    std::string link(PATH_MAX, '\0');
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    const ssize_t length = ::readlink(self.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size() || link[0] != '/') return m_path;
    link.resize(static_cast<std::size_t>(length));
    return CString(link);
}

BOOL CFile::GetStatus(LPCSTR path, CFileStatus& status) {
    struct stat info {};
    if (path == nullptr || ::stat(path, &info) != 0) return FALSE;
    status.m_size = static_cast<ULONGLONG>(info.st_size);
    status.m_mtime = info.st_mtime;
    status.m_attribute = static_cast<BYTE>(platform::AttributesOf(info.st_mode));
    return TRUE;
}

DWORD CFile::CheckWritableKind(LPCSTR path) {
    struct stat info {};
    if (path == nullptr || ::stat(path, &info) != 0 || S_ISREG(info.st_mode)) return 0;
    if (S_ISDIR(info.st_mode)) return ERROR_DIRECTORY;
    if (S_ISFIFO(info.st_mode)) return ERROR_PATH_IS_PIPE;
    if (S_ISSOCK(info.st_mode)) return ERROR_PATH_IS_SOCKET;
    struct stat null {};
    // Writing into /dev/null is a download that keeps nothing, which a host may want.
    if (S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && null.st_rdev == info.st_rdev) return 0;
    return ERROR_PATH_IS_DEVICE;
}

bool CFile::IsRegularFile(LPCSTR path) {
    struct stat info {};
    return path != nullptr && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

CString CFile::FinalPath(LPCSTR path) {
    if (path == nullptr) return CString();
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return CString(path);
    CString result(resolved);
    std::free(resolved);
    return result;
}

void CFile::Throw(int osError) const { throw CFileException(CauseOf(osError), osError, m_path); }

}  // namespace tolvarn2
