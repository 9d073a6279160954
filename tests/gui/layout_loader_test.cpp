// The layout cipher, the loader and widget factory, the layout manager, and our own layout document.

#include "tests/support/null_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_hooks.h"
#include "gui/gui_knob.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_warning.h"
#include "gui/gui_widgets.h"
#include "gui/layout_blob_cipher.h"
#include "gui/layout_document.h"
#include "gui/layout_loader.h"
#include "gui/layout_manager.h"
#include "gui/status_clock.h"
#include "foundation/date_text.h"
#include "gui_test_support.h"

#include <functional>
#include <string>

namespace {

// ---- cipher ----

TEST(LayoutBlobCipher, RecordsRoundTripWithATerminatedTextInWholeBlocks)
{
    for (size_t length : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
        std::string text(length, 'x');
        for (size_t i = 0; i < length; ++i)
            text[i] = char('a' + i % 26);
        const std::vector<uint8_t> record = CLayoutBlobCipher::Encipher(text, "nuvioLay");
        const uint32_t L = (uint32_t(record[0]) << 24) | (uint32_t(record[1]) << 16) | (uint32_t(record[2]) << 8) |
                           uint32_t(record[3]);
        EXPECT_EQ(L % 64, 0u) << length;
        EXPECT_GT(L, length) << "room for the terminating zero";
        EXPECT_EQ(record.size(), 4 + L);
        CLayoutBlobCipher cipher(record.data(), record.size(), "nuvioLay");
        ASSERT_TRUE(cipher.Ok());
        EXPECT_EQ(cipher.Text(), text);
    }
}

TEST(LayoutBlobCipher, ChainsBlocksAndRefusesShortRecords)
{
    // Equal plain blocks give different ciphertext blocks (the chaining is there).
    const std::string text(128, 'A');
    const std::vector<uint8_t> record = CLayoutBlobCipher::Encipher(text, "nuvioLay");
    EXPECT_NE(std::vector<uint8_t>(record.begin() + 4, record.begin() + 68),
              std::vector<uint8_t>(record.begin() + 68, record.begin() + 132));
    EXPECT_EQ(std::string(record.begin() + 4, record.begin() + 68).find("AAAA"), std::string::npos);

    CLayoutBlobCipher wrongKey(record.data(), record.size(), "otherKey");
    EXPECT_NE(wrongKey.Text(), text);
    // A length field that promises more blocks than the record holds, and records too short to hold it.
    CLayoutBlobCipher truncated(record.data(), record.size() - 1, "nuvioLay");
    EXPECT_FALSE(truncated.Ok());
    CLayoutBlobCipher tiny(record.data(), 3, "nuvioLay");
    EXPECT_FALSE(tiny.Ok());
    CLayoutBlobCipher none(nullptr, 0, "nuvioLay");
    EXPECT_FALSE(none.Ok());
    EXPECT_EQ(none.Text(), "");
    // Lengths of no whole block: nothing to decipher, the record is refused.
    for (uint8_t last : {0, 63}) {
        const uint8_t empty[] = {0, 0, 0, last, 0};
        CLayoutBlobCipher zero(empty, sizeof empty, "nuvioLay");
        EXPECT_FALSE(zero.Ok()) << int(last);
        EXPECT_EQ(zero.Text(), "");
    }
}

// ---- loader ----

class LayoutLoaderTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 400, 300));
    }
    void TearDown() override
    {
        manager.reset();
        GuiTest::TearDown();
    }
    template <typename T>
    T* Find(const char16_t* name)
    {
        return dynamic_cast<T*>(manager->FindElement(name));
    }
    std::unique_ptr<CGUILayoutManager> manager;
};

TEST_F(LayoutLoaderTest, DuplicateIdsReapplyAttributesToTheFirstWidget)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIHorizontalFlowContainer id="Row" hpad="2">
          <CGUIButton id="Play" message="PLAY" momentary="true"/>
          <CGUIMessageBox message="no id"/>
        </CGUIHorizontalFlowContainer>
        <CGUIButton id="Play" message="GO" on="true"/>
        <CGUIHorizontalFlowContainer id="Row" hpad="7"><CGUIButton id="Second"/></CGUIHorizontalFlowContainer>
        <CGUIVerticalFlowContainer id="Empty"/>
        <CGUIVerticalFlowContainer id="Empty"><CGUIButton id="Late"/></CGUIVerticalFlowContainer>
      </CGUIVerticalFlowContainer>)");
    ASSERT_EQ(manager->GetLoadError(), "");
    auto* play = Find<CGUIButton>(u"Play");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->GetText(), u"GO");
    EXPECT_TRUE(play->GetState());
    auto* row = Find<CGUIHorizontalFlowContainer>(u"Row");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetHPad(), 7);
    // The row already had items: the second tag's children are not read; the play button and the
    // unnamed box stay its only items (the button is not added a second time anywhere).
    EXPECT_EQ(row->GetItemCount(), 2);
    EXPECT_EQ(manager->FindElement(u"Second"), nullptr);
    EXPECT_EQ(manager->GetRoot()->GetItemCount(), 2) << "Row and Empty, each once";
    // An empty container found again takes the children of the later tag.
    auto* empty = Find<CGUIVerticalFlowContainer>(u"Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->ContainsChild(manager->FindElement(u"Late")));
}

TEST_F(LayoutLoaderTest, WindowsIsSkippedMacIsTransparentAndUnknownTagsGoToTheWidget)
{
    manager->LoadText(R"(<MAC><CGUIVerticalFlowContainer id="Base Panel">
        <WINDOWS><CGUIButton id="Windows Only"/></WINDOWS>
        <MAC><CGUIButton id="Mac Button"/></MAC>
        <Unknown><CGUIButton id="Inside Unknown"/></Unknown>
        <CGUIButton id="Holder"><CGUIImage id="Image In Button"/></CGUIButton>
      </CGUIVerticalFlowContainer></MAC>)");
    ASSERT_EQ(manager->GetLoadError(), "");
    EXPECT_EQ(manager->FindElement(u"Windows Only"), nullptr);
    CGUILayoutContainer* root = manager->GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->ContainsChild(manager->FindElement(u"Mac Button")));
    EXPECT_TRUE(root->ContainsChild(manager->FindElement(u"Inside Unknown")));
    // A widget inside a non-container is registered and freed with the tree (ASan checks the latter).
    EXPECT_NE(Find<CGUIImage>(u"Image In Button"), nullptr);
}

// A misspelt widget class makes nothing; it is named in the load's record (and GUI.log), once, while
// plain child tags and the panels code makes are not.
TEST_F(LayoutLoaderTest, WidgetTagsNoFactoryKnowsAreNamed)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButon id="Typo"/>
        <CGUIButon id="Typo Again"/>
        <Unknown/>
        <CGUILibraryContainer id="Library Panel"/>
        <CGUIHorizontalFlowContainer><ACTION id="Group"/><CGUIKnobb/></CGUIHorizontalFlowContainer>
      </CGUIVerticalFlowContainer>)");
    ASSERT_EQ(manager->GetLoadError(), "");
    EXPECT_EQ(manager->FindElement(u"Typo"), nullptr);
    EXPECT_EQ(manager->GetUnknownWidgetTags(), (std::vector<std::u16string>{u"CGUIButon", u"CGUIKnobb"}));
    manager->LoadText(
        R"(<CGUIVerticalFlowContainer id="Base Panel"><CGUIButton id="Play"/></CGUIVerticalFlowContainer>)");
    EXPECT_TRUE(manager->GetUnknownWidgetTags().empty());
}

// A later tag of the same id that names another user-input event moves the widget to it (the alphabet
// selector's select event, a drop-down's relative select event); the event it left reaches nothing,
// before or after the tree is gone.
TEST_F(LayoutLoaderTest, RepeatedTagsMoveTheirUserInputEvents)
{
    gUserIOManager = new CUserIOManager;
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIHorizontalArrayContainer id="Letters" select_event="kSelectStartingWith" deselect_event="kBrowseKnob">
          <CGUIButton id="A"/><CGUIButton id="B"/>
        </CGUIHorizontalArrayContainer>
        <CGUIHorizontalArrayContainer id="Letters" select_event="kLibraryArea"/>
        <CGUIAdvancedPopupMenu id="Menu" userio_event_select_relative_data="kNavigationUp"/>
        <CGUIAdvancedPopupMenu id="Menu" userio_event_select_relative_data="kNavigationDown" deck_id="1"/>
      </CGUIVerticalFlowContainer>)");
    ASSERT_EQ(manager->GetLoadError(), "");
    EXPECT_FALSE(SendUserIOFloat(kSelectStartingWith, 0, 0.5f, kDefaultDecks, true));
    EXPECT_TRUE(SendUserIOFloat(kLibraryArea, 0, 0.5f, kDefaultDecks, true));
    EXPECT_TRUE(SendUserIOFloat(kBrowseKnob, 0, 0.0f, kDefaultDecks, true));
    manager.reset();
    for (int event : {kSelectStartingWith, kLibraryArea, kBrowseKnob, kNavigationUp, kNavigationDown})
        for (int deck : {0, 1})
            EXPECT_FALSE(SendUserIOInt(event, deck, 1, kDefaultDecks, false)) << event;
    delete gUserIOManager;
    gUserIOManager = nullptr;
}

TEST_F(LayoutLoaderTest, ColourTablesFillProfilesInOrderAndRestoreTheCurrentOne)
{
    const int before = CColorManager::GetProfile();
    manager->LoadText(R"(<MAC>
        <ColorTable name="_first"><Color name="kRGBText" value="112233"/>
          <ColorTable name="_second"><Color name="kRGBText" value="445566"/></ColorTable>
          <Color name="kRGBBackground" value="010203"/>
        </ColorTable>
        <ColorTable name="_third"><Color name="kRGBText" value="FF00FF"/></ColorTable>
        <CGUIVerticalFlowContainer id="Base Panel"/></MAC>)");
    EXPECT_EQ(CColorManager::GetProfile(), before);
    EXPECT_EQ(std::u16string(CColorManager::GetProfileNameAt(0)), u"_first");
    EXPECT_EQ(std::u16string(CColorManager::GetProfileNameAt(1)), u"_second");
    const int text = CColorManager::FindColor(u"kRGBText");
    const int background = CColorManager::FindColor(u"kRGBBackground");
    CColorManager::SetProfile(0);
    EXPECT_EQ(CColorManager::GetColor(text), 0x112233u);
    EXPECT_EQ(CColorManager::GetColor(background), 0x010203u) << "the outer table is current again";
    CColorManager::SetProfile(1);
    EXPECT_EQ(CColorManager::GetColor(text), 0x445566u) << "a third table overwrites nothing";
}

TEST_F(LayoutLoaderTest, UnusableDocumentsGiveTheErrorPanel)
{
    const char* cases[] = {
        "",
        "<",
        "<CGUIVerticalFlowContainer id=\"Base Panel\"><CGUIButton></CGUIVerticalFlowContainer>",
        "<MAC><CGUIButton id=\"Lonely\"/><CGUIHorizontalFlowContainer id=\"Row\"/></MAC>",  // no Base Panel
        "<CGUIButton id=\"Base Panel\"/>",                                                  // not a container
    };
    for (const char* text : cases) {
        manager->LoadText(text);
        SCOPED_TRACE(text);
        EXPECT_NE(manager->GetLoadError(), "");
        CGUILayoutContainer* root = manager->GetRoot();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(manager->FindElement(u"Base Panel"), root);
        auto* exit = Find<CGUIButton>(u"Exit Yes");
        ASSERT_NE(exit, nullptr);
        EXPECT_TRUE(root->ContainsChild(exit));
        EXPECT_EQ(exit->GetEvent(0), kExitYes);
        EXPECT_EQ(root->GetItemCount(), 2) << "the message box and the button";
        EXPECT_EQ(manager->FindElement(u"Lonely"), nullptr);
    }
    // A nesting deeper than any layout is refused before it reaches the recursive parser.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<MAC>";
    manager->LoadText(deep);
    EXPECT_NE(manager->FindElement(u"Exit Yes"), nullptr);
    // A damaged record is the same as a damaged document.
    const uint8_t broken[] = {0, 0, 1, 0, 1, 2, 3};
    manager->LoadRecord(broken, sizeof broken, "nuvioLay");
    EXPECT_NE(manager->FindElement(u"Exit Yes"), nullptr);
    const uint8_t empty[] = {0, 0, 0, 0};
    manager->LoadRecord(empty, sizeof empty, "nuvioLay");
    EXPECT_NE(manager->FindElement(u"Exit Yes"), nullptr);
}

// ---- layout manager ----

TEST_F(LayoutLoaderTest, PopupWidgetsOpenOneAtATimeAndObeyTheirEnabledFlag)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButton id="Record Panel Button"/><CGUIButton id="Effects Panel Button"/>
        <CGUIButton id="Sample Player Panel Button"/></CGUIVerticalFlowContainer>)");
    for (int id : {kShowRecordPanel, kShowEffectPanel, kShowSamplePlayerPanel, kWidgetsOpen})
        Watch(id);
    auto last = [&](int id) {
        for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it)
            if (it->id == id)
                return int(it->value);
        return -1;
    };
    SendAppMessage(kOpenRecordPanel, 1, nullptr);
    EXPECT_EQ(manager->GetOpenWidget(), 0);
    EXPECT_TRUE(Find<CGUIButton>(u"Record Panel Button")->GetState());
    SendAppMessage(kOpenEffectPanel, 1, nullptr);
    EXPECT_EQ(manager->GetOpenWidget(), 1);
    EXPECT_EQ(last(kShowRecordPanel), 0);
    EXPECT_EQ(last(kShowEffectPanel), 1);
    EXPECT_FALSE(Find<CGUIButton>(u"Record Panel Button")->GetState());
    // The effects switched off while their panel is open hide it; switched on again, it shows.
    SendAppMessage(kEnableEffects, 0, nullptr);
    EXPECT_EQ(last(kShowEffectPanel), 0);
    SendAppMessage(kEnableEffects, 1, nullptr);
    EXPECT_EQ(last(kShowEffectPanel), 1);
    // The sample player stays shut until it is enabled; disabling it while open hides it.
    SendAppMessage(kOpenSamplePlayerWidget, 1, nullptr);
    EXPECT_EQ(manager->GetOpenWidget(), 1);
    SendAppMessage(kEnableSamplePlayer, 1, nullptr);
    SendAppMessage(kOpenSamplePlayerWidget, 1, nullptr);
    EXPECT_EQ(manager->GetOpenWidget(), 3);
    SendAppMessage(kEnableSamplePlayer, 0, nullptr);
    EXPECT_EQ(last(kShowSamplePlayerPanel), 0);
    SendAppMessage(kOpenSamplePlayerWidget, 0, nullptr);
    EXPECT_EQ(manager->GetOpenWidget(), -1);
    EXPECT_EQ(last(kWidgetsOpen), 0);
    // Closing a widget that is not open does nothing.
    const size_t count = log.entries.size();
    SendAppMessage(kOpenRecordPanel, 0, nullptr);
    EXPECT_EQ(log.entries.size(), count);
}

TEST_F(LayoutLoaderTest, ScreenMessagesRecordTheScreenAndAnnounceOnlyChanges)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel"><CGUIButton id="Config Button" on="true"/>
        </CGUIVerticalFlowContainer>)");
    Watch(kAllScreens);
    SendAppMessage(kMainScreen, 1, nullptr);
    EXPECT_EQ(manager->GetCurrentScreen(), 1);
    EXPECT_FALSE(Find<CGUIButton>(u"Config Button")->GetState());
    EXPECT_EQ(log.Count(kAllScreens), 1);
    SendAppMessage(kExitScreen, 1, nullptr);
    SendAppMessage(kExitScreen, 1, nullptr);
    EXPECT_EQ(manager->GetCurrentScreen(), 4);
    EXPECT_EQ(manager->GetPreviousScreen(), 4) << "a repeated screen only moves the previous screen";
    EXPECT_EQ(log.Count(kAllScreens), 2);
    EXPECT_EQ(manager->FindElement(u"No Such Widget"), nullptr);
    EXPECT_EQ(manager->FindElement(nullptr), nullptr);
}

TEST_F(LayoutLoaderTest, WarningsRedrawsDropTargetsAndTheOSButtonsMessage)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIWarning id="Main Interface Warning"/><CGUIWarning id="Setup Interface Warning"/>
        <CGUIButton id="Shown"/><CGUIButton id="Hidden" visible="false"/>
        </CGUIVerticalFlowContainer>)");
    manager->SetWindowRect(CBigRect(0, 0, 400, 300));
    manager->SetWarningText(u"Disk full");
    for (const char16_t* name : {u"Main Interface Warning", u"Setup Interface Warning"}) {
        auto* warning = Find<CGUIWarning>(name);
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->GetText(), u"Disk full");
    }
    manager->SetWarningText(nullptr);
    EXPECT_EQ(Find<CGUIWarning>(u"Main Interface Warning")->GetText(), u"");

    manager->DrawDirty();
    auto* shown = Find<CGUIButton>(u"Shown");
    auto* hidden = Find<CGUIButton>(u"Hidden");
    ASSERT_FALSE(shown->IsDirty());
    manager->RedrawElement(u"Shown");
    EXPECT_TRUE(shown->IsDirty());
    hidden->SetDirty(false);
    manager->RedrawElement(u"Hidden");
    EXPECT_FALSE(hidden->IsDirty()) << "a hidden element is not drawn";
    manager->RedrawElement(u"No Such Widget");
    manager->RedrawElement(nullptr);

    // Nothing here takes drops; a point outside the window has no target.
    const GUIPoint inside{5, 5}, outside{500, 900};
    EXPECT_EQ(manager->GetDropTarget(nullptr, &inside), nullptr);
    EXPECT_EQ(manager->GetDropTarget(nullptr, &outside), nullptr);
    EXPECT_EQ(manager->GetDropTarget(nullptr, nullptr), nullptr);

    Watch(kDisplayOSButtons);
    manager->SendDisplayOSButtons(manager.get(), true);
    manager->SendDisplayOSButtons(manager.get(), false);
    ASSERT_EQ(log.Count(kDisplayOSButtons), 2);
    EXPECT_EQ(log.entries[0].value, 1);
    EXPECT_EQ(log.entries[1].value, 0);
    EXPECT_EQ(log.entries[1].sender, manager.get());
}

// ---- our layout document ----

// Every name of the UI inventory's first section that exists so far, with the class it must have.
struct NamedClass {
    const char16_t* name;
    std::function<bool(CGUIElement*)> is;
};

template <typename T>
std::function<bool(CGUIElement*)> IsA()
{
    return [](CGUIElement* e) { return dynamic_cast<T*>(e) != nullptr; };
}

std::vector<NamedClass> InventoryNames()
{
    std::vector<NamedClass> names = {
        {u"Base Panel", IsA<CGUILayoutContainer>()},
        {u"Deck Buffer Panel", IsA<CGUILayoutContainer>()},
        {u"Version", IsA<CGUIMessageBox>()},
        {u"Clock", IsA<CGUIMessageBox>()},
        {u"Firmware Update Message", IsA<CGUIMessageBox>()},
        // The status line's widget is used through its message-box part.
        {u"Task Status Bar", IsA<CGUIProgressBarWithText>()},
    };
    for (const char16_t* button :
         {u"Window Button", u"Minimize Button", u"Help Button", u"Config Button", u"Record Panel Button",
          u"Effects Panel Button", u"Mic/Aux Panel Button", u"Sample Player Panel Button", u"Video Widget Button",
          u"Exit Button", u"Exit Yes", u"Exit No", u"Pong Exit Button", u"Midi Assign Button"})
        names.push_back({button, IsA<CGUIButton>()});
    return names;
}

TEST_F(LayoutLoaderTest, OurDocumentDecipheresAndNamesResolveToTheirClasses)
{
    manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    ASSERT_EQ(manager->GetLoadError(), "");
    for (const NamedClass& entry : InventoryNames()) {
        CGUIElement* element = manager->FindElement(entry.name);
        EXPECT_NE(element, nullptr) << std::string(entry.name,
                                                   entry.name + std::char_traits<char16_t>::length(entry.name));
        if (element) {
            EXPECT_TRUE(entry.is(element));
        }
    }
    // Both colour profiles are named for the skin's image prefixes; the second is current at start.
    EXPECT_EQ(std::u16string(CColorManager::GetProfileNameAt(0)), u"_pro");
    EXPECT_EQ(std::u16string(CColorManager::GetProfileNameAt(1)), u"_nuvio");
    EXPECT_EQ(CColorManager::GetProfile(), 1);
    // Every skin image a button names exists (a missing one would leave a blank button).
    for (const char16_t* name : {u"Record Panel Button", u"Effects Panel Button", u"Config Button", u"Exit Yes"})
        EXPECT_TRUE(Find<CGUIButton>(name)->HasImages());
}

TEST_F(LayoutLoaderTest, LookupsOfMissingNamesAreRecordedOnceForTheStartUpCheck)
{
    manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    EXPECT_EQ(manager->FindElement(u"Base Panel"), manager->GetRoot());
    EXPECT_EQ(manager->FindElement(u"No Such Widget"), nullptr);
    EXPECT_EQ(manager->FindElement(u"No Such Widget"), nullptr);
    EXPECT_EQ(manager->FindElement(u"Another Missing One"), nullptr);
    EXPECT_EQ(manager->GetMissedLookups(), (std::vector<std::u16string>{u"No Such Widget", u"Another Missing One"}));
    EXPECT_EQ(manager->MissingNames({u"Exit Yes", u"Ghost"}), std::vector<std::u16string>{u"Ghost"});
    EXPECT_EQ(manager->GetMissedLookups().size(), 2u) << "the explicit check does not add to the record";

    // A typed lookup that finds a widget of another kind misses as loudly as a missing name.
    EXPECT_NE(manager->FindElementAs<CGUIButton>(u"Exit Yes"), nullptr);
    EXPECT_EQ(manager->FindElementAs<CGUIKnob>(u"Exit Yes"), nullptr);
    EXPECT_EQ(manager->FindElementAs<CGUIKnob>(u"Ghost Knob"), nullptr);
    EXPECT_EQ(manager->GetMissedLookups(),
              (std::vector<std::u16string>{u"No Such Widget", u"Another Missing One",
                                           u"Exit Yes (another kind of widget)", u"Ghost Knob"}));
}

// The colour profiles are named for the skin's image prefixes; the menu shows plain names.
TEST_F(LayoutLoaderTest, ProfileMenuTextsDropThePrefixUnderscore)
{
    manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    EXPECT_EQ(CColorManager::GetProfileMenuText(0), u"Pro");
    EXPECT_EQ(CColorManager::GetProfileMenuText(1), u"Nuvio");
    EXPECT_EQ(CColorManager::GetProfileMenuText(2), u"");
}

// The setup menus the layout manager fills: the colour profiles (the current one ticked; a choice
// makes it current, redraws in it and is kept for the next start) and the auto-gain target levels.
TEST_F(LayoutLoaderTest, SetupMenusOfProfilesAndAutoGainTargetAreFilled)
{
    ResetPreferencesForTesting();
    RemovePreference(u"Color_Profile", 1);
    Watch(kUpdateColors);
    manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    auto* profiles = Find<CGUIPopupMenu>(u"Color Profiles Menu");
    ASSERT_NE(profiles, nullptr);
    std::u16string text;
    bool ticked = false;
    ASSERT_EQ(profiles->GetItemCount(), 2);
    ASSERT_TRUE(profiles->GetItem(0, &text, &ticked));
    EXPECT_EQ(text, u"Pro");
    EXPECT_FALSE(ticked);
    ASSERT_TRUE(profiles->GetItem(1, &text, &ticked));
    EXPECT_EQ(text, u"Nuvio");
    EXPECT_TRUE(ticked) << "the profile at start";

    auto* target = Find<CGUIPopupMenu>(u"Auto Gain Target");
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(target->GetItemCount(), 10);
    ASSERT_TRUE(target->GetItem(0, &text, &ticked));
    EXPECT_EQ(text, u" 89 dB");
    ASSERT_TRUE(target->GetItem(9, &text, &ticked));
    EXPECT_EQ(text, u" 98 dB");

    // The user picks "Pro": the menu sends its event.
    const int before = log.Count(kUpdateColors);
    profiles->SelectIndex(0);
    SendAppMessage(kColorProfileMenu, 0, profiles);
    EXPECT_EQ(CColorManager::GetProfile(), 0);
    EXPECT_GT(log.Count(kUpdateColors), before);
    int32_t stored = -1;
    ASSERT_TRUE(GetPreferenceInt32(u"Color_Profile", &stored, 1));
    EXPECT_EQ(stored, 0);

    // The colour manager switches back (the user-input event): the menu ticks "Nuvio".
    CColorManager::SelectProfile(1);
    ASSERT_TRUE(profiles->GetItem(1, &text, &ticked));
    EXPECT_TRUE(ticked);
    EXPECT_EQ(profiles->GetSelectedIndex(), 1);

    // A new start reads the kept choice.
    SetPreferenceInt32(u"Color_Profile", 0, 1);
    manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 400, 300));
    manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    EXPECT_EQ(CColorManager::GetProfile(), 0);
    EXPECT_EQ(Find<CGUIPopupMenu>(u"Color Profiles Menu")->GetSelectedIndex(), 0);
    RemovePreference(u"Color_Profile", 1);
    SynchronizePreferences();
}

// Code-made panels are placed only through the ids they were registered under: the tag of such a
// class with another id builds nothing.
TEST_F(LayoutLoaderTest, CodeMadePanelsAreNeverBuiltByTheLayout)
{
    auto* library = new CGUIMessageBox(u"library");
    library->SetName(u"Main Library");
    manager->RegisterElement(library);
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUILibraryContainer id="Main Library" min_width="300"/>
        <CGUILibraryContainer id="Second Library"/>
      </CGUIVerticalFlowContainer>)");
    EXPECT_EQ(manager->FindElement(u"Second Library"), nullptr);
    ASSERT_EQ(manager->GetRoot()->GetChildren().size(), 1u);
    EXPECT_EQ(manager->GetRoot()->GetChildren()[0], library) << "placed through its registered id";
    EXPECT_EQ(library->GetMinWidth(), 300) << "with the tag's attributes";
}

// Every popup menu our layout shows draws its closed state ("render") or its own image (an arrow), else a
// closed menu is blank.
TEST(OurLayoutDocument, VisibleMenusRenderTheirSelection)
{
    CLayoutBlobCipher cipher(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    ASSERT_TRUE(cipher.Ok());
    const std::string text = cipher.Text();
    for (const char* tag : {"<CGUIPopupMenu", "<CGUIAdvancedPopupMenu"}) {
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
            const std::string element = text.substr(at, text.find('>', at) - at);
            const bool hidden = element.find("visible=\"false\"") != std::string::npos;
            const bool image = element.find("bitmap_off=\"") != std::string::npos;
            EXPECT_TRUE(hidden || image || element.find("render=\"true\"") != std::string::npos) << element;
        }
    }
}

// A text button whose lit text is dark (kRGBButtonTextOn) also names its lit background, else its lit
// state would be dark text on the unlit background: dimmer than off instead of highlighted.
TEST(OurLayoutDocument, LitTextButtonsNameTheirLitBackground)
{
    CLayoutBlobCipher cipher(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    ASSERT_TRUE(cipher.Ok());
    const std::string text = cipher.Text();
    int checked = 0;
    for (size_t at = text.find("<CGUIButton"); at != std::string::npos; at = text.find("<CGUIButton", at + 1)) {
        const std::string element = text.substr(at, text.find('>', at) - at);
        if (element.find("message_on_color=\"kRGBButtonTextOn\"") == std::string::npos)
            continue;
        ++checked;
        EXPECT_NE(element.find("message_on_bgcolor="), std::string::npos) << element;
    }
    EXPECT_GT(checked, 0);
}

// The window's rows: the chrome at the top and the status row at the bottom keep their own heights;
// the screens take the rest.
TEST_F(LayoutLoaderTest, OurScreensFillTheWindowBetweenChromeAndStatusRow)
{
    manager->SetWindowRect(CBigRect(0, 0, 1280, 800));
    manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    const CBigRect chrome = manager->FindElement(u"Window Chrome")->GetBounds();
    const CBigRect screens = manager->FindElement(u"Screens")->GetBounds();
    const CBigRect status = manager->FindElement(u"Status Row")->GetBounds();
    EXPECT_EQ(chrome.top, 0);
    EXPECT_LT(chrome.Height(), 60);
    EXPECT_EQ(status.bottom, 800);
    EXPECT_LT(status.Height(), 40);
    EXPECT_LE(chrome.bottom, screens.top);
    EXPECT_GE(status.top, screens.bottom);
    EXPECT_GT(screens.Height(), 800 - 100);
    EXPECT_EQ(chrome.Width(), 1280);
    EXPECT_EQ(screens.Width(), 1280);
}

TEST_F(LayoutLoaderTest, SetupAndDeckModeMessagesLightTheirButtons)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButton id="Drop to Abs" message="ABS"/> <CGUIButton id="Drop to Cue" message="CUE" on="true"/>
        <CGUIButton id="Playback Setup Button" message="P"/> <CGUIButton id="Library Setup Button" message="L"/>
        <CGUIButton id="Internal Mode Button A" message="I"/> <CGUIButton id="Relative Mode Button A" message="R"/>
        <CGUIButton id="Absolute Mode Button A" message="A"/> <CGUIButton id="Play Forward A" message="F"/>
        <CGUIButton id="Reloop Button A" message="RL" on="true"/> <CGUIButton id="Loop In Adjust Button A" message="I"/>
        <CGUIButton id="Loop Out Adjust Button A" message="O"/>
      </CGUIVerticalFlowContainer>)");
    auto on = [&](const char16_t* name) { return Find<CGUIButton>(name)->GetState(); };
    Find<CGUIButton>(u"Drop to Abs")->SetState(true);
    SendAppMessage(kDropToAbs, 0, nullptr);
    EXPECT_TRUE(on(u"Drop to Abs"));
    EXPECT_FALSE(on(u"Drop to Cue")) << "the two are exclusive";
    SendAppMessage(kLibraryTab, 1, nullptr);
    EXPECT_TRUE(on(u"Library Setup Button"));
    EXPECT_FALSE(on(u"Playback Setup Button"));

    Watch(kInternalModeA);
    Watch(kPlayForwardA);
    Find<CGUIButton>(u"Loop In Adjust Button A")->SetFlashing(true);
    SendAppMessage(kAbsoluteModeA, 0, nullptr);
    EXPECT_TRUE(on(u"Absolute Mode Button A"));
    EXPECT_FALSE(on(u"Internal Mode Button A"));
    EXPECT_FALSE(on(u"Reloop Button A"));
    EXPECT_FALSE(Find<CGUIButton>(u"Loop In Adjust Button A")->IsFlashing());
    SendAppMessage(kInternalPanicModeA, 0, nullptr);
    EXPECT_TRUE(on(u"Internal Mode Button A")) << "the panic key returns the deck to internal mode";
    EXPECT_FALSE(on(u"Absolute Mode Button A"));
    EXPECT_TRUE(on(u"Play Forward A"));
    EXPECT_EQ(log.Count(kInternalModeA), 1);
    EXPECT_EQ(log.Count(kPlayForwardA), 1);
}

// The set-up check box that keeps a playing deck's song: its message stores the box and hands its state
// to the decks, so that the click takes effect (and the start-up announcement sets the decks likewise).
TEST_F(LayoutLoaderTest, LockPlayingDeckButtonLocksTheDecks)
{
    class LockHooks : public CNullGUIHooks {
    public:
        void SetLockPlayingDeck(bool on) override { locks.push_back(on); }
        std::vector<bool> locks;
    } hooks;
    SetGUIHooks(&hooks);
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButton id="Lock Playing Deck Button" message="LOCK" event="kLockPlayingDeckButton"/>
      </CGUIVerticalFlowContainer>)");
    auto* button = Find<CGUIButton>(u"Lock Playing Deck Button");
    ASSERT_NE(button, nullptr);
    for (bool on : {true, false}) {
        button->SetState(on);
        SendAppMessage(kLockPlayingDeckButton, 0, button);
        ASSERT_FALSE(hooks.locks.empty());
        EXPECT_EQ(hooks.locks.back(), on);
    }
    EXPECT_EQ(hooks.locks.size(), 2u);
    SetGUIHooks(nullptr);
}

// What the layout manager asks the layers above while it switches screens and controller modes.
class ModeHooks : public CNullGUIHooks {
public:
    void SetScreenActive(int screen, bool active) override { screens.push_back(active ? screen : -screen); }
    void SetConnectedControllerForMode(int message) override { connected = message; }
    void SetWaveformHorizontalPolicy(int policy) override { this->policy = policy; }
    void SetUpGUIForController(int message) override { setUps.push_back(message); }
    void ShowDeckInputMode(CGUIElement* overview, CGUIElement* pad, bool flag, bool compact) override
    {
        shownOverview = overview;
        shownPad = pad;
        overviewFlag = flag;
        compactSpeed = compact;
    }
    bool DeckOffersCensor(int deck) override { return deck == 0; }
    std::vector<int> screens, setUps;
    int connected = 0, policy = 0;
    CGUIElement* shownOverview = nullptr;
    CGUIElement* shownPad = nullptr;
    bool overviewFlag = false, compactSpeed = false;
};

TEST_F(LayoutLoaderTest, ControllerModeSwitchSetsUpEachNewModeOnce)
{
    ModeHooks hooks;
    SetGUIHooks(&hooks);
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel"><CGUITabbedPanel id="Tabbed Setup">
        <TAB id="kPlaybackTab"/><CGUIButton message="PLAYBACK" min_width="50" min_height="16"/>
        <TAB id="kHardwareTab"/><CGUIButton message="HARDWARE" min_width="50" min_height="16"/>
        <TAB id="kMixerTab"/><CGUIButton message="MIXER" min_width="50" min_height="16"/>
        <CGUIMessageBox message="playback"/><CGUIMessageBox message="hardware"/><CGUIMessageBox message="mixer"/>
      </CGUITabbedPanel></CGUIVerticalFlowContainer>)");
    auto* tabs = Find<CGUITabbedPanel>(u"Tabbed Setup");
    ASSERT_NE(tabs, nullptr);
    tabs->HideTab(kHardwareTab);
    tabs->HideTab(kMixerTab);
    ASSERT_FALSE(tabs->GetTab(1)->TakesUpSpace());
    SendAppMessage(kMainScreen, 1, nullptr);
    hooks.screens.clear();
    for (int id : {kConnectedMode, kNumarkNS7Mode, kHorizontalWaveforms, kSetDefaultPitchRangeForController,
                   kSetIsControllerPitchRelative, kExit})
        Watch(id);
    EXPECT_EQ(manager->GetControllerMode(), ControllerMode::kNone);

    SendAppMessage(kChangeModeRequest, kNumarkNS7Mode, nullptr);
    EXPECT_EQ(manager->GetControllerMode(), ControllerMode::kNumarkNS7);
    EXPECT_EQ(manager->GetControllerFlag(), 1);
    EXPECT_EQ(hooks.screens, (std::vector<int>{-1, 1})) << "the main screen is left and entered again";
    EXPECT_EQ(hooks.connected, kNumarkNS7Mode);
    EXPECT_EQ(hooks.policy, 2);
    EXPECT_EQ(hooks.setUps, std::vector<int>{kNumarkNS7Mode});
    EXPECT_EQ(log.Count(kConnectedMode), 0) << "posted, not sent";
    DeliverFrame();
    EXPECT_EQ(log.Count(kConnectedMode), 1);
    EXPECT_EQ(log.Count(kNumarkNS7Mode), 1);
    EXPECT_EQ(log.Count(kSetDefaultPitchRangeForController), 1);
    EXPECT_EQ(log.entries.back().id, kSetIsControllerPitchRelative);
    EXPECT_EQ(log.entries.back().value, 0);

    // The same mode again: no second set-up and no second announcement.
    SendAppMessage(kChangeModeRequest, kNumarkNS7Mode, nullptr);
    DeliverFrame();
    EXPECT_EQ(hooks.setUps.size(), 1u);
    EXPECT_EQ(log.Count(kConnectedMode), 1);
    // The NS6 is set up every time; the Xone DX and Twitch bend the pitch relatively.
    SendAppMessage(kChangeModeRequest, kNS6Mode, nullptr);
    SendAppMessage(kChangeModeRequest, kNS6Mode, nullptr);
    EXPECT_EQ(hooks.setUps, (std::vector<int>{kNumarkNS7Mode, kNS6Mode, kNS6Mode}));
    EXPECT_TRUE(tabs->GetTab(1)->TakesUpSpace()) << "the NS6 shows the hardware and mixer tabs";
    EXPECT_TRUE(tabs->GetTab(2)->TakesUpSpace());
    EXPECT_EQ(manager->GetControllerFlag(), 0);
    SendAppMessage(kChangeModeRequest, kAHDXMode, nullptr);
    DeliverFrame();
    EXPECT_EQ(log.entries.back().id, kSetIsControllerPitchRelative);
    EXPECT_EQ(log.entries.back().value, 1);

    // Disconnecting: mode 1, horizontal waveforms, the no-controller set-up, nothing announced as connected.
    const int connectedBefore = log.Count(kConnectedMode);
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    DeliverFrame();
    EXPECT_EQ(manager->GetControllerMode(), ControllerMode::kDisconnected);
    EXPECT_EQ(manager->GetControllerFlag(), 0);
    EXPECT_EQ(hooks.setUps.back(), kDisconnectedMode);
    EXPECT_EQ(hooks.connected, kDisconnectedMode);
    EXPECT_EQ(log.Count(kConnectedMode), connectedBefore);
    EXPECT_EQ(log.Count(kHorizontalWaveforms), 1);
    // A second disconnection sets the screen up again for no controller.
    const size_t setUpsBefore = hooks.setUps.size();
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    DeliverFrame();
    EXPECT_EQ(hooks.setUps.size(), setUpsBefore + 1);
    EXPECT_EQ(hooks.setUps.back(), kDisconnectedMode);
    EXPECT_EQ(log.Count(kConnectedMode), connectedBefore);
    // While disconnected the orientation is only remembered.
    const int horizontal = log.Count(kHorizontalWaveforms);
    SendAppMessage(kGUIHorizontalWaveforms, 0, nullptr);
    EXPECT_FALSE(manager->IsHorizontalWaveforms());
    EXPECT_EQ(log.Count(kHorizontalWaveforms), horizontal);

    // A request whose value is no controller mode changes nothing and raises no message.
    const size_t logged = log.entries.size();
    SendAppMessage(kChangeModeRequest, kExit, nullptr);
    SendAppMessage(kChangeModeRequest, intptr_t(1) << 40 | kNS6Mode, nullptr);
    DeliverFrame();
    EXPECT_EQ(manager->GetControllerMode(), ControllerMode::kDisconnected);
    EXPECT_EQ(log.entries.size(), logged);
    SetGUIHooks(nullptr);
}

TEST_F(LayoutLoaderTest, DeckModesShowOnTheDeckWidgetsAndTheModeButtonOnIsAnnounced)
{
    ModeHooks hooks;
    SetGUIHooks(&hooks);
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIButton id="Internal Mode Button A" event="kInternalModeA"/>
        <CGUIButton id="Relative Mode Button A" event="kRelativeModeA"/>
        <CGUIButton id="Absolute Mode Button A" event="kAbsoluteModeA"/>
        <CGUIButton id="Censor Button A" on="true" visible="false"/> <CGUIButton id="Censor Button B" on="true"/>
        <CGUIImage id="Buffer Overview A"/> <CGUIImage id="Pad A"/>
      </CGUIVerticalFlowContainer>)");
    CGUIButton* censor = Find<CGUIButton>(u"Censor Button A");
    censor->SetVisible(false);
    struct Case {
        int message;
        bool overviewFlag, compactSpeed, censorShown;
    } cases[] = {
        {kAbsoluteModeA, false, true, false},
        {kRelativeModeA, true, true, true},
        {kInternalModeA, true, false, true},
    };
    for (const Case& c : cases) {
        censor->SetVisible(false);
        censor->SetState(true);
        SendAppMessage(c.message, 0, nullptr);
        EXPECT_EQ(hooks.shownOverview, manager->FindElement(u"Buffer Overview A")) << c.message;
        EXPECT_EQ(hooks.shownPad, manager->FindElement(u"Pad A")) << c.message;
        EXPECT_EQ(hooks.overviewFlag, c.overviewFlag) << c.message;
        EXPECT_EQ(hooks.compactSpeed, c.compactSpeed) << c.message;
        EXPECT_EQ(censor->IsVisible(), c.censorShown) << c.message;
        EXPECT_EQ(censor->GetState(), !c.censorShown) << c.message;
    }
    // Deck B's deck manager offers no censor: its button keeps its state.
    SendAppMessage(kRelativeModeB, 0, nullptr);
    EXPECT_TRUE(Find<CGUIButton>(u"Censor Button B")->GetState());
    EXPECT_EQ(hooks.shownOverview, nullptr) << "deck B has no overview here";

    // The mode buttons announce the one that is on (their settings live in the scope that keeps
    // nothing, so the states stay as they are).
    SendAppMessage(kAbsoluteModeA, 0, nullptr);
    Watch(kAbsoluteModeA);
    Watch(kRelativeModeA);
    manager->ReadModeButtons(0);
    EXPECT_EQ(log.Count(kAbsoluteModeA), 1);
    EXPECT_EQ(log.Count(kRelativeModeA), 0);
    EXPECT_TRUE(Find<CGUIButton>(u"Absolute Mode Button A")->GetState());
    EXPECT_EQ(log.entries.back().sender, manager.get());
    SetGUIHooks(nullptr);
}

TEST_F(LayoutLoaderTest, ScreenMessagesSwitchTheScreenGroups)
{
    manager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    auto* screens = Find<CGUILayoutContainer>(u"Screens");
    ASSERT_NE(screens, nullptr);
    EXPECT_EQ(screens->GetGroupCount(), 4);
    const std::pair<int, int> cases[] = {
        {kMainScreen, 0}, {kExitScreen, 2}, {kSetupScreen, 1}, {kPongScreen, 3}, {kMainScreen, 0}};
    for (auto [message, group] : cases) {
        SendAppMessage(message, 1, nullptr);
        EXPECT_EQ(screens->GetCurrentGroup(), group) << message;
    }
}

}  // namespace

// The status bar's clock follows the time of day: its text changes at each minute boundary (each
// second when the short time shows seconds), and between changes it neither runs nor redraws.
TEST_F(LayoutLoaderTest, TheStatusClockAdvancesWithTheTimeOfDay)
{
    manager->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
        <CGUIMessageBox id="Clock" message="" min_width="60"/></CGUIVerticalFlowContainer>)");
    auto* box = Find<CGUIMessageBox>(u"Clock");
    ASSERT_NE(box, nullptr);
    CStatusClock* clock = manager->GetStatusClock();
    ASSERT_NE(clock, nullptr);
    EXPECT_TRUE(clock->IsRunning()) << "the clock's task is not on the task list";
    const int now = GetUnixTime();
    if (now < clock->GetNextChange()) {
        EXPECT_EQ(clock->GetPriority(0), 0.0f) << "the clock asks to run before its text can change";
    }
    const int period = clock->GetPeriod();
    const int minute = 1780000000 / 60 * 60;  // a Unix time on a minute boundary
    const struct {
        int time;
        int next;
    } cases[] = {{minute + 10, period == 60 ? minute + 60 : minute + 11},
                 {minute + 59, minute + 60},
                 {minute + 60, period == 60 ? minute + 120 : minute + 61},
                 {minute + 3600 + 1, period == 60 ? minute + 3660 : minute + 3602}};
    for (const auto& c : cases) {
        clock->Show(c.time);
        EXPECT_EQ(box->GetMessage(), std::u16string(FormatShortTime(c.time).GetString())) << c.time;
        EXPECT_EQ(clock->GetNextChange(), c.next) << c.time;
    }
    // The text of the next minute differs; within one minute a run leaves the box as it was drawn.
    EXPECT_NE(std::u16string(FormatShortTime(minute).GetString()),
              std::u16string(FormatShortTime(minute + 60).GetString()));
    clock->Show(minute + 5);
    box->SetDirty(false);
    clock->Show(minute + (period == 60 ? 40 : 5));
    EXPECT_FALSE(box->IsDirty()) << "the clock redrew an unchanged text";
    clock->Show(minute + 65);
    EXPECT_TRUE(box->IsDirty());
    // A wall clock set back is shown at once.
    clock->Show(now + 3600);
    EXPECT_GT(clock->GetPriority(0), 0.0f);
}
