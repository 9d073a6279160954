// The recording panel: the layout places it by its id with the widgets it made inside; the source,
// the bit depth and the file format of the setup menus reach the mix recorder; Return in the name box
// saves, Escape does not, and a save that fails keeps the typed name.

#include "screens/deck/gui_recording_manager.h"
#include "waveform_test_support.h"

#include "audio/native_mixer.h"
#include "audio/record_send.h"
#include "audio/recording_manager.h"
#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "formats/wave_info.h"
#include "gui/gui_displays.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "screens/deck/gui_level_meter.h"
#include "tests/support/null_hooks.h"
#include "tests/support/null_mixer_host.h"
#include "tests/support/scoped_temp.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Drives a recording panel inside a real layout manager and checks it through getters, a recorder
// and the app messages it sends. The fixture makes and registers the panel first, then loads
// layout text that names it by id and gives it two setup menus. Tests pick a menu item or fill the
// name box, send the matching message by hand and read the result back from the recorder or the
// log. Recorders belong to the single tests and reach the panel through SetRecorder, while the
// layout manager is also published through a global that has to be set before the panel is
// constructed.
class Log : public CMessageReceiver {
public:
    // Keeps the message number alone and drops value and sender, so tests can compare counts but
    // not arguments.
    bool Receive(int message, intptr_t, void*) override
    {
        seen.push_back(message);
        return false;
    }
    // Adds 1 for each stored number that matches, so {A, B, A} gives 2 for A and 0 for a message
    // never received. No test clears the log, so a count covers the whole test body up to that
    // point.
    int Count(int message) const
    {
        int n = 0;
        for (int m : seen)
            n += m == message;
        return n;
    }
    std::vector<int> seen;
};

class RecordingPanelTest : public ScreensTest {
protected:
    // The order matters: the global layout manager, then the panel whose constructor registers
    // through it, then the text that refers to the panel, then the menu items, which need the
    // menus the text creates.
    void SetUp() override
    {
        ScreensTest::SetUp();
        ASSERT_TRUE(InitPlatformLayer(&m_canvas));
        m_layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 800, 200));
        gLayoutManager = m_layout.get();
        // The callback reads the global at the moment it is called, so gLayoutManager has to be
        // valid while the panel hands over its inner widgets.
        panel = new CGUIRecordingManager([](CGUIElement* widget) { gLayoutManager->RegisterElement(widget); });
        m_layout->RegisterElement(panel);
        m_layout->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
            <CGUIRecordingManager id="Recording Manager" min_width="300"/>
            <CGUIPopupMenu id="Record Bit Depth" render="true"/>
            <CGUIPopupMenu id="Record Format" render="true"/>
          </CGUIVerticalFlowContainer>)");
        // Tests choose by position, so the order of these items is part of the fixture: index 0 is
        // 16 bit and 1 is 24 bit, and below 0 is AIFF and 1 is WAVE.
        for (const char16_t* item : {u"16 Bit", u"24 Bit"})
            Menu(u"Record Bit Depth")->AddItem(item, false);
        for (const char16_t* item : {u"AIFF", u"WAVE"})
            Menu(u"Record Format")->AddItem(item, false);
        Menu(u"Record Bit Depth")->SetOneOnly(true);
        Menu(u"Record Format")->SetOneOnly(true);
        // Registered last, so messages sent while the panel and its menus are being built do not
        // count.
        for (int id : {kSaveAudioRecording, kLocateTrackInRecordings, kRecordMixSelected})
            RegisterForAppMessage(id, &log);
    }
    void TearDown() override
    {
        // The log is a fixture member and the bus holds its address, so it leaves the bus before
        // the fixture is destroyed.
        for (int id : {kSaveAudioRecording, kLocateTrackInRecordings, kRecordMixSelected})
            UnregisterFromAppMessage(id, &log);
        panel->SetRecorder(nullptr);
        // Cleared before the layout is destroyed, so the global does not point at a dead object in
        // between.
        gLayoutManager = nullptr;
        m_layout.reset();
        ScreensTest::TearDown();
    }
    // Gives null for an unknown name or an element that is no popup menu. The tests use the result
    // unchecked, so a name here has to match an id in the text loaded by SetUp.
    CGUIPopupMenu* Menu(const char16_t* name) { return dynamic_cast<CGUIPopupMenu*>(m_layout->FindElement(name)); }

    platform::PlatformCanvas m_canvas{800, 200};
    std::unique_ptr<CGUILayoutManager> m_layout;
    CGUIRecordingManager* panel = nullptr;
    Log log;
};

TEST_F(RecordingPanelTest, TheLayoutPlacesThePanelWhichHoldsItsNamedWidgets)
{
    ASSERT_EQ(m_layout->FindElement(u"Recording Manager"), panel);
    EXPECT_EQ(panel->GetParent(), m_layout->GetRoot()) << "placed through its registered id";
    EXPECT_EQ(panel->GetMinWidth(), 300) << "with the tag's attributes";
    struct Named {
        const char16_t* name;
        CGUIElement* widget;
    };
    for (const Named& n :
         {Named{u"Audio Record Button", panel->GetRecordButton()}, Named{u"Audio Save Button", panel->GetSaveButton()},
          Named{u"Mic Save Box", panel->GetNameBox()}, Named{u"Record Input Select Menu", panel->GetSourceMenu()},
          Named{u"Audio Record Source", panel->GetSourceBox()}, Named{u"Mic Display Time", panel->GetTimeDisplay()},
          Named{u"Recording Meter A", panel->GetMeter(0)}, Named{u"Recording Meter B", panel->GetMeter(1)},
          Named{u"Recording Take Indicator", panel->GetTakeLamp()}}) {
        // The failure text is the first eight characters of the name, narrowed one by one, so a
        // name added to the table needs at least eight.
        EXPECT_EQ(m_layout->FindElement(n.name), n.widget) << std::string(n.name, n.name + 8);
        EXPECT_EQ(n.widget->GetParent(), panel) << "the panel holds its own widgets";
    }
    EXPECT_NE(m_layout->FindElement(u"Record Source Menu Image"), nullptr);
    // The computer alone records the mix.
    ASSERT_EQ(panel->GetSourceMenu()->GetItemCount(), 1);
    EXPECT_TRUE(panel->GetSourceMenu()->IsItemTicked(std::u16string(u"mix")));
    // Read without the escapes these are nine characters, the ones Windows does not allow in a
    // file name.
    EXPECT_EQ(panel->GetNameBox()->GetRefusedCharacters(), u"\\/:*?\"<>|");
}

TEST_F(RecordingPanelTest, SourceBitDepthAndFormatReachTheRecorder)
{
    CRecordingManager recorder(nullptr);
    panel->SetRecorder(&recorder);
    panel->ApplyRecordSource();
    EXPECT_EQ(recorder.GetSource(), 0);
    EXPECT_EQ(recorder.GetFormatCode(), 1) << "16-bit until 24 is chosen";
    EXPECT_EQ(panel->GetSourceBox()->GetMessage(), u"mix");
    // A lower bound, because the test does not fix how often the panel announces the choice.
    EXPECT_GE(log.Count(kRecordMixSelected), 1);

    Menu(u"Record Bit Depth")->SelectIndex(1);
    // The message carries neither a value nor a sender and is the same for both choices, so the
    // panel has to read the depth from the menu's own selection.
    SendAppMessage(kRecordBitDepthMenu, 0, nullptr);
    EXPECT_EQ(panel->GetBitDepthCode(), 2);
    EXPECT_EQ(recorder.GetFormatCode(), 2);
    Menu(u"Record Bit Depth")->SelectIndex(0);
    SendAppMessage(kRecordBitDepthMenu, 0, nullptr);
    EXPECT_EQ(recorder.GetFormatCode(), 1);

    Menu(u"Record Format")->SelectIndex(1);
    // Both formats are chosen in turn, so the check does not depend on which one a new recorder
    // starts with.
    SendAppMessage(kRecordFormatMenu, 0, nullptr);
    EXPECT_EQ(recorder.GetFileFormat(), CRecordingManager::kFileFormatWav);
    Menu(u"Record Format")->SelectIndex(0);
    SendAppMessage(kRecordFormatMenu, 0, nullptr);
    EXPECT_EQ(recorder.GetFileFormat(), CRecordingManager::kFileFormatAiff);
}

TEST_F(RecordingPanelTest, TheChosenDepthReachesTheGraphsRecordTap)
{
    nuvio_test::CNullMixerHost mixerHost;
    CNativeMixer mixer(mixerHost);
    // The record tap used below belongs to the graph, so the graph is built before the depth
    // changes.
    mixer.BuildMixGraph(true);
    CRecordingManager recorder(nullptr);
    mixer.SetRecordingManager(&recorder);
    panel->SetRecorder(&recorder);
    Menu(u"Record Bit Depth")->SelectIndex(1);
    SendAppMessage(kRecordBitDepthMenu, 0, nullptr);
    ASSERT_EQ(recorder.GetFormatCode(), 2);
    // The recorder takes (and meters) only blocks of its depth.
    float block[2 * 64];
    std::fill(std::begin(block), std::end(block), 0.25f);
    // 128 floats for 64 frames, two samples a frame, all at 0.25.
    mixer.GetGraph().GetRecordTap()->Process(block, 64);
    float level = 0.0f;
    EXPECT_TRUE(recorder.GetLevels(true, &level, nullptr, nullptr));
    // The variable starts at 0, so a positive level can only have come from the recorder having
    // accepted the block.
    EXPECT_GT(level, 0.0f);
    // The recorder is declared after the mixer and so dies first; the panel and the mixer let go
    // of it while it still exists.
    panel->SetRecorder(nullptr);
    mixer.SetRecordingManager(nullptr);
}

TEST_F(RecordingPanelTest, ReturnInTheNameBoxSavesEscapeDoesNotAndAFailedSaveKeepsTheName)
{
    CRecordingManager recorder(nullptr);
    panel->SetRecorder(&recorder);
    CGUIEditBox* box = panel->GetNameBox();
    box->SetText(u"Friday set");
    SendAppMessage(kEditBoxEscape, reinterpret_cast<intptr_t>(box), box);
    EXPECT_EQ(log.Count(kSaveAudioRecording), 0);
    CGUIEditBox other;
    // The message number is the same as for the name box, so the panel has to tell the boxes apart
    // by their address.
    SendAppMessage(kEditBoxReturn, reinterpret_cast<intptr_t>(&other), &other);
    EXPECT_EQ(log.Count(kSaveAudioRecording), 0) << "another box's Return";
    SendAppMessage(kEditBoxReturn, reinterpret_cast<intptr_t>(box), box);
    EXPECT_EQ(log.Count(kSaveAudioRecording), 1);
    // Nothing was recorded: nothing is saved, the name stays for another try.
    EXPECT_EQ(box->Text(), u"Friday set");
    EXPECT_EQ(log.Count(kLocateTrackInRecordings), 0);
    EXPECT_FALSE(panel->GetSaveButton()->GetState());
}

// The recording meters stand in for an empty deck's display: a deck emptied while the computer's
// own output is off shows its meter (A for the first deck, B for the others) and says so; a song on
// the deck, or the computer's output running, hides it.
TEST_F(RecordingPanelTest, TheMetersFollowAnEmptiedDeck)
{
    nuvio_test::ScopedTempFolder temp("nuvio-meters");
    const std::string path = (temp.Path() / "a.wav").string();
    // Writes one second of a mono tone. The skip leaves the test here, before any hook, manager or
    // receiver is installed, so nothing needs undoing.
    if (std::system(("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 1 sine 440 >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "sox is not installed";
    struct Hooks : CNullDeckHooks {
        bool IsStandalonePlayerRunning() override { return running; }
        bool running = false;
    } hooks;
    SetDeckHooks(&hooks);
    gUserIOManager = new CUserIOManager;
    gDeckManager = new CDeckManager(kDefaultDecks);
    // Widens byte by byte, which gives the right text for an ASCII path.
    const std::u16string wide(path.begin(), path.end());
    auto* song = new CWaveInfo(0, wide.c_str(), false);
    song->AddRef();
    // Unlike the fixture's log it keeps the value too, because 1 (show) and 0 (hide) are what the
    // steps compare.
    struct Shown : CMessageReceiver {
        bool Receive(int message, intptr_t value, void*) override
        {
            said.push_back({message, int(value)});
            return false;
        }
        std::vector<std::pair<int, int>> said;
    } shown;
    RegisterForAppMessage(kDisplayRecordingMeterA, &shown);
    RegisterForAppMessage(kDisplayRecordingMeterB, &shown);

    struct Step {
        const char* what;
        int deck;
        bool load;            // a song onto the deck, else it is emptied
        bool computerOutput;  // the computer's own output runs
        bool meterA, meterB;  // shown afterwards
        std::vector<std::pair<int, int>> said;
    } steps[] = {
        {"the first deck loaded", 0, true, false, false, true, {{kDisplayRecordingMeterA, 0}}},
        {"the first deck emptied", 0, false, false, true, true, {{kDisplayRecordingMeterA, 1}}},
        {"the second deck loaded", 1, true, false, true, false, {{kDisplayRecordingMeterB, 0}}},
        {"emptied while the computer plays", 1, false, true, true, false, {}},
        {"the fourth deck emptied", 3, false, false, true, true, {{kDisplayRecordingMeterB, 1}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Set before the load, since the panel decides about the meter while the deck changes.
        hooks.running = step.computerOutput;
        shown.said.clear();
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(step.deck, step.load ? song : nullptr, nullptr, true, nullptr, false));
        EXPECT_EQ(panel->GetMeter(0)->IsVisible(), step.meterA);
        EXPECT_EQ(panel->GetMeter(1)->IsVisible(), step.meterB);
        EXPECT_EQ(shown.said, step.said);
    }
    UnregisterFromAppMessage(kDisplayRecordingMeterA, &shown);
    UnregisterFromAppMessage(kDisplayRecordingMeterB, &shown);
    // The deck manager goes before the user I/O manager made ahead of it, and the hooks are
    // removed last, so they are in place during both destructors.
    delete gDeckManager;
    gDeckManager = nullptr;
    delete gUserIOManager;
    gUserIOManager = nullptr;
    song->Release();
    SetDeckHooks(nullptr);
}

}  // namespace

namespace {

// The name box gives up width when the window is too narrow for the whole row and takes its remembered
// width back when it widens again.
TEST_F(RecordingPanelTest, TheNameBoxNarrowsToFitAndGetsItsWidthBack)
{
    CGUIEditBox* box = panel->GetNameBox();
    const int full = panel->GetFileNameBoxFullWidth();
    // Makes sure the box can lose the 64 pixels expected below and still have a positive width.
    ASSERT_GT(full, 100);
    ASSERT_EQ(box->GetBounds().Width(), full);
    panel->Update();
    EXPECT_EQ(box->GetBounds().Width(), full) << "room enough at 800 pixels";
    // The row's right end with a full box, used to derive the narrow window and to check that the
    // row returns to the same place.
    const int end = panel->GetTakeLamp()->GetBounds().right;

    const int narrow = end - 60;  // 60 pixels too narrow for the row with a full box
    m_layout->SetWindowRect(CBigRect(0, 0, narrow, 200));
    panel->Update();
    // The last widget has to end 4 pixels inside the window: with the window at end - 60 its right
    // edge may be at most end - 64, so the box gives up 60 + 4 = 64.
    EXPECT_EQ(box->GetBounds().Width(), full - 64);
    EXPECT_LE(panel->GetTakeLamp()->GetBounds().right + 4, narrow) << "the row's last widget stays in the window";
    // A second refresh at the same width must neither shrink the box further nor let it grow back
    // and start to alternate.
    panel->Update();
    EXPECT_EQ(box->GetBounds().Width(), full - 64) << "steady once it fits";

    m_layout->SetWindowRect(CBigRect(0, 0, 800, 200));
    panel->Update();
    EXPECT_EQ(box->GetBounds().Width(), full);
    EXPECT_EQ(panel->GetTakeLamp()->GetBounds().right, end);
}

}  // namespace
