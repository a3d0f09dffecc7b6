// Worker threads that can start suspended and be waited for by handle.
#pragma once

#include <memory>

#include "tolvarn2/platform/WinTypes.h"

// What this header declares is what the shared library exports.
#pragma GCC visibility push(default)
namespace tolvarn2 {

using AFX_THREADPROC = UINT (*)(LPVOID);

inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

class CWinThread {
public:
    CWinThread(AFX_THREADPROC proc, LPVOID param);
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // Starts a thread created suspended; returns the previous suspend count: 1, or 0
    // when the thread was already running.
    DWORD ResumeThread();

    // TRUE: the thread deletes this object when its function returns.
    BOOL m_bAutoDelete = TRUE;
    // For WaitForSingleObject; stays valid as long as this object lives.
    HANDLE m_hThread = nullptr;

private:
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, void*);
    bool Start(bool suspended);

    struct State;
    std::shared_ptr<State> m_state;
};

// Null when the thread cannot be created. The priority, stack size and security are
// accepted and left to the system's defaults.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
    DWORD createFlags = 0, void* security = nullptr);

}  // namespace tolvarn2
#pragma GCC visibility pop
