// Abort against the hooks: no hook runs under the lock Abort takes, so a hook that waits
// for the aborting thread goes on; and an abort at any stage ends the download at once,
// without a report and without a new target.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "RecordingDownloader.h"
#include "WholeFiles.h"
#include "peers/FaultServer.h"
#include "peers/PatternBytes.h"
#include "peers/TempDir.h"
#include "tolvarn2/platform/Event.h"

using namespace tolvarn2;

namespace {

using std::chrono::seconds;

// A thread that runs tasks in order, like a user-interface thread: Send is a blocking
// call into it, as a hook that updates a window makes.
class TaskThread {
public:
    // Loop starts running inside this initialiser, so m_thread is declared last: the mutex, the
    // condition variable and the queue are built before the new thread touches them.
    TaskThread() : m_thread([this] { Loop(); }) {}
    // The empty function is the stop mark. It queues behind the tasks already posted, so those
    // still run before the join returns; a task that never ends would block here.
    ~TaskThread() {
        Post(nullptr);
        m_thread.join();
    }

    // Returns without waiting for the task, so any thread may call it, a running task included. An
    // empty function ends the loop and belongs to the destructor.
    void Post(std::function<void()> task) {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_tasks.push_back(std::move(task));
        m_wake.notify_all();
    }

    // True when the task ran within the limit.
    bool Send(std::function<void()> task, seconds limit) {
        // The lock, the condition and the flag live on the heap and are shared with the task,
        // because Send can give up at its limit while the task is still queued. A task that runs
        // later then writes to memory that still exists.
        auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto ran = std::make_shared<bool>(false);
        Post([task = std::move(task), done, ran] {
            task();
            // The flag changes under the lock the waiter holds while it checks, so the
            // notification cannot fall between its check and its sleep.
            const std::lock_guard<std::mutex> hold(done->first);
            *ran = true;
            done->second.notify_all();
        });
        std::unique_lock<std::mutex> wait(done->first);
        // Gives the flag's value when the wait ends, so false means the limit passed first. A Send
        // from a task on this same thread would use up its whole limit, since Loop cannot take the
        // next task meanwhile.
        return done->second.wait_for(wait, limit, [&] { return *ran; });
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> task;
            {
                // This lock covers only taking the task out of the queue. Running the task under
                // it would block each Post made by other threads or by the task itself.
                std::unique_lock<std::mutex> wait(m_mutex);
                m_wake.wait(wait, [this] { return !m_tasks.empty(); });
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // An empty std::function converts to false; calling it would throw, so the stop mark
            // is tested before the call.
            if (!task) return;
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::thread m_thread;
};

// Records the handles it sees created and closed, from whichever thread; a test action can
// run inside the status hook, GetOpenRequestFlags and the error hook.
class ObservingDownloader : public RecordingDownloader {
public:
    // Each action may be left empty. The status action can run on the thread that calls Abort as
    // well as on the downloading one, since closing a handle also sends a status.
    std::function<void(DWORD status)> onStatus;
    std::function<void()> onOpenRequestFlags;
    std::function<void()> onError;
    std::function<void()> onCredentials;
    std::function<void()> onChoose;

    // Hands out a copy, so the tests can index the result freely: a handle never closed reads as 0
    // and leaves the record unchanged.
    std::map<HINTERNET, int> Closings() {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_closings;
    }
    std::vector<HINTERNET> Created() {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_created;
    }

    // The handle is recorded first and the lock is released before the action runs. An action can
    // therefore call Created or Closings, or block while another thread's closing is being
    // recorded, without a deadlock.
    void OnStatusCallback(HINTERNET handle, DWORD status, LPVOID, DWORD) override {
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CREATED) m_created.push_back(handle);
            if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) ++m_closings[handle];
        }
        if (onStatus) onStatus(status);
    }
    // The action comes before the base class's work, so an Abort made in it is already in force
    // when the flags are returned.
    DWORD GetOpenRequestFlags() override {
        if (onOpenRequestFlags) onOpenRequestFlags();
        return RecordingDownloader::GetOpenRequestFlags();
    }
    bool SetServerCredentials(DWORD scheme) override {
        if (onCredentials) onCredentials();
        return RecordingDownloader::SetServerCredentials(scheme);
    }
    DWORD ChooseAuthScheme(DWORD supported) override {
        if (onChoose) onChoose();
        return RecordingDownloader::ChooseAuthScheme(supported);
    }
    // Here the base class goes first, unlike in the other hooks: the report is taken down before
    // the action can abort or wait.
    void OnWinHttpError(UINT id, DWORD error) override {
        RecordingDownloader::OnWinHttpError(id, error);
        if (onError) onError();
    }

private:
    std::mutex m_mutex;
    std::vector<HINTERNET> m_created;
    std::map<HINTERNET, int> m_closings;
};

// One server serves the whole suite, while each test has its own folder and target. The server's
// counts keep growing from case to case, so tests compare them with a value taken just before the
// download.
class Abort : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fault = new peers::FaultServer;
        fault->Route("/file", [](peers::Connection& c) { c.Respond(200, {}, peers::PatternBytes(0, 20000)); });
        // Answers 401 to each request, with or without credentials, so a request sent after the
        // abort would show up as one more in LoginRequests.
        fault->Route("/login", [](peers::Connection& c) {
            c.Respond(401, {{"WWW-Authenticate", "Basic realm=\"r\""}}, "denied");
        });
    }
    static void TearDownTestSuite() { delete fault; }
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on the
        // server and the folder.
        ASSERT_TRUE(fault->Ok()) << fault->Error();
        ASSERT_TRUE(dir.Ok()) << dir.Error();
        target = dir.File("target.bin");
    }

    // Counts from the start of the suite, so only the difference between two calls says anything
    // about one download.
    static std::size_t LoginRequests() {
        std::size_t count = 0;
        for (const peers::HttpRequest& request : fault->Requests())
            if (request.target == "/login") ++count;
        return count;
    }

    static peers::FaultServer* fault;
    peers::TempDir dir;
    std::string target;
};

peers::FaultServer* Abort::fault = nullptr;

// Each case makes a hook wait for the thread that is inside Abort. If Abort in turn waited for a
// lock held around the hook, neither could go on, and the Send in the hook would run into its
// limit.
TEST_F(Abort, AHookWaitingForTheAbortingThreadGoesOn) {
    struct Case {
        const char* name;
        const char* verb;  // a verb that is no token makes opening the request fail
        std::function<void(ObservingDownloader&, const std::function<void()>&)> arm;
        // True where the failure itself leads to the hook: its report is already made when the
        // abort comes, so exactly one is expected instead of none.
        bool reported;
    };
    const Case cases[] = {
        {"handle created", "GET",
            [](ObservingDownloader& d, const std::function<void()>& wait) {
                // Waits only on a creation. Closings reach this hook too, on the ui thread while
                // it is in Abort, and a wait there would be the ui thread waiting for itself.
                d.onStatus = [wait](DWORD status) {
                    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CREATED) wait();
                };
            },
            false},
        {"request flags", "GET",
            [](ObservingDownloader& d, const std::function<void()>& wait) { d.onOpenRequestFlags = wait; }, false},
        {"set-up failure reported", "GE T",
            [](ObservingDownloader& d, const std::function<void()>& wait) { d.onError = wait; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before d and so destroyed after it, though the posted Abort refers to d. The
        // Send after Download lets that task finish while d still exists.
        TaskThread ui;
        ObservingDownloader d;
        d.m_url = fault->Url("/file").c_str();
        d.m_targetPath = target.c_str();
        d.m_verb = c.verb;
        bool waited = false;
        bool answered = false;
        // The first time: the other thread aborts, then the hook waits for it to answer.
        c.arm(d, [&] {
            // A hook can be called more than once in a download, for the connection and again for
            // the request; one abort per case is enough.
            if (waited) return;
            waited = true;
            ui.Post([&d] { d.Abort(); });
            // Tasks run in order, so the empty one is reached only after Abort has returned. A
            // blocked Abort gives false after 10 seconds and a failed check instead of a hang.
            answered = ui.Send([] {}, seconds(10));
        });
        EXPECT_FALSE(d.Download());
        ui.Send([] {}, seconds(10));  // the abort has returned
        EXPECT_TRUE(waited);
        EXPECT_TRUE(answered) << "Abort waited for the hook";
        EXPECT_EQ(d.errors.size(), c.reported ? 1u : 0u);
        EXPECT_FALSE(PathExists(target));
        // The two loops check both directions: what was created is closed once, and nothing is
        // closed twice, including handles whose creation was not recorded.
        for (HINTERNET handle : d.Created()) EXPECT_EQ(d.Closings()[handle], 1) << "created handle " << handle;
        for (const auto& [handle, count] : d.Closings()) EXPECT_EQ(count, 1) << "closed handle " << handle;
    }
}

TEST_F(Abort, AtAnyStageEndsWithoutReportOrTarget) {
    struct Case {
        const char* name;
        const char* path;
        std::function<void(ObservingDownloader&)> arm;
        // True where the abort comes before the engine connects, so the server must not see even a
        // new connection.
        bool beforeAnyConnection;
    };
    // Builds the arm function for one status: the outer lambda fixes the status, the middle one
    // receives the downloader, and the innermost is stored in that downloader as its hook.
    const auto abortOnStatus = [](DWORD wanted) {
        return [wanted](ObservingDownloader& d) {
            d.onStatus = [&d, wanted](DWORD status) {
                if (status == wanted) d.Abort();
            };
        };
    };
    const Case cases[] = {
        {"before Download", "/file", [](ObservingDownloader& d) { d.Abort(); }, true},
        {"connection created", "/file", abortOnStatus(WINHTTP_CALLBACK_STATUS_HANDLE_CREATED), true},
        {"request flags", "/file", [](ObservingDownloader& d) { d.onOpenRequestFlags = [&d] { d.Abort(); }; }, true},
        {"preauthentication", "/file", [](ObservingDownloader& d) { d.onCredentials = [&d] { d.Abort(); }; }, true},
        {"resolving the name", "/file", abortOnStatus(WINHTTP_CALLBACK_STATUS_RESOLVING_NAME), false},
        {"connected", "/file", abortOnStatus(WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER), false},
        {"challenged", "/login",
            [](ObservingDownloader& d) {
                d.m_serverUserName = "u";
                // With preauthentication off, the abort comes from choosing a scheme after the 401
                // and not from credentials set before the request.
                d.m_useServerPreauth = false;
                d.onChoose = [&d] { d.Abort(); };
            },
            false},
        {"prompted", "/login",
            [](ObservingDownloader& d) {
                // Answers true even after aborting, so a refusal by the prompt cannot be what ends
                // the download.
                d.prompt = [&d](DWORD&) {
                    d.Abort();
                    return true;
                };
            },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObservingDownloader d;
        d.m_url = fault->Url(c.path).c_str();
        d.m_targetPath = target.c_str();
        c.arm(d);
        const std::size_t connectionsBefore = fault->ConnectionCount();
        const std::size_t loginsBefore = LoginRequests();
        EXPECT_FALSE(d.Download());
        EXPECT_TRUE(d.errors.empty()) << d.errors[0];
        EXPECT_FALSE(PathExists(target));
        EXPECT_TRUE(d.progressTotals.empty());
        if (c.beforeAnyConnection) {
            EXPECT_EQ(fault->ConnectionCount(), connectionsBefore);
        }
        // Never a request after the abort: at most the one that was under way.
        // Answered with a challenge, the request was seen; none goes out after the abort.
        if (std::string_view(c.path) == "/login") {
            EXPECT_EQ(LoginRequests(), loginsBefore + 1);
        }
    }
}

// Abort closes what it finds stored; a handle the set-up makes while Abort runs is closed
// by the set-up at once, exactly once, and carries no request.
TEST_F(Abort, AHandleStoredWhileAbortRunsIsClosedExactlyOnce) {
    // Bounds both waits, so a handshake that goes wrong ends in a failed check and not in a hang.
    constexpr DWORD kWaitMs = 10000;
    for (const int made : {1, 2}) {  // the first handle with notifications is the connection, then the request
        SCOPED_TRACE(made == 1 ? "connection" : "request");
        ObservingDownloader d;
        d.m_url = fault->Url("/file").c_str();
        d.m_targetPath = target.c_str();
        // Download is called on the test's own thread, so this id tells its closings from those
        // made inside Abort.
        const std::thread::id downloadThread = std::this_thread::get_id();
        std::thread aborter;
        platform::Event abortRuns;
        platform::Event newHandleClosed;
        std::atomic<bool> abortReturned{false};
        std::atomic<bool> closedWhileAbortRan{false};
        HINTERNET newHandle = nullptr;
        int created = 0;
        // Three steps interleave two threads: a creation starts the aborter and waits; Abort's
        // first closing lets the download thread go on and then waits itself; the download
        // thread's closing of the new handle releases Abort.
        d.onStatus = [&](DWORD status) {
            const bool onDownloadThread = std::this_thread::get_id() == downloadThread;
            if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CREATED && ++created == made) {
                // The newest entry is this very handle, because OnStatusCallback records it before
                // calling the action.
                newHandle = d.Created().back();
                aborter = std::thread([&] {
                    d.Abort();
                    abortReturned = true;
                });
                // Returning stores the new handle, while Abort waits in a closing it does.
                abortRuns.Wait(kWaitMs);
            } else if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING && !onDownloadThread && !abortRuns.IsSet()) {
                // Abort is now held inside a closing. The download thread returns from its hook,
                // stores the new handle and has to close it without Abort's help.
                abortRuns.Set();
                newHandleClosed.Wait(kWaitMs);
            } else if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING && onDownloadThread && newHandle != nullptr &&
                       d.Closings()[newHandle] == 1) {
                // Abort is still waiting for the event set next, so the flag must still be false;
                // true would mean the closing came too late to test the overlap.
                closedWhileAbortRan = !abortReturned;
                newHandleClosed.Set();
            }
        };
        const std::size_t connectionsBefore = fault->ConnectionCount();
        EXPECT_FALSE(d.Download());
        // Joined before the checks read what both threads wrote, and before the locals the thread
        // refers to go away. It is not joinable when the chosen creation never came.
        if (aborter.joinable()) aborter.join();
        ASSERT_NE(newHandle, nullptr);
        EXPECT_TRUE(abortRuns.IsSet());
        EXPECT_TRUE(closedWhileAbortRan);
        EXPECT_TRUE(d.errors.empty()) << d.errors[0];
        EXPECT_FALSE(PathExists(target));
        EXPECT_EQ(fault->ConnectionCount(), connectionsBefore);
        for (HINTERNET handle : d.Created()) EXPECT_EQ(d.Closings()[handle], 1) << "created handle " << handle;
        for (const auto& [handle, count] : d.Closings()) EXPECT_EQ(count, 1) << "closed handle " << handle;
    }
}

}  // namespace
