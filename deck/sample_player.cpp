/*
 * Plays songs from a row of sample slots and mixes the slots routed to an output bus into that
 * bus's buffer. A slot ties a song to its decoder, block cache and reader and keeps the play mode
 * and the chosen cue or loop, while the manager addresses slots by index, handles keys and keeps
 * tracks, play-from points and output settings in preferences. On the audio side RenderBus pulls
 * 32-frame chunks through the slot from the decoder, sums them, then applies balance, mute fade,
 * gain and limiter. Controls reach that path through atomics and decoder setters. Start has to run
 * first, because it creates the slots; until then RenderBus delivers silence.
 */
#include "deck/sample_player.h"
#include "bus/controller_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/userio_manager.h"
#include "deck/analysis/overview_filler.h"
#include "deck/buffer_reader.h"
#include "deck/deck_controllers.h"
#include "deck/deck_hooks.h"
#include "deck/instant_doubles_manager.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/preferences.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/songs_in_use.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"

namespace {

// Cache of 7.5 s in 64 blocks (117 ms each), sized for 96 kHz songs.
constexpr int kSlotCacheMs = 7500;
constexpr int kSlotBlocks = 64;
// The stop ramp of a slot fits in its trigger tail.
constexpr double kSlotBrakingSeconds = 0.005;
// The slot's constructor registers and its destructor unregisters from this one list, so the two
// stay matched; a message added here also needs its branch in the slot's Receive.
constexpr int kSlotMessages[] = {kSongHasCrossedFinishLine, kSongHasCrossedLoopEndPoint, kSongNowHasGrid,
                                 kBeatGridModeToggled, kDynBufferInitialized};
constexpr int kManagerMessages[] = {kImportFinished, kDisconnectedMode, kConnectedMode, kEnableSamplePlayer};
// The master gain is stored as an integer in units of 1/16777215: a gain of 1.0 is saved as
// 16777215 and 0.5 as 8388607, and loading divides by the same number.
constexpr float kGainScale = 16777215.0f;

// Appends the slot number as one digit counted from 1, so slot 2 with "SamplePlayer_Slot_Track_"
// gives "SamplePlayer_Slot_Track_3". One character is enough only for slots 0 to 8.
std::u16string SlotKey(const char16_t* base, int slot)
{
    std::u16string key(base);
    key += static_cast<char16_t>(u'1' + slot);
    return key;
}

}  // namespace

// ---- Decoder

void CSamplePlayerDecoder::SetTriggered(bool on)
{
    // The count is refilled before the release store of the flag, so a thread that reads the flag
    // as true with acquire order also sees the full count. Turning the flag off leaves the count
    // alone.
    if (on)
        m_countdown.store(kTriggerFrames, std::memory_order_relaxed);
    m_triggered.store(on, std::memory_order_release);
}

void CSamplePlayerDecoder::CountDown(int frames) noexcept
{
    // fetch_sub returns the count before the subtraction, hence the second "- frames". With 32
    // frames left, a 32-frame chunk brings it to 0 and ends the tail; with 33 left, one frame
    // remains and another chunk is rendered.
    if (m_countdown.fetch_sub(frames, std::memory_order_relaxed) - frames < 1)
        m_triggered.store(false, std::memory_order_release);
}

void CSamplePlayerDecoder::WakeReaderAt(int /*request*/, bool /*flag*/) noexcept
{
    // The reader and cache bindings change under the audio lock: read them only while holding it.
    CLock& lock = GetAudioLock();
    // Both locks are only tried, so the caller is not held up. When either is busy this wake is
    // dropped, not queued.
    if (!lock.TryLock())
        return;
    CScratchDynBuffer* cache = GetBlockCache();
    CBufferReader* reader = GetReader();
    // The cache's slot lock is taken inside the audio lock and released before it.
    if (cache != nullptr && reader != nullptr && cache->TryLockSlot()) {
        reader->Wake();
        cache->UnlockSlot();
    }
    lock.Unlock();
}

// ---- Slot

CSamplePlayerComponent::CSamplePlayerComponent(int slot) : m_slot(slot)
{
    m_decoder.SetDeckIndex(slot);
    m_decoder.SetDeckSet(kSamplePlayerDecks);
    m_decoder.SetResamplerMode(CResampler::kModeCubic);
    m_decoder.SetInternalMode(true);
    m_decoder.SetBrakingTime(kSlotBrakingSeconds);
    // The format is filled in before the cache is constructed from it.
    m_format.SetBlockCount(kSlotBlocks);
    m_format.SetCacheLengthMs(kSlotCacheMs);
    m_format.SetMaxSampleRate(96000);
    m_format.SetAnalysisRate(240);
    m_format.Update(0);
    m_cache = new CScratchDynBuffer(&m_format);
    m_cache->SetRequestedCacheLengthMs(kSlotCacheMs);
    ApplyPlayMode();
    // Registered last, because Receive looks at the cache and the decoder, which have to be set up
    // by then.
    for (int message : kSlotMessages)
        RegisterForAppMessage(message, this);
}

// LoadSong needs the manager for the first load, when it asks it for the stored play-from point.
// Without one, that load selects no marker and the slot still counts as waiting for its first
// load. Binding again replaces the controllers.
void CSamplePlayerComponent::BindManager(CSamplePlayerManager* manager)
{
    m_manager = manager;
    m_decoder.SetPlayerManager(manager);
    // The slot's own controllers (its pitch control) on the sample player's deck set.
    delete m_controllers;
    m_controllers = GetDeckControllerFactory().CreateDeckControllers(kSamplePlayerDecks, m_slot, manager);
}

CSamplePlayerComponent::~CSamplePlayerComponent()
{
    delete m_controllers;
    m_controllers = nullptr;
    for (int message : kSlotMessages)
        UnregisterFromAppMessage(message, this);
    // Detaches decoder and cache from the song and gives back the slot's hold on it, all of which
    // must precede deleting the cache. It returns at once for an empty slot, and DeleteFiller does
    // nothing when no filler is left.
    LoadSong(nullptr);
    DeleteFiller();
    // The cache stops and deletes its reader.
    delete m_cache;
}

// Swaps the slot's song, or empties the slot for null. Returns 0 when done, 1 for a missing file,
// 2 when the background analysis did not let go of the song, and 3 for an unsupported one. After 2
// the slot is as it was; after 1 and 3 the old song is gone and the slot is empty. The order is:
// take everything off the old song, check the new one, then bind cache, reader and decoder.
int CSamplePlayerComponent::LoadSong(CSongInfo* song)
{
    if (song == nullptr && m_song == nullptr)
        return 0;
    // The performer's load wins over the background analysis: an analyser working on the song lets
    // go of it before the slot reads it, as it does for a deck.
    if (song != nullptr && song != m_song && !GetDeckHooks().TakeSongFromAnalysis(song))
        return 2;
    m_changed = true;
    // The old song's filler stops before the song is let go.
    DeleteFiller();
    // The decoder lets go of the old song before its reader and record go.
    m_decoder.SetSong(nullptr, nullptr, nullptr);
    // The cache owns the reader and m_reader is a second pointer to it, so both are cleared
    // together.
    m_cache->SetReader(nullptr);
    m_reader = nullptr;
    m_cache->SetSong(nullptr);
    // Release comes last, since the calls before it still use the song. The caller's own reference
    // has to keep the new song alive: if it is the one already loaded, the slot's reference ends
    // here, before a new one is taken below.
    if (m_song != nullptr) {
        RemoveSongUse(m_song, SongUse::kSamplePlayer, m_slot);
        m_song->ReleaseFrameIndex();
        m_song->ReleaseOverview();
        m_song->Release();
        m_song = nullptr;
    }
    int result = 0;
    if (song != nullptr) {
        // The holds are taken before the checks, because reading the record and looking for the
        // file already use the song. A song that fails the checks gets them back in reverse order.
        song->AddRef();
        song->RetainFrameIndex();
        song->RetainOverview();
        // A song that another player or the tag writer holds keeps the record it has.
        if (IsSongFree(song, -1))
            song->ReadInfo();
        // A missing file wins over an unsupported one, so a song that is both gives 1.
        const bool missing = song->CheckMissing();
        if (missing || song->IsUnsupported()) {
            song->ReleaseOverview();
            song->ReleaseFrameIndex();
            song->Release();
            song = nullptr;
            result = missing ? 1 : 3;
        } else {
            m_song = song;
            AddSongUse(song, SongUse::kSamplePlayer, m_slot);
            // The two decoder settings are opposites. With repeat the decoder wraps by itself;
            // without it the decoder halts at a loop's end. They are set again here for the new
            // song.
            m_decoder.SetStopAtLoopEnd(!m_repeat);
            m_decoder.SetWholeSongRepeat(m_repeat);
        }
    }
    // The cache is reset while no reader or song is attached, and gets the new ones only
    // afterwards.
    m_cache->Reset();
    m_cache->ApplyCacheLength();
    if (m_song != nullptr) {
        m_reader = CreateBufferReader(m_song, m_cache, false);
        m_cache->SetReader(m_reader);
        m_cache->SetSong(m_song);
    }
    m_decoder.SetResamplerMode(CResampler::kModeCubic);
    // The decoder is bound last, when cache and reader are ready. For an empty slot the cache is
    // passed as null too, although the slot still owns it.
    m_decoder.SetSong(m_song, m_song != nullptr ? m_cache : nullptr, m_reader);
    // A song without an overview gets a filler of its own (which also finds its BPM and gain).
    if (m_song != nullptr && !m_song->HasOverview()) {
        m_filler = new COverviewFiller(&m_format, GetDeckHooks().GetSlotOverviewView(m_slot), true, false);
        // The filler has its song before its thread starts, and is enabled last.
        m_filler->SetSong(m_song);
        m_filler->StartThread();
        m_filler->SetEnabled(true);
    }
    // After the first load every song (and a slot emptied by an eject or a file that cannot play)
    // starts at its first marker; the first load takes the play-from point stored from the last run.
    if (m_firstLoadDone) {
        SelectDefaultPlayFrom();
    } else if (m_song != nullptr && m_manager != nullptr) {
        // This also puts play mode, repeat, gain, mute, key lock and speed back to their defaults,
        // so the first load discards what was set on the slot before.
        m_manager->ApplyStoredPlayFrom(m_slot);
        m_firstLoadDone = true;
    }
    if (result != 0)
        return result;
    // A slot ends up stopped at its play-from point after a load. If the decoder was still
    // running, this also opens the tail in which the sound ramps down.
    Trigger(true);
    return 0;
}

// The song is taken away first, then the thread is stopped, and only then is the object deleted,
// as the thread must not outlive it. Calling this without a filler does nothing.
void CSamplePlayerComponent::DeleteFiller()
{
    if (m_filler == nullptr)
        return;
    m_filler->SetSong(nullptr);
    m_filler->StopThread();
    delete m_filler;
    m_filler = nullptr;
}

// Hands the decoder's position to the reader. The callers use it for a slot that is stopped or
// about to stop, after they have moved its position.
void CSamplePlayerComponent::TellReaderPosition()
{
    if (m_reader != nullptr)
        m_reader->SetPlayPosition(m_decoder.GetPlayPosition(), 0.0);
}

// Stops the slot (stop true) or starts it. Both directions first return to the selected cue, loop
// or song start, so starting a slot that already plays restarts it from there. An empty slot can
// be stopped but not started.
void CSamplePlayerComponent::Trigger(bool stop)
{
    if (!stop && m_song == nullptr)
        return;
    // Both states are read before anything changes them; the branches below depend on how the slot
    // was found.
    const bool wasStopped = m_decoder.IsStopped();
    const bool previewing = m_decoder.IsHotCuePreviewing();
    // A cue that is no longer set falls back to the decoder's reset position. During a hot-cue
    // preview the position is left alone, so a start then carries on from the previewed sound.
    if (m_loopIndex < 0) {
        CSongMarker* cue = m_cueIndex >= 0 && m_song != nullptr ? m_song->GetCuePoint(m_cueIndex) : nullptr;
        if (!previewing && cue != nullptr && cue->IsCueSet())
            m_decoder.SetPlayPositionMs(cue->GetStart(), false);
        else if (!previewing)
            m_decoder.ResetPosition();
    } else {
        ApplyLoop();
    }
    // The tail opens only if the slot was running, so stopping a stopped slot renders nothing
    // extra. It opens before SetStopped, so RenderBus, which skips slots that neither play nor are
    // triggered, has no gap in which to drop the slot.
    if (stop) {
        TellReaderPosition();
        if (!wasStopped)
            m_decoder.SetTriggered(true);
    } else if (wasStopped && !previewing) {
        m_decoder.ForceReseek();
    }
    m_decoder.SetStopped(stop, true);
    // Starting and stopping both bring the decoder's sync in line with the play mode again.
    ApplyPlayMode();
}

// The mode being left is remembered so that ApplyPlayMode can go back to it. Going from hold to
// sync on a song that cannot sync ends in hold again.
void CSamplePlayerComponent::SetPlayMode(int mode)
{
    m_previousPlayMode = m_playMode;
    m_playMode = mode;
    m_changed = true;
    ApplyPlayMode();
}

void CSamplePlayerComponent::ApplyPlayMode()
{
    // Sync is tried and then checked: if the decoder's state is still off or lower, the slot takes
    // its previous mode back. With no song the sync mode is kept but the decoder's sync is
    // switched off below; LoadSong, through Trigger, and the grid message try again later.
    if (m_song != nullptr && m_playMode == kSync) {
        m_decoder.EnableSync(true);
        if (m_decoder.GetSyncState() <= CSyncableObject::kStateOff) {
            m_playMode = m_previousPlayMode;
            m_changed = true;
        }
        return;
    }
    // The sync state is changed under the decoder's own lock, here and in Receive.
    m_decoder.GetLock().Lock();
    m_decoder.SetSyncState(0, false);
    m_decoder.GetLock().Unlock();
}

bool CSamplePlayerComponent::IsCueSet(int cue)
{
    CSongMarker* marker = m_song != nullptr ? m_song->GetCuePoint(cue) : nullptr;
    return marker != nullptr && marker->IsCueSet();
}

// Returns a loop marker only if it can be played: a start other than -1 and an end after the
// start. A loop from 1000 to 1000 gives null. An index of -1 is allowed and gives null, so
// m_loopIndex can be passed unchecked.
CSongMarker* CSamplePlayerComponent::Loop(int loop)
{
    if (m_song == nullptr || loop < 0 || loop >= kSongLoops)
        return nullptr;
    CSongMarker* marker = m_song->GetMarker(loop);
    return marker != nullptr && marker->GetStart() != -1 && marker->GetEnd() > marker->GetStart() ? marker : nullptr;
}

bool CSamplePlayerComponent::IsLoopSet(int loop) { return Loop(loop) != nullptr; }

// A negative cue means the song's start. An unset cue is still remembered but moves nothing; the
// next Trigger then uses the reset position.
void CSamplePlayerComponent::SelectCue(int cue)
{
    m_cueIndex = cue;
    if (m_song != nullptr) {
        if (cue < 0)
            m_decoder.ResetPosition();
        else if (IsCueSet(cue))
            m_decoder.SetPlayPositionMs(m_song->GetCuePoint(cue)->GetStart(), false);
    }
    if (m_decoder.IsStopped())
        TellReaderPosition();
    // Cue and loop exclude each other. Clearing the loop index before ApplyLoop makes that call
    // switch a running loop off.
    m_loopIndex = -1;
    ApplyLoop();
    m_changed = true;
}

void CSamplePlayerComponent::SelectLoop(int loop)
{
    // An unset loop becomes -1, and with the cue cleared as well the slot's play-from point is
    // then the song's start.
    m_loopIndex = IsLoopSet(loop) ? loop : -1;
    m_cueIndex = -1;
    // The loop is applied first, so that the reader is told the position the decoder has
    // afterwards.
    ApplyLoop();
    if (m_decoder.IsStopped())
        TellReaderPosition();
    m_changed = true;
}

// Passes the selected loop to the reader and the decoder. There are three cases: a usable loop is
// engaged, no selection (-1) disengages, and a selected loop whose marker has become unusable
// returns early, leaving the reader's loop fields and the decoder's loop switch as they were.
void CSamplePlayerComponent::ApplyLoop()
{
    m_decoder.LoadLoopFromSelectedSlot();
    CSongMarker* marker = Loop(m_loopIndex);
    if (m_loopIndex >= 0 && marker == nullptr)
        return;
    if (m_reader != nullptr && m_song != nullptr) {
        m_reader->loopStartMs.store(marker != nullptr ? marker->GetStart() : -1.0, std::memory_order_relaxed);
        m_reader->loopEndMs.store(marker != nullptr ? marker->GetEnd() : -1.0, std::memory_order_relaxed);
        m_reader->loopEngaged.store(marker != nullptr, std::memory_order_relaxed);
    }
    m_decoder.SetLoopActive(marker != nullptr, marker != nullptr);
}

// Loops go before cues, and the lowest set one wins: with no loops and cues 2 and 4 set, cue 2 is
// chosen. Without a marker the slot plays from the song's start. The last loop index is left out
// here, as it is when stepping through the markers.
void CSamplePlayerComponent::SelectDefaultPlayFrom()
{
    for (int loop = 0; loop < kSongLoops - 1; ++loop) {
        if (IsLoopSet(loop)) {
            SelectLoop(loop);
            return;
        }
    }
    for (int cue = 0; cue < 5; ++cue) {
        if (IsCueSet(cue)) {
            SelectCue(cue);
            return;
        }
    }
    SelectCue(-1);
}

// The markers form one row: start, cues 0 to 4, then the loops. From cue 2 with cues 3 and 4
// unset, the search goes on at loop 0, because m_loopIndex is -1. There is no wrap: after the last
// set marker the selection stays.
void CSamplePlayerComponent::SelectNextMarker()
{
    if (m_loopIndex < 0) {
        for (int cue = m_cueIndex + 1; cue < 5; ++cue)
            if (IsCueSet(cue))
                return SelectCue(cue);
    }
    for (int loop = m_loopIndex + 1; loop < kSongLoops - 1; ++loop)
        if (IsLoopSet(loop))
            return SelectLoop(loop);
}

// Walks the same row backwards. From a loop it tries the lower loops, then the cues from 4 down,
// and ends at the song's start, where further calls stay.
void CSamplePlayerComponent::SelectPreviousMarker()
{
    if (m_loopIndex >= 0) {
        for (int loop = m_loopIndex - 1; loop >= 0; --loop)
            if (IsLoopSet(loop))
                return SelectLoop(loop);
        for (int cue = 4; cue >= 0; --cue)
            if (IsCueSet(cue))
                return SelectCue(cue);
    } else {
        for (int cue = m_cueIndex - 1; cue >= 0; --cue)
            if (IsCueSet(cue))
                return SelectCue(cue);
    }
    SelectCue(-1);
}

void CSamplePlayerComponent::SetRepeat(bool on)
{
    m_repeat = on;
    m_decoder.SetStopAtLoopEnd(!on);
    m_decoder.SetWholeSongRepeat(on);
    m_changed = true;
}

void CSamplePlayerComponent::SetMuted(bool on)
{
    m_muted = on;
    m_decoder.SetMuted(on);
    m_changed = true;
}

void CSamplePlayerComponent::SetKeylock(bool on)
{
    m_decoder.SetKeylock(on);
    m_changed = true;
}

void CSamplePlayerComponent::SetVelocity(double rate)
{
    m_decoder.SetStableSpeed(rate);
    m_decoder.SetVelocity(rate);
    m_changed = true;
}

void CSamplePlayerComponent::SetDeckGain(double linear)
{
    m_deckGain = linear;
    m_decoder.SetDeckGain(static_cast<float>(linear));
    m_changed = true;
}

// The gain goes into the song's record, not into the slot, so it belongs to the song. It is stored
// as a linear factor: 20 dB becomes 10.0 and -6 dB about 0.5.
void CSamplePlayerComponent::SetSongGainDb(double db)
{
    if (m_song != nullptr && std::isfinite(db))
        m_song->SetGain(std::pow(10.0, db / 20.0));
    m_changed = true;
}

double CSamplePlayerComponent::GetSongGainDb() const { return m_song != nullptr ? m_song->GetGainDb() : 0.0; }

// A press starts a preview only when none is running, and the release ends the running one. An
// unset cue is ignored both ways.
void CSamplePlayerComponent::PreviewCue(int cue, bool down)
{
    if (!IsCueSet(cue))
        return;
    if (down) {
        if (!m_decoder.IsHotCuePreviewing())
            m_decoder.HotCuePreview(true, m_song->GetCuePoint(cue)->GetStart());
    } else if (m_decoder.IsHotCuePreviewing()) {
        // Read before the preview ends, because ending it can stop the slot, and only a slot that
        // was sounding needs a tail.
        const bool wasPlaying = IsPlaying();
        m_decoder.HotCuePreview(false, m_song->GetCuePoint(cue)->GetStart());
        // A stopped slot is rendered only for its tail: in it the sound ramps down and the slot
        // goes back to the cue, as after a stop.
        if (wasPlaying && m_decoder.IsStopped())
            m_decoder.SetTriggered(true);
    }
}

// Each direction has its own flag, so both can be on at once and IsPitchBendActive answers for one
// direction.
void CSamplePlayerComponent::SetPitchBend(bool on, bool up)
{
    (up ? m_bendUp : m_bendDown) = on;
    m_decoder.SetPitchBend(on, up);
}

void CSamplePlayerComponent::SetPermanentPitchChange(bool on, bool up)
{
    (up ? m_permanentUp : m_permanentDown) = on;
    m_decoder.SetPermanentPitchChange(on, up);
}

bool CSamplePlayerComponent::IsPitchBendActive(bool up) const { return up ? m_bendUp : m_bendDown; }

bool CSamplePlayerComponent::IsPermanentPitchChangeActive(bool up) const
{
    return up ? m_permanentUp : m_permanentDown;
}

// A slot that is not playing answers -9999. A -10000 from either channel is passed on: with -10000
// and -12, a plain maximum would give -12 and hide it.
float CSamplePlayerComponent::TakePeakLevelDb()
{
    if (!IsPlaying())
        return -9999.0f;
    // Both channels are taken before either is tested, so an early return does not leave one
    // untaken.
    const float left = m_decoder.TakePeakLevelDB(0);
    const float right = m_decoder.TakePeakLevelDB(1);
    if (left == -10000.0f || right == -10000.0f)
        return -10000.0f;
    return std::max(left, right);
}

void CSamplePlayerComponent::SetUseManagerOutput(bool on)
{
    m_usesManagerOutput.store(on, std::memory_order_relaxed);
    m_changed = true;
}

void CSamplePlayerComponent::SelectSlotOutput(int bus)
{
    // A slot's own bus can be chosen only while it does not follow the manager's output, so
    // SetUseManagerOutput(false) has to come first.
    if (UsesManagerOutput() || bus < 0 || bus >= kBusCount)
        return;
    m_slotOutput.store(bus, std::memory_order_relaxed);
    m_changed = true;
}

// Apart from the play mode this resets only the slot's own fields. The decoder keeps its repeat,
// mute and gain until the setters run, which ApplyStoredPlayFrom does next.
void CSamplePlayerComponent::ResetSettings()
{
    // The remembered mode is reset too, so a failed sync cannot bring back a mode from before the
    // reset.
    m_previousPlayMode = m_playMode = kTrigger;
    ApplyPlayMode();
    m_repeat = m_muted = false;
    m_cueIndex = m_loopIndex = -1;
    m_deckGain = 1.0;
    m_slotOutput.store(kDefaultBus, std::memory_order_relaxed);
    m_usesManagerOutput.store(true, std::memory_order_relaxed);
}

void CSamplePlayerComponent::Render(float* destination, int frames) noexcept
{
    // The tail counts rendered frames, not time, so it does not run out while the slot's bus is
    // not being rendered.
    m_decoder.Render(destination, frames);
    if (m_decoder.IsTriggered())
        m_decoder.CountDown(frames);
}

bool CSamplePlayerComponent::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kDynBufferInitialized: {
        // Every slot is registered for this message, so one from another slot's cache, or about a
        // song this slot has since let go, is dropped.
        if (sender != m_cache || m_song == nullptr || value != reinterpret_cast<intptr_t>(m_song))
            return false;
        CBeatGridHolder* holder = m_song->GetBeatGridHolder();
        holder->EnsureGrids(m_format.GetSubBlockSeconds(m_song->GetSampleRate()));
        // A stopped slot in sync mode arms beat sync once its song has a grid.
        if (m_decoder.IsStopped() && m_playMode == kSync && !holder->IsEmpty()) {
            m_decoder.GetLock().Lock();
            m_decoder.SetSyncState(CSyncableObject::kStateBeatArmed, false);
            m_decoder.GetLock().Unlock();
        }
        return false;
    }
    case kSongNowHasGrid:
        if (m_song == nullptr || value != reinterpret_cast<intptr_t>(m_song))
            return false;
        // A sync that could not engage earlier is tried again now that the song has a grid.
        ApplyPlayMode();
        return true;
    case kBeatGridModeToggled:
        // Sync needs beat grids, so when grid mode goes off the slot falls back to toggle, which
        // reacts to keys in the same way.
        if (m_playMode == kSync && !IsBeatGridModeEnabled()) {
            m_previousPlayMode = kSync;
            m_playMode = kToggle;
            m_changed = true;
            ApplyPlayMode();
        }
        return true;
    default:
        break;
    }
    // The remaining messages concern the end of a song or loop and count only when they come from
    // this slot's own decoder.
    if (sender != &m_decoder)
        return false;
    if (message != kSongHasCrossedFinishLine && message != kSongHasCrossedLoopEndPoint)
        return false;
    // With repeat the decoder wraps at the song's end itself.
    if (!m_repeat)
        Trigger(true);
    return true;
}

// ---- Manager

CSamplePlayerManager::CSamplePlayerManager() : CBaseManager(3)
{
    // 1.0 means no reduction, which is what GetLimiterGain reports for a bus the limiter has not
    // worked on.
    for (std::atomic<float>& gain : m_publishedLimiterGain)
        gain.store(1.0f, std::memory_order_relaxed);
}

CSamplePlayerManager::~CSamplePlayerManager()
{
    // A manager that was not started has registered nothing and must not overwrite the stored
    // settings with its initial values.
    if (m_started) {
        for (int message : kManagerMessages)
            UnregisterFromAppMessage(message, this);
        m_enabled.store(false, std::memory_order_release);
        SaveOutputSettings();
    }
    delete m_controllers;
    m_controllers = nullptr;
    // The registration is withdrawn before the slots are deleted, and only if it still points to
    // this manager.
    if (GetSamplePlayerPlayerManager() == this)
        SetPlayerManagers(GetDeckPlayerManager(), nullptr);
    for (CSamplePlayerComponent*& slot : m_slots) {
        delete slot;
        slot = nullptr;
    }
}

void CSamplePlayerManager::Start()
{
    if (m_started)
        return;
    for (int i = 0; i < kSlotCount; ++i) {
        m_loadedByManager[i] = false;
        m_storedTrackPath[i].clear();
    }
    SelectManagerOutput(0);
    m_controllers = GetDeckControllerFactory().CreateManagerControllers(kSamplePlayerDecks, this);
    for (int i = 0; i < kSlotCount; ++i) {
        m_slots[i] = new CSamplePlayerComponent(i);
        m_slots[i]->BindManager(this);
    }
    m_syncPool = new CDeckSyncPool(kSlotCount);
    m_samplerGain.store(1.0f);
    m_masterKnobGain.store(1.0f);
    m_limiterOn.store(false);
    m_muted.store(false);
    // Set only when all the slots exist: RenderBus and WakeAllReaders test this flag and then use
    // each slot without a null check.
    m_started = true;
    SetPlayerManagers(GetDeckPlayerManager(), this);
    // The paths have to be read before the tracks are loaded. Songs whose drives are not there yet
    // are tried again when an import finishes.
    ReadStoredTrackPaths();
    LoadStoredTracks();
    for (int message : kManagerMessages)
        RegisterForAppMessage(message, this);
    m_enabled.store(true, std::memory_order_release);
    // Replaces the defaults set above with the stored values.
    LoadOutputSettings();
}

// Gives null for an index out of range. The forwarding methods below turn that into no action or a
// neutral answer, such as -1 for a cue or loop, 1.0 for a gain and -9999 for a peak.
CSamplePlayerComponent* CSamplePlayerManager::GetSlot(int index) const
{
    return index >= 0 && index < kSlotCount ? m_slots[index] : nullptr;
}

CTurntableDecoder* CSamplePlayerManager::GetDecoder(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetDecoder() : nullptr;
}

int CSamplePlayerManager::GetCurrentLoopSlot(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetLoopIndex() : -1;
}

void CSamplePlayerManager::SetCurrentLoopSlot(int index, int loop)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SelectLoop(loop);
}

CScratchDynBuffer* CSamplePlayerManager::GetDynBuffer(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetCache() : nullptr;
}

CSongInfo* CSamplePlayerManager::GetSongInfo(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetSong() : nullptr;
}

CBufferReader* CSamplePlayerManager::GetBufferReader(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetReader() : nullptr;
}

CSongOverview* CSamplePlayerManager::GetSongOverview(int index)
{
    CSongInfo* song = GetSongInfo(index);
    return song != nullptr ? song->GetOverview() : nullptr;
}

bool CSamplePlayerManager::IsSongInSlots(const CSongInfo* song) const
{
    for (CSamplePlayerComponent* slot : m_slots)
        if (slot != nullptr && song != nullptr && slot->GetSong() == song)
            return true;
    return false;
}

// Null empties the slot, and a song excluded from the database is refused without a message. The
// change is announced first, followed by the reason when the file was missing or unsupported.
void CSamplePlayerManager::LoadSongToSlot(CSongInfo* song, int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    if (slot == nullptr || (song != nullptr && song->IsExcludedFromDatabase()))
        return;
    const int result = slot->LoadSong(song);
    // A result of 2 left the slot untouched, so there is no change to announce.
    if (result == 2)
        return;
    // Set for results 1 and 3 as well, and not cleared by emptying the slot. That lets
    // SaveSlotTracks remove the stored path of a slot that has been emptied.
    if (song != nullptr)
        m_loadedByManager[index] = true;
    SendAppMessage(kChangedSongOnSamplePlayer, index, this);
    if (result == 1)
        SendAppMessage(kMissingSongDeck, index, this);
    else if (result == 3)
        SendAppMessage(kUnsupportedSongDeck, index, this);
}

void CSamplePlayerManager::UnloadAll()
{
    for (int i = 0; i < GetSlotCount(); ++i) {
        // Clearing this flag, and the changed flag below, makes the save methods skip the slot, so
        // unloading everything here does not erase the stored tracks and play-from points.
        m_loadedByManager[i] = false;
        LoadSongToSlot(nullptr, i);
        m_slots[i]->ClearChanged();
    }
}

bool CSamplePlayerManager::IsLoadedByManager(int slot) const
{
    return slot >= 0 && slot < kSlotCount && m_loadedByManager[slot];
}

void CSamplePlayerManager::Trigger(bool stop, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->Trigger(stop);
}

void CSamplePlayerManager::TriggerByKey(bool down, int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    if (slot == nullptr)
        return;
    // In trigger mode a press starts and the release does nothing. In hold mode the slot plays
    // while the key is down. In the other modes, toggle and sync, a press starts a silent slot and
    // stops a playing one.
    switch (slot->GetPlayMode()) {
    case CSamplePlayerComponent::kTrigger:
        if (down)
            slot->Trigger(false);
        break;
    case CSamplePlayerComponent::kHold:
        slot->Trigger(!down);
        break;
    default:
        if (down)
            slot->Trigger(slot->IsPlaying());
        break;
    }
}

bool CSamplePlayerManager::IsPlaying(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->IsPlaying();
}

void CSamplePlayerManager::SetPlayMode(int mode, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SetPlayMode(mode);
}

int CSamplePlayerManager::GetPlayMode(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetPlayMode() : CSamplePlayerComponent::kTrigger;
}

void CSamplePlayerManager::SetRepeat(bool on, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SetRepeat(on);
}

bool CSamplePlayerManager::IsRepeat(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->IsRepeat();
}

void CSamplePlayerManager::PreviewCue(int cue, bool down, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->PreviewCue(cue, down);
}

void CSamplePlayerManager::SelectCue(int cue, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SelectCue(cue);
}

bool CSamplePlayerManager::IsCueSet(int cue, int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->IsCueSet(cue);
}

int CSamplePlayerManager::GetCueIndex(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetCueIndex() : -1;
}

int CSamplePlayerManager::GetLoopIndex(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetLoopIndex() : -1;
}

void CSamplePlayerManager::SelectNextMarker(int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SelectNextMarker();
}

void CSamplePlayerManager::SelectPreviousMarker(int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SelectPreviousMarker();
}

void CSamplePlayerManager::SetDeckGain(double linear, int index)
{
    // A negative gain becomes 0, while NaN and infinity are ignored and leave the old gain.
    if (CSamplePlayerComponent* slot = GetSlot(index); slot != nullptr && std::isfinite(linear))
        slot->SetDeckGain(std::max(0.0, linear));
}

double CSamplePlayerManager::GetDeckGain(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->GetDeckGain() : 1.0;
}

void CSamplePlayerManager::SetVelocity(double rate, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index); slot != nullptr && std::isfinite(rate))
        slot->SetVelocity(rate);
}

void CSamplePlayerManager::SetKeylock(bool on, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SetKeylock(on);
}

bool CSamplePlayerManager::IsKeylock(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->IsKeylock();
}

void CSamplePlayerManager::SetPitchBend(bool on, bool up, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SetPitchBend(on, up);
}

void CSamplePlayerManager::SetPermanentPitchChange(bool on, bool up, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SetPermanentPitchChange(on, up);
}

bool CSamplePlayerManager::IsPitchBendActive(bool up, int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->IsPitchBendActive(up);
}

bool CSamplePlayerManager::IsPermanentPitchChangeActive(bool up, int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->IsPermanentPitchChangeActive(up);
}

void CSamplePlayerManager::SetMuted(bool on, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SetMuted(on);
}

bool CSamplePlayerManager::IsMuted(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->IsMuted();
}

void CSamplePlayerManager::SetUseManagerOutput(bool on, int index)
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->SetUseManagerOutput(on);
}

bool CSamplePlayerManager::UsesManagerOutput(int index) const
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr && slot->UsesManagerOutput();
}

float CSamplePlayerManager::TakePeakLevelDb(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    return slot != nullptr ? slot->TakePeakLevelDb() : -9999.0f;
}

// Returns true when the key is used up, even if nothing is done with it. The place in kKeys is the
// slot, so key 8 (C) is slot 2. Control without Option is left to others, and with ignore set a
// slot key is swallowed without effect.
bool CSamplePlayerManager::HandleKey(int key, bool down, bool cueKeysUseShift, int modifiers, bool ignore)
{
    constexpr int kKeys[] = {6, 7, 8, 9, 11, 45};  // Z X C V B N
    constexpr int kShift = 0x200, kCapsLock = 0x400, kOption = 0x800, kControl = 0x1000;
    int slot = -1;
    for (int i = 0; i < 6; ++i)
        if (kKeys[i] == key)
            slot = i;
    if (slot < 0)
        return false;
    const bool option = modifiers & kOption, control = modifiers & kControl;
    if (control && !option)
        return false;
    if (ignore)
        return true;
    const bool shifted = modifiers & (kShift | kCapsLock);
    // Tested before the shift rule, so loading the selected song works without Shift even when
    // cueKeysUseShift is on. The release is swallowed too.
    if (option && control) {
        if (down && slot < GetSlotCount())
            SendAppMessage(kLoadSelectedSongToSampler, slot, this);
        return true;
    }
    // When the plain keys belong to something else, they are passed on unless Shift or Caps Lock
    // is on.
    if (cueKeysUseShift && !shifted)
        return false;
    // A slot key beyond the slot count is swallowed: with four slots, B and N do nothing here.
    if (slot >= GetSlotCount())
        return true;
    // Option stops the slot on both press and release.
    if (option)
        Trigger(true, slot);
    else
        TriggerByKey(down, slot);
    return true;
}

// A gain of 1.0 gives 0 dB, 0.5 about -6 dB, and 0 gives minus infinity, which SetMasterGainDb
// would ignore; silence can be set only through the linear setter.
double CSamplePlayerManager::GetMasterGainDb() const { return 20.0 * std::log10(GetSamplerGain()); }

void CSamplePlayerManager::SetMasterGainDb(double db)
{
    if (std::isfinite(db))
        m_samplerGain.store(static_cast<float>(std::pow(10.0, db / 20.0)), std::memory_order_relaxed);
}

void CSamplePlayerManager::SetMasterGainLinear(float gain)
{
    if (std::isfinite(gain) && gain >= 0.0f)
        m_samplerGain.store(gain, std::memory_order_relaxed);
}

float CSamplePlayerManager::GetLimiterGain() const
{
    // This is the last value RenderBus published. It stands still while the limiter is off or no
    // slot sounds on the bus.
    return m_publishedLimiterGain[GetManagerOutput()].load(std::memory_order_relaxed);
}

void CSamplePlayerManager::SelectManagerOutput(int bus)
{
    // An invalid bus is ignored. GetLimiterGain uses the stored value as an array index without a
    // check, so it has to stay within the range.
    if (bus >= 0 && bus < kMaxBuses)
        m_managerOutput.store(bus, std::memory_order_relaxed);
}

void CSamplePlayerManager::SetOutputSampleRate(double hz)
{
    for (CSamplePlayerComponent* slot : m_slots)
        if (slot != nullptr)
            slot->GetDecoder()->SetOutputSampleRate(hz);
}

void CSamplePlayerManager::WakeAllReaders() noexcept
{
    if (!m_started)
        return;
    for (CSamplePlayerComponent* slot : m_slots)
        slot->WakeReader();
}

bool CSamplePlayerManager::TryLockSlotCache(int index) noexcept
{
    CSamplePlayerComponent* slot = GetSlot(index);
    // Only a true result may be followed by UnlockSlotCache; an invalid index gives false.
    return slot != nullptr && slot->GetCache()->TryLockSlot();
}

void CSamplePlayerManager::UnlockSlotCache(int index) noexcept
{
    if (CSamplePlayerComponent* slot = GetSlot(index))
        slot->GetCache()->UnlockSlot();
}

const std::u16string& CSamplePlayerManager::GetStoredTrackPath(int index) const
{
    // The method returns a reference, so the empty answer needs a string that outlives the call.
    static const std::u16string kNone;
    return index >= 0 && index < kSlotCount ? m_storedTrackPath[index] : kNone;
}

void CSamplePlayerManager::ReadStoredTrackPaths()
{
    for (int i = 0; i < kSlotCount; ++i) {
        m_storedTrackPath[i].clear();
        char16_t* stored = nullptr;
        if (GetPreferenceString(SlotKey(u"SamplePlayer_Slot_Track_", i).c_str(), &stored, 1) && stored != nullptr)
            m_storedTrackPath[i] = stored;
        // The preference string is a buffer this method has to free; deleting null is allowed.
        delete[] stored;
    }
}

// Writes the track of each slot that the manager loaded and that changed. It leaves the changed
// flag set, since SavePlayFromAll needs it and clears it, so this method has to run first.
void CSamplePlayerManager::SaveSlotTracks()
{
    for (int i = 0; i < GetSlotCount(); ++i) {
        CSamplePlayerComponent* slot = m_slots[i];
        if (!m_loadedByManager[i] || !slot->IsChanged())
            continue;
        const std::u16string key = SlotKey(u"SamplePlayer_Slot_Track_", i);
        CSongInfo* song = slot->GetSong();
        if (song == nullptr) {
            RemovePreference(key.c_str(), 1);
            m_storedTrackPath[i].clear();
            continue;
        }
        // Keeps the song alive while its path and root strings are copied.
        song->AddRef();
        const char16_t* path = song->GetPath();
        const char16_t* root = song->GetDriveRoot();
        const std::u16string full = path != nullptr ? path : u"";
        const std::u16string prefix = root != nullptr ? root : u"";
        // Only a song on a drive of the library can be found again by its place on the drive.
        if (!prefix.empty() && full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0) {
            // The path is stored without the drive's root: with the root "/Volumes/A",
            // "/Volumes/A/Music/x.mp3" is kept as "/Music/x.mp3", so it can be found even if the
            // drive is mounted elsewhere.
            m_storedTrackPath[i] = full.substr(prefix.size());
            SetPreferenceString(key.c_str(), m_storedTrackPath[i].c_str(), 1);
        }
        song->Release();
    }
}

// Fills empty slots whose stored track can be found now, then selects the play-from points. A
// track not found keeps its path for the next call. Start, finished imports and a connecting
// controller all come here.
void CSamplePlayerManager::LoadStoredTracks()
{
    bool restored[kSlotCount] = {};
    for (int i = 0; i < GetSlotCount(); ++i) {
        if (m_storedTrackPath[i].empty() || m_slots[i]->GetSong() != nullptr)
            continue;
        if (CSongInfo* song = GetDeckHooks().FindSongOnDrives(m_storedTrackPath[i].c_str())) {
            LoadSongToSlot(song, i);
            // The slot holds its own reference after loading, so the one from the search is given
            // back.
            song->Release();
            // Restored once: a slot the user empties later is not filled again by the next import.
            if (m_slots[i]->GetSong() != nullptr) {
                m_storedTrackPath[i].clear();
                restored[i] = true;
            }
        }
    }
    if (m_importFinished) {
        // The slots emptied at a disconnect come back at the point they played from then, with the
        // settings the DJ left on them.
        for (int i = 0; i < GetSlotCount(); ++i) {
            if (!restored[i])
                continue;
            SelectStoredPlayFrom(i);
            m_slots[i]->ClearChanged();
        }
        return;
    }
    // The first restore sets every slot to its stored play-from point; a later one only the slots
    // whose stored track it brought back, so a slot the DJ filled and set meanwhile stays as set.
    for (int i = 0; i < GetSlotCount(); ++i) {
        if (m_storedPlayFromApplied && !restored[i])
            continue;
        ApplyStoredPlayFrom(i);
        // Restoring is not a change by the user; without this the next save would write the
        // restored values back.
        m_slots[i]->ClearChanged();
    }
    m_storedPlayFromApplied = true;
}

// Picks the preference key by controller mode, so m_outputMode must be right before output
// settings are loaded or saved.
const char16_t* CSamplePlayerManager::OutputKey() const
{
    switch (m_outputMode) {
    case ControllerMode::kVCI300:
        return u"SamplePlayerVCI300OutputChannel";
    case ControllerMode::kNumarkNS7:
        return u"SamplePlayerNS7OutputChannel";
    case ControllerMode::kDenonHCX:
        return u"SamplePlayerHCXOutputChannel";
    case ControllerMode::kNumarkNK14:
        return u"SamplePlayerNK14OutputChannel";
    case ControllerMode::kAHDX:
        return u"SamplePlayerAHDXOutputChannel";
    case ControllerMode::kDDJS1:
        return u"SamplePlayerDDJS1OutputChannel";
    case ControllerMode::kNS6:
        return u"SamplePlayerNS6OutputChannel";
    case ControllerMode::kNovationTwitch:
        return u"SamplePlayerTwitchOutputChannel";
    default:
        return u"SamplePlayerOutputChannel";
    }
}

// Each setting stands alone: mute and gain keep their present value when nothing usable is stored,
// whereas the bus returns to the default.
void CSamplePlayerManager::LoadOutputSettings()
{
    int muted = 0;
    if (GetPreferenceInt(u"SamplePlayer_Mute", &muted, 1))
        m_muted.store(muted != 0, std::memory_order_relaxed);
    int32_t gain = 0;
    if (GetPreferenceInt32(u"SamplePlayer_Gain", &gain, 1) && gain >= 0)
        m_samplerGain.store(static_cast<float>(gain / static_cast<double>(kGainScale)), std::memory_order_relaxed);
    // The output bus is kept per controller model; a stored bus outside the range leaves the default.
    int32_t bus = CSamplePlayerComponent::kDefaultBus;
    if (!GetPreferenceInt32(OutputKey(), &bus, 1) || bus < 0 || bus >= kMaxBuses)
        bus = CSamplePlayerComponent::kDefaultBus;
    SelectManagerOutput(bus);
}

void CSamplePlayerManager::SaveOutputSettings()
{
    SetPreferenceInt32(u"SamplePlayer_Gain", static_cast<int32_t>(GetSamplerGain() * kGainScale), 1);
    SetPreferenceInt32(OutputKey(), GetManagerOutput(), 1);
    SetPreferenceInt(u"SamplePlayer_Mute", IsMuted() ? 1 : 0, 1);
    SynchronizePreferences();
}

// Stores the point as text counted from 1: cue index 0 becomes "cue 1", loop index 2 "loop 3", and
// no selection "start". Clearing the changed flag at the end means a slot is written once per
// change.
void CSamplePlayerManager::SavePlayFromAll()
{
    for (int i = 0; i < GetSlotCount(); ++i) {
        CSamplePlayerComponent* slot = m_slots[i];
        if (!slot->IsChanged())
            continue;
        char text[32];
        if (slot->GetCueIndex() >= 0)
            std::snprintf(text, sizeof(text), "cue %d", slot->GetCueIndex() + 1);
        else if (slot->GetLoopIndex() >= 0)
            std::snprintf(text, sizeof(text), "loop %d", slot->GetLoopIndex() + 1);
        else
            std::snprintf(text, sizeof(text), "start");
        std::u16string value(text, text + std::strlen(text));
        SetPreferenceString(SlotKey(u"SamplePlayer_Slot_Play_From_", i).c_str(), value.c_str(), 1);
        slot->ClearChanged();
    }
}

void CSamplePlayerManager::ApplyStoredPlayFrom(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    if (slot == nullptr)
        return;
    // The defaults reach the slot's decoder too, so the slot sounds as its controls show whatever was
    // set on it while it was empty.
    slot->ResetSettings();
    slot->SetRepeat(false);
    slot->SetDeckGain(1.0);
    slot->SetMuted(false);
    slot->SetKeylock(false);
    slot->SetVelocity(1.0);
    SelectStoredPlayFrom(index);
}

// Reads back the text written by SavePlayFromAll, taking 1 off the number: "cue 3" selects cue 2
// and "loop 2" loop 1. No stored value, "start" or text that fits neither form selects the song's
// start.
void CSamplePlayerManager::SelectStoredPlayFrom(int index)
{
    CSamplePlayerComponent* slot = GetSlot(index);
    if (slot == nullptr)
        return;
    char16_t* stored = nullptr;
    std::string text;
    if (GetPreferenceString(SlotKey(u"SamplePlayer_Slot_Play_From_", index).c_str(), &stored, 1) && stored != nullptr) {
        for (const char16_t* c = stored; *c != 0; ++c)
            text += *c < 128 ? static_cast<char>(*c) : '?';
    }
    delete[] stored;
    int n = 0;
    if (std::sscanf(text.c_str(), "cue %d", &n) == 1)
        slot->SelectCue(n - 1);
    else if (std::sscanf(text.c_str(), "loop %d", &n) == 1)
        slot->SelectLoop(n - 1);
    else
        slot->SelectCue(-1);
}

bool CSamplePlayerManager::Receive(int message, intptr_t value, void*)
{
    switch (message) {
    case kImportFinished:
        // The library's drives load after the start: their songs are found from the first of these on,
        // with or without a controller.
        LoadStoredTracks();
        // Set after the restore, so the first import still gives the slots it fills their
        // defaults. Later restores only select the play-from point and keep the settings.
        m_importFinished = true;
        return true;
    case kConnectedMode:
        m_outputMode = GetCurrentControllerMode();
        m_connected = true;
        if (m_importFinished) {
            // The paths are read again because a restore clears the remembered path of each slot
            // it fills.
            ReadStoredTrackPaths();
            LoadStoredTracks();
        }
        LoadOutputSettings();
        return true;
    case kDisconnectedMode:
        // Everything is saved before the slots are emptied and while m_outputMode still names the
        // controller, since it selects the key for the output bus.
        SaveOutputSettings();
        SaveSlotTracks();
        SavePlayFromAll();
        SynchronizePreferences();
        for (int i = 0; i < GetSlotCount(); ++i) {
            const bool had = m_slots[i]->GetSong() != nullptr;
            m_slots[i]->LoadSong(nullptr);
            m_loadedByManager[i] = false;
            // Without this the emptied slot would count as changed, and the next save would
            // overwrite its stored play-from point.
            m_slots[i]->ClearChanged();
            // The slot's title, gain knob and overview let go of the song as after an eject.
            if (had)
                SendAppMessage(kChangedSongOnSamplePlayer, i, this);
        }
        m_outputMode = ControllerMode::kDisconnected;
        return true;
    case kEnableSamplePlayer:
        // Only switching the sample player off acts here, by stopping every slot; switching it on
        // starts nothing.
        if (value == 0)
            for (int i = 0; i < GetSlotCount(); ++i)
                m_slots[i]->Trigger(true);
        return false;
    default:
        return false;
    }
}

// ---- Audio thread

void CSamplePlayerManager::MixInto(const float* source, float* destination, int frames) noexcept
{
    if (source == nullptr || destination == nullptr)
        return;
    // The buffers hold interleaved left and right samples, hence two per frame.
    for (int i = 0; i < 2 * frames; ++i)
        destination[i] += source[i];
}

void CSamplePlayerManager::SetPan(float pan)
{
    m_pan.store(std::isfinite(pan) ? std::clamp(pan, 0.0f, 1.0f) : 0.5f, std::memory_order_relaxed);
}

// Fills the buffer with one bus's sound and returns whether any slot was rendered into it. False
// means silence, or a buffer that could not be used. BusState carries the mute fade and the
// limiter gain from one call to the next, separately for each bus.
bool CSamplePlayerManager::RenderBus(float* destination, int frames, int bus) noexcept
{
    // Done before any slot renders, so a copied position and tempo take effect at a buffer
    // boundary. It runs even if this call then has nothing to render.
    if (CInstantDoublesManager* doubles = m_doubles.load(std::memory_order_acquire))
        doubles->ApplyPendingDoubles();
    if (destination == nullptr || frames <= 0)
        return false;
    std::memset(destination, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    if (!m_started || bus < 0 || bus >= kMaxBuses)
        return false;
    // Read once, so that all slots in this buffer agree on the bus even if the output is switched
    // meanwhile.
    const int managerBus = m_managerOutput.load(std::memory_order_relaxed);
    bool mixed = false;
    for (CSamplePlayerComponent* slot : m_slots) {
        const int slotBus = slot->UsesManagerOutput() ? managerBus : slot->GetSlotOutput();
        // A slot just ejected or stopped by a load still fades out its last sound.
        if (slotBus != bus || !(slot->IsPlaying() || slot->IsTriggered() || slot->IsHandingOver()))
            continue;
        // The slots share one small scratch buffer, so the request is cut into chunks of at most
        // 32 frames: 100 frames become 32, 32, 32 and 4.
        for (int done = 0; done < frames;) {
            const int n = std::min(32, frames - done);
            slot->Render(m_chunk, n);
            MixInto(m_chunk, destination + 2 * done, n);
            done += n;
        }
        mixed = true;
    }

    BusState& state = m_bus[bus];
    const bool muted = m_muted.load(std::memory_order_relaxed);
    if (!state.rendered) {
        // The bus starts as the mute stands (the stored one, say): there is nothing to fade from.
        state.rendered = true;
        state.muted = muted;
        state.fadeGain = muted ? 0.0f : 1.0f;
    }
    if (muted != state.muted) {
        // The mute changed: fade toward it over 88 frames from wherever the last fade stood.
        state.muted = muted;
        // The step covers the rest of the way in 88 frames. Muting from 1.0 gives -1/88 per frame;
        // unmuting halfway, at 0.25, gives 0.75/88, so reversing a fade causes no jump.
        state.fadeStep = muted ? state.fadeGain / -kMuteFadeFrames : (1.0f - state.fadeGain) / kMuteFadeFrames;
        state.fadeFramesLeft = kMuteFadeFrames;
    }
    const float gain = m_samplerGain.load(std::memory_order_relaxed) * m_masterKnobGain.load(std::memory_order_relaxed);
    const int samples = 2 * frames;
    // The balance: the side the pan turns away from fades out, the other stays.
    const float pan = m_pan.load(std::memory_order_relaxed);
    if (mixed && pan != 0.5f) {
        // A pan of 0.75 gives left 0.5 and right 1.0. At 0.5 both sides would be 1.0, so the loop
        // is skipped.
        const float left = std::min(1.0f, 2.0f * (1.0f - pan)), right = std::min(1.0f, 2.0f * pan);
        for (int i = 0; i < frames; ++i) {
            destination[2 * i] *= left;
            destination[2 * i + 1] *= right;
        }
    }
    if (state.fadeFramesLeft > 0) {
        if (mixed) {
            float g = state.fadeGain;
            // With 24 fade frames left in a 64-frame buffer, frames 0 to 23 ramp and frames 24 to
            // 63 take the end value.
            for (int i = 0; i < frames; ++i) {
                for (int ch = 0; ch < 2; ++ch)
                    destination[2 * i + ch] = std::clamp(destination[2 * i + ch] * gain * g, -1.0f, 1.0f);
                // The frames after the fade take its end value exactly, not a rounded sum.
                g = i + 1 < state.fadeFramesLeft ? g + state.fadeStep : (muted ? 0.0f : 1.0f);
            }
        }
        // The fade moves on even when no slot sounds, so it is not still pending when one starts
        // later. When muting with 64-frame buffers, the first call leaves 24 frames and a gain of
        // 1 - 64/88, about 0.27; the second ends it.
        state.fadeFramesLeft -= frames;
        if (state.fadeFramesLeft <= 0) {
            state.fadeFramesLeft = 0;
            state.fadeGain = muted ? 0.0f : 1.0f;
        } else {
            state.fadeGain += state.fadeStep * static_cast<float>(frames);
        }
    } else if (muted) {
        // The slots were rendered above all the same, so they play on silently under the mute and
        // come back at the right place.
        if (mixed)
            std::memset(destination, 0, sizeof(float) * static_cast<size_t>(samples));
        return mixed;
    } else if (mixed) {
        for (int i = 0; i < samples; ++i)
            destination[i] *= gain;
    }

    if (mixed && m_limiterOn.load(std::memory_order_relaxed)) {
        float lg = state.limiterGain;
        // One gain runs through the interleaved samples, so a peak on one side lowers both and the
        // stereo balance holds.
        for (int i = 0; i < samples; ++i) {
            float x = destination[i];
            // Recovery closes a ten-thousandth of the gap to 1.0 per sample, while a peak cuts the
            // gain at once. From 1.0, a sample of 2.0 sets the gain to 0.5 and leaves as 1.0; for
            // the next sample the gain is 0.50005.
            lg = lg * 0.9999f + 0.0001f;
            const float a = std::fabs(x);
            if (a * lg > 1.0f)
                lg = 1.0f / a;
            destination[i] = x * lg;
        }
        // Kept so that recovery continues in the next buffer, and published for GetLimiterGain.
        state.limiterGain = lg;
        m_publishedLimiterGain[bus].store(lg, std::memory_order_relaxed);
    }
    return mixed;
}
