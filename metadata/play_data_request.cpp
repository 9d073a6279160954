// The play-data request documents of CMetadataHandler.
#include "metadata/metadata_handler.h"

#include "foundation/date_text.h"
#include "foundation/platform_services.h"
#include "foundation/wstr.h"
#include "metadata/entry.h"
#include "metadata/entry_fields.h"
#include "metadata/play_data_session.h"

#include <tinyxml.h>

#include <cstring>
#include <string>

namespace {

// Attributes are set in the order of these ids, so moving an id here moves its attribute in the
// request; ids may repeat between the two lists because a session and a play are separate
// elements.
constexpr int kSessionFields[] = {41, 43, 44, 45, 47, 1, 54, 55, 56, 57, 58, 59, 63};
constexpr int kPlayFields[] = {1,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 16, 19, 20, 21, 22,
                               23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 51, 52, 53, 50, 68, 69};
constexpr int kFieldLastEdit = 54;
constexpr int kFieldLastSubmit = 56;
constexpr int kFieldApplication = 57;
constexpr int kFieldUTCOffset = 59;
constexpr const char* kProductName = "Vorlan DJ nuvio";

std::string ToUTF8(const char16_t* text)
{
    // Null text and a failed conversion both give an empty string, so callers need no null test.
    if (!text)
        return std::string();
    char* utf8 = WStrToUTF8(text);
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

std::string CleanText(const char16_t* text)
{
    char16_t* clean = CMetadataHandler::StripControlChars(text);
    std::string out = ToUTF8(clean);
    delete[] clean;
    return out;
}

bool ReadInt(CEntry* entry, int id, int32_t* value)
{
    // The four bytes are copied with memcpy, so the stored value needs no int32_t alignment;
    // `value` keeps its old content when the field is absent.
    const void* raw = entry->GetData().GetValue(id);
    if (!raw)
        return false;
    memcpy(value, raw, sizeof(int32_t));
    return true;
}

bool IsIntegerType(int type)
{
    return type == kFieldInteger || type == kFieldDate || type == kFieldUnused || type == kFieldTime ||
           type == kFieldDuration;
}

// The attribute of field `id`, when the entry has a value to give. In a session only dates, times
// and durations are numbers, and an empty text still gives an (empty) attribute.
void AddFieldAttribute(TiXmlElement* element, CEntry* entry, int id, bool session)
{
    const char* key = GetEntryFieldHistoryKey(id);
    if (!key || !entry->GetData().HasValue(id))
        return;
    const int type = GetEntryFieldType(id);
    int32_t number;
    // In a session a plain integer field passes this branch by and goes out through GetText below;
    // a play writes it as a number here.
    if (IsIntegerType(type) && (!session || type != kFieldInteger)) {
        if (ReadInt(entry, id, &number))
            element->SetAttribute(key, number);
        // A number type ends here even when no value could be read, so it never falls through to
        // the text route.
        return;
    }
    if (type == kFieldFlag) {
        const void* raw = entry->GetData().GetValue(id);
        if (raw)
            element->SetAttribute(key, *static_cast<const uint8_t*>(raw) ? "true" : "false");
        return;
    }
    const char16_t* text = entry->GetText(id);
    if (!text)
        return;
    std::string value = type == kFieldText ? CleanText(text) : ToUTF8(text);
    // Cleaning can empty a text, for example one made of control characters alone; a play then
    // gets no attribute for it.
    if (value.empty() && !session)
        return;
    element->SetAttribute(key, value.c_str());
}

TiXmlDocument* NewRequest(const char16_t* guid)
{
    auto* document = new TiXmlDocument;
    // Parsing this literal creates the root element, so RootElement() below is not null. The
    // caller owns the returned document.
    document->Parse("<vorlanSMSRequest/>");
    TiXmlElement* root = document->RootElement();
    if (guid)
        root->SetAttribute("guid", ToUTF8(guid).c_str());
    char16_t* os = GetOSVersionText();
    root->SetAttribute("os", ToUTF8(os).c_str());
    delete[] os;
    return document;
}

TiXmlElement* AddSession(TiXmlElement* root, CEntry* entry, bool fillIn)
{
    // InsertEndChild stores a copy of the temporary and returns that copy; attributes have to be
    // set on the returned element to reach the document.
    TiXmlElement* element = root->InsertEndChild(TiXmlElement("session"))->ToElement();
    for (int id : kSessionFields) {
        if (fillIn && !entry->GetData().HasValue(id)) {
            if (id == kFieldUTCOffset) {
                element->SetAttribute(GetEntryFieldHistoryKey(id), GetTimeZoneOffset());
                continue;
            }
            if (id == kFieldApplication) {
                element->SetAttribute(GetEntryFieldHistoryKey(id), kProductName);
                continue;
            }
        }
        AddFieldAttribute(element, entry, id, true);
    }
    return element;
}

void AddPlay(TiXmlElement* session, CEntry* play)
{
    TiXmlElement* element = session->InsertEndChild(TiXmlElement("entry"))->ToElement();
    for (int id : kPlayFields)
        AddFieldAttribute(element, play, id, false);
}

// Plays go along unless the session was submitted after its last edit.
bool SessionNeedsPlays(CEntry* entry)
{
    // A session missing either date counts as not yet submitted. With edit 100 and submit 100 the
    // plays still go along; with submit 101 they stay out.
    int32_t edit, submit;
    if (!ReadInt(entry, kFieldLastSubmit, &submit) || !ReadInt(entry, kFieldLastEdit, &edit))
        return true;
    return edit >= submit;
}

}  // namespace

// Tab, line feed and carriage return are kept. Null gives an empty string, and the caller frees
// the result with delete[].
char16_t* CMetadataHandler::StripControlChars(const char16_t* text)
{
    size_t length = 0;
    while (text && text[length])
        ++length;
    // Units are dropped and none are added, so the source length plus the terminator is enough
    // room.
    auto* out = new char16_t[length + 1];
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        char16_t c = text[i];
        bool control = (c >= 1 && c <= 8) || c == 11 || (c >= 14 && c <= 31) || c == 127;
        if (!control)
            out[n++] = c;
    }
    out[n] = 0;
    return out;
}

TiXmlDocument* CMetadataHandler::BuildHistoryRequest(CPlayDataSession* const* sessions, int count, int maxCount,
                                                     const char16_t* guid)
{
    TiXmlDocument* document = NewRequest(guid);
    TiXmlElement* root = document->RootElement();
    // maxCount limits the positions looked at, not the sessions written: with count 5 and maxCount
    // 3, a null in slot 1 leaves two sessions in the document.
    for (int i = 0; i < count && i < maxCount; ++i) {
        CPlayDataSession* session = sessions[i];
        CEntry* entry = session ? session->GetSessionEntry() : nullptr;
        if (!entry)
            continue;
        TiXmlElement* element = AddSession(root, entry, true);
        if (SessionNeedsPlays(entry)) {
            for (int j = 0, plays = session->GetEntryCount(); j < plays; ++j)
                if (CEntry* play = session->GetEntry(j))
                    AddPlay(element, play);
        }
        // The document now holds its own copies of the values, so the loaded plays can go,
        // including those of a session whose plays were left out.
        session->ReleaseEntries();
    }
    return document;
}

TiXmlDocument* CMetadataHandler::BuildLiveRequest(CPlayDataSession* session, bool stop, const char16_t* guid)
{
    TiXmlDocument* document = NewRequest(guid);
    CEntry* entry = session ? session->GetSessionEntry() : nullptr;
    // Without a session entry the document still goes back, with its root element and no session
    // in it.
    if (!entry)
        return document;
    TiXmlElement* element = AddSession(document->RootElement(), entry, false);
    element->SetAttribute("live_action", stop ? "stop" : "start");
    for (int j = 0, plays = session->GetEntryCount(); j < plays; ++j) {
        CEntry* play = session->GetEntry(j);
        if (!play || session->IsEntrySent(j))
            continue;
        AddPlay(element, play);
        // The play is marked as soon as it is in the document, so building a request changes the
        // session: the next live request carries the plays added since.
        session->MarkEntrySent(j);
    }
    return document;
}

std::string CMetadataHandler::PrintRequest(const TiXmlDocument* document)
{
    if (!document)
        return std::string();
    TiXmlPrinter printer;
    // Stream printing leaves out indentation and line breaks.
    printer.SetStreamPrinting();
    document->Accept(&printer);
    // CStr() points into the local printer; the conversion to std::string copies the text before
    // the printer is destroyed.
    return printer.CStr();
}
