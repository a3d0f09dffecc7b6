// A termination signal while a question is open answers it as Escape would, then closes
// the dialog under it.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <string>

#include "DialogTesting.h"
#include "app/CTolvarnProgressDlg.h"
#include "peers/Nginx.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/TerminationSignals.h"

using namespace tolvarn2;

namespace {

// Tells the test once its start runs, which opens the overwrite question.
class StartedProgress : public CTolvarnProgressDlg {
public:
    std::promise<void> m_started;

protected:
    BOOL OnInitDialog() override {
        m_started.set_value();
        return CTolvarnProgressDlg::OnInitDialog();
    }
};

TEST(TerminationSignal, AnOpenYesNoQuestionIsAnsweredNoAndNothingIsSent) {
    peers::Nginx nginx;
    ASSERT_TRUE(nginx.Ok()) << nginx.Error();
    nginx.PutFile("file.bin", 1000);
    const peers::TempDir dir;
    ASSERT_TRUE(dir.Ok()) << dir.Error();
    const std::string target = dir.File("there.bin");
    std::ofstream(target, std::ios::binary) << "kept";
    platform::CloseWindowsOnTerminationSignals();

    // A real message box: it has no Cancel button, so only its answer as Escape closes it.
    StartedProgress dialog;
    dialog.m_url = nginx.HttpUrl("/files/file.bin").c_str();
    dialog.m_targetPath = target.c_str();
    dialog.m_promptOverwrite = true;
    std::future<void> started = dialog.m_started.get_future();
    dialogtest::UserThread user([&] {
        if (started.wait_for(std::chrono::seconds(10)) == std::future_status::ready) kill(getpid(), SIGHUP);
    });
    const dialogtest::Watchdog watchdog(std::chrono::seconds(20), [&] { dialog.EndDialog(IDABORT); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    user.Join();

    EXPECT_EQ(platform::ReceivedTerminationSignal(), SIGHUP);
    EXPECT_EQ(ReadWholeFile(target), "kept");
    EXPECT_TRUE(nginx.Accesses().empty());
}

}  // namespace
