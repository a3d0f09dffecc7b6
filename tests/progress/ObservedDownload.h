// The progress dialog with windows into what it shows: its status texts as they come,
// what its controls hold when the worker has finished, and a way for a test's thread to
// act once the dialog is up.
#pragma once

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "tolvarn2/platform/Messages.h"
#include "tolvarn2/progress/CCorvanDlg2.h"
#include "tolvarn2/progress/ProgressResources.h"

using namespace tolvarn2;

class ObservedDownload : public CCorvanDlg2 {
public:
    // What the dialog shows when the worker's end arrives, before it decides how to end.
    struct Finish {
        std::string status;
        std::string fileFrom;
        std::string timeLeft;
        std::string rate;
        std::string caption;
        int position = 0;
        bool cancelEnabled = true;
        bool animationPlaying = false;
        bool animationPlayingAfter = false;  // once the dialog has handled the end
    };

    // Window messages a test thread sends to run code on the user-interface thread.
    static constexpr UINT kSavePicture = WM_APP + 1;

    ObservedDownload() : m_shown(m_up.get_future().share()) {}

    const platform::MessageMap& GetMessageMap() const override {
        static const platform::MessageMap map(CCorvanDlg2::GetMessageMap(),
            {
                platform::MessageEntry(WM_USER + 1, &ObservedDownload::OnFinishedObserved),
                platform::MessageEntry(kSavePicture, &ObservedDownload::OnSavePicture),
            });
        return map;
    }

    // A dialog that a fault keeps open is aborted after 20 s, and the test fails.
    INT_PTR DoModal() override {
        const dialogtest::Watchdog watchdog(std::chrono::seconds(20), [this] { Abort(); });
        return CCorvanDlg2::DoModal();
    }

    // Waits (bounded) until OnInitDialog has run; false if it did not in time.
    bool WaitUntilUp() const { return m_shown.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

    std::vector<std::string> Statuses() const {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }

    const std::optional<Finish>& AtFinish() const { return m_finish; }
    const CString& FileName() const { return m_fileName; }
    const CString& ErrorText() const { return m_errorText; }
    bool PictureSaved() const { return m_pictureSaved; }
    using CCorvanDlg2::SetStatus;

protected:
    BOOL OnInitDialog() override {
        const BOOL result = CCorvanDlg2::OnInitDialog();
        m_up.set_value();
        return result;
    }

    void SetStatus(const char* text) override {
        CCorvanDlg2::SetStatus(text);
        std::lock_guard lock(m_mutex);
        m_statuses.emplace_back(text);
    }

private:
    LRESULT OnFinishedObserved(WPARAM wParam, LPARAM lParam) {
        Finish finish;
        finish.status = dialogtest::ControlText(*this, progress::IDC_STATUS);
        finish.fileFrom = dialogtest::ControlText(*this, progress::IDC_FILE_FROM);
        finish.timeLeft = dialogtest::ControlText(*this, progress::IDC_TIME_LEFT);
        finish.rate = dialogtest::ControlText(*this, progress::IDC_TRANSFER_RATE);
        finish.caption = dialogtest::WindowText(*this);
        finish.position = m_ctrlProgress.GetPos();
        if (const CWnd* cancel = GetDlgItem(IDCANCEL)) finish.cancelEnabled = cancel->IsWindowEnabled() != FALSE;
        finish.animationPlaying = m_ctrlAnimate.IsPlaying() != FALSE;
        const LRESULT result = OnThreadFinished(wParam, lParam);
        finish.animationPlayingAfter = m_ctrlAnimate.IsPlaying() != FALSE;
        m_finish = finish;
        return result;
    }

    // lParam: the file name, a const char*.
    LRESULT OnSavePicture(WPARAM, LPARAM lParam) {
        m_pictureSaved = dialogtest::SavePicture(*this, reinterpret_cast<const char*>(lParam));
        return 0;
    }

    std::promise<void> m_up;
    std::shared_future<void> m_shown;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_statuses;
    std::optional<Finish> m_finish;
    bool m_pictureSaved = false;
};
