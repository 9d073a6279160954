/*
 * Stands in for everything the application object talks to, so its behaviour can be checked
 * without real widgets, decks or devices. The fixture's SetUp creates the bus and installs
 * pointers to its four fakes as the ports; App() then builds the object on first use, and the
 * calls it makes land in the fakes. There they change plain public fields, or append text to a
 * list kept by one widget or by the decks, or to a single log the four fakes share, which shows
 * the order of calls across ports. The capture classes listen on the bus for what the object
 * sends. TearDown destroys the object before it clears the ports and deletes the bus.
 */
#pragma once
// Fakes of the application object's ports: named widgets with their states and values, decks with
// their modes, a library and hardware that log what they are asked, and captures of the user-input
// events and application messages that reach the bus. Each test builds a CScratch over them on a
// fresh bus and preferences store.

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "app/scratch.h"
#include "app/scratch_ports.h"
#include "tests/support/null_scratch_ports.h"
#include "app/drop_and_power.h"
#include "app/startup_services.h"
#include "foundation/container_list.h"
#include "foundation/preferences.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scratchtest {

using Log = std::vector<std::string>;

// A widget: everything the application object may read or set on it.
class CGUIElementFake {
public:
    std::string name;
    // Handed back by GetEvent; it is -1 when Add is given no event.
    int event = -1;
    bool state = false;
    float value = 0.0f;
    // High comes before low here and in GetRange and SetRange. Both are floats, so swapped
    // arguments would still compile.
    float high = 1.0f;
    float low = 0.0f;
    bool visible = true;
    bool attached = true;
    bool wantsFocus = false;
    // This flag and the similar ones below are the answers the input handlers return. A test
    // clears one to make the widget refuse, and the refused call is still recorded in calls.
    bool takesMouse = true;
    bool takesWheel = true;
    bool acceptsDrop = true;
    bool takesKeys = false;
    bool takesUpSpace = true;
    int selected = -1;
    int counter = 0;
    // Set by the test to imitate a control pushed beyond its range; ClearPastEnd resets both ends
    // together.
    bool pastLow = false;
    bool pastHigh = false;
    bool pressed = false;
    bool active = false;
    std::u16string text;
    std::vector<std::pair<float, float>> clickValues;
    // Calls in the order received, with their numbers as decimal text: modifiers 0x2080 appear as
    // 8320.
    std::vector<std::string> calls;
};

// The fake is not derived from CGUIElement, so the pointer is only a handle that the application
// object passes around. F may be used only on a pointer that E produced; a real toolkit element
// cast this way would be read with the wrong layout. Null stays null in both directions.
inline CGUIElementFake* F(CGUIElement* element) { return reinterpret_cast<CGUIElementFake*>(element); }
inline CGUIElement* E(CGUIElementFake* element) { return reinterpret_cast<CGUIElement*>(element); }

// A widget exists for the application object only once Add has made it, so a test chooses which
// parts of the interface are present. Calls not overridden here fall through to the null base
// class.
class FakeGUI : public CNullScratchGUI {
public:
    explicit FakeGUI(Log* log) : m_log(log) {}

    // Finds or creates. A second Add with the same name returns the same widget with its state
    // kept, but overwrites its event, so leaving the argument out resets the event to -1.
    CGUIElementFake* Add(const std::string& name, int event = -1)
    {
        auto& slot = m_elements[name];
        // The map's operator[] puts in an empty pointer for a new name, so a null slot means first
        // use.
        if (!slot) {
            slot = std::make_unique<CGUIElementFake>();
            slot->name = name;
        }
        slot->event = event;
        return slot.get();
    }
    // Uses find rather than operator[], so asking for an unknown name gives null and leaves no
    // empty entry behind.
    CGUIElementFake* Get(const std::string& name)
    {
        auto it = m_elements.find(name);
        return it == m_elements.end() ? nullptr : it->second.get();
    }

    CGUIElement* FindElement(const char* name) override { return E(Get(name)); }
    int GetCurrentScreen() override { return screen; }
    bool GetRootRect(CBigRect* rect) override
    {
        *rect = root;
        return true;
    }
    // All three point lookups share the placed rectangles and ignore visibility, the accept flags
    // and the drag object. A widget that refuses input is therefore still found, and its handler
    // is still called.
    CGUIElement* TargetAt(int x, int y) override { return E(At(x, y)); }
    CGUIElement* DropTargetAt(CGUIDragonDrop*, int x, int y) override { return E(At(x, y)); }
    CGUIElement* ElementAtPoint(int x, int y) override { return E(At(x, y)); }
    void ReturnToPreviousScreen() override { m_log->push_back("gui.ReturnToPreviousScreen"); }
    bool CloseTopPanel() override
    {
        m_log->push_back("gui.CloseTopPanel");
        // Returns whether a panel was open and closes it in one step, so a second call returns
        // false. The log entry is written either way.
        return std::exchange(panelOpen, false);
    }
    void UpdateLayout() override { ++updates; }
    void SaveHistory() override { m_log->push_back("gui.SaveHistory"); }
    void LibrarySaveState() override { m_log->push_back("gui.LibrarySaveState"); }
    void QuitEventLoop() override { m_log->push_back("gui.QuitEventLoop"); }
    void GoWindowed() override { m_log->push_back("gui.GoWindowed"); }
    void MinimiseWindow() override { m_log->push_back("gui.MinimiseWindow"); }
    void SetFrameRate(int framesPerSecond) override { frameRate = framesPerSecond; }
    void LibraryShowPanel(int panel, bool shown) override { panels[panel] = shown; }
    void LibraryFocusTrackList() override { m_log->push_back("gui.FocusTrackList"); }
    void LibraryFocusCrates() override { m_log->push_back("gui.FocusCrates"); }
    void SetToolTipsEnabled(bool on) override { toolTips = on; }
    void ShowInterfaceWarning(const char16_t* text) override { warning = text; }
    void SetHardwareConnected(bool connected) override
    {
        m_log->push_back(connected ? "gui.Connected" : "gui.Disconnected");
    }

    int GetEvent(CGUIElement* e) override { return F(e)->event; }
    bool GetState(CGUIElement* e) override { return F(e)->state; }
    void SetState(CGUIElement* e, bool on) override { F(e)->state = on; }
    bool IsVisible(CGUIElement* e) override { return F(e)->visible; }
    bool IsAttached(CGUIElement* e) override { return F(e)->attached; }
    void Show(CGUIElement* e, bool shown) override { F(e)->visible = shown; }
    void SetTakesUpSpace(CGUIElement* e, bool takes) override { F(e)->takesUpSpace = takes; }
    // Null text is stored as an empty string, because assigning a null pointer to a std::u16string
    // is undefined.
    void SetText(CGUIElement* e, const char16_t* text) override { F(e)->text = text ? text : u""; }
    float GetValue(CGUIElement* e) override { return F(e)->value; }
    void SetValue(CGUIElement* e, float value) override { F(e)->value = value; }
    void GetRange(CGUIElement* e, float* high, float* low) override
    {
        *high = F(e)->high;
        *low = F(e)->low;
    }
    void SetRange(CGUIElement* e, float high, float low) override
    {
        F(e)->high = high;
        F(e)->low = low;
    }
    void WritePreference(CGUIElement* e, const char16_t* key, int persist) override
    {
        // Writes to the preferences store the fixture set up, not to a record in the fake. The
        // value is the widget's state at this moment, as 1 or 0, so the state has to be set before
        // this call.
        SetPreferenceInt32(key, F(e)->state ? 1 : 0, persist);
        F(e)->calls.push_back("WritePreference");
    }
    void SetCounter(CGUIElement* e, int count) override { F(e)->counter = count; }
    int GetCounter(CGUIElement* e) override { return F(e)->counter; }
    // An end of 2 asks about the low end; every other value asks about the high end.
    bool IsPastEnd(CGUIElement* e, int end) override { return end == 2 ? F(e)->pastLow : F(e)->pastHigh; }
    void ClearPastEnd(CGUIElement* e) override { F(e)->pastLow = F(e)->pastHigh = false; }
    bool IsPressed(CGUIElement* e) override { return F(e)->pressed; }
    bool IsActive(CGUIElement* e) override { return F(e)->active; }
    void ClearControlClickValues(CGUIElement* e) override { F(e)->clickValues.clear(); }
    void AddControlClickValue(CGUIElement* e, float v, float p) override { F(e)->clickValues.push_back({v, p}); }
    int GetSelectedItem(CGUIElement* e) override { return F(e)->selected; }
    void SelectItem(CGUIElement* e, int index) override { F(e)->selected = index; }

    bool MouseDown(CGUIElement* e, int, int, int modifiers) override
    {
        // The modifiers are recorded as the application object passes them on, which may differ
        // from what the test sent: a press with 0x80 arrives as 0x2080 and reads "MouseDown 8320".
        // The coordinates are dropped.
        F(e)->calls.push_back("MouseDown " + std::to_string(modifiers));
        return F(e)->takesMouse;
    }
    bool MouseDrag(CGUIElement* e, int, int) override
    {
        F(e)->calls.push_back("MouseDrag");
        return F(e)->takesMouse;
    }
    bool MouseUp(CGUIElement* e, int, int, int modifiers) override
    {
        F(e)->calls.push_back("MouseUp " + std::to_string(modifiers));
        return F(e)->takesMouse;
    }
    bool DoubleClick(CGUIElement* e, int, int, int modifiers) override
    {
        F(e)->calls.push_back("DoubleClick " + std::to_string(modifiers));
        return F(e)->takesMouse;
    }
    bool VerticalWheel(CGUIElement* e, int, int, int delta) override
    {
        F(e)->calls.push_back("VerticalWheel " + std::to_string(delta));
        return F(e)->takesWheel;
    }
    bool KeyDown(CGUIElement* e, int key, int modifiers, const char16_t*) override
    {
        F(e)->calls.push_back("KeyDown " + std::to_string(key) + " " + std::to_string(modifiers));
        return F(e)->takesKeys;
    }
    bool WantsKey(CGUIElement* e, int key, int, const char16_t*) override
    {
        // Recorded as "KeyUp" although the method is WantsKey, and without the modifiers that
        // KeyDown adds; expectations must use this spelling.
        F(e)->calls.push_back("KeyUp " + std::to_string(key));
        return F(e)->takesKeys;
    }
    void CharInput(CGUIElement* e, char16_t c, int, const char16_t*) override
    {
        // The cast keeps one byte, so only ASCII characters can be compared reliably.
        F(e)->calls.push_back(std::string("Char ") + char(c));
    }
    bool WantsFocus(CGUIElement* e) override { return F(e)->wantsFocus; }
    bool MidiOverlayMouseDown(int, int, int) override { return midiOverlayTakes; }
    void DragEnter(CGUIElement* e, CGUIDragonDrop*, int, int) override { F(e)->calls.push_back("DragEnter"); }
    void DragWithin(CGUIElement* e, CGUIDragonDrop*, int, int) override { F(e)->calls.push_back("DragWithin"); }
    void DragLeave(CGUIElement* e, CGUIDragonDrop*) override { F(e)->calls.push_back("DragLeave"); }
    // As the widgets do, the fake notes the drop and leaves the drag object to its holder (a widget
    // that keeps it beyond the drop takes a reference of its own).
    bool Drop(CGUIElement* e, CGUIDragonDrop* drag, int, int) override
    {
        // The kind of each dropped file follows the word: a drag with no files gives "Drop", and
        // one file of kind 2 gives "Drop 2".
        std::string call = "Drop";
        for (const DragonDropFile* file : DroppedFiles(drag))
            call += " " + std::to_string(file->kind);
        F(e)->calls.push_back(call);
        return F(e)->acceptsDrop;
    }
    // Reads the same flag that Drop returns, so the question and the drop itself agree. Only the
    // drop is recorded.
    bool CanAcceptDrop(CGUIElement* e, CGUIDragonDrop*, int, int) override { return F(e)->acceptsDrop; }
    CGUIElement* GetFocusElement() override { return E(focus); }
    void FocusNext(bool forward) override { m_log->push_back(forward ? "gui.FocusNext" : "gui.FocusPrevious"); }
    // Only moves the pointer: no call is recorded on the old or the new widget, and null clears
    // the focus.
    void SetFocus(CGUIElement* e) override { focus = F(e); }

    // Elements placed at points (hit-testing by rectangle).
    void Place(CGUIElementFake* element, const CBigRect& rect) { m_places.push_back({element, rect}); }

    int screen = 1;
    int frameRate = 0;       // the GUI timer's rate last set
    bool panelOpen = false;  // a pop-up panel Escape would close
    CBigRect root{0, 0, 1024, 700};
    // Borrowed from m_elements, or null when nothing has the focus.
    CGUIElementFake* focus = nullptr;
    bool midiOverlayTakes = false;
    bool toolTips = false;
    std::u16string warning;
    int updates = 0;
    // Reading a panel that was never shown or hidden through operator[] inserts it as false.
    std::map<int, bool> panels;

private:
    // Left and top belong to a rectangle, right and bottom do not. With 0 to 100 and 100 to 200
    // side by side, x = 100 hits only the second, so neighbours never both match.
    CGUIElementFake* At(int x, int y)
    {
        // Where rectangles overlap, the one placed first wins, so a widget meant to lie on top
        // must be placed earlier.
        for (auto& [element, rect] : m_places)
            if (x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom)
                return element;
        return nullptr;
    }
    Log* m_log;
    // Owns the widgets. The raw pointers in focus and m_places, and those tests hold, stay valid
    // as other widgets are added, since each widget has its own allocation.
    std::map<std::string, std::unique_ptr<CGUIElementFake>> m_elements;
    std::vector<std::pair<CGUIElementFake*, CBigRect>> m_places;
};

// Holds deck state that tests set directly and the application object reads and changes through
// the port. No audio runs, so playing and velocity change only when someone writes them.
class FakeDecks : public CNullScratchDecks {
public:
    explicit FakeDecks(Log* log) : m_log(log) {}

    struct Deck {
        bool decoder = true;
        bool internal = true;
        bool relative = false;
        bool playing = false;
        bool sync = false;
        bool loopInAdjust = false;
        bool cuePreviewing = false;
        double velocity = 1.0;
        // Not owned and never dereferenced here, so a test may use any distinct non-null address
        // as a song.
        CSongInfo* song = nullptr;
        float noiseFloor = 130.0f;
    };
    // Valid indexes are 0 to 3.
    Deck decks[4];
    int gridEditDeck = -1;
    bool beatGridMode = false;
    bool tapMode = false;
    int tapDeck = 0;
    bool samplePlayer = false;
    // Deck commands are listed here, apart from the shared log. EjectAllDecks,
    // SamplePlayerStoreAndUnload and SetLinkFlag go to the shared log instead, where their order
    // against the other ports can be checked.
    std::vector<std::string> calls;

    bool HasDeckManager() override { return true; }
    // This and GetSong accept an index out of range and answer false or null. The accessors after
    // them index the array directly and need 0 to 3.
    bool HasDecoder(int d) override { return d >= 0 && d < 4 && decks[d].decoder; }
    CSongInfo* GetSong(int d) override { return d >= 0 && d < 4 ? decks[d].song : nullptr; }
    bool IsInternalMode(int d) override { return decks[d].internal; }
    bool IsRelativeMode(int d) override { return decks[d].relative; }
    void SetInternalMode(int d, bool on) override { decks[d].internal = on; }
    bool IsPlaying(int d) override { return decks[d].playing; }
    bool IsSyncFlagSet(int d) override { return decks[d].sync; }
    bool IsCuePreviewing(int d) override { return decks[d].cuePreviewing; }
    bool IsLoopInAdjust(int d) override { return decks[d].loopInAdjust; }
    double GetVelocity(int d) override { return decks[d].velocity; }
    void SetVelocity(int d, double v) override { decks[d].velocity = v; }
    void AdjustLoopPoint(int d, double ms) override
    {
        // The cast drops the fraction towards zero, so -12.7 is recorded as -12.
        calls.push_back("AdjustLoopPoint " + std::to_string(d) + " " + std::to_string(int(ms)));
    }
    void SetNoiseFloor(int d, float floor) override { decks[d].noiseFloor = floor; }
    float GetNoiseFloor(int d) override { return decks[d].noiseFloor; }
    bool LoadSongToDeck(int d, CSongInfo* song, CDeckSourceList*, int) override
    {
        // A null song means the deck is emptied, recorded as "none". The deck is updated as well,
        // so a later GetSong sees the result, and loading always succeeds.
        calls.push_back("Load " + std::to_string(d) + (song ? " song" : " none"));
        decks[d].song = song;
        return true;
    }
    void CloneDeck(int from, int to) override
    {
        // Records the request only; the song is not copied to the target deck.
        calls.push_back("Clone " + std::to_string(from) + " " + std::to_string(to));
    }
    void UndoLoad() override { calls.push_back("UndoLoad"); }
    void EjectAllDecks() override { m_log->push_back("decks.EjectAllDecks"); }
    void SamplePlayerStoreAndUnload() override { m_log->push_back("decks.SamplePlayerStoreAndUnload"); }
    bool SamplePlayerRemoveSong(CSongInfo*) override
    {
        calls.push_back("SamplePlayerRemoveSong");
        return false;
    }
    // The flag's value is left out, so the log tells which deck was addressed but not whether the
    // link went on or off.
    void SetLinkFlag(int d, bool) override { m_log->push_back("decks.SetLinkFlag " + std::to_string(d)); }
    int GetGridEditDeck() override { return gridEditDeck; }
    bool IsBeatGridModeEnabled() override { return beatGridMode; }
    bool IsTapMode() override { return tapMode; }
    int GetTapTempoDeck() override { return tapDeck; }
    bool HasSamplePlayer() override { return samplePlayer; }
    bool SamplePlayerKey(int key, bool down, bool cueKeysUseShift, int, bool) override
    {
        calls.push_back("SamplePlayerKey " + std::to_string(key) + (down ? " down" : " up") +
                        (cueKeysUseShift ? " shift" : ""));
        return true;
    }

private:
    Log* m_log;
};

class FakeLibrary : public CNullScratchLibrary {
public:
    explicit FakeLibrary(Log* log) : m_log(log) {}
    bool HasDatabase() override { return true; }
    bool HasCrateManager() override { return true; }
    void RemoveSong(CSongInfo*) override { m_log->push_back("library.RemoveSong"); }
    // Being in the map is what counts; the mapped number is not read. A song is enabled until its
    // pointer is added, and even disabled[s] = 0 disables it. The iTunes map works the same way.
    bool IsSongEnabled(CSongInfo* s) override { return !disabled.count(s); }
    bool IsSongFromiTunes(CSongInfo* s) override { return iTunes.count(s) != 0; }
    void RemoveSongsFromCrates(CContainerList*, bool) override { m_log->push_back("library.RemoveSongsFromCrates"); }
    void ForgetQueuedSong(CSongInfo*) override { m_log->push_back("library.ForgetQueuedSong"); }
    void StopRelocator() override { m_log->push_back("library.StopRelocator"); }
    void StartRelocator(const char16_t* path) override
    {
        // A null path is logged as "all", so a test can tell a full search from one limited to a
        // path.
        m_log->push_back(path ? "library.StartRelocator path" : "library.StartRelocator all");
    }
    void RelocateFile(const char16_t*) override { m_log->push_back("library.RelocateFile"); }
    void StopMigrator() override { m_log->push_back("library.StopMigrator"); }
    void SaveCrates() override { m_log->push_back("library.SaveCrates"); }
    void RequestBackups() override { m_log->push_back("library.RequestBackups"); }
    int GetDrivesWithUnseenDamage(const char16_t** names, int capacity) override
    {
        // Reports nothing when there is no damage or the caller's array has no room, so names is
        // never written beyond its capacity.
        if (!damaged || capacity < 1)
            return 0;
        // A string literal lives for the whole program, so the caller may keep the pointer.
        names[0] = u"USB";
        return 1;
    }
    void AcknowledgeLibraryDamage() override
    {
        m_log->push_back("library.AcknowledgeLibraryDamage");
        // Clearing the flag makes the next GetDrivesWithUnseenDamage return 0, so damage is
        // reported until it is acknowledged and not after.
        damaged = false;
    }
    bool damaged = false;  // a drive's library file was read with damage not yet shown
    bool HasRelocator() override { return true; }
    std::map<CSongInfo*, int> disabled;
    std::map<CSongInfo*, int> iTunes;

private:
    Log* m_log;
};

class FakeHardware : public CNullScratchHardware {
public:
    explicit FakeHardware(Log* log) : m_log(log) {}
    bool CreateLink() override
    {
        // Succeeds only if the test set linkAvailable beforehand. A failed attempt also clears a
        // link that existed.
        m_link = linkAvailable;
        return m_link;
    }
    bool HasLink() override { return m_link; }
    void DestroyLink() override
    {
        // Logged only when a link existed, so calling it twice in a row leaves one entry.
        if (m_link)
            m_log->push_back("hardware.DestroyLink");
        m_link = false;
    }
    int GetHardwareType() override { return type; }
    bool IsPhono() override { return phono; }
    void SetPhono(bool on) override { phono = on; }
    // Fixed: SetBufferSize only logs its argument, and reading the size back still gives 512.
    int GetBufferSize() override { return 512; }
    bool IsMixerDisconnected() override { return mixerDisconnected; }
    void RestartStream() override { m_log->push_back("hardware.RestartStream"); }
    void SetBufferSize(int size) override { m_log->push_back("hardware.SetBufferSize " + std::to_string(size)); }
    void StopComputerOutput() override { m_log->push_back("hardware.StopComputerOutput"); }
    void SetComputerOutputGain(float gain) override { outputGain = gain; }
    void StopMIDI() override { m_log->push_back("hardware.StopMIDI"); }
    void DetachFillerDisplays() override { m_log->push_back("hardware.DetachFillerDisplays"); }
    void RescanMIDI(bool connect) override
    {
        m_log->push_back(connect ? "hardware.RescanMIDI connect" : "hardware.RescanMIDI release");
    }
    void SetAnalyticsOptOut(bool out) override { optedOut = out; }
    bool linkAvailable = false;
    int type = 0;
    bool phono = false;
    bool mixerDisconnected = true;
    // Starts at a negative value so that a test can tell a gain of 0 from no gain having been set.
    float outputGain = -1.0f;
    bool optedOut = false;

private:
    Log* m_log;
    bool m_link = false;
};

// Every user-input event that reaches the bus, as "event deck value [property]".
class UserIOCapture : public CUserIOMessageReceiver {
public:
    UserIOCapture() : CUserIOMessageReceiver(kDefaultDecks, nullptr)
    {
        // The id range and the two trailing arguments must match those in the destructor, so that
        // each registration is taken back.
        for (int event = 0; event < kNumUserIOMessages; ++event)
            RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    ~UserIOCapture() override
    {
        // The bus must not keep a pointer to a destroyed receiver. A capture declared inside a
        // test body ends before TearDown deletes the bus, which this call depends on.
        for (int event = 0; event < kNumUserIOMessages; ++event)
            UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        std::string text = std::to_string(event) + " " + std::to_string(record->deck) + " ";
        // std::to_string prints floats with six decimals, so 0.5 becomes "0.500000". Text built by
        // Ev has whole numbers only and never equals a float record.
        if (record->kind == kUserIOFloatKind)
            text += std::to_string(record->GetFloat());
        else
            text += std::to_string(record->GetInt());
        // The suffix appears only for a positive property or when the record names another event
        // than the one delivered. Event 12 on deck 0 with value 1 and property 3 gives "12 0 1 p3
        // r12".
        if (record->property > 0 || record->event != event)
            text += " p" + std::to_string(record->property) + " r" + std::to_string(record->event);
        seen.push_back(text);
        return true;
    }
    std::vector<std::string> seen;
};

// The application messages of the given ids that reach the bus, as "message value".
class MessageCapture : public CMessageReceiver {
public:
    explicit MessageCapture(std::vector<int> ids) : m_ids(std::move(ids))
    {
        // The ids are kept as a member because the destructor has to unregister exactly the same
        // ones.
        for (int id : m_ids)
            RegisterForAppMessage(id, this);
    }
    ~MessageCapture() override
    {
        for (int id : m_ids)
            UnregisterFromAppMessage(id, this);
    }
    bool Receive(int message, intptr_t value, void*) override
    {
        seen.push_back(std::to_string(message) + " " + std::to_string(value));
        return false;
    }
    // True if the pair was seen at any time since the list was last cleared. Neither order nor
    // repetition is checked; compare seen directly for those.
    bool Saw(int message, intptr_t value) const
    {
        const std::string want = std::to_string(message) + " " + std::to_string(value);
        for (const auto& s : seen)
            if (s == want)
                return true;
        return false;
    }
    std::vector<std::string> seen;

private:
    std::vector<int> m_ids;
};

inline std::string Ev(int event, int deck, int value)
{
    // Same layout as UserIOCapture gives an integer event without suffix: Ev(5, 1, 0) is "5 1 0".
    return std::to_string(event) + " " + std::to_string(deck) + " " + std::to_string(value);
}

// A bus, a preferences store, the four fake ports and the application object over them.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure leaves SetUp here, and gtest then skips the test body.
        ASSERT_TRUE(m_temp.IsValid());
        nuvio_test::CreateBusSingletons();
        // The ports are borrowed pointers into this fixture. They must be in place before App()
        // builds the object over them.
        SetScratchPorts({&gui, &decks, &library, &hardware});
        // No controller (the bus value the application object reads).
        SetCurrentControllerMode(ControllerMode::kDisconnected);
    }
    void TearDown() override
    {
        // The object goes first, while its ports and the bus still exist; after that the ports are
        // cleared, so none of them points into a fixture about to be destroyed.
        scratch.reset();
        SetScratchPorts({});
        SetCurrentControllerMode(ControllerMode::kNone);
        nuvio_test::DeleteBusSingletons();
    }
    // Made on demand so a test can lay out widgets and settings first.
    CScratch& App()
    {
        // Later calls return the same object. Tests that use scratch directly must call App() once
        // before, as the pointer is null until then.
        if (!scratch)
            scratch = std::make_unique<CScratch>(CBigRect(0, 0, 1024, 700));
        return *scratch;
    }

    // Declared before m_xdg, whose initialiser reads the folder's path; members are built in the
    // order they are declared.
    nuvio_test::ScopedTempFolder m_temp{"nuvio-scratch"};
    // XDG_CONFIG_HOME is the base directory for user configuration, so settings written by a test
    // stay in its temporary folder, away from the user's own.
    nuvio_test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_temp.Path().string()};
    // Declared ahead of the fakes, which hold its address, so it is destroyed after them.
    Log log;
    FakeGUI gui{&log};
    FakeDecks decks{&log};
    FakeLibrary library{&log};
    FakeHardware hardware{&log};
    std::unique_ptr<CScratch> scratch;
};

}  // namespace scratchtest
