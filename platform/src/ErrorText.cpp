// Message texts by error code: ours for the HTTP layer's codes and our own codes, the C
// library's for errno values.
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/WinTypes.h"
#include "tolvarn2/platform/winhttp.h"

namespace tolvarn2 {

namespace platform {
namespace {

// The text is a view of a string literal, which lives as long as the program, so the table needs
// no allocation.
struct CodeText {
    DWORD code;
    std::string_view text;
};

// CodeOnlyText searches these rows from the top before it asks the C library, so a text here wins
// for a code that both could name. The array size is deduced from the rows. The texts have no
// closing full stop, since ErrorMessageText may append a colon and a detail.
constexpr std::array kOwnTexts{
    CodeText{ERROR_INVALID_HANDLE, "The handle is not valid"},
    CodeText{ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation"},
    CodeText{ERROR_INVALID_DATA, "The data is not valid"},
    CodeText{ERROR_NOT_SUPPORTED, "The request is not supported"},
    CodeText{ERROR_INVALID_PASSWORD, "The password is not correct"},
    CodeText{ERROR_INVALID_PARAMETER, "A parameter is not valid"},
    CodeText{ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data"},
    CodeText{ERROR_SHARING_VIOLATION, "The file is locked: another download is writing to it"},
    CodeText{ERROR_FILE_EXISTS, "The file exists already"},
    CodeText{ERROR_DIRECTORY, "The path names a folder, not a file"},
    CodeText{ERROR_PATH_IS_PIPE, "The path names a pipe (FIFO), not a file"},
    CodeText{ERROR_PATH_IS_DEVICE, "The path names a device, not a file"},
    CodeText{ERROR_PATH_IS_SOCKET, "The path names a socket, not a file"},
    CodeText{
        ERROR_TRUST_FILE_UNREADABLE, "The file of trusted certificate authorities cannot be read as PEM certificates"},
    CodeText{ERROR_WINHTTP_OUT_OF_HANDLES, "No more handles could be created"},
    CodeText{ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
    CodeText{ERROR_WINHTTP_INTERNAL_ERROR, "An internal error occurred in the HTTP client"},
    CodeText{ERROR_WINHTTP_INVALID_URL, "The URL is not valid"},
    CodeText{ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL does not use a supported scheme (http or https)"},
    CodeText{ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name could not be resolved"},
    CodeText{ERROR_WINHTTP_INVALID_OPTION, "The option is not valid"},
    CodeText{ERROR_WINHTTP_OPTION_NOT_SETTABLE, "The option can only be read, not set"},
    CodeText{ERROR_WINHTTP_LOGIN_FAILURE, "The login attempt failed"},
    CodeText{ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was cancelled"},
    CodeText{ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, "The handle is of the wrong type for this operation"},
    CodeText{ERROR_WINHTTP_INCORRECT_HANDLE_STATE, "The handle is in the wrong state for this operation"},
    CodeText{ERROR_WINHTTP_CANNOT_CONNECT, "A connection to the server could not be made"},
    CodeText{ERROR_WINHTTP_CONNECTION_ERROR, "The connection to the server was reset or ended unexpectedly"},
    CodeText{ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "The server's certificate has expired or is not yet valid"},
    CodeText{ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "The server's certificate does not match the server's name"},
    CodeText{ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "The server requires a client certificate"},
    CodeText{
        ERROR_WINHTTP_SECURE_INVALID_CA, "The server's certificate was issued by an authority that is not trusted"},
    CodeText{ERROR_WINHTTP_HEADER_NOT_FOUND, "The requested header was not found"},
    CodeText{ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server's response could not be understood"},
    CodeText{ERROR_WINHTTP_REDIRECT_FAILED, "The redirection failed"},
    CodeText{ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "An error occurred in the secure channel"},
    CodeText{ERROR_WINHTTP_SECURE_FAILURE, "The server's certificate is not valid"},
    CodeText{ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, "The server's certificate is not meant for identifying a server"},
};

// Kept per thread like the last error code it belongs to, so a failure on one thread does not
// change the messages of another.
thread_local std::string t_lastErrorDetail;

// The errno values Linux defines.
constexpr DWORD kFirstErrno = 1;
constexpr DWORD kLastErrno = 133;

// Gives the text for a code alone, without the detail. The result is empty for a code that is
// neither in the table nor in the errno range, 0 among them.
std::string CodeOnlyText(DWORD code) {
    for (const CodeText& entry : kOwnTexts) {
        if (entry.code == code) return std::string(entry.text);
    }
    // Outside this range strerror_r would produce an "Unknown error" text, and callers could not
    // tell that the code has no message.
    if (code < kFirstErrno || code > kLastErrno) return {};
    std::array<char, 256> buffer{};
    // The GNU form: returns either the buffer or a static text.
    return strerror_r(static_cast<int>(code), buffer.data(), buffer.size());
}

}  // namespace

// Call this after SetLastError, which clears the detail. It affects the calling thread only, and
// an empty string removes the detail.
void SetLastErrorDetail(std::string detail) { t_lastErrorDetail = std::move(detail); }

// The detail describes the thread's last error, so it is added only when the code asked for is
// that one. With ERROR_WINHTTP_TIMEOUT as the last error and the detail "no answer", that code
// gives "The operation timed out: no answer", while any other code gives its plain text. A code
// without a text stays empty even if a detail is set.
std::string ErrorMessageText(DWORD code) {
    std::string text = CodeOnlyText(code);
    if (!text.empty() && code == GetLastError() && !t_lastErrorDetail.empty()) text += ": " + t_lastErrorDetail;
    return text;
}

}  // namespace platform

}  // namespace tolvarn2
