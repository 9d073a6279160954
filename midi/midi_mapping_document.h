#pragma once
// The shared pieces of the MIDI mapping documents: parsing a text or a preset file into a document
// (refused when it is not well-formed, not a "midi" document or nested deeper than any mapping needs),
// strict reading of numeric and boolean attributes, the writer that produces always well-formed XML,
// the file write that never leaves a half-written preset, and the file path of a preset name.
// Thread: any; no shared state.

#include "foundation/wide_string.h"

#include <cstdint>
#include <string>

class TiXmlDocument;
class TiXmlElement;

// Elements nested deeper than this are refused before parsing (the parser recurses per level).
inline constexpr int kMIDIMappingMaxDepth = 32;
// The preset whose file holds the MIDI-learn assignments, saved after every change.
inline constexpr const char16_t* kMIDIAutoSavePreset = u"AUTO_SAVE";

// Parses `text` (UTF-8) into `document`. Returns: false for malformed text, a root other than "midi",
// or nesting beyond kMIDIMappingMaxDepth.
bool ParseMIDIMappingText(const char* text, TiXmlDocument* document);
// Reads the file at `path` (at most 4 MiB) and parses it. Returns: false when unreadable or malformed.
bool LoadMIDIMappingFile(const char16_t* path, TiXmlDocument* document);
// The root element of a parsed mapping document, or null.
const TiXmlElement* MIDIMappingRoot(const TiXmlDocument& document);

// A decimal integer attribute (optional sign, digits, nothing else). Returns: false when absent or
// not such a number (`out` unchanged).
bool ReadMIDIIntAttribute(const TiXmlElement* element, const char* name, int* out);
// True only when the attribute's text is exactly "true".
bool ReadMIDIBoolAttribute(const TiXmlElement* element, const char* name);
// The "relative_resolution" text "a:b": `ticks` = a and `steps` = b (a missing part counts 1); a zero,
// negative or malformed part gives 1:1. Returns: a / b.
float ParseMIDIRelativeResolution(const char* text, int* ticks, int* steps);

// Builds a mapping document's text: a "midi" root with one line per child element. Attribute values
// are escaped; bytes that are not valid UTF-8 and characters XML does not allow become '?', so the
// result is always well-formed and reads back to the same values.
class CMIDIMappingWriter {
public:
    CMIDIMappingWriter();
    // Starts a child element `tag` (ends any open one).
    void Begin(const char* tag);
    void Attribute(const char* name, const char* value);
    void Attribute(const char* name, int value);
    // Ends the document. Returns: its text.
    const std::string& Finish();

private:
    void CloseElement();

    std::string m_text;
    bool m_open = false;
    bool m_finished = false;
};

// Writes `text` to `path` through a temporary file in the same folder that is flushed, synced and
// renamed over the file. Returns: false when any step failed (the old file is then untouched).
bool WriteMIDIMappingFile(const char16_t* path, const std::string& text);

// True when `name` can name a preset file: not empty, at most 255 UTF-16 units, no "/", "\\" or NUL
// or control character, not starting with ".".
bool IsSafeMIDIPresetName(const char16_t* name);
// The support folder's "MIDI" folder.
CWideString GetMIDIPresetFolder();
// "<support>/MIDI/<name>.xml". Returns: the empty string when the name is not safe.
CWideString GetMIDIPresetPath(const char16_t* name);
