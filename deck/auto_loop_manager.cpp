/*
 * Holds a deck's auto-loop length and applies it to the deck's decoder. Engaging uses the stored
 * length, while scaling starts from the length the decoder reports and falls back to the stored
 * one. The decoder and the player manager are looked up on each call and either may be null.
 */
#include "deck/auto_loop_manager.h"

#include <algorithm>
#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/turntable_decoder.h"

namespace {

// The saved-loop slot that stands for "the auto loop".
constexpr int kAutoLoopSlot = 9;

}  // namespace

void CAutoLoopManager::SetLoopLength(double beats)
{
    if (std::isfinite(beats))
        m_length = std::clamp(beats, kMinBeats, kMaxBeats);
}

void CAutoLoopManager::PostPanelUpdate() { PostAppMessage(kUpdateLoopPanel, m_deckIndex, this); }

void CAutoLoopManager::EngageAutoLoop()
{
    if (CTurntableDecoder* decoder = GetTurntableDecoder())
        decoder->SetAutoLoop(m_length);
    if (CVirtualPlayerManager* manager = GetVirtualPlayerManager())
        manager->SetCurrentLoopSlot(m_deckIndex, kAutoLoopSlot);
    PostPanelUpdate();
}

void CAutoLoopManager::ReleaseAutoLoop()
{
    if (CTurntableDecoder* decoder = GetTurntableDecoder())
        decoder->SetLoopActive(false, false);
    PostPanelUpdate();
}

void CAutoLoopManager::ReengageAutoLoop()
{
    if (GetTurntableDecoder() != nullptr)
        EngageAutoLoop();
}

bool CAutoLoopManager::IsAutoLoopEngaged()
{
    CTurntableDecoder* decoder = GetTurntableDecoder();
    return decoder != nullptr && decoder->GetLoopLengthBeats() > 0.0;
}

void CAutoLoopManager::ScaleLength(double factor)
{
    CTurntableDecoder* decoder = GetTurntableDecoder();
    if (decoder == nullptr)
        return;
    const double engaged = decoder->GetLoopLengthBeats() * factor;
    // A reported length of 0 makes the product 0, so the stored length is scaled instead. Doubling
    // an engaged 32 gives 64: the store clamps to 32 and the range test below leaves the running
    // loop alone.
    SetLoopLength(engaged != 0.0 ? engaged : m_length * factor);
    if (engaged >= kMinBeats && engaged <= kMaxBeats) {
        decoder->SetAutoLoop(engaged);
        PostPanelUpdate();
    }
}
