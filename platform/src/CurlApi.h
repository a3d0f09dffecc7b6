// The one place libcurl's header comes in: every backend file that calls libcurl includes
// this, so what the platform takes from libcurl is found from here.
#pragma once

#include <curl/curl.h>

namespace tolvarn2 {}  // namespace tolvarn2
