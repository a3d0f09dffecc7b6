/*
 * Runs the download dialog against local HTTP servers and checks what the user sees, what reaches
 * the server and what is left on disk. A test fills in the dialog's public fields, calls DoModal,
 * which blocks until the dialog ends, and then reads the recorded statuses, the final error and
 * the snapshot of the controls taken at the finish. A MessageBoxes object has to exist before
 * DoModal so that it can answer and record the boxes. Tests that act during a transfer start a
 * UserThread before DoModal and join it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "ObservedDownload.h"
#include "peers/FaultServer.h"
#include "peers/Nginx.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/AfxResources.h"

using namespace tolvarn2;

namespace {

using dialogtest::MessageBoxes;

constexpr std::size_t kFileSize = 200000;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The pattern file, honouring "Range: bytes=N-".
void ServePatternFile(peers::Connection& connection) {
    const std::string body = peers::PatternBytes(0, kFileSize);
    const std::string range = connection.Request().Header("range");
    // With start position 0, rfind can match only at the front, so this is a prefix test. A header
    // that does not begin this way gets the full 200 answer.
    if (range.rfind("bytes=", 0) == 0) {
        // stoul stops at the dash, so "bytes=100-" gives 100. The reply then announces "bytes
        // 100-199999/200000" and carries the remaining 199900 bytes. An end position after the
        // dash is ignored.
        const std::size_t offset = std::stoul(range.substr(6));
        connection.Respond(206,
            {{"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(kFileSize - 1) + "/" +
                                   std::to_string(kFileSize)}},
            body.substr(offset));
    } else {
        connection.Respond(200, {}, body);
    }
}

// Serves the pattern file under /files/ and answers /auth with a Basic challenge that
// never accepts.
void RouteFiles(peers::FaultServer& server) {
    server.Route("/files/", &ServePatternFile);
    server.Route("/auth", [](peers::Connection& connection) {
        connection.Respond(401, {{"WWW-Authenticate", "Basic realm=\"files\""}}, "no");
    });
}

// One nginx serves the whole suite, which works because the tests only download from it. The fault
// server and the directory are made anew for each test, so request counts and target files start
// from nothing.
class ProgressDialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_nginx = std::make_unique<peers::Nginx>();
        // Files are added only when the server came up. A failed start is reported later, by
        // SetUp, with the server's own error text.
        if (s_nginx->Ok()) {
            s_nginx->PutFile("outcome.bin", kFileSize);
            // Sixteen times the size of setup.exe, so about 64 seconds at the same slow rate:
            // enough time to cancel in the middle of the transfer.
            s_nginx->PutFile("big.bin", 4u << 20);
            s_nginx->PutFile("setup.exe", 256u << 10);  // four seconds at the slow rate
        }
    }
    static void TearDownTestSuite() { s_nginx.reset(); }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // servers and the directory without checking them again.
        ASSERT_TRUE(s_nginx->Ok()) << s_nginx->Error();
        ASSERT_TRUE(m_dir.Ok()) << m_dir.Error();
        ASSERT_TRUE(m_server.Ok()) << m_server.Error();
        RouteFiles(m_server);
    }

    static std::unique_ptr<peers::Nginx> s_nginx;
    peers::TempDir m_dir;
    peers::FaultServer m_server;
};

std::unique_ptr<peers::Nginx> ProgressDialogTest::s_nginx;

// Separates three kinds of ending: success, a failure of a running download, and a URL that is
// refused before the worker starts. Only the error status brings a box; declined credentials and
// unusable URLs end with IDCANCEL and no text.
TEST_F(ProgressDialogTest, EachWayOfEndingGivesItsResultAndMessage) {
    struct Case {
        const char* name;
        std::string url;
        INT_PTR result;
        std::vector<std::string> boxes;
        bool workerRan;
    };
    const Case cases[] = {
        {"success", s_nginx->HttpUrl("/files/outcome.bin"), IDOK, {}, true},
        {"error status", s_nginx->HttpUrl("/status/404"), IDCANCEL,
            {"Failed to receive a valid HTTP response from the server, Response Code:404"}, true},
        {"credentials declined without a report", m_server.Url("/auth"), IDCANCEL, {}, true},
        {"empty URL", "", IDCANCEL, {}, false},
        {"blank URL", "   ", IDCANCEL, {}, false},
        {"path without a server", "/files/outcome.bin", IDCANCEL, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own target, so the file left by the success case cannot influence a
        // later one.
        const std::string target = m_dir.File(std::string(c.name) + ".bin");
        MessageBoxes boxes;
        ObservedDownload dialog;
        dialog.m_url = c.url.c_str();
        dialog.m_targetPath = target.c_str();

        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(boxes.Texts(), c.boxes);
        // The final error has to be the text of the box, and empty when no box was shown. No case
        // expects more than one box, so front() is enough.
        EXPECT_EQ(dialog.FinalError().str(), c.boxes.empty() ? "" : c.boxes.front());
        for (const auto& box : boxes.Shown()) {
            EXPECT_EQ(box.type, MB_OK);
            EXPECT_EQ(box.caption.str(), AfxGetAppName());
        }
        // The finish snapshot exists only when the worker ran, so its absence shows that the
        // dialog gave up before any download started.
        EXPECT_EQ(dialog.AtFinish().has_value(), c.workerRan);
        if (!c.workerRan) {
            EXPECT_TRUE(dialog.Statuses().empty());
        }
        if (c.result == IDOK) {
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 200000-byte strings.
            EXPECT_TRUE(ReadWholeFile(target) == peers::PatternBytes(0, kFileSize));
        } else {
            EXPECT_FALSE(Exists(target));  // a new file of a failed download is removed
        }
    }
}

// Without the error box nothing waits for a click: the host gets the error the box would
// have shown, and the other ends are as before.
TEST_F(ProgressDialogTest, WithoutTheErrorBoxTheHostGetsTheError) {
    const struct {
        std::string url;
        INT_PTR result;
        std::string error;
    } cases[] = {
        {s_nginx->HttpUrl("/status/404"), IDCANCEL,
            "Failed to receive a valid HTTP response from the server, Response Code:404"},
        {s_nginx->HttpUrl("/files/outcome.bin"), IDOK, ""},
        {m_server.Url("/auth"), IDCANCEL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        MessageBoxes boxes;
        ObservedDownload dialog;
        dialog.m_url = c.url.c_str();
        dialog.m_targetPath = m_dir.File("quiet.bin").c_str();
        dialog.m_showErrorBox = false;
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_TRUE(boxes.Shown().empty());
        EXPECT_EQ(dialog.FinalError().str(), c.error);
        // The cases share one target name, so the file of the successful download has to go before
        // the next case starts. Removing a file that does not exist is no error here.
        std::filesystem::remove(m_dir.File("quiet.bin"));
    }
}

// However often it is run again, an aborted dialog sends nothing and ends quietly.
TEST_F(ProgressDialogTest, AnAbortedDialogStaysAborted) {
    const std::string target = m_dir.File("aborted.bin");
    MessageBoxes boxes;
    CCorvanDlg2 dialog;
    dialog.m_url = m_server.Url("/files/a.bin").c_str();
    dialog.m_targetPath = target.c_str();
    dialog.Abort();
    // The abort comes before the first DoModal, and the second run shows that running the dialog
    // does not clear it.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(dialog.DoModal(), IDCANCEL) << "run " << run;
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_TRUE(m_server.Requests().empty());
    // Stricter than the check for requests: not even a connection without a request may have been
    // opened.
    EXPECT_EQ(m_server.ConnectionCount(), 0u);
    EXPECT_FALSE(Exists(target));
}

TEST_F(ProgressDialogTest, SuccessShowsCompletionAndEveryStatusOnTheStatusLine) {
    MessageBoxes boxes;
    ObservedDownload dialog;
    dialog.m_url = s_nginx->HttpUrl("/files/outcome.bin").c_str();
    dialog.m_targetPath = m_dir.File("done.bin").c_str();
    // Fatal, because the checks below describe only a download that succeeded.
    ASSERT_EQ(dialog.DoModal(), IDOK);

    ASSERT_TRUE(dialog.AtFinish().has_value());
    const ObservedDownload::Finish& finish = *dialog.AtFinish();
    EXPECT_EQ(finish.caption, "100% of outcome.bin Completed");
    EXPECT_EQ(finish.position, 100);
    EXPECT_EQ(finish.fileFrom, "outcome.bin from 127.0.0.1");
    EXPECT_TRUE(finish.cancelEnabled);
    // Clip 126 plays while the file comes in and stops at the end.
    EXPECT_TRUE(finish.animationPlaying);
    EXPECT_FALSE(finish.animationPlayingAfter);
    const std::vector<std::string> statuses = dialog.Statuses();
    ASSERT_FALSE(statuses.empty());
    // The status line at the finish has to hold the last status reported, so no later text may
    // have replaced it unrecorded.
    EXPECT_EQ(finish.status, statuses.back());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connected to 127.0.0.1"), statuses.end());
}

// Refusing has to leave the old file untouched and the server uncontacted. The question comes only
// when overwriting is prompted for and the download starts at offset 0; a resumed download adds to
// the existing file, so there is nothing to ask.
TEST_F(ProgressDialogTest, OverwriteQuestionDecidesWhetherAnythingIsSent) {
    struct Case {
        const char* name;
        bool promptOverwrite;
        ULONGLONG resumeOffset;
        std::string existing;
        int answer;
        INT_PTR result;
        bool asked;
        std::string content;  // of the target afterwards
        std::size_t requests;
    };
    const std::string whole = peers::PatternBytes(0, kFileSize);
    // The two cases that expect no question still answer IDNO, so a box shown by mistake would
    // also change the result. In "resuming" the file holds the first 100 bytes and the server
    // sends the other 199900, which together make up the whole pattern.
    const Case cases[] = {
        {"answered no", true, 0, "keep me", IDNO, IDCANCEL, true, "keep me", 0},
        {"answered yes", true, 0, "keep me", IDYES, IDOK, true, whole, 1},
        {"not wanted", false, 0, "keep me", IDNO, IDOK, false, whole, 1},
        {"resuming", true, 100, whole.substr(0, 100), IDNO, IDOK, false, whole, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case, because the request and connection counts below are totals since
        // its start.
        peers::FaultServer server;
        ASSERT_TRUE(server.Ok());
        RouteFiles(server);
        const std::string target = m_dir.File(std::string(c.name) + ".bin");
        WriteFile(target, c.existing);
        // The answerer refers to the loop's current case, which outlives it: both end with this
        // iteration, the box object first.
        MessageBoxes boxes([&](const platform::MessageBoxRequest&) { return c.answer; });
        ObservedDownload dialog;
        dialog.m_url = server.Url("/files/a.bin").c_str();
        dialog.m_targetPath = target.c_str();
        dialog.m_promptOverwrite = c.promptOverwrite;
        dialog.m_resumeOffset = c.resumeOffset;

        EXPECT_EQ(dialog.DoModal(), c.result);
        if (c.asked) {
            ASSERT_EQ(boxes.Shown().size(), 1u);
            EXPECT_EQ(
                boxes.Shown()[0].text.str(), "The file '" + target + "' already exists.\nDo you want to replace it?");
            // The mask removes the icon and default-button bits, so only the set of buttons is
            // compared.
            EXPECT_EQ(boxes.Shown()[0].type & MB_TYPEMASK, MB_YESNO);
        } else {
            EXPECT_TRUE(boxes.Shown().empty());
        }
        EXPECT_TRUE(ReadWholeFile(target) == c.content);
        EXPECT_EQ(server.Requests().size(), c.requests);
        // Equal counts mean one connection for each request and none when the answer was no.
        EXPECT_EQ(server.ConnectionCount(), c.requests);
        // The check for an empty list keeps a download that sent nothing from causing an invalid
        // access here; the count above has already reported it.
        if (c.resumeOffset != 0 && !server.Requests().empty()) {
            EXPECT_EQ(server.Requests()[0].Header("range"), "bytes=100-");
        }
    }
}

// The line is the file name, " from " and the host without its port. A query string stays in the
// name, a trailing slash leaves the name empty, and the path "/" alone is shown as it is.
TEST_F(ProgressDialogTest, FileAndServerLineNamesWhatFollowsTheLastSeparator) {
    m_server.Route("/", &ServePatternFile);  // the server's root is a file too
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(m_server.Port());
    struct Case {
        std::string url;
        std::string fileName;
        std::string line;
        std::string urlAfter;
    };
    const Case cases[] = {
        {m_server.Url("/files/setup.exe"), "setup.exe", "setup.exe from 127.0.0.1", m_server.Url("/files/setup.exe")},
        {m_server.Url("/files/"), "", " from 127.0.0.1", m_server.Url("/files/")},
        {m_server.Url("/"), "/", "/ from 127.0.0.1", m_server.Url("/")},
        {m_server.Url("/files/report.pdf?x=1"), "report.pdf?x=1", "report.pdf?x=1 from 127.0.0.1",
            m_server.Url("/files/report.pdf?x=1")},
        // Without a scheme the URL gains "http://", and the engine downloads that.
        {hostAndPort + "/files/report.pdf", "report.pdf", "report.pdf from 127.0.0.1",
            "http://" + hostAndPort + "/files/report.pdf"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        MessageBoxes boxes;
        ObservedDownload dialog;
        dialog.m_url = c.url.c_str();
        // Targets are numbered because the expected names cannot serve as file names here: one is
        // empty and one is "/".
        dialog.m_targetPath = m_dir.File("name" + std::to_string(n++)).c_str();
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.FileName().str(), c.fileName);
        ASSERT_TRUE(dialog.AtFinish().has_value());
        EXPECT_EQ(dialog.AtFinish()->fileFrom, c.line);
        // The dialog writes the completed URL back to its field, so a host reads the address with
        // the scheme, not the text it put in.
        EXPECT_EQ(dialog.m_url.str(), c.urlAfter);
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

// The name is shown as the user would type it; the request keeps the escapes.
TEST_F(ProgressDialogTest, FileNameIsShownDecodedAndRequestedEncoded) {
    MessageBoxes boxes;
    ObservedDownload dialog;
    dialog.m_url = m_server.Url("/files/a%20b.txt").c_str();
    dialog.m_targetPath = m_dir.File("a b.txt").c_str();
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_TRUE(dialog.AtFinish().has_value());
    EXPECT_EQ(dialog.AtFinish()->fileFrom, "a b.txt from 127.0.0.1");
    EXPECT_EQ(dialog.AtFinish()->caption, "100% of a b.txt Completed");
    const std::vector<peers::HttpRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server must see "%20" unchanged. A decoded space would break the request line, whose
    // parts are separated by spaces.
    EXPECT_EQ(requests[0].target, "/files/a%20b.txt");
}

// Both ways out have to take the same path: the status becomes "Aborting transfer", Cancel is
// disabled so that it cannot be pressed again, and the partial file is removed.
TEST_F(ProgressDialogTest, CancelAndCloseAbortASlowTransferWithoutAMessage) {
    enum class Action { CancelButton, CloseBox };
    for (const Action action : {Action::CancelButton, Action::CloseBox}) {
        SCOPED_TRACE(action == Action::CancelButton ? "Cancel" : "close box");
        const std::string target = m_dir.File("slow.bin");
        MessageBoxes boxes;
        ObservedDownload dialog;
        dialog.m_url = s_nginx->HttpUrl("/slow/big.bin").c_str();
        dialog.m_targetPath = target.c_str();

        // Written by the user thread and read here only after Join, which orders the two accesses,
        // so a plain bool is enough.
        bool flowing = false;
        // Has to start before DoModal, which does not return until this thread ends the dialog.
        dialogtest::UserThread user([&] {
            if (!dialog.WaitUntilUp()) return;
            // Cancel only once the body is coming in, so the abort hits a transfer.
            flowing = dialogtest::WaitUntil([&] {
                const CWnd* bar = dialog.GetDlgItem(progress::IDC_PROGRESS);
                return bar != nullptr && bar->SendMessage(PBM_GETPOS) >= 1;
            });
            if (action == Action::CancelButton) {
                if (CWnd* cancel = dialog.GetDlgItem(IDCANCEL)) cancel->SendMessage(BM_CLICK);
            } else {
                dialog.SendMessage(WM_CLOSE);
            }
        });
        const INT_PTR result = dialog.DoModal();
        // The thread may still be inside a call that needs this thread, and Join keeps serving
        // such calls.
        user.Join();

        EXPECT_TRUE(flowing);
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(boxes.Shown().empty());
        ASSERT_TRUE(dialog.AtFinish().has_value());
        EXPECT_EQ(dialog.AtFinish()->status, "Aborting transfer");
        EXPECT_FALSE(dialog.AtFinish()->cancelEnabled);
        EXPECT_FALSE(Exists(target));
    }
}

TEST_F(ProgressDialogTest, MidDownloadPictureShowsBarRateAndTimeLeft) {
    MessageBoxes boxes;
    ObservedDownload dialog;
    dialog.m_url = s_nginx->HttpUrl("/slow/setup.exe").c_str();
    dialog.m_targetPath = m_dir.File("setup.exe").c_str();

    // Both texts are filled by the user thread and checked after Join. They keep the values of the
    // last round, so they describe the dialog while the transfer was running.
    std::string rate;
    std::string timeLeft;
    dialogtest::UserThread user([&] {
        if (!dialog.WaitUntilUp()) return;
        // The first rate sample comes after a second, a quarter of the way.
        dialogtest::WaitUntil([&] {
            rate = dialogtest::ControlText(dialog, progress::IDC_TRANSFER_RATE);
            timeLeft = dialogtest::ControlText(dialog, progress::IDC_TIME_LEFT);
            const CWnd* bar = dialog.GetDlgItem(progress::IDC_PROGRESS);
            return !rate.empty() && !timeLeft.empty() && bar != nullptr && bar->SendMessage(PBM_GETPOS) >= 20;
        });
        // SendMessage returns only once the dialog has handled the message, so the picture is
        // finished before Cancel starts to take the dialog down.
        dialog.SendMessage(ObservedDownload::kSavePicture, 0, reinterpret_cast<LPARAM>("progress-dialog.png"));
        if (CWnd* cancel = dialog.GetDlgItem(IDCANCEL)) cancel->SendMessage(BM_CLICK);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    user.Join();

    EXPECT_TRUE(dialog.PictureSaved());
    EXPECT_NE(rate.find("/Sec"), std::string::npos) << rate;
    // The total is 262144 bytes, which is 256.0 KB with the one decimal used below a megabyte. The
    // copied part varies with timing and is left open.
    EXPECT_NE(timeLeft.find(" of 256.0 KB copied)"), std::string::npos) << timeLeft;
}

}  // namespace
