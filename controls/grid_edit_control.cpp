/*
 * Edits the beat grid of a deck's song from button, jog and tap inputs. EnterEditMode saves a copy
 * of the grid and records the edit deck; AcceptEdit drops the copy and commits, while RejectEdit
 * puts it back. The edit deck, the frozen position and the freeze mode are shared by every
 * instance, so only one deck is in edit mode at a time. HandleEvent holds the song for the whole
 * event and turns edits away while its grid is locked. Grid changes made here directly go through
 * CModeGrid, which keeps the grid locked for the length of a scope.
 */
#include "controls/grid_edit_control.h"

#include "deck/beat_grid_editing.h"

#include <atomic>
#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_info.h"

namespace {

// The constructor and the destructor both walk this table, so a new input needs an entry here and
// a case in HandleEvent.
constexpr int kEvents[] = {kGridEditMode,     kGridEditFreezeMode, kGridEditAccept, kGridEditReject,
                           kGridSet,          kHardwareGridSet,    kGridClear,      kHardwareGridClear,
                           kGridClearAll,     kGridAdjust,         kGridAdjustLive, kGridSlip,
                           kGridSlipRelative, kGridAdjustAnchor,   kGridTap,        kGridLockToggle};
constexpr int kOutputs[] = {kGridEditMode, kGridSet, kGridClear, kGridLockToggle};

constexpr double kTransientWindow = 0.1;  // seconds a tap may snap to a transient

// -1 means that no deck is in edit mode. These three outlive the controls, which is why
// ResetProcessState exists.
std::atomic<int> gGridEditDeck{-1};
std::atomic<double> gFrozenPosition{0.0};
std::atomic<bool> gFreezeMode{false};

// The edit grid while the beat-grid mode is on; released by the destructor.
class CModeGrid {
public:
    // The grid may be null, for a null holder or when the mode is off, so get() must be checked
    // before use. With evenWhenOff the lock is taken without the mode test.
    explicit CModeGrid(CBeatGridHolder* holder, bool evenWhenOff = false)
        : m_holder(holder),
          m_grid(holder == nullptr ? nullptr : (evenWhenOff ? holder->LockGrid() : holder->LockGridIfModeEnabled()))
    {
    }
    ~CModeGrid()
    {
        if (m_grid != nullptr)
            m_holder->UnlockGrid();
    }
    // A copy would unlock the same holder a second time.
    CModeGrid(const CModeGrid&) = delete;
    CModeGrid& operator=(const CModeGrid&) = delete;
    CBeatGrid* get() const { return m_grid; }
    // Marks the edit changed, bumping the version when asked.
    void Changed(bool bump)
    {
        if (bump)
            m_holder->BumpVersion();
        // Call this only after get() has returned a grid, because m_holder is used without a
        // check.
        m_holder->SetEditChanged();
    }

private:
    CBeatGridHolder* m_holder;
    CBeatGrid* m_grid;
};

// Creates the grids where needed before handing out the holder, so callers can lock or copy them
// straight away. A null song gives null.
CBeatGridHolder* HolderOf(CSongInfo* song)
{
    if (song == nullptr)
        return nullptr;
    CBeatGridHolder* holder = song->GetBeatGridHolder();
    if (holder != nullptr)
        holder->EnsureGrids(0.0);
    return holder;
}

// The distance to the nearest whole number, from 0 to 0.5: both 7.9 and 8.1 give 0.1.
double Distance(double x) { return std::fabs(x - std::round(x)); }

}  // namespace

CUserIOGridEditControl::CUserIOGridEditControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider)
{
    // Set before the registrations; the destructor unregisters with this same deck.
    m_receiverDeck = deckIndex;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
}

CUserIOGridEditControl::~CUserIOGridEditControl()
{
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
    int self = m_receiverDeck;
    // Ends edit mode only if this control's own deck is the one being edited; another deck's
    // session stays.
    gGridEditDeck.compare_exchange_strong(self, -1);
}

int CUserIOGridEditControl::GetGridEditDeck() { return gGridEditDeck.load(std::memory_order_relaxed); }
double CUserIOGridEditControl::GetFrozenPosition() { return gFrozenPosition.load(std::memory_order_relaxed); }
void CUserIOGridEditControl::SetFrozenPosition(double seconds)
{
    gFrozenPosition.store(seconds, std::memory_order_relaxed);
}
bool CUserIOGridEditControl::IsFreezeMode() { return gFreezeMode.load(std::memory_order_relaxed); }

void CUserIOGridEditControl::ResetProcessState()
{
    gGridEditDeck.store(-1);
    gFrozenPosition.store(0.0);
    gFreezeMode.store(false);
}

// In freeze mode the edit deck works at the position stored when editing began, so edits stay on
// that spot while the song plays on. Other decks use their play position, or 0 without a decoder.
double CUserIOGridEditControl::GridPosition(int deck) const
{
    if (IsFreezeMode() && GetGridEditDeck() == deck)
        return GetFrozenPosition();
    CTurntableDecoder* decoder = GetDeck(deck);
    return decoder != nullptr ? decoder->GetPlayPosition() : 0.0;
}

// A tap at 10.00 s may move to a transient found within the 0.1 s window; with no block cache or
// no transient the time comes back unchanged.
double CUserIOGridEditControl::SnapToTransient(int deck, double seconds) const
{
    CTurntableDecoder* decoder = GetDeck(deck);
    CScratchDynBuffer* cache = decoder != nullptr ? decoder->GetBlockCache() : nullptr;
    double snapped = seconds;
    if (cache != nullptr && cache->FindNearestTransient(kTransientWindow, seconds, &snapped))
        return snapped;
    return seconds;
}

bool CUserIOGridEditControl::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const int deck = record->deck;
    CTurntableDecoder* decoder = GetDeck(deck);
    // Holding the song keeps it alive until the event is done, even if another one is loaded
    // meanwhile; the raw pointer below is only valid as long as this holder.
    const CTurntableDecoder::HeldSong held = decoder != nullptr ? decoder->HoldSong() : nullptr;
    CSongInfo* song = held.get();
    const bool pressed = record->GetBool();

    // Must come before the lock check below, or a locked grid could never be unlocked.
    if (event == kGridLockToggle) {
        if (pressed)
            ToggleLock(deck, song);
        return false;
    }
    if (song != nullptr && song->IsBeatGridLocked()) {
        // The anchor is refused without a text; the other edits tell the user why nothing
        // happened.
        if (event != kGridAdjustAnchor)
            SetStatusBarText(u"Error: Cannot edit beat grid, beat gird is locked.", false, 0, 3000);
        return true;
    }
    // Goes to the decoder and not to the grid, so it needs neither the beat-grid mode nor a song.
    if (event == kGridAdjustLive) {
        if (decoder != nullptr)
            decoder->NudgeByJog(record->GetFloat());
        return false;
    }

    const bool modeOn = IsBeatGridModeEnabled();
    switch (event) {
    case kGridEditMode:
    case kGridEditFreezeMode:
        if (!pressed)
            break;
        // With the beat-grid mode off, a press only clears the edit deck; it neither accepts nor
        // rejects anything.
        if (!modeOn) {
            gGridEditDeck.store(-1);
            break;
        }
        if (song != nullptr)
            EnterEditMode(event, deck, song);
        break;
    case kGridEditAccept:
        if (pressed)
            AcceptEdit(deck, song);
        break;
    case kGridEditReject:
        if (pressed)
            RejectEdit(song);
        break;
    case kGridSet:
    case kHardwareGridSet:
    case kGridClear:
    case kHardwareGridClear:
    case kGridClearAll: {
        if (!modeOn || song == nullptr)
            break;
        // The press changes the grid and the release commits it, so one press and release makes
        // one commit. Clear-all sends no cue-point mode message.
        if (!pressed) {
            song->CommitBeatGridEdit();
            if (event != kGridClearAll)
                SendAppMessage(kGlobalSetCuePointMode, 0, nullptr);
            break;
        }
        if (event == kGridSet || event == kHardwareGridSet)
            AddBeatMarkerAtPlayPosition(decoder);
        else if (event == kGridClearAll)
            HolderOf(song)->ClearGrid();
        else
            RemoveBeatMarkerAtPlayPosition(decoder);
        break;
    }
    case kGridAdjust:
    case kGridSlip:
    case kGridSlipRelative: {
        // Null when the mode is off or there is no song. The lock lasts to the end of this block,
        // so the marker pointers below stay under it.
        CModeGrid grid(modeOn ? HolderOf(song) : nullptr);
        if (grid.get() == nullptr || grid.get()->IsEmpty())
            break;
        if (event == kGridAdjust) {
            // With the anchor held the stretch follows the anchored beat, whose time is looked up
            // again for each step; without it the stretch applies at the current grid position.
            const double t = m_anchorHeld ? grid.get()->GetTimeOfBeat(m_anchorBeat) : GridPosition(deck);
            if (CBeatMarker* marker = grid.get()->FindMarkerAtTime(t))
                marker->StretchTo(t, record->GetFloat());
        } else {
            // A slip carries seconds, a relative slip carries steps of 10 ms: a delta of 3 moves
            // the grid by 0.03 s. Each marker gets the same shift, which keeps their spacing.
            const double seconds = event == kGridSlip ? record->GetFloat() : GetUserIORelativeDelta(record) * 0.01;
            for (int i = 0; i < grid.get()->GetCount(); ++i)
                grid.get()->GetMarker(i)->ShiftByTime(seconds);
        }
        grid.Changed(true);
        break;
    }
    case kGridAdjustAnchor: {
        if (!modeOn) {
            m_anchorHeld = false;
            break;
        }
        // The beat is picked only on the change from released to pressed, so repeated press
        // records while the button is down do not move the anchor.
        const bool wasHeld = m_anchorHeld;
        m_anchorHeld = pressed;
        if (pressed && !wasHeld) {
            CModeGrid grid(HolderOf(song));
            if (grid.get() != nullptr && !grid.get()->IsEmpty())
                m_anchorBeat = grid.get()->GetBeatAtTime(GridPosition(deck));
        }
        break;
    }
    case kGridTap:
        // Tapping needs a running deck, since the taps are measured on its play position. TapAlong
        // relies on these checks and does not repeat them.
        if (modeOn && pressed && decoder != nullptr && song != nullptr && !decoder->IsStopped())
            TapAlong(deck, song);
        break;
    default:
        break;
    }
    return false;
}

// The accept is sent before the lock is set, because HandleEvent turns kGridEditAccept away for a
// locked song.
void CUserIOGridEditControl::ToggleLock(int deck, CSongInfo* song)
{
    if (GetGridEditDeck() == deck)
        SendUserIOInt(kGridEditAccept, deck, 1, kDefaultDecks, false);
    if (song == nullptr)
        return;
    const bool locked = song->IsBeatGridLocked();
    // A running tap tempo is cancelled only when the grid is about to be locked, not when it is
    // unlocked.
    if (!locked)
        SendUserIOInt(kTapTempoCancel, deck, 1, kDefaultDecks, false);
    song->SetBeatGridLocked(!locked, true);
    SendAppMessage(kUpdateVisiblePlaylists, 0, nullptr);
    SendAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), nullptr);
}

void CUserIOGridEditControl::EnterEditMode(int event, int deck, CSongInfo* song)
{
    const int current = GetGridEditDeck();
    // Another deck's session is accepted first, so its edits are kept when this deck takes over.
    if (current >= 0 && current != deck)
        SendUserIOInt(kGridEditAccept, current, 1, kDefaultDecks, false);
    if (current == deck) {
        // A second press leaves edit mode, keeping the edits.
        SendUserIOInt(kGridEditAccept, deck, 1, kDefaultDecks, false);
        return;
    }
    gFreezeMode.store(event == kGridEditFreezeMode);
    // Taps of an earlier session must not be measured against new ones.
    m_tapCount = 0;
    m_missCount = 0;
    CTurntableDecoder* decoder = GetDeck(deck);
    // Stored in both modes, but GridPosition uses it only in freeze mode.
    gFrozenPosition.store(decoder != nullptr ? decoder->GetPlayPosition() : 0.0);
    CBeatGridHolder* holder = HolderOf(song);
    // This copy is what RejectEdit restores, so it is taken before any edit of the session. The
    // edit deck is recorded last, once the copy is in place.
    holder->ReplaceSavedGrid(holder->CopyGrid());
    gGridEditDeck.store(deck);
}

void CUserIOGridEditControl::AcceptEdit(int deck, CSongInfo* song)
{
    int self = deck;
    // An accept for deck 1 while deck 0 is being edited leaves deck 0 in edit mode.
    gGridEditDeck.compare_exchange_strong(self, -1);
    if (song == nullptr)
        return;
    HolderOf(song)->ReplaceSavedGrid(nullptr);
    song->CommitBeatGridEdit();
    // The grid may have moved under a playing deck, so its sync is marked to be worked out again.
    if (CTurntableDecoder* decoder = GetDeck(deck))
        decoder->SetResyncPending(true);
}

void CUserIOGridEditControl::RejectEdit(CSongInfo* song)
{
    gGridEditDeck.store(-1);
    if (song == nullptr)
        return;
    CBeatGridHolder* holder = HolderOf(song);
    CBeatGrid* backup = nullptr;
    if (CBeatGrid* saved = holder->LockSavedGrid()) {
        // Cloned under the saved grid's lock, because the holder drops its own copy at the end of
        // this method. The clone is handed to ReplaceGrid after the lock is released.
        backup = saved->Clone();
        holder->UnlockSavedGrid();
    }
    // Without a saved copy the current grid stays as it is. After a restore the song's BPM is
    // recalculated, as the edits may have changed it.
    if (backup != nullptr) {
        holder->ReplaceGrid(backup);
        song->UpdateBPMFromBeatGrid();
        SendAppMessage(kUpdateVisiblePlaylists, 0, nullptr);
    }
    holder->ReplaceSavedGrid(nullptr);
}

void CUserIOGridEditControl::TapAlong(int deck, CSongInfo* song)
{
    const double t = GetDeck(deck)->GetPlayPosition();
    // The first tap only sets the reference point; the grid is not touched until a second tap
    // gives an interval.
    if (m_tapCount == 0) {
        m_rawTaps[0] = t;
        m_snappedTaps[0] = SnapToTransient(deck, t);
        m_tapCount = 1;
        m_missCount = 0;
        m_lastTapOffset = 0.0;
        return;
    }
    if (m_tapCount >= kMaxTaps)
        return;
    const double s = SnapToTransient(deck, t);
    CBeatGridHolder* holder = HolderOf(song);
    CModeGrid grid(holder, true);
    CBeatGrid* g = grid.get();
    if (g == nullptr)
        return;
    if (g->IsEmpty()) {
        // Every tap re-measures from the first one.
        double interval = s - m_snappedTaps[0];
        // Two taps snapped to the same transient give a zero interval, which must not reach the
        // division below.
        if (interval == 0.0)
            interval = 1e-08;
        double bpm = 60.0 / interval;
        // A negative interval, after a jump back behind the first tap, gives 50 BPM. It also has
        // to be caught here because doubling a value of zero or less would never reach 50.
        if (bpm <= 0.0)
            bpm = 50.0;
        // Taps 0.5 s apart give 120 BPM; taps 2 s apart give 30, which is doubled to 60.
        while (bpm < 50.0)
            bpm *= 2.0;
        // The new grid is copied into the existing object, since the holder owns that one and it
        // is the one locked here.
        CBeatGrid rebuilt(g->GetScale(), m_snappedTaps[0], bpm);
        rebuilt.CopyTo(g);
        grid.Changed(true);
        m_lastTapOffset = t - m_rawTaps[0];
        return;
    }
    m_rawTaps[m_tapCount] = t;
    m_snappedTaps[m_tapCount] = s;
    ++m_tapCount;
    const double b = g->GetBeatAtTime(s);
    // Dividing by 4 makes the tolerance 0.2 beats around every fourth beat: a tap at beat 8.1
    // gives 2.025, which is 0.025 off and counts as beat 8, while 8.3 gives 0.075 and does not.
    if (Distance(b / 4.0) < 0.05) {
        const double bt = g->GetTimeOfBeat(4.0 * std::round(b / 4.0));
        if (CBeatMarker* marker = g->FindMarkerAtTime(bt)) {
            // The tap's offset from that beat goes into the stretch: a tap 0.02 s late passes
            // 0.02.
            marker->StretchTo(bt, s - bt);
            grid.Changed(true);
        }
        m_missCount = 0;
    } else if (Distance(b) >= 0.2 && ++m_missCount >= 5) {
        // Reached at the fifth tap that is at least 0.2 beats off; a tap close to another beat
        // neither counts nor resets the misses. The current tap has been stored, so there are at
        // least two.
        double interval = m_snappedTaps[1] - m_snappedTaps[0];
        // A running average in which the newest interval weighs half: 0.50, 0.50 and 0.52 s give
        // 0.51.
        for (int i = 2; i < m_tapCount; ++i)
            interval = (m_snappedTaps[i] - m_snappedTaps[i - 1] + interval) * 0.5;
        if (CBeatMarker* marker = g->FindMarkerAtTime(m_snappedTaps[0])) {
            const double bpm = interval > 0.0 ? 60.0 / interval : 480.0;
            // Only the last marker is limited to 30 to 480 BPM: an interval of 0.1 s gives 600,
            // which it stores as 480.
            marker->SetBPM(marker == g->GetLast() ? std::fmin(std::fmax(bpm, 30.0), 480.0) : bpm);
            // Counts the taps that still miss the grid at the new tempo. With more than three the
            // tempo alone was not the problem, so the marker is moved onto the first tap.
            int off = 0;
            for (int i = 0; i < m_tapCount; ++i)
                off += Distance(g->GetBeatAtTime(m_snappedTaps[i])) >= 0.2;
            if (off > 3)
                marker->ShiftByTime(m_snappedTaps[0] - marker->GetTime());
            grid.Changed(true);
        }
        // The next tap is a first tap again and starts a new measurement.
        m_tapCount = 0;
        m_missCount = 0;
    }
    // Marks the edit as changed even when this tap moved no marker, but leaves the version alone.
    grid.Changed(false);
}

UserIO_MessageData* CUserIOGridEditControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    int value = 0;
    switch (outputId) {
    case kGridEditMode:
        // The edit deck is -1 when there is none, so without the second test an output asked for
        // deck -1 would light.
        value = GetGridEditDeck() == deck && deck >= 0;
        break;
    case kGridLockToggle: {
        // The lock button lights while the deck's song has its grid locked.
        CTurntableDecoder* decoder = GetDeck(deck);
        const CTurntableDecoder::HeldSong held = decoder != nullptr ? decoder->HoldSong() : nullptr;
        CSongInfo* song = held.get();
        value = song != nullptr && song->IsBeatGridLocked();
        break;
    }
    case kGridSet:
    case kGridClear:
        // The lamp follows the button's last input value and stays off if there is none. The
        // returned record belongs to the caller and is deleted after reading.
        if (UserIO_MessageData* last = GetUserIOValue(outputId, deck, m_outputDeckSet, 0)) {
            value = last->GetBool();
            delete last;
        }
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0);
}
