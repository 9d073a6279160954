// The computer keyboard: prompts of the exit, backup and firmware screens, the beat-grid edit keys,
// the deck shortcuts (transport, pitch, censor, temporary cues, cue points), the sample player, tap
// tempo, recording, the function keys, the fall-back to the focused widget, key releases and typed
// characters.
#include "app/scratch_keys.h"

#include "app/scratch.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "bus/userio_manager.h"

namespace {

// Virtual key codes of a US keyboard.
enum Key : int {
    // Codes name key positions, not characters, so they follow no alphabetical order, and A is 0.
    // Zero is therefore a real key and can't serve as a "no key" value.
    kKeyA = 0,
    kKeyS = 1,
    kKeyD = 2,
    kKeyF = 3,
    kKeyH = 4,
    kKeyG = 5,
    kKeyZ = 6,
    kKeyX = 7,
    kKeyC = 8,
    kKeyV = 9,
    kKeyB = 11,
    kKeyQ = 12,
    kKeyW = 13,
    kKeyE = 14,
    kKeyR = 15,
    kKeyY = 16,
    kKeyT = 17,
    kKeyU = 32,
    kKeyI = 34,
    kKeyJ = 38,
    kKeyK = 40,
    kKeyComma = 43,
    kKeySlash = 44,
    kKeyN = 45,
    kKeyReturn = 36,
    kKeyTab = 48,
    kKeySpace = 49,
    kKeyDelete = 51,
    kKeyEscape = 53,
    kKeyF1 = 122,
    kKeyF2 = 120,
    kKeyF3 = 99,
    kKeyF4 = 118,
    kKeyF5 = 96,
    kKeyF6 = 97,
    kKeyF7 = 98,
    kKeyF8 = 100,
    kKeyF9 = 101,
    kKeyF10 = 109,
    kKeyHome = 115,
    kKeyPageUp = 116,
    kKeyForwardDelete = 117,
    kKeyEnd = 119,
    kKeyPageDown = 121,
    kKeyLeft = 123,
    kKeyRight = 124,
    kKeyDown = 125,
    kKeyUp = 126,
};

// Each modifier is its own bit and modifiers are tested with a mask: control and shift together
// are 0x1200. Caps lock is a separate bit from shift, so it counts as shift only where a test
// names both.
constexpr int kCommand = 0x100;
constexpr int kShiftBit = 0x200;
constexpr int kCapsLock = 0x400;
constexpr int kOption = 0x800;
constexpr int kControl = 0x1000;

// Screens by index.
constexpr int kMainIndex = 1;
// HandleShortcutKey and HandleCharacter compare these with GetCurrentScreen() before anything
// else, so a prompt screen gets its answer before any deck shortcut can run.
constexpr int kExitIndex = 4;
constexpr int kFirmwareIndex = 5;
constexpr int kBackupIndex = 6;
constexpr int kBetaIndex = 7;

// A deck letter key: which side it plays and its row place (0 Q/A ... 7 I/K).
struct DeckKey {
    int key;
    int side;
    int place;
};
// Place is an action slot, not the left-to-right order of the keys: Y and H have place 4 and bend
// the pitch up, T and G have place 5 and bend it down. The switches on place in HandleMainTable
// and HandleKeyUp must change together with this table.
constexpr DeckKey kDeckKeys[] = {
    {kKeyQ, 0, 0}, {kKeyW, 0, 1}, {kKeyE, 0, 2}, {kKeyR, 0, 3}, {kKeyY, 0, 4}, {kKeyT, 0, 5},
    {kKeyU, 0, 6}, {kKeyI, 0, 7}, {kKeyA, 1, 0}, {kKeyS, 1, 1}, {kKeyD, 1, 2}, {kKeyF, 1, 3},
    {kKeyH, 1, 4}, {kKeyG, 1, 5}, {kKeyJ, 1, 6}, {kKeyK, 1, 7},
};

// Returns a pointer into the constant table, so it stays valid for good; null means the key is no
// deck key. The deck, cue and sample player key sets share no code, so a key matches at most one
// of them.
const DeckKey* FindDeckKey(int key)
{
    for (const DeckKey& entry : kDeckKeys)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

// A cue key: the side and the cue point it chooses.
struct CueKey {
    int key;
    int side;
    // Zero-based, 0 to 4; sent as the property of the cue-point message.
    int cue;
};
// Each side and cue pair is listed under two key codes: 18 and 83 both choose side 0, cue 0. A
// change to one entry usually needs the same change in its twin.
constexpr CueKey kCueKeys[] = {
    {18, 0, 0}, {19, 0, 1}, {20, 0, 2}, {21, 0, 3}, {23, 0, 4}, {22, 1, 0}, {26, 1, 1},
    {28, 1, 2}, {25, 1, 3}, {29, 1, 4}, {83, 0, 0}, {84, 0, 1}, {85, 0, 2}, {86, 0, 3},
    {87, 0, 4}, {88, 1, 0}, {89, 1, 1}, {91, 1, 2}, {92, 1, 3}, {82, 1, 4},
};

const CueKey* FindCueKey(int key)
{
    for (const CueKey& entry : kCueKeys)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

bool IsSamplePlayerKey(int key)
{
    return key == kKeyZ || key == kKeyX || key == kKeyC || key == kKeyV || key == kKeyB || key == kKeyN;
}

bool IsFunctionKey(int key)
{
    switch (key) {
    case kKeyF1:
    case kKeyF2:
    case kKeyF3:
    case kKeyF4:
    case kKeyF5:
    case kKeyF6:
    case kKeyF7:
    case kKeyF8:
    case kKeyF9:
    case kKeyF10:
        return true;
    default:
        return false;
    }
}

// Value 1 is a press and 0 a release. An event that acts while held, such as pitch bend or censor,
// gets its 1 from the key-down path and its 0 from HandleKeyUp.
void SendPress(int event, int deck, int value) { SendUserIOInt(event, deck, value, kDefaultDecks, false); }

// A record named `recordEvent` sent as `event` (the cue-point set and grid clear-all keys).
void SendNamed(int event, int recordEvent, int deck, int value, int property)
{
    // The two ids can differ: setting a cue goes out as kCuePointSet while the record inside still
    // says kCuePoint, with the cue number as its property.
    SendUserIOMessage(event, NewUserIOIntMessage(recordEvent, kDefaultDecks, deck, value, property));
}

void SendFloat(int event, int deck, float value)
{
    SendUserIOMessage(event, NewUserIOFloatMessage(event, kDefaultDecks, deck, value, 0));
}

}  // namespace

// ---- Conditions

CScratchKeys::CScratchKeys(CScratch& app, bool& exiting, CGUIElement*& modal)
    : CScratchPart(app), m_exiting(exiting), m_modal(modal)
{
}

// The keys go where the typing goes: to the modal element over the window while one is open (a
// popup's own edit box has the keyboard there, whatever the focus chain says), else to the focused
// widget while it is on screen. A focused widget of a screen or panel that is not shown (detached with
// it) gets nothing: it would eat the keys of the screen the DJ sees.
CGUIElement* CScratchKeys::KeyTarget()
{
    if (m_modal)
        return m_modal;
    CGUIElement* focus = m_gui->GetFocusElement();
    return focus && m_gui->IsVisible(focus) && m_gui->IsAttached(focus) ? focus : nullptr;
}

// While the key target takes typing, every key is its own: no deck, sampler or library shortcut.
bool CScratchKeys::FocusTakesTyping()
{
    // With no target the answer is false, so the shortcuts stay active when nothing has the
    // keyboard.
    CGUIElement* target = KeyTarget();
    return target && m_gui->WantsFocus(target);
}

void CScratchKeys::RebuildFocusIfNeeded()
{
    // Applies the same test to the focused widget as KeyTarget, but ignores the modal element,
    // since only the focus chain is repaired here.
    CGUIElement* focus = m_gui->GetFocusElement();
    if (!focus || !m_gui->IsVisible(focus) || !m_gui->IsAttached(focus))
        m_gui->ResetFocusForScreen(GetCurrentScreen());
}

// The second argument is the answer for a layout without this button, so shift is required by
// default.
bool CScratchKeys::CueKeysUseShift() { return ButtonState("Cue Keys Use Shift Button", true); }

bool CScratchKeys::CueKeyRuleMet(int modifiers)
{
    // With the option off any modifiers pass. With it on, shift or caps lock must be down: 0x400
    // (caps lock) passes, 0x800 (option alone) does not. Deck keys, cue keys and the play keys of
    // the grid editor all ask here.
    if (!CueKeysUseShift())
        return true;
    return (modifiers & (kShiftBit | kCapsLock)) != 0;
}

// The sample player is enabled by default: a layout without the plug-ins panel's enable button keeps
// it on.
bool CScratchKeys::SamplePlayerTakesKeys()
{
    return m_decks->HasSamplePlayer() && ButtonState("Enable Sample Player Plugin Button", true);
}

// A deck in neither mode gets no pitch bend, censor, rewind or cue trigger from the keyboard.
bool CScratchKeys::DeckKeysAllowed(int deck) { return IsDeckInInternalMode(deck) || IsDeckInRelativeMode(deck); }

// ---- Key down

bool CScratchKeys::HandleShortcutKey(int key, int modifiers, bool repeat)
{
    // The stages run in a fixed order: prompt screens, grid editing, the main table, then the
    // fall-back. Each stage sees only what the earlier ones left, and true means the key was used
    // up.
    const int screen = GetCurrentScreen();
    // Any key leaves this screen, so the test comes before the focus is touched or the key is
    // looked at.
    if (screen == kBetaIndex) {
        SendAppMessage(kMainScreen, 1, this);
        return true;
    }
    // Must run before FocusTakesTyping below, which would otherwise judge by a widget left over
    // from a screen that is no longer shown.
    RebuildFocusIfNeeded();
    if (screen == kExitIndex) {
        // Only Return answers here. Other keys are reported as unhandled, and HandleCharacter
        // deals with typed answers such as Y.
        if (key != kKeyReturn)
            return false;
        SetButton("Exit Yes", true);
        PostAppMessage(kExitYes, 0, this);
        return true;
    }
    if (screen == kBackupIndex) {
        if (key != kKeyReturn)
            return false;
        SetButton("AutoBackup Yes", true);
        PostAppMessage(kAutoBackupYes, 0, this);
        return true;
    }
    if (screen == kFirmwareIndex) {
        // Unlike the exit and backup prompts, any key other than Return counts as a no.
        if (key == kKeyReturn) {
            SetButton("Firmware Update Yes", true);
            SendAppMessage(kFirmwareUpdateYes, 1, this);
        } else {
            SetButton("Firmware Update No", true);
            SendAppMessage(kFirmwareUpdateNo, 0, this);
        }
        return true;
    }
    // Worked out once, after the focus repair, and handed down so that every later stage decides
    // by the same answer.
    const bool focusTypes = FocusTakesTyping();
    const int gridDeck = m_decks->GetGridEditDeck();
    // Grid editing uses up every key, including those it has no action for, so no deck or sampler
    // shortcut can fire in the middle of an edit. A widget that takes typing is the exception.
    if (gridDeck >= 0 && !focusTypes) {
        HandleGridEditKey(gridDeck, key, modifiers, repeat);
        return true;
    }
    if (HandleMainTable(key, modifiers, repeat, focusTypes))
        return true;
    return HandleFallbackKey(key, modifiers, focusTypes);
}

bool CScratchKeys::HandleGridEditKey(int deck, int key, int modifiers, bool repeat)
{
    const bool shift = (modifiers & kShiftBit) != 0;
    switch (key) {
    case kKeyX:
        SendPress(kGridSet, deck, 1);
        return true;
    case kKeyW:
    case kKeyS:
        // Plays the active deck of the left (W) or right (S) side, which need not be the deck
        // whose grid is being edited. Auto-repeat is dropped, as it would toggle play on and off
        // while the key is held.
        if (!repeat && CueKeyRuleMet(modifiers))
            SendPress(kPlayPause, m_decks->GetActiveDeck(key == kKeyW ? 0 : 1), 1);
        return true;
    case kKeySpace:
        // Space alone taps a beat, once per press. With option it leaves this deck: it accepts the
        // edit while the computer output runs, and otherwise moves the editing to another deck.
        if (modifiers & kOption) {
            if (m_hardware->IsComputerOutputRunning()) {
                SendPress(kGridEditAccept, deck, 1);
            } else {
                const int n = m_decks->HasDeckManager() ? m_decks->GetHardwareDeckCount() : 2;
                // One step fewer than there are decks tries every other deck once and never comes
                // back to the current one: with 4 decks and deck 2 editing, the walk is 3, 0, 1.
                MoveGridEditDeck(n, n - 1);
            }
        } else if (!repeat) {
            SendPress(kGridTap, deck, 1);
        }
        return true;
    case kKeyReturn:
        SendPress(kGridEditAccept, deck, 1);
        return true;
    case kKeyDelete:
    case kKeyForwardDelete:
        // Shift changes only the event that is sent; the record is named kGridClear in both cases.
        if (!repeat)
            SendNamed(shift ? kGridClearAll : kGridClear, kGridClear, deck, 1, 0);
        return true;
    case kKeyEscape:
        SendPress(kGridEditReject, deck, 1);
        return true;
    case kKeyRight:
    case kKeyDown:
    case kKeyLeft:
    case kKeyUp: {
        // Left and up are negative, right and down positive. Control picks the slip event whatever
        // the deck is doing; without it, a deck that is playing with its sync flag set gets the
        // live adjustment with its own step sizes. Shift enlarges each step, as from 0.0042 to
        // 0.0126 for a plain adjustment. Repeats are let through, so holding an arrow keeps moving
        // the grid.
        const float sign = (key == kKeyLeft || key == kKeyUp) ? -1.0f : 1.0f;
        if (modifiers & kControl)
            SendFloat(kGridSlip, deck, sign * (shift ? 0.0168f : 0.0042f));
        else if (m_decks->IsPlaying(deck) && m_decks->IsSyncFlagSet(deck))
            SendFloat(kGridAdjustLive, deck, sign * (shift ? 0.03f : 0.01f));
        else
            SendFloat(kGridAdjust, deck, sign * (shift ? 0.0126f : 0.0042f));
        return true;
    }
    default:
        return true;
    }
}

// Pulses grid-edit mode on one deck after another until the editing deck changes, so a deck that
// does not take the mode is passed over. The check after each pulse relies on the pulse having
// taken effect by then.
void CScratchKeys::MoveGridEditDeck(int deckCount, int steps)
{
    const int from = m_decks->GetGridEditDeck();
    // Also keeps the modulo below from dividing by zero.
    if (deckCount <= 0)
        return;
    // With no deck editing its grid the walk starts before the first deck, so deck 0 comes first.
    int deck = from < 0 ? -1 : from;
    for (int i = 0; i < steps; ++i) {
        deck = (deck + 1) % deckCount;
        PulseUserIO(kGridEditMode, deck);
        if (m_decks->GetGridEditDeck() != from)
            break;
    }
}

// The sections are tried in order and the first to return true ends the search. A break leaves
// only the switch, so the key goes on to the later sections and, after a false, to
// HandleFallbackKey.
bool CScratchKeys::HandleMainTable(int key, int modifiers, bool repeat, bool focusTypes)
{
    const bool control = (modifiers & kControl) != 0;
    const bool shift = (modifiers & kShiftBit) != 0;
    const bool option = (modifiers & kOption) != 0;
    const int left = m_decks->GetActiveDeck(0);
    const int right = m_decks->GetActiveDeck(1);

    // Section 1: control and shift held together.
    if (control && shift && !focusTypes) {
        switch (key) {
        case kKeyR:
            // On this controller Control-Shift-R does nothing: the deck keys below ignore R while
            // control is held, and the fall-back refuses letters.
            if (GetControllerMode() != ControllerMode::kNumarkNS7) {
                if (!repeat)
                    SendPress(kCrossfaderReverse, 0, 1);
                return true;
            }
            break;
        case kKeySlash:
            // The message goes out even when the layout has no such button; only the visible state
            // depends on it.
            if (CGUIElement* button = Find("Reverse Input Control")) {
                m_gui->SetState(button, !m_gui->GetState(button));
                m_gui->Redraw(button);
            }
            SendAppMessage(kReverseControls, 0, this);
            return true;
        case kKeyLeft:
        case kKeyRight: {
            // The copy runs in the direction of the arrow: left takes the song of the right side's
            // deck and puts it on the left side's deck.
            const int from = key == kKeyLeft ? right : left;
            const int to = key == kKeyLeft ? left : right;
            m_decks->LoadSongToDeck(to, m_decks->GetSong(from), m_decks->GetDeckSourceList(from), 0);
            m_decks->CloneDeck(from, to);
            return true;
        }
        case kKeyDown:
            // The result of the send is passed on, so if it is false the arrow still gets its
            // fall-back meaning.
            return SendUserIOInt(kScrollLibrarySelector, 0, 1, kDefaultDecks, false);
        case kKeyUp:
            return SendUserIOInt(kScrollLibrarySelector, 0, -1, kDefaultDecks, false);
        default:
            break;
        }
    }
    // Section 2: option and shift, without control.
    if (option && shift && !control && !focusTypes && (key == kKeyLeft || key == kKeyRight)) {
        // HandleKeyUp sends the matching 0, provided option and shift are still held when the
        // arrow is released.
        SendPress(kEjectTrack, key == kKeyLeft ? left : right, 1);
        return true;
    }
    // There is no return here: comma is in none of the tables below, so the key ends up reported
    // as unhandled after the message has gone out. Deck -1 stands for no particular deck.
    if (option && !shift && !control && !focusTypes && key == kKeyComma)
        SendPress(kAltCommaPressed, -1, 1);

    if (!focusTypes) {
        // Section 3: deck keys.
        if (const DeckKey* deckKey = FindDeckKey(key); deckKey && CueKeyRuleMet(modifiers)) {
            const int deck = deckKey->side == 0 ? left : right;
            const bool allowed = DeckKeysAllowed(deck);
            const bool internal = IsDeckInInternalMode(deck);
            // A repeat sends nothing but still returns true, so a held key is not handed on to the
            // later sections.
            auto once = [&](int event) {
                if (!repeat)
                    SendPress(event, deck, 1);
                return true;
            };
            // In internal mode only the first press sends the cue, while in relative mode repeats
            // send it too. The false marks a press; HandleKeyUp passes true for the release.
            if (deckKey->place == 7) {
                // Temporary cue (also with control); never with option.
                if (!option && ((internal && !repeat) || IsDeckInRelativeMode(deck))) {
                    SendTempCue(deck, false);
                    return true;
                }
            } else if (!control) {
                const ControllerMode mode = GetControllerMode();
                if (!option) {
                    // Reverse, play and pitch nudge need internal mode, while pitch bend and
                    // censor also work in relative mode. A key whose condition fails breaks out
                    // and stays unhandled here.
                    switch (deckKey->place) {
                    case 0:
                        if (internal)
                            return once(kReversePlay);
                        break;
                    case 1:
                        if (internal)
                            return once(kPlayPause);
                        break;
                    case 2:
                        if (internal && mode != ControllerMode::kVCI300)
                            return once(kPitchNudgeDown);
                        break;
                    case 3:
                        if (internal && mode != ControllerMode::kVCI300)
                            return once(kPitchNudgeUp);
                        break;
                    case 4:
                        if (allowed)
                            return once(kPitchBendUp);
                        break;
                    case 5:
                        if (allowed)
                            return once(kPitchBendDown);
                        break;
                    case 6:
                        if (allowed)
                            return once(kCensor);
                        break;
                    default:
                        break;
                    }
                } else {
                    // Track skipping has no mode check, so it also works on a deck that is in
                    // neither internal nor relative mode.
                    switch (deckKey->place) {
                    case 0:
                        return once(kPrevTrack);
                    case 1:
                        return once(kNextTrack);
                    case 2:
                        if (allowed)
                            return once(kRewind);
                        break;
                    case 3:
                        if (allowed)
                            return once(kFastForward);
                        break;
                    case 5:
                        // Option-T and Option-G send nothing, but count as used so that they go no
                        // further.
                        if (allowed)
                            return true;
                        break;
                    case 6:
                        if (allowed)
                            return once(kCensor);
                        break;
                    default:
                        break;
                    }
                }
            }
        }
        // Section 4: sample player.
        if (IsSamplePlayerKey(key) && SamplePlayerTakesKeys())
            if (m_decks->SamplePlayerKey(key, true, CueKeysUseShift(), modifiers, repeat))
                return true;
        // Section 5: cue points.
        if (const CueKey* cueKey = FindCueKey(key)) {
            const int deck = cueKey->side == 0 ? left : right;
            // Option with a cue key is used up without any effect.
            if (option)
                return true;
            // Setting a cue skips both the shift rule and the deck mode check, which apply only to
            // triggering. Key 20 with control held sends side 0's deck a kCuePointSet with
            // property 2.
            if (control) {
                SendNamed(kCuePointSet, kCuePoint, deck, 1, cueKey->cue);
                return true;
            }
            if (CueKeyRuleMet(modifiers) && DeckKeysAllowed(deck)) {
                if (!repeat)
                    SendNamed(kCuePoint, kCuePoint, deck, 1, cueKey->cue);
                return true;
            }
        }
        // Section 6: tap tempo.
        if (m_decks->IsTapMode()) {
            // Tap mode is checked ahead of the general Space handling, so Space taps the tempo
            // here instead of starting a deck.
            const int tapDeck = m_decks->GetTapTempoDeck();
            switch (key) {
            case kKeyReturn:
                SendPress(kTapTempoSet, tapDeck, 1);
                return true;
            case kKeySpace:
                SendPress(option ? kTapTempoDeckChange : kTapTempo, tapDeck, 1);
                return true;
            case kKeyDelete:
            case kKeyEscape:
            case kKeyForwardDelete:
                SendPress(kTapTempoReset, tapDeck, 1);
                return true;
            case kKeyDown:
                if (option)
                    SendPress(kTapTempoHalf, tapDeck, 1);
                return true;
            case kKeyUp:
                if (option) {
                    SendPress(kTapTempoDouble, tapDeck, 1);
                    return true;
                }
                break;
            default:
                break;
            }
        }
        // Section 7: Space.
        if (key == kKeySpace) {
            // A first press with beat-grid mode enabled turns grid editing on; in the other cases
            // the tap tempo deck changes instead.
            if (option) {
                if (repeat || !m_decks->IsBeatGridModeEnabled()) {
                    SendPress(kTapTempoDeckChange, m_decks->GetTapTempoDeck(), 1);
                } else if (m_hardware->IsComputerOutputRunning()) {
                    PulseUserIO(kGridEditMode, 0);
                } else {
                    const int n = GetControllerMode() == ControllerMode::kAHDX ? 4 : 2;
                    // No deck is editing at this point, because HandleShortcutKey would have sent
                    // the key to the grid editor. The walk therefore starts at deck 0 and needs
                    // all n steps: 0, 1 for two decks.
                    MoveGridEditDeck(n, n);
                }
                return true;
            }
            if (!control && GetControllerMode() == ControllerMode::kDisconnected) {
                CGUIElement* tapA = Find("Tap Tempo A");
                // While that button has the focus, Space is used up without starting deck 0.
                if (tapA && m_gui->GetFocusElement() == tapA)
                    return true;
                if (!repeat)
                    SendPress(kPlayPause, 0, 1);
                return true;
            }
        }
    }
    // Section 8: recording.
    if ((shift || control) && (key == kKeyLeft || key == kKeyRight)) {
        // Control and shift together, or option and shift, were already taken above unless a
        // widget takes typing, so normally just one of shift or control gets here. Focus on the
        // panel and a running recording are both required.
        CGUIElement* panel = Find("Recording Manager");
        if (panel && m_gui->GetFocusElement() == panel && m_hardware->IsRecording()) {
            // A recording is running here, so the toggle ends it before LoadRecordingToDeck is
            // called. Moving the focus on afterwards keeps the next arrow from coming back to this
            // branch.
            SendAppMessage(kToggleAudioRecord, 0, this);
            m_hardware->LoadRecordingToDeck(key == kKeyLeft ? left : right);
            m_gui->FocusNext(true);
            return true;
        }
    }
    return false;
}

void CScratchKeys::HandleFunctionKey(int key, int modifiers)
{
    const int type = GetHardwareType();
    // Only these hardware types let F1, F2, F6, F7 and F8 switch a deck's mode; the keylock keys
    // F5 and F10 work with any type.
    const bool modeKeys = type == 1 || type == 4 || type == 6;
    switch (key) {
    case kKeyF1:
        if (modeKeys)
            SendAppMessage(kAbsoluteModeA, 0, this);
        break;
    case kKeyF2:
        if (modeKeys)
            SendAppMessage(kRelativeModeA, 0, this);
        break;
    case kKeyF5:
        SendPress(kKeylock, 0, 1);
        break;
    case kKeyF6:
        if (modeKeys)
            SendAppMessage(kAbsoluteModeB, 0, this);
        break;
    case kKeyF7:
        if (modeKeys)
            SendAppMessage(kRelativeModeB, 0, this);
        break;
    case kKeyF8:
        if (modeKeys)
            SendAppMessage(kInternalModeB, modifiers, this);
        break;
    case kKeyF10:
        SendPress(kKeylock, m_decks->GetActiveDeck(1), 1);
        break;
    default:
        break;
    }
}

bool CScratchKeys::HandleFallbackKey(int key, int modifiers, bool focusTypes)
{
    // Only editing, navigation and function keys get through. Letters and digits are refused, so
    // the caller sees them as unhandled.
    switch (key) {
    case kKeyReturn:
    case kKeyTab:
    case kKeySpace:
    case kKeyDelete:
    case kKeyEscape:
    case kKeyHome:
    case kKeyEnd:
    case kKeyPageUp:
    case kKeyPageDown:
    case kKeyForwardDelete:
    case kKeyLeft:
    case kKeyRight:
    case kKeyDown:
    case kKeyUp:
        break;
    default:
        if (!IsFunctionKey(key))
            return false;
        break;
    }
    if (!focusTypes && (key == kKeyLeft || key == kKeyRight || key == kKeyDown || key == kKeyUp)) {
        // Only the lowest-numbered deck with a loop point being adjusted is moved, even if another
        // deck is adjusting too. The arrow then does not reach the focused widget.
        for (int deck = 0; deck < 4; ++deck) {
            if (!m_decks->HasDecoder(deck) || !(m_decks->IsLoopInAdjust(deck) || m_decks->IsLoopOutAdjust(deck)))
                continue;
            // Shift wins over control when both are held. Shift-Left gives -50.0, Control-Right
            // 1.0 and a plain Down 5.0.
            double ms = (modifiers & kShiftBit) ? 50.0 : (modifiers & kControl) ? 1.0 : 5.0;
            if (key == kKeyLeft || key == kKeyUp)
                ms = -ms;
            m_decks->AdjustLoopPoint(deck, ms);
            return true;
        }
    }
    // Space passes the list above but stops here: it is not sent to the widget as a key and counts
    // as unhandled.
    if (key == kKeySpace)
        return false;
    if (!focusTypes)
        HandleFunctionKey(key, modifiers);
    // The target is asked first. Only when it refuses the key, or there is no target, does Tab
    // move the focus or Escape close a panel. A function key gets here even after
    // HandleFunctionKey has acted on it.
    if (!SendKeyToFocus(key, modifiers)) {
        if (key == kKeyTab) {
            // Shift-Tab passes false and so walks the focus the other way.
            m_gui->FocusNext((modifiers & kShiftBit) == 0);
        } else if (key == kKeyEscape && !m_gui->CloseTopPanel()) {
            // Nothing open to close: Escape asks to quit.
            if (CGUIElement* exitButton = Find("Exit Button"))
                m_gui->SetState(exitButton, true);
            SendAppMessage(kExit, 0, this);
        }
    }
    // True even if nobody wanted the key, so the keys in the list above never go back to the
    // caller as unhandled, Space excepted.
    return true;
}

bool CScratchKeys::SendKeyToFocus(int key, int modifiers)
{
    CGUIElement* target = KeyTarget();
    return target && m_gui->KeyDown(target, key, modifiers, m_gui->GetTypeAheadText());
}

bool CScratchKeys::SendKeyUpToFocus(int key, int modifiers)
{
    // A release asks WantsKey instead of calling KeyDown. If the widget claims the key,
    // HandleKeyUp stops before any deck release is sent.
    CGUIElement* target = KeyTarget();
    return target && m_gui->WantsKey(target, key, modifiers, m_gui->GetTypeAheadText());
}

// ---- Key up

bool CScratchKeys::HandleKeyUp(int key, int modifiers)
{
    if (FocusTakesTyping())
        return false;
    if (SendKeyUpToFocus(key, modifiers))
        return true;
    const int left = m_decks->GetActiveDeck(0);
    const int right = m_decks->GetActiveDeck(1);
    if (const DeckKey* deckKey = FindDeckKey(key)) {
        const int deck = deckKey->side == 0 ? left : right;
        switch (deckKey->place) {
        // Option may have been let go since the press, so it is unknown whether nudge or rewind
        // was started; both get their release. The deck's mode is not checked, so a change of mode
        // during the hold can't leave either one running.
        case 2:
            SendPress(kPitchNudgeDown, deck, 0);
            SendPress(kRewind, deck, 0);
            return true;
        case 3:
            SendPress(kPitchNudgeUp, deck, 0);
            SendPress(kFastForward, deck, 0);
            return true;
        case 4:
            if (DeckKeysAllowed(deck))
                SendPress(kPitchBendUp, deck, 0);
            return true;
        case 5:
            if (DeckKeysAllowed(deck))
                SendPress(kPitchBendDown, deck, 0);
            return true;
        case 6:
            if (DeckKeysAllowed(deck))
                SendPress(kCensor, deck, 0);
            return true;
        case 7:
            if (!IsDeckInInternalMode(deck))
                return false;
            // The release goes out only while a preview is running, so letting go of the key after
            // a press that started none sends nothing.
            if (m_decks->IsCuePreviewing(deck))
                SendTempCue(deck, true);
            return true;
        default:
            break;
        }
    }
    if (IsSamplePlayerKey(key)) {
        // The release is used up even when the sample player is off or absent.
        if (SamplePlayerTakesKeys())
            m_decks->SamplePlayerKey(key, false, CueKeysUseShift(), modifiers, false);
        return true;
    }
    if (const CueKey* cueKey = FindCueKey(key)) {
        const int deck = cueKey->side == 0 ? left : right;
        // With control held the press set a cue instead of triggering one, so there is no trigger
        // to release.
        if (m_decks->HasDecoder(deck) && !(modifiers & kControl) && DeckKeysAllowed(deck)) {
            SendNamed(kCuePoint, kCuePoint, deck, 0, cueKey->cue);
            return true;
        }
        return false;
    }
    // Both modifiers must still be down; otherwise the arrow's release is not taken as the end of
    // an eject.
    if ((key == kKeyLeft || key == kKeyRight) && (modifiers & kOption) && (modifiers & kShiftBit)) {
        SendPress(kEjectTrack, key == kKeyLeft ? left : right, 0);
        return true;
    }
    if (key == kKeySpace && m_decks->IsTapMode()) {
        SendPress(kTapTempo, m_decks->GetTapTempoDeck(), 0);
        return true;
    }
    return false;
}

// ---- Characters

void CScratchKeys::HandleCharacter(char16_t character, int modifiers)
{
    RebuildFocusIfNeeded();
    const int screen = GetCurrentScreen();
    const bool yes = character == u'Y' || character == u'y';
    // Control-Q (the command key's place on this keyboard) asks to quit; on the exit screen it
    // answers yes, as closing the window there does.
    const bool quitKey =
        (modifiers & (kCommand | kControl)) && (character == u'q' || character == u'Q' || character == 17);
    if (screen == kExitIndex) {
        // Other characters answer no, but only while an exit is not already under way.
        if (yes || quitKey) {
            SetButton("Exit Yes", true);
            PostAppMessage(kExitYes, 0, this);
        } else if (!m_exiting) {
            SetButton("Exit No", true);
            SendAppMessage(kExitNo, 0, this);
        }
        return;
    }
    if (screen == kBackupIndex) {
        if (yes) {
            // Set before the message is posted, so a further character typed on this screen can't
            // answer no after the yes.
            m_exiting = true;
            SetButton("AutoBackup Yes", true);
            PostAppMessage(kAutoBackupYes, 0, this);
        } else if (!m_exiting) {
            SetButton("AutoBackup No", true);
            PostAppMessage(kAutoBackupNo, 0, this);
        }
        return;
    }
    if (screen == kFirmwareIndex) {
        if (yes) {
            SetButton("Firmware Update Yes", true);
            SendAppMessage(kFirmwareUpdateYes, 1, this);
        } else {
            // A stray character counts as a no, just as a stray key does in HandleShortcutKey.
            SetButton("Firmware Update No", true);
            SendAppMessage(kFirmwareUpdateNo, 0, this);
        }
        return;
    }
    if (modifiers & (kCommand | kControl)) {
        char16_t letter = character;
        // Control can turn a letter into a code from 1 to 26; this maps it back, so 17 becomes 'A'
        // + 16, which is Q. Lower case is raised too, leaving a single case per letter in the
        // switch.
        if (letter >= 1 && letter <= 26)
            letter = char16_t(u'A' + letter - 1);
        else if (letter >= u'a' && letter <= u'z')
            letter = char16_t(letter - u'a' + u'A');
        // The library's and the decks' own: not while a box takes the typing.
        if ((letter == u'F' || letter == u'L' || letter == u'Z') && FocusTakesTyping())
            return;
        switch (letter) {
        case u'Q':
            SendAppMessage(kGotoExit, 0, this);
            return;
        case u'A':
            // The codes from 257 to 272 sent by these cases lie above every code in Key, so a
            // widget can't confuse an editing command with a real key.
            SendKeyToFocus(260, modifiers);
            return;
        case u'C':
            SendKeyToFocus(258, modifiers);
            return;
        case u'E':
            SendKeyToFocus(263, modifiers);
            return;
        case u'F':
            // The search is opened before its box is focused, because KeyTarget ignores a focused
            // widget that is not visible and attached.
            m_gui->LibraryOpenSearch();
            if (CGUIElement* search = Find("Search Edit Box"))
                m_gui->SetFocus(search);
            return;
        case u'L':
            // Each press goes on from where the last one stopped and skips decks without a song.
            // With the rotation at 2 and songs on decks 0 and 3, the first press locates deck 3
            // and the next deck 0. Four tries cover every deck once, so the loop also ends when
            // all are empty.
            for (int tries = 0; tries < 4; ++tries) {
                const int deck = m_locateRotation;
                m_locateRotation = (m_locateRotation + 1) % 4;
                if (CSongInfo* song = m_decks->GetSong(deck)) {
                    SendAppMessage(kLocateTrack, MessageValue(song), this);
                    break;
                }
            }
            return;
        case u'N':
            SendAppMessage(kToggleAudioRecord, modifiers, this);
            return;
        case u'O':
            SendKeyToFocus(266, modifiers);
            return;
        case u'P':
            // The counter goes up only if the target accepted the command.
            if (SendKeyToFocus(272, modifiers))
                if (CGUIElement* prepare = Find("Prepare Button"))
                    m_gui->SetCounter(prepare, m_gui->GetCounter(prepare) + 1);
            return;
        case u'R':
            SendKeyToFocus(262, modifiers);
            return;
        case u'V':
            SendKeyToFocus(259, modifiers);
            return;
        case u'X':
            SendKeyToFocus(257, modifiers);
            return;
        case u'Z':
            m_decks->UndoLoad();
            return;
        // Returning here keeps these characters out of the type-ahead text; 31 is the control code
        // that belongs to the underscore.
        case 31:
        case u'+':
        case u'-':
        case u'=':
        case u'_':
            return;
        default:
            break;
        }
    }
    // Outside a text box, comma and period never reach the type-ahead text or the target.
    if (!FocusTakesTyping() && (character == u',' || character == u'.'))
        return;
    // Added before CharInput, so the text the target receives already includes this character.
    // With caps lock on the target gets null instead of the text, though the character itself is
    // still delivered.
    m_gui->AddTypeAheadCharacter(character);
    if (CGUIElement* target = KeyTarget())
        m_gui->CharInput(target, character, modifiers, (modifiers & kCapsLock) ? nullptr : m_gui->GetTypeAheadText());
}
