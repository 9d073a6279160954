#pragma once
// CMetadataHandler: the per-song sidecar files kept for files whose own tags the program does not
// write: an XML document (root "VDRMetadata") with the library fields, gain, label colour, waiting
// album art, cue points and loops, and an ".ovb" file with the waveform overview (bytes 1, 5, then
// 240 columns of 16 bytes). Files are replaced in one step: written beside the old one, synced, renamed.
// Thread: one thread at a time per song.

#include <cstdint>
#include <string>

class CEntry;
class CPlayDataSession;
class CSongInfo;
class TiXmlDocument;
class TiXmlElement;

class CMetadataHandler {
public:
    // Reads the XML sidecar at `path` (UTF-8) into the song; nothing happens when it does not load.
    // A field element with nothing in it empties the field. Returns: true when it loaded.
    static bool ReadMetadata(const char* path, CSongInfo* song);
    // Updates (or creates) the XML sidecar: elements the program does not know stay as they are.
    // A field the song no longer has empties the element of its earlier text (once the song's tags
    // were read); a field never written gets no element. Returns: false when the file could not be
    // written.
    static bool WriteMetadata(const char* path, CSongInfo* song);
    // Loads the overview sidecar into the song's overview (with `create`, one is made first and the
    // song keeps that reference, as RetainOverview gives it). The
    // song's overview-complete flag is set to the result. Returns: whether the overview is complete.
    static bool ReadOverview(const char* path, CSongInfo* song, bool create);
    // Returns: false without an overview, when a column is missing or the file could not be written.
    static bool WriteOverview(const char* path, CSongInfo* song);

    // ---- Elements of a sidecar. Each writer finds the first child of `parent` named `name` (or
    // appends one), removes its children and adds one text node: "%d", "%f", "0x%x" or the UTF-8 text.
    static void WriteIntElement(const char* name, TiXmlElement* parent, int value);
    static void WriteFloatElement(const char* name, TiXmlElement* parent, double value);
    static void WriteColorElement(const char* name, TiXmlElement* parent, uint32_t value);
    static void WriteTextElement(const char* name, TiXmlElement* parent, const char* text);
    // Each reader answers false, the value unchanged, when the element or its text is missing.
    static bool ReadIntElement(const char* name, const TiXmlElement* parent, int* value);
    static bool ReadFloatElement(const char* name, const TiXmlElement* parent, double* value);
    // *value is a new UTF-16 copy (delete[]).
    static bool ReadTextElement(const char* name, const TiXmlElement* parent, char16_t** value);
    // Hexadecimal with or without "0x"; 0 reads as white (0xFFFFFF).
    static bool ReadColorElement(const char* name, const TiXmlElement* parent, uint32_t* value);
    // A library field: the element's text through CEntry::SetText (notified).
    static bool ReadFieldElement(const char* name, const TiXmlElement* parent, CEntry* entry, int field);
    // The field's text (CEntry::GetText) as the element's text. Returns: false, nothing changed, when
    // the field has no text.
    static bool WriteFieldElement(const char* name, TiXmlElement* parent, CEntry* entry, int field);

    // ---- Play-data request documents (root "vorlanSMSRequest" with the attributes "guid" and "os"),
    // with which the playing history is uploaded. Built with TinyXML: every value is an attribute the
    // library escapes; texts lose their control characters (tab, line feed, form feed and carriage
    // return stay) and are written as UTF-8. `guid` is the history's stored identifier (null: no
    // "guid" attribute). The caller owns the document (delete).
    // One "session" element per session, up to `maxCount`, each with its plays unless the session was
    // submitted after its last edit; each session's loaded plays are released afterwards.
    static TiXmlDocument* BuildHistoryRequest(CPlayDataSession* const* sessions, int count, int maxCount,
                                              const char16_t* guid);
    // One "session" element with "live_action" "stop" or "start" and the plays not sent yet, which
    // are then marked sent.
    static TiXmlDocument* BuildLiveRequest(CPlayDataSession* session, bool stop, const char16_t* guid);
    // Returns: the document as UTF-8 text, or empty for null.
    static std::string PrintRequest(const TiXmlDocument* document);
    // Returns: a new copy (delete[]) of `text` without the code units 1 to 8, 11, 14 to 31 and 127.
    static char16_t* StripControlChars(const char16_t* text);
};
