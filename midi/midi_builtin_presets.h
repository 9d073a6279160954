#pragma once
// The mapping presets shipped with the program: plain mapping documents (resources/midi/*.xml, one per
// supported controller and one per named built-in), compiled in as text. Each document's root carries
// the model (or built-in preset) name it belongs to. Also the checker that every shipped document
// passes: it names only elements, attributes, events and values that the mapping reader knows.
// Thread: any (read-only data).

#include <string>
#include <vector>

struct MIDIBuiltInPresetText {
    const char16_t* model;  // the supported-controller row's model name, or a built-in preset name
    const char* file;       // the file name without ".xml"
    const char* text;       // the whole document
};

extern const MIDIBuiltInPresetText kMIDIBuiltInPresetTexts[];
extern const int kMIDIBuiltInPresetCount;

// Returns: the built-in preset named `name` (a model name or a built-in preset name), or null.
const MIDIBuiltInPresetText* FindMIDIBuiltInPreset(const char16_t* name);

// Checks a shipped mapping document. Returns: one line per problem (empty when none): malformed XML,
// an unknown element or attribute, an event name that is not a user-input event, a channel, note,
// controller or value out of range, an unknown event or data type, a modifier that is not declared,
// a widget name (shipped presets address events, never widgets), or one MIDI input mapped twice.
std::vector<std::string> CheckMIDIPresetText(const char* text);
