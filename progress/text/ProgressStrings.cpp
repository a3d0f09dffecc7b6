/*
 * Registers the wording of the progress texts under their numeric ids, once per process however
 * many text functions ask for it.
 */
#include "tolvarn2/progress/ProgressStrings.h"

#include <mutex>

#include "tolvarn2/platform/AfxResources.h"

namespace tolvarn2 {

namespace progress {

void RegisterProgressStrings() {
    static std::once_flag once;
    // A thread that arrives during the first registration waits here until it is done, so no
    // caller goes on to format with a half-filled table.
    std::call_once(once, [] {
        // %1 and %2 mark where the inserts go, and a row must take as many inserts as its caller
        // passes.
        platform::RegisterStrings({
            {IDS_FILE_FROM, "%1 from %2"},
            {IDS_CONNECTED_TO, "Connected to %1"},
            {IDS_RESOLVING_NAME, "Resolving name: %1"},
            {IDS_RESOLVED_NAME, "Resolved name to %1"},
            {IDS_CONNECTING_TO, "Connecting to %1"},
            {IDS_REDIRECTING_TO, "Redirecting to %1"},
            {IDS_PERCENT_COMPLETED, "%1% of %2 Completed"},
            {IDS_SIZE_OF_TOTAL, "%1 of %2"},
            {IDS_SECONDS, "%1 sec"},
            {IDS_MINUTES, "%1 min"},
            {IDS_MINUTES_SECONDS, "%1 min %2 sec"},
            {IDS_BYTES, "%1 Bytes"},
            {IDS_KILOBYTES, "%1 KB"},
            {IDS_MEGABYTES, "%1 MB"},
            {IDS_TIME_LEFT, "%1 (%2 copied)"},
            {IDS_BYTES_PER_SEC, "%1 Bytes/Sec"},
            {IDS_KB_PER_SEC, "%1 KB/Sec"},
            {IDS_OVERWRITE_QUESTION, "The file '%1' already exists.\nDo you want to replace it?"},
        });
    });
}

}  // namespace progress

}  // namespace tolvarn2
