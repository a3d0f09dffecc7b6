/*
 * Passes each block through the base class's check, tells the sink once that the answer has come,
 * then has it place the bytes; a false from either ends the request.
 */
#include "RangeDownloader.h"

#include "DownloadState.h"
#include "tolvarn2/engine/EngineStrings.h"

using namespace tolvarn2;

namespace cli {

RangeDownloader::RangeDownloader(ConsoleDisplay& display, CredentialPrompt* prompt, TransferPlan plan, RangeSink& sink)
    : CorvanDownloader(display, prompt, Now, std::move(plan)), m_sink(sink) {}

bool RangeDownloader::OnReceivedData(const BYTE* data, DWORD count) {
    // The base checks the answer first; without a target it writes nothing.
    if (!CorvanDownloader::OnReceivedData(data, count)) return false;
    if (!m_answered) {
        m_answered = true;
        if (!m_sink.Answered(*this)) return false;
    }
    int writeError = 0;
    if (m_sink.Place(data, count, writeError)) return true;
    // Only a failed write is reported; bytes past the range's end leave writeError at 0.
    if (writeError != 0) OnWinHttpError(engine::IDS_TRANSFER_ERROR, static_cast<DWORD>(writeError));
    return false;
}

}  // namespace cli
