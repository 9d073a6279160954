// The keyboard as a DJ meets it in the real program: keys typed on the real window of a private Xvfb
// server go through the window system, the shell and the application object to the user-input bus.
// Each shortcut sends its deck event (press and release) to the deck it names; while the library's
// search box has the focus, typing fills the box and no key plays a deck; Escape leaves the box, the
// shortcuts work again; with the setup screen's shift rule unticked they work without shift; a second
// Escape shows the exit screen, where "n" goes back and Return ends the program.
// Skipped when Xvfb or xdotool is missing.
#include "app/scratch.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Last: its macros (None, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using apptest::Capture;

constexpr int kMainScreenIndex = 1;
constexpr int kExitScreenIndex = 4;

// The deck events of the keyboard that reach the bus, as "event deck value", with " p<property>
// r<record's event>" when the record has a property or names another event.
class KeyEventCapture : public CUserIOMessageReceiver {
public:
    KeyEventCapture() : CUserIOMessageReceiver(kDefaultDecks, nullptr)
    {
        for (int event : kEvents)
            RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    ~KeyEventCapture() override
    {
        for (int event : kEvents)
            UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        std::string text =
            std::to_string(event) + " " + std::to_string(record->deck) + " " +
            std::to_string(record->kind == kUserIOFloatKind ? int(record->GetFloat()) : record->GetInt());
        if (record->property > 0 || record->event != event)
            text += " p" + std::to_string(record->property) + " r" + std::to_string(record->event);
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(text);
        return false;
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    static constexpr int kEvents[] = {kReversePlay,  kPlayPause,         kPitchNudgeDown,
                                      kPitchNudgeUp, kPitchBendUp,       kPitchBendDown,
                                      kCensor,       kPrevTrack,         kNextTrack,
                                      kRewind,       kFastForward,       kCuePoint,
                                      kCuePointSet,  kCrossfaderReverse, kScrollLibrarySelector,
                                      kEjectTrack,   kKeylock,           kCue,
                                      kTapTempo,     kAltCommaPressed};

private:
    std::mutex mutex;
    std::vector<std::string> seen;
};

std::string Ev(int event, int deck, int value)
{
    return std::to_string(event) + " " + std::to_string(deck) + " " + std::to_string(value);
}

std::string EvP(int event, int deck, int value, int property, int recordEvent)
{
    return Ev(event, deck, value) + " p" + std::to_string(property) + " r" + std::to_string(recordEvent);
}

struct KeyCase {
    const char* keys;  // as xdotool names them; Ctrl is the command key, Alt the option key
    std::vector<std::string> events;
};

// The shortcuts of the deck keys, cue keys, control-shift and option-shift rows, Space and the
// function keys. No controller is connected: both decks play by themselves (internal mode), the
// controller mode is "disconnected", and the cue-key rule asks for shift.
const std::vector<KeyCase>& DeckCases()
{
    static const std::vector<KeyCase> cases = {
        {"shift+q", {Ev(kReversePlay, 0, 1)}},
        {"shift+w", {Ev(kPlayPause, 0, 1)}},
        {"shift+e", {Ev(kPitchNudgeDown, 0, 1), Ev(kPitchNudgeDown, 0, 0), Ev(kRewind, 0, 0)}},
        {"shift+r", {Ev(kPitchNudgeUp, 0, 1), Ev(kPitchNudgeUp, 0, 0), Ev(kFastForward, 0, 0)}},
        {"shift+y", {Ev(kPitchBendUp, 0, 1), Ev(kPitchBendUp, 0, 0)}},
        {"shift+t", {Ev(kPitchBendDown, 0, 1), Ev(kPitchBendDown, 0, 0)}},
        {"shift+u", {Ev(kCensor, 0, 1), Ev(kCensor, 0, 0)}},
        // The temporary cue: pressed, the deck holds at its cue point.
        {"shift+i", {Ev(kCue, 0, 1)}},
        {"shift+a", {Ev(kReversePlay, 1, 1)}},
        {"shift+s", {Ev(kPlayPause, 1, 1)}},
        {"shift+d", {Ev(kPitchNudgeDown, 1, 1), Ev(kPitchNudgeDown, 1, 0), Ev(kRewind, 1, 0)}},
        {"shift+f", {Ev(kPitchNudgeUp, 1, 1), Ev(kPitchNudgeUp, 1, 0), Ev(kFastForward, 1, 0)}},
        {"shift+h", {Ev(kPitchBendUp, 1, 1), Ev(kPitchBendUp, 1, 0)}},
        {"shift+g", {Ev(kPitchBendDown, 1, 1), Ev(kPitchBendDown, 1, 0)}},
        {"shift+j", {Ev(kCensor, 1, 1), Ev(kCensor, 1, 0)}},
        // Without shift the deck letters are text (a key's release stops what its press started, whatever
        // was held): the first event is the shifted key's.
        {"w shift+w", {Ev(kPlayPause, 0, 1)}},
        // With option the upper and home rows step through the deck's list and search.
        {"alt+shift+q", {Ev(kPrevTrack, 0, 1)}},
        {"alt+shift+w", {Ev(kNextTrack, 0, 1)}},
        {"alt+shift+e", {Ev(kRewind, 0, 1), Ev(kPitchNudgeDown, 0, 0), Ev(kRewind, 0, 0)}},
        {"alt+shift+r", {Ev(kFastForward, 0, 1), Ev(kPitchNudgeUp, 0, 0), Ev(kFastForward, 0, 0)}},
        {"alt+shift+s", {Ev(kNextTrack, 1, 1)}},
        // T with option is taken and sends nothing; Y with option is no shortcut. Their releases end a
        // bend all the same.
        {"alt+shift+t", {Ev(kPitchBendDown, 0, 0)}},
        {"alt+shift+y", {Ev(kPitchBendUp, 0, 0)}},
        // The number row: 1 to 5 the left deck's cue points, 6 to 0 the right deck's; with control the
        // cue point is set.
        {"shift+1", {Ev(kCuePoint, 0, 1), Ev(kCuePoint, 0, 0)}},
        {"shift+2", {EvP(kCuePoint, 0, 1, 1, kCuePoint), EvP(kCuePoint, 0, 0, 1, kCuePoint)}},
        {"shift+6", {Ev(kCuePoint, 1, 1), Ev(kCuePoint, 1, 0)}},
        {"shift+0", {EvP(kCuePoint, 1, 1, 4, kCuePoint), EvP(kCuePoint, 1, 0, 4, kCuePoint)}},
        {"ctrl+3", {EvP(kCuePointSet, 0, 1, 2, kCuePoint)}},
        // The keypad's digits are cue keys too.
        {"shift+KP_1", {Ev(kCuePoint, 0, 1), Ev(kCuePoint, 0, 0)}},
        {"shift+KP_7", {EvP(kCuePoint, 1, 1, 1, kCuePoint), EvP(kCuePoint, 1, 0, 1, kCuePoint)}},
        // Option-comma tells every deck.
        {"alt+comma", {Ev(kAltCommaPressed, -1, 1)}},
        // Control and shift together; option and shift eject.
        {"ctrl+shift+r", {Ev(kCrossfaderReverse, 0, 1), Ev(kPitchNudgeUp, 0, 0), Ev(kFastForward, 0, 0)}},
        {"ctrl+shift+Down", {Ev(kScrollLibrarySelector, 0, 1)}},
        {"ctrl+shift+Up", {Ev(kScrollLibrarySelector, 0, -1)}},
        {"alt+shift+Left", {Ev(kEjectTrack, 0, 1), Ev(kEjectTrack, 0, 0)}},
        {"alt+shift+Right", {Ev(kEjectTrack, 1, 1), Ev(kEjectTrack, 1, 0)}},
        // Space plays the first deck while no controller is connected.
        {"space", {Ev(kPlayPause, 0, 1)}},
        {"F5", {Ev(kKeylock, 0, 1)}},
        {"F10", {Ev(kKeylock, 1, 1)}},
        // The last key shows that nothing came late.
        {"shift+q", {Ev(kReversePlay, 0, 1)}},
    };
    return cases;
}

// Drives the keyboard from a helper thread; the main thread (the program's) reports what the tests
// read of its widgets at each tick.
class KeyboardWatcher : public ShellObserver {
public:
    void OnRunning() override
    {
        capture = std::make_unique<KeyEventCapture>();
        helper = std::thread([this] { Drive(); });
    }
    void OnTick() override
    {
        ticks.fetch_add(1);
        // The setup screen's check box, unticked as a click does it.
        if (untickShiftRule.exchange(false)) {
            if (auto* box = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Cue Keys Use Shift Button"))) {
                box->SetState(false);
                SendAppMessage(box->GetEvent(0), 0, box);
                shiftRuleUnticked.store(true);
            }
        }
        std::u16string text;
        if (gLayoutManager)
            if (auto* box = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box")))
                if (const char16_t* shown = box->GetText())
                    text = shown;
        const bool focused =
            gKeyboardFocusManager && gLayoutManager && gKeyboardFocusManager->GetFocusedElement() != nullptr &&
            gKeyboardFocusManager->GetFocusedElement() == gLayoutManager->FindElement(u"Search Edit Box");
        std::lock_guard<std::mutex> lock(mutex);
        searchText = text;
        searchFocused = focused;
        screen = gLayoutManager ? gLayoutManager->GetCurrentScreen() : 0;
    }
    void OnShutdown() override { capture.reset(); }

    template <typename Condition>
    static bool WaitFor(Condition condition)
    {
        const auto end = Clock::now() + apptest::Patience();
        while (!condition()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // The events that came since `from`, once at least `count` of them came (or patience ran out).
    std::vector<std::string> EventsAfter(size_t from, size_t count)
    {
        WaitFor([&] { return capture->Seen().size() >= from + count; });
        const std::vector<std::string> all = capture->Seen();
        return std::vector<std::string>(all.begin() + long(std::min(from, all.size())), all.end());
    }
    std::u16string SearchText()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return searchText;
    }
    bool SearchFocused()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return searchFocused;
    }
    int Screen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return screen;
    }

    // Types each chord of `keys` (separated by spaces) as a hand does: the modifiers go down first and
    // come up last.
    void Key(const std::string& keys)
    {
        std::string command = "xdotool";
        size_t at = 0;
        while (at < keys.size()) {
            size_t end = keys.find(' ', at);
            if (end == std::string::npos)
                end = keys.size();
            std::vector<std::string> parts;
            for (size_t from = at; from < end;) {
                size_t plus = keys.find('+', from);
                if (plus == std::string::npos || plus > end)
                    plus = end;
                parts.push_back(keys.substr(from, plus - from));
                from = plus + 1;
            }
            for (const std::string& part : parts)
                command += " keydown " + part;
            for (auto part = parts.rbegin(); part != parts.rend(); ++part)
                command += " keyup " + *part;
            at = end + 1;
        }
        Capture(command);
    }

    void Drive()
    {
        const std::string id = apptest::FindNuvioWindow();
        windowFound = !id.empty();
        if (windowFound) {
            Capture("xdotool windowfocus --sync " + id + " 2>/dev/null");
            // The decks' restored states reach the bus on the first tick: the cases start after it and
            // after a first key's event.
            WaitFor([&] { return ticks.load() >= 2; });
            Key("shift+q");
            WaitFor([&] {
                const std::vector<std::string> seen = capture->Seen();
                return std::find(seen.begin(), seen.end(), Ev(kReversePlay, 0, 1)) != seen.end();
            });
            RunDeckCases();
            RunSearchBoxCase();
            // With "Deck and cue keys need Shift" unticked the plain letters and digits play.
            untickShiftRule.store(true);
            if (WaitFor([&] { return shiftRuleUnticked.load(); })) {
                const size_t from = capture->Seen().size();
                Key("w 6");
                withoutShift = EventsAfter(from, 3);
            }
            // Escape with nothing open asks to quit: the exit screen. A typed "n" there answers no (the
            // main screen again); on the second visit Return ends the program.
            Key("Escape");
            if (WaitFor([&] { return Screen() == kExitScreenIndex; })) {
                Key("n");
                answeredNo = WaitFor([&] { return Screen() == kMainScreenIndex; });
                Key("Escape");
            }
            exitScreenShown = WaitFor([&] { return Screen() == kExitScreenIndex; });
            if (exitScreenShown) {
                Key("Return");
                return;  // the program ends by itself
            }
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }

    void RunDeckCases()
    {
        for (const KeyCase& c : DeckCases()) {
            const size_t from = capture->Seen().size();
            Key(c.keys);
            // Events a key sent late land in the next key's list, which then fails.
            deckResults.push_back({c.keys, EventsAfter(from, c.events.size())});
        }
    }

    // Control-F opens the search and gives its box the focus; what is typed there is text, including
    // the deck letters, the number row and Space with shift, and the library's control keys of the
    // decks do nothing. Escape empties the box and moves the focus on, and the keys play decks again.
    void RunSearchBoxCase()
    {
        Key("ctrl+f");
        searchFocusedAfterControlF = WaitFor([&] { return SearchFocused(); });
        const size_t from = capture->Seen().size();
        Capture("xdotool type --clearmodifiers 'Qwer 1'");
        Key("shift+w shift+space shift+6");
        WaitFor([&] { return SearchText() == u"Qwer 1W ^"; });
        typedText = SearchText();
        // The deck's option keys, a function key and the decks' control keys; a last letter tells
        // when they were all handled.
        Key("alt+q F5 ctrl+l ctrl+z");
        Capture("xdotool type --clearmodifiers 'z'");
        typedLast = WaitFor([&] {
            const std::u16string text = SearchText();
            return !text.empty() && text.back() == u'z';
        });
        Key("Escape");
        searchLeft = WaitFor([&] { return SearchText().empty() && !SearchFocused(); });
        const size_t afterEscape = capture->Seen().size();
        Key("shift+w");
        const std::vector<std::string> after = EventsAfter(afterEscape, 1);
        const std::vector<std::string> all = capture->Seen();
        whileTyping.assign(all.begin() + long(from), all.begin() + long(afterEscape));
        afterLeaving = after;
    }

    std::unique_ptr<KeyEventCapture> capture;
    std::thread helper;
    std::atomic<long> ticks{0};
    std::atomic<bool> untickShiftRule{false};
    std::atomic<bool> shiftRuleUnticked{false};
    std::vector<std::string> withoutShift;
    std::mutex mutex;
    std::u16string searchText;
    bool searchFocused = false;
    int screen = 0;

    bool windowFound = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> deckResults;
    bool searchFocusedAfterControlF = false;
    std::u16string typedText;
    bool typedLast = false;
    std::vector<std::string> whileTyping;
    bool searchLeft = false;
    std::vector<std::string> afterLeaving;
    bool answeredNo = false;
    bool exitScreenShown = false;
};

class KeyboardOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!apptest::OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!xvfb.Start())
            GTEST_SKIP() << "Xvfb did not start";
        // A key held past the repeat delay on a loaded machine would come again as a repeat; each key
        // here is one press.
        if (Display* x = XOpenDisplay(xvfb.display.c_str())) {
            XAutoRepeatOff(x);
            XSync(x, False);
            XCloseDisplay(x);
        }
    }
    apptest::ScratchHome home;
    apptest::XvfbServer xvfb;
};

TEST_F(KeyboardOnXvfb, EachShortcutReachesItsDeckAndTypingInTheSearchBoxPlaysNothing)
{
    KeyboardWatcher watcher;
    SetShellObserver(&watcher);
    char name[] = "nuvio";
    char* argv[] = {name, nullptr};
    const int status = NuvioMain(1, argv);
    SetShellObserver(nullptr);
    if (watcher.helper.joinable())
        watcher.helper.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(watcher.windowFound);

    ASSERT_EQ(watcher.deckResults.size(), DeckCases().size());
    for (size_t i = 0; i < DeckCases().size(); ++i)
        EXPECT_EQ(watcher.deckResults[i].second, DeckCases()[i].events) << DeckCases()[i].keys;

    EXPECT_TRUE(watcher.searchFocusedAfterControlF) << "control-F gives the search box the focus";
    EXPECT_EQ(std::string(watcher.typedText.begin(), watcher.typedText.end()), "Qwer 1W ^")
        << "what is typed into the search box is its text";
    EXPECT_TRUE(watcher.typedLast);
    EXPECT_EQ(watcher.whileTyping, std::vector<std::string>{}) << "no key plays a deck while the box has the typing";
    EXPECT_TRUE(watcher.searchLeft) << "Escape empties the search box and leaves it";
    EXPECT_EQ(watcher.afterLeaving, (std::vector<std::string>{Ev(kPlayPause, 0, 1)}))
        << "out of the box the keys play the decks again";
    EXPECT_EQ(watcher.withoutShift,
              (std::vector<std::string>{Ev(kPlayPause, 0, 1), Ev(kCuePoint, 1, 1), Ev(kCuePoint, 1, 0)}))
        << "unticked, the cue-key rule lets the keys play without shift";
    EXPECT_TRUE(watcher.answeredNo) << "a typed n on the exit screen returns to the main screen";
    EXPECT_TRUE(watcher.exitScreenShown) << "Escape with nothing open shows the exit screen";
}

}  // namespace
