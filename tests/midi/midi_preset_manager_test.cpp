// The MIDI preset panel: listing the preset files, new, rename, delete and load through the panel's
// messages and its list box, and preset names that can never become paths outside the MIDI folder.

#include "tests/midi/midi_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_list_box.h"
#include "gui/gui_widgets.h"
#include "midi/midi_manager.h"
#include "midi/midi_preset_manager.h"
#include "tests/support/null_hooks.h"

using namespace miditest;

namespace {

constexpr uint16_t kReturn = 36, kEscape = 53, kBackspace = 51;

// Also serves as the expected text: the rename tests compare the moved file with it byte for byte,
// so layout changes here are harmless but must stay in this one place.
const char* const kPlayPreset = R"(<midi>
  <Control channel="1" event_type="Note On" control="10" userio_event="kPlay" deck_id="0"/></midi>)";
const char* const kCuePreset = R"(<midi>
  <Control channel="1" event_type="Note On" control="11" userio_event="kCue" deck_id="0"/></midi>)";

class MIDIPresetPanelTest : public MIDITest {
protected:
    // The panel is given nothing but the MIDI manager, so its list box must be reachable through
    // the layout under exactly this name. The list is therefore named and registered before the
    // panel is built.
    void SetUp() override
    {
        MIDITest::SetUp();
        midi = std::make_unique<CMIDIManager>();
        midi->CreateInputManager(1, u"MixTrack Pro II");
        list = std::make_unique<CGUIListBoxScrollable>();
        list->SetName(u"Midi Presets List Box");
        layout->RegisterElement(list.get());
        panel = std::make_unique<CMIDIPresetManager>(midi.get());
        // ToUTF8 returns an array the caller owns; the unique_ptr frees it once the text is copied
        // into the string.
        folder = std::string(std::unique_ptr<char[]>(GetMIDIPresetFolder().ToUTF8()).get());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The panel holds a pointer to the MIDI manager and works on the list, so it goes first.
        // Messages still queued are then delivered before the base fixture is taken down.
        panel.reset();
        list.reset();
        midi.reset();
        DeliverQueuedMessages();
        MIDITest::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line reads or lists it. The name is joined to the folder as it stands, so
    // "../target.txt" lands beside the folder.
    void Write(const std::string& file, const std::string& text) { std::ofstream(folder + "/" + file) << text; }
    bool Exists(const std::string& file) const { return std::filesystem::exists(folder + "/" + file); }
    // Reads the row texts from top to bottom, so comparisons with it check the order of the list
    // as well as its contents.
    std::vector<std::u16string> Names() const
    {
        std::vector<std::u16string> names;
        for (int i = 0; i < list->GetItemCount(); ++i)
            names.push_back(list->GetItemAt(i)->GetText());
        return names;
    }
    void Select(const char16_t* name) { list->SetSelectedIndex(list->FindItem(name), false); }
    // Types over the name being edited and confirms it, as the user does.
    void Type(const std::u16string& text)
    {
        // Forty backspaces are more than the length of any name edited in these tests, so the
        // offered name is gone before typing starts.
        for (int i = 0; i < 40; ++i)
            list->KeyDown(kBackspace, 0, u"");
        for (char16_t c : text) {
            // CharInput takes the character as a terminated string as well, so one is built for
            // each UTF-16 unit.
            const char16_t one[2] = {c, 0};
            list->CharInput(c, 0, one);
        }
        list->KeyDown(kReturn, 0, u"\r");
    }
    // Sends the message directly, as a button of the panel would, so its effect can be checked on
    // the next line.
    void Press(int message) { SendAppMessage(message, 1, nullptr); }
    // The controller plays note `note` on channel 1.
    void PlayNote(int note)
    {
        // Goes in through the MIDI manager to the input manager created as number 1 in SetUp. The
        // queue is then emptied, so the control has its input when this returns.
        midi->DispatchPacket(1, Packet({0x90, note, 127}));
        DeliverQueuedMessages();
    }

    std::unique_ptr<CMIDIManager> midi;
    std::unique_ptr<CGUIListBoxScrollable> list;
    std::unique_ptr<CMIDIPresetManager> panel;
    std::string folder;
};

}  // namespace

TEST(MIDIPresetNames, NamesThatCouldLeaveTheFolderOrHideAFileAreRefused)
{
    // Spelled out unit by unit and ended with 0. The first holds a high surrogate followed by a
    // plain letter, which is not valid UTF-16; the second holds a proper pair.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    const char16_t pair[] = {u'a', 0xD83C, 0xDFB5, 0};
    const std::u16string longest(255, u'x'), fits(251, u'x'), wide(84, u'\u266B');
    // Dots are refused by position, not as such: "a..b" is a plain file name, while ".." and a
    // leading dot are not accepted. AUTO_SAVE is refused because the panel keeps the current
    // assignments under that name. The size limit counts UTF-8 bytes: 251 + 4 = 255 fits, 84 * 3 +
    // 4 = 256 does not.
    struct {
        const char16_t* name;
        bool usable;
    } const cases[] = {
        {u"user1", true},
        {u"My Set 2", true},
        {u"a..b", true},
        {pair, true},
        {u"", false},
        {u"..", false},
        {u"../up", false},
        {u"a/b", false},
        {u"a\\b", false},
        {u".hidden", false},
        {u"tab\there", false},
        {u"new\nline", false},
        {u"AUTO_SAVE", false},
        {lone, false},
        {u"\x7f", false},
        {longest.c_str(), false},
        // The file name must fit the file system's 255 bytes with ".xml": 251 ASCII characters do, 84
        // three-byte characters do not.
        {fits.c_str(), true},
        {wide.c_str(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMIDIPresetManager::IsUsablePresetName(c.name), c.usable)
            << std::unique_ptr<char[]>(CWideString(c.name).ToUTF8()).get();
    // A null pointer must be answered with false like the empty name, not read.
    EXPECT_FALSE(CMIDIPresetManager::IsUsablePresetName(nullptr));
}

TEST_F(MIDIPresetPanelTest, TheListHoldsThePresetFilesAndNewOffersTheNextFreeName)
{
    Write("user1.xml", kPlayPreset);
    Write("user2.xml", kPlayPreset);
    Write("AUTO_SAVE.xml", kPlayPreset);
    Write("notes.txt", "");
    // A directory whose name ends in .xml: the listing has to look at the kind of entry, not just
    // the extension.
    std::filesystem::create_directories(folder + "/folder.xml");
    // This message fills the list from the folder, so the files must be on disk before it is sent.
    Press(kSetupScreen);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"user1", u"user2"}));
    EXPECT_EQ(list->GetItemAt(0)->GetColour(), CMIDIPresetManager::kUserColour);

    // user1 and user2 are taken, so the new row is offered as user3, selected and with its name
    // open for editing. No file exists until the name is confirmed.
    Press(kMidi_Presets_New);
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetSelectedItem()->GetText(), u"user3");
    // Cancelling the name takes the new row away again and writes nothing.
    list->KeyDown(kEscape, 0, u"");
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"user1", u"user2"}));
    EXPECT_FALSE(Exists("user3.xml"));
    // 0 means that no action is waiting. A value left behind would make the next edited name count
    // for the cancelled New.
    EXPECT_EQ(panel->GetPendingAction(), 0);
}

TEST_F(MIDIPresetPanelTest, ANewPresetIsSavedUnderItsTypedNameAndAnUnusableNameWritesNothing)
{
    Write("AUTO_SAVE.xml", kCuePreset);
    Press(kSetupScreen);
    // New also clears the current assignments, so from here on AUTO_SAVE.xml no longer holds the
    // cue text written above.
    Press(kMidi_Presets_New);
    Type(u"My Set");
    EXPECT_TRUE(Exists("My Set.xml"));
    EXPECT_TRUE(XmlLintAccepts(folder + "/My Set.xml"));
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"My Set"}));
    EXPECT_EQ(list->GetSelectedItem()->GetText(), u"My Set");
    EXPECT_EQ(panel->GetPendingAction(), 0);

    // The last name is a sound one that is already taken, so it checks that New does not overwrite
    // an existing preset.
    for (const char16_t* bad : {u"../escape", u"AUTO_SAVE", u".hidden", u"My Set"}) {
        // Read after the first New has already saved the cleared assignments. Clearing them again
        // writes the same text, which is why the comparison below can ask for equality.
        const std::string autoSave = ReadText(folder + "/AUTO_SAVE.xml");
        Press(kMidi_Presets_New);
        Type(bad);
        // The row added by New has to go again when its name is refused, leaving the list as it
        // was.
        EXPECT_EQ(Names(), (std::vector<std::u16string>{u"My Set"}));
        EXPECT_EQ(panel->GetPendingAction(), 0);
        // New clears the assignments, which saves them as AUTO_SAVE; nothing else is written.
        EXPECT_EQ(ReadText(folder + "/AUTO_SAVE.xml"), autoSave);
    }
    // Checked on its own, because a file written one level up would not show in the list of the
    // folder.
    EXPECT_FALSE(std::filesystem::exists(folder + "/../escape.xml"));
    EXPECT_FALSE(Exists(".hidden.xml"));
}

TEST_F(MIDIPresetPanelTest, RenameAndDeleteTouchOnlyTheirOwnFiles)
{
    Write("user1.xml", kPlayPreset);
    Write("user2.xml", kCuePreset);
    Press(kSetupScreen);

    Select(u"user1");
    Press(kMidi_Presets_Rename);
    Type(u"Renamed");
    EXPECT_FALSE(Exists("user1.xml"));
    // The content is unchanged under the new name: a rename moves the file and does not write out
    // the current assignments.
    EXPECT_EQ(ReadText(folder + "/Renamed.xml"), kPlayPreset);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Renamed", u"user2"}));

    // A taken or unusable name leaves the file and the list as they were.
    for (const char16_t* bad : {u"user2", u"a/b", u"..", u"AUTO_SAVE"}) {
        // Selected afresh in each round, since Rename works on the selected row and the refused
        // edit before may have touched the selection.
        Select(u"Renamed");
        Press(kMidi_Presets_Rename);
        Type(bad);
        EXPECT_EQ(ReadText(folder + "/Renamed.xml"), kPlayPreset);
        EXPECT_EQ(ReadText(folder + "/user2.xml"), kCuePreset);
        EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Renamed", u"user2"}));
        EXPECT_EQ(panel->GetPendingAction(), 0);
    }

    // Delete asks first, naming the preset in the question's text box; cancelling keeps the file,
    // confirming removes it.
    CGUIMessageBox question(u"");
    // The question box is found by name too, so it has to be registered before Delete is pressed
    // for its text to be set.
    question.SetName(u"Midi Presets Confirm Delete Text");
    layout->RegisterElement(&question);
    Select(u"user2");
    Press(kMidi_Presets_Delete);
    // Delete by itself only records what is waiting. The file goes when the confirm message
    // follows, and the cancel message in between must leave it on disk.
    EXPECT_EQ(panel->GetPendingAction(), kMidi_Presets_Delete);
    EXPECT_EQ(question.GetMessage(), u"delete 'user2' ?");
    Press(kMidi_Presets_Cancel_Delete);
    EXPECT_TRUE(Exists("user2.xml"));
    Press(kMidi_Presets_Delete);
    Press(kMidi_Presets_Confirm_Delete);
    EXPECT_FALSE(Exists("user2.xml"));
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Renamed"}));

    // Only a regular file goes: a link named like a preset is no preset, and its target stays.
    Write("../target.txt", "keep");
    // The link points to an existing file, so a refusal comes from its being a link and not from a
    // missing target.
    ASSERT_EQ(symlink((folder + "/../target.txt").c_str(), (folder + "/link.xml").c_str()), 0);
    // Called directly, because the list does not show links and so the panel's messages could not
    // select one.
    EXPECT_FALSE(panel->DeletePresetFile(u"link"));
    EXPECT_EQ(ReadText(folder + "/../target.txt"), "keep");
    Press(kSetupScreen);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Renamed"}));
}

// Once the list lets names be edited, a double click edits the selected preset's name too: the typed
// name renames its file, as Rename does.
TEST_F(MIDIPresetPanelTest, ANameEditedByADoubleClickRenamesThePresetFile)
{
    Write("user1.xml", kPlayPreset);
    Write("user2.xml", kCuePreset);
    Press(kSetupScreen);
    Select(u"user2");
    // This first rename is what lets names be edited in the list; without it the double click
    // below would not open an editor.
    Press(kMidi_Presets_Rename);
    Type(u"Cues");
    ASSERT_EQ(ReadText(folder + "/Cues.xml"), kCuePreset);

    Select(u"user1");
    GUIPoint point;
    point.h = 2;
    point.v = 2;
    // Goes to the inner list and not through a panel message, so the edit starts without a Rename
    // having been announced. The panel must work out the old name from the selection.
    list->GetList().DoubleClick(&point, 0);
    // Stops here if no editor opened, as the typed text would otherwise go nowhere and the later
    // failures would mislead.
    ASSERT_TRUE(list->GetList().IsEditing());
    Type(u"Plays");
    EXPECT_FALSE(Exists("user1.xml"));
    EXPECT_EQ(ReadText(folder + "/Plays.xml"), kPlayPreset);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Cues", u"Plays"}));
    // The selection must follow the preset to its new name, so that a Load or Delete pressed next
    // acts on the same preset.
    EXPECT_EQ(list->GetSelectedItem()->GetText(), u"Plays");
    EXPECT_EQ(panel->GetPendingAction(), 0);
}

TEST_F(MIDIPresetPanelTest, LoadingAPresetReplacesTheLearnedAssignments)
{
    // Both controls are created before any preset is loaded, so the names in the files find their
    // targets.
    FakeControl* cue = AddControl(u"Cue Button");
    FakeControl* play = AddControl(u"Play Button");
    Write("Cues.xml", R"(<midi><Control name="Cue Button" channel="1" event_type="Note On" control="11"/></midi>)");
    Write("Plays.xml", R"(<midi><Control name="Play Button" channel="1" event_type="Note On" control="10"/></midi>)");
    Press(kSetupScreen);
    Select(u"Cues");
    Press(kMidi_Presets_Load);
    // Note 10 is not in the Cues preset and must reach nothing; note 11 must reach the cue control
    // once. After the second load the roles are swapped, and the cue count staying at 1 shows that
    // loading replaces assignments instead of adding to them.
    PlayNote(10);
    PlayNote(11);
    EXPECT_TRUE(play->inputs.empty());
    EXPECT_EQ(cue->inputs.size(), 1u);

    Select(u"Plays");
    Press(kMidi_Presets_Load);
    PlayNote(11);
    PlayNote(10);
    EXPECT_EQ(cue->inputs.size(), 1u);  // the cue assignment went with the load
    EXPECT_EQ(play->inputs.size(), 1u);
}

namespace {

// The status line's notices, installed for the life of this object.
class NoticeHooks : public CStatusTextAppHooks {
public:
    NoticeHooks() { SetAppHooks(this); }
    // Puts back null and not whatever was installed before, so these objects must not be nested.
    ~NoticeHooks() override { SetAppHooks(nullptr); }
};

// The rule under test is the order inside a load: the file has to be read successfully before the
// present assignments are dropped. The broken file ends in the middle of an element, so it cannot
// be parsed.
TEST_F(MIDIPresetPanelTest, ADamagedPresetFileKeepsTheLearnedAssignmentsAndSaysSo)
{
    NoticeHooks notices;
    FakeControl* cue = AddControl(u"Cue Button");
    Write("Cues.xml", R"(<midi><Control name="Cue Button" channel="1" event_type="Note On" control="11"/></midi>)");
    Write("Broken.xml", R"(<midi><Control name="Cue Button" channel="1" event_type="Note On")");
    Press(kSetupScreen);
    Select(u"Cues");
    Press(kMidi_Presets_Load);
    // Loading a good preset writes its assignments to AUTO_SAVE.xml. This copy is the reference
    // for after the failed load, and the check below makes sure it really holds the assignment, so
    // that two empty texts cannot pass as equal.
    const std::string learned = ReadText(folder + "/AUTO_SAVE.xml");
    ASSERT_NE(learned.find("Cue Button"), std::string::npos);

    Select(u"Broken");
    Press(kMidi_Presets_Load);
    PlayNote(11);
    EXPECT_EQ(cue->inputs.size(), 1u) << "the assignments stay when the preset cannot be read";
    EXPECT_EQ(ReadText(folder + "/AUTO_SAVE.xml"), learned);
    // One notice over both loads: the good preset reports nothing, and the broken one is reported
    // once, by name.
    ASSERT_EQ(notices.texts.size(), 1u);
    EXPECT_NE(notices.texts[0].find(u"Broken"), std::u16string::npos);
}

TEST_F(MIDIPresetPanelTest, ABuiltInPresetSetsThePlatterTypeToItsPlaceInTheBuiltInList)
{
    struct Case {
        int type;
        const char16_t* name;
        // The expected number is the position in the built-in list, counted from 0, so reordering
        // that list changes the platter type a preset sets.
        int platter;  // -1: left as it was
    };
    const Case cases[] = {
        {CMIDIPresetInfo::kBuiltIn, u"Denon DN-HC4500", 0},
        {CMIDIPresetInfo::kBuiltIn, u"Vestax VCI-300", 1},
        {CMIDIPresetInfo::kBuiltIn, u"Novation Twitch", 9},
        {CMIDIPresetInfo::kBuiltIn, u"MixTrack Pro", -1},  // a model's own preset is no built-in
        {CMIDIPresetInfo::kStatic, u"dummy", -1},          // no static preset is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::unique_ptr<char[]>(CWideString(c.name).ToUTF8()).get());
        // Reset before each load, so a value left by the row before cannot stand in for one that
        // this load should set, and -1 after it means that nothing was written.
        hooks.platterType = -1;
        panel->LoadPreset(c.type, c.name, true);
        EXPECT_EQ(hooks.platterType, c.platter);
    }
    EXPECT_EQ(CMIDIPresetManager::FindBuiltInPreset(u"AHDX"), 7);
    // Lookups answer -1 for null and for unknown names, so callers must test the result before
    // using it as an index.
    EXPECT_EQ(CMIDIPresetManager::FindBuiltInPreset(nullptr), -1);
    EXPECT_EQ(CMIDIPresetManager::FindStaticPreset(u"dummy"), -1);
}

}  // namespace
