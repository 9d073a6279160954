/*
 * Turns the cue-pad events of one deck into changes to its song's cue points and loop records and
 * into decoder actions, and computes the values of the pad lamps. HandleEvent picks a handler by
 * event id; the handlers hold the deck's song while they work on it, and GetOutput reads the same
 * song back for the lamps. What must survive from a press to its release, such as the held cue,
 * the pending loop pad and the delete mode, sits in atomic members. Several actions therefore
 * happen only on the release, and depend on what other pads did in between.
 */
#include "controls/cue_point_control.h"

#include <algorithm>
#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "deck/turntable_decoder.h"
#include "deck/virtual_player_manager.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"

namespace {

// The constructor registers this list and the destructor unregisters it, so a new event needs an
// entry here as well as a case in HandleEvent.
constexpr int kEvents[] = {kCuePoint,         kCuePointIn,        kCuePointOut,     kCuePointSet,
                           kCuePointNumark,   kCuePointPioneer,   kCuePointDelete,  kCuePointDeleteNumark,
                           kCuePointInDelete, kCuePointOutDelete, kCuePointMode,    kCuePointOffset,
                           kRecMode,          kRecModeOff,        kCuePointOffline, kCuePointDeleteOffline};
// Per-pad outputs (five properties) and the deck-wide ones (property 0).
constexpr int kPadOutputs[] = {kCuePoint,       kCuePointIn,      kCuePointOut,          kCuePointNumark,
                               kCuePointDelete, kCuePointOffline, kCuePointDeleteOffline};
constexpr int kDeckOutputs[] = {kCuePointMode, kCuePointOffset, kRecMode};

constexpr int kLoopRecords = 10;  // loop records 0..9; a link of n + 10 stands for cue n itself
// New pad loops go into records 0 to 8 only, although a link may also name record 9.
constexpr int kSavedLoopSlots = 9;
constexpr int kLinkedPads = 3;  // pads 0..2 can link a loop record
// Pad lamp values: 1 lit, 3 the mapping's alternate lamp state (its own fourth lamp message).
constexpr int kLampLit = 1;
constexpr int kLampAlternate = 3;

}  // namespace

CUserIOCuePointControl::CUserIOCuePointControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider)
{
    m_receiverDeck = deckIndex;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kDeckOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    // Set between the two loops, so that the pad outputs below register with one property per pad
    // and the deck-wide outputs above do not.
    m_propertyCount = kPads;
    for (int output : kPadOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    RegisterForAppMessage(kGlobalSetCuePointMode, this);
}

CUserIOCuePointControl::~CUserIOCuePointControl()
{
    // The registrations were made with a raw `this`, so all of them have to be gone before the
    // object is. The stored deck and deck set must still be those used for registering.
    UnregisterFromAppMessage(kGlobalSetCuePointMode, this);
    for (int output : kPadOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int output : kDeckOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
}

uint32_t CUserIOCuePointControl::CueColor(int index) { return CSongMarker::PadColor(index); }

CTurntableDecoder::HeldSong CUserIOCuePointControl::Song(int deck) const
{
    // A caller that keeps the raw song pointer must keep this hold in a local for as long, as the
    // handlers below do.
    CTurntableDecoder* decoder = GetDeck(deck);
    return decoder != nullptr ? decoder->HoldSong() : nullptr;
}

bool CUserIOCuePointControl::ExistingCue(CSongInfo* song, int pad, CSongInfo::MarkerValues* values) const
{
    if (song == nullptr || pad < 0 || pad >= kPads)
        return false;
    const CSongInfo::MarkerValues cue = song->ReadCuePoint(pad);
    // Filled in even when the pad turns out to be empty, but left untouched for a null song or a
    // pad out of range.
    if (values != nullptr)
        *values = cue;
    // The start is tested against -1 and not 0, because a cue at the very beginning of the song
    // has start 0.
    return cue.start != -1 && cue.kind != CSongMarker::kUnset;
}

int CUserIOCuePointControl::LoopLink(CSongInfo* song, int pad) const
{
    return song != nullptr ? song->GetLoopLink(pad) : -1;
}

bool CUserIOCuePointControl::IsPadLoopCurrent(int deck, CSongInfo* song, int pad)
{
    CVirtualPlayerManager* players = GetPlayers();
    if (song == nullptr || players == nullptr || pad < 0 || pad >= kPads)
        return false;
    const int slot = players->GetCurrentLoopSlot(deck);
    const int link = LoopLink(song, pad);
    // A linked pad is decided by the slot number alone. Links of 10 and above stand for the cue
    // itself and go on to the comparison of positions.
    if (link >= 0 && link < kLoopRecords)
        return slot == link;
    const CSongInfo::MarkerValues cue = song->ReadCuePoint(pad);
    CTurntableDecoder* decoder = GetDeck(deck);
    if (slot < kSavedLoopSlots || decoder == nullptr || cue.start == -1 || cue.end == -1)
        return false;
    // Positions are compared with a tolerance, not for equality: a loop start of 12340.4 matches a
    // cue at 12340, while 12341 does not.
    return std::fabs(decoder->GetLoopStartMs() - cue.start) < 1.0 && std::fabs(decoder->GetLoopEndMs() - cue.end) < 1.0;
}

bool CUserIOCuePointControl::Set(int deck, int pad)
{
    CTurntableDecoder* decoder = GetDeck(deck);
    const CTurntableDecoder::HeldSong held = Song(deck);
    CSongInfo* song = held.get();
    if (song == nullptr || pad < 0 || pad >= kPads)
        return false;
    // Stored as whole milliseconds from 0 up: 1234.9 becomes 1234 and -50 becomes 0, so a set cue
    // never gets the -1 that marks an empty one.
    const double ms = std::max(0.0, std::floor(decoder->GetPlayPositionMs()));
    song->SetCuePoint(static_cast<int32_t>(ms), CueColor(pad), CSongMarker::kCue, pad);
    if (decoder->IsFaderStartEnabled())
        decoder->SetCueAtPosition();
    return true;
}

bool CUserIOCuePointControl::HotCue(int deck, int pad, bool pressed)
{
    if (pad < 0 || pad >= kPads)
        return false;
    CTurntableDecoder* decoder = GetDeck(deck);
    const CTurntableDecoder::HeldSong held = Song(deck);
    CSongInfo* song = held.get();
    if (decoder == nullptr || song == nullptr || !decoder->HasSong())
        return false;
    CSongInfo::MarkerValues cue;
    if (ExistingCue(song, pad, &cue) && song->GetSampleRate() > 0.0) {
        if (pressed) {
            m_heldHotCue.store(pad);
            decoder->HotCuePreview(true, cue.start);
        } else {
            // Only the pad that started the preview may end it. If pad 1 is pressed and then pad
            // 2, the held pad is 2 and letting go of pad 1 changes nothing. With slip active, each
            // release is passed on.
            if (decoder->IsSlipActive() || (decoder->IsHotCuePreviewing() && m_heldHotCue.load() == pad))
                decoder->HotCuePreview(false, cue.start);
            // Asked again after the call above, because the release of an earlier pad leaves the
            // later pad's preview running and its number must stay.
            if (!decoder->IsHotCuePreviewing())
                m_heldHotCue.store(-1);
        }
        return true;
    }
    if (pressed)
        Set(deck, pad);
    return true;
}

bool CUserIOCuePointControl::Delete(int deck, int pad, bool numark)
{
    const CTurntableDecoder::HeldSong held = Song(deck);
    CSongInfo* song = held.get();
    if (song == nullptr || pad < 0 || pad >= kPads)
        return false;
    const CSongInfo::MarkerValues cue = song->ReadCuePoint(pad);
    // A whole-cue delete from the pads spends the delete mode: a tap's mode ends, a held button's is
    // used. A locked cue spends it too, so the next pad does not delete a cue meant to be played.
    const bool spendsMode = numark && cue.end == -1;
    // For a tapped mode m_modeHeld is false, so delete mode goes off at once. For a held button it
    // stays on for further pads, and m_modeUsed tells ModeButton to end it on release.
    if (spendsMode) {
        m_deleteMode.store(m_modeHeld.load());
        if (m_modeHeld.load())
            m_modeUsed.store(true);
    }
    if (cue.locked)
        return true;  // a locked cue is never deleted
    song->SetLoopLink(pad, -1);
    // A cue that has an end loses only its loop part here; one without an end is cleared whole.
    // The linked loop record itself is not cleared in either case.
    if (cue.end == -1)
        song->ClearCuePoint(pad);
    else
        song->ClearCueLoop(pad);
    // Must start as false: the hook leaves it unchanged when the layout has no such button.
    bool sort = false;
    if (GetControlsHooks().GetButtonState(u"Sort Cues Chronologically Button", &sort) && sort)
        song->SortCuePoints();
    return true;
}

bool CUserIOCuePointControl::DeleteLoopParts(int deck, int pad, bool wholeLoop)
{
    const CTurntableDecoder::HeldSong held = Song(deck);
    CSongInfo* song = held.get();
    CSongInfo::MarkerValues cue;
    if (!ExistingCue(song, pad, &cue) || cue.locked)
        return false;
    const int link = LoopLink(song, pad);
    const bool linked = link >= 0 && link < kLoopRecords;
    // The lock of the loop record is separate from the cue's own. With a locked record, a whole
    // delete still removes the cue and its link but keeps the record, while a loop-only delete
    // changes nothing.
    const bool loopLocked = linked && song->ReadMarker(link).locked;
    if (wholeLoop) {
        // The loop goes with its cue: the linked record (unless locked) and the cue's start and end.
        if (linked && !loopLocked)
            song->ClearLoop(link);
        song->ClearCuePoint(pad);
        song->SetLoopLink(pad, -1);
    } else {
        if (!linked || loopLocked)
            return false;
        song->ClearLoop(link);
        song->ClearCueLoop(pad);
        song->SetLoopLink(pad, -1);
    }
    song->QueueMarkersWrite();
    PostAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), this);
    return false;
}

bool CUserIOCuePointControl::CueLoopIn(int deck, int pad, bool pressed)
{
    CTurntableDecoder* decoder = GetDeck(deck);
    const CTurntableDecoder::HeldSong held = Song(deck);
    CSongInfo* song = held.get();
    if (decoder == nullptr || song == nullptr || pad < 0 || pad >= kPads)
        return false;
    // While this pad's out button is held, its in button leaves the loop instead of cueing: the
    // press jumps to the loop's end, if it has one, and switches the loop off.
    if (m_pendingLoopPad.load() == pad) {
        if (pressed) {
            // Marks the out button's hold as used, so that its release does not toggle the loop
            // back on.
            m_loopEngagedByPad.store(true);
            const int link = LoopLink(song, pad);
            const CSongInfo::MarkerValues loop =
                link >= 0 && link < kLoopRecords ? song->ReadMarker(link) : song->ReadCuePoint(pad);
            if (loop.end != -1)
                decoder->SetPlayPositionMs(loop.end, true);
            decoder->SetLoopActive(false, false);
        }
        // The release is consumed too, or it would reach HotCue as the end of a preview.
        return true;
    }
    if (song->ReadCuePoint(pad).start == -1) {
        HotCue(deck, pad, pressed);
        PostAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), this);
        return true;
    }
    PostAppMessage(kSongSimpleLoopMarkerChanged, reinterpret_cast<intptr_t>(song), this);
    return HotCue(deck, pad, pressed);
}

bool CUserIOCuePointControl::CueLoopOut(int deck, int pad, bool pressed)
{
    CTurntableDecoder* decoder = GetDeck(deck);
    const CTurntableDecoder::HeldSong held = Song(deck);
    CSongInfo* song = held.get();
    CVirtualPlayerManager* players = GetPlayers();
    if (!pressed) {
        // The pad is let go: its in pad goes back to cueing, even when the loop went away meanwhile.
        int self = pad;
        m_pendingLoopPad.compare_exchange_strong(self, -1);
    }
    CSongInfo::MarkerValues cue;
    if (decoder == nullptr || players == nullptr || !ExistingCue(song, pad, &cue))
        return false;
    const int link = LoopLink(song, pad);
    const bool linked = link >= 0 && link < kLoopRecords;
    const bool hasLoop = cue.end != -1 || (linked && song->ReadMarker(link).end != -1);
    if (!hasLoop) {
        // A loop can only be started by a press after the cue's position, since its end has to lie
        // behind its start.
        if (!pressed || decoder->GetPlayPositionMs() <= cue.start)
            return false;
        // Takes the lowest record without an end: with 0 and 1 complete and 2 open, the pad is
        // linked to 2.
        int record = -1;
        for (int i = 0; i < kSavedLoopSlots && record < 0; ++i)
            if (song->ReadMarker(i).end == -1)
                record = i;
        if (record >= 0) {
            song->SetLoopLink(pad, record);
            decoder->SetLoopActive(false, false);
            // The end stays open at -1 until it is placed, so only the start is known at this
            // point.
            song->SetLoop(cue.start, -1, CueColor(pad), record);
            players->SetCurrentLoopSlot(deck, record);
        } else {
            // With no record free, the slot stands for the cue itself: pad 3 gives slot 13.
            players->SetCurrentLoopSlot(deck, pad + kLoopRecords);
        }
        decoder->NotifyLoopChanged();
        // The jog wheel places the loop end.
        SendAppMessage(deck == 0 ? kOutAdjustButtonA : kOutAdjustButtonB, 1, this);
        return true;
    }
    if (pressed) {
        // The press only notes the pad. The loop is engaged or toggled on release, which leaves
        // time for the in button to turn the hold into a loop exit.
        m_pendingLoopPad.store(pad);
        m_loopEngagedByPad.store(false);
        return true;
    }
    const int slot = linked ? link : pad + kLoopRecords;
    bool engagedNow = false;
    if (!IsPadLoopCurrent(deck, song, pad)) {
        players->SetCurrentLoopSlot(deck, slot);
        // Only a loop stored in the cue itself has its bounds passed here, converted from
        // milliseconds to seconds: 1500 becomes 1.5.
        if (!linked)
            decoder->SetLoop(cue.start / 1000.0, cue.end / 1000.0);
        decoder->NotifyLoopChanged();
        decoder->SetLoopActive(true, false);
        m_loopEngagedByPad.store(true);
        engagedNow = true;
    }
    // A release first ends a running adjustment of the loop's start, then one of its end, and
    // toggles the loop only when neither is on. The toggle is skipped if this release has just
    // engaged the loop or the in button has used the hold, as either would be undone at once.
    if (decoder->IsLoopInAdjustOn())
        decoder->SetLoopInAdjust(false);
    else if (decoder->IsLoopOutAdjustOn())
        decoder->SetLoopOutAdjust(false);
    else if (!engagedNow && !m_loopEngagedByPad.load())
        decoder->SetLoopActive(!decoder->IsLoopActive(), false);
    // Cleared for the next press, whichever branch ran.
    m_loopEngagedByPad.store(false);
    PostAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), this);
    return true;
}

bool CUserIOCuePointControl::ModeButton(const UserIO_MessageData* record)
{
    // An absolute message carries the mode itself, so it is stored directly and does not count as
    // a held button.
    if (record->absolute) {
        m_deleteMode.store(record->GetBool());
        m_modeHeld.store(false);
        return false;
    }
    if (record->GetBool()) {
        // The press toggles at once and the release decides whether that lasts. A plain tap
        // latches the mode until the next tap; holding the button, deleting a cue and letting go
        // ends it.
        m_deleteMode.store(!m_deleteMode.load());
        m_modeHeld.store(true);
        return false;
    }
    m_modeHeld.store(false);
    if (m_modeUsed.load()) {
        // Used while held: a momentary delete mode ends with the button.
        m_deleteMode.store(false);
        m_modeUsed.store(false);
    }
    return true;
}

bool CUserIOCuePointControl::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const int deck = record->deck;
    const int pad = record->property;
    const bool pressed = record->GetBool();
    switch (event) {
    case kCuePoint:
        return HotCue(deck, pad, pressed);
    case kCuePointNumark:
        if (m_deleteMode.load())
            return pressed ? Delete(deck, pad, true) : false;
        return HotCue(deck, pad, pressed);
    case kCuePointPioneer:
        if (m_recordCue.GetState())
            return pressed ? Set(deck, pad) : false;
        return HotCue(deck, pad, pressed);
    case kCuePointSet:
        return pressed ? Set(deck, pad) : false;
    case kCuePointIn:
        return CueLoopIn(deck, pad, pressed);
    case kCuePointOut:
        return CueLoopOut(deck, pad, pressed);
    case kCuePointDelete:
    case kCuePointDeleteNumark:
        return pressed ? Delete(deck, pad, event == kCuePointDeleteNumark) : false;
    case kCuePointOffline:
        // An empty pad is ignored here, where kCuePoint would store a new cue on it. The temporary
        // hold on the song lasts until the whole return expression is done.
        return ExistingCue(Song(deck).get(), pad) ? HotCue(deck, pad, pressed) : false;
    case kCuePointDeleteOffline:
        // A pad with a cue deletes it on press; an empty pad goes to HotCue, whose press stores
        // one.
        if (ExistingCue(Song(deck).get(), pad))
            return pressed ? Delete(deck, pad, false) : false;
        return HotCue(deck, pad, pressed);
    case kCuePointInDelete:
    case kCuePointOutDelete:
        return pressed ? DeleteLoopParts(deck, pad, event == kCuePointInDelete) : false;
    case kCuePointMode:
        return ModeButton(record);
    case kCuePointOffset:
        if (!pressed)
            return false;
        // Property 1 steps up and any other property steps down, within 0 to 3: at 3 a further
        // step up stays at 3.
        m_padOffset.store(std::clamp(m_padOffset.load() + (pad == 1 ? 1 : -1), 0, 3));
        return true;
    case kRecMode:
        if (Song(deck) == nullptr || !pressed)
            return false;
        // The blinker follows the state Toggle returns, so the lamp blinks only while record mode
        // is on.
        if (m_recordCue.Toggle(record))
            m_blink.Start(600, 0.5f);
        else
            m_blink.Stop();
        return false;
    case kRecModeOff:
        m_recordCue.SetState(false);
        m_blink.Stop();
        return false;
    default:
        return false;
    }
}

bool CUserIOCuePointControl::Receive(int message, intptr_t value, void*)
{
    if (message != kGlobalSetCuePointMode)
        return false;
    // While the button is held, the message counts as a use and its value is ignored, so the mode
    // ends with the release. Otherwise the value sets the mode.
    if (m_modeHeld.load())
        m_modeUsed.store(true);
    else
        m_deleteMode.store(value != 0);
    return false;
}

UserIO_MessageData* CUserIOCuePointControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    // A negative property is read as pad 0, both for the lookup here and in the message sent at
    // the end.
    const int pad = property < 0 ? 0 : property;
    const CTurntableDecoder::HeldSong held = Song(deck);
    CSongInfo* song = held.get();
    const bool exists = ExistingCue(song, pad);
    int value = 0;
    // The loop lamps and the offline delete lamp go out under their pad lamp's event id.
    int event = outputId;
    switch (outputId) {
    case kCuePoint:
    case kCuePointDelete:
        value = exists;
        break;
    case kCuePointDeleteOffline:
        value = exists;
        event = kCuePointDelete;
        break;
    case kCuePointIn:
    case kCuePointOut: {
        event = kCuePoint;
        // Pads from 3 up are treated as unlinked, so their out lamp stays 0 and their in lamp
        // shows only whether a cue exists.
        const int link = pad < kLinkedPads ? LoopLink(song, pad) : -1;
        const bool linked = link >= 0 && link < kLoopRecords;
        // The deck plays the pad's loop: its linked record or the cue itself is the current loop.
        const bool playing = pad < kLinkedPads && IsPadLoopCurrent(deck, song, pad);
        // The two lamps use opposite codes. When the pad's linked loop is the current one, the in
        // lamp shows 3 and the out lamp 1; when it is not, the in lamp shows 1 and the out lamp 3.
        if (outputId == kCuePointIn)
            value = !exists ? 0 : (pad < kLinkedPads && playing ? kLampAlternate : kLampLit);
        else
            value = !linked ? 0 : (playing ? kLampLit : kLampAlternate);
        break;
    }
    case kCuePointNumark:
        value = !exists ? 0 : (m_deleteMode.load() ? 2 : 1);
        break;
    case kCuePointOffline:
        // Here 0 does not mean an empty pad: 3 is empty, 1 is the pad being held and 0 a stored
        // cue at rest.
        value = !exists ? 3 : (m_heldHotCue.load() == pad ? 1 : 0);
        break;
    case kCuePointMode:
        // Lit while the button is down even if that press has just toggled the mode off.
        value = m_deleteMode.load() || m_modeHeld.load();
        break;
    case kCuePointOffset:
        value = m_padOffset.load();
        break;
    case kRecMode:
        value = m_blink.IsOn();
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, event, m_outputDeckSet, deck, value, property < 0 ? 0 : property);
}
