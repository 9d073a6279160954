// Mouse and drag routing of the application object, the battery warning, and the library commands
// and views.
#include "scratch_fakes.h"

#include "app/gui_hooks.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_hooks.h"

#include <filesystem>
#include <fstream>

namespace scratchtest {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class ScratchInput : public ScratchTest {};

// Follows a press from the root rectangle through the overlay, the modal element and the widget
// under the pointer, checking both the widget's calls and the message sent on the bus.
TEST_F(ScratchInput, MouseGoesToTheWidgetUnderThePointerOrTheModalElement)
{
    CGUIElementFake* button = gui.Add("Play Button", kPlayForwardA);
    gui.Place(button, CBigRect(10, 10, 50, 50));
    MessageCapture messages({kPlayForwardA});
    App();

    EXPECT_TRUE(scratch->MouseDown(20, 20, 0x80));
    EXPECT_EQ(scratch->GetCapturedElement(), E(button));
    EXPECT_TRUE(messages.Saw(kPlayForwardA, 0x2080)) << "the press carries 0x2000";
    scratch->MouseDrag(25, 25);
    // MouseUp takes no modifiers, so the 0x80 seen in the release was remembered from the press:
    // 0x2080 without 0x2000 and bit 0 is 0x80, and adding 0x4000 gives 0x4080.
    scratch->MouseUp(25, 25);
    EXPECT_EQ(scratch->GetCapturedElement(), nullptr);
    EXPECT_TRUE(messages.Saw(kPlayForwardA, 0x4080)) << "the release: 0x2000 and bit 0 cleared, 0x4000 added";
    // The same values in decimal: 8320 is 0x2080 and 16512 is 0x4080.
    EXPECT_EQ(button->calls, (std::vector<std::string>{"MouseDown 8320", "MouseDrag", "MouseUp 16512"}));

    // Outside every widget nothing is captured and the following release sends nothing.
    messages.seen.clear();
    // This point is inside the 1024 by 700 root but outside the button's rectangle, so it tests a
    // missing widget and not a missing window.
    EXPECT_FALSE(scratch->MouseDown(500, 500, 0));
    EXPECT_EQ(scratch->GetCapturedElement(), nullptr);
    scratch->MouseUp(500, 500);
    EXPECT_TRUE(messages.seen.empty());
    // Outside the root rectangle the click is not used at all.
    EXPECT_FALSE(scratch->MouseDown(2000, 20, 0));

    // The MIDI-learn overlay sees the press first.
    gui.midiOverlayTakes = true;
    // Emptied so that the checks below see only calls made after this point; it is not cleared
    // again before the wheel test.
    button->calls.clear();
    EXPECT_TRUE(scratch->MouseDown(20, 20, 0));
    EXPECT_TRUE(button->calls.empty());
    gui.midiOverlayTakes = false;

    // A modal element takes every press, wherever it is.
    CGUIElementFake* popup = gui.Add("Popup");
    // The return value is the modal element that was replaced, null here because there was none.
    EXPECT_EQ(scratch->SetModalElement(E(popup)), nullptr);
    EXPECT_TRUE(scratch->MouseDown(500, 500, 0));
    // The popup was never placed, so a point lookup could not have found it. 8192 is 0x2000 with
    // no modifiers.
    EXPECT_EQ(popup->calls.front(), "MouseDown 8192");
    EXPECT_TRUE(button->calls.empty());
    scratch->Update();
    EXPECT_EQ(gui.updates, 1);

    // The wheel reaches the modal element first (a scrolled part of a popup); what it leaves goes to the
    // widget under the pointer.
    EXPECT_TRUE(scratch->VerticalWheel(20, 20, 17));
    EXPECT_EQ(popup->calls.back(), "VerticalWheel 17");
    EXPECT_TRUE(button->calls.empty());
    popup->takesWheel = false;
    // The popup is still asked and records the call, but its refusal passes the wheel on to the
    // button at this point.
    EXPECT_TRUE(scratch->VerticalWheel(20, 20, -17));
    // Comparing the whole list also shows that no press reached the button while the popup was
    // modal.
    EXPECT_EQ(button->calls, std::vector<std::string>{"VerticalWheel -17"});
}

TEST_F(ScratchInput, DragsEnterLeaveAndDrop)
{
    CGUIElementFake* crates = gui.Add("Crates");
    CGUIElementFake* decksView = gui.Add("Deck A");
    gui.Place(crates, CBigRect(0, 0, 100, 100));
    // The two rectangles meet at x = 100, which belongs to this one.
    gui.Place(decksView, CBigRect(100, 0, 200, 100));
    App();
    // The drag carries no files, which is why the drop below is recorded as a bare "Drop".
    auto* drag = NewFileDrag();
    scratch->TrackDragOver(drag, 10, 10);
    scratch->TrackDragOver(drag, 20, 10);
    scratch->TrackDragOver(drag, 150, 10);
    // Three moves, the first two over Crates, leave one DragEnter, two DragWithin and one
    // DragLeave: moving inside a widget does not enter it again.
    EXPECT_EQ(crates->calls, (std::vector<std::string>{"DragEnter", "DragWithin", "DragWithin", "DragLeave"}));
    EXPECT_EQ(scratch->GetDragHoverElement(), E(decksView));
    EXPECT_TRUE(scratch->CanDropPayloadAt(drag, 150, 10));
    // y = 500 lies below both rectangles, so there is no target to ask.
    EXPECT_FALSE(scratch->CanDropPayloadAt(drag, 150, 500));
    EXPECT_TRUE(scratch->DropPayloadAt(drag, 150, 10));
    EXPECT_EQ(scratch->GetDragHoverElement(), nullptr);
    EXPECT_EQ(decksView->calls.back(), "Drop");
    decksView->acceptsDrop = false;
    EXPECT_FALSE(scratch->DropPayloadAt(drag, 150, 10));
    drag->Release();  // taken or not, the drag stays its holder's
}

TEST_F(ScratchInput, AWindowDragIsModalButDropsOnTheWidgetUnderThePointer)
{
    // The toolkit's questions go to the application object: a drag is the modal element while it
    // lives (every press goes to it), yet its drop, its hover and its end reach the widgets under the
    // pointer; the earlier modal element comes back when it is gone.
    CGUIElementFake* trackList = gui.Add("Track List");
    gui.Place(trackList, CBigRect(0, 0, 200, 100));
    CGUIElementFake* popup = gui.Add("Popup");
    App();
    // Sends the toolkit's questions to the application object. The setting is global, so it is
    // reset at the end to keep it out of later tests.
    SetGUIHooks(&ApplicationGUIHooks());
    scratch->SetModalElement(E(popup));
    // Constructing the drag makes it the modal element, as the check below shows. It is a real
    // toolkit object and not a fake widget, so no press may be sent while it lives: FakeGUI would
    // cast it to CGUIElementFake.
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    EXPECT_EQ(scratch->GetModalElement(), drag);
    GetGUIHooks().UpdateDragTarget(drag, 20, 20);
    EXPECT_EQ(scratch->GetDragHoverElement(), E(trackList));
    GetGUIHooks().UpdateDragTarget(drag, -1, -1);  // the pointer left the window
    EXPECT_EQ(scratch->GetDragHoverElement(), nullptr);
    trackList->acceptsDrop = false;
    // The refusal comes back as false, though the widget was asked and recorded the drop.
    EXPECT_FALSE(GetGUIHooks().DropDrag(drag, 30, 30));
    EXPECT_EQ(trackList->calls.back(), "Drop");
    EXPECT_TRUE(popup->calls.empty());
    // Gives up the reference taken above; once the drag is gone the popup is modal again.
    drag->Release();
    EXPECT_EQ(scratch->GetModalElement(), E(popup));
    SetGUIHooks(nullptr);
}

TEST_F(ScratchInput, BatteryWarning)
{
    CGUIElementFake* warning = gui.Add("Power Warning");
    App();
    scratch->SetBatteryWarning(true, 17);
    EXPECT_TRUE(warning->visible && warning->takesUpSpace);
    EXPECT_EQ(warning->text, u"Battery 17%");
    scratch->SetBatteryWarning(false, 90);
    // Both flags must be off: the widget is hidden and also gives up its space in the layout.
    EXPECT_FALSE(warning->visible || warning->takesUpSpace);
    EXPECT_FALSE(scratch->IsBatteryWarningShown());
}

TEST_F(ScratchInput, RemovingSongsEmptiesEveryDeckHoldingThemFirst)
{
    // Invented addresses that serve as identities. The fakes only compare and store them, so
    // nothing here may read through them.
    CSongInfo* shared = reinterpret_cast<CSongInfo*>(0x100);
    CSongInfo* fromiTunes = reinterpret_cast<CSongInfo*>(0x200);
    CSongInfo* disabled = reinterpret_cast<CSongInfo*>(0x300);
    decks.decks[0].song = shared;
    decks.decks[2].song = shared;
    decks.decks[1].song = fromiTunes;
    library.iTunes[fromiTunes] = 1;
    library.disabled[disabled] = 1;
    CContainerList songs;
    songs.AddTail(shared);
    songs.AddTail(fromiTunes);
    songs.AddTail(disabled);
    App();
    // Cleared after App(), so calls made while the object was built do not count.
    log.clear();
    EXPECT_TRUE(SendAppMessage(kRemoveSongs, reinterpret_cast<intptr_t>(&songs), nullptr));
    // Three songs were sent, but only the shared one is taken off decks 0 and 2 and out of the
    // sample player. The iTunes song and the disabled song cause no deck calls.
    EXPECT_EQ(decks.calls, (std::vector<std::string>{"Load 0 none", "Load 2 none", "SamplePlayerRemoveSong"}));
    // The crates are handled once for the whole list, while the other two calls are made for the
    // one song that is really removed.
    EXPECT_EQ(log, (std::vector<std::string>{"library.RemoveSongsFromCrates", "library.ForgetQueuedSong",
                                             "library.RemoveSong"}));
    EXPECT_EQ(decks.decks[1].song, fromiTunes) << "an iTunes song stays";
}

TEST_F(ScratchInput, RecyclingMovesTheSongsFileToTheTrashLast)
{
    // Notes at each library step whether the file still exists, which is how the test proves that
    // the file is moved last.
    struct PathLibrary : FakeLibrary {
        using FakeLibrary::FakeLibrary;
        // The application object gets the wide path, while the checks use the narrow one in file;
        // both must name the same file.
        const char16_t* GetSongPath(CSongInfo*) override { return path.c_str(); }
        void RemoveSongFromCrates(CSongInfo*) override
        {
            order.push_back(std::filesystem::exists(file) ? "crates, file there" : "crates");
        }
        void RemoveSong(CSongInfo*) override
        {
            order.push_back(std::filesystem::exists(file) ? "database, file there" : "database");
        }
        std::u16string path;
        std::string file;
        std::vector<std::string> order;
    };
    // The freedesktop trash lies under XDG_DATA_HOME. Pointing it and HOME into the temporary
    // folder keeps the test file out of the user's own trash.
    nuvio_test::ScopedEnv home("HOME", m_temp.Path().string());
    nuvio_test::ScopedEnv data("XDG_DATA_HOME", (m_temp.Path() / "data").string());
    PathLibrary pathLibrary(&log);
    pathLibrary.file = (m_temp.Path() / "song.mp3").string();
    std::ofstream(pathLibrary.file) << "audio";
    pathLibrary.path = CWideString(pathLibrary.file.c_str()).GetString();
    // Replaces the plain library that SetUp installed, and must come before App() builds the
    // object.
    SetScratchPorts({&gui, &decks, &pathLibrary, &hardware});
    CSongInfo* song = reinterpret_cast<CSongInfo*>(0x100);
    CContainerList songs;
    songs.AddTail(song);
    App();
    SendAppMessage(kRecycleSongs, reinterpret_cast<intptr_t>(&songs), nullptr);
    EXPECT_EQ(pathLibrary.order, (std::vector<std::string>{"crates, file there", "database, file there"}));
    EXPECT_FALSE(std::filesystem::exists(pathLibrary.file)) << "in the trash now";
    // pathLibrary is local and ends with this body, before TearDown runs, so the object using it
    // has to be destroyed here.
    scratch.reset();
}

TEST_F(ScratchInput, LibraryQueriesAndViews)
{
    App();
    // Starts as false so that the true below can only have been written by the handler through the
    // address it is sent.
    bool allowed = false;
    SendAppMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&allowed), nullptr);
    EXPECT_TRUE(allowed) << "no protect button: deleting allowed";
    // Added after App(), so the check below passes only if the button is looked up when the
    // message arrives.
    gui.Add("Protect Library Button")->state = true;
    SendAppMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&allowed), nullptr);
    EXPECT_FALSE(allowed);
    EXPECT_FALSE(SendAppMessage(kQueryDeleteMode, 0, nullptr)) << "a null pointer is ignored";

    gui.Add("Main Library");
    CGUIElementFake* browse = gui.Add("Browse Button");
    const char* others[] = {"Import Button",   "Recently Played Button", "Prepare Button",
                            "Hardware Button", "Video Button",           "Sample Player Button"};
    for (const char* name : others)
        gui.Add(name)->state = true;
    MessageCapture focus({kFocusOnBrowsePanel});
    SendAppMessage(kOpenBrowsePanel, 0, nullptr);
    EXPECT_TRUE(browse->state);
    for (const char* name : others)
        EXPECT_FALSE(gui.Get(name)->state) << name;
    EXPECT_TRUE(focus.Saw(kFocusOnBrowsePanel, 0));
    bool open = false;
    SendAppMessage(kIsBrowsePanelOpen, reinterpret_cast<intptr_t>(&open), nullptr);
    EXPECT_TRUE(open);

    // kCratesMode hides the panels and sets the tabs.
    CGUIElementFake* crates = gui.Add("Crates Button");
    CGUIElementFake* toggle = gui.Add("Crates Toggle Button");
    log.clear();
    SendAppMessage(kCratesMode, 1, nullptr);
    EXPECT_TRUE(crates->state);
    EXPECT_TRUE(toggle->state);
    EXPECT_FALSE(browse->state);
    EXPECT_FALSE(gui.panels[kFilesPanel] || gui.panels[kPreparePanel] || gui.panels[kHistoryPanel]);
    EXPECT_EQ(log, (std::vector<std::string>{"gui.FocusCrates"}));

    // Track scrolling sends arrow keys to the focus; 0 only focuses the track list.
    CGUIElementFake* list = gui.Add("Track List");
    // Set directly, without going through SetFocus, since the scroll message sends its keys to
    // whatever has the focus.
    gui.focus = list;
    log.clear();
    SendAppMessage(kTrackScroll, 0, nullptr);
    EXPECT_TRUE(list->calls.empty());
    EXPECT_EQ(log, (std::vector<std::string>{"gui.FocusTrackList"}));
    SendAppMessage(kTrackScroll, -2, nullptr);
    // The size of the value is the number of presses: -2 gives two KeyDown calls, each with
    // modifiers 0.
    EXPECT_EQ(list->calls, (std::vector<std::string>{"KeyDown 126 0", "KeyDown 126 0"}));
    list->calls.clear();
    SendAppMessage(kMidi_Library_Up, 0, nullptr);
    EXPECT_EQ(list->calls, (std::vector<std::string>{"KeyUp 126"})) << "a zero value sends only the release";
}

TEST_F(ScratchInput, DropsOnTheRelocateButtonSearchByPathOnly)
{
    CGUIElementFake* relocate = gui.Add("Relocate Lost Files Button");
    App();
    std::unique_ptr<CGUIDragonDrop> owned(NewFileDrag());
    CGUIDragonDrop& drop = *owned;
    const CWideString folder(m_temp.Path().string().c_str());
    AddDroppedFile(folder.GetString(), &drop);
    ASSERT_EQ(DroppedFiles(&drop).size(), 1u);
    log.clear();
    // The message carries the drag's address as its value and the widget it was dropped on as its
    // pointer.
    SendAppMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(&drop), E(relocate));
    // The search already running is stopped before the new one starts, and "path" rather than
    // "all" shows it is limited to the dropped folder.
    EXPECT_EQ(log, (std::vector<std::string>{"library.StopRelocator", "library.StartRelocator path"}));
    EXPECT_TRUE(relocate->state);
}

}  // namespace
}  // namespace scratchtest
