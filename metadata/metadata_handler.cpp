/*
 * Copies a song record to and from two files on disk: an XML document with its fields, gains,
 * colour, art name, cue points and loops, and a fixed 3842-byte block of overview columns. Reading
 * fills the record element by element and then marks its tags as read. Writing loads the existing
 * document first, changes elements in place and hands the printed text to ReplaceFile. The mark
 * ties the two directions together: WriteMetadata empties the elements of missing fields only once
 * it is set. Overviews are used through a counted reference, taken under the link lock and
 * released before the function returns.
 */
#include "metadata/metadata_handler.h"

#include "foundation/wstr.h"
#include "metadata/entry.h"
#include "metadata/entry_fields.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "metadata/song_overview.h"
#include "platform/image_decoder.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// WriteMetadata stores markers 0 to 8 as "Loop" elements; ReadMetadata takes any index below
// kSongLoops, so this count must not exceed kSongLoops.
constexpr int kStoredLoops = 9;

// The record label (field 21) shares its export key with the label colour element "Label"; the
// sidecar keeps it under its own name.
const char* ElementName(int id) { return id == kFieldLabel ? "RecordLabel" : GetEntryFieldExportKey(id); }

std::string Format(const char16_t* format, double value)
{
    char16_t wide[64];
    int n = WStrPrintf(wide, 64, format, value);
    return std::string(wide, wide + n);
}

TiXmlElement* FindOrAppend(TiXmlElement* parent, const char* name)
{
    TiXmlElement* e = parent->FirstChildElement(name);
    // InsertEndChild stores a clone of the temporary and returns that clone, so the result belongs
    // to the document and must not be deleted.
    if (!e)
        e = parent->InsertEndChild(TiXmlElement(name))->ToElement();
    return e;
}

void WriteText(TiXmlElement* parent, const char* name, const std::string& text)
{
    CMetadataHandler::WriteTextElement(name, parent, text.c_str());
}

// The returned text belongs to the element and is valid only until that element is changed or its
// document goes away.
const char* ReadText(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* e = parent->FirstChildElement(name);
    return e ? e->GetText() : nullptr;
}

// A field the song no longer has: an element holding its earlier text loses the text and stays,
// so that the next read empties the field instead of leaving the file's own tag or the record's
// older value. A field never written gets no element.
void EmptyFieldElement(TiXmlElement* parent, const char* name)
{
    TiXmlElement* e = parent->FirstChildElement(name);
    // GetText answers only when the first child is text, so an element that is already empty or
    // that starts with another element is left alone.
    if (e && e->GetText())
        e->Clear();
}

// Whether the field's element is there without anything in it: a field that was emptied.
bool IsEmptiedField(const TiXmlElement* parent, const char* name)
{
    const TiXmlElement* e = parent->FirstChildElement(name);
    // Tests for any child instead of for text: an element holding other elements gives no text
    // either, but it must not count as emptied.
    return e && !e->FirstChild();
}

// A number that reads as 0 when missing.
int ReadInt(const TiXmlElement* parent, const char* name)
{
    int v = 0;
    CMetadataHandler::ReadIntElement(name, parent, &v);
    return v;
}

// The element of `parent` named `name` whose "index" attribute is `index`, appended when missing.
TiXmlElement* FindIndexed(TiXmlElement* parent, const char* name, int index)
{
    for (TiXmlElement* e = parent->FirstChildElement(name); e; e = e->NextSiblingElement(name)) {
        int i = 0;
        // An element without a readable index does not match, not even for index 0; it stays as it
        // is and a new one is appended.
        if (e->QueryIntAttribute("index", &i) == TIXML_SUCCESS && i == index)
            return e;
    }
    TiXmlElement* e = parent->InsertEndChild(TiXmlElement(name))->ToElement();
    e->SetAttribute("index", index);
    return e;
}

// The element always gets its kind and index, and its children are rebuilt from the marker.
// ReadMarker must accept the same child names and kinds.
void WriteMarker(TiXmlElement* e, const CSongMarker* m, int index)
{
    int kind = m->GetKind();
    e->SetAttribute("type", kind);
    e->SetAttribute("index", index);
    // An unset marker keeps an element without children, so that reading it back resets the marker
    // instead of leaving an older one in place.
    if (kind == 0) {
        e->Clear();
        return;
    }
    // For a kind outside 0 to 3 only the two attributes change; children already in the element
    // survive.
    if (kind != 1 && kind != 2 && kind != 3)
        return;
    e->Clear();
    WriteText(e, "Position", std::to_string(m->GetStart()));
    WriteText(e, "Color", std::to_string(m->GetColor()));
    WriteText(e, "LpPos", std::to_string(m->GetEnd()));
    if (kind == 1) {
        char* name = m->GetName() ? WStrToUTF8(m->GetName()) : nullptr;
        WriteText(e, "Label", name ? name : "");
        delete[] name;
    } else {
        WriteText(e, "LpEnable", m->IsEnabled() ? "1" : "0");
        WriteText(e, "LpLocked", m->IsLocked() ? "1" : "0");
    }
}

// Resets the marker before filling it, so values the element lacks do not linger from before. A
// missing "type" counts as kind 0 and leaves the marker reset.
void ReadMarker(const TiXmlElement* e, CSongMarker* m)
{
    int kind = 0;
    e->QueryIntAttribute("type", &kind);
    m->Reset();
    m->SetKind(uint8_t(kind));
    if (kind == 1) {
        m->SetStart(ReadInt(e, "Position"));
        m->SetColor(uint32_t(ReadInt(e, "Color")));
        const char* label = ReadText(e, "Label");
        char16_t* name = label ? UTF8ToWStr(label) : nullptr;
        // WriteMarker stores a missing name as an empty "Label", so empty text is turned back into
        // null here.
        m->SetName(name && name[0] ? name : nullptr);
        delete[] name;
    } else if (kind == 2 || kind == 3) {
        m->SetStart(ReadInt(e, "Position"));
        m->SetColor(uint32_t(ReadInt(e, "Color")));
        m->SetEnd(ReadInt(e, "LpPos"));
        // Only the value 1 switches the flag on; a missing element reads as 0 and so means off.
        m->SetEnabled(ReadInt(e, "LpEnable") == 1);
        m->SetLocked(ReadInt(e, "LpLocked") == 1);
    }
}

// Writes `bytes` to a new file beside `path` and renames it over `path`.
bool ReplaceFile(const char* path, const void* bytes, size_t length)
{
    // The temporary file shares the target's folder and therefore its file system, which rename
    // needs to swap the file in one step. Readers see either the old content or the new, never a
    // part.
    std::string temp = std::string(path) + ".nuvio-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file readable by its owner only; the mode is widened before the file
    // takes over the final name.
    bool ok = fchmod(fd, 0644) == 0;
    const char* p = static_cast<const char*>(bytes);
    while (ok && length > 0) {
        // write may take fewer bytes than asked, so the pointer and the remaining length advance
        // by what it took. A result of 0 counts as failure, which keeps the loop from spinning.
        ssize_t n = write(fd, p, length);
        ok = n > 0;
        if (ok) {
            p += n;
            length -= size_t(n);
        }
    }
    // Synced before the rename, so that after a crash the final name does not point at data that
    // never reached the disk.
    ok = ok && fsync(fd) == 0;
    // close stands on the left of && so that it runs even after an earlier failure; swapped, the
    // descriptor would leak.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// The reference is added while the lock is still held, leaving no gap between finding the overview
// and holding it. The caller must Release a non-null result.
CSongOverview* TakeOverview(CSongInfo* song)
{
    SongDataLinkLock().Lock();
    CSongOverview* overview = song->GetOverview();
    if (overview)
        overview->AddRef();
    SongDataLinkLock().Unlock();
    return overview;
}

// The "AlbumArt" element for a picture waiting to be written: one "Art" child whose "filename" is the
// sidecar's name without ".xml" and the picture's extension; the picture lies beside the sidecar
// under that name.
void WriteAlbumArt(TiXmlElement* root, const char* path, CSongInfo* song)
{
    const char16_t* waiting = song->GetArtFilePath();  // takes the song's lock itself
    char* artPath = waiting ? WStrToUTF8(waiting) : nullptr;
    if (!artPath)
        return;
    uint8_t head[11] = {};
    size_t got = 0;
    if (FILE* f = fopen(artPath, "rb")) {
        got = fread(head, 1, sizeof head, f);
        fclose(f);
    }
    delete[] artPath;
    const char* extension = "";
    // The extension follows the file's leading bytes, not its name. A file that cannot be opened
    // leaves got at 0, and the stored name then has no extension.
    if (got >= 8 && !memcmp(head, "\x89PNG\r\n\x1A\n", 8))
        extension = ".png";
    else if (platform::HasJPEGSignature(head, got))
        extension = ".jpg";
    // For path "/m/Song.mp3.xml" and a JPEG picture, the folder and ".xml" are cut off and the
    // stored name becomes "Song.mp3.jpg".
    std::string name(path);
    if (size_t slash = name.rfind('/'); slash != std::string::npos)
        name = name.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
        name.resize(name.size() - 4);
    TiXmlElement* art = FindOrAppend(root, "AlbumArt");
    // Drops the earlier "Art" children, so the element names just this picture. Without a waiting
    // picture the function has already returned and the old element stays.
    art->Clear();
    TiXmlElement* child = art->InsertEndChild(TiXmlElement("Art"))->ToElement();
    child->SetAttribute("filename", (name + extension).c_str());
    child->SetAttribute("index", 0);
}

}  // namespace

bool CMetadataHandler::ReadMetadata(const char* path, CSongInfo* song)
{
    if (!path || !song)
        return false;
    TiXmlDocument doc;
    if (!doc.LoadFile(path, TIXML_ENCODING_UTF8) || !doc.RootElement())
        return false;
    const TiXmlElement* root = doc.RootElement();
    for (int id = 5; id <= 69; ++id) {
        const char* name = ElementName(id);
        // ReadFieldElement answers false both for a missing element and for an empty one. Only the
        // empty one clears the field; a missing one leaves the song's value alone.
        if (name && !ReadFieldElement(name, root, song, id) && IsEmptiedField(root, name))
            song->SetText(id, nullptr, true);
    }
    double v = 0;
    if (ReadFloatElement("BPM", root, &v))
        song->SetBPM(float(v));
    if (ReadFloatElement("GaindB", root, &v))
        song->SetGainDb(float(v));
    // A stored 0 stands for "no auto gain": the flag is cleared and "AutoGainAdj" is not looked
    // at. Without the element, neither the gain nor the flag changes.
    if (ReadFloatElement("AutoGain", root, &v)) {
        if (v != 0) {
            song->SetAutoGain(float(v));
            song->SetHasAutoGain(true);
            double adjust = 0;
            if (ReadFloatElement("AutoGainAdj", root, &adjust))
                song->SetAutoGainAdjust(float(adjust));
        } else {
            song->SetHasAutoGain(false);
        }
    }
    uint32_t color = 0;
    if (ReadColorElement("Label", root, &color))
        song->SetLabelColor(color, false);
    if (const TiXmlElement* art = root->FirstChildElement("AlbumArt")) {
        // Keeps the trailing slash, so "/m/a.xml" gives "/m/" and a file name can be appended
        // directly. A path without a slash gives an empty folder.
        std::string folder(path);
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
        for (const TiXmlElement* a = art->FirstChildElement("Art"); a; a = a->NextSiblingElement("Art")) {
            const char* file = a->Attribute("filename");
            // Only a plain file name beside the sidecar.
            if (!file || !file[0] || strchr(file, '/') || !strcmp(file, "..") || !strcmp(file, "."))
                continue;
            char16_t* full = UTF8ToWStr((folder + file).c_str());
            if (full)
                song->SetSidecarArtPath(full);
        }
    }
    if (const TiXmlElement* markers = root->FirstChildElement("Markers")) {
        for (const TiXmlElement* e = markers->FirstChildElement("Marker"); e; e = e->NextSiblingElement("Marker")) {
            int index = 0;
            e->QueryIntAttribute("index", &index);
            // The index comes from the file, so GetCuePoint's answer is checked before use. A
            // missing index counts as 0.
            if (CSongMarker* cue = song->GetCuePoint(index))
                ReadMarker(e, cue);
        }
    }
    if (const TiXmlElement* loops = root->FirstChildElement("Loops")) {
        for (const TiXmlElement* e = loops->FirstChildElement("Loop"); e; e = e->NextSiblingElement("Loop")) {
            int index = 0;
            e->QueryIntAttribute("index", &index);
            if (index >= 0 && index < kSongLoops)
                ReadMarker(e, song->GetMarker(index));
        }
    }
    // Sorting waits until every marker is in place, because the "index" attributes address cue
    // points by their position.
    if (GetMetadataHooks().SortsCuesByTime())
        song->SortCuePoints();
    // Set last, after the fields are filled: from now on WriteMetadata may treat an empty field as
    // one that was emptied.
    song->SetTagsRead();
    return true;
}

bool CMetadataHandler::WriteMetadata(const char* path, CSongInfo* song)
{
    if (!path || !song)
        return false;
    TiXmlDocument doc;
    // Starting from the existing document is what preserves elements this code does not know. If
    // it does not load or has no root, a new document with a bare root takes its place.
    if (!doc.LoadFile(path, TIXML_ENCODING_UTF8) || !doc.RootElement()) {
        doc = TiXmlDocument();
        doc.Parse("<VDRMetadata/>", nullptr, TIXML_ENCODING_UTF8);
    }
    TiXmlElement* root = doc.RootElement();
    // A record never filled from its file (and sidecar) has empty fields that were never emptied.
    const bool mayEmpty = song->AreTagsRead();
    for (int id = 5; id <= 69; ++id) {
        const char* name = ElementName(id);
        // WriteFieldElement answers false for a field without text; the earlier element is then
        // emptied, provided the song's tags were read.
        if (name && !WriteFieldElement(name, root, song, id) && mayEmpty)
            EmptyFieldElement(root, name);
    }
    WriteFloatElement("GaindB", root, song->GetGainDb());
    WriteFloatElement("AutoGain", root, song->GetAutoGain());
    WriteFloatElement("AutoGainAdj", root, song->GetAutoGainAdjust());
    WriteColorElement("Label", root, song->GetLabelColor());
    WriteAlbumArt(root, path, song);
    TiXmlElement* markers = FindOrAppend(root, "Markers");
    // Elements are matched by their "index" attribute, not by position, so a repeated write
    // updates the same elements and adds no duplicates.
    for (int i = 0; i < kSongCuePoints; ++i)
        WriteMarker(FindIndexed(markers, "Marker", i), song->GetCuePoint(i), i);
    TiXmlElement* loops = FindOrAppend(root, "Loops");
    for (int i = 0; i < kStoredLoops; ++i)
        WriteMarker(FindIndexed(loops, "Loop", i), song->GetMarker(i), i);
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return ReplaceFile(path, printer.CStr(), printer.Size());
}

bool CMetadataHandler::ReadOverview(const char* path, CSongInfo* song, bool create)
{
    if (!song)
        return false;
    CSongOverview* overview = TakeOverview(song);
    if (!overview && create) {
        // The reference taken here stays with the song, which now has an overview.
        song->RetainOverview();
        // This second reference is the function's own and is balanced by the Release below; the
        // one from RetainOverview stays with the song.
        overview = TakeOverview(song);
    }
    bool complete = false;
    if (overview && path) {
        FILE* f = fopen(path, "rb");
        uint8_t bytes[2 + 3840];
        // The two leading bytes and the full 3842 bytes must be there before any column is set, so
        // a short or foreign file leaves the overview untouched.
        if (f && fread(bytes, 1, sizeof bytes, f) == sizeof bytes && bytes[0] == 1 && bytes[1] == 5) {
            for (int c = 0; c < CSongOverview::GetColumnCount(); ++c)
                overview->SetColumn(bytes + 2 + c * 16, c);
            complete = overview->IsComplete();
        }
        if (f)
            fclose(f);
    }
    if (overview)
        overview->Release();
    // Reached for a null path, a missing overview and an unreadable file too, and then clears the
    // flag.
    song->SetHasOverview(complete);
    return complete;
}

bool CMetadataHandler::WriteOverview(const char* path, CSongInfo* song)
{
    if (!path || !song)
        return false;
    CSongOverview* overview = TakeOverview(song);
    if (!overview)
        return false;
    uint8_t bytes[2 + 3840] = {1, 5};
    bool ok = true;
    // Column c occupies 16 bytes from offset 2 + c * 16, so column 239 fills bytes 3826 to 3841.
    // The first missing column ends the loop and no file is written.
    for (int c = 0; ok && c < CSongOverview::GetColumnCount(); ++c) {
        ok = overview->HasColumn(c) && overview->CopyColumn(c, bytes + 2 + c * 16);
        // The stored bytes never hold 0 or 255; the overview keeps the mapped values too.
        bool mapped = false;
        for (int i = 0; ok && i < 16; ++i) {
            uint8_t& b = bytes[2 + c * 16 + i];
            if (b == 0 || b == 255) {
                b = b == 0 ? 1 : 254;
                mapped = true;
            }
        }
        if (ok && mapped)
            overview->SetColumn(bytes + 2 + c * 16, c);
    }
    // The columns are already copied into the local buffer, so the reference is not held during
    // the slow file write.
    overview->Release();
    return ok && ReplaceFile(path, bytes, sizeof bytes);
}

void CMetadataHandler::WriteTextElement(const char* name, TiXmlElement* parent, const char* text)
{
    if (!name || !parent)
        return;
    TiXmlElement* e = FindOrAppend(parent, name);
    // Old children go first; otherwise the new text would be added after the earlier text. Null
    // text becomes an empty node, which reads back as an emptied element.
    e->Clear();
    e->InsertEndChild(TiXmlText(text ? text : ""));
}

void CMetadataHandler::WriteIntElement(const char* name, TiXmlElement* parent, int value)
{
    WriteTextElement(name, parent, std::to_string(value).c_str());
}

void CMetadataHandler::WriteFloatElement(const char* name, TiXmlElement* parent, double value)
{
    WriteTextElement(name, parent, Format(u"%f", value).c_str());
}

// Written in lower-case hexadecimal without padding: 0xFF8000 becomes "0xff8000" and 0xFF becomes
// "0xff".
void CMetadataHandler::WriteColorElement(const char* name, TiXmlElement* parent, uint32_t value)
{
    char color[16];
    snprintf(color, sizeof color, "0x%x", unsigned(value));
    WriteTextElement(name, parent, color);
}

bool CMetadataHandler::ReadTextElement(const char* name, const TiXmlElement* parent, char16_t** value)
{
    const char* text = name && parent ? ReadText(parent, name) : nullptr;
    char16_t* wide = text ? UTF8ToWStr(text) : nullptr;
    if (!wide)
        return false;
    *value = wide;
    return true;
}

bool CMetadataHandler::ReadIntElement(const char* name, const TiXmlElement* parent, int* value)
{
    char16_t* wide = nullptr;
    if (!ReadTextElement(name, parent, &wide))
        return false;
    *value = WStrToInt(wide);
    delete[] wide;
    return true;
}

bool CMetadataHandler::ReadFloatElement(const char* name, const TiXmlElement* parent, double* value)
{
    char16_t* wide = nullptr;
    if (!ReadTextElement(name, parent, &wide))
        return false;
    *value = WStrToDouble(wide);
    delete[] wide;
    return true;
}

// Text without leading hexadecimal digits also parses as 0 and therefore gives white.
bool CMetadataHandler::ReadColorElement(const char* name, const TiXmlElement* parent, uint32_t* value)
{
    const char* text = name && parent ? ReadText(parent, name) : nullptr;
    if (!text)
        return false;
    // strtoul takes the hexadecimal digits with or without "0x".
    uint32_t color = uint32_t(strtoul(text, nullptr, 16));
    *value = color == 0 ? 0xFFFFFF : color;
    return true;
}

bool CMetadataHandler::ReadFieldElement(const char* name, const TiXmlElement* parent, CEntry* entry, int field)
{
    char16_t* wide = nullptr;
    if (!entry || !ReadTextElement(name, parent, &wide))
        return false;
    entry->SetText(field, wide, true);
    delete[] wide;
    return true;
}

bool CMetadataHandler::WriteFieldElement(const char* name, TiXmlElement* parent, CEntry* entry, int field)
{
    if (!entry || !name || !parent)
        return false;
    // The text from GetText belongs to the entry, so the lock is held until WStrToUTF8 has made a
    // separate copy. The XML work then runs without the lock.
    SongInfoLock().Lock();
    const char16_t* value = entry->GetText(field);
    char* text = value && value[0] ? WStrToUTF8(value) : nullptr;
    SongInfoLock().Unlock();
    if (!text)
        return false;
    WriteTextElement(name, parent, text);
    delete[] text;
    return true;
}
