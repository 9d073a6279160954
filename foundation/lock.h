#pragma once
// The synchronisation primitives every shared object stands on, over POSIX threads with default
// (non-recursive) attributes, and the calling thread's id.

#include <pthread.h>

#include <atomic>
#include <cstdint>

// The calling thread's id (stable for the thread's life, unique among live threads).
uint32_t GetCurrentThreadId();

// General mutex, a base class of every lock-guarded list. The locked flag only records that the lock
// was taken through this object, not by which thread; it is advisory.
// Thread: any. Real-time threads use TryLock only.
class CLock {
public:
    CLock();
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // Blocks until taken. Returns: true on success (the locked flag follows the result).
    bool Lock();
    // Takes the mutex only when it is free. Returns: true when taken; the flag is left alone otherwise.
    bool TryLock();
    bool IsLocked() const;
    void Unlock();

private:
    pthread_mutex_t m_mutex;
    bool m_locked = false;
};

// A mutex of four bytes for objects that exist by the hundred thousand (the songs of a library): the
// operations of CLock over one atomic word, sleeping in the kernel only while another thread holds it.
// Not recursive. Thread: any. Real-time threads use TryLock only.
class CCompactLock {
public:
    CCompactLock() = default;
    CCompactLock(const CCompactLock&) = delete;
    CCompactLock& operator=(const CCompactLock&) = delete;

    // Blocks until taken. Returns: true.
    bool Lock();
    // Returns: true when taken; false when another thread holds it.
    bool TryLock();
    bool IsLocked() const;
    void Unlock();

private:
    std::atomic<uint32_t> m_state{0};  // 0 free, 1 held, 2 held with a thread waiting
};

// One thread sleeps until another signals it or a time-out passes. A signal given while nobody waits
// is remembered and satisfies the next wait; several signals before one wait count as one.
// Thread: any but a real-time one (both take a mutex).
class CSync {
public:
    CSync();
    virtual ~CSync();
    CSync(const CSync&) = delete;
    CSync& operator=(const CSync&) = delete;

    // Waits once for a signal, at most `ms` milliseconds (0: no time-out). Any wake-up ends the wait;
    // the object is left not signalled. Callers re-check their own state after every return.
    void Wait(int ms);
    // Marks the object signalled (under its mutex when `underLock`) and wakes one waiter.
    void Signal(bool underLock);

private:
    pthread_cond_t m_cond;
    pthread_mutex_t m_mutex;
    bool m_signalled = false;
};

// The library files' mutex: a mutex with a locked flag. It accepts a name, which it does not keep.
// Thread: any but a real-time one.
class CSimpleMutex {
public:
    CSimpleMutex();
    explicit CSimpleMutex(const char16_t* name);
    ~CSimpleMutex();
    CSimpleMutex(const CSimpleMutex&) = delete;
    CSimpleMutex& operator=(const CSimpleMutex&) = delete;

    bool Lock();
    void Unlock();
    bool IsLocked() const;
    bool IsValid() const;
    // Only clears the locked flag; a held mutex stays held until Unlock.
    void SetName(const char16_t* name);

private:
    pthread_mutex_t m_mutex;
    bool m_locked = false;
    bool m_valid = false;
};

// Intrusive reference count of the shared library objects. Every count of every object is guarded by
// one process-wide lock. The creator calls AddRef once for its own reference.
// Thread: any. OnFinalRelease runs under the process-wide lock and must not add or release references.
class CReferenceCounter {
public:
    CReferenceCounter() = default;
    virtual ~CReferenceCounter();
    CReferenceCounter(const CReferenceCounter&) = delete;
    CReferenceCounter& operator=(const CReferenceCounter&) = delete;

    virtual void OnFinalRelease();
    virtual void AddRef();
    // Deletes the object when the count falls to 0 or below (so releasing a fresh object deletes it).
    virtual void Release();
    int GetRefCount() const;

private:
    int m_refCount = 0;
};

// A reference-counted object that is also a lock.
class CReferenceLock : public CReferenceCounter, public CLock {};
