/*
 * Looks up compiled-in mapping documents by name and checks the text of a mapping document. A
 * check parses the text into an XML tree and walks the root's children twice, first to collect the
 * declared modifiers, then to test each element against fixed lists of names and ranges. Findings
 * are gathered as text and the walk goes on, so one run reports many problems. The names declared
 * and the inputs already mapped are remembered during the walk, which is why each check starts
 * with a fresh checker.
 */
#include "midi/midi_builtin_presets.h"

#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_manager.h"
#include "midi/midi_mapping_document.h"
#include "midi/midi_packet.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <tuple>

namespace {

// Turns each entry of the event list into its name as a string, so the table follows the list of
// ids without a second copy to maintain.
#define NUVIO_USERIO_EVENT_NAME(name, id) #name,
const char* const kUserIOEventNames[] = {NUVIO_USERIO_EVENTS(NUVIO_USERIO_EVENT_NAME)};
#undef NUVIO_USERIO_EVENT_NAME

bool IsUserIOEventName(const char* name)
{
    // This name is refused even if the list contains it: it is no event that a preset may address.
    if (!name || std::strcmp(name, "kNumUserIOMessages") == 0)
        return false;
    for (const char* known : kUserIOEventNames)
        if (std::strcmp(known, name) == 0)
            return true;
    return false;
}

// The comparison is exact, including case. A null value matches nothing, so callers can pass a
// missing attribute directly and have it refused.
bool OneOf(const char* value, std::initializer_list<const char*> allowed)
{
    for (const char* a : allowed)
        if (value && std::strcmp(value, a) == 0)
            return true;
    return false;
}

// Collects the problems of one document. The two sets at the end carry state from element to
// element, so an instance must not be reused for a second document.
class Checker {
public:
    std::vector<std::string> problems;

    void Problem(const TiXmlElement* element, const std::string& what)
    {
        problems.push_back("line " + std::to_string(element->Row()) + " <" + element->Value() + ">: " + what);
    }

    void Attributes(const TiXmlElement* element, std::initializer_list<const char*> allowed)
    {
        for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
            if (!OneOf(a->Name(), allowed))
                Problem(element, std::string("unknown attribute \"") + a->Name() + "\"");
    }

    // Reads a required integer in [low, high].
    bool Number(const TiXmlElement* element, const char* name, int low, int high, int* out, bool required = true)
    {
        // A missing optional attribute also returns false, but without a problem. An optional
        // attribute that is present must still be in range.
        if (!element->Attribute(name)) {
            if (required)
                Problem(element, std::string("no \"") + name + "\"");
            return false;
        }
        int value = 0;
        // `*out` is written only on success, so the value a caller put there beforehand stays as
        // its default after a missing or bad attribute.
        if (!ReadMIDIIntAttribute(element, name, &value) || value < low || value > high) {
            Problem(element, std::string("\"") + name + "\" is not a number from " + std::to_string(low) + " to " +
                                 std::to_string(high));
            return false;
        }
        *out = value;
        return true;
    }

    // The user-input address of an element: its events and its deck.
    void Address(const TiXmlElement* element, bool required)
    {
        const char* event = element->Attribute("userio_event");
        if (!event) {
            if (required)
                Problem(element, "no \"userio_event\"");
        } else if (!IsUserIOEventName(event)) {
            Problem(element, std::string("\"") + event + "\" is not a user-input event");
        }
        for (const char* other : {"ctrl_userio_event", "ctrl_shift_userio_event", "ctrl_alt_userio_event"})
            if (const char* name = element->Attribute(other); name && !IsUserIOEventName(name))
                Problem(element, std::string("\"") + name + "\" is not a user-input event");
        int deckSet = 0, deck = 0, property = 0;
        // The deck set may be given by name or by number; the number is tried only when the name
        // lookup gives a negative result.
        if (const char* set = element->Attribute("deck_set")) {
            const CWideString wide(set);
            deckSet = DeckSetFromName(wide.GetString());
            // A failed Number leaves the negative lookup result in deckSet. It is set to 0 because
            // the next step uses it as an index into kUserIODeckCounts.
            if (deckSet < 0 && !Number(element, "deck_set", 0, kUserIODeckSetCount - 1, &deckSet))
                deckSet = 0;
        }
        // The highest deck number depends on the deck set: a set of 4 decks allows 0 to 3. Without
        // a "deck_set", set 0 gives the limit.
        Number(element, "deck_id", 0, kUserIODeckCounts[deckSet] - 1, &deck, false);
        Number(element, "userio_property", 0, 1 << 20, &property, false);
    }

    void Control(const TiXmlElement* element)
    {
        Attributes(element, {"name",
                             "channel",
                             "event_type",
                             "control",
                             "data_type",
                             "complement_control",
                             "control_type",
                             "relative_resolution",
                             "reversed",
                             "deadzone",
                             "min_pad",
                             "max_pad",
                             "is_explicit",
                             "key",
                             "on_modifier",
                             "userio_event",
                             "deck_id",
                             "deck_set",
                             "userio_property",
                             "ctrl_userio_event",
                             "ctrl_shift_userio_event",
                             "ctrl_alt_userio_event"});
        // "name" is in the accepted list above only so that it gets this message instead of being
        // called an unknown attribute.
        if (element->Attribute("name"))
            Problem(element, "names a widget");
        Address(element, true);
        // A pitch wheel has no control number and keeps -1, so two pitch wheels on the same
        // channel still compare as the same input below.
        int channel = 0, number = -1;
        Number(element, "channel", 1, 16, &channel);
        const char* eventType = element->Attribute("event_type");
        const int type = MIDIEventTypeFromName(eventType);
        if (!OneOf(eventType, {"Note On", "Control Change", "Pitch Wheel"}))
            Problem(element, std::string("event type \"") + (eventType ? eventType : "") + "\" cannot be mapped");
        if (type == kMIDINoteOnType || type == kMIDIControlChangeType)
            Number(element, "control", 0, 127, &number);
        else if (element->Attribute("control"))
            Problem(element, "a pitch wheel has no control number");
        // A data type says how controller values are decoded, so it is refused on notes and pitch
        // wheels even when its name is known.
        if (const char* dataType = element->Attribute("data_type"))
            if (type != kMIDIControlChangeType || MIDIDecodeKindFromDataType(dataType) < 0)
                Problem(element, std::string("data type \"") + dataType + "\" does not apply");
        if (const char* controlType = element->Attribute("control_type"))
            if (!OneOf(controlType, {"Double Click", "RPN", "NRPN", "CC"}))
                Problem(element, std::string("control type \"") + controlType + "\" is unknown");
        for (const char* flag : {"reversed", "is_explicit"})
            if (const char* value = element->Attribute(flag); value && !OneOf(value, {"true", "false"}))
                Problem(element, std::string("\"") + flag + "\" is neither true nor false");
        // Only whether the key name can be read matters here; the resulting flags are not used.
        uint32_t keys = 0;
        if (!MIDIKeyFlagsFromName(element->Attribute("key"), &keys))
            Problem(element, "unknown key");
        if (const char* resolution = element->Attribute("relative_resolution")) {
            int ticks = 0, steps = 0;
            ParseMIDIRelativeResolution(resolution, &ticks, &steps);
            // The parsed numbers are written out again and must give the same text. "3:1" can
            // pass, while "03:1" cannot, since to_string writes no leading zeros.
            if (std::to_string(ticks) + ":" + std::to_string(steps) != resolution)
                Problem(element, std::string("resolution \"") + resolution + "\" is not \"ticks:steps\"");
        }
        // Stays empty for an assignment without a modifier, which makes "no modifier" a distinct
        // value in the key below.
        std::string modifier;
        if (const char* names = element->Attribute("on_modifier")) {
            modifier = names;
            // Relies on Document having read all Modifier elements before the first Control.
            if (!m_modifiers.count(modifier))
                Problem(element, "modifier \"" + modifier + "\" is not declared");
        }
        int complement = -1;
        // The second controller belongs to the same assignment, so it must differ from the first
        // one, and it is accepted only for a control change without a data type.
        if (element->Attribute("complement_control")) {
            Number(element, "complement_control", 0, 127, &complement);
            if (type != kMIDIControlChangeType || element->Attribute("data_type") || complement == number)
                Problem(element, "a complement control needs a controller of its own and no data type");
        }
        const bool doubleClick = OneOf(element->Attribute("control_type"), {"Double Click"});
        std::vector<int> numbers{number};
        if (complement >= 0)
            numbers.push_back(complement);
        // Each number claims its own key: a control 10 with complement 42 takes both, and a later
        // control 42 on that channel with the same modifier and click kind is reported. The same
        // note may appear once plain, once as a double click and once per modifier, because those
        // keys differ.
        for (int n : numbers) {
            const auto key = std::make_tuple(channel, type, n, modifier, doubleClick);
            if (!m_inputs.insert(key).second)
                Problem(element, "channel " + std::to_string(channel) + " " + (eventType ? eventType : "") + " " +
                                     std::to_string(n) + " is mapped twice");
        }
    }

    void Modifier(const TiXmlElement* element)
    {
        Attributes(element, {"name", "event_type", "channel", "control", "type", "userio_event", "deck_id", "deck_set",
                             "userio_property"});
        const char* name = element->Attribute("name");
        // An empty name is not recorded, so no assignment can refer to it.
        if (!name || !*name)
            Problem(element, "no name");
        else
            m_modifiers.insert(name);
        int channel = 0, note = 0;
        Number(element, "channel", 1, 16, &channel);
        Number(element, "control", 0, 127, &note);
        if (!OneOf(element->Attribute("event_type"), {"Note On"}))
            Problem(element, "a modifier is a note");
        if (const char* type = element->Attribute("type"); type && !OneOf(type, {"Toggle"}))
            Problem(element, std::string("modifier type \"") + type + "\" is unknown");
        // A modifier need not send an event; its address is checked only when it names one.
        if (element->Attribute("userio_event"))
            Address(element, false);
    }

    void Output(const TiXmlElement* element)
    {
        Attributes(element, {"userio_event", "deck_id", "deck_set", "userio_property", "ctrl_userio_event",
                             "ctrl_shift_userio_event", "ctrl_alt_userio_event"});
        Address(element, true);
        // Looks for child elements only, so an Output holding nothing but text or XML comments is
        // reported too.
        if (!element->FirstChildElement())
            Problem(element, "has no state message");
        for (const TiXmlElement* state = element->FirstChildElement(); state; state = state->NextSiblingElement()) {
            if (!OneOf(state->Value(), {"On", "Off", "Flashing", "Dim", "CCValue", "CCIntValue", "MultiValue"})) {
                Problem(state, "unknown output state");
                // The attributes of an unknown state are not checked, which keeps it to one
                // problem.
                continue;
            }
            Attributes(state, {"event_type", "channel", "control", "value", "min_value", "max_value", "flashing_delay",
                               "update_period", "smoothing"});
            if (!OneOf(state->Attribute("event_type"), {"Note On", "Note Off", "Control Change", "Aftertouch"}))
                Problem(state, "event type cannot be sent as a lamp");
            // Only a place for the results: the calls below are made for their range checks.
            int number = 0;
            Number(state, "channel", 1, 16, &number);
            Number(state, "control", 0, 127, &number);
            Number(state, "value", 0, 127, &number);
            Number(state, "min_value", 0, 127, &number, false);
            Number(state, "max_value", 0, 127, &number, false);
        }
    }

    void Document(const char* text)
    {
        TiXmlDocument document;
        // Without a parsed tree there is nothing to walk, so this is the only problem reported for
        // such a text.
        if (!ParseMIDIMappingText(text, &document)) {
            problems.push_back("not a well-formed mapping document");
            return;
        }
        const TiXmlElement* root = MIDIMappingRoot(document);
        Attributes(root, {"model"});
        // Modifiers first: an assignment may come before the modifier it names.
        for (const TiXmlElement* e = root->FirstChildElement("Modifier"); e; e = e->NextSiblingElement("Modifier"))
            Modifier(e);
        // The second pass, in document order; of two assignments for the same input, the later one
        // is therefore the one reported.
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            const char* tag = e->Value();
            if (std::strcmp(tag, "Control") == 0) {
                Control(e);
            } else if (std::strcmp(tag, "Output") == 0) {
                Output(e);
            } else if (std::strcmp(tag, "OutputRate") == 0 || std::strcmp(tag, "DisplayOutputRate") == 0) {
                Attributes(e, {"interval", "amount"});
                int number = 0;
                Number(e, "interval", 0, 60000, &number, false);
                Number(e, "amount", 1, 512, &number, false);
            } else if (std::strcmp(tag, "Platter") == 0) {
                Attributes(e, {"type"});
                // A missing type is reported here as well, since OneOf refuses null.
                if (!OneOf(e->Attribute("type"), {"Denon DN-HC4500", "Vestax VCI-100"}))
                    Problem(e, "unknown platter type");
            } else if (std::strcmp(tag, "Modifier") != 0) {
                // Modifier elements do not end up here: the first pass has already checked them.
                Problem(e, "unknown element");
            }
        }
    }

private:
    // Names declared by the document's Modifier elements; complete before the second pass starts.
    std::set<std::string> m_modifiers;
    // Inputs already mapped: channel, event type, control number (-1 for none), modifier name and
    // whether it is a double click.
    std::set<std::tuple<int, int, int, std::string, bool>> m_inputs;
};

}  // namespace

const MIDIBuiltInPresetText* FindMIDIBuiltInPreset(const char16_t* name)
{
    if (!name)
        return nullptr;
    // Compares whole names, case included, and returns the first match. The result points into the
    // compiled-in table, so the caller must not free it.
    for (int i = 0; i < kMIDIBuiltInPresetCount; ++i)
        if (std::u16string_view(kMIDIBuiltInPresetTexts[i].model) == name)
            return &kMIDIBuiltInPresetTexts[i];
    return nullptr;
}

const char* GetBuiltInMIDIPreset(const char16_t* modelName)
{
    const MIDIBuiltInPresetText* preset = FindMIDIBuiltInPreset(modelName);
    // Null means that no preset has this name; otherwise the text belongs to the table.
    return preset ? preset->text : nullptr;
}

std::vector<std::string> CheckMIDIPresetText(const char* text)
{
    Checker checker;
    checker.Document(text);
    return checker.problems;
}
