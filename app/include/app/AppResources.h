// The application's resources: template 102 with its list items, the credentials
// question 103, the application title 57344 and icon group 122.
#pragma once

#include "tolvarn2/platform/WinTypes.h"

using namespace tolvarn2;

namespace app {

inline constexpr UINT IDD_SETTINGS = 102;
inline constexpr UINT IDD_CREDENTIALS = 103;
inline constexpr UINT IDR_MAINFRAME = 122;  // icon group
inline constexpr UINT IDS_APP_TITLE = 57344;

inline constexpr int IDC_DOWNLOAD = 1005;
inline constexpr int IDC_URL = 1006;
inline constexpr int IDC_FILE = 1007;
inline constexpr int IDC_SERVER_USER = 1008;
inline constexpr int IDC_SERVER_PASSWORD = 1009;
inline constexpr int IDC_RESUME_OFFSET = 1010;
inline constexpr int IDC_PROXY_USER = 1011;
inline constexpr int IDC_PROXY_PASSWORD = 1012;
inline constexpr int IDC_CONNECTION_TYPE = 1013;
inline constexpr int IDC_PROMPT_OVERWRITE = 1014;
inline constexpr int IDC_PROMPT_PROXY = 1015;
inline constexpr int IDC_PROMPT_SERVER = 1016;
inline constexpr int IDC_PROXY_SERVER = 1017;
inline constexpr int IDC_SPEED_LIMIT = 1018;
inline constexpr int IDC_NO_REDIRECT = 1019;
inline constexpr int IDC_SERVER_PREAUTH = 1020;
inline constexpr int IDC_PROXY_PREAUTH = 1021;
inline constexpr int IDC_REFERRER = 1022;
inline constexpr int IDC_ACCEPT_TYPES = 1023;
inline constexpr int IDC_PROXY_SCHEME = 1024;
inline constexpr int IDC_SERVER_SCHEME = 1025;
inline constexpr int IDC_IGNORE_UNKNOWN_CA = 1028;
inline constexpr int IDC_IGNORE_WRONG_USAGE = 1029;
inline constexpr int IDC_IGNORE_CERT_CN_INVALID = 1030;
inline constexpr int IDC_IGNORE_CERT_DATE_INVALID = 1031;
inline constexpr int IDC_CHOOSE_FILE = 1032;  // "..." at the end of the file field

// The credentials question of template 103.
inline constexpr int IDC_CREDENTIALS_USER = 1040;
inline constexpr int IDC_CREDENTIALS_PASSWORD = 1041;

// Registers the application's resources once per process; the progress dialog's and the
// engine's own register themselves.
void RegisterAppResources();

}  // namespace app
