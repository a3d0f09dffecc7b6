/*
 * Registers the engine's message texts under their string ids, so that status and error reports
 * can be formatted by id. The constructor of CCorvaner2 and the error text functions call it,
 * whichever comes first, and later calls do nothing. The %1 in a text is where the error text,
 * response code or folder name goes.
 */
#include "tolvarn2/engine/EngineStrings.h"

#include <mutex>

#include "tolvarn2/platform/AfxResources.h"

namespace tolvarn2 {

namespace engine {

void RegisterEngineStrings() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it is done, so none goes on to
    // look up a text that is not yet registered.
    std::call_once(once, [] {
        platform::RegisterStrings({
            {IDS_GETTING_FILE_INFO, "Getting file information"},
            {IDS_DOWNLOAD_ERROR, "An error occurred while attempting to download the file, Error:%1"},
            {IDS_CONNECT_ERROR, "An error occurred connecting to the server, Error:%1"},
            {IDS_RESPONSE_ERROR, "Failed to receive a valid response from the server, Error:%1"},
            {IDS_HTTP_STATUS_ERROR, "Failed to receive a valid HTTP response from the server, Response Code:%1"},
            {IDS_TRANSFER_ERROR, "An error occurred while downloading the file, Error:%1"},
            {IDS_RETRIEVING_FILE, "Retrieving the file"},
            {IDS_FILE_OPEN_ERROR, "An error occured while opening the file to be downloaded, Error:%1"},
            {IDS_ABORTING, "Aborting transfer"},
            {IDS_FILE_SEEK_ERROR, "An error occurred while seeking to the end of the file to be downloaded, Error:%1"},
            {IDS_RESUME_BEYOND_END, "The resume offset lies beyond the end of the file to be downloaded"},
            {IDS_SHORTER_THAN_OFFSET,
                "Failed to resume: the server's file is shorter than the resume offset, Response Code:%1"},
            {IDS_WRITING_IN_PLACE,
                "The folder '%1' takes no new file, so the old file is written over in place: its old content is "
                "lost if this download fails"},
        });
    });
}

}  // namespace engine

}  // namespace tolvarn2
