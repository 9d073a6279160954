/*
 * Adapts the deck engine's decoders and sample player to the interfaces that the audio graph pulls
 * from. The constructor fills fixed tables of wrappers, and the getters then only hand out
 * pointers into them, or null for an entry that was not bound. Calls pass on to the wrapped
 * decoder, except that long renders are split and the starvation query takes the decoder's lock
 * without waiting.
 */
#include "audio/deck_engine_provider.h"

#include <algorithm>

#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/sample_player.h"

CDeckEngineProvider::CDeckEngineProvider(CDeckManager* manager, CSamplePlayerManager* samplePlayer)
{
    // Bound before the early return, so a null deck manager still leaves the sample player usable.
    m_samplePlayer.Bind(samplePlayer);
    if (!manager)
        return;
    int count = std::min(manager->GetDeckCount(), kMaxDecks);
    for (int deck = 0; deck < count; ++deck)
        m_decks[deck].Bind(manager->GetDeckDecoder(deck));
}

IAudioDeckDecoder* CDeckEngineProvider::GetDecoder(int deck) noexcept
{
    if (deck < 0 || deck >= kMaxDecks || !m_decks[deck].IsBound())
        return nullptr;
    return &m_decks[deck];
}

IAudioSamplePlayer* CDeckEngineProvider::GetSamplePlayer() noexcept
{
    return m_samplePlayer.IsBound() ? &m_samplePlayer : nullptr;
}

void CDeckEngineProvider::CSlots::Bind(CSamplePlayerManager* manager)
{
    if (!manager || manager->GetSlotCount() == 0)
        return;
    // Set only once the manager is known to have slots, because IsBound judges by this pointer.
    m_manager = manager;
    m_count = std::min(manager->GetSlotCount(), kMaxSlots);
    // The slot's decoder goes in twice: as the source to render, and as the slot pointer that
    // makes WakeReader choose WakeReaderAt with the request and urgency.
    for (int slot = 0; slot < m_count; ++slot)
        m_slots[slot].Bind(manager->GetSlot(slot)->GetDecoder(), manager->GetSlot(slot)->GetDecoder());
}

IAudioDeckDecoder* CDeckEngineProvider::CSlots::GetSlotDecoder(int slot) noexcept
{
    return slot >= 0 && slot < m_count ? &m_slots[slot] : nullptr;
}

void CDeckEngineProvider::CSlots::RenderOutput(float* block, int frames, int output) noexcept
{
    m_manager->RenderBus(block, frames, output);
}

void CDeckEngineProvider::CSlots::MixInto(const float* source, float* destination, int frames) noexcept
{
    CSamplePlayerManager::MixInto(source, destination, frames);
}

// ---- Audio thread ----

void CDeckEngineProvider::CDeckDecoder::Render(float* block, int frames) noexcept
{
    // A request for 100 frames goes out as 32, 32, 32 and 4; the offset is doubled because a frame
    // is two samples.
    for (int done = 0; done < frames;) {
        int n = std::min(kChunkFrames, frames - done);
        m_decoder->Render(block + 2 * done, n);
        done += n;
    }
}

bool CDeckEngineProvider::CDeckDecoder::NeedsData() noexcept
{
    // The cache binding changes under the audio lock; read it only while holding that lock.
    CLock& lock = m_decoder->GetAudioLock();
    if (!lock.TryLock())
        return false;
    bool starved = m_decoder->IsBufferStarved();
    lock.Unlock();
    return starved;
}

void CDeckEngineProvider::CDeckDecoder::WakeReader(int request, bool urgent) noexcept
{
    if (m_slot != nullptr)
        m_slot->WakeReaderAt(request, urgent);
    else
        m_decoder->WakeReader();
}

void CDeckEngineProvider::CDeckDecoder::SetOutputSampleRate(int rate)
{
    m_decoder->SetOutputSampleRate(static_cast<double>(rate));
}

uint64_t CDeckEngineProvider::CDeckDecoder::GetBusyBlockCount() const noexcept
{
    return m_decoder != nullptr ? m_decoder->GetBusyBlockCount() : 0;
}

bool CDeckEngineProvider::CDeckDecoder::IsPlayingSong() const noexcept
{
    return m_decoder != nullptr && m_decoder->HasSong() && m_decoder->IsPlaying();
}
