#pragma once
// The pool the posted application messages come from. It is reserved when the dispatcher is made
// (kReservedPosts messages waiting at once); a post from a real-time thread that finds it empty is
// dropped and counted, never grows it, and the main thread's next DeliverPosted logs the count.

#include <cstdint>

constexpr uint32_t kReservedPosts = 2048;

// Thread: any. Posts dropped on real-time threads since the program started.
uint64_t GetDroppedPostCount();
// Thread: any. Blocks of the pool, taken or free.
uint32_t GetPostedPoolSize();
