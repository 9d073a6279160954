#include "foundation/lock.h"

#include "foundation/realtime_thread.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

// Guards every reference count. Constant-initialised, so it exists before any constructor runs.
pthread_mutex_t g_referenceLock = PTHREAD_MUTEX_INITIALIZER;

std::atomic<uint32_t> g_nextThreadId{1};
thread_local uint32_t t_threadId = 0;

}  // namespace

uint32_t GetCurrentThreadId()
{
    if (t_threadId == 0)
        t_threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return t_threadId;
}

// ---- CLock

CLock::CLock() { pthread_mutex_init(&m_mutex, nullptr); }

CLock::~CLock() { pthread_mutex_destroy(&m_mutex); }

bool CLock::Lock()
{
    CheckNotRealtime("a blocking lock");
    bool taken = pthread_mutex_lock(&m_mutex) == 0;
    __atomic_store_n(&m_locked, taken, __ATOMIC_RELAXED);
    return taken;
}

bool CLock::TryLock()
{
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    __atomic_store_n(&m_locked, true, __ATOMIC_RELAXED);
    return true;
}

// The flag is advisory and read without the mutex; relaxed atomics keep that free of data races.
bool CLock::IsLocked() const { return __atomic_load_n(&m_locked, __ATOMIC_RELAXED); }

void CLock::Unlock()
{
    __atomic_store_n(&m_locked, false, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&m_mutex);
}

// ---- CCompactLock

bool CCompactLock::Lock()
{
    CheckNotRealtime("a blocking lock");
    uint32_t state = 0;
    if (m_state.compare_exchange_strong(state, 1, std::memory_order_acquire))
        return true;
    // Held: mark it as waited for, and sleep until the holder's Unlock wakes a waiter.
    if (state != 2)
        state = m_state.exchange(2, std::memory_order_acquire);
    while (state != 0) {
        m_state.wait(2, std::memory_order_relaxed);
        state = m_state.exchange(2, std::memory_order_acquire);
    }
    return true;
}

bool CCompactLock::TryLock()
{
    uint32_t state = 0;
    return m_state.compare_exchange_strong(state, 1, std::memory_order_acquire);
}

bool CCompactLock::IsLocked() const { return m_state.load(std::memory_order_relaxed) != 0; }

void CCompactLock::Unlock()
{
    if (m_state.exchange(0, std::memory_order_release) == 2)
        m_state.notify_one();
}

// ---- CSync

CSync::CSync()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Time-outs are relative: measure them on the monotonic clock so a change of the wall clock
    // neither shortens nor stretches a wait.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&m_mutex, nullptr);
}

CSync::~CSync()
{
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

void CSync::Wait(int ms)
{
    CheckNotRealtime("a wait");
    timespec until{};
    if (ms != 0) {
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&m_mutex);
    // One wait, no loop: any wake-up (signal, time-out, spurious) ends it.
    if (!m_signalled) {
        if (ms != 0)
            pthread_cond_timedwait(&m_cond, &m_mutex, &until);
        else
            pthread_cond_wait(&m_cond, &m_mutex);
    }
    m_signalled = false;
    pthread_mutex_unlock(&m_mutex);
}

void CSync::Signal(bool underLock)
{
    // The flag is always written under the mutex: without it a signal racing with a waiter's check
    // could be lost, and the write would be a data race. `underLock` keeps its meaning for callers
    // that already rely on the flag being set before the wake-up.
    (void)underLock;
    // The signal takes the waiter's mutex, which the waiter holds while it checks the flag.
    CheckNotRealtime("a signal that takes a lock");
    pthread_mutex_lock(&m_mutex);
    m_signalled = true;
    pthread_mutex_unlock(&m_mutex);
    pthread_cond_signal(&m_cond);
}

// ---- CSimpleMutex

CSimpleMutex::CSimpleMutex() { m_valid = pthread_mutex_init(&m_mutex, nullptr) == 0; }

CSimpleMutex::CSimpleMutex(const char16_t*) : CSimpleMutex() {}

CSimpleMutex::~CSimpleMutex()
{
    if (m_valid)
        pthread_mutex_destroy(&m_mutex);
    m_valid = false;
}

bool CSimpleMutex::Lock()
{
    CheckNotRealtime("a blocking lock");
    bool taken = m_valid && pthread_mutex_lock(&m_mutex) == 0;
    __atomic_store_n(&m_locked, taken, __ATOMIC_RELAXED);
    return taken;
}

void CSimpleMutex::Unlock()
{
    __atomic_store_n(&m_locked, false, __ATOMIC_RELAXED);
    if (m_valid)
        pthread_mutex_unlock(&m_mutex);
}

bool CSimpleMutex::IsLocked() const { return __atomic_load_n(&m_locked, __ATOMIC_RELAXED); }

bool CSimpleMutex::IsValid() const { return m_valid; }

void CSimpleMutex::SetName(const char16_t*) { __atomic_store_n(&m_locked, false, __ATOMIC_RELAXED); }

// ---- CReferenceCounter

CReferenceCounter::~CReferenceCounter() = default;

void CReferenceCounter::OnFinalRelease() {}

void CReferenceCounter::AddRef()
{
    if (pthread_mutex_lock(&g_referenceLock) != 0)
        return;
    __atomic_add_fetch(&m_refCount, 1, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&g_referenceLock);
}

void CReferenceCounter::Release()
{
    if (pthread_mutex_lock(&g_referenceLock) != 0)
        return;
    if (__atomic_sub_fetch(&m_refCount, 1, __ATOMIC_RELAXED) > 0) {
        pthread_mutex_unlock(&g_referenceLock);
        return;
    }
    OnFinalRelease();
    pthread_mutex_unlock(&g_referenceLock);
    delete this;
}

int CReferenceCounter::GetRefCount() const { return __atomic_load_n(&m_refCount, __ATOMIC_RELAXED); }
