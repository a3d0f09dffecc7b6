/*
 * Creates password files with the help of command-line tools. htpasswd writes its file itself; for
 * the digest file openssl supplies only the hash, and the line is put together here.
 */
#include "PasswordFiles.h"

#include "TextFiles.h"
#include "peers/Process.h"

namespace peers {

bool WriteHtpasswd(const std::string& path, const std::string& user, const std::string& password, std::string& error) {
    // -b takes the password from the arguments, so nothing prompts; -c creates the file anew,
    // replacing an existing one.
    const RunResult result = Run({"htpasswd", "-b", "-c", path, user, password});
    if (result.exitCode != 0) {
        error = "htpasswd failed (" + std::to_string(result.exitCode) + "): " + result.output;
        return false;
    }
    return true;
}

bool WriteHtdigest(const std::string& path, const std::string& user, const std::string& realm,
    const std::string& password, std::string& error) {
    const std::string secret = user + ":" + realm + ":" + password;
    // "md5" fills $0 and the secret becomes $1, so the shell does not interpret its characters.
    // printf adds no newline, which would change the hash.
    const RunResult md5 = Run({"sh", "-c", "printf '%s' \"$1\" | openssl dgst -md5 -r", "md5", secret});
    // With -r the hash comes first, followed by a space. The length check rejects output that does
    // not start with 32 digits' worth of text.
    const std::string hash = md5.output.substr(0, md5.output.find(' '));
    if (md5.exitCode != 0 || hash.size() != 32) {
        error = "openssl dgst -md5 failed: " + md5.output;
        return false;
    }
    if (!WriteTextFile(path, user + ":" + realm + ":" + hash + "\n")) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace peers
