/*
 * Turns an argument vector into a running child with fork and exec. Spawn queues the request as a
 * job for a single long-lived thread and blocks until its result arrives. That thread resolves the
 * executable and builds the argument and environment arrays before it forks, then reads a
 * close-on-exec pipe: end of file means that exec took place, an errno value means that the child
 * failed. The caller gets either a pid, which it has to reap, or an error text.
 */
#include "Spawn_posix.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace peers {
namespace {

// A name with a slash is returned unchecked, so a missing file shows up later as an execve error.
// An empty result means that no directory had it.
std::string FindExecutable(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
    // Servers live in sbin, which a test runner's PATH may lack.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // The last entry has no colon, so npos is clamped to the length. For "/bin:/sbin" end is
        // 4, then 10; start becomes 11 and the loop stops.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat info {};
        // Empty entries are skipped instead of meaning the current directory. The regular-file
        // test is needed because directories can pass X_OK as well.
        if (end > start && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::vector<std::string> MergedEnvironment(const Environment& extra)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Without a '=' the whole entry counts as the name.
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extraName, value] : extra) {
            replaced = replaced || extraName == name;
        }
        if (!replaced) {
            merged.emplace_back(text);
        }
    }
    // A name given twice in extra takes its last value.
    for (std::size_t i = 0; i < extra.size(); ++i) {
        bool overridden = false;
        // With A=1, B=2, A=3 the first entry is dropped because index 2 repeats its name, leaving
        // B=2 and A=3.
        for (std::size_t later = i + 1; later < extra.size(); ++later) {
            overridden = overridden || extra[later].first == extra[i].first;
        }
        if (!overridden) {
            merged.push_back(extra[i].first + "=" + extra[i].second);
        }
    }
    return merged;
}

// The pointers lead into the given strings, which must stay alive and unchanged while the array is
// used. The closing null is the end mark that execve expects.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs between fork and exec: async-signal-safe calls only. Reports a failure's errno on errorFd.
[[noreturn]] void ExecChild(pid_t parent, const char* path, char* const* argv, char* const* envp, int outFd,
                            int errorFd)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come; a changed
    // parent pid reveals that case.
    if (::getppid() != parent) {
        ::_exit(127);
    }
    // A blocked signal mask and an ignored SIGPIPE both survive exec, so they are reset for the
    // new program.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    const int input = ::open("/dev/null", O_RDONLY);
    // Descriptors made by dup2 lack close-on-exec, so 0 to 2 reach the program. The rest are
    // marked rather than closed, which keeps errorFd usable if execve fails.
    if (input < 0 || ::dup2(input, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(outFd, 2) < 0 ||
        ::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) < 0) {
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(errorFd, &error, sizeof error);
        ::_exit(127);
    }
    ::execve(path, argv, envp);
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

SpawnResult ForkAndExec(const std::vector<std::string>& argv, const Environment& extraEnv, int outFd)
{
    if (argv.empty()) {
        return {-1, "empty command"};
    }
    const std::string path = FindExecutable(argv[0]);
    if (path.empty()) {
        return {-1, argv[0] + ": not found in PATH"};
    }
    // All allocation happens before fork: another thread may hold the heap lock at that moment,
    // and in the child nobody would ever release it.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(extraEnv);
    const std::vector<char*> argPointers = Pointers(args);
    const std::vector<char*> envPointers = Pointers(env);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return {-1, std::string("pipe2: ") + std::strerror(errno)};
    }
    UniqueFd errorRead(errorPipe[0]);
    UniqueFd errorWrite(errorPipe[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {-1, std::string("fork: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        ExecChild(parent, path.c_str(), argPointers.data(), envPointers.data(), outFd, errorWrite.Get());
    }
    ::setpgid(pid, pid);  // also here, so that the group exists before anyone signals it
    // With this copy open the read below would never see end of file after a successful exec.
    errorWrite.Reset();
    int childErrno = 0;
    ssize_t got = -1;
    do {
        got = ::read(errorRead.Get(), &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        // No pid is handed out on failure, so the dead child is reaped here.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {-1, path + ": " + std::strerror(childErrno)};
    }
    return {pid, {}};
}

// The kernel sends PR_SET_PDEATHSIG when the forking *thread* ends, so every child is forked
// by this thread, which lives as long as the test process.
class Spawner {
public:
    static Spawner& Instance()
    {
        static Spawner* const instance = new Spawner;  // never destroyed: its thread must outlive all
        return *instance;
    }

    // Blocks until the job has run, and an exception thrown by the job reappears here through the
    // future. Calling it from inside a job would deadlock, as the only worker would wait for
    // itself.
    SpawnResult Run(const std::function<SpawnResult()>& job)
    {
        std::packaged_task<SpawnResult()> task(job);
        std::future<SpawnResult> result = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(task));
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    // Starting the thread in the body is in time, since the queue, mutex and condition variable
    // are constructed before it.
    Spawner()
    {
        std::thread([this] { Loop(); }).detach();
    }

    [[noreturn]] void Loop()
    {
        for (;;) {
            std::packaged_task<SpawnResult()> job;
            {
                std::unique_lock lock(m_mutex);
                // The predicate covers spurious wake-ups and jobs queued before the thread began
                // to wait.
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock, so other threads can queue jobs during a fork.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<SpawnResult()>> m_jobs;
};

}  // namespace

SpawnResult Spawn(const std::vector<std::string>& argv, const Environment& extraEnv, int outFd)
{
    // Capturing by reference works because Run does not return before the job is finished.
    return Spawner::Instance().Run([&] { return ForkAndExec(argv, extraEnv, outFd); });
}

}  // namespace peers
