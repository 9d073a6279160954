#include "deck/deck.h"
#include "bus/controller_mode.h"

#include "bus/app_utils.h"
#include "bus/userio_manager.h"
#include "deck/buffer_reader.h"
#include "deck/deck_controllers.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/analysis/overview_filler.h"
#include "deck/scratch_dyn_buffer.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_info.h"
#include "metadata/song_overview.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"
#include "metadata/songs_in_use.h"

namespace {

constexpr int kDeckMessages[] = {kDynBufferInitialized, kRemoveLibraryContainer, kDynBufferSizeSlider,
                                 kConnectedMode,        kDisconnectedMode,       kPlayheadStartedMoving};

// Keeps a changed overview's column bytes off 0 and 255 and queues it for writing.
void StoreChangedOverview(CSongInfo* song)
{
    CSongOverview* overview = song->GetOverview();
    if (overview == nullptr || !overview->IsChanged())
        return;
    const int size = CSongOverview::GetColumnSize();
    uint8_t* column = new uint8_t[size];
    for (int c = 0; c < CSongOverview::GetColumnCount(); ++c) {
        if (!overview->CopyColumn(c, column))
            continue;
        for (int i = 0; i < size; ++i) {
            if (column[i] == 0)
                column[i] = 1;
            else if (column[i] == 255)
                column[i] = 254;
        }
        overview->SetColumn(column, c, size);
    }
    delete[] column;
    GetMetadataHooks().QueueTagWrite(song, kTagWriteOverview);
}

}  // namespace

CDeck::CDeck(int deckSet, int deckIndex, CDeckManager* manager) : m_manager(manager)
{
    m_format.SetBlockCount(128);
    m_format.SetCacheLengthMs(kCacheLengthMs);
    m_format.SetMaxSampleRate(96000);
    m_format.SetAnalysisRate(240);
    m_format.Update(0);
    m_cache = new CScratchDynBuffer(&m_format);
    m_cache->SetRequestedCacheLengthMs(kCacheLengthMs);
    SetDeckSet(deckSet);
    SetVirtualPlayerManager(manager);
    SetDeckIndex(deckIndex);
    for (int message : kDeckMessages)
        RegisterForAppMessage(message, this);
    m_controllers = GetDeckControllerFactory().CreateDeckControllers(deckSet, deckIndex, manager);
}

CDeck::~CDeck()
{
    DeleteControllers();
    for (int message : kDeckMessages)
        UnregisterFromAppMessage(message, this);
    if (m_registeredOutputDeck >= 0)
        UnregisterUserOutputReceiver(kFadersOpen, this, m_registeredOutputDeck, kDefaultDecks);
    CTask::Stop(false);
    RemoveSongUse(m_song, SongUse::kDeck, m_deckIndex);
    // The cache stops and deletes the reader.
    delete m_cache;
    if (m_queuedSong != nullptr)
        m_queuedSong->Release();
}

void CDeck::DeleteControllers()
{
    CDeckControllers* controllers = m_controllers;
    m_controllers = nullptr;
    delete controllers;
}

void CDeck::SetDeckIndex(int index)
{
    if (m_registeredOutputDeck >= 0)
        UnregisterUserOutputReceiver(kFadersOpen, this, m_registeredOutputDeck, kDefaultDecks);
    // The song in use moves with the deck's index.
    RemoveSongUse(m_song, SongUse::kDeck, m_deckIndex);
    CDeckComponent::SetDeckIndex(index);
    AddSongUse(m_song, SongUse::kDeck, m_deckIndex);
    m_registeredOutputDeck = index;
    if (index >= 0)
        RegisterUserOutputReceiver(kFadersOpen, this, index, kDefaultDecks);
}

void CDeck::SetQueuedSong(CSongInfo* song)
{
    if (song != nullptr)
        song->AddRef();
    CSongInfo* old = m_queuedSong;
    m_queuedSong = song;
    if (old != nullptr)
        old->Release();
}

void CDeck::SetAutoPlay(bool on) { m_autoPlay.store(on); }

void CDeck::ReleaseSong(CSongInfo* song)
{
    song->ReleaseFrameIndex();
    song->ReleaseOverview();
    song->Release();
}

bool CDeck::LoadSong(CSongInfo* song, CDeckSourceList* sourceList)
{
    if (song != nullptr) {
        song->AddRef();
        song->RetainOverview();
        song->RetainFrameIndex();
        // Only a regular file that can be read loads (a folder, FIFO or device is never opened).
        if (song->CheckMissing() || !song->CheckReadable()) {
            ReleaseSong(song);
            return false;
        }
        // A song that another player or the tag writer holds keeps the record it has.
        const bool onOtherDeck = m_manager != nullptr && m_manager->IsSongLoaded(song, m_deckIndex);
        if (!onOtherDeck && IsSongFree(song, m_deckIndex)) {
            // A note that the file was cut short while it played gives way to what the file holds now.
            if (song->IsCorrupt() && CBufferReader::IsCutMessage(song->GetCorruptMessage()))
                song->SetCorrupt(false, nullptr);
            song->ReadInfo();
            // A file without playable audio is refused like an unsupported one. A song whose length is
            // still being measured (an MP3's frame walk) plays while the walk goes on.
            if (song->IsUnsupported() || (song->ArePropertiesKnown() && !(song->GetSampleCount() > 0.0))) {
                ReleaseSong(song);
                return false;
            }
            song->GetBeatGridHolder()->EnsureGrids(m_format.GetSubBlockSeconds(song->GetSampleRate()));
            SendAppMessage(kReadSongInfo, reinterpret_cast<intptr_t>(song), this);
        }
    }

    // A new song never starts in sync; a refused one leaves the playing deck's sync alone. The
    // sync-off event is let go at once: no button is held, so its lamp does not stay lit.
    SendUserIOInt(kSyncOff, m_deckIndex, 1, kDefaultDecks, true);
    SendUserIOInt(kSyncOff, m_deckIndex, 0, kDefaultDecks, true);
    if (!Lock()) {
        if (song != nullptr)
            ReleaseSong(song);
        return false;
    }
    m_bufferLock.Lock();
    m_playedMarked.store(false);
    CTask::Start();
    CSongInfo* previous = m_song;
    m_song = song;
    RemoveSongUse(previous, SongUse::kDeck, m_deckIndex);
    AddSongUse(song, SongUse::kDeck, m_deckIndex);
    m_sourceList = sourceList;

    CDeckTurntableDecoder* decoder = m_decoder;
    bool absolute = false;
    if (decoder != nullptr) {
        decoder->SetSong(nullptr, nullptr, nullptr);
        absolute = !decoder->IsSelfDriven();
    }

    m_cache->SetReader(nullptr);
    m_reader = nullptr;
    m_cache->SetSong(nullptr);
    m_cache->Reset();
    m_cache->ApplyCacheLength();
    if (song != nullptr) {
        m_reader = CreateBufferReader(song, m_cache, true);
        m_cache->SetReader(m_reader);
        m_cache->SetSong(song);
    }

    bool cueJump = false;
    if (decoder != nullptr) {
        decoder->SetSong(song, song != nullptr ? m_cache : nullptr, m_reader);
        // The position requests follow the binding, which starts the song at 0.
        const CSongInfo::MarkerValues cue = song != nullptr ? song->ReadCuePoint(0) : CSongInfo::MarkerValues{};
        if (m_playFromFirstMarker.load() && cue.start != -1 && !absolute) {
            decoder->SetPlayPositionMsAligned(cue.start, 0, 0);
            cueJump = true;
        } else if (m_jumpToStart.load() && !absolute) {
            decoder->ResetPosition();
        }
    }
    if (m_jumpToStart.load() && !absolute && !cueJump && m_reader != nullptr) {
        m_reader->BeginFindAudioStart();
        m_pendingFirstBeatJump.store(true);
    } else {
        m_pendingFirstBeatJump.store(false);
        if (decoder != nullptr)
            decoder->GetVelocityManager().RequestRelink();
    }
    CBufferReader* reader = m_reader;
    m_bufferLock.Unlock();
    Unlock();
    // A saved loop chosen on the previous song is that song's: the new one comes with none selected.
    ClearLoopSlot();

    // The filler decodes the song once more on its own, outside the deck's locks (it waits for the
    // step it may be in).
    if (m_overviewFiller != nullptr)
        m_overviewFiller->SetSong(song);
    // Receivers of these may ask the deck manager about the decks, which takes the deck locks.
    GetDeckHooks().ShowDeckSong(m_deckIndex, song, reader, song != nullptr ? m_cache : nullptr);
    SendAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), this);

    if (previous != nullptr) {
        StoreChangedOverview(previous);
        ReleaseSong(previous);
    }
    return true;
}

void CDeck::UnloadIfSong(CSongInfo* song)
{
    if (song == nullptr || !TryLock())
        return;
    if (song != m_song) {
        Unlock();
        return;
    }
    m_bufferLock.Lock();
    m_song = nullptr;
    RemoveSongUse(song, SongUse::kDeck, m_deckIndex);
    m_sourceList = nullptr;
    if (m_decoder != nullptr)
        m_decoder->SetSong(nullptr, nullptr, nullptr);
    m_cache->SetReader(nullptr);
    m_cache->SetSong(nullptr);
    m_reader = nullptr;
    m_bufferLock.Unlock();
    Unlock();
    if (m_overviewFiller != nullptr)
        m_overviewFiller->SetSong(nullptr);
    GetDeckHooks().ShowDeckSong(m_deckIndex, nullptr, nullptr, nullptr);
    SendAppMessage(kChangedSongInfo, 0, this);
    // The deck's own reference goes with the song.
    ReleaseSong(song);
}

bool CDeck::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kDynBufferInitialized: {
        if (sender != m_cache || m_song == nullptr || value != reinterpret_cast<intptr_t>(m_song))
            return false;
        CBeatGridHolder* holder = m_song->GetBeatGridHolder();
        holder->EnsureGrids(m_format.GetSubBlockSeconds(m_song->GetSampleRate()));
        if (m_reader == nullptr || !m_pendingFirstBeatJump.exchange(false))
            return false;
        CBeatGrid* grid = holder->LockGridIfModeEnabled();
        CBeatMarker* first = grid != nullptr && !grid->IsEmpty() ? grid->FindMarkerAtBeat(0.0) : nullptr;
        CDeckTurntableDecoder* decoder = m_decoder;
        CVelocityManager* leader = decoder != nullptr ? decoder->GetVelocityManager().GetLeader() : nullptr;
        if (first != nullptr && decoder != nullptr && (leader == nullptr || leader == &decoder->GetVelocityManager())) {
            decoder->SetPlayPositionMs(first->GetTimeOfBeat(0.0) * 1000.0, false);
            if (!decoder->IsStopped())
                decoder->SetResyncPending(true);
            decoder->GetVelocityManager().RequestRelink();
        } else {
            // Without a usable beat grid the render starts the deck at the first audible sample.
            m_reader->SetAudioStartConsumed(true);
        }
        if (grid != nullptr)
            holder->UnlockGrid();
        return false;
    }
    case kRemoveLibraryContainer:
        if (m_sourceList != nullptr && m_sourceList == GetDeckHooks().GetContainerTrackTable(value))
            m_sourceList = nullptr;
        return true;
    case kDynBufferSizeSlider:
    case kConnectedMode:
    case kDisconnectedMode:
        ApplyBufferLength();
        return true;
    case kPlayheadStartedMoving:
        Run();
        return false;
    default:
        return false;
    }
}

void CDeck::ApplyBufferLength()
{
    // The slider rules with a controller and without one: a length it shows is the length in use.
    double seconds = kCacheLengthMs / 1000.0;
    double slider = 0.0;
    if (GetDeckHooks().GetBufferSizeSliderSeconds(&slider) && slider > 0.0)
        seconds = slider;
    m_cache->SetRequestedCacheLengthMs(int32_t(seconds * 1000.0));
    SendAppMessage(kBufferSize, intptr_t(seconds), this);
}

void CDeck::OnOutput(UserIO_MessageData* record)
{
    if (record == nullptr)
        return;
    m_fadersOpen = record->GetBool();
    Run();
}

void CDeck::Run()
{
    CSongInfo* song = m_song;
    if (m_playedMarked.load() || song == nullptr || GetCurrentControllerMode() == ControllerMode::kDenonHCX) {
        CTask::Stop(false);
        return;
    }
    const bool heard = m_fadersOpen && m_decoder != nullptr && m_decoder->IsMoving();
    m_playedMarked.store(heard);
    if (heard) {
        song->SetPlayed(true);
        CTask::Stop(false);
        SendAppMessage(kUpdateVisiblePlaylists, 0, this);
    }
}

float CDeck::GetPriority(uint32_t) { return m_playedMarked.load() ? -10.0f : 1.0f; }

// ---- Saved-loop selection

void CDeck::SelectLoopSlot(int slot)
{
    CSongInfo* song = m_song;
    const CSongInfo::MarkerValues loop =
        song != nullptr && slot >= 0 && slot < kNoLoopSlot ? song->ReadMarker(slot) : CSongInfo::MarkerValues{};
    if (loop.start == -1 || loop.end == -1) {
        ClearLoopSlot();
        return;
    }
    m_selectedLoopSlot.store(slot);
    m_cache->SetCurrentLoop(slot);
    // A slot chosen while no loop plays brings its loop to the deck, so RELOOP plays the saved loop
    // (after a restart or a new load the deck holds no loop of its own). A playing loop switches at
    // its end instead.
    if (m_decoder != nullptr && !m_decoder->IsLoopActive())
        m_decoder->LoadLoopFromSelectedSlot();
}

bool CDeck::ClearLoopSlot()
{
    const int selected = m_selectedLoopSlot.load();
    if (selected != kNoLoopSlot) {
        m_previousLoopSlot = selected;
        m_selectedLoopSlot.store(kNoLoopSlot);
        if (m_decoder != nullptr)
            m_decoder->SetLoopLocked(false);
        static constexpr int kPanels[] = {kAutoLoopPanelA, kAutoLoopPanelB, kAutoLoopPanelC, kAutoLoopPanelD};
        PostAppMessage(kPanels[m_deckIndex >= 0 && m_deckIndex < 4 ? m_deckIndex : 3], 1, this);
    }
    m_cache->SetCurrentLoop(m_selectedLoopSlot.load());
    return true;
}

bool CDeck::StepLoopSlot(bool forward, bool extra)
{
    CSongInfo* song = m_song;
    if (song == nullptr)
        return false;
    const int count = 9 + (extra ? 1 : 0);
    int slot = m_selectedLoopSlot.load();
    if (slot > 8 + (extra ? 1 : 0))
        slot = 8 + (extra ? 1 : 0);
    for (int step = 0; step < count; ++step) {
        slot = forward ? (slot + 1) % count : (slot + count - 1) % count;
        if (slot < kNoLoopSlot) {
            const CSongInfo::MarkerValues loop = song->ReadMarker(slot);
            if (loop.start != -1 && loop.end != -1 && loop.end > loop.start) {
                SelectLoopSlot(slot);
                return true;
            }
        }
    }
    ClearLoopSlot();
    return true;
}

bool CDeck::SelectNextLoopSlot(bool extra) { return StepLoopSlot(true, extra); }

bool CDeck::SelectPreviousLoopSlot(bool extra) { return StepLoopSlot(false, extra); }
