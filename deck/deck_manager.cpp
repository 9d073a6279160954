/*
 * Owns the decks of one deck set with their decoders and auto-loop managers, and carries out what
 * concerns more than one deck. Every load through the manager ends in LoadSong, which checks it,
 * swaps the song, keeps the replaced one for a single undo, optionally makes the deck a double of
 * another and announces the change. Receive takes application messages and drives the cue and loop
 * pairing, the relay to the other deck and the mode flags. Songs are reference counted, and the
 * undo record holds a reference of its own. Most per-deck accessors accept any index and give a
 * neutral result for one without a deck.
 */
#include "deck/deck_manager.h"
#include "bus/message_object.h"
#include "bus/controller_mode.h"

#include "deck/auto_loop_manager.h"

#include <cmath>

#include "bus/userio_manager.h"
#include "deck/buffer_reader.h"
#include "deck/deck.h"
#include "deck/deck_controllers.h"
#include "deck/deck_hooks.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "metadata/song_info.h"

CDeckManager* gDeckManager = nullptr;

namespace {

// The constructor and destructor both walk this table, so a message added here is registered and
// unregistered together. It also needs a case in Receive, whose default ignores it.
constexpr int kManagerMessages[] = {kRemoveLibraryContainer,  kRelayMode,
                                    kRelayCrossfadeLength,    kSongApproachingFinish,
                                    kUnifiedCuesAndLoopsMode, kSongSimpleLoopMarkerChanged,
                                    kChangedSongDeck,         kSetIsControllerPitchRelative};
constexpr int kPairedCues = 3;
// Sizes the table of taken loops in PairCuesWithLoops and bounds its searches, so the two stay in
// step.
constexpr int kPairableLoops = 9;

// The int the auto-fade receivers read the relay cross-fade length from.
int g_relayFadeSeconds = 0;

}  // namespace

CDeckManager::CDeckManager(int deckSet)
{
    for (int i = 0; i < kDeckCount; ++i) {
        // A deck asks the controller factory for its controllers while it is being constructed,
        // before the decoder and auto-loop manager below are attached. A factory must not expect
        // to reach either of them at that point.
        m_decks[i] = new CDeck(deckSet, i, this);
        m_decoders[i] = new CDeckTurntableDecoder;
        m_decoders[i]->SetDeckIndex(i);
        m_decoders[i]->SetDeckSet(deckSet);
        m_decoders[i]->SetPlayerManager(this);
        m_decks[i]->SetDecoder(m_decoders[i]);
        auto* autoLoop = new CAutoLoopManager;
        autoLoop->SetDeckIndex(i);
        autoLoop->SetDeckSet(deckSet);
        autoLoop->SetVirtualPlayerManager(this);
        m_decks[i]->SetAutoLoopManager(autoLoop);
    }
    m_syncPool = new CDeckSyncPool(kDeckCount);
    for (int message : kManagerMessages)
        RegisterForAppMessage(message, this);
    // Both managers are set in one call, so the current sample player manager is read and passed
    // back to keep it registered.
    SetPlayerManagers(this, GetSamplePlayerPlayerManager());
    // Comes last, when every deck has its decoder and auto-loop manager and the sync pool exists,
    // so manager-wide controllers can reach them all from the start.
    m_controllers = GetDeckControllerFactory().CreateManagerControllers(deckSet, this);
}

CDeckManager::~CDeckManager()
{
    // The controllers go first, so no event reaches a deck that is being torn down.
    delete m_controllers;
    m_controllers = nullptr;
    for (CDeck* deck : m_decks)
        deck->DeleteControllers();
    // If another manager has been registered since, its registration stays and there is nothing to
    // withdraw.
    if (GetDeckPlayerManager() == this) {
        SetPlayerManagers(nullptr, GetSamplePlayerPlayerManager());
        // A sample slot's overview filler may still be looking at the decks' readers.
        WaitForDeckPlayerManagerVisits();
    }
    for (int message : kManagerMessages)
        UnregisterFromAppMessage(message, this);
    for (int i = 0; i < kDeckCount; ++i) {
        // The deck releases its song; the decoder stops reading the cache first.
        m_decks[i]->LoadSong(nullptr, nullptr);
        m_decks[i]->SetDecoder(nullptr);
        delete m_decoders[i];
        // The auto-loop manager is reachable only through its deck, so it is deleted and detached
        // while the deck still exists.
        delete m_decks[i]->GetAutoLoopManager();
        m_decks[i]->SetAutoLoopManager(nullptr);
        delete m_decks[i];
    }
    // Gives back the reference that the undo record has held since the last successful load.
    if (m_replacedSong != nullptr)
        m_replacedSong->Release();
}

// ---- Player manager

CDeckTurntableDecoder* CDeckManager::GetDeckDecoder(int index) const
{
    return index >= 0 && index < kDeckCount ? m_decoders[index] : nullptr;
}

CTurntableDecoder* CDeckManager::GetDecoder(int index) { return GetDeckDecoder(index); }

int CDeckManager::GetCurrentLoopSlot(int index)
{
    CDeck* deck = GetDeck(index);
    // An index without a deck reads the same as a deck with no slot selected.
    return deck != nullptr ? deck->GetCurrentLoopSlot() : CDeck::kNoLoopSlot;
}

void CDeckManager::SetCurrentLoopSlot(int index, int slot)
{
    if (CDeck* deck = GetDeck(index))
        deck->SelectLoopSlot(slot);
}

void CDeckManager::SelectNextLoopSlot(int index, bool extra)
{
    if (CDeck* deck = GetDeck(index))
        deck->SelectNextLoopSlot(extra);
}

void CDeckManager::SelectPreviousLoopSlot(int index, bool extra)
{
    if (CDeck* deck = GetDeck(index))
        deck->SelectPreviousLoopSlot(extra);
}

CScratchDynBuffer* CDeckManager::GetDynBuffer(int index)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr ? deck->GetBlockCache() : nullptr;
}

COverviewFiller* CDeckManager::GetOverviewFiller(int index)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr ? deck->GetOverviewFiller() : nullptr;
}

void CDeckManager::SetOverviewFiller(int index, COverviewFiller* filler)
{
    if (CDeck* deck = GetDeck(index))
        deck->SetOverviewFiller(filler);
}

CSongInfo* CDeckManager::GetSongInfo(int index)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr ? deck->GetSong() : nullptr;
}

CBufferReader* CDeckManager::GetBufferReader(int index)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr ? deck->GetReader() : nullptr;
}

CSongOverview* CDeckManager::GetSongOverview(int index)
{
    CSongInfo* song = GetSongInfo(index);
    return song != nullptr ? song->GetOverview() : nullptr;
}

CAutoLoopManager* CDeckManager::GetAutoLoopManager(int index)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr ? deck->GetAutoLoopManager() : nullptr;
}

CSongInfo* CDeckManager::GetQueuedSong(int index)
{
    CDeck* deck = GetDeck(index);
    return deck != nullptr ? deck->GetQueuedSong() : nullptr;
}

// ---- Loading

bool CDeckManager::DeckHolds(int deck, const CSongInfo* song)
{
    CDeck* d = GetDeck(deck);
    if (d == nullptr)
        return false;
    // The comparison is made under the deck's lock, but the answer can be out of date once the
    // lock is released. A null song matches an empty deck, so callers that mean a real song test
    // for null first.
    d->Lock();
    bool holds = d->GetSong() == song;
    d->Unlock();
    return holds;
}

int CDeckManager::DeckOfDecoder(const CTurntableDecoder* decoder) const
{
    // The cast brings both pointers to the base type before they are compared. A null decoder
    // gives -1, like one that belongs to no deck here.
    for (int i = 0; i < kDeckCount; ++i)
        if (decoder != nullptr && static_cast<const CTurntableDecoder*>(m_decoders[i]) == decoder)
            return i;
    return -1;
}

bool CDeckManager::LoadSongToDeck(int deck, CSongInfo* song, CDeckSourceList* sourceList, bool forced,
                                  CTurntableDecoder* sourceDecoder, bool forceDouble)
{
    // Callers from outside have no Track Stack entry to restore; UndoLoad calls LoadSong directly
    // to pass one.
    return LoadSong(deck, song, sourceList, forced, sourceDecoder, forceDouble, nullptr);
}

bool CDeckManager::LoadSong(int deck, CSongInfo* song, CDeckSourceList* sourceList, bool forced,
                            CTurntableDecoder* sourceDecoder, bool forceDouble, CDeckSourceList* returnTo)
{
    // The steps run in a fixed order: refusals first, then a snapshot of what the deck plays, then
    // the swap, and only after it succeeds the undo record, the double and the messages. Moving a
    // side effect above the refusals would let a rejected load disturb a playing deck.
    CDeck* d = GetDeck(deck);
    if (d == nullptr)
        return false;
    CDeckTurntableDecoder* decoder = m_decoders[deck];
    CDeckHooks& hooks = GetDeckHooks();
    const ControllerMode mode = GetCurrentControllerMode();

    // Guards: a refused load changes nothing and reports nothing.
    if (!forced && IsControllerConnected(mode) && m_lockPlayingDeck && decoder->IsInternalMode() &&
        !decoder->IsStopped() && std::fabs(decoder->GetAverageSpeed()) > 0.5)
        return false;
    // A song excluded from the database may sit in one deck at a time. The target deck is left out
    // of the test, so loading it again where it already is passes.
    if (song != nullptr && song->IsExcludedFromDatabase() && IsSongLoaded(song, deck))
        return false;

    // A missing or unsupported file is reported and leaves the deck playing what it plays.
    if (song != nullptr) {
        song->CheckMissing();
        // A path that is there but is no regular file this user can read (a folder, a FIFO, a device)
        // is reported as unsupported, with the reason.
        const bool readable = song->CheckReadable();
        if (song->IsMissing() && readable) {
            SendAppMessage(kMissingSongDeck, deck, this);
            return false;
        }
        if (song->IsUnsupported()) {
            SendAppMessage(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(song), decoder);
            return false;
        }
        // The performer's load wins over the background analysis: an analyser working on the song
        // lets go of it, and a later run analyses it once no deck holds it.
        if (!hooks.TakeSongFromAnalysis(song))
            return false;
    }

    // MakeInstantDouble switches this hold on for a double. It is released here, after the
    // refusals, and comes back if this load makes a double again.
    decoder->SetTempoRangeHold(false);

    // What this load replaces, kept once the load has happened.
    const double replacedPosition = decoder->GetPlayPosition();
    const bool replacedLoopActive = decoder->IsLoopActive();
    const int replacedLoopSlot = d->GetCurrentLoopSlot();
    d->Lock();
    CSongInfo* replacedSong = d->GetSong();
    CDeckSourceList* replacedList = d->GetSourceList();
    // The reference is taken under the lock, so the song cannot be released between reading the
    // pointer and holding it. From here each way out must release it or hand it on.
    if (replacedSong != nullptr)
        replacedSong->AddRef();
    d->Unlock();

    // Tested before the fallback below replaces a null list, so a load that named no list never
    // counts as taken from the Track Stack.
    const bool fromTrackStack = sourceList != nullptr && hooks.IsTrackStack(sourceList);
    if (sourceList == nullptr)
        sourceList = hooks.GetMainLibraryList();

    // Forced loads, which UndoLoad and the relay use, leave the scroll mode and the headphone cue
    // as they are.
    if (song != nullptr && !forced) {
        hooks.SetScrollModifierOff();
        SendAppMessage(kScrollMode, 0, this);
        if (mode != ControllerMode::kNumarkNS7 && mode != ControllerMode::kNS6)
            SendUserIOInt(kDeckPFL, deck, 1, kDefaultDecks, true);
    }
    if (hooks.GetGridEditDeck() == deck)
        SendUserIOInt(kGridEditAccept, deck, 1, kDefaultDecks, true);

    // On failure the undo record is untouched and still describes the last load that succeeded.
    if (!d->LoadSong(song, sourceList)) {
        if (replacedSong != nullptr)
            replacedSong->Release();
        // Unreadable files are reported as unsupported.
        if (song != nullptr && song->IsMissing())
            SendAppMessage(kMissingSongDeck, deck, this);
        else if (song != nullptr)
            SendAppMessage(kUnsupportedSongDeck, reinterpret_cast<intptr_t>(song), decoder);
        return false;
    }
    if (returnTo != nullptr && replacedSong != nullptr)
        hooks.RestoreToTrackStack(returnTo, replacedSong);
    // Only a song the deck took is out of the Track Stack: its row is the one an undo puts it back at.
    if (fromTrackStack)
        hooks.RememberTrackStackEntry(sourceList);

    // Undo is one level deep: the older song is let go and the reference taken above moves into
    // the record. A null song is valid there and means the deck was empty, which is why
    // m_hasReplaced is a separate flag.
    if (m_replacedSong != nullptr)
        m_replacedSong->Release();
    m_replacedSong = replacedSong;
    m_replacedPosition = replacedPosition;
    m_replacedLoopActive = replacedLoopActive;
    m_replacedLoopSlot = replacedLoopSlot;
    m_replacedDeck = deck;
    m_replacedSourceList = replacedList;
    m_hasReplaced = true;

    // A double's locked link went with the song it doubled: the deck's new song (or none) plays on
    // its own unless this load makes it a double again.
    if (CVelocityManager& velocity = decoder->GetVelocityManager(); velocity.IsLocked())
        velocity.LinkLocked(false, nullptr);
    if (song != nullptr && (m_instantDoubles || forceDouble))
        MakeInstantDouble(deck, song, sourceDecoder);

    // This manager listens for the message too, and answers it by pairing the new song's cues with
    // its loops.
    SendAppMessage(kChangedSongDeck, deck, this);
    if (song != nullptr)
        SendAppMessage(kAddToRecentlyPlayedList, reinterpret_cast<intptr_t>(song), this);
    return true;
}

int CDeckManager::FindDoubleSource(int deck, CSongInfo* song)
{
    const int side = GetActiveDeck(0) == deck ? 1 : 0;
    const int other = 1 - side;
    int inactiveOther = GetInactiveDeck(other);
    // Looks first at the side opposite the loading deck, then at a remaining deck on its own side.
    // With decks 0 and 1 active, a load on deck 0 tries 1, 3 and 2. A load on deck 3 tries 0, 2
    // and then 1, because the inactive deck of its side is deck 3 itself.
    const int candidates[] = {GetActiveDeck(side), GetInactiveDeck(side),
                              inactiveOther == deck ? GetActiveDeck(other) : inactiveOther};
    int examined = 0;
    for (int candidate : candidates) {
        if (candidate == deck || candidate < 0 || candidate >= kDeckCount)
            continue;
        if (++examined > kDeckCount - 1)
            break;
        if (m_decoders[candidate]->GetSong() == song)
            return candidate;
    }
    return -1;
}

void CDeckManager::MakeInstantDouble(int deck, CSongInfo* song, CTurntableDecoder* sourceDecoder)
{
    CDeckTurntableDecoder* target = m_decoders[deck];
    // The load has already happened, so each early return in this method leaves the song in the
    // deck as an ordinary load instead of a double.
    if (!target->IsSelfDriven())
        return;
    int source = -1;
    if (sourceDecoder != nullptr) {
        // Only a deck's decoder holding this song can be doubled.
        source = DeckOfDecoder(sourceDecoder);
        if (source < 0 || source == deck || sourceDecoder->GetSong() != song)
            return;
    } else {
        source = FindDoubleSource(deck, song);
    }
    if (source < 0)
        return;
    CDeckTurntableDecoder* from = m_decoders[source];
    target->SetTempoRangeHold(true);
    target->SetKeylock(from->IsKeylockOn());
    target->SetLoopActive(from->IsLoopActive(), false);
    SetCurrentLoopSlot(deck, GetCurrentLoopSlot(source));
    // The slot brings its saved loop to the deck; when that is the loop the source plays, the double
    // plays it too.
    if (from->IsLoopActive() && target->HasValidLoop() && target->GetLoopStartMs() == from->GetLoopStartMs() &&
        target->GetLoopEndMs() == from->GetLoopEndMs())
        target->SetLoopActive(true, false);
    // The double's auto-loop length is that of the loop the source plays (a controller may have
    // engaged another length than the source's panel shows); without one, the source's panel length.
    const double engagedBeats = from->GetLoopLengthBeats();
    // If the source plays a 4-beat loop while its panel shows 8, the double gets 4. If the loop
    // length reads 0, it gets 8.
    m_decks[deck]->GetAutoLoopManager()->SetLoopLength(
        engagedBeats > 0.0 ? engagedBeats : m_decks[source]->GetAutoLoopManager()->GetLoopLength());
    // The source's auto loop comes last: releasing a loop drops a pending one.
    target->CopyAutoLoopFrom(from);
    PostAppMessage(kUpdateLoopPanel, deck, this);
    // Links to the head of an existing chain. If deck 1 follows deck 0 and deck 2 doubles deck 1,
    // deck 2 is linked to deck 0's velocity manager. A source without a leader becomes the leader
    // itself.
    CVelocityManager* leader = from->GetVelocityManager().GetLeader();
    target->GetVelocityManager().LinkLocked(true, leader != nullptr ? leader : &from->GetVelocityManager());
    // A double of a stopped source is not started, and a target that already turns is not told to
    // play again.
    if (!from->IsStopped() && target->IsStopped()) {
        SendUserIOInt(kPlayWithoutBraking, deck, 1, kDefaultDecks, true);
        target->StartMotorCatchUp(false);
    }

    // The four values are read under one hold of the source's lock, so they belong together. That
    // lock is released before the target's is taken below; holding both would allow a deadlock if
    // two decks were doubled in opposite directions.
    from->GetLock().Lock();
    int state = from->GetSyncState();
    const bool rangePending = from->IsRangeCheckPending();
    const bool locked = from->IsSyncLocked();
    const int rangeState = from->GetRangeState();
    from->GetLock().Unlock();
    // An armed state is carried over as it is to a target that stands still. A target that is
    // already turning gets the matching engaged state instead.
    if (!target->IsStopped()) {
        if (state == CSyncableObject::kStateBeatArmed)
            state = CSyncableObject::kStateBeat;
        else if (state == CSyncableObject::kStateTempoArmed)
            state = CSyncableObject::kStateTempo;
    }
    target->GetLock().Lock();
    target->SetSyncState(state, true);
    target->SetRangeCheckPending(rangePending);
    // A locked source has checked its range: the double follows at the same half or double ratio.
    if (locked)
        target->SetRangeState(rangeState);
    target->GetLock().Unlock();
    target->GetVelocityManager().SetReverse(from->GetVelocityManager().IsReverse());
    target->CopyVelocityFrom(*from);
    target->SetTempoRangeHold(true);
    // A double of a sync-locked source passes the master tempo on at once. Otherwise the pitch
    // slider ranges are refreshed, as the target may have taken over other range settings.
    CSyncManager* sync = target->GetSyncManager();
    if (sync != nullptr && locked)
        sync->BroadcastMasterTempo(true);
    else
        SendAppMessage(kUpdateRelativePitchSliderRanges, 0, this);
    // The next render of the target takes the source's position and velocity.
    CTurntableDecoder::SetInstantDouble(from, target);
}

// These loads are not forced, so a deck protected by the playing-deck lock keeps its song. Each
// eject overwrites the undo record, so a later UndoLoad brings back only the last one that
// succeeded.
void CDeckManager::EjectAll()
{
    for (int i = 0; i < kDeckCount; ++i)
        LoadSongToDeck(i, nullptr, nullptr, false, nullptr, false);
}

void CDeckManager::UndoLoad()
{
    if (!m_hasReplaced)
        return;
    // The load below records the song it replaces in the same fields, so a second UndoLoad swaps
    // the two songs back. A recorded empty deck is restored by loading null.
    const int deck = m_replacedDeck;
    CDeck* d = m_decks[deck];
    CDeckHooks& hooks = GetDeckHooks();
    // A song that came from the Track Stack goes back into it, but only once the deck has given it up.
    CDeckSourceList* list = d->GetSourceList();
    CDeckSourceList* returnTo = list != nullptr && hooks.IsTrackStack(list) ? list : nullptr;

    CSongInfo* song = m_replacedSong;
    // LoadSong releases the record's reference when it stores the new one, so the song needs
    // another to last through this method.
    if (song != nullptr)
        song->AddRef();
    // Copied out first, because a successful load overwrites these fields with the state of the
    // song being replaced.
    const double position = m_replacedPosition;
    const bool loopActive = m_replacedLoopActive;
    const int loopSlot = m_replacedLoopSlot;
    const bool reloaded = LoadSong(deck, song, m_replacedSourceList, true, nullptr, false, returnTo);
    if (song != nullptr)
        song->Release();
    // A song that can no longer be loaded leaves the deck's song where it plays, with its own loop.
    if (!reloaded)
        return;

    CDeckTurntableDecoder* decoder = m_decoders[deck];
    // The position is restored only on a self-driven decoder; otherwise the song is back but the
    // old position is not applied.
    if (decoder->IsSelfDriven())
        decoder->SetPlayPositionSeconds(position);
    SetCurrentLoopSlot(deck, loopSlot);
    if (deck == 0 || deck == 1) {
        SendAppMessage(deck == 0 ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, loopSlot, this);
        SendAppMessage(deck == 0 ? kSetLoopingDeckA : kSetLoopingDeckB, loopActive ? 1 : 0, this);
        return;
    }
    // Decks C and D have no loop messages (those of B would reach deck B): the deck takes its loop
    // state itself.
    if (decoder->IsLoopActive() != loopActive)
        decoder->SetLoopActive(loopActive, false);
    PostAppMessage(kUpdateLoopPanel, deck, this);
}

void CDeckManager::CloneDeck(int from, int to)
{
    CDeck* source = GetDeck(from);
    if (source == nullptr || GetDeck(to) == nullptr || source->GetSong() == nullptr)
        return;
    // The option is switched on for this one load and then put back, whether or not the load
    // succeeded. The source's decoder is passed along, so MakeInstantDouble copies that deck and
    // does not search for one holding the song.
    const bool saved = m_instantDoubles;
    m_instantDoubles = true;
    LoadSongToDeck(to, source->GetSong(), source->GetSourceList(), false, m_decoders[from], false);
    m_instantDoubles = saved;
}

bool CDeckManager::IsSongLoaded(const CSongInfo* song, int exceptDeck)
{
    if (song == nullptr)
        return false;
    // An exceptDeck outside the deck range, such as -1, leaves no deck out.
    for (int i = 0; i < kDeckCount; ++i)
        if (i != exceptDeck && DeckHolds(i, song))
            return true;
    return false;
}

int CDeckManager::CountDecksWithSong(const CSongInfo* song)
{
    // Without this test a null song would count the empty decks, since DeckHolds compares plain
    // pointers.
    if (song == nullptr)
        return 0;
    int count = 0;
    for (int i = 0; i < kDeckCount; ++i)
        count += DeckHolds(i, song) ? 1 : 0;
    return count;
}

void CDeckManager::UnloadSongFromAllDecks(CSongInfo* song)
{
    // Goes to the decks directly and not through LoadSong, so the undo record stays as it was and
    // may still hold a reference to this song.
    for (CDeck* deck : m_decks)
        deck->UnloadIfSong(song);
}

// ---- Options

void CDeckManager::SetJumpToStart(bool on)
{
    if (GetDeckHooks().IsStandalonePlayerRunning())
        return;
    for (CDeck* deck : m_decks)
        deck->SetJumpToStart(on);
}

void CDeckManager::SetPlayFromFirstMarker(bool on)
{
    for (CDeck* deck : m_decks)
        deck->SetPlayFromFirstMarker(on);
}

void CDeckManager::SetAutoPlay(int deck, bool on)
{
    // Relay mode freezes the setting: until it ends, requests to switch auto play on or off are
    // both dropped.
    if (CDeck* d = GetDeck(deck); d != nullptr && !m_relayMode)
        d->SetAutoPlay(on);
}

bool CDeckManager::IsAutoPlayActive(int deck)
{
    CDeck* d = GetDeck(deck);
    // Absolute mode masks auto play without changing the deck's own setting, which counts again
    // once that mode ends.
    return d != nullptr && d->IsAutoPlayEnabled() && !GetDeckHooks().IsDeckInAbsoluteMode(deck);
}

void CDeckManager::MarkDeckPlayed(int deck, bool played)
{
    if (GetDeck(deck) != nullptr)
        GetDeckHooks().MarkHistoryPlayed(deck, played);
}

double CDeckManager::GetPlayTimeMs(int deck)
{
    CDeck* d = GetDeck(deck);
    if (d == nullptr)
        return 0.0;
    // The reader is fetched and used within one hold of the buffer lock and must not be kept past
    // the unlock. Without a reader the time is 0.
    d->GetBufferLock().Lock();
    CBufferReader* reader = d->GetReader();
    double ms = reader != nullptr ? reader->GetPlayPositionMs() : 0.0;
    d->GetBufferLock().Unlock();
    return ms;
}

void CDeckManager::SetGainFactor(float gain)
{
    // Negative gains are stored as 0, so the field and the decoders agree on the value.
    m_gainFactor = gain < 0.0f ? 0.0f : gain;
    for (CDeckTurntableDecoder* decoder : m_decoders)
        decoder->SetDeckGain(m_gainFactor);
}

void CDeckManager::SetDeckLibraryContainer(int deck, CDeckSourceList* list)
{
    if (CDeck* d = GetDeck(deck))
        d->SetSourceList(list);
}

CDeckSourceList* CDeckManager::GetDeckLibraryContainer(int deck)
{
    CDeck* d = GetDeck(deck);
    return d != nullptr ? d->GetSourceList() : nullptr;
}

void CDeckManager::SetQueuedSong(int deck, CSongInfo* song)
{
    if (CDeck* d = GetDeck(deck))
        d->SetQueuedSong(song);
}

// ---- Deck layers

bool CDeckManager::IsDeckLockedPlaying(int deck) const
{
    const CDeckTurntableDecoder* decoder = GetDeckDecoder(deck);
    // Uses the same speed limit as the guard in LoadSong, on the absolute value: reverse play at
    // -1.0 counts as playing, a slow 0.3 does not. Unlike that guard it needs a song in the deck
    // and ignores the controller and internal modes.
    return m_lockPlayingDeck && decoder != nullptr && decoder->GetSong() != nullptr && !decoder->IsStopped() &&
           std::fabs(decoder->GetAverageSpeed()) > 0.5;
}

int CDeckManager::GetActiveDeck(int side)
{
    // Sides 0 and 1 each have their own layer flag; any other value is passed on with the
    // manager's general flag.
    return GetDeckHooks().GetActiveDeck(side, side == 0 || side == 1 ? m_sideLayer[side].load() : m_layerFlag);
}

int CDeckManager::GetInactiveDeck(int side)
{
    if (side != 0 && side != 1)
        return side;
    // If side 1 has deck 3 active, the inactive deck is 1; if deck 1 is active, it is 3.
    int active = GetActiveDeck(side);
    return active == side ? side + 2 : side;
}

int CDeckManager::GetLayerPartnerDeck(int deck)
{
    if (!IsControllerConnected(GetCurrentControllerMode()) || deck < 0 || deck >= kDeckCount)
        return -1;
    // Adding 2 and wrapping pairs 0 with 2 and 1 with 3, in both directions.
    return (deck + 2) % kDeckCount;
}

int CDeckManager::GetHardwareDeckCount() { return GetDeckHooks().GetHardwareDeckCount(); }

int CDeckManager::GetPitchNavigatorDirection(int deck)
{
    return deck >= 0 && deck < kDeckCount ? GetDeckHooks().GetPitchPickupDirection(deck) : 0;
}

double CDeckManager::GetPitchReading(int deck)
{
    // The limit is the hardware's deck count, not kDeckCount: on a two-deck controller decks 2 and
    // 3 read 0.
    return deck >= 0 && deck < GetHardwareDeckCount() ? GetDeckHooks().GetPitchReading(deck) : 0.0;
}

bool CDeckManager::HasTempo(int deck)
{
    CDeckTurntableDecoder* decoder = GetDeckDecoder(deck);
    return decoder != nullptr && decoder->GetBPM() > 0.0;
}

void CDeckManager::FlagPassedLoopEnds()
{
    for (CDeckTurntableDecoder* decoder : m_decoders)
        decoder->RequestLoopWrapIfOutside();
}

// ---- Messages

bool CDeckManager::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kSongSimpleLoopMarkerChanged:
        // Posted by a deck's audio thread, which takes no reference: the song is read only while a
        // deck still holds it (it may have been unloaded and freed before the message arrived).
        if (m_unifiedCuesAndLoops && value != 0)
            for (int deck = 0; deck < GetDeckCount(); ++deck)
                if (MessageCarries(value, GetSongInfo(deck))) {
                    // The message value is turned into a song only here, after it matched a song
                    // that a deck holds. One match is enough, since the cues belong to the song
                    // and not to the deck.
                    SyncCuesToLoops(MessageObject<CSongInfo>(value));
                    break;
                }
        return false;
    case kChangedSongDeck:
        PairCuesWithLoops(int(value));
        return true;
    case kRemoveLibraryContainer:
        // Forgets the list before it goes away, so UndoLoad cannot hand a dead pointer to a deck;
        // with null, LoadSong falls back to the main library list. The null test keeps an empty
        // record from matching a container without a table.
        if (m_replacedSourceList != nullptr && m_replacedSourceList == GetDeckHooks().GetContainerTrackTable(value))
            m_replacedSourceList = nullptr;
        return true;
    case kSetIsControllerPitchRelative:
        m_controllerPitchRelative = value != 0;
        return false;
    case kUnifiedCuesAndLoopsMode:
        m_unifiedCuesAndLoops = value != 0;
        return false;
    case kRelayMode:
        // Sent before m_relayMode is set below, because SetAutoPlay ignores requests once the flag
        // is on. Leaving relay mode sends none of these and only clears the flag.
        if (value != 0) {
            SendAppMessage(kAutoButtonA, 0, this);
            SendAppMessage(kAutoButtonB, 0, this);
            SendAppMessage(kLoopA, 0, this);
            SendAppMessage(kLoopB, 0, this);
            GetDeckHooks().SetJumpToStartButton(true);
        }
        m_relayMode = value != 0;
        return false;
    case kRelayCrossfadeLength:
        if (value != 0) {
            int length = m_relayCrossfadeLength.load(std::memory_order_relaxed);
            // Each nonzero message advances one step, from 0 to 5 to 10 and back to 0; the message
            // value itself is not the length.
            length = length == 0 ? 5 : length == 5 ? 10 : 0;
            m_relayCrossfadeLength.store(length, std::memory_order_relaxed);
            // The decks call for the relay this long before their songs end.
            for (CDeckTurntableDecoder* decoder : m_decoders)
                decoder->SetApproachSeconds(length);
        }
        return false;
    case kSongApproachingFinish:
        if (m_relayMode)
            RelayToOtherDeck(MessageObject<CTurntableDecoder>(value));
        return false;
    default:
        (void)sender;
        return false;
    }
}

void CDeckManager::RelayToOtherDeck(CTurntableDecoder* finishingDecoder)
{
    const int finishing = DeckOfDecoder(finishingDecoder);
    if (finishing < 0)
        return;
    // Deck 0 hands over to deck 1, and every other deck hands over to deck 0.
    const int other = finishing == 0 ? 1 : 0;
    MarkDeckPlayed(finishing, true);
    CDeckHooks& hooks = GetDeckHooks();
    CDeck* d = m_decks[finishing];
    CDeckSourceList* list = d->GetSourceList() != nullptr ? d->GetSourceList() : hooks.GetMainLibraryList();
    CSongInfo* finishingSong = d->GetSong();
    // The list wraps: one full cycle of refused or unreadable songs ends the search, and the
    // finishing song then plays to its end (the other deck may still hold an earlier song).
    CSongInfo* first = nullptr;
    bool loaded = false;
    for (CSongInfo* next = hooks.GetNextSong(list, finishingSong); next != nullptr;
         next = hooks.GetNextSong(list, next)) {
        // Two things end the search. With songs A, B and C and A finishing, refusals of B and C
        // lead back to A. If A is not in the list, coming back to B, the first one tried, stops
        // it.
        if (next == first || next == finishingSong)
            break;
        if (first == nullptr)
            first = next;
        // Forced, so the playing-deck lock cannot refuse the relay. The deck is also asked whether
        // it holds the song, so the fade below starts only towards a deck that has it.
        if (LoadSongToDeck(other, next, list, true, nullptr, false) && DeckHolds(other, next)) {
            loaded = true;
            break;
        }
    }
    if (!loaded)
        return;
    // The message carries the address of this variable and not the number, so it needs static
    // storage to stay valid for receivers after this method returns.
    g_relayFadeSeconds = m_relayCrossfadeLength.load(std::memory_order_relaxed);
    SendAppMessage(finishing == 0 ? kAutoFadeB : kAutoFadeA, reinterpret_cast<intptr_t>(&g_relayFadeSeconds), this);
    CDeckTurntableDecoder* otherDecoder = m_decoders[other];
    // The other deck is started only if it stands still and the finishing one still runs, because
    // play/pause would stop a deck that is already playing.
    if (otherDecoder->IsStopped() && !m_decoders[finishing]->IsStopped()) {
        SendUserIOInt(kPlayPause, other, 1, kDefaultDecks, true);
        otherDecoder->StartMotorCatchUp(false);
    }
}

// ---- Cue points paired with saved loops

void CDeckManager::PairCuesWithLoops(int deck)
{
    if (!m_unifiedCuesAndLoops)
        return;
    CSongInfo* song = GetSongInfo(deck);
    if (song == nullptr)
        return;
    // Marks loops already tied to a cue, across both passes, so one loop is never linked to two
    // pads.
    bool used[kPairableLoops] = {};
    for (int c = 0; c < kPairedCues; ++c) {
        const CSongInfo::MarkerValues cue = song->ReadCuePoint(c);
        // Old links are dropped before matching, so a cue without a matching loop ends this pass
        // unlinked.
        song->SetLoopLink(c, -1);
        if (cue.start == -1 || cue.kind == CSongMarker::kUnset)
            continue;
        for (int p = 0; p < kPairableLoops; ++p) {
            if (used[p])
                continue;
            const CSongInfo::MarkerValues loop = song->ReadMarker(p);
            // Starts may differ by 1: a cue at 1000 accepts a loop starting at 999, 1000 or 1001.
            // The ends must be equal, unless the cue has none.
            if (loop.start == -1 || std::abs(loop.start - cue.start) > 1)
                continue;
            // The first matching loop is the cue's; later copies of it stay free for other pads.
            if (loop.end == cue.end || cue.end == -1) {
                used[p] = true;
                song->SetLoopLink(c, p);
                break;
            }
        }
    }
    // The second pass offers loops left over from the first to free pads. With cue 0 paired to
    // loop 0, pads 1 and 2 empty and loops 1 and 2 saved, pad 1 takes loop 1 and pad 2 takes loop
    // 2.
    bool reached = false;
    for (int c = 0; c < kPairedCues; ++c) {
        const CSongInfo::MarkerValues cue = song->ReadCuePoint(c);
        const bool empty = cue.start == -1 && song->GetLoopLink(c) == -1 && cue.end == -1;
        if (!empty && cue.kind != CSongMarker::kUnset)
            continue;
        for (int p = 0; p < kPairableLoops; ++p) {
            if (used[p])
                continue;
            reached = true;
            const CSongInfo::MarkerValues loop = song->ReadMarker(p);
            if (loop.start != -1 && loop.end != -1) {
                song->ClearCuePoint(c);
                song->SetCuePoint(loop.start, CSongMarker::PadColor(c), CSongMarker::kCue, c);
                song->SetLoopLink(c, p);
                used[p] = true;
            }
            break;
        }
    }
    // Sent once after both passes, so listeners see the finished pairing and not each pad in turn.
    if (reached)
        SendAppMessage(kSongMarkerChanged, MessageValue(song), this);
}

void CDeckManager::SyncCuesToLoops(CSongInfo* song)
{
    // Works along the links that PairCuesWithLoops made: when a saved loop's start has moved, the
    // linked cue moves with it.
    for (int c = 0; c < kPairedCues; ++c) {
        const int p = song->GetLoopLink(c);
        // A link of -1 means the pad has no loop; the upper bound keeps a stray link from reading
        // past the song's loops.
        if (p < 0 || p >= kSongLoops)
            continue;
        const CSongInfo::MarkerValues cue = song->ReadCuePoint(c);
        const CSongInfo::MarkerValues loop = song->ReadMarker(p);
        // Acting only on a difference avoids a marker write and a message for each unchanged pad.
        // The cue keeps its own colour and kind.
        if (cue.start != loop.start) {
            song->SetCuePoint(loop.start, cue.color, cue.kind, c);
            song->QueueMarkersWrite();
            PostAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), this);
        }
    }
}
