// The shipped mapping presets: one for every supported controller, each a document the checker passes
// and xmllint accepts, and each of whose controls reaches its user-input event when its message comes in.

#include "tests/midi/midi_test_support.h"

#include <tinyxml.h>

#include <dirent.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "bus/message_dispatcher.h"
#include "bus/message_names.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "controls/supported_controllers.h"
#include "midi/midi_builtin_presets.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_manager.h"

using namespace miditest;

namespace {

// Every user-input message, whatever its event.
class AnyEventCapture : public CUserIOMessageReceiver {
public:
    // Registers for each event id from 0 up to the count, with -1 in place of a deck number so
    // that input for any deck is captured.
    AnyEventCapture() : CUserIOMessageReceiver(kDefaultDecks, nullptr)
    {
        for (int event = 0; event < kNumUserIOMessages; ++event)
            RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    // Mirrors the constructor id by id, since each registration holds a pointer to this object.
    ~AnyEventCapture() override
    {
        for (int event = 0; event < kNumUserIOMessages; ++event)
            UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        // The order of event, deck and property matches the tuple built from the document in the
        // test below; the two must be changed together.
        got.emplace_back(event, record->deck, record->property);
        return true;
    }
    std::vector<std::tuple<int, int, int>> got;
};

// QueryIntAttribute leaves the variable alone when the attribute is missing, so the fallback comes
// back. With the default of 0, a control without deck_id counts as deck 0.
int Int(const TiXmlElement* e, const char* name, int fallback = 0)
{
    int value = fallback;
    e->QueryIntAttribute(name, &value);
    return value;
}

}  // namespace

TEST(MIDIPresets, EverySupportedControllerAndNamedModelHasOneThatTheCheckerPasses)
{
    // Walks the table of controllers, so adding a row there without a preset fails here. Both
    // lookups have to give the same text for a model.
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        const MIDIBuiltInPresetText* preset = FindMIDIBuiltInPreset(row.modelName);
        ASSERT_TRUE(preset) << CWideString(row.modelName).ToUTF8();
        EXPECT_EQ(GetBuiltInMIDIPreset(row.modelName), preset->text);
    }
    // Models looked up by their own names in addition to the rows of the table; an unknown name
    // must give null and not some default preset.
    for (const char16_t* named : {u"Vestax VCI-300", u"Numark NS7 Specific", u"Novation Twitch", u"Pioneer DDJ-S1"})
        EXPECT_TRUE(FindMIDIBuiltInPreset(named));
    EXPECT_EQ(FindMIDIBuiltInPreset(u"No Such Controller"), nullptr);
    for (int i = 0; i < kMIDIBuiltInPresetCount; ++i) {
        const std::vector<std::string> problems = CheckMIDIPresetText(kMIDIBuiltInPresetTexts[i].text);
        // front() is evaluated only when the expectation fails, and then there is at least one
        // problem to print.
        EXPECT_TRUE(problems.empty()) << kMIDIBuiltInPresetTexts[i].file << ": " << problems.front();
    }
}

// The rows each carry one defect, and the checker must name it in its first problem. Misspellings
// such as kPlayPuase, kPlai, userio_evnt and Contol are deliberate and must stay.
TEST(MIDIPresets, TheCheckerRefusesWhatTheReaderWouldDropWithoutAWord)
{
    const std::string good =
        R"(<Control channel="1" event_type="Note On" control="59" userio_event="kPlayPause" deck_id="0"/>)";
    // Limits at their edges: notes end at 127, channels start at 1, and deck ids count from 0, so
    // 4 is one past the last of four. A complement control takes up a controller number of its
    // own: after control 1 with complement 33, a separate mapping of 33 counts as mapped twice.
    struct {
        const char* what;
        std::string body;
        const char* expected;  // part of the problem line
    } const cases[] = {
        {"an unknown event", R"(<Control channel="1" event_type="Note On" control="1" userio_event="kPlayPuase"/>)",
         "not a user-input event"},
        {"an application message",
         R"(<Control channel="1" event_type="Note On" control="1" userio_event="kChangeModeRequest"/>)",
         "not a user-input event"},
        {"a lamp for no event",
         R"(<Output userio_event="kPlai" deck_id="0"><On event_type="Note On" channel="1" control="1" value="127"/></Output>)",
         "not a user-input event"},
        {"note 128", R"(<Control channel="1" event_type="Note On" control="128" userio_event="kPlay"/>)",
         "\"control\""},
        {"channel 0", R"(<Control channel="0" event_type="Note On" control="1" userio_event="kPlay"/>)", "\"channel\""},
        {"deck 4 of four",
         R"(<Control channel="1" event_type="Note On" control="1" userio_event="kPlay" deck_id="4"/>)", "\"deck_id\""},
        {"a misspelt attribute", R"(<Control channel="1" event_type="Note On" control="1" userio_evnt="kPlay"/>)",
         "unknown attribute"},
        {"an undeclared modifier",
         R"(<Control channel="1" event_type="Note On" control="1" userio_event="kPlay" on_modifier="shift"/>)",
         "not declared"},
        {"an unknown data type",
         R"(<Control channel="1" event_type="Control Change" control="1" data_type="Relative" userio_event="kPlay"/>)",
         "data type"},
        {"a lamp value of 200",
         R"(<Output userio_event="kPlay"><On event_type="Note On" channel="1" control="1" value="200"/></Output>)",
         "\"value\""},
        {"an unknown element", R"(<Contol channel="1"/>)", "unknown element"},
        {"a widget", R"(<Control name="Play Button A" channel="1" event_type="Note On" control="1"/>)", "widget"},
        {"one note twice", good + good, "mapped twice"},
        {"a low half used again",
         R"(<Control channel="1" event_type="Control Change" control="1" complement_control="33" userio_event="kCrossfader"/>
            <Control channel="1" event_type="Control Change" control="33" data_type="Absolute 7" userio_event="kMasterLevel"/>)",
         "mapped twice"},
        {"not a mapping", "<midi>", "well-formed"},
    };
    // The sound control passes alone, so the refusal of the same control given twice can only come
    // from the repetition.
    EXPECT_TRUE(CheckMIDIPresetText(("<midi>" + good + "</midi>").c_str()).empty());
    for (const auto& c : cases) {
        // The bare "<midi>" is used as the whole document, since wrapping it in a closed root
        // would change the defect being tested.
        const std::string text = c.body == "<midi>" ? c.body : "<midi>" + c.body + "</midi>";
        const std::vector<std::string> problems = CheckMIDIPresetText(text.c_str());
        // Has to end the test on an empty list, because the next line reads the first problem.
        ASSERT_FALSE(problems.empty()) << c.what;
        EXPECT_NE(problems.front().find(c.expected), std::string::npos) << c.what << ": " << problems.front();
    }
}

TEST(MIDIPresets, EveryShippedFileIsWellFormedForXmllint)
{
    // The macro is a string literal, joined to the rest of the path by the compiler.
    const std::string folder = NUVIO_SOURCE_DIR "/resources/midi";
    DIR* dir = opendir(folder.c_str());
    // Reading from a null directory handle is not allowed, so a missing folder ends the test here.
    ASSERT_TRUE(dir) << folder;
    int files = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test comes first: for a shorter name, size() - 4 would wrap around to a huge
        // position and compare would throw.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
            ++files;
            EXPECT_TRUE(XmlLintAccepts(folder + "/" + name)) << name;
        }
    }
    closedir(dir);
    // Ties the folder to the built-in table: a file added to one without the other makes the
    // counts differ.
    EXPECT_EQ(files, kMIDIBuiltInPresetCount);
}

class MIDIPresetInputTest : public MIDITest {};

// Loads each preset into an input manager and plays every mapped control into it (with its modifier
// held where it has one): each must arrive as the event, deck and property the document names.
TEST_F(MIDIPresetInputTest, EveryMappedControlReachesItsEvent)
{
    // Lives across all presets, so it is registered once; its list is emptied before each control
    // instead.
    AnyEventCapture capture;
    for (int i = 0; i < kMIDIBuiltInPresetCount; ++i) {
        const MIDIBuiltInPresetText& preset = kMIDIBuiltInPresetTexts[i];
        // A new manager for each preset, so that no mapping or held modifier carries over from the
        // one before.
        CMIDIInputManager manager(1, preset.model);
        manager.LoadMappingText(preset.text);
        // The text is parsed a second time, apart from the manager, to have an independent record
        // of what should arrive.
        TiXmlDocument document;
        ASSERT_TRUE(document.Parse(preset.text)) << preset.file;
        const TiXmlElement* root = document.RootElement();
        struct Modifier {
            int status, note;
            bool toggle;
        };
        std::map<std::string, Modifier> modifiers;
        // Channels are written from 1 in the document and go into the status byte from 0, so
        // channel 1 becomes 0x90. The presence of a type attribute alone marks a modifier as
        // latching; its value is not looked at.
        for (const TiXmlElement* m = root->FirstChildElement("Modifier"); m; m = m->NextSiblingElement("Modifier"))
            modifiers[m->Attribute("name")] = {0x90 | (Int(m, "channel") - 1), Int(m, "control"),
                                               m->Attribute("type") != nullptr};
        for (const TiXmlElement* c = root->FirstChildElement("Control"); c; c = c->NextSiblingElement("Control")) {
            const int channel = Int(c, "channel") - 1;
            const std::string type = c->Attribute("event_type");
            const char* modifier = c->Attribute("on_modifier");
            // A held modifier is pressed around the control; a latching one is pressed once to engage
            // and once more to let go.
            auto engage = [&](bool on) {
                const Modifier& m = modifiers[modifier];
                // A latching modifier gets a full press and release whichever way it is to go, so
                // `on` matters only for the held kind, where it picks velocity 127 or 0.
                if (m.toggle) {
                    manager.HandlePacket(Packet({m.status, m.note, 127}));
                    manager.HandlePacket(Packet({m.status, m.note, 0}));
                } else {
                    manager.HandlePacket(Packet({m.status, m.note, on ? 127 : 0}));
                }
            };
            if (modifier)
                engage(true);
            // Emptied after the modifier has been pressed and right before the control is played.
            capture.got.clear();
            if (type == "Note On") {
                manager.HandlePacket(Packet({0x90 | channel, Int(c, "control"), 127}));
            } else if (type == "Pitch Wheel") {
                // The second data byte is the high half of the 14-bit value: 80 * 128 = 10240,
                // away from the centre at 8192, so the wheel has really moved.
                manager.HandlePacket(Packet({0xE0 | channel, 0, 80}));
            } else {
                const int number = Int(c, "control");
                const char* dataType = c->Attribute("data_type");
                // A wrapped control reports movement between positions, so it first gets 10 as a
                // starting point; the 20 that follows is then a change of 10.
                if (dataType && std::string(dataType) == "Wrapped")
                    manager.HandlePacket(Packet({0xB0 | channel, number, 10}));
                manager.HandlePacket(Packet({0xB0 | channel, number, 20}));
                // A control with a complement needs both halves. The high half, 20, has just been
                // sent, and the low half, 5, completes the value 20 * 128 + 5 = 2565.
                if (c->Attribute("complement_control"))
                    manager.HandlePacket(Packet({0xB0 | channel, Int(c, "complement_control"), 5}));
            }
            DeliverQueuedMessages();
            const int event = MessageIdFromName(CWideString(c->Attribute("userio_event")).GetString());
            const auto expected = std::make_tuple(event, Int(c, "deck_id"), Int(c, "userio_property"));
            // Searches the captured events and does not compare the whole list, so further events
            // beside the expected one are allowed.
            EXPECT_NE(std::find(capture.got.begin(), capture.got.end(), expected), capture.got.end())
                << preset.file << " line " << c->Row() << ": " << c->Attribute("userio_event");
            if (modifier)
                engage(false);
            // Releases the note so that no button stays down while the next control is tested.
            if (type == "Note On")
                manager.HandlePacket(Packet({0x90 | channel, Int(c, "control"), 0}));
            // Without this the releases would still be queued, arrive after the list is cleared
            // for the next control, and could be taken for its events.
            DeliverQueuedMessages();
        }
    }
}

// Read as a stream of notes, every shipped preset lights the button the DJ pressed: the lamp of play,
// cue, sync, headphone cue and key lock of a deck goes to a note (channel and number) that a button of
// the same function and deck sends. A model whose lamps are addressed apart from its buttons says so
// in its preset's leading comment.
TEST(MIDIPresets, EveryLampLightsTheButtonOfItsFunctionAndDeck)
{
    // Maps the event of a lamp to the button events that count as the same function. A play lamp,
    // for example, may sit on a button that sends kPlay or one that sends kPlayPause. Lamps for
    // events not listed here are not checked.
    const std::map<std::string, std::vector<std::string>> buttonsOf = {
        {"kPlay", {"kPlay", "kPlayPause"}},
        {"kCue", {"kCue"}},
        {"kBeatSync", {"kBeatSync", "kBeatOrTempoSync"}},
        {"kDeckPFL", {"kDeckPFL"}},
        {"kKeylock", {"kKeylock"}},
    };
    // The lamps of these models take messages of their own (LED numbers, CC commands, the BeatMix
    // lamps one note below their buttons).
    const std::vector<std::string> lampsApart = {"vestax_vci_300",      "denon_mc6000mk2",  "n4",
                                                 "numark_ns7_specific", "reloop_beatmix_2", "reloop_beatmix_4"};
    for (int i = 0; i < kMIDIBuiltInPresetCount; ++i) {
        const MIDIBuiltInPresetText& preset = kMIDIBuiltInPresetTexts[i];
        TiXmlDocument document;
        ASSERT_TRUE(document.Parse(preset.text)) << preset.file;
        const TiXmlElement* root = document.RootElement();
        if (std::find(lampsApart.begin(), lampsApart.end(), preset.file) != lampsApart.end()) {
            // Looks through the top-level nodes for the first comment, passing over others such as
            // an XML declaration.
            const TiXmlNode* comment = document.FirstChild();
            while (comment && !comment->ToComment())
                comment = comment->NextSibling();
            ASSERT_TRUE(comment) << preset.file;
            // The word "lamps" in that comment is what the test looks for, so rewording the
            // comment in the preset file can break it.
            EXPECT_NE(std::string(comment->Value()).find("lamps"), std::string::npos) << preset.file;
            continue;
        }
        // (event, deck) -> the (channel, note) pairs of its buttons.
        std::map<std::pair<std::string, int>, std::set<std::pair<int, int>>> buttons;
        // Collects the buttons before looking at any lamp, so the order of Control and Output
        // elements does not matter. One function and deck may have several buttons, hence a set.
        for (const TiXmlElement* c = root->FirstChildElement("Control"); c; c = c->NextSiblingElement("Control"))
            if (std::string(c->Attribute("event_type")) == "Note On")
                buttons[{c->Attribute("userio_event"), Int(c, "deck_id")}].insert(
                    {Int(c, "channel"), Int(c, "control")});
        for (const TiXmlElement* o = root->FirstChildElement("Output"); o; o = o->NextSiblingElement("Output")) {
            const auto family = buttonsOf.find(o->Attribute("userio_event"));
            const TiXmlElement* on = o->FirstChildElement("On");
            // Passes over outputs of other functions and those without an On element, such as
            // value displays, which have no single note to compare.
            if (family == buttonsOf.end() || !on)
                continue;
            std::set<std::pair<int, int>> pressed;
            for (const std::string& event : family->second) {
                // Uses find and not the index operator, so a function without a button adds no
                // empty entry to the map.
                const auto it = buttons.find({event, Int(o, "deck_id")});
                if (it != buttons.end())
                    pressed.insert(it->second.begin(), it->second.end());
            }
            // Channel and note are compared as written in the document, both counted the same way,
            // so no offset is needed. A play lamp of deck 0 on channel 1, note 59, passes if a
            // kPlay or kPlayPause button of deck 0 sends exactly that pair. If the function has no
            // button on that deck the set is empty and the lamp is reported.
            EXPECT_TRUE(pressed.count({Int(on, "channel"), Int(on, "control")}))
                << preset.file << " line " << o->Row() << ": the " << family->first << " lamp of deck "
                << Int(o, "deck_id") << " goes to channel " << Int(on, "channel") << " note " << Int(on, "control")
                << ", which no button of that function and deck sends";
        }
    }
}
