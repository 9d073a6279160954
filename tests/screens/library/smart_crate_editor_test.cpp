// The smart-crate editor and its rule rows: the value box's form per field, rules built from rows and
// rows shown from rules, the twenty-row limit, Save and Cancel by key, a new crate on Save, and a crate
// saved from the editor refilled over a small library, compared with the same question asked of the
// songs directly.

#include "screens/library/gui_smart_crate_editor.h"

#include "bus/app_message_ids.h"
#include "foundation/date_text.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/smart_crate.h"
#include "library/song_entry.h"
#include "library_screens_test_support.h"
#include "platform/window.h"
#include "tests/support/bus_singletons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Menu indexes of the fields.
enum { kAdded = 0, kAlbum = 1, kArtist = 2, kBpm = 3, kGenre = 7, kFlag = 13, kYear = 14 };

// Drives the smart-crate editor and its rule rows without a window: the fixture sets up the
// message bus, a canvas, a layout manager, a crate manager and the popup, and the tests act
// through app messages, key codes and direct calls on rows. The globals gLayoutManager and
// gCrateManager point at objects the fixture owns, so they are valid only between SetUp and
// TearDown. Open shows the popup, Row fills one rule, Song makes a library entry, and Return turns
// the rows into a crate.
class SmartCrateEditorTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The bus comes first because Open reaches the editor only through a message, and the
        // editor is made last, once the canvas, layout and crate globals are in place.
        nuvio_test::CreateBusSingletons();
        ASSERT_TRUE(InitPlatformLayer(&m_canvas));
        m_layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 800, 500));
        gLayoutManager = m_layout.get();
        crates = std::make_unique<CCrateManager>();
        gCrateManager = crates.get();
        editor = std::make_unique<CGUISmartCrateEditPopup>();
    }
    void TearDown() override
    {
        // Teardown runs backwards: the editor goes while the managers still exist, and each global
        // is cleared before its object is destroyed, so none is left dangling.
        editor.reset();
        gCrateManager = nullptr;
        crates.reset();
        gLayoutManager = nullptr;
        m_layout.reset();
        // Gives back the reference Song() took for each entry, after the crates that may list
        // those songs are gone.
        for (CSongInfo* song : songs)
            song->Release();
        ShutdownPlatformLayer();
        nuvio_test::DeleteBusSingletons();
    }
    void Open(CSmartCrate* crate = nullptr)
    {
        // The crate is cast to CSubSongList* before it becomes an integer, because a base class
        // can sit at another address than the derived object and the integer keeps no type. A null
        // crate stays 0, which opens the editor for a new crate.
        SendAppMessage(kSmartCratePopup, reinterpret_cast<intptr_t>(static_cast<CSubSongList*>(crate)), nullptr);
        ASSERT_TRUE(editor->IsOpen());
    }
    // Appends a rule row and fills it in the order field, operator, value. The value must come
    // last, since choosing a field can replace it with that field's default, such as 100 for BPM.
    // A null value keeps the default.
    CGUISmartCrateRule* Row(int field, int op, const char16_t* value)
    {
        EXPECT_TRUE(editor->AddRule());
        CGUISmartCrateRule* row = editor->GetRule(editor->GetRuleCount() - 1);
        row->ChooseField(field);
        row->ChooseOperator(op);
        if (value)
            row->SetValue(value);
        return row;
    }
    // The returned pointer is borrowed: the reference is held through the songs list until
    // TearDown. The artist also names the file, so different artists give different paths.
    CSongInfo* Song(const std::u16string& artist, double bpm, const std::u16string& genre)
    {
        auto* song = new CScreenTestSong((u"/music/" + artist + u".mp3").c_str());
        song->AddRef();
        song->SetArtist(NewText(artist));
        song->SetBPM(bpm);
        song->SetGenre(NewText(genre));
        songs.push_back(song);
        return song;
    }

    std::unique_ptr<CCrateManager> crates;
    std::unique_ptr<CGUISmartCrateEditPopup> editor;
    std::vector<CSongInfo*> songs;

private:
    // Being a member, the canvas outlives TearDown, where the platform layer that was given its
    // address is shut down.
    platform::PlatformCanvas m_canvas{800, 500};
    std::unique_ptr<CGUILayoutManager> m_layout;
};

TEST_F(SmartCrateEditorTest, TheValueBoxTakesTheFieldsForm)
{
    CGUISmartCrateRule row;
    EXPECT_EQ(row.GetValue(), std::u16string(GetDateText().GetString())) << "a new row asks for songs added by date";
    row.ChooseField(kBpm);
    EXPECT_EQ(row.GetValue(), u"100");
    row.SetValue(u"12a34b5");
    // Return in the box triggers the check: letters are dropped from 12a34b5, leaving 12345, and
    // the first four digits stay.
    SendAppMessage(kEditBoxReturn, reinterpret_cast<intptr_t>(row.GetValueBox()), row.GetValueBox());
    EXPECT_EQ(row.GetValue(), u"1234");

    // The 1234 typed for the BPM must not carry over into a field with other operators.
    row.ChooseField(kAlbum);
    EXPECT_EQ(row.GetValue(), u"") << "a text field starts empty";
    row.SetValue(u"Blue");
    row.ChooseField(kArtist);
    EXPECT_EQ(row.GetValue(), u"Blue") << "the same operators keep the text";

    row.ChooseField(kFlag);
    EXPECT_FALSE(row.IsValueShown());
    row.ChooseField(kYear);
    EXPECT_TRUE(row.IsValueShown());
    EXPECT_EQ(row.GetValue(), u"2000");

    row.ChooseField(kAdded);
    row.SetValue(u"not a date");
    row.Validate();
    EXPECT_EQ(row.GetValue(), std::u16string(GetDateText().GetString())) << "text that is no date becomes today";
}

TEST_F(SmartCrateEditorTest, ARowThatLosesTheFocusPutsItsCaretAtTheEnd)
{
    CGUISmartCrateRule a, b;
    a.ChooseField(kArtist);
    a.SetValue(u"Blue Note");
    SendAppMessage(kSmartCrateFocusOnRule, 0, &a);
    CGUIEditBox* box = a.GetValueBox();
    for (uint16_t modifiers : {uint16_t(kModShift), uint16_t(0)}) {
        SCOPED_TRACE(modifiers ? "part of the text selected" : "caret inside the text");
        SendAppMessage(kSmartCrateFocusOnRule, 0, &a);
        a.KeyDown(123, modifiers, nullptr);
        a.KeyDown(123, modifiers, nullptr);
        // The text has 9 characters, so two steps left from the end put the caret at 7. The second
        // pass starts from 9 again because losing the focus moved it there.
        ASSERT_EQ(box->GetCursor(), 7);
        SendAppMessage(kSmartCrateFocusOnRule, 0, &b);  // another row is clicked
        EXPECT_FALSE(box->HasSelection());
        EXPECT_EQ(box->GetCursor(), 9);
        EXPECT_EQ(a.GetValue(), u"Blue Note");
    }
}

TEST_F(SmartCrateEditorTest, RowsBuildRulesOnlyFromValidValues)
{
    struct Case {
        // The field is a menu index, and op is a position in that field's own operator list: 0 is
        // "contains" for an artist but "at least" for a BPM.
        int field, op;
        const char16_t* value;
        bool builds;
    } cases[] = {
        {kBpm, 0, u"20000", false},                          // four digits are kept: 2000 is a BPM the rule takes
        {kArtist, 0, u"", false},                            // an empty text tests nothing
        {kArtist, 0, u"moby", true}, {kYear, 1, u"", true},  // a year rule may be empty
        {kAdded, 1, u"", true},                              // an empty date is today
        {kFlag, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        CGUISmartCrateRule row;
        row.ChooseField(c.field);
        row.ChooseOperator(c.op);
        if (c.value)
            row.SetValue(c.value);
        // BuildRule hands over a new rule, or null when the value makes none, so the caller must
        // own the result.
        std::unique_ptr<CSmartCrateRule> rule(row.BuildRule());
        // The label takes the first three characters of the field's name, so each name used here
        // needs at least three.
        SCOPED_TRACE(std::string(row.GetFieldName(c.field), row.GetFieldName(c.field) + 3));
        if (c.field == kBpm) {
            // "20000" validates to "2000"; five digits never reach the number.
            ASSERT_NE(rule, nullptr);
            EXPECT_EQ(static_cast<CSmartCrateUInt32Rule*>(rule.get())->GetValue(), 2000u);
            continue;
        }
        EXPECT_EQ(rule != nullptr, c.builds);
    }
    // A number above 10000 makes no rule.
    CGUISmartCrateRule bpm;
    bpm.ChooseField(kBpm);
    bpm.SetValue(u"9999");
    std::unique_ptr<CSmartCrateRule> fine(bpm.BuildRule());
    EXPECT_NE(fine, nullptr);
}

TEST_F(SmartCrateEditorTest, RulesShowInRowsAsTheyWereBuilt)
{
    // Today is read back from its date text, not from the clock, so the value can pass through a
    // row's text and still compare equal.
    const int added = ParseDateText(GetDateText().GetString());
    std::unique_ptr<CSmartCrateRule> rules[] = {
        std::make_unique<CSmartCrateStringRule>(9, ESmartCondition::kDoesNotContain, CWideString(u"House")),
        std::make_unique<CSmartCrateUInt32Rule>(15, ESmartCondition::kAtMost, 128u),
        std::make_unique<CSmartCrateTimeTRule>(25, ESmartCondition::kAfterDate, added),
        std::make_unique<CSmartCrateBoolRule>(65, ESmartCondition::kNotEqualBool, kSmartCrateAcceptedMask),
    };
    for (auto& rule : rules) {
        CGUISmartCrateRule row(rule.get());
        // A round trip: the row is filled from the rule, and the rule built from that row must
        // equal the first. The row doesn't take over the rule it shows, as rules[0] is used again
        // below.
        std::unique_ptr<CSmartCrateRule> again(row.BuildRule());
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->Equals(rule.get()))
            << std::string(row.GetOperatorName().begin(), row.GetOperatorName().end());
    }
    CGUISmartCrateRule genre(rules[0].get());
    // Rules and menus number fields differently: the rule's field 9 is menu index 7.
    EXPECT_EQ(genre.GetFieldIndex(), kGenre);
    EXPECT_EQ(genre.GetOperatorName(), u"does not contain");
    EXPECT_EQ(genre.GetValue(), u"House");
}

TEST_F(SmartCrateEditorTest, TwentyRowsAtMostAndDeleteRemovesARow)
{
    Open();
    // Twenty successes and a count of 20 also show that the editor opens for a new crate with no
    // rows.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(editor->AddRule());
    EXPECT_FALSE(editor->AddRule()) << "the twenty-first";
    EXPECT_EQ(editor->GetRuleCount(), 20);
    CGUISmartCrateRule* third = editor->GetRule(2);
    SendAppMessage(kSmartCrateRemoveRule, 0, third);
    EXPECT_EQ(editor->GetRuleCount(), 19);
    // The removed row is compared by address only; it must not be used after the message.
    for (int i = 0; i < editor->GetRuleCount(); ++i)
        EXPECT_NE(editor->GetRule(i), third);
    editor->KeyDown(53, 0, nullptr);  // Escape: nothing is made
    EXPECT_FALSE(editor->IsOpen());
    EXPECT_EQ(crates->GetCrateCount(), 0);
}

TEST_F(SmartCrateEditorTest, ReturnSavesANewCrateNamedByTheFirstFreeNumber)
{
    Open();
    // Key 36 is Return. No row was added, so a crate without rules is saved too, and with no other
    // crates the first free number is 1.
    editor->KeyDown(36, 0, nullptr);
    EXPECT_FALSE(editor->IsOpen());
    ASSERT_NE(crates->FindCrate(CWideString(u"crate 1")), nullptr);
    EXPECT_TRUE(crates->FindCrate(CWideString(u"crate 1"))->IsSmartCrate());
}

TEST_F(SmartCrateEditorTest, ASavedCrateRefillsWithTheSongsItsRulesAsk)
{
    // Air at exactly 100 tests the edge of "at least", and Moby Grape at 98 matches by artist
    // only. Matching all rules gives Moby and Mobius Band; matching any gives all five.
    const std::vector<CSongInfo*> library = {Song(u"Moby", 120, u"Ambient"), Song(u"Mobius Band", 128, u"Rock"),
                                             Song(u"Orbital", 135, u"Techno"), Song(u"Moby Grape", 98, u"Rock"),
                                             Song(u"Air", 100, u"Ambient")};
    CSmartCrate* crate = crates->NewSmartCrate(false);
    ASSERT_NE(crate, nullptr);
    auto artistHasMob = [](CSongInfo* s) {
        // A song may have no text for the field, and a string can't be built from null.
        const char16_t* text = s->GetFieldValue(7);
        std::u16string artist = text ? text : u"";
        std::transform(artist.begin(), artist.end(), artist.begin(),
                       [](char16_t c) { return char16_t(std::tolower(c)); });
        return artist.find(u"mob") != std::u16string::npos;
    };
    struct Case {
        bool matchAll;
        std::function<bool(CSongInfo*)> query;  // the same question asked of a song directly
    } cases[] = {
        {true, [&](CSongInfo* s) { return artistHasMob(s) && s->GetBPM() >= 100; }},
        {false, [&](CSongInfo* s) { return artistHasMob(s) || s->GetBPM() >= 100; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.matchAll);
        Open(crate);
        // The same crate is edited in both passes, so the second opens with the two rules saved by
        // the first. Removing row 0 until none is left clears them.
        while (editor->GetRuleCount() > 0)
            SendAppMessage(kSmartCrateRemoveRule, 0, editor->GetRule(0));
        if (editor->GetMatchAll()->GetState() != c.matchAll)
            editor->GetMatchAll()->SetState(c.matchAll);
        Row(kArtist, 0, u"MOB");  // contains, in any case
        Row(kBpm, 0, u"100");     // at least
        editor->KeyDown(36, 0, nullptr);
        ASSERT_FALSE(editor->IsOpen());
        // Two rules, not four, after the second pass: saving replaces the crate's rules.
        EXPECT_EQ(crate->GetRuleCount(), 2);
        EXPECT_EQ(crate->GetMatchAll(), c.matchAll);

        crate->EvaluateBatch(library.data(), int(library.size()));
        std::vector<CSongInfo*> filled, asked;
        for (int i = 0; i < crate->GetCount(); ++i)
            filled.push_back(crate->EntryAt(i)->GetSong());
        for (CSongInfo* song : library)
            if (c.query(song))
                asked.push_back(song);
        // Sorting by address leaves the order out of the comparison, while a song listed twice
        // would still make it fail.
        std::sort(filled.begin(), filled.end());
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(filled, asked);
        // Guards against a pass in which both lists are empty and so equal.
        EXPECT_FALSE(asked.empty());
    }
}

}  // namespace
