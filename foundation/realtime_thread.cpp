#include "foundation/realtime_thread.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>

namespace {
thread_local bool t_realtime = false;
}  // namespace

CRealtimeScope::CRealtimeScope() noexcept : m_previous(t_realtime) { t_realtime = true; }

CRealtimeScope::~CRealtimeScope() { t_realtime = m_previous; }

bool IsRealtimeThread() noexcept { return t_realtime; }

void CheckNotRealtime(const char* what) noexcept
{
#ifndef NDEBUG
    if (t_realtime) {
        // Only async-signal-safe work before the abort: the message is a fixed text.
        std::fputs("nuvio: the audio thread must not block or allocate: ", stderr);
        std::fputs(what, stderr);
        std::fputs("\n", stderr);
        std::abort();
    }
#else
    (void)what;
#endif
}

#if !defined(NDEBUG) && !defined(__SANITIZE_THREAD__)
// Debug and test builds: every blocking lock of a POSIX mutex, std::mutex and std::shared_mutex
// included, passes the same check, so a lock taken through the standard library on the audio thread
// fails a test too. The definitions below take the place of the C library's for the whole program and
// hand on to the next definition (a sanitizer's, else the C library's), found once by name. Other
// threads, the sanitizer runtimes and the C library's internal locks are not affected: only a thread
// marked real-time aborts. ThreadSanitizer builds keep its own interceptors.
namespace {

template <class Function>
Function Next(std::atomic<void*>& cache, const char* name) noexcept
{
    void* f = cache.load(std::memory_order_acquire);
    if (f == nullptr) {
        f = dlsym(RTLD_NEXT, name);
        cache.store(f, std::memory_order_release);
    }
    return reinterpret_cast<Function>(f);
}

std::atomic<void*> g_mutexLock{nullptr};
std::atomic<void*> g_readLock{nullptr};
std::atomic<void*> g_writeLock{nullptr};

}  // namespace

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept
{
    CheckNotRealtime("a blocking lock");
    return Next<int (*)(pthread_mutex_t*)>(g_mutexLock, "pthread_mutex_lock")(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept
{
    CheckNotRealtime("a blocking lock");
    return Next<int (*)(pthread_rwlock_t*)>(g_readLock, "pthread_rwlock_rdlock")(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept
{
    CheckNotRealtime("a blocking lock");
    return Next<int (*)(pthread_rwlock_t*)>(g_writeLock, "pthread_rwlock_wrlock")(lock);
}
}
#endif
