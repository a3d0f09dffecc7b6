/*
 * Starts a program with chosen streams, environment, directory and optional terminal, then waits
 * for it or signals it. The constructor hands ForkAndExec to the single Spawner thread, which
 * forks, runs ExecChild in the child and learns through a pipe whether the exec worked. Wait reaps
 * the child once and keeps the outcome in m_exit; from then on Signal does nothing, since the pid
 * may belong to another process. Each child leads its own process group, which is what SignalGroup
 * relies on.
 */
#include "peers/ChildProcess.h"

#include "Executables.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

extern char** environ;

namespace peers {
namespace {

using Clock = std::chrono::steady_clock;

// A positive pid means that the exec succeeded; otherwise pid is -1 and error says why.
struct Spawned {
    pid_t pid = -1;
    std::string error;
};

// Merges the inherited environment with launch.extraEnv. An inherited variable is dropped if
// leaveOut accepts its name or extraEnv sets it; leaveOut is not asked about the extra ones.
std::vector<std::string> ChildEnvironment(const ChildLaunch& launch) {
    const Environment& extra = launch.extraEnv;
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = launch.leaveOut && launch.leaveOut(name);
        for (const auto& [extraName, value] : extra) {
            replaced = replaced || extraName == name;
        }
        if (!replaced) {
            merged.emplace_back(text);
        }
    }
    // A name given twice in extra takes its last value.
    for (std::size_t i = 0; i < extra.size(); ++i) {
        // With A=1 followed by A=2, the first entry finds a later one of the same name and is
        // skipped, so the child gets just A=2.
        bool overridden = false;
        for (std::size_t later = i + 1; later < extra.size(); ++later) {
            overridden = overridden || extra[later].first == extra[i].first;
        }
        if (!overridden) {
            merged.push_back(extra[i].first + "=" + extra[i].second);
        }
    }
    return merged;
}

// The pointers refer to the strings' own storage, so the vector must outlive them and stay
// unchanged until the exec. The closing null is what execve takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// What the child is given, prepared before the fork: after it only async-signal-safe calls.
struct ExecPlan {
    pid_t parent = -1;
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDir = nullptr;  // null: stay
    int streams[3] = {-1, -1, -1};
    int terminal = -1;
    int errorFd = -1;
};

// Reads errno before write can change it. It leaves with _exit, so that the exit handlers and
// stdio buffers copied from the parent are not run or flushed a second time.
[[noreturn]] void FailInChild(int errorFd) {
    const int error = errno;
    [[maybe_unused]] const auto written = ::write(errorFd, &error, sizeof error);
    ::_exit(127);
}

// Runs between fork and exec. Reports a failure's errno on plan.errorFd.
[[noreturn]] void ExecChild(const ExecPlan& plan) {
    // setsid is needed before TIOCSCTTY, because only a session leader can take a controlling
    // terminal. It also makes the child a group leader, so both branches end with a group id equal
    // to the pid.
    if (plan.terminal >= 0) {
        if (::setsid() < 0 || ::ioctl(plan.terminal, TIOCSCTTY, 0) < 0) {
            FailInChild(plan.errorFd);
        }
    } else {
        ::setpgid(0, 0);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal will come. The changed parent
    // pid reveals that, and nobody is left to read an error.
    if (::getppid() != plan.parent) {
        ::_exit(127);
    }
    // The signal mask survives exec, so one inherited from the forking thread would leave the
    // program deaf to those signals.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals also stay ignored across exec. A parent that ignores SIGPIPE would otherwise
    // pass that on.
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        ::signal(signal, SIG_DFL);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        FailInChild(plan.errorFd);
    }
    for (int stream = 0; stream < 3; ++stream) {
        // A stream given as -1 becomes /dev/null instead of sharing the test's own.
        if (::dup2(plan.streams[stream] >= 0 ? plan.streams[stream] : null, stream) < 0) {
            FailInChild(plan.errorFd);
        }
    }
    // Marks the descriptors close-on-exec rather than closing them now, because errorFd must still
    // work if chdir or execve fails.
    if (::close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC) < 0 ||
        (plan.workingDir != nullptr && ::chdir(plan.workingDir) != 0)) {
        FailInChild(plan.errorFd);
    }
    ::execve(plan.path, plan.argv, plan.envp);
    // Reached only if execve failed, as it does not return on success.
    FailInChild(plan.errorFd);
}

// Returns once the child has either executed the program or failed to. Lookup, strings and pointer
// arrays are all finished before the fork, because another thread may hold the allocator's lock at
// that moment and the child could never get it.
Spawned ForkAndExec(const ChildLaunch& launch) {
    if (launch.argv.empty()) {
        return {-1, "empty command"};
    }
    const std::string path = FindExecutable(launch.argv[0]);
    if (path.empty()) {
        return {-1, launch.argv[0] + ": not found in PATH"};
    }
    std::vector<std::string> args = launch.argv;
    std::vector<std::string> env = ChildEnvironment(launch);
    const std::vector<char*> argPointers = Pointers(args);
    const std::vector<char*> envPointers = Pointers(env);

    int errorPipe[2];
    // Both ends are close-on-exec: a successful exec closes the child's write end and the parent
    // reads end of file, while a failure delivers an errno first.
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        return {-1, std::string("pipe2: ") + std::strerror(errno)};
    }
    UniqueFd errorRead(errorPipe[0]);
    UniqueFd errorWrite(errorPipe[1]);
    ExecPlan plan;
    plan.parent = ::getpid();
    plan.path = path.c_str();
    plan.argv = argPointers.data();
    plan.envp = envPointers.data();
    plan.workingDir = launch.workingDir.empty() ? nullptr : launch.workingDir.c_str();
    plan.streams[0] = launch.stdinFd;
    plan.streams[1] = launch.stdoutFd;
    plan.streams[2] = launch.stderrFd;
    plan.terminal = launch.controllingTerminal;
    plan.errorFd = errorWrite.Get();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {-1, std::string("fork: ") + std::strerror(errno)};
    }
    if (pid == 0) {
        ExecChild(plan);
    }
    // Skipped with a terminal: if the parent made the child a group leader first, the child's
    // setsid would fail.
    if (plan.terminal < 0) {
        ::setpgid(pid, pid);  // also here, so that the group exists before anyone signals it
    }
    // The parent's own write end has to go before the read, or end of file would never arrive.
    errorWrite.Reset();
    int childErrno = 0;
    ssize_t got = -1;
    do {
        got = ::read(errorRead.Get(), &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    // The child has reported a failure and is exiting. It is reaped here because the caller gets
    // no pid to wait for.
    if (got > 0) {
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
    static Spawner& Instance() {
        static Spawner* const instance = new Spawner;  // never destroyed: its thread must outlive all
        return *instance;
    }

    // Blocks until the job is done, so the job may refer to the caller's locals. Starts from
    // several threads are queued and run one after another, and an exception in the job comes out
    // of get().
    Spawned Run(const std::function<Spawned()>& job) {
        std::packaged_task<Spawned()> task(job);
        std::future<Spawned> result = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(task));
        }
        m_wake.notify_one();
        return result.get();
    }

private:
    Spawner() {
        std::thread([this] { Loop(); }).detach();
    }

    [[noreturn]] void Loop() {
        for (;;) {
            std::packaged_task<Spawned()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs without the lock, so other threads can queue jobs while a fork is in progress.
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<Spawned()>> m_jobs;
};

// Follows the shell's convention: an exit with 3 gives 3, a death by SIGKILL (9) gives 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Rounds up, so that 0.2 ms left becomes 1 and poll is not called with 0 in a tight loop; 0 means
// that the deadline has passed. The cap keeps a very long timeout within poll's int.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

}  // namespace

// A name with a slash is returned unchecked, leaving errors to the exec. Otherwise the first
// regular file with execute permission wins, and an empty result means that none was found.
std::string FindExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
    // Servers live in sbin, which a test runner's PATH may lack.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat info {};
        // Empty PATH entries, which a shell would take as the current directory, are skipped by
        // end > start.
        if (end > start && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

ChildProcess::ChildProcess(const ChildLaunch& launch) {
    const Spawned spawned = Spawner::Instance().Run([&] { return ForkAndExec(launch); });
    if (spawned.pid <= 0) {
        m_error = spawned.error;
        return;
    }
    m_pid = spawned.pid;
    // The child is not reaped yet, so its pid cannot have been reused. If the call fails, m_pidfd
    // is -1 and Wait falls back to sleeping.
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
}

// Kills a child that is still running and reaps it so that no zombie remains. Only the child
// itself is killed, not the rest of its group.
ChildProcess::~ChildProcess() {
    if (Ok() && !m_exit) {
        ::kill(m_pid, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
    }
}

// Returns the stored exit if there is one, and nothing if the time runs out. The child is checked
// before the deadline, so a timeout of 0 is a plain poll.
std::optional<ChildExit> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (!Ok() || m_exit) {
        return m_exit;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t got = ::wait4(m_pid, &status, WNOHANG, &usage);
        if (got == m_pid) {
            m_exit = ChildExit{ExitCodeOf(status), Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_maxrss};
            return m_exit;
        }
        if (got < 0 && errno != EINTR) {
            m_exit = ChildExit{};  // not our child any more: nothing left to wait for
            return m_exit;
        }
        const int left = RemainingMs(deadline);
        if (left == 0) {
            return std::nullopt;
        }
        if (m_pidfd >= 0) {
            // A pidfd becomes readable when its process ends, so this wakes at once. The result is
            // not needed, since wait4 decides on the next round.
            pollfd entry{m_pidfd, POLLIN, 0};
            ::poll(&entry, 1, left);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void ChildProcess::Signal(int signal) const {
    if (Ok() && !m_exit) {
        ::kill(m_pid, signal);
    }
}

// Works even after the child itself was reaped, since other members of its group may still be
// running.
void ChildProcess::SignalGroup(int signal) const {
    if (Ok()) {
        ::kill(-m_pid, signal);
    }
}

}  // namespace peers
