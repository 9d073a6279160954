/*
 * Drives the loops of one deck from controller buttons and knobs and computes the lights that show
 * their state. Each event goes to the turntable decoder of the deck named in the record, which
 * holds the loop itself, while the player manager holds the selected saved-loop slot. The
 * controller keeps the length for the next auto loop, the edit mode, a few held-button flags and
 * the time of the last loop-in press. Those values are written while handling events and read back
 * when the outputs are built, so a light can depend on an earlier press as well as on the decoder.
 */
#include "controls/looping_controller.h"

#include <algorithm>
#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "controls/controls_hooks.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "metadata/song_info.h"

namespace {

constexpr int kEvents[] = {kLoopOn,
                           kMultiFunctionLoopOn,
                           kLoopIn,
                           kLoopOut,
                           kLoopNext,
                           kLoopPrevious,
                           kReloop,
                           kExitReloop,
                           kReloopNumark,
                           kLoopClear,
                           kLockLoop,
                           kIncrementLoopSlot,
                           kIncrementNonAutoLoopSlot,
                           kLoopSlotSelect,
                           kAutoLoopEnable,
                           kAutoLoopSlot,
                           kAutoLoopSpecific,
                           kAutoLoopDouble,
                           kAutoLoopHalf,
                           kLoopDouble,
                           kLoopHalf,
                           kAutoLoopLength,
                           kLoopShiftLeft,
                           kLoopShiftRight,
                           kSaveAutoLoop,
                           kLoopEditMode,
                           kAutoLoopRoll,
                           kAutoLoopRollSpecific};
constexpr int kOutputs[] = {kLoopOn,
                            kLoopIn,
                            kLoopOut,
                            kExitReloop,
                            kReloop,
                            kAutoLoopSlot,
                            kIncrementNonAutoLoopSlot,
                            kLockLoop,
                            kAutoLoopDouble,
                            kAutoLoopHalf,
                            kLoopHalf,
                            kLoopDouble,
                            kLoopShiftLeft,
                            kLoopShiftRight,
                            kAutoLoopEnable,
                            kAutoLoopLength,
                            kLoopEditMode,
                            kInOne,
                            kOutTwo,
                            kSelectFour,
                            kReloopEight};
// The fixed-size auto-loop lights, published with the property of their size (log2 of beats x 16).
constexpr int kSizeOutputs[] = {kAutoloopOne, kAutoloopTwo, kAutoloopFour, kAutoloopEight};

// Limits in beats for doubling, halving and the length knob. kAutoLoopSpecific bypasses them, so
// the stored length can lie outside this range when those steps start from it.
constexpr double kMinBeats = 1.0, kMaxBeats = 8.0;

}  // namespace

CUserIOLoopingController::CUserIOLoopingController(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider)
{
    m_receiverDeck = deckIndex;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    // The size lights are published with the property of their size only.
    m_firstProperty = 4;
    // Four properties from 4 on, 4 to 7, stand for 1, 2, 4 and 8 beats, and GetOutput derives the
    // same numbers. Both values are set after the plain outputs are registered and before the size
    // lights are; keep that order.
    m_propertyCount = 4;
    for (int output : kSizeOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    RegisterForAppMessage(kUnifiedCuesAndLoopsMode, this);
}

CUserIOLoopingController::~CUserIOLoopingController()
{
    // Tears down in the reverse order of the constructor. The deck and deck set must match those
    // used to register, or the entries would keep pointing at this object.
    UnregisterFromAppMessage(kUnifiedCuesAndLoopsMode, this);
    for (int output : kSizeOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
}

bool CUserIOLoopingController::Receive(int message, intptr_t value, void*)
{
    // Remembers the mode for SaveLoop, which links cues to loops only while it is on. The result
    // is false for this message too.
    if (message == kUnifiedCuesAndLoopsMode)
        m_unified.store(value != 0);
    return false;
}

int CUserIOLoopingController::CurrentSlot(int deck) const
{
    // Without a player manager the deck counts as having no saved loop selected, so callers take
    // their auto-loop path.
    CVirtualPlayerManager* players = GetPlayers();
    return players != nullptr ? players->GetCurrentLoopSlot(deck) : kNoSlot;
}

void CUserIOLoopingController::SelectSlot(int deck, int slot)
{
    // The target becomes the deck's selected saved loop (slot 9, or an empty slot, selects none).
    if (CVirtualPlayerManager* players = GetPlayers())
        players->SetCurrentLoopSlot(deck, slot);
}

void CUserIOLoopingController::AutoLoopEnable(int deck)
{
    // The test is for any engaged loop, not just an auto loop: a press while a hand-set loop runs
    // clears that loop instead of replacing it with an auto loop.
    CTurntableDecoder* decoder = GetDeck(deck);
    if (decoder == nullptr)
        return;
    // A second press resets the engaged loop (a locked one stays), so reloop cannot bring it back.
    if (decoder->IsLoopActive())
        decoder->ClearLoop();
    else
        decoder->SetAutoLoop(m_autoLoopBeats.load());
}

void CUserIOLoopingController::ScaleLoop(int deck, bool up, bool clampLength, bool lengthAlways)
{
    // clampLength decides what happens to a result out of range: from a stored 0.25 beats,
    // doubling gives 0.5, which is clamped to 1 when set and leaves 0.25 stored when not.
    // lengthAlways updates the stored length even while a hand-set loop is engaged.
    CTurntableDecoder* decoder = GetDeck(deck);
    if (decoder == nullptr)
        return;
    const bool engaged = decoder->IsLoopActive();
    // A length in beats above zero marks the decoder's loop as an auto loop; a hand-set loop is
    // recognised by being engaged without one.
    const bool autoEngaged = decoder->GetLoopLengthBeats() > 0.0;
    if (lengthAlways || !engaged || autoEngaged) {
        const double scaled = m_autoLoopBeats.load() * (up ? 2.0 : 0.5);
        if (clampLength)
            m_autoLoopBeats.store(std::clamp(scaled, kMinBeats, kMaxBeats));
        else if (scaled >= kMinBeats && scaled <= kMaxBeats)
            m_autoLoopBeats.store(scaled);
    }
    // An auto loop is set again at the stored length, so that length must be updated first. A
    // hand-set loop is scaled by the decoder itself. With neither, the kLoopDouble and kLoopHalf
    // pair drops the slot selection, while the auto-loop pair leaves it alone.
    if (autoEngaged)
        decoder->SetAutoLoop(m_autoLoopBeats.load());
    else if (engaged)
        up ? decoder->DoubleLoop() : decoder->HalveLoop();
    else if (!lengthAlways)
        SelectSlot(deck, kNoSlot);
}

void CUserIOLoopingController::SaveLoop(int deck)
{
    CTurntableDecoder* decoder = GetDeck(deck);
    if (decoder == nullptr || !decoder->HasValidLoop())
        return;
    // Takes the lowest free slot, so saved loops are never overwritten: with slots 0 and 1 taken
    // the loop goes to 2. When every slot is taken, nothing is stored or selected.
    for (int slot = 0; slot < kNoSlot; ++slot) {
        if (decoder->IsSavedLoopValid(slot))
            continue;
        decoder->StoreLoopToSlot(slot, true);
        // Selecting comes after storing because an empty slot would select none.
        SelectSlot(deck, slot);
        decoder->NotifyLoopChanged();
        // The link needs the full deck manager; with another kind of player manager, or none, the
        // cast gives null and the loop is still saved.
        if (m_unified.load())
            if (auto* decks = dynamic_cast<CDeckManager*>(GetPlayers()))
                decks->LinkCuesToLoops(deck);
        return;
    }
}

bool CUserIOLoopingController::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    // The deck comes from the record, not from the deck this object was registered for. Without a
    // decoder no event has an effect, not even those that only change this object's own state.
    const int deck = record->deck;
    CTurntableDecoder* decoder = GetDeck(deck);
    if (decoder == nullptr)
        return false;
    const bool pressed = record->GetBool();
    const bool hasSong = decoder->GetSong() != nullptr;
    switch (event) {
    case kLoopOn:
        if (pressed)
            decoder->SetLoopActive(!decoder->IsLoopActive(), false);
        return false;
    case kMultiFunctionLoopOn:
        if (!pressed)
            return false;
        // With no saved loop selected, the button starts an auto loop of the stored length; with
        // one selected, it toggles the loop the decoder already has. Both ways of switching off
        // keep the loop rather than clearing it, and ask for a resync.
        if (CurrentSlot(deck) == kNoSlot) {
            if (!decoder->IsLoopActive()) {
                decoder->SetAutoLoop(m_autoLoopBeats.load());
            } else {
                decoder->SetLoopActive(false, false);
                decoder->SetResyncPending(true);
            }
        } else {
            // Read before the toggle, since afterwards the decoder can no longer tell whether this
            // press switched the loop off.
            const bool wasOn = decoder->IsLoopActive();
            decoder->SetLoopActive(!wasOn, false);
            if (wasOn)
                decoder->SetResyncPending(true);
        }
        return false;
    case kLoopIn:
        if (!pressed || !hasSong)
            return false;
        // On an engaged, valid loop the button moves in and out of adjusting the start, and an
        // adjust mode already on can be left even if the loop has since been disengaged. Otherwise
        // a new start is set, but only while no loop is active.
        if (decoder->IsLoopInAdjustOn() || (decoder->HasValidLoop() && decoder->IsLoopActive())) {
            decoder->SetLoopInAdjust(!decoder->IsLoopInAdjustOn());
        } else if (!decoder->IsLoopActive()) {
            // LoopInLight measures from this moment how long the light blinks before it turns
            // steady.
            m_lastLoopIn.store(GetMilliseconds());
            decoder->SetLoopIn();
        }
        return false;
    case kLoopOut:
        if (!pressed || !hasSong)
            return false;
        // A pending loop comes first: its start is set and this press completes it. After that the
        // button toggles adjusting the end of an engaged loop, and the last branch lets the user
        // leave that mode once the loop is no longer engaged.
        if (decoder->IsLoopPending())
            decoder->SetLoopOut();
        else if (decoder->HasValidLoop() && decoder->IsLoopActive())
            decoder->SetLoopOutAdjust(!decoder->IsLoopOutAdjustOn());
        else if (decoder->IsLoopOutAdjustOn())
            decoder->SetLoopOutAdjust(false);
        return false;
    case kLoopNext:
    case kLoopPrevious:
        if (!pressed)
            return false;
        // The old loop is disengaged before the selection moves, and the change is announced last,
        // so listeners find the new slot already selected.
        decoder->SetLoopActive(false, false);
        SelectSlot(deck, event == kLoopNext ? NextSlot(CurrentSlot(deck)) : PreviousSlot(CurrentSlot(deck)));
        decoder->NotifyLoopChanged();
        return true;
    case kReloop:
    case kExitReloop:
        // Stored before the press check so that the release clears it too; otherwise the kReloop
        // light would stay lit. kExitReloop shares this flag, so holding it lights kReloop as
        // well.
        m_reloopHeld.store(pressed);
        if (!pressed)
            return false;
        decoder->SetLoopInAdjust(false);
        decoder->SetLoopOutAdjust(false);
        // kReloop always engages, and pressing it again does not switch the loop off; kExitReloop
        // toggles.
        if (event == kReloop)
            decoder->SetLoopActive(true, true);
        else
            decoder->SetLoopActive(!decoder->IsLoopActive(), true);
        return false;
    case kReloopNumark:
        if (!pressed)
            return false;
        // Toggles the loop where the play head is, leaving an adjust mode first.
        if (decoder->IsLoopInAdjustOn())
            decoder->SetLoopInAdjust(false);
        if (decoder->IsLoopOutAdjustOn())
            decoder->SetLoopOutAdjust(false);
        decoder->SetLoopActive(!decoder->IsLoopActive(), false);
        PostAppMessage(kUpdateLoopPanel, deck, this);
        return false;
    case kLoopClear:
        if (pressed && !decoder->IsLoopLocked())
            decoder->ClearLoopAndSlot();
        return false;
    case kLockLoop:
        if (pressed)
            decoder->SetLoopLocked(!decoder->IsLoopLocked());
        return false;
    case kIncrementLoopSlot:
        if (pressed) {
            if (CVirtualPlayerManager* players = GetPlayers())
                players->SelectNextLoopSlot(deck, false);
            decoder->NotifyLoopChanged();
        }
        return false;
    case kIncrementNonAutoLoopSlot:
        // Recorded for press and release alike, because the light of this button shows the flag
        // directly.
        m_incrementHeld.store(pressed);
        if (pressed)
            decoder->IncrementSavedLoop();
        return false;
    case kLoopSlotSelect: {
        if (!pressed || !hasSong)
            return false;
        int target = 0;
        // An absolute message names the slot in its property, limited to 0 up to kNoSlot. A
        // relative one steps around ten positions, where 9 means none: from 9 a step of +1 gives
        // 10, then 0; from 0 a step of -1 gives -1, then 9.
        if (record->absolute)
            target = std::clamp(record->property, 0, kNoSlot);
        else
            target = ((CurrentSlot(deck) % 10 + GetUserIORelativeDelta(record)) % 10 + 10) % 10;
        SelectSlot(deck, target);
        decoder->NotifyLoopChanged();
        // Picking a slot directly also engages its loop, after leaving both adjust modes. Stepping
        // with a relative control only changes the selection.
        if (record->absolute) {
            decoder->SetLoopInAdjust(false);
            decoder->SetLoopOutAdjust(false);
            decoder->SetLoopActive(true, true);
            SendAppMessage(kGlobalSetCuePointMode, 0, this);
        }
        return true;
    }
    case kAutoLoopEnable:
    case kAutoLoopSlot:
        if (!pressed)
            return false;
        AutoLoopEnable(deck);
        return true;
    // The length is 2 to the power of the property, divided by 16: property 5 gives 32 / 16 = 2
    // beats. It is stored on a release as well, but only a press toggles the loop. A property
    // outside 0 to 30 leaves the length as it was.
    case kAutoLoopSpecific:
        // Any size, no range check: property 0 is a sixteenth of a beat.
        if (record->property >= 0 && record->property < 31)
            m_autoLoopBeats.store(std::ldexp(1.0, record->property) / 16.0);
        if (pressed)
            AutoLoopEnable(deck);
        return pressed;
    case kAutoLoopDouble:
    case kAutoLoopHalf:
        if (!pressed)
            return false;
        ScaleLoop(deck, event == kAutoLoopDouble, true, true);
        return true;
    case kLoopDouble:
    case kLoopHalf:
        if (pressed)
            ScaleLoop(deck, event == kLoopDouble, false, false);
        return false;
    case kAutoLoopLength: {
        if (!hasSong)
            return false;
        // Each step doubles or halves the length: from 1 beat, +2 gives 4; from 4, +3 gives 32,
        // limited to 8. The length stays unchanged while a hand-set loop is engaged or a saved
        // slot is selected with its loop engaged. There is no press check, since this is a
        // relative control.
        const int k = GetUserIORelativeDelta(record);
        const bool engaged = decoder->IsLoopActive();
        const bool autoEngaged = decoder->GetLoopLengthBeats() > 0.0;
        if (!engaged || (CurrentSlot(deck) == kNoSlot && autoEngaged))
            m_autoLoopBeats.store(
                std::clamp(m_autoLoopBeats.load() * std::ldexp(1.0, std::clamp(k, -8, 8)), kMinBeats, kMaxBeats));
        if (autoEngaged) {
            decoder->SetAutoLoop(m_autoLoopBeats.load());
        } else if (engaged) {
            // A hand-set loop has no length in beats to store, so the decoder scales it once per
            // step, at most 16 times for one message.
            for (int i = 0; i < std::abs(k) && i < 16; ++i)
                k < 0 ? decoder->HalveLoop() : decoder->DoubleLoop();
        } else {
            SelectSlot(deck, kNoSlot);
        }
        return true;
    }
    case kLoopShiftLeft:
    case kLoopShiftRight:
        if (pressed)
            decoder->MoveLoopByLength(event == kLoopShiftRight);
        return false;
    case kSaveAutoLoop:
        if (pressed)
            SaveLoop(deck);
        return false;
    case kLoopEditMode:
        // An absolute switch sets the mode from its value, so its release turns the mode off. A
        // button toggles on the press and ignores the release.
        if (record->absolute)
            m_editMode.store(pressed);
        else if (pressed)
            m_editMode.store(!m_editMode.load());
        return record->absolute || pressed;
    default:
        return false;  // the loop rolls are registered without behaviour
    }
}

bool CUserIOLoopingController::IsHeld(int event, int deck) const
{
    // The returned message belongs to the caller and must be deleted here. A button without a
    // stored value gives null and counts as not held.
    UserIO_MessageData* last = GetUserIOValue(event, deck, m_outputDeckSet, 0);
    const bool held = last != nullptr && last->GetBool();
    delete last;
    return held;
}

int CUserIOLoopingController::LoopInLight(int deck) const
{
    // The order of the tests is the priority: the held grid button overrides shift, and both
    // override the loop state.
    if (IsHeld(kHardwareGridSet, deck))
        return 1;
    if (IsHeld(kShift, deck))
        return 0;
    CTurntableDecoder* decoder = GetDeck(deck);
    if (decoder == nullptr)
        return 1;
    const uint32_t now = GetMilliseconds();
    // While the loop waits for its end, the light blinks, then turns steady once kSetSteadyAfter
    // milliseconds have passed since the loop-in press.
    if (decoder->IsLoopPending() && decoder->GetLoopStartMs() >= 0.0) {
        if (MillisecondsBetween(m_lastLoopIn.load(), now) >= kSetSteadyAfter)
            return 1;
        return Blink(now, kSetBlinkPeriod, kSetBlinkOn);
    }
    const bool engaged = decoder->IsLoopActive();
    if (decoder->HasValidLoop() && !engaged)
        return 1;
    if (decoder->IsLoopInAdjustOn())
        return Blink(now, kEngagedBlinkPeriod, kEngagedBlinkOn);
    // Must come before the engaged test: while the end is being adjusted this light goes dark, so
    // that only the loop-out light blinks.
    if (decoder->IsLoopOutAdjustOn())
        return 0;
    if (engaged)
        return Blink(now, kEngagedBlinkPeriod, kEngagedBlinkOn);
    return 1;
}

int CUserIOLoopingController::LoopOutLight(int deck) const
{
    if (IsHeld(kHardwareTapTempo, deck))
        return 1;
    if (IsHeld(kShift, deck))
        return 0;
    CTurntableDecoder* decoder = GetDeck(deck);
    if (decoder == nullptr)
        return 1;
    const bool engaged = decoder->IsLoopActive();
    // Unlike the loop-in light, this one is steady while the loop waits for its end, and also when
    // a finished loop is not engaged.
    if ((decoder->IsLoopPending() && decoder->GetLoopStartMs() >= 0.0) || (decoder->HasValidLoop() && !engaged))
        return 1;
    if (decoder->IsLoopInAdjustOn())
        return 0;
    if (decoder->IsLoopOutAdjustOn() || engaged)
        return Blink(GetMilliseconds(), kEngagedBlinkPeriod, kEngagedBlinkOn);
    return 1;
}

// Must agree with GetOutput, where kAutoLoopLength is the one output filled as a float.
bool CUserIOLoopingController::IsFloatOutput(int outputId) { return outputId == kAutoLoopLength; }

UserIO_MessageData* CUserIOLoopingController::GetOutput(UserIO_MessageData* working, int outputId, int deck,
                                                        int property)
{
    CTurntableDecoder* decoder = GetDeck(deck);
    const bool engaged = decoder != nullptr && decoder->IsLoopActive();
    // Zero without a decoder, which no size comparison below matches, so those lights stay dark.
    const double autoBeats = decoder != nullptr ? decoder->GetLoopLengthBeats() : 0.0;
    const bool edit = m_editMode.load();
    int value = 0;
    int outProperty = 0;
    switch (outputId) {
    case kLoopOn:
        value = engaged;
        break;
    case kLoopIn:
        value = LoopInLight(deck);
        break;
    case kLoopOut:
        value = LoopOutLight(deck);
        break;
    case kExitReloop:
        if (IsHeld(kHardwareGridClear, deck))
            value = 1;
        else
            value = !IsHeld(kShift, deck) && decoder != nullptr && decoder->HasValidLoop();
        break;
    case kReloop:
        value = m_reloopHeld.load();
        break;
    case kAutoLoopSlot:
        // In this controller mode the light is also on whenever no loop is engaged; otherwise it
        // shows that no saved slot is selected.
        if (GetCurrentControllerMode() == ControllerMode::kVCI300 && !engaged)
            value = 1;
        else
            value = decoder != nullptr && CurrentSlot(deck) == kNoSlot;
        break;
    case kIncrementNonAutoLoopSlot:
        value = m_incrementHeld.load();
        break;
    case kLockLoop:
        value = decoder != nullptr && decoder->IsLoopLocked();
        break;
    case kAutoLoopDouble:
    case kAutoLoopHalf:
    case kLoopHalf:
    case kLoopDouble:
    case kLoopShiftLeft:
    case kLoopShiftRight:
        value = IsHeld(outputId, deck);
        break;
    case kAutoLoopEnable:
        value = engaged && autoBeats > 0.0;
        break;
    case kAutoLoopLength:
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck,
                                     static_cast<float>(m_autoLoopBeats.load()), 0);
    case kLoopEditMode:
        value = edit;
        break;
    case kAutoloopOne:
    case kAutoloopTwo:
    case kAutoloopFour:
    case kAutoloopEight: {
        // Relies on the four ids being consecutive and in order of size: kAutoloopFour has index
        // 2, so property 6 and 2 to the power of 2 = 4 beats. A request for another property gets
        // null; a negative property accepts whichever size the id has.
        const int index = outputId - kAutoloopOne;
        outProperty = index + 4;
        if (property >= 0 && property != outProperty)
            return nullptr;
        // The comparison is exact, so a loop of 3 beats, or one shorter than a beat, lights none
        // of the four.
        value = engaged && autoBeats == std::ldexp(1.0, index);
        break;
    }
    case kInOne:
        if (decoder == nullptr)
            break;
        // In edit mode these buttons show the auto-loop size as 0 or 1; outside it they show the
        // loop state as 0 or 2. This one lights as soon as a loop is pending.
        if (edit)
            value = autoBeats == 1.0;
        else
            value = engaged || decoder->HasValidLoop() || decoder->IsLoopPending() ? 2 : 0;
        break;
    case kOutTwo:
        if (decoder == nullptr)
            break;
        if (edit)
            value = autoBeats == 2.0;
        else
            value = engaged || (decoder->HasValidLoop() && !decoder->IsLoopPending()) ? 2 : 0;
        break;
    case kSelectFour:
    case kReloopEight:
        if (decoder == nullptr)
            break;
        if (edit)
            value = autoBeats == (outputId == kSelectFour ? 4.0 : 8.0);
        else
            value = IsHeld(outputId, deck) ? 2 : 0;
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, outProperty);
}
