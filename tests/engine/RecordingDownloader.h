// A downloader that records what its hooks see, and lets tests reach the protected ones.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "WholeFiles.h"
#include "tolvarn2/engine/CCorvaner2.h"

using namespace tolvarn2;

// Stands in for a host's subclass of the engine: each override notes its call, then usually hands
// over to the base class so the real behaviour still runs. The error, status, length and progress
// hooks only record and do not call the base. Tests steer a run by filling the std::function
// members, which are optional and run on whatever thread calls the hook. Only progressCalls is
// atomic, so the plain vectors must not be read from another thread while hooks may still be
// adding to them.
class RecordingDownloader : public CCorvaner2 {
public:
    using CCorvaner2::GetOpenRequestFlags;
    using CCorvaner2::IsAborted;
    using CCorvaner2::m_hConnection;
    using CCorvaner2::m_hRequest;
    using CCorvaner2::m_hSession;
    using CCorvaner2::m_serviceType;
    using CCorvaner2::SetStatus;

    // Every hook call in order, as "Name" or "Name:argument".
    std::vector<std::string> calls;
    // Holds the texts alone, in order, so a test can compare the whole sequence without filtering
    // the call log.
    std::vector<std::string> statuses;
    std::vector<std::string> errors;  // the composed report texts
    std::vector<ULONGLONG> progressTotals;
    std::vector<ULONGLONG> progressExpected;
    std::vector<bool> progressKnown;
    std::vector<ULONGLONG> contentLengths;
    std::atomic<int> progressCalls{0};  // readable from another thread

    // Test actions run inside the hooks.
    std::function<void()> onFirstProgress;
    std::function<void(ULONGLONG total)> onProgress;
    std::function<void()> onReceived;
    std::function<void(const BYTE*, DWORD)> onData;
    // Stands in for the user's answer when set; it may change the error through the reference, and
    // its result becomes the hook's result.
    std::function<bool(DWORD&)> prompt;
    // What CheckCompletedFile answers; each call records the path and the file's bytes.
    bool completedFileAccepted = true;
    std::vector<std::string> checkedPaths;
    std::vector<std::string> checkedContents;

    // The overrides are public so tests can call the hooks directly.
    bool CreateSession() override {
        // Logged before the base call, as in the other forwarding hooks, so a step that fails
        // still shows up in the log.
        calls.emplace_back("CreateSession");
        return CCorvaner2::CreateSession();
    }
    bool CreateConnection() override {
        calls.emplace_back("CreateConnection");
        return CCorvaner2::CreateConnection();
    }
    bool CreateRequest() override {
        calls.emplace_back("CreateRequest");
        return CCorvaner2::CreateRequest();
    }
    bool SetServerCredentials(DWORD scheme) override {
        calls.push_back("SetServerCredentials:" + std::to_string(scheme));
        return CCorvaner2::SetServerCredentials(scheme);
    }
    bool SetProxyCredentials(DWORD scheme) override {
        calls.push_back("SetProxyCredentials:" + std::to_string(scheme));
        return CCorvaner2::SetProxyCredentials(scheme);
    }
    bool ApplyClientCertificate() override {
        calls.emplace_back("ApplyClientCertificate");
        return CCorvaner2::ApplyClientCertificate();
    }
    DWORD ChooseAuthScheme(DWORD supported) override {
        calls.push_back("ChooseAuthScheme:" + std::to_string(supported));
        return CCorvaner2::ChooseAuthScheme(supported);
    }
    DWORD ChooseProxyAuthScheme(DWORD supported) override {
        // The base picks the proxy scheme through the virtual ChooseAuthScheme, so one call with
        // 31 logs "ChooseProxyAuthScheme:31" and then "ChooseAuthScheme:31".
        calls.push_back("ChooseProxyAuthScheme:" + std::to_string(supported));
        return CCorvaner2::ChooseProxyAuthScheme(supported);
    }
    void OnWinHttpError(UINT id, DWORD error) override {
        // The text is composed before anything is recorded: with an error of 0 it comes from the
        // thread's last error, which other calls in between could change.
        const CString text = WinHttpErrorText(id, error);
        calls.push_back("OnWinHttpError:" + std::to_string(id));
        errors.push_back(text.str());
    }
    void OnHttpStatusError(UINT id, DWORD number) override {
        calls.push_back("OnHttpStatusError:" + std::to_string(id) + ":" + std::to_string(number));
        errors.push_back(HttpStatusErrorText(id, number).str());
    }
    CString GetRequestHeaders() override {
        calls.emplace_back("GetRequestHeaders");
        return CCorvaner2::GetRequestHeaders();
    }
    bool PromptForCredentials(DWORD& error) override {
        calls.emplace_back("PromptForCredentials");
        return prompt ? prompt(error) : CCorvaner2::PromptForCredentials(error);
    }
    void SetStatus(const char* text) override {
        // Numbered statuses arrive here too, once their text has been looked up, so the log shows
        // the text and not the number.
        calls.push_back(std::string("SetStatus:") + text);
        statuses.emplace_back(text);
    }
    void OnGotContentLength(ULONGLONG length) override {
        calls.push_back("OnGotContentLength:" + std::to_string(length));
        contentLengths.push_back(length);
    }
    void OnProgress(ULONGLONG total, bool known, ULONGLONG expected) override {
        // Only the first progress report enters the call log, which keeps the log's length
        // independent of how many chunks arrive; the vectors keep every report.
        if (progressTotals.empty()) calls.emplace_back("OnProgress");
        progressTotals.push_back(total);
        progressKnown.push_back(known);
        progressExpected.push_back(expected);
        // Raised after the vectors are filled and before the test actions run, so an action
        // already sees its own report counted.
        ++progressCalls;
        if (progressTotals.size() == 1 && onFirstProgress) onFirstProgress();
        if (onProgress) onProgress(total);
    }
    bool CheckCompletedFile(const CString& path) override {
        calls.emplace_back("CheckCompletedFile");
        checkedPaths.push_back(path.str());
        // Reads the file during the call, so the copy shows what the check saw even if the file is
        // later moved or deleted.
        checkedContents.push_back(ReadWholeFile(path.str()));
        // A refusal set by the test skips the base check; otherwise the base still has the final
        // word.
        return completedFileAccepted && CCorvaner2::CheckCompletedFile(path);
    }
    bool OnReceivedData(const BYTE* data, DWORD count) override {
        // Both actions run before the base handles the chunk, so an Abort made in them already
        // applies to this chunk and makes the base return false. Chunks are left out of the call
        // log.
        if (onReceived) onReceived();
        if (onData) onData(data, count);
        return CCorvaner2::OnReceivedData(data, count);
    }
};
