#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tolvarn2/platform/CCriticalSection.h"
#include "tolvarn2/platform/CWinThread.h"
#include "tolvarn2/platform/Clock.h"
#include "tolvarn2/platform/Errors.h"
#include "tolvarn2/platform/Event.h"
#include "tolvarn2/platform/Waits.h"

using namespace tolvarn2;

namespace {

struct Work {
    std::atomic<int> runs{0};
    platform::Event done;
};

UINT CountRun(LPVOID param) {
    auto* work = static_cast<Work*>(param);
    work->runs.fetch_add(1);
    work->done.Set();
    return 0;
}

// The progress dialog's pattern: started suspended, kept by its owner, resumed, waited
// for by handle and deleted.
TEST(Threads, SuspendedStartOwnedByTheCaller) {
    for (int round = 0; round < 20; ++round) {
        Work work;
        CWinThread* thread = AfxBeginThread(CountRun, &work, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED, nullptr);
        ASSERT_NE(thread, nullptr);
        thread->m_bAutoDelete = FALSE;
        ASSERT_NE(thread->m_hThread, nullptr);
        if (round == 0) {
            // A short look only: a thread that ran early would have finished by now.
            EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 20), WAIT_TIMEOUT);
        }
        EXPECT_EQ(work.runs.load(), 0);
        EXPECT_EQ(thread->ResumeThread(), 1U);
        EXPECT_EQ(thread->ResumeThread(), 0U);
        EXPECT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(work.runs.load(), 1);
        delete thread;
    }
}

TEST(Threads, RunningStartDeletesItselfByDefault) {
    for (int round = 0; round < 20; ++round) {
        Work work;
        CWinThread* thread = AfxBeginThread(CountRun, &work);
        ASSERT_NE(thread, nullptr);
        // The object may be gone already; only the work tells that the thread ran.
        EXPECT_TRUE(work.done.WaitRealTime(INFINITE));
        EXPECT_EQ(work.runs.load(), 1);
    }
}

TEST(Threads, SuspendedAutoDeletingThreadRunsOnceResumed) {
    Work work;
    CWinThread* thread = AfxBeginThread(CountRun, &work, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->ResumeThread(), 1U);
    EXPECT_TRUE(work.done.WaitRealTime(INFINITE));
    EXPECT_EQ(work.runs.load(), 1);
}

TEST(Threads, DeletedBeforeResumingNeverRuns) {
    Work work;
    CWinThread* thread = AfxBeginThread(CountRun, &work, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    delete thread;
    EXPECT_EQ(work.runs.load(), 0);
    EXPECT_FALSE(work.done.IsSet());
}

TEST(Threads, NoFunctionNoThread) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(AfxBeginThread(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Threads, ParameterAndResultOfTheFunction) {
    struct Box {
        int in = 41;
        int out = 0;
    } box;
    CWinThread* thread = AfxBeginThread(
        [](LPVOID param) -> UINT {
            auto* b = static_cast<Box*>(param);
            b->out = b->in + 1;
            return 0;
        },
        &box, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
    // The wait orders the worker's write before this read.
    EXPECT_EQ(box.out, 42);
    delete thread;
}

TEST(CriticalSection, ExcludesOtherThreadsAndNests) {
    CCriticalSection section;
    long counter = 0;  // deliberately not atomic: the lock alone protects it
    const auto add = [&] {
        for (int i = 0; i < 10'000; ++i) {
            CSingleLock lock(&section, TRUE);
            CSingleLock nested(&section, TRUE);
            ++counter;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(add);
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40'000);
}

TEST(CriticalSection, SingleLockUnlocksOnceAndOnDestruction) {
    CCriticalSection section;
    {
        CSingleLock lock(&section, TRUE);
        EXPECT_TRUE(lock.IsLocked());
        lock.Unlock();
        EXPECT_FALSE(lock.IsLocked());
        lock.Unlock();
        lock.Lock();
    }
    // Were the section still held, the other thread would never get it.
    std::thread other([&] {
        CSingleLock lock(&section, TRUE);
        EXPECT_TRUE(lock.IsLocked());
    });
    other.join();
}

}  // namespace
