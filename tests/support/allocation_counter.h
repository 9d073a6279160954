#pragma once
// Replaces every form of the global operator new and delete (plain, array, nothrow, aligned) for one
// test executable and, through the linker's --wrap of malloc, calloc and realloc (set for the
// executables whose label ends in "allocation"), counts the allocations made while the calling thread
// is marked as the audio thread: by the test (`t_audioThread`) or by the render itself
// (CRealtimeScope). Include it from exactly one source file of an executable of its own: the
// replacement applies to the whole program.

#include <cstdlib>
#include <new>

#include "foundation/realtime_thread.h"

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t count, std::size_t size);
extern "C" void* __real_realloc(void* p, std::size_t size);

namespace {
thread_local bool t_audioThread = false;
int g_audioAllocations = 0;
int g_audioFrees = 0;

bool OnAudioThread() { return t_audioThread || IsRealtimeThread(); }

void* CountedAllocateNoThrow(std::size_t size, std::size_t alignment = 0) noexcept
{
    if (OnAudioThread())
        ++g_audioAllocations;
    if (size == 0)
        size = 1;
    if (alignment > alignof(std::max_align_t)) {
        void* p = nullptr;
        return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
    }
    return __real_malloc(size);
}

void* CountedAllocate(std::size_t size, std::size_t alignment = 0)
{
    if (void* p = CountedAllocateNoThrow(size, alignment))
        return p;
    throw std::bad_alloc();
}

void CountedFree(void* p) noexcept
{
    if (p && OnAudioThread())
        ++g_audioFrees;
    std::free(p);
}
}  // namespace

extern "C" void* __wrap_malloc(std::size_t size)
{
    if (OnAudioThread())
        ++g_audioAllocations;
    return __real_malloc(size);
}
extern "C" void* __wrap_calloc(std::size_t count, std::size_t size)
{
    if (OnAudioThread())
        ++g_audioAllocations;
    return __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* p, std::size_t size)
{
    if (OnAudioThread())
        ++g_audioAllocations;
    return __real_realloc(p, size);
}

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocateNoThrow(size); }
void* operator new(std::size_t size, std::align_val_t a) { return CountedAllocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAllocate(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return CountedAllocateNoThrow(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return CountedAllocateNoThrow(size, std::size_t(a));
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
