// The main screen's deck area of our layout document: every tag builds a widget, every skin image it
// names exists in both colour profiles, the names code looks up resolve to their classes, each deck
// view fits the window without a control sticking out of its panel, and the mixer's and decks'
// controls reach the audio engine through their user-input events.

#include "tests/support/null_hooks.h"
#include "audio/crossfader.h"
#include "audio/fader.h"
#include "audio/filter_component.h"
#include "audio/mix_graph.h"
#include "audio/mix_graph_controllers.h"
#include "deck/analysis/batch_analyser.h"
#include "deck/block_format.h"
#include "formats/wave_info.h"
#include "app/application_controls.h"
#include "app/layer_hooks.h"
#include "app/layout_gui.h"
#include "app/startup.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "controls/deck_view_control.h"
#include "controls/supported_controllers.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/preferences.h"
#include "gui/color_manager.h"
#include "gui/gui_container.h"
#include "gui/gui_hooks.h"
#include "gui/gui_knob.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_blob_cipher.h"
#include "gui/layout_document.h"
#include "gui/layout_loader.h"
#include "gui/layout_manager.h"
#include "gui/skin_images.h"
#include "gui/gui_progress_bar.h"
#include "library/song_review_manager.h"
#include "midi/midi_firmware_screen.h"
#include "midi/midi_hooks.h"
#include "midi/midi_input_manager.h"
#include "tests/support/golden.h"
#include "platform/canvas.h"
#include "screens/deck/deck_widget_factory.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_buffer_draw_task.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_cpu_meter.h"
#include "screens/deck/gui_deck_target.h"
#include "screens/deck/gui_deck_view_grid.h"
#include "screens/deck/gui_effects_info_display.h"
#include "screens/deck/gui_hold_indicator.h"
#include "screens/deck/gui_info_display.h"
#include "screens/deck/gui_key_info_display.h"
#include "screens/deck/gui_level_meter.h"
#include "screens/deck/gui_marker.h"
#include "screens/deck/gui_master_clock.h"
#include "controls/info_display_control.h"
#include "gui/gui_text_button.h"
#include "screens/deck/gui_platter_control.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/gui_tap_tempo_control.h"
#include "screens/library/gui_batch_analyser_manager.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_song_review_manager.h"
#include "tests/screens/deck/synthetic_deck.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class DeckScreenHooks : public CNullGUIHooks {
public:
    CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                              const char16_t* const* values) override
    {
        return CreateDeckScreenWidget(tag, count, names, values);
    }
    bool IsWidgetTag(const char16_t* tag) override { return IsDeckScreenWidgetTag(tag); }
};

void CollectOverflows(CGUIElement* element, const CBigRect& outer, std::vector<std::string>* out);

class MainScreenLayout : public ::testing::Test {
protected:
    // The layout on a fresh canvas of the size, in the horizontal view whatever an earlier test stored.
    void LoadFreshWindow(platform::PlatformCanvas* canvas, int width, int height)
    {
        ASSERT_TRUE(InitPlatformLayer(canvas));
        Load(width, height);
        ShowView(0);
    }
    // No shown element leaves its parent or the window.
    void ExpectNothingOverflows()
    {
        std::vector<std::string> overflows;
        CollectOverflows(m_manager->GetRoot(), m_manager->GetWindowRect(), &overflows);
        EXPECT_TRUE(overflows.empty()) << overflows.size() << " overflow, first: " << overflows.front();
    }
    void SetUp() override
    {
        gMessageDispatcher = new CMessageDispatcher;
        gUserIOManager = new CUserIOManager;
        ASSERT_TRUE(InitPlatformLayer(&m_canvas));
        CColorManager::Reset();
        SetGUIHooks(&m_hooks);
        m_view = std::make_unique<CUserIOConnectionControl>(kDefaultDecks, nullptr);
    }
    void TearDown() override
    {
        m_manager.reset();
        m_view.reset();
        SetControlsHooks(nullptr);
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        gMessageDispatcher->Clear();
        delete gUserIOManager;
        gUserIOManager = nullptr;
        delete gMessageDispatcher;
        gMessageDispatcher = nullptr;
    }
    void Load(int width, int height)
    {
        m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, width, height));
        m_manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
        ASSERT_EQ(m_manager->GetLoadError(), "");
        SendAppMessage(kMainScreen, 1, nullptr);
        Settle();
    }
    // Publishes the outputs and lets every posted relayout run, as the frame loop does.
    void Settle()
    {
        for (int round = 0; round < 8; ++round) {
            gUserIOManager->PublishOutputs();
            gMessageDispatcher->DeliverPosted();
            m_manager->SetWindowRect(m_manager->GetWindowRect());
        }
    }
    void ShowView(int view)
    {
        SendUserIOInt(kLayoutOptions, 0, view, kDefaultDecks, true);
        Settle();
    }
    template <typename T>
    T* Find(const char16_t* name)
    {
        return dynamic_cast<T*>(m_manager->FindElement(name));
    }
    // Draws the whole window, its clock at 12:00 and its processor meter at a third (a picture follows
    // neither the time of day nor the machine's load).
    void DrawWholeWindow()
    {
        HoldStill();
        BeginWindowDrawing();
        m_manager->GetRoot()->SetDirty(true);
        m_manager->GetRoot()->Draw();
        EndWindowDrawing();
    }
    void HoldStill()
    {
        if (auto* clock = Find<CGUIMessageBox>(u"Clock"))
            clock->SetMessage(u"12:00");
        if (auto* meter = Find<CGUICPUMeter>(u"CPU Meter"))
            meter->SetValue(0.33f);
    }

    platform::PlatformCanvas m_canvas{1920, 1080};
    DeckScreenHooks m_hooks;
    std::unique_ptr<CUserIOConnectionControl> m_view;
    std::unique_ptr<CGUILayoutManager> m_manager;
};

// The joined, deciphered document.
std::string LayoutText()
{
    CLayoutBlobCipher cipher(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    return cipher.Ok() ? cipher.Text() : std::string();
}

const TiXmlElement* FindById(const TiXmlElement* element, const char* id)
{
    if (const char* value = element->Attribute("id"); value && std::string(value) == id)
        return element;
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (const TiXmlElement* found = FindById(child, id))
            return found;
    return nullptr;
}

void CheckTagsAndImages(const TiXmlElement* element, std::set<std::string>* unknown, std::set<std::string>* images)
{
    // Structure, and the panels code makes and the layout only places by their ids.
    static const std::set<std::string> kStructural = {"ACTION", "TAB", "TITLE", "BODY", "CGUIRecordingManager"};
    const std::string tag = element->Value();
    const std::u16string wide(tag.begin(), tag.end());
    if (!kStructural.count(tag) && !CLayoutLoader::IsKnownTag(wide.c_str()) && !IsDeckScreenWidgetTag(wide.c_str()))
        unknown->insert(tag);
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        const std::string value = a->Value();
        if (value.size() > 4 && value.compare(value.size() - 4, 4, ".png") == 0)
            images->insert(value);
    }
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        CheckTagsAndImages(child, unknown, images);
}

// Every attached, shown element of the tree whose bounds leave its parent's (or the window).
void CollectOverflows(CGUIElement* element, const CBigRect& outer, std::vector<std::string>* out)
{
    if (!element->IsAttached() || !element->IsVisible())
        return;
    const CBigRect r = element->GetBounds();
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    if (r.left < outer.left || r.top < outer.top || r.right > outer.right || r.bottom > outer.bottom) {
        const char16_t* name = element->GetName();
        const CGUILayoutContainer* parent = element->GetParent();
        const char16_t* parentName = parent ? const_cast<CGUILayoutContainer*>(parent)->GetName() : nullptr;
        out->push_back((name ? Narrow(name) : std::string("(unnamed)")) + " in " +
                       (parentName ? Narrow(parentName) : std::string("(unnamed)")) + " at " + std::to_string(r.left) +
                       "," + std::to_string(r.top) + " " + std::to_string(r.Width()) + "x" +
                       std::to_string(r.Height()));
        return;
    }
    if (auto* container = dynamic_cast<CGUIContainer*>(element))
        for (CGUIElement* child : container->GetChildren())
            CollectOverflows(child, r, out);
}

}  // namespace

TEST_F(MainScreenLayout, EveryTagBuildsAWidgetAndEveryImageExistsInBothProfiles)
{
    const std::string text = LayoutText();
    TiXmlDocument document;
    document.Parse(text.c_str());
    ASSERT_NE(document.RootElement(), nullptr);
    const TiXmlElement* deckPanel = FindById(document.RootElement(), "Deck Buffer Panel");
    ASSERT_NE(deckPanel, nullptr);
    std::set<std::string> unknown, images;
    CheckTagsAndImages(deckPanel, &unknown, &images);
    EXPECT_TRUE(unknown.empty()) << "unknown tag " << *unknown.begin();
    EXPECT_GT(images.size(), 10u);
    for (int profile : {0, 1}) {
        CColorManager::SetProfile(profile);
        CColorManager::SetProfileName(profile == 0 ? u"_pro" : u"_nuvio");
        for (const std::string& image : images) {
            const std::u16string wide(image.begin(), image.end());
            EXPECT_NE(FindSkinImage(wide.c_str()), nullptr) << image << " in profile " << profile;
        }
    }
}

// Widgets draw with colours by name or index; a colour a profile leaves out stays black there (a
// sorted column header once drew as a black box). Each profile defines every colour of the table.
TEST_F(MainScreenLayout, BothColourProfilesDefineEveryColour)
{
    const std::string text = LayoutText();
    TiXmlDocument document;
    document.Parse(text.c_str());
    ASSERT_NE(document.RootElement(), nullptr);
    std::vector<std::set<std::string>> profiles;
    std::function<void(const TiXmlElement*)> collect = [&](const TiXmlElement* element) {
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
            if (std::string(child->Value()) == "ColorTable") {
                profiles.emplace_back();
                for (const TiXmlElement* colour = child->FirstChildElement("Color"); colour;
                     colour = colour->NextSiblingElement("Color"))
                    if (const char* name = colour->Attribute("name"))
                        profiles.back().insert(name);
            } else {
                collect(child);
            }
    };
    collect(document.RootElement());
    ASSERT_EQ(profiles.size(), 2u);
    for (size_t profile = 0; profile < profiles.size(); ++profile)
        for (int i = 0; i < kColorCount; ++i) {
            const std::string name = Narrow(CColorManager::GetColorName(i));
            EXPECT_TRUE(profiles[profile].count(name)) << name << " is missing from profile " << profile;
        }
}

TEST_F(MainScreenLayout, NamesCodeLooksUpResolveToTheirClasses)
{
    Load(1920, 1080);
    using Is = std::function<bool(CGUIElement*)>;
    auto isA = [](auto* typed) -> Is {
        using T = std::remove_pointer_t<decltype(typed)>;
        return [](CGUIElement* e) { return dynamic_cast<T*>(e) != nullptr; };
    };
    std::vector<std::pair<std::u16string, Is>> names = {
        {u"Deck Buffer Panel", isA((CGUILayoutContainer*)nullptr)},
        {u"Buffer Draw Task", isA((CGUIBufferDrawTask*)nullptr)},
        {u"Waveform Grid", isA((CGUIDeckViewGrid*)nullptr)},
        {u"Master Level Meter", isA((CGUILevelMeter*)nullptr)},
        {u"Level Meter SA", isA((CGUILevelMeter*)nullptr)},
        {u"Master Gain", isA((CGUIKnob*)nullptr)},
        {u"Crossfader", isA((CGUISlider*)nullptr)},
        {u"Effects Processor 1 On/Off", isA((CGUIButton*)nullptr)},
        {u"Effects Processor 2 On/Off", isA((CGUIButton*)nullptr)},
        {u"Effects Current 1", isA((CGUIEffectsInfoDisplay*)nullptr)},
    };
    for (const char16_t* deck : {u"A", u"B", u"C", u"D"}) {
        const std::u16string d = deck;
        names.insert(names.end(), {
                                      {u"Buffer " + d, isA((CGUIBuffer*)nullptr)},
                                      {u"Buffer Overview " + d, isA((CGUIBufferOverview*)nullptr)},
                                      {u"Deck Target " + d, isA((CGUIDeckTarget*)nullptr)},
                                      {u"Song Title " + d, isA((CGUIInfoDisplay*)nullptr)},
                                      {u"Key " + d, isA((CGUIKeyInfoDisplay*)nullptr)},
                                      {u"Play Button " + d, isA((CGUIButton*)nullptr)},
                                      {u"Cue Button " + d, isA((CGUIButton*)nullptr)},
                                      {u"Key Lock Button " + d, isA((CGUIButton*)nullptr)},
                                      {u"Trim Knob " + d, isA((CGUIKnob*)nullptr)},
                                      {u"EQ Low Knob " + d, isA((CGUIKnob*)nullptr)},
                                      {u"Filter Knob " + d, isA((CGUIKnob*)nullptr)},
                                      {u"Up Fader " + d, isA((CGUISlider*)nullptr)},
                                      {u"Level Meter " + d, isA((CGUILevelMeter*)nullptr)},
                                  });
    }
    for (const char16_t* deck : {u"A", u"B"}) {
        const std::u16string d = deck;
        names.insert(names.end(), {{u"Tap Tempo " + d, isA((CGUITapTempoControl*)nullptr)},
                                   {u"Pitch Slider " + d, isA((CGUISlider*)nullptr)},
                                   {u"Cue Row 1 " + d, isA((CGUIMarker*)nullptr)},
                                   {u"Deck " + d + u" Row 8", isA((CGUILayoutContainer*)nullptr)},
                                   {u"Reloop Button " + d, isA((CGUIButton*)nullptr)},
                                   {u"Auto Loop Button " + d, isA((CGUIButton*)nullptr)},
                                   {u"Auto Loop Left Button " + d, isA((CGUIButton*)nullptr)},
                                   {u"Auto Loop Right Button " + d, isA((CGUIButton*)nullptr)}});
        for (const char16_t* length : {u"ThirtyTwoth", u"Sixteenth", u"Eighth", u"Fourth", u"Half", u"One", u"Two",
                                       u"Four", u"Eight", u"Sixteen", u"ThirtyTwo"})
            names.push_back({u"Auto Loop " + std::u16string(length) + u" Button " + d, isA((CGUIButton*)nullptr)});
    }
    for (const auto& [name, is] : names) {
        CGUIElement* element = m_manager->FindElement(name.c_str());
        ASSERT_NE(element, nullptr) << Narrow(name);
        EXPECT_TRUE(is(element)) << Narrow(name) << " has another class";
    }
    // Image buttons found their skin images.
    EXPECT_TRUE(Find<CGUIButton>(u"Play Button A")->HasImages());
}

// The firmware-update screen in the smallest window: the warning, the bar, the texts and the two
// buttons inside the window, the game's BACK button not among them; drawn in the start profile.
TEST_F(MainScreenLayout, TheFirmwareScreenShowsItsTextsBarAndButtons)
{
    platform::PlatformCanvas canvas(1024, 700);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Load(1024, 700);
    SendAppMessage(kFirmwareUpdateScreen, 1, nullptr);
    ShowFirmwareMessage(kFirmwareTwitchAudioStopsText);
    ShowFirmwareCompletion(kFirmwareCompletedText);
    ShowFirmwareErrorCode(7);
    SetFirmwareProgress(0.4f);
    Settle();
    const CBigRect window(0, 0, 1024, 700);
    for (const char16_t* name : {u"Firmware Update Message", u"Firmware Update Message 3", u"Firmware Error Code",
                                 u"Firmware Update Progress", u"Firmware Update Yes", u"Firmware Update No"}) {
        CGUIElement* element = m_manager->FindElement(name);
        ASSERT_NE(element, nullptr) << Narrow(name);
        EXPECT_TRUE(element->IsAttached()) << Narrow(name);
        EXPECT_TRUE(window.EnclosesRect(element->GetBounds())) << Narrow(name);
    }
    EXPECT_NE(Find<CGUIMessageBox>(u"Firmware Update Message"), nullptr);
    EXPECT_NE(Find<CGUIProgressBar>(u"Firmware Update Progress"), nullptr);
    EXPECT_FALSE(m_manager->FindElement(u"Pong Exit Button")->IsAttached());
    HoldStill();
    Settle();
    BeginWindowDrawing();
    m_manager->GetRoot()->SetDirty(true);
    m_manager->GetRoot()->Draw();
    EndWindowDrawing();
    nuvio_test::ExpectCanvasMatches(canvas, "tests/app/golden/firmware_screen.png", "firmware_screen.png", 200);
    ASSERT_TRUE(InitPlatformLayer(&m_canvas));
}

// The exit screen in the smallest window with its longest prompt (a week-old backup and a library
// file read with damage): the prompt and the answers stay inside the window.
TEST_F(MainScreenLayout, TheExitScreenPromptFitsTheSmallestWindow)
{
    platform::PlatformCanvas canvas(1024, 700);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Load(1024, 700);
    // As kExit does: the prompt's text first, then the screen.
    auto* box = Find<CGUIMessageBox>(u"AutoBackup Message Box 1");
    ASSERT_NE(box, nullptr);
    box->SetMessage(u"Your Nuvio library backup on this computer is more than one week old.  The library file "
                    u"on this computer was damaged: see Damage report.txt.");
    SendAppMessage(kShowAutoBackupPrompt, 1, nullptr);
    SendAppMessage(kExitScreen, 1, nullptr);
    Settle();
    m_manager->GetRoot()->Update();  // as a frame does: the box fits its text
    Settle();
    const CBigRect window(0, 0, 1024, 700);
    for (const char16_t* name : {u"AutoBackup Message Box 1", u"AutoBackup Checkbox", u"Exit Yes", u"Exit No"}) {
        CGUIElement* element = m_manager->FindElement(name);
        ASSERT_NE(element, nullptr) << Narrow(name);
        EXPECT_TRUE(element->IsAttached()) << Narrow(name);
        EXPECT_TRUE(window.EnclosesRect(element->GetBounds())) << Narrow(name);
    }
    DrawWholeWindow();
    nuvio_test::ExpectCanvasMatches(canvas, "tests/app/golden/exit_screen_damage.png", "exit_screen_damage.png", 200);
    ASSERT_TRUE(InitPlatformLayer(&m_canvas));
}

// The status row's lamps, lit, and the exit wait's panel over the window, in the smallest window: each
// lamp shows its whole word beside it, and the task's name and the bar stand clear on the panel.
TEST_F(MainScreenLayout, TheLitLampsAndTheExitWaitReadInTheSmallestWindow)
{
    platform::PlatformCanvas canvas(1024, 700);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Load(1024, 700);
    ShowView(2);  // the four-deck view, whatever an earlier test left stored
    const CBigRect window(0, 0, 1024, 700);
    for (const char16_t* name :
         {u"Limiter Indicator", u"Callback Dropout Indicator", u"USB Dropout Indicator", u"MIDI Dropout Indicator"}) {
        auto* lamp = Find<CGUIHoldIndicator>(name);
        ASSERT_NE(lamp, nullptr) << Narrow(name);
        EXPECT_TRUE(lamp->IsAttached()) << Narrow(name);
        EXPECT_TRUE(window.EnclosesRect(lamp->GetBounds())) << Narrow(name);
        lamp->Trigger();
    }
    DrawWholeWindow();
    for (const char16_t* name :
         {u"Limiter Indicator", u"Callback Dropout Indicator", u"USB Dropout Indicator", u"MIDI Dropout Indicator"})
        EXPECT_TRUE(Find<CGUIHoldIndicator>(name)->IsLampPainted()) << Narrow(name);
    nuvio_test::ExpectCanvasMatches(canvas, "tests/app/golden/status_lamps_lit.png", "status_lamps_lit.png", 200);

    CLayoutScratchGUI gui;
    CTaskProgressText* text = nullptr;
    CTaskProgressBar* bar = gui.OpenExitProgress(&text);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(text, nullptr);
    text->SetProgressText(u"Writing tags to 1,204 songs");
    bar->SetProgressFraction(0.4f);
    gui.ShowExitProgress();
    nuvio_test::ExpectCanvasMatches(canvas, "tests/app/golden/exit_wait.png", "exit_wait.png", 200);
    gui.CloseExitProgress();
    ASSERT_TRUE(InitPlatformLayer(&m_canvas));
}

// Each deck view at the smallest and a large window: the waveforms are arranged for the view, decks
// C and D show only in the 4-deck view, and no control sticks out of its panel or the window.
TEST_F(MainScreenLayout, EachDeckViewFitsTheWindow)
{
    struct Case {
        int width, height;
    };
    for (const Case& size : {Case{1024, 700}, Case{1920, 1080}}) {
        Load(size.width, size.height);
        for (int view : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " view " +
                         std::to_string(view));
            ShowView(view);
            EXPECT_EQ(m_view->GetDeckView(), view);
            auto* grid = Find<CGUIDeckViewGrid>(u"Waveform Grid");
            ASSERT_NE(grid, nullptr);
            EXPECT_EQ(grid->GetDeckView(), view);
            auto* a = Find<CGUIBuffer>(u"Buffer A");
            auto* b = Find<CGUIBuffer>(u"Buffer B");
            auto* c = Find<CGUIBuffer>(u"Buffer C");
            EXPECT_EQ(a->IsHorizontal(), view == 0);
            if (view == 0)
                EXPECT_GT(b->GetBounds().top, a->GetBounds().top) << "rows";
            else
                EXPECT_GT(b->GetBounds().left, a->GetBounds().left) << "columns";
            EXPECT_EQ(c->IsVisible(), view == 2);
            EXPECT_EQ(Find<CGUIElement>(u"Deck Target C")->IsAttached(), view == 2);
            EXPECT_EQ(Find<CGUIElement>(u"Deck Target A")->IsAttached(), true);
            ExpectNothingOverflows();
        }
    }
}

// With a four-deck controller connected the horizontal view stacks all four decks' waveforms, so decks
// C and D played from the controller are seen; a two-deck controller keeps two rows.
TEST_F(MainScreenLayout, AFourDeckControllersHorizontalViewShowsAllFourWaveforms)
{
    struct Case {
        int row;  // of the supported-controller table
        bool fourRows;
    };
    for (const Case& c : {Case{20, true}, Case{19, false}}) {
        SCOPED_TRACE(c.row);
        SetConnectedControllerInfo(&kSupportedControllers[c.row]);
        Load(1024, 700);
        ShowView(0);
        const char16_t* names[] = {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"};
        for (int i = 0; i < 4; ++i) {
            auto* buffer = Find<CGUIBuffer>(names[i]);
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(buffer->IsVisible(), i < 2 || c.fourRows) << i;
            EXPECT_TRUE(buffer->IsHorizontal());
            if (i > 0 && buffer->IsVisible()) {
                EXPECT_GE(buffer->GetBounds().top, Find<CGUIBuffer>(names[i - 1])->GetBounds().bottom) << "rows";
            }
        }
        ExpectNothingOverflows();
        SetConnectedControllerInfo(nullptr);
    }
}

// The deck panels use the room a large screen gives: each deck's column of song, overview, buttons and
// cue rows reaches its pitch column, which sits at the panel's right edge (also after the window grew).
TEST_F(MainScreenLayout, DeckColumnsFillTheirPanels)
{
    struct Case {
        int width, height;
        bool grown;
    };
    for (const Case& size : {Case{1024, 700, false}, Case{1920, 1080, false}, Case{1920, 1080, true}}) {
        if (size.grown) {
            Load(1024, 700);
            m_manager->SetWindowRect(CBigRect(0, 0, size.width, size.height));
            Settle();
        } else {
            Load(size.width, size.height);
        }
        for (int view : {0, 2}) {
            ShowView(view);
            for (const char* deck : {"A", "B"}) {
                SCOPED_TRACE(std::to_string(size.width) + (size.grown ? " grown" : "") + " view " +
                             std::to_string(view) + " deck " + deck);
                const std::string d(deck);
                const auto name = [&](const std::string& base) {
                    return std::u16string(base.begin(), base.end()) + u" " + char16_t(d[0]);
                };
                const CBigRect panel = Find<CGUIElement>(name("Deck Target").c_str())->GetBounds();
                const CBigRect column = Find<CGUIElement>(name("Deck Column").c_str())->GetBounds();
                const CBigRect pitch = Find<CGUIElement>(name("Pitch Column").c_str())->GetBounds();
                const CBigRect overview = Find<CGUIElement>(name("Buffer Overview").c_str())->GetBounds();
                EXPECT_LE(panel.right - pitch.right, 8) << "pitch column at the right edge";
                EXPECT_LE(pitch.Width(), 60) << "the pitch column keeps its own width";
                EXPECT_LE(pitch.left - column.right, 8) << "column reaches the pitch column";
                EXPECT_GE(overview.right, column.right - 1) << "overview spans the column";
            }
        }
    }
}

// Every shown control (no container) of the tree under `element`.
void CollectControls(CGUIElement* element, std::vector<CGUIElement*>* out)
{
    if (!element->IsAttached() || !element->IsVisible() || element->GetBounds().Width() <= 0)
        return;
    if (auto* container = dynamic_cast<CGUIContainer*>(element)) {
        for (CGUIElement* child : container->GetChildren())
            CollectControls(child, out);
        return;
    }
    out->push_back(element);
}

uint32_t g_now = 1000;
uint32_t Now() { return g_now; }

std::string Describe(CGUIElement* element)
{
    const CBigRect r = element->GetBounds();
    const char16_t* name = element->GetName();
    return (name ? Narrow(name) : std::string("(unnamed)")) + " at " + std::to_string(r.left) + "," +
           std::to_string(r.top) + " " + std::to_string(r.Width()) + "x" + std::to_string(r.Height());
}

// While the batch analyser runs, its column (made wide by its busy workers' rows) narrows the track list
// and never covers the library tool strip: each of the strip's shown controls, the history's own row
// included, lies inside the window and the library panel and clear of the column, in every deck view,
// both colour profiles and the smallest and larger windows. The column shows the busy workers' rows its
// height holds. After the run (and the few seconds it stays) the column has no width again.
TEST_F(MainScreenLayout, TheRunningBatchAnalyserLeavesTheToolStripClear)
{
    struct Clock {
        Clock() { SetMillisecondSource(&Now); }
        ~Clock() { SetMillisecondSource(nullptr); }
    } clock;
    struct Case {
        int width, height;
    };
    for (const Case& size : {Case{1024, 700}, Case{1280, 800}, Case{1920, 1080}}) {
        m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, size.width, size.height));
        // The application registers the library container; the layout builds the analyser panel, here made
        // and registered by the test as the layout's widget factory would.
        auto* library = new CGUILibraryContainer(nullptr, nullptr);
        library->SetName(u"Main Library");
        m_manager->RegisterElement(library);
        auto* panel = new CGUIBatchAnalyserManager;
        panel->SetName(u"Batch Analyser Manager");
        m_manager->RegisterElement(panel);
        m_manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
        ASSERT_EQ(m_manager->GetLoadError(), "");

        // The workers hold the songs until the analysis goes: the songs go last.
        struct Release {
            void operator()(CSongInfo* song) const { song->Release(); }
        };
        std::vector<std::unique_ptr<CSongInfo, Release>> songs;
        CBlockFormat format;
        CBatchAnalyserManager analysis(&format, nullptr, 8);
        panel->AttachAnalysisManager(&analysis, nullptr);
        struct Detach {
            CGUIBatchAnalyserManager* panel;
            ~Detach() { panel->DetachAnalysisManager(); }
        } detach{panel};
        for (const char16_t* path : {u"/nonexistent/1.wav", u"/nonexistent/2.wav", u"/nonexistent/3.wav",
                                     u"/nonexistent/4.wav", u"/nonexistent/5.wav", u"/nonexistent/6.wav",
                                     u"/nonexistent/7.wav", u"/nonexistent/8.wav", u"/nonexistent/9.wav"}) {
            auto* song = new CWaveInfo(0, path, false);
            song->AddRef();
            songs.emplace_back(song);
            analysis.Enqueue(song);
        }
        // As at start: the workers exist before the main screen shows.
        SendAppMessage(kMainScreen, 1, nullptr);
        Settle();
        ASSERT_TRUE(panel->IsAttached());
        analysis.SetRunning(true);
        for (int i = 0; i < analysis.GetAnalyserCount(); ++i)
            analysis.GetAnalyser(i)->Step();  // each worker takes a song: its row shows

        CSongReviewManager history;
        CGUISongReviewManager historyView(&history);
        CBigRect runningLibrary;
        for (int profile : {1, 0}) {
            CColorManager::SelectProfile(profile);
            for (int view : {0, 1, 2}) {
                for (bool historyOpen : {false, true}) {
                    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " profile " +
                                 std::to_string(profile) + " view " + std::to_string(view) +
                                 (historyOpen ? " history" : ""));
                    SendAppMessage(kHistoryPanelAboutToOpenOrClose, historyOpen ? 1 : 0, nullptr);
                    ShowView(view);
                    panel->Update();
                    Settle();
                    ASSERT_TRUE(panel->AreRowsShown());
                    const CBigRect column = panel->GetBounds();
                    EXPECT_GE(column.Width(), 250) << "the workers' rows are readable";
                    const CBigRect window = m_manager->GetWindowRect();
                    const CBigRect area = Find<CGUIElement>(u"Library Panel")->GetBounds();
                    runningLibrary = area;
                    std::vector<CGUIElement*> controls;
                    CollectControls(Find<CGUIElement>(u"Library Tool Strip"), &controls);
                    ASSERT_GE(controls.size(), 9u);
                    const CGUIElement* review = Find<CGUIElement>(u"Start Session Button");
                    EXPECT_EQ(std::count(controls.begin(), controls.end(), review), historyOpen ? 1 : 0);
                    for (CGUIElement* control : controls) {
                        const CBigRect r = control->GetBounds();
                        EXPECT_TRUE(r.left >= window.left && r.right <= window.right && r.top >= window.top &&
                                    r.bottom <= window.bottom)
                            << Describe(control) << " leaves the window";
                        EXPECT_TRUE(r.left >= area.left && r.right <= area.right)
                            << Describe(control) << " leaves the library panel";
                        EXPECT_FALSE(r.Intersect(column, nullptr)) << Describe(control) << " under " << Describe(panel);
                    }
                    // The rows that fit show, the others wait; a large window shows every busy worker.
                    int rows = 0;
                    for (int i = 0; i < panel->GetRowCount(); ++i)
                        rows += panel->GetRow(i)->IsVisible() ? 1 : 0;
                    EXPECT_GE(rows, 1);
                    if (size.height >= 1080) {
                        EXPECT_EQ(rows, panel->GetRowCount());
                    }
                    std::vector<std::string> overflows;
                    CollectOverflows(panel, window, &overflows);
                    EXPECT_TRUE(overflows.empty()) << overflows.size() << " overflow, first: " << overflows.front();
                }
            }
        }
        SendAppMessage(kHistoryPanelAboutToOpenOrClose, 0, nullptr);
        CColorManager::SelectProfile(1);
        // The run is stopped: the column stays a few seconds, then has no width again.
        SendAppMessage(kBatchAnalyserRunButton, 0, nullptr);
        panel->Update();
        Settle();
        g_now += 3100;
        panel->Update();
        Settle();
        EXPECT_FALSE(panel->AreRowsShown());
        EXPECT_EQ(panel->GetBounds().Width(), 0);
        // The rows never made the library taller (nor the decks above it shorter).
        const CBigRect idle = Find<CGUIElement>(u"Library Panel")->GetBounds();
        EXPECT_EQ(runningLibrary.top, idle.top);
        EXPECT_EQ(runningLibrary.Height(), idle.Height());
    }
}

// The recording panel (made by code, placed by our layout through its id) opens with the record
// panel's lamp in the deck area and fits the smallest window with its widgets inside it.
TEST_F(MainScreenLayout, TheRecordPanelPlacesTheRecordingManager)
{
    m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 1024, 700));
    auto* panel = new CGUIRecordingManager([](CGUIElement* widget) { gLayoutManager->RegisterElement(widget); });
    m_manager->RegisterElement(panel);
    m_manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    ASSERT_EQ(m_manager->GetLoadError(), "");
    SendAppMessage(kMainScreen, 1, nullptr);
    ShowView(0);
    EXPECT_FALSE(panel->IsAttached()) << "closed at start";
    SendAppMessage(kOpenRecordPanel, 1, nullptr);
    Settle();
    ASSERT_TRUE(panel->IsAttached());
    EXPECT_EQ(panel->GetParent(), Find<CGUILayoutContainer>(u"Record Panel"));
    EXPECT_GT(panel->GetBounds().Height(), 20);
    const CBigRect area = panel->GetBounds();
    for (CGUIButton* button : {panel->GetRecordButton(), panel->GetSaveButton()}) {
        const CBigRect r = button->GetBounds();
        EXPECT_TRUE(button->IsAttached());
        EXPECT_TRUE(r.left >= area.left && r.right <= area.right && r.top >= area.top && r.bottom <= area.bottom);
    }
    ExpectNothingOverflows();
    SendAppMessage(kOpenRecordPanel, 0, nullptr);
    Settle();
    EXPECT_FALSE(panel->IsAttached());
}

// A control of the layout moves the mixer's node bound to its event: the faders, trim, crossfader and
// filter of a built mixing graph follow the widgets a user drags.
TEST_F(MainScreenLayout, MixerControlsMoveTheMixingGraph)
{
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    BindMixGraphEvents(graph, ControllerMode::kNone);
    Load(1920, 1080);
    // Presses at `down` pixels below the control's top (-1: its centre), drags by (dx, dy), releases,
    // and lets queued input arrive.
    auto drag = [&](const char16_t* name, int down, int dx, int dy) {
        CGUIElement* control = m_manager->FindElement(name);
        ASSERT_NE(control, nullptr);
        const CBigRect r = control->GetBounds();
        GUIPoint from, to;
        from.h = int16_t((r.left + r.right) / 2);
        from.v = int16_t(down < 0 ? (r.top + r.bottom) / 2 : r.top + down);
        to.h = int16_t(from.h + dx);
        to.v = int16_t(from.v + dy);
        control->MouseDown(&from, 0);
        control->MouseDrag(&to);
        control->MouseUp(&to, 0);
        gUserIOManager->DeliverQueued();
    };
    const CMixGraph::Channel& a = graph.GetChannel(0);
    const CMixGraph::Channel& b = graph.GetChannel(1);

    const float faderBefore = a.lineFader->GetTargetGain();
    drag(u"Up Fader A", 7, 0, 400);  // from the top (fully open) all the way down
    EXPECT_LT(a.lineFader->GetTargetGain(), faderBefore);
    EXPECT_NEAR(a.lineFader->GetTargetGain(), 0.0f, 0.01f);
    EXPECT_EQ(b.lineFader->GetTargetGain(), faderBefore) << "deck B's fader stays";

    const float trimBefore = a.trim->GetTargetGain();
    drag(u"Trim Knob A", -1, 0, -200);  // turned up
    EXPECT_GT(a.trim->GetTargetGain(), trimBefore);

    const float aSide = a.crossfaderGain->GetTargetGain(), bSide = b.crossfaderGain->GetTargetGain();
    drag(u"Crossfader", -1, 400, 0);  // hard to deck B's side
    EXPECT_LT(a.crossfaderGain->GetTargetGain(), aSide);
    EXPECT_GE(b.crossfaderGain->GetTargetGain(), bSide);

    auto* filter = static_cast<CFilterComponent*>(b.filter);
    drag(u"Filter Knob B", -1, 0, -400);  // turned fully up: high pass
    EXPECT_FLOAT_EQ(filter->GetFilterSet().GetPosition(), 1.0f);
    EXPECT_FLOAT_EQ(static_cast<CFilterComponent*>(a.filter)->GetFilterSet().GetPosition(), 0.0f) << "A's stays";
}

// The computer-output knob moves the stand-alone player's fader of the same name: the application's
// hooks name the knob that sent the change.
TEST_F(MainScreenLayout, TheComputerOutputKnobMovesTheStandAloneFader)
{
    CFader fader(-1);
    fader.SetCurve(CFader::kLinear);
    fader.SetName(u"Gain Standalone Player");
    fader.SetValue(1.0f);
    InstallApplicationHooks();
    SetGUIHooks(&m_hooks);
    Load(1920, 1080);
    gLayoutManager = m_manager.get();
    auto* knob = Find<CGUIKnob>(u"Gain Standalone Player");
    ASSERT_NE(knob, nullptr);
    const float before = fader.GetTargetGain();
    const CBigRect r = knob->GetBounds();
    GUIPoint from, to;
    from.h = to.h = int16_t((r.left + r.right) / 2);
    from.v = int16_t((r.top + r.bottom) / 2);
    to.v = int16_t(from.v + 300);  // turned fully down
    knob->MouseDown(&from, 0);
    knob->MouseDrag(&to);
    knob->MouseUp(&to, 0);
    EXPECT_LT(fader.GetTargetGain(), before);
    EXPECT_NEAR(fader.GetTargetGain(), 0.0f, 0.01f);
    gLayoutManager = nullptr;
    RemoveApplicationHooks();
}

// The platter pads sit at the outer ends of the waveforms in the vertical views, as tall as the
// waveform row (up to their own size), in the colour of the panel behind; the horizontal view shows
// none.
TEST_F(MainScreenLayout, TheVerticalViewsPlaceThePlatterPadsBesideTheWaveforms)
{
    struct Case {
        int width, height, view;
        std::array<bool, 4> shown;
    };
    const Case cases[] = {
        {1024, 700, 0, {false, false, false, false}}, {1024, 700, 1, {true, true, false, false}},
        {1024, 700, 2, {true, true, true, true}},     {1920, 1080, 0, {false, false, false, false}},
        {1920, 1080, 1, {true, true, false, false}},  {1920, 1080, 2, {true, true, true, true}},
    };
    const char16_t* pads[] = {u"Pad A", u"Pad B", u"Pad C", u"Pad D"};
    const char16_t* waveforms[] = {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"};
    // The view's pad size reaches the pads through the application's hooks.
    CApplicationControlsHooks controls;
    SetControlsHooks(&controls);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " view " + std::to_string(c.view));
        Load(c.width, c.height);
        ShowView(c.view);
        const CBigRect grid = Find<CGUIElement>(u"Waveform Grid")->GetBounds();
        for (int deck = 0; deck < 4; ++deck) {
            SCOPED_TRACE(deck);
            auto* pad = Find<CGUIScratchPad>(pads[deck]);
            ASSERT_NE(pad, nullptr);
            EXPECT_EQ(pad->GetLayoutHeight(), c.view == 0 ? 110 : 130);
            EXPECT_EQ(pad->IsVisible() && pad->IsAttached(), c.shown[size_t(deck)]);
            if (!c.shown[size_t(deck)])
                continue;
            const CBigRect p = pad->GetBounds(), w = Find<CGUIElement>(waveforms[deck])->GetBounds();
            EXPECT_EQ(p.Width(), p.Height()) << "a square holds the disc";
            EXPECT_EQ(p.Height(), std::min<int>(w.Height(), pad->GetLayoutHeight()));
            EXPECT_GE(p.Height(), CGUIDeckViewGrid::kMinPadSize);
            EXPECT_GE(p.top, w.top);
            EXPECT_LE(p.bottom, w.bottom);
            // At the end away from the grid's middle, beside its waveform and clear of it.
            const bool leftHalf = w.left + w.Width() / 2 < grid.left + grid.Width() / 2;
            if (leftHalf)
                EXPECT_LE(p.right, w.left);
            else
                EXPECT_GE(p.left, w.right);
            EXPECT_LE(std::abs(leftHalf ? w.left - p.right : p.left - w.right), 8);
        }
        DrawWholeWindow();
        for (int deck = 0; deck < 4; ++deck)
            if (c.shown[size_t(deck)]) {
                auto* pad = Find<CGUIScratchPad>(pads[deck]);
                const CBigRect p = pad->GetBounds();
                const auto* panel = Find<CGUILayoutContainer>(u"Buffer Draw Task");
                EXPECT_EQ(pad->GetCornerColour(), panel->GetBackgroundColour());
                EXPECT_EQ(m_canvas.GetPixel(p.left, p.top) & 0xFFFFFF, panel->GetBackgroundColour() & 0xFFFFFF)
                    << "the corner shows the panel";
            }
        ExpectNothingOverflows();
    }
    SetControlsHooks(nullptr);
}

// A waveform row too low for a readable disc, or too narrow to give up the pad's width, shows no pads;
// the waveforms then keep their whole cells.
TEST_F(MainScreenLayout, PadsStayHiddenWhereTheyWouldNotReadOrFit)
{
    struct Case {
        int width, height, view;
        bool shown;
    };
    const Case cases[] = {
        {1000, 120, 1, true}, {1000, 59, 1, false}, {1000, 60, 1, true},
        {1400, 120, 2, true}, {400, 120, 2, false}, {1000, 300, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " view " + std::to_string(c.view));
        CGUIDeckViewGrid grid;
        std::vector<CGUIElement*> waveforms;
        std::vector<CGUIScratchPad*> pads;
        for (int i = 0; i < 4; ++i) {
            auto* waveform = new CGUIVerticalFlowContainer;
            waveform->SetResizable(true);
            grid.AddChild(waveform);
            waveforms.push_back(waveform);
        }
        for (int i = 0; i < 4; ++i) {
            pads.push_back(new CGUIScratchPad);
            grid.AddChild(pads.back());
        }
        grid.SetDeckView(c.view);
        grid.SetBounds(0, 0, c.width, c.height);
        const int used = c.view == 2 ? 4 : 2;
        const int cell = c.view == 0 ? c.width : (c.width - (used - 1) * grid.GetHGap()) / used;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pads[size_t(i)]->IsVisible(), c.shown && i < used) << i;
            if (i < used && c.view != 0) {
                EXPECT_NEAR(waveforms[size_t(i)]->GetBounds().Width(),
                            c.shown ? cell - std::min(c.height, 100) - grid.GetHGap() : cell, 1)
                    << i;
            }
        }
    }
}

// A colour profile chosen while deck A plays, on the main screen or on the setup screen the DJ then
// leaves: once the ticks have drawn what changed, the window shows what a whole drawing of it shows
// (no lane left blank or with gaps where a widget copies its own pixels), at both window sizes.
TEST_F(MainScreenLayout, AProfileSwitchWhileADeckPlaysLeavesTheWindowWhole)
{
    SyntheticDeck deck(60.0, BeatContent, 10.0);
    struct Case {
        int width, height;
        bool throughSetup;
    };
    for (const Case& c :
         {Case{1024, 700, false}, Case{1024, 700, true}, Case{1920, 1080, false}, Case{1920, 1080, true}}) {
        for (int profile : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to profile " +
                         std::to_string(profile) + (c.throughSetup ? " on the setup screen" : ""));
            platform::PlatformCanvas canvas(c.width, c.height);
            ASSERT_TRUE(InitPlatformLayer(&canvas));
            CColorManager::SelectProfile(1 - profile);
            Load(c.width, c.height);
            ShowView(0);
            auto* buffer = Find<CGUIBuffer>(u"Buffer A");
            auto* task = Find<CGUIBufferDrawTask>(u"Buffer Draw Task");
            ASSERT_NE(buffer, nullptr);
            ASSERT_NE(task, nullptr);
            buffer->SetTrack(deck.song, deck.reader.get());
            buffer->SetSampleBuffer(deck.cache.get());
            // One tick of the program: messages, the widgets' updates and drawing, the waveforms' task.
            double seconds = 10.0;
            const auto tick = [&](bool playing) {
                if (playing) {
                    seconds += 0.02;
                    deck.SetPosition(seconds);
                }
                gUserIOManager->PublishOutputs();
                gMessageDispatcher->DeliverPosted();
                HoldStill();
                m_manager->DrawFrame();
                task->Run();
            };
            DrawWholeWindow();
            for (int i = 0; i < 5; ++i)
                tick(true);
            if (c.throughSetup) {
                SendAppMessage(kSetupScreen, 1, nullptr);
                tick(true);
            }
            CColorManager::SelectProfile(profile);
            for (int i = 0; i < 3; ++i)
                tick(true);
            if (c.throughSetup) {
                SendAppMessage(kMainScreen, 1, nullptr);
                for (int i = 0; i < 3; ++i)
                    tick(true);
            }
            for (int i = 0; i < 3; ++i)
                tick(false);
            std::vector<uint32_t> ticked;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ticked.push_back(canvas.GetPixel(x, y) & 0xFFFFFF);
            DrawWholeWindow();
            task->Run();
            int differing = 0;
            CBigRect box(c.width, c.height, 0, 0);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    if ((canvas.GetPixel(x, y) & 0xFFFFFF) != ticked[size_t(y) * size_t(c.width) + size_t(x)]) {
                        ++differing;
                        box.Set(std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                                std::max(box.bottom, y + 1));
                    }
            EXPECT_EQ(differing, 0) << "pixels the ticks left stale, within " << box.left << "," << box.top << " to "
                                    << box.right << "," << box.bottom
                                    << " (deck A's waveform: " << buffer->GetBounds().left << ","
                                    << buffer->GetBounds().top << " to " << buffer->GetBounds().right << ","
                                    << buffer->GetBounds().bottom << ")";
            buffer->SetTrack(nullptr, nullptr);
            m_manager.reset();
            ShutdownPlatformLayer();
        }
    }
    CColorManager::SelectProfile(1);
    ASSERT_TRUE(InitPlatformLayer(&m_canvas));
}

// The 2-deck view's pad for deck A shows the loaded song: its label colour, a rim lit clockwise from 12
// o'clock up to the play position, and a marker that turns with the platter speed the RPM messages set.
TEST_F(MainScreenLayout, ThePadShowsTheLoadedSongAndFollowsThePlayPosition)
{
    class OneDeck : public CVirtualPlayerManager {
    public:
        explicit OneDeck(SyntheticDeck* deck) : m_deck(deck) {}
        CSongInfo* GetSongInfo(int index) override { return index == 0 ? m_deck->song : nullptr; }
        CBufferReader* GetBufferReader(int index) override { return index == 0 ? m_deck->reader.get() : nullptr; }
        CTurntableDecoder* GetDecoder(int) override { return nullptr; }
        int GetCurrentLoopSlot(int) override { return 9; }
        void SetCurrentLoopSlot(int, int) override {}
        void SelectNextLoopSlot(int, bool) override {}
        void SelectPreviousLoopSlot(int, bool) override {}

    private:
        SyntheticDeck* m_deck;
    };
    SyntheticDeck deck(60.0);
    const uint32_t label = 0x2A8F4D;
    deck.song->SetLabelColor(label, false);
    OneDeck manager(&deck);
    SetPlayerManagers(&manager, nullptr);
    Load(1024, 700);
    ShowView(1);
    auto* pad = Find<CGUIScratchPad>(u"Pad A");
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(pad->IsVisible());
    const CBigRect p = pad->GetBounds();
    const double cx = p.left + p.Width() / 2.0, cy = p.top + p.Height() / 2.0, r = p.Width() / 2.0;
    // The colour at `degrees` clockwise from 12 o'clock, `radius` pixels from the centre.
    const auto at = [&](double degrees, double radius) {
        const double a = degrees * M_PI / 180.0;
        return m_canvas.GetPixel(int(cx + radius * std::sin(a)), int(cy - radius * std::cos(a))) & 0xFFFFFF;
    };
    const double rim = r - 4.0, face = r * 0.55;
    struct Step {
        double seconds;
        int rpmMessage;  // 0: none
        bool lit45, lit180, lit315;
        double markerDegrees, clearDegrees;  // where the black marker lies, and where it does not
    };
    // No cue is set: the marker is a black bar at the platter's angle, turns = -RPM x minutes played.
    const Step steps[] = {
        {15.0, 0, true, false, false, 240.0, 90.0},        // 33 1/3: -8 1/3 turns
        {15.0, k45RPM, true, false, false, 270.0, 240.0},  // 45: -11 1/4 turns
        {45.0, k33RPM, true, true, false, 0.0, 90.0},      // 33 1/3: -25 turns
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.seconds) + " s, message " + std::to_string(step.rpmMessage));
        deck.reader->SetPlayPosition(step.seconds, 0.0);
        if (step.rpmMessage != 0)
            SendAppMessage(step.rpmMessage, 0, nullptr);
        EXPECT_DOUBLE_EQ(pad->GetPlatterRPM(), step.rpmMessage == k45RPM ? 45.0 : 100.0 / 3.0);
        DrawWholeWindow();
        EXPECT_EQ(at(45.0, rim), step.lit45 ? 0x999999u : 0u);
        EXPECT_EQ(at(180.0, rim), step.lit180 ? 0x999999u : 0u);
        EXPECT_EQ(at(315.0, rim), step.lit315 ? 0x999999u : 0u);
        EXPECT_EQ(at(step.markerDegrees, face), 0u) << "the marker";
        EXPECT_EQ(at(step.clearDegrees, face), label) << "the label";
    }
    m_manager.reset();
    SetPlayerManagers(nullptr, nullptr);
}

// A controller's jog wheels reach the decks through one platter control per deck, in every view: a
// mapping's "Platter" type becomes their jog mode (and is written back from it), and its controls
// named after them are assigned to them.
TEST_F(MainScreenLayout, AMappingReachesEachDecksPlatterControl)
{
    InstallApplicationHooks();
    SetGUIHooks(&m_hooks);
    Load(1024, 700);
    gLayoutManager = m_manager.get();
    const char16_t* names[] = {u"Platter Control Left", u"Platter Control Right", u"Platter Control 2",
                               u"Platter Control 3"};
    for (int deck = 0; deck < 4; ++deck) {
        auto* platter = Find<CGUIPlatterControl>(names[deck]);
        ASSERT_NE(platter, nullptr) << Narrow(names[deck]);
        EXPECT_EQ(platter->GetDeckIndex(), deck);
    }
    {
        CMIDIInputManager midi(1, u"Jog Controller");
        midi.LoadMappingText(R"(<midi>
  <Platter type="Denon DN-HC4500"/>
  <Control name="Platter Control Left" channel="1" event_type="Control Change" control="25"/>
  <Control name="Platter Control 3" channel="4" event_type="Control Change" control="25"/>
</midi>)");
        EXPECT_EQ(CGUIPlatterControl::GetJogMode(), 0);
        EXPECT_EQ(GetMIDIHooks()->GetPlatterType(), 0);
        const MIDIInputAssignment* left = midi.GetEntry(0, kMIDIControlChangeType, 25);
        const MIDIInputAssignment* fourth = midi.GetEntry(3, kMIDIControlChangeType, 25);
        ASSERT_NE(left, nullptr);
        ASSERT_NE(fourth, nullptr);
        EXPECT_EQ(left->target, Find<CGUIPlatterControl>(names[0]));
        EXPECT_EQ(fourth->target, Find<CGUIPlatterControl>(names[3]));
        GetMIDIHooks()->SetPlatterType(1);
        EXPECT_NE(midi.BuildMappingText().find("Vestax VCI-100"), std::string::npos);
    }
    CGUIPlatterControl::SetJogMode(-1);
    gLayoutManager = nullptr;
    RemoveApplicationHooks();
}

namespace {

// The user-input events of one deck set that reach it: (event, deck, value).
class EventLog : public CUserIOMessageReceiver {
public:
    EventLog(std::vector<int> events, int deckSet) : CUserIOMessageReceiver(deckSet, nullptr), m_events(events)
    {
        for (int event : m_events)
            RegisterUserIOReceiver(event, this, -1, deckSet);
    }
    ~EventLog() override
    {
        for (int event : m_events)
            UnregisterUserIOReceiver(event, this, -1, m_receiverDeckSet);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        seen.push_back({event, record->deck, record->GetInt()});
        return false;
    }
    std::vector<std::array<int, 3>> seen;

private:
    std::vector<int> m_events;
};

class AppMessageLog : public CMessageReceiver {
public:
    explicit AppMessageLog(int id) : m_id(id) { RegisterForAppMessage(id, this); }
    ~AppMessageLog() override { UnregisterFromAppMessage(m_id, this); }
    bool Receive(int, intptr_t value, void*) override
    {
        values.push_back(value);
        return false;
    }
    std::vector<intptr_t> values;

private:
    int m_id;
};

// The part `r` of the window's picture as a picture of its own: a golden of one panel does not depend on
// how tall an earlier test left the waveforms.
std::unique_ptr<platform::PlatformCanvas> Crop(const platform::PlatformCanvas& canvas, const CBigRect& r)
{
    auto part = std::make_unique<platform::PlatformCanvas>(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y)
        for (int x = 0; x < r.Width(); ++x)
            part->PutPixel(x, y, canvas.GetPixel(r.left + x, r.top + y));
    return part;
}

void Click(CGUIElement* control)
{
    const CBigRect r = control->GetBounds();
    GUIPoint at;
    at.h = int16_t((r.left + r.right) / 2);
    at.v = int16_t((r.top + r.bottom) / 2);
    control->MouseDown(&at, kModMousePressed);
    control->MouseUp(&at, 0);
    gUserIOManager->DeliverQueued();
}

}  // namespace

// A click on a loop length button starts the loop: the loop panel acts only on a message carrying the
// press flag, which the button sends as the mouse goes down.
TEST_F(MainScreenLayout, LoopLengthButtonsSendThePressOfAClick)
{
    Load(1920, 1080);
    const struct {
        const char16_t* button;
        int message;
    } cases[] = {{u"Auto Loop Two Button A", kAutoLoop2A},
                 {u"Auto Loop Half Button A", kAutoLoop1_2A},
                 {u"Auto Loop One Button B", kAutoLoop1B}};
    for (const auto& c : cases) {
        AppMessageLog log(c.message);
        auto* button = Find<CGUIButton>(c.button);
        ASSERT_NE(button, nullptr) << Narrow(c.button);
        Click(button);
        ASSERT_FALSE(log.values.empty()) << Narrow(c.button);
        EXPECT_NE(log.values[0] & kModMousePressed, 0) << Narrow(c.button);
    }
}

// The sample player's SYNC and OFF reach the sync-all control of the sample player's decks; SYNC takes
// the colour that control sends for its state.
TEST_F(MainScreenLayout, SyncAllButtonsReachTheSamplePlayersDecksAndTakeTheirColour)
{
    Load(1920, 1080);
    EventLog log({kBeatSyncAll, kBeatSyncAllOff}, kSamplePlayerDecks);
    auto* sync = Find<CGUIButton>(u"Sample Player Sync All");
    auto* off = Find<CGUIButton>(u"Sample Player Sync All Off");
    ASSERT_NE(sync, nullptr);
    ASSERT_NE(off, nullptr);
    Click(sync);
    Click(off);
    const std::vector<std::array<int, 3>> presses = {{kBeatSyncAll, 0, 1}, {kBeatSyncAllOff, 0, 1}};
    ASSERT_GE(log.seen.size(), 2u);
    EXPECT_EQ(log.seen.front(), presses[0]);
    EXPECT_NE(std::find(log.seen.begin(), log.seen.end(), presses[1]), log.seen.end());

    EXPECT_TRUE(
        SendUserIOMessage(kBeatSyncAllBackground,
                          NewUserIOFloatMessage(kBeatSyncAllBackground, kSamplePlayerDecks, 0, float(0x2A7FFF), 0)));
    EXPECT_EQ(sync->GetTextOnBackground(), 0x2A7FFFu);
    // Another deck set's colour is not this button's.
    SendUserIOMessage(kBeatSyncAllBackground,
                      NewUserIOFloatMessage(kBeatSyncAllBackground, kDefaultDecks, 0, float(0x112233), 0));
    EXPECT_EQ(sync->GetTextOnBackground(), 0x2A7FFFu);
}

// The master clock in the mixer, as a deck following the master shows it, at the smallest and a large
// window: the tempo and the four numbered deck squares fit under the master knobs (the golden is the
// mixer's picture).
TEST_F(MainScreenLayout, TheMasterClockFitsUnderTheMasterKnobs)
{
    for (auto [width, height] : {std::pair{1024, 700}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(width);
        platform::PlatformCanvas canvas(width, height);
        LoadFreshWindow(&canvas, width, height);
        auto* clock = Find<CGUIMasterClock>(u"Master Clock");
        ASSERT_NE(clock, nullptr);
        PostAppMessage(kDisplayMasterClock, 1, nullptr);
        Settle();
        ASSERT_TRUE(clock->IsAttached());
        ExpectNothingOverflows();
        DrawWholeWindow();
        const std::string name = "master_clock_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        const auto mixer = Crop(canvas, m_manager->FindElement(u"Mixer Panel")->GetBounds());
        nuvio_test::ExpectCanvasMatches(*mixer, "tests/app/golden/" + name, name, 200);
        m_manager.reset();
    }
    ASSERT_TRUE(InitPlatformLayer(&m_canvas));
}

// MORE expands deck A's panel at the smallest and a large window: the fifth cue row stands in the slicer
// row's place inside the deck column, MORE lit (the golden is the deck column's rows).
TEST_F(MainScreenLayout, TheExpandedDeckPanelShowsTheFifthCueRow)
{
    CUserIOInfoDisplayController info(kDefaultDecks, 0, nullptr);
    for (auto [width, height] : {std::pair{1024, 700}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(width);
        platform::PlatformCanvas canvas(width, height);
        LoadFreshWindow(&canvas, width, height);
        auto* more = Find<CGUITextButton>(u"Expand Button A");
        CGUIElement* fifth = m_manager->FindElement(u"Cue Row 5 A");
        ASSERT_TRUE(more && fifth);
        Click(more);
        Settle();
        ASSERT_TRUE(fifth->IsAttached());
        ExpectNothingOverflows();
        DrawWholeWindow();
        const std::string name = "deck_expanded_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        const CBigRect column = m_manager->FindElement(u"Deck Column A")->GetBounds(),
                       top = m_manager->FindElement(u"Song Row A")->GetBounds(),
                       bottom = m_manager->FindElement(u"Performance Row A")->GetBounds();
        const auto deck = Crop(canvas, CBigRect(column.left, top.top, column.right, bottom.bottom));
        nuvio_test::ExpectCanvasMatches(*deck, "tests/app/golden/" + name, name, 200);
        Click(more);  // back as it was for the next size
        Settle();
        m_manager.reset();
    }
    ASSERT_TRUE(InitPlatformLayer(&m_canvas));
}

// The arrows that shift the row of loop lengths act once per click and do not stay lit.
TEST_F(MainScreenLayout, LoopRowArrowsShiftOncePerClickAndDoNotStayLit)
{
    Load(1920, 1080);
    const struct {
        const char16_t* button;
        int message;
    } cases[] = {{u"Auto Loop Right Button A", kAutoLoopRightButtonA},
                 {u"Auto Loop Left Button A", kAutoLoopLeftButtonA},
                 {u"Auto Loop Right Button B", kAutoLoopRightButtonB},
                 {u"Auto Loop Left Button B", kAutoLoopLeftButtonB}};
    for (const auto& c : cases) {
        auto* arrow = Find<CGUIButton>(c.button);
        ASSERT_NE(arrow, nullptr) << Narrow(c.button);
        arrow->SetDisabled(false);
        AppMessageLog log(c.message);
        Click(arrow);
        EXPECT_EQ(log.values.size(), 1u) << Narrow(c.button);
        EXPECT_FALSE(arrow->GetState()) << Narrow(c.button);
    }
}
