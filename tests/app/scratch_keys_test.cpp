// The keyboard shortcuts of the application object: which user-input event (deck, value, property)
// or application message each key sends, section by section, with the grid-edit keys, the
// function keys, key releases, the fall-back to the focused widget and typed characters.
#include "scratch_fakes.h"

#include "foundation/preferences.h"
#include "app/application_controls.h"
#include "controls/controls_hooks.h"
#include "controls/library_control.h"

namespace scratchtest {
namespace {

// Key cases pair these modifier bits with a key number that names a physical key, not a character:
// 12 is Q, 49 is Space, and 0 is a real key, A. The fakes log the bits in decimal, so kShift shows
// up below as 512 and kCtrl as 4096.
constexpr int kShift = 0x200;
constexpr int kCaps = 0x400;
constexpr int kOpt = 0x800;
constexpr int kCtrl = 0x1000;

// One key press and its whole expected outcome. An empty event list is itself a check that nothing
// was sent, and it can go with used = true: the key is then swallowed and does not go on as a
// character.
struct KeyCase {
    const char* what;
    int key;
    int modifiers;
    bool repeat;
    bool used;
    // The full list in sending order, compared as text. Some events carry a suffix with the
    // property and the record, such as " p4 r" and an id; a missing suffix fails the comparison as
    // much as a wrong deck does.
    std::vector<std::string> events;
};

class ScratchKeys : public ScratchTest {
protected:
    // Fakes have to be set up before the call, since App() runs first. A test may call this
    // several times with changed decks, screens or controller modes in between; whatever it set on
    // the fakes stays in force for the later tables.
    void Check(const std::vector<KeyCase>& cases)
    {
        App();
        // The rows share one application object and one set of fakes, so a row can see what an
        // earlier one left behind. Keep that in mind before reordering a table.
        for (const KeyCase& c : cases) {
            // Made anew for each row, so events of an earlier key cannot count towards this one.
            UserIOCapture capture;
            const bool used = scratch->HandleShortcutKey(c.key, c.modifiers, c.repeat);
            // An expectation, not an assertion: a failing row is reported by its name and the
            // remaining rows still run.
            EXPECT_EQ(used, c.used) << c.what;
            EXPECT_EQ(capture.seen, c.events) << c.what;
        }
    }
};

// The same column means the same action on both rows: W (13) and S (1) send kPlayPause for decks 0
// and 1, Y and H bend up, U and J censor. Option turns some keys into track and winding commands.
TEST_F(ScratchKeys, DeckKeysPlayTheLeftDeckFromTheUpperRowAndTheRightFromTheHomeRow)
{
    decks.decks[1].internal = true;
    // The repeat row expects used = true with no event. If the key were reported unused it would
    // go on as a typed character, and if it sent again, holding W would flip play and pause over
    // and over.
    Check({
        {"Q reverse play", 12, kShift, false, true, {Ev(kReversePlay, 0, 1)}},
        {"W play", 13, kShift, false, true, {Ev(kPlayPause, 0, 1)}},
        {"W auto-repeat does not toggle again", 13, kShift, true, true, {}},
        {"caps lock meets the cue-key rule", 13, kCaps, false, true, {Ev(kPlayPause, 0, 1)}},
        {"W without shift goes on as a character", 13, 0, false, false, {}},
        {"S play right", 1, kShift, false, true, {Ev(kPlayPause, 1, 1)}},
        {"E nudge down", 14, kShift, false, true, {Ev(kPitchNudgeDown, 0, 1)}},
        {"F nudge up right", 3, kShift, false, true, {Ev(kPitchNudgeUp, 1, 1)}},
        {"Y bend up", 16, kShift, false, true, {Ev(kPitchBendUp, 0, 1)}},
        {"G bend down right", 5, kShift, false, true, {Ev(kPitchBendDown, 1, 1)}},
        {"U censor", 32, kShift, false, true, {Ev(kCensor, 0, 1)}},
        {"I temporary cue", 34, kShift, false, true, {Ev(kCue, 0, 1)}},
        {"K temporary cue with control", 40, kShift | kCtrl, false, true, {Ev(kCue, 1, 1)}},
        {"option Q previous track", 12, kShift | kOpt, false, true, {Ev(kPrevTrack, 0, 1)}},
        {"option S next track", 1, kShift | kOpt, false, true, {Ev(kNextTrack, 1, 1)}},
        {"option E rewind", 14, kShift | kOpt, false, true, {Ev(kRewind, 0, 1)}},
        {"option R fast forward", 15, kShift | kOpt, false, true, {Ev(kFastForward, 0, 1)}},
        {"option T used, nothing sent", 17, kShift | kOpt, false, true, {}},
        {"option U censor", 32, kShift | kOpt, false, true, {Ev(kCensor, 0, 1)}},
        {"control W is not a deck key", 13, kShift | kCtrl, false, false, {}},
    });
}

// Each deck's own mode decides whether its keys act, so the tables mix keys of both decks: while
// deck 0 refuses W and Y, A still reaches deck 1.
TEST_F(ScratchKeys, DeckKeysFollowTheDeckModeAndTheCueKeyRule)
{
    decks.decks[0].internal = false;                      // absolute mode: no deck keys
    gui.Add("Cue Keys Use Shift Button")->state = false;  // letters work without shift
    Check({
        {"W in absolute mode falls through", 13, 0, false, false, {}},
        {"Y in absolute mode falls through", 16, 0, false, false, {}},
        {"A plays the right deck without shift", 0, 0, false, true, {Ev(kReversePlay, 1, 1)}},
    });
    decks.decks[0].relative = true;  // relative: bends and censor, not transport
    // The cue row has repeat set and still expects an event, unlike the play key, whose repeats
    // are swallowed without one.
    Check({
        {"Y in relative mode", 16, 0, false, true, {Ev(kPitchBendUp, 0, 1)}},
        {"W in relative mode falls through", 13, 0, false, false, {}},
        {"I in relative mode (also on repeat)", 34, 0, true, true, {Ev(kCue, 0, 1)}},
    });
    // The cue-key button is still off here, so a bare D (2) meets the shift rule. The controller
    // mode is therefore what turns the nudge away.
    SetCurrentControllerMode(ControllerMode::kVCI300);
    Check({{"nudge is off in controller mode 2", 2, 0, false, false, {}}});
}

// Keys 1 to 5 choose cues 0 to 4 of deck 0, and 6 to 0 choose cues 0 to 4 of deck 1. Key numbers
// do not follow the digits: 5 is 23 but 6 is 22, so a mapping by arithmetic on the key would swap
// decks.
TEST_F(ScratchKeys, CueKeysChooseCuePointsOfTheLeftAndRightDecks)
{
    const std::string set1 = Ev(kCuePointSet, 0, 1) + " p0 r" + std::to_string(kCuePoint);
    // Cue 0 is expected without a suffix when played, but with " p0 r" when set, because the set
    // event names the kCuePoint record instead of its own. Control sets without shift, while a
    // bare digit stays a character.
    Check({
        {"1 cue 0 left", 18, kShift, false, true, {Ev(kCuePoint, 0, 1)}},
        {"5 cue 4 left", 23, kShift, false, true, {Ev(kCuePoint, 0, 1) + " p4 r" + std::to_string(kCuePoint)}},
        {"6 cue 0 right", 22, kShift, false, true, {Ev(kCuePoint, 1, 1)}},
        {"0 cue 4 right", 29, kShift, false, true, {Ev(kCuePoint, 1, 1) + " p4 r" + std::to_string(kCuePoint)}},
        {"keypad 8 cue 2 right", 91, kShift, false, true, {Ev(kCuePoint, 1, 1) + " p2 r" + std::to_string(kCuePoint)}},
        {"control 1 sets cue 0, record named kCuePoint",
         18,
         kCtrl,
         false,
         true,
         {Ev(kCuePointSet, 0, 1) + " p0 r" + std::to_string(kCuePoint)}},
        {"option 1 swallowed", 18, kOpt, false, true, {}},
        {"1 without shift goes on", 18, 0, false, false, {}},
    });
    (void)set1;
}

// Not every shortcut ends in a user-input event, so the table is followed by checks on a button, a
// message and the deck calls.
TEST_F(ScratchKeys, ControlShiftSectionAndOptionShiftEjects)
{
    MessageCapture messages({kReverseControls});
    // Control-shift slash turns this button on and sends kReverseControls. That is why its row
    // lists no events and the result is checked after the table.
    CGUIElementFake* reverse = gui.Add("Reverse Input Control");
    Check({
        {"control-shift R crossfader reverse", 15, kCtrl | kShift, false, true, {Ev(kCrossfaderReverse, 0, 1)}},
        {"control-shift slash", 44, kCtrl | kShift, false, true, {}},
        {"control-shift Down scrolls the library",
         125,
         kCtrl | kShift,
         false,
         true,
         {Ev(kScrollLibrarySelector, 0, 1)}},
        {"control-shift Up", 126, kCtrl | kShift, false, true, {Ev(kScrollLibrarySelector, 0, -1)}},
        {"option-shift Left ejects the left deck", 123, kOpt | kShift, false, true, {Ev(kEjectTrack, 0, 1)}},
        {"option-shift Right ejects the right deck", 124, kOpt | kShift, false, true, {Ev(kEjectTrack, 1, 1)}},
        {"option comma announces and goes on", 43, kOpt, false, false, {Ev(kAltCommaPressed, -1, 1)}},
    });
    EXPECT_TRUE(reverse->state);
    EXPECT_TRUE(messages.Saw(kReverseControls, 0));
    // Drops the deck calls made during the table, so the comparison below holds those of a single
    // key.
    decks.calls.clear();
    scratch->HandleShortcutKey(123, kCtrl | kShift, false);
    // The order matters here: deck 0 is emptied first and the clone call follows.
    EXPECT_EQ(decks.calls, (std::vector<std::string>{"Load 0 none", "Clone 1 0"}));
    SetCurrentControllerMode(ControllerMode::kNumarkNS7);
    Check({{"no crossfader reverse in controller mode 3", 15, kCtrl | kShift, false, false, {}}});
}

TEST_F(ScratchKeys, SamplePlayerTapTempoAndSpace)
{
    decks.samplePlayer = true;
    App();
    // Without the plug-ins panel the sample player counts as enabled; it is told whether the cue keys
    // need shift (the button's state, on when missing), not whether this key met that rule.
    EXPECT_TRUE(scratch->HandleShortcutKey(6, 0, false));
    EXPECT_TRUE(scratch->HandleShortcutKey(7, kShift, false));
    gui.Add("Cue Keys Use Shift Button")->state = false;
    EXPECT_TRUE(scratch->HandleShortcutKey(8, 0, false));
    // Key 6 came without shift and is still logged with "shift", while key 8 is logged without it
    // once the button is off. The word follows the button, not the modifiers passed in.
    EXPECT_EQ(decks.calls, (std::vector<std::string>{"SamplePlayerKey 6 down shift", "SamplePlayerKey 7 down shift",
                                                     "SamplePlayerKey 8 down"}));
    decks.calls.clear();
    gui.Add("Enable Sample Player Plugin Button")->state = false;
    // Shift is held, so the cue-key rule cannot be the reason for the refusal; the plug-in button
    // alone is.
    EXPECT_FALSE(scratch->HandleShortcutKey(6, kShift, false)) << "switched off: Z goes on as a character";
    EXPECT_TRUE(decks.calls.empty());
    gui.Add("Enable Sample Player Plugin Button")->state = true;

    decks.tapMode = true;
    // Deck 1 rather than 0, so that a tap event sent to a fixed first deck would fail the rows
    // below.
    decks.tapDeck = 1;
    Check({
        {"Return sets the tap tempo", 36, 0, false, true, {Ev(kTapTempoSet, 1, 1)}},
        {"Space taps", 49, 0, false, true, {Ev(kTapTempo, 1, 1)}},
        {"option Space changes the tap deck", 49, kOpt, false, true, {Ev(kTapTempoDeckChange, 1, 1)}},
        {"Escape resets", 53, 0, false, true, {Ev(kTapTempoReset, 1, 1)}},
        {"option Down halves", 125, kOpt, false, true, {Ev(kTapTempoHalf, 1, 1)}},
        {"Down alone used, nothing sent", 125, 0, false, true, {}},
        {"option Up doubles", 126, kOpt, false, true, {Ev(kTapTempoDouble, 1, 1)}},
    });
    // The tap deck stays 1, which is why option Space below still names deck 1 although Space
    // itself now plays deck 0.
    decks.tapMode = false;
    SetCurrentControllerMode(ControllerMode::kDisconnected);
    Check({
        {"Space plays deck 0 when disconnected", 49, 0, false, true, {Ev(kPlayPause, 0, 1)}},
        {"Space repeat", 49, 0, true, true, {}},
        {"option Space without grid mode changes the tap deck", 49, kOpt, false, true, {Ev(kTapTempoDeckChange, 1, 1)}},
    });
    SetCurrentControllerMode(ControllerMode::kVCI300);
    Check({{"Space with a controller goes on as a character", 49, 0, false, false, {}}});
    // With the beat-grid mode on and no deck editing its grid, the walk starts at the first deck.
    decks.beatGridMode = true;
    // Every deck visited gets the value 1 and then 0, like a button pressed and let go. The walk
    // here covers deck 0 and then deck 1, so four events are expected in exactly this order.
    Check({{"option Space walks the grid edit mode from the first deck",
            49,
            kOpt,
            false,
            true,
            {Ev(kGridEditMode, 0, 1), Ev(kGridEditMode, 0, 0), Ev(kGridEditMode, 1, 1), Ev(kGridEditMode, 1, 0)}}});
}

TEST_F(ScratchKeys, GridEditKeysOwnTheKeyboard)
{
    // The grid events below go to this deck, yet shift-W still plays deck 0. Keys with no role
    // while a grid is edited, such as Q, are swallowed, so they neither play a deck nor type a
    // character.
    decks.gridEditDeck = 1;
    const std::string clearAll = Ev(kGridClearAll, 1, 1) + " p0 r" + std::to_string(kGridClear);
    // Arrow rows compare the event id, the deck and a signed amount. The plain step is 0.0042,
    // shift makes it three times as large (0.0126), Left makes it negative, and control sends
    // kGridSlip in place of kGridAdjust.
    Check({
        {"X sets the grid", 7, 0, false, true, {Ev(kGridSet, 1, 1)}},
        {"Space taps", 49, 0, false, true, {Ev(kGridTap, 1, 1)}},
        {"Return accepts", 36, 0, false, true, {Ev(kGridEditAccept, 1, 1)}},
        {"Delete clears", 51, 0, false, true, {Ev(kGridClear, 1, 1)}},
        {"shift Delete clears all (record named kGridClear)", 51, kShift, false, true, {clearAll}},
        {"Escape rejects", 53, 0, false, true, {Ev(kGridEditReject, 1, 1)}},
        {"Right adjusts", 124, 0, false, true, {std::to_string(kGridAdjust) + " 1 0.004200"}},
        {"shift Left adjusts back", 123, kShift, false, true, {std::to_string(kGridAdjust) + " 1 -0.012600"}},
        {"control Up slips", 126, kCtrl, false, true, {std::to_string(kGridSlip) + " 1 -0.004200"}},
        {"W plays the left deck with shift", 13, kShift, false, true, {Ev(kPlayPause, 0, 1)}},
        {"any other key is used and does nothing", 12, kShift, false, true, {}},
    });
    decks.decks[1].playing = true;
    decks.decks[1].sync = true;
    // The same shifted arrow that moved by 0.0126 on a stopped deck now sends kGridAdjustLive with
    // 0.03.
    Check({{"live adjust while playing in sync",
            124,
            kShift,
            false,
            true,
            {std::to_string(kGridAdjustLive) + " 1 0.030000"}}});
    // Option-Space moves the edit mode on: the walk pulses the next deck.
    Check({{"option Space moves the grid deck",
            49,
            kOpt,
            false,
            true,
            {Ev(kGridEditMode, 0, 1), Ev(kGridEditMode, 0, 0)}}});
    // A focused text box takes the keys instead.
    gui.focus = gui.Add("Search Edit Box");
    gui.focus->wantsFocus = true;
    // X (7) set the grid in the first table, and deck 1 is still being edited. Now it must be
    // reported unused and send nothing, so the letter can reach the box.
    Check({{"typing into a text box", 7, 0, false, false, {}}});
}

// A function key does its own work and is also handed to the focused element, so one press can
// show up as an event or message and as a KeyDown call.
TEST_F(ScratchKeys, FunctionKeysAndTheFallBackToTheFocus)
{
    hardware.linkAvailable = true;
    hardware.type = 4;
    MessageCapture messages({kAbsoluteModeA, kRelativeModeB, kInternalModeB, kExit});
    CGUIElementFake* list = gui.Add("Track List");
    gui.focus = list;
    Check({
        {"F5 key lock left", 96, 0, false, true, {Ev(kKeylock, 0, 1)}},
        {"F10 key lock right", 109, 0, false, true, {Ev(kKeylock, 1, 1)}},
        {"F1 absolute A", 122, 0, false, true, {}},
        {"F7 relative B", 98, 0, false, true, {}},
        {"F8 internal B with modifiers", 100, kShift, false, true, {}},
        {"Home to the focus", 115, 0, false, true, {}},
        {"a letter without a shortcut is not used", 31, 0, false, false, {}},
        {"F11 is not used", 103, 0, false, false, {}},
    });
    EXPECT_TRUE(messages.Saw(kAbsoluteModeA, 0));
    EXPECT_TRUE(messages.Saw(kRelativeModeB, 0));
    // The modifiers travel as the message's parameter, so this one is kShift where the unmodified
    // keys above give 0.
    EXPECT_TRUE(messages.Saw(kInternalModeB, kShift));
    // All six used keys reached the list, including those that had already sent an event or
    // message. Keys 31 and 103 are absent: they were neither used nor passed on.
    EXPECT_EQ(list->calls, (std::vector<std::string>{"KeyDown 96 0", "KeyDown 109 0", "KeyDown 122 0", "KeyDown 98 0",
                                                     "KeyDown 100 512", "KeyDown 115 0"}));
    // Tab and Escape act when the focus does not use them.
    log.clear();
    // Key 48 is Tab; with shift it moves the focus backwards.
    scratch->HandleShortcutKey(48, kShift, false);
    EXPECT_EQ(log, (std::vector<std::string>{"gui.FocusPrevious"}));
    CGUIElementFake* exitButton = gui.Add("Exit Button");
    scratch->HandleShortcutKey(53, 0, false);
    EXPECT_TRUE(messages.Saw(kExit, 0));
    EXPECT_FALSE(exitButton->state) << "kExit turns the button off again";
    // Arrows adjust a loop point first.
    decks.decks[2].loopInAdjust = true;
    // The modifier sets the step: control moves by 1 and shift by 50, with 5 for a plain arrow as
    // the controller test below shows. Left is negative, so shift Left gives -50 on deck 2.
    EXPECT_TRUE(scratch->HandleShortcutKey(123, kShift, false));
    EXPECT_TRUE(scratch->HandleShortcutKey(124, kCtrl, false));
    EXPECT_EQ(decks.calls, (std::vector<std::string>{"AdjustLoopPoint 2 -50", "AdjustLoopPoint 2 1"}));
}

// A controller's arrow buttons reach the application as the arrow keys typed: while a loop point is
// being adjusted they move it, and the focused list gets nothing.
TEST_F(ScratchKeys, ControllerArrowButtonsMoveALoopPointBeingAdjusted)
{
    App();
    CApplicationControlsHooks hooks;
    // The hooks object is a local, so the pointer has to be cleared before the test ends;
    // otherwise later tests would reach a destroyed object.
    SetControlsHooks(&hooks);
    CUserIOLibraryControl library(kDefaultDecks, nullptr);
    decks.decks[0].loopInAdjust = true;
    SendUserIOInt(kNavigationRight, 0, 1, kDefaultDecks, false);
    // Value 0 is the button being let go and must move nothing: three sends lead to two calls, 5
    // and -5.
    SendUserIOInt(kNavigationRight, 0, 0, kDefaultDecks, false);
    SendUserIOInt(kNavigationLeft, 0, 1, kDefaultDecks, false);
    // The arrow keys travel through the message queue, so the deck calls are compared after it has
    // been delivered.
    DeliverQueuedMessages();
    EXPECT_EQ(decks.calls, (std::vector<std::string>{"AdjustLoopPoint 0 5", "AdjustLoopPoint 0 -5"}));
    SetControlsHooks(nullptr);
}

TEST_F(ScratchKeys, PromptScreensAnswerReturn)
{
    MessageCapture messages({kExitYes, kAutoBackupYes, kFirmwareUpdateYes, kFirmwareUpdateNo, kMainScreen});
    // Return turns this button on as well as posting kExitYes. The message is ignored while the
    // button is off, so both halves are checked.
    gui.Add("Exit Yes");
    App();
    gui.screen = 4;
    EXPECT_TRUE(scratch->HandleShortcutKey(36, 0, false));
    EXPECT_FALSE(scratch->HandleShortcutKey(13, kShift, false)) << "other keys go on as characters";
    // The answer is posted, not sent at once; without this delivery the capture would still be
    // empty.
    DeliverQueuedMessages();
    EXPECT_TRUE(messages.Saw(kExitYes, 0)) << "posted";
    EXPECT_TRUE(gui.Get("Exit Yes")->state);
    gui.screen = 6;
    EXPECT_TRUE(scratch->HandleShortcutKey(36, 0, false));
    DeliverQueuedMessages();
    EXPECT_TRUE(messages.Saw(kAutoBackupYes, 0));
    gui.screen = 5;
    // Q stands for a key other than Return: on this screen it counts as a refusal. The answer is
    // seen without delivering the queue, unlike the two yes answers above.
    EXPECT_TRUE(scratch->HandleShortcutKey(12, 0, false));
    EXPECT_TRUE(messages.Saw(kFirmwareUpdateNo, 0));
    gui.screen = 7;
    EXPECT_TRUE(scratch->HandleShortcutKey(12, 0, false));
    EXPECT_TRUE(messages.Saw(kMainScreen, 1));
}

TEST_F(ScratchKeys, ControlQAndEscapeLeadToTheExitScreen)
{
    MessageCapture messages({kExit, kExitScreen, kExitYes, kExitNo});
    gui.Add("Exit Button");
    gui.Add("Exit Yes");
    gui.Add("Exit No");
    App();
    // Control-Q on the main screen asks to quit, also with command held (the window adds control).
    for (int modifiers : {kCtrl, kCtrl | 0x100}) {
        messages.seen.clear();
        // Control-Q arrives here as control code 17, Q being the 17th letter. The exit screen test
        // further down sends the letter with the control bit instead, so both forms are covered.
        scratch->HandleCharacter(17, modifiers);
        EXPECT_TRUE(messages.Saw(kExit, 0)) << modifiers;
        EXPECT_TRUE(messages.Saw(kExitScreen, 1)) << modifiers;
    }
    // Escape first closes an open pop-up panel; with nothing open it asks to quit.
    gui.panelOpen = true;
    messages.seen.clear();
    EXPECT_TRUE(scratch->HandleShortcutKey(53, 0, false));
    EXPECT_FALSE(messages.Saw(kExit, 0)) << "the panel closed instead";
    // The same key pressed again with no other change: the first press must really have closed the
    // panel for this one to ask.
    EXPECT_TRUE(scratch->HandleShortcutKey(53, 0, false));
    EXPECT_TRUE(messages.Saw(kExit, 0));
    // On the exit screen: N and Escape (its character) go back, control-Q answers yes.
    gui.screen = 4;
    for (char16_t no : {u'n', char16_t(27)}) {
        messages.seen.clear();
        // The key itself must be refused, because the answer is given by the character that
        // follows. If the key were used here, N and Escape would never get as far as
        // HandleCharacter.
        EXPECT_FALSE(scratch->HandleShortcutKey(no == u'n' ? 45 : 53, 0, false));
        scratch->HandleCharacter(no, 0);
        EXPECT_TRUE(messages.Saw(kExitNo, 0)) << int(no);
    }
    messages.seen.clear();
    scratch->HandleCharacter(u'q', kCtrl);
    // Yes is posted and needs the delivery, whereas the no answers above were seen straight away.
    DeliverQueuedMessages();
    EXPECT_TRUE(messages.Saw(kExitYes, 0));
    EXPECT_FALSE(messages.Saw(kExitNo, 0));
}

// A release sends the value 0 for what the press began. It is accepted without shift, since the
// modifiers may be let go before the key.
TEST_F(ScratchKeys, KeyReleases)
{
    decks.decks[0].cuePreviewing = true;
    decks.samplePlayer = true;
    gui.Add("Enable Sample Player Plugin Button")->state = true;
    decks.tapMode = true;
    App();
    // D and R each have a plain and an option meaning when pressed. Their release ends both, as
    // the modifiers at release do not tell which one was begun. Control 2 set a cue instead of
    // playing it, so there is nothing to release.
    const struct {
        const char* what;
        int key;
        int modifiers;
        bool used;
        std::vector<std::string> events;
    } cases[] = {
        {"D releases nudge and rewind", 2, 0, true, {Ev(kPitchNudgeDown, 1, 0), Ev(kRewind, 1, 0)}},
        {"R releases nudge and fast forward", 15, 0, true, {Ev(kPitchNudgeUp, 0, 0), Ev(kFastForward, 0, 0)}},
        {"Y bend", 16, 0, true, {Ev(kPitchBendUp, 0, 0)}},
        {"J censor", 38, 0, true, {Ev(kCensor, 1, 0)}},
        {"I ends a cue preview", 34, 0, true, {Ev(kCue, 0, 0)}},
        {"K without a preview", 40, 0, true, {}},
        {"2 releases cue 1", 19, 0, true, {Ev(kCuePoint, 0, 0) + " p1 r" + std::to_string(kCuePoint)}},
        {"control 2 is not released", 19, kCtrl, false, {}},
        {"option-shift Right", 124, kOpt | kShift, true, {Ev(kEjectTrack, 1, 0)}},
        {"Space in tap mode", 49, 0, true, {Ev(kTapTempo, 0, 0)}},
        {"Z to the sample player", 6, 0, true, {}},
        {"Tab is not used", 48, 0, false, {}},
    };
    for (const auto& c : cases) {
        UserIOCapture capture;
        EXPECT_EQ(scratch->HandleKeyUp(c.key, c.modifiers), c.used) << c.what;
        EXPECT_EQ(capture.seen, c.events) << c.what;
    }
    // Taking the last call also shows that the Tab row, which follows Z, added no deck call.
    EXPECT_EQ(decks.calls.back(), "SamplePlayerKey 6 up shift");
    gui.focus = gui.Add("Search Edit Box");
    gui.focus->wantsFocus = true;
    UserIOCapture capture;
    // Key 2 released two events in the table above; with the box focused it must release none.
    EXPECT_FALSE(scratch->HandleKeyUp(2, 0)) << "a text box has the keyboard";
    EXPECT_TRUE(capture.seen.empty());
}

TEST_F(ScratchKeys, CharactersAnswerPromptsAndRunCommandShortcuts)
{
    MessageCapture messages({kExitYes, kExitNo, kAutoBackupYes, kLocateTrack, kToggleAudioRecord});
    gui.Add("Exit Yes");
    gui.Add("Exit No");
    App();
    gui.screen = 4;
    scratch->HandleCharacter(u'n', 0);
    EXPECT_TRUE(messages.Saw(kExitNo, 0));
    gui.screen = 6;
    scratch->HandleCharacter(u'Y', 0);
    EXPECT_TRUE(scratch->IsExiting()) << "the backup prompt's yes starts exiting";
    // The earlier no is still in the capture and would make the next check fail.
    messages.seen.clear();
    gui.screen = 4;
    scratch->HandleCharacter(u'n', 0);
    EXPECT_FALSE(messages.Saw(kExitNo, 0)) << "no 'no' once exiting";
    scratch->HandleCharacter(u'y', 0);
    DeliverQueuedMessages();
    EXPECT_TRUE(messages.Saw(kExitYes, 0));

    gui.screen = 1;
    CGUIElementFake* list = gui.Add("Track List");
    list->takesKeys = true;
    gui.focus = list;
    gui.Add("Prepare Button");
    scratch->HandleCharacter(u'c', kCtrl);
    scratch->HandleCharacter(16, kCtrl);  // control-P arrives as code 16
    // Control with a letter reaches the list as a KeyDown with a code above 255 and the modifiers,
    // 4096 for control. The letter c and the control code 16 both take this path.
    EXPECT_EQ(list->calls, (std::vector<std::string>{"KeyDown 258 4096", "KeyDown 272 4096"}));
    EXPECT_EQ(gui.Get("Prepare Button")->counter, 1);
    scratch->HandleCharacter(u'z', kCtrl);
    EXPECT_EQ(decks.calls, (std::vector<std::string>{"UndoLoad"}));
    scratch->HandleCharacter(u'n', kCtrl | 0x100);
    // Both modifier bits are passed on as the parameter, and n with control is a command here, not
    // the no of a prompt.
    EXPECT_TRUE(messages.Saw(kToggleAudioRecord, kCtrl | 0x100));

    // Command-L walks the decks that have songs, one per press, in a rotation.
    CSongInfo* song1 = reinterpret_cast<CSongInfo*>(0x10);
    // Made-up addresses that stand in for songs, not objects to read from. They appear in the
    // message log as decimal numbers: 0x10 as 16 and 0x30 as 48.
    CSongInfo* song3 = reinterpret_cast<CSongInfo*>(0x30);
    decks.decks[1].song = song1;
    decks.decks[3].song = song3;
    // Decks 0 and 2 have no song and are skipped, so three presses give 16 for deck 1, 48 for deck
    // 3 and then 16 again after wrapping round.
    scratch->HandleCharacter(u'l', kCtrl);
    scratch->HandleCharacter(u'l', kCtrl);
    scratch->HandleCharacter(u'l', kCtrl);
    EXPECT_EQ(messages.seen.size() >= 3, true);
    // The capture still holds other messages, such as the audio record toggle, so the locate
    // messages are picked out first. The space after the id keeps a longer id with the same
    // leading digits from matching.
    std::vector<std::string> located;
    for (const auto& s : messages.seen)
        if (s.rfind(std::to_string(kLocateTrack) + " ", 0) == 0)
            located.push_back(s);
    EXPECT_EQ(located,
              (std::vector<std::string>{std::to_string(kLocateTrack) + " 16", std::to_string(kLocateTrack) + " 48",
                                        std::to_string(kLocateTrack) + " 16"}));

    // Plain characters go to the focus; comma and period only to a text box.
    list->calls.clear();
    scratch->HandleCharacter(u'q', 0);
    scratch->HandleCharacter(u',', 0);
    // The list has the focus but is not a text box, so q arrives and the comma does not.
    EXPECT_EQ(list->calls, (std::vector<std::string>{"Char q"}));
}

}  // namespace
}  // namespace scratchtest
