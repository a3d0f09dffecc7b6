// The engine object of one range request of a split download: it has no target of its own,
// and hands the bytes of its answer to the split download, which places them in the file.
#pragma once

#include "cli/CorvanDownloader.h"

namespace cli {

// Where the answer of one range request goes.
class RangeSink {
public:
    virtual ~RangeSink() = default;
    // The answer has come, before its first byte is placed; false ends the request.
    virtual bool Answered(const CorvanDownloader& downloader) = 0;
    // Places the bytes. False ends the request: they reach past the range (its end moved
    // since the request was made), or writing them failed (writeError: errno).
    virtual bool Place(const BYTE* data, DWORD count, int& writeError) = 0;
};

class RangeDownloader : public CorvanDownloader {
public:
    // plan: without a target or a checksum; the range is the engine's m_resumeOffset and m_rangeEnd.
    RangeDownloader(ConsoleDisplay& display, CredentialPrompt* prompt, TransferPlan plan, RangeSink& sink);

protected:
    bool OnReceivedData(const BYTE* data, DWORD count) override;

private:
    RangeSink& m_sink;
    bool m_answered = false;
};

}  // namespace cli
