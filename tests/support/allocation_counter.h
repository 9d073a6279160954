#pragma once
// Replaces the global operator new and delete for one test executable and counts the calls made
// while the calling thread is marked as the audio thread (`t_audioThread`). Include it from exactly
// one source file of an executable of its own: the replacement applies to the whole program.

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_audioThread = false;
int g_audioAllocations = 0;
int g_audioFrees = 0;

void* CountedAllocate(std::size_t size)
{
    if (t_audioThread)
        ++g_audioAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* CountedAllocateNoThrow(std::size_t size) noexcept
{
    if (t_audioThread)
        ++g_audioAllocations;
    return std::malloc(size ? size : 1);
}

void CountedFree(void* p) noexcept
{
    if (p && t_audioThread)
        ++g_audioFrees;
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAllocateNoThrow(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
