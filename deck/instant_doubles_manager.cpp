/*
 * Makes one player a double of another in two stages. RequestDouble sets transport, keylock, loop
 * choice and velocity at once, then queues the pair; ApplyPendingDoubles, on the audio thread,
 * hands over the rest through Apply and keeps a refused pair for its next call. The queue is
 * shared under m_lock, with m_anyPending as a cheap test that spares the audio thread the lock
 * when nothing waits.
 */
#include "deck/instant_doubles_manager.h"
#include "bus/controller_mode.h"

#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/auto_loop_manager.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "deck/sample_player.h"
#include "deck/turntable_decoder.h"
#include "metadata/song_info.h"

namespace {

// Null means the decoder is not a sample slot; RequestDouble picks its loop handling by this.
CSamplePlayerComponent* SlotOf(CTurntableDecoder* decoder)
{
    if (decoder->GetDeckSet() != kSamplePlayerDecks)
        return nullptr;
    auto* manager = dynamic_cast<CSamplePlayerManager*>(decoder->GetVirtualPlayerManager());
    return manager != nullptr ? manager->GetSlot(decoder->GetDeckIndex()) : nullptr;
}

}  // namespace

void CInstantDoublesManager::RequestDouble(CTurntableDecoder* source, CTurntableDecoder* target)
{
    if (source == nullptr || target == nullptr || source == target)
        return;

    // Transport: a target stops only with both players stopped (or a still source).
    bool stop = false;
    // An internal, non-relative source goes by its stop state; otherwise an internal target goes
    // by the source's speed. There a stopped target stays stopped at a speed of 0.05 or -0.05 but
    // starts at 0.5. In the remaining case the target runs.
    if (source->IsInternalMode() && !source->IsRelativeMode())
        stop = source->IsStopped() && target->IsStopped();
    else if (target->IsInternalMode())
        stop = target->IsStopped() && std::fabs(source->GetLastSpeed()) <= 0.1;
    target->SetStopped(stop, true);

    target->SetKeylock(source->IsKeylockOn());
    target->SetLoopActive(source->IsLoopActive(), false);

    // Loop selection, by the kinds of the two players.
    CSamplePlayerComponent* sourceSlot = SlotOf(source);
    CSamplePlayerComponent* targetSlot = SlotOf(target);
    CVirtualPlayerManager* sourceManager = source->GetVirtualPlayerManager();
    CVirtualPlayerManager* targetManager = target->GetVirtualPlayerManager();
    if (sourceSlot != nullptr && targetSlot != nullptr) {
        if (sourceSlot->GetCueIndex() >= 0)
            targetSlot->SelectCue(sourceSlot->GetCueIndex());
        else
            targetSlot->SelectLoop(sourceSlot->GetLoopIndex());
        targetSlot->SetRepeat(sourceSlot->IsRepeat());
    } else if (sourceSlot != nullptr) {
        // A repeating slot with a loop or cue chosen engages the target's loop, overriding the
        // state copied above. Otherwise, without a cue, the repeat flag becomes the song's own
        // track looping; a cue that does not repeat changes neither.
        if (sourceSlot->IsRepeat() && (sourceSlot->GetLoopIndex() >= 0 || sourceSlot->GetCueIndex() >= 0))
            target->SetLoopActive(true, false);
        else if (sourceSlot->GetCueIndex() < 0 && sourceSlot->GetSong() != nullptr)
            sourceSlot->GetSong()->SetTrackLooping(sourceSlot->IsRepeat());
        target->SetStopAtLoopEnd(false);
    } else if (targetSlot != nullptr) {
        if (!source->IsLoopActive()) {
            targetSlot->SelectCue(-1);
            auto* decks = dynamic_cast<CDeckManager*>(sourceManager);
            CSongInfo* song = source->GetSong();
            // The slot repeats only if the source is a deck without active auto play whose song
            // loops as a whole.
            const bool repeat = decks != nullptr && !decks->IsAutoPlayActive(source->GetDeckIndex()) &&
                                song != nullptr && song->IsTrackLooping();
            targetSlot->SetRepeat(repeat);
        } else {
            if (sourceManager != nullptr)
                targetSlot->SelectLoop(sourceManager->GetCurrentLoopSlot(source->GetDeckIndex()));
            targetSlot->SetRepeat(true);
        }
    } else if (sourceManager != nullptr && targetManager != nullptr) {
        targetManager->SetCurrentLoopSlot(target->GetDeckIndex(),
                                          sourceManager->GetCurrentLoopSlot(source->GetDeckIndex()));
    }

    if (sourceSlot == nullptr && targetSlot == nullptr) {
        CAutoLoopManager* from =
            sourceManager != nullptr ? sourceManager->GetAutoLoopManager(source->GetDeckIndex()) : nullptr;
        CAutoLoopManager* to =
            targetManager != nullptr ? targetManager->GetAutoLoopManager(target->GetDeckIndex()) : nullptr;
        if (from != nullptr && to != nullptr)
            to->SetLoopLength(from->GetLoopLength());
        target->CopyAutoLoopFrom(source);
        PostAppMessage(kUpdateLoopPanel, target->GetDeckIndex(), this);
    }

    target->SetVelocity(source->GetVelocity());
    // A sample slot gets the velocity alone; another target is also tied to the source's velocity
    // manager, by a pitch copy or a link depending on the controller mode.
    if (targetSlot == nullptr) {
        if (GetCurrentControllerMode() == ControllerMode::kAHDX)
            target->GetVelocityManager().CopyPitchFrom(&source->GetVelocityManager());
        else
            target->GetVelocityManager().LinkLocked(true, &source->GetVelocityManager());
    }

    m_lock.Lock();
    int at = 0;
    // A newer request replaces the one waiting for the same target: A to B followed by C to B
    // leaves one entry, C to B. If the queue is full of other targets, nothing is added.
    while (at < m_count && m_pending[at].target != target)
        ++at;
    if (at < kCapacity) {
        m_pending[at] = {source, target};
        if (at == m_count)
            ++m_count;
        m_anyPending.store(true, std::memory_order_release);
    }
    m_lock.Unlock();
}

// Thread: audio.
bool CInstantDoublesManager::Apply(const Request& request) noexcept
{
    CTurntableDecoder* source = request.source;
    CTurntableDecoder* target = request.target;
    CLock& sourceSync = source->GetLock();
    CLock& targetSync = target->GetLock();
    // The locks are only tried, since the audio thread must not wait; each failure releases what
    // was taken, so the pair can be retried whole.
    if (!sourceSync.TryLock())
        return false;
    if (!targetSync.TryLock()) {
        sourceSync.Unlock();
        return false;
    }
    if (!target->TryRequestInstantDouble(source)) {
        targetSync.Unlock();
        sourceSync.Unlock();
        return false;
    }
    if (target->IsInternalMode())
        target->SetStableSpeed(source->GetLastStableSpeed());
    target->SetSyncState(source->GetSyncState(), false);
    target->SetRangeCheckPending(source->IsRangeCheckPending());
    target->SetRangeState(source->GetRangeState());
    targetSync.Unlock();
    sourceSync.Unlock();
    return true;
}

void CInstantDoublesManager::ApplyPendingDoubles() noexcept
{
    // A request queued just now is seen by the next call, as one behind a busy lock is.
    if (!m_anyPending.load(std::memory_order_acquire) || !m_lock.TryLock())
        return;
    int kept = 0;
    // Moves refused pairs to the front in their old order: if only the second of three fails, it
    // lands at index 0 and the count becomes 1. As kept never exceeds i, no unread entry is
    // overwritten.
    for (int i = 0; i < m_count; ++i)
        if (!Apply(m_pending[i]))
            m_pending[kept++] = m_pending[i];
    m_count = kept;
    m_anyPending.store(kept > 0, std::memory_order_release);
    m_lock.Unlock();
}

int CInstantDoublesManager::GetPendingCount()
{
    // Waits for the lock, unlike the audio path; pairs kept for a retry are counted too.
    m_lock.Lock();
    const int n = m_count;
    m_lock.Unlock();
    return n;
}
