// CWinThread on std::thread: a suspended start, self-deletion, and a handle to wait on.
#include "tolvarn2/platform/CWinThread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/Event.h"
#include "tolvarn2/platform/WinTypes.h"

namespace tolvarn2 {

struct CWinThread::State {
    enum class Phase { suspended, running, abandoned };

    State(AFX_THREADPROC procedure, LPVOID parameter) : proc(procedure), param(parameter) {}

    AFX_THREADPROC proc;
    LPVOID param;
    std::mutex mutex;
    std::condition_variable phaseChanged;
    Phase phase = Phase::suspended;
    std::thread thread;
    platform::Event finished;  // what m_hThread names
};

CWinThread::CWinThread(AFX_THREADPROC proc, LPVOID param) : m_state(std::make_shared<State>(proc, param)) {
    m_hThread = m_state->finished.Handle();
}

CWinThread::~CWinThread() {
    {
        std::lock_guard lock(m_state->mutex);
        // A thread that never ran ends without calling its function.
        if (m_state->phase == State::Phase::suspended) m_state->phase = State::Phase::abandoned;
    }
    m_state->phaseChanged.notify_all();
    std::thread& thread = m_state->thread;
    if (!thread.joinable()) return;
    // Deleting itself at the end of its function: the thread cannot join itself.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

DWORD CWinThread::ResumeThread() {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->phase != State::Phase::suspended) return 0;
        m_state->phase = State::Phase::running;
    }
    m_state->phaseChanged.notify_all();
    return 1;
}

bool CWinThread::Start(bool suspended) {
    if (m_state->proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The thread holds its own reference to the state, which outlives this object when
    // the thread deletes it.
    const auto run = [state = m_state, self = this] {
        {
            std::unique_lock lock(state->mutex);
            state->phaseChanged.wait(lock, [&] { return state->phase != State::Phase::suspended; });
            if (state->phase == State::Phase::abandoned) return;
        }
        state->proc(state->param);
        // Read before the event is set: once it is, a non-deleting owner may delete self.
        const bool autoDelete = self->m_bAutoDelete != FALSE;
        state->finished.Set();
        if (autoDelete) delete self;
    };
    // The thread waits for this lock first, so it sees the std::thread fully stored
    // before it can reach the destructor.
    std::lock_guard lock(m_state->mutex);
    if (!suspended) m_state->phase = State::Phase::running;
    try {
        m_state->thread = std::thread(run);
    } catch (const std::system_error& error) {
        SetLastError(static_cast<DWORD>(error.code().value()));
        return false;
    }
    return true;
}

CWinThread* AfxBeginThread(
    AFX_THREADPROC proc, LPVOID param, int /*priority*/, UINT /*stackSize*/, DWORD createFlags, void* /*security*/) {
    auto thread = std::make_unique<CWinThread>(proc, param);
    if (!thread->Start((createFlags & CREATE_SUSPENDED) != 0)) return nullptr;
    return thread.release();
}

}  // namespace tolvarn2
