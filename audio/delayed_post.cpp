/*
 * Delays application messages with a small pool of timers, each armed with its slot index as the
 * callback argument. PostAppMessageAfter picks a slot, fills it and starts its timer; Fire finds
 * the slot by that index and posts what it holds. Nothing here locks, so both must run on the same
 * thread.
 */
#include "audio/delayed_post.h"

#include "bus/message_dispatcher.h"
#include "foundation/timer.h"

namespace {

struct DelayedPost {
    CTimer timer;
    int message = 0;
    intptr_t value = 0;
    void* sender = nullptr;
};
constexpr int kSlots = 4;
DelayedPost* g_posts = nullptr;  // made on first use, kept for the process's life

void Fire(int32_t slot)
{
    DelayedPost& post = g_posts[slot];
    PostAppMessage(post.message, post.value, post.sender);
}

}  // namespace

void PostAppMessageAfter(int delayMs, int message, intptr_t value, void* sender)
{
    if (delayMs <= 1) {
        PostAppMessage(message, value, sender);
        return;
    }
    if (!g_posts)
        g_posts = new DelayedPost[kSlots];
    int slot = -1;
    // An armed slot with the same message wins over a free one, otherwise the message would arrive
    // twice.
    for (int i = 0; i < kSlots && slot < 0; ++i)
        if (g_posts[i].timer.IsArmed() && g_posts[i].message == message)
            slot = i;
    for (int i = 0; i < kSlots && slot < 0; ++i)
        if (!g_posts[i].timer.IsArmed())
            slot = i;
    if (slot < 0) {
        // Every timer is busy: post now rather than lose the message.
        PostAppMessage(message, value, sender);
        return;
    }
    DelayedPost& post = g_posts[slot];
    post.message = message;
    post.value = value;
    post.sender = sender;
    post.timer.SetCallback(&Fire, slot);
    post.timer.StartTimer(static_cast<uint32_t>(delayMs));
}
