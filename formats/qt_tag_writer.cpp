/*
 * Turns a song's cue points, gains, beat grid, overview and video link into binary payloads and
 * puts them into an MP4's atoms, or has the XML sidecars written for a song that uses those. The
 * builders fill one payload apiece and touch no file. Store runs a chosen set of them under the
 * metadata manager's lock, hands the results to the manager and finishes with at most one rewrite
 * of the movie. The sidecar writer sends two application messages instead, after placing a pending
 * cover picture beside the sidecar where needed.
 */
#include "formats/qt_tag_writer.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "formats/qt_info.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/id3_frame_io.h"
#include "metadata/markers_codec.h"
#include "metadata/metadata_manager.h"
#include "metadata/song_marker.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace QTVDR;

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    uint8_t b[4];
    WriteBE32(b, x);
    v.insert(v.end(), b, b + 4);
}

// The vector is sized to the full header at once, so whatever a builder appends starts at offset
// kPayloadHeaderSize.
std::vector<uint8_t> Header(const char* description, int major, int minor)
{
    std::vector<uint8_t> v(kPayloadHeaderSize);
    CMarkersCodec::WriteHeader(v.data(), description, major, minor);
    return v;
}

// The song's pending cover picture file, empty without one.
std::vector<uint8_t> ReadPicture(CSongInfo* song)
{
    const char16_t* art = song->GetArtFilePath();
    if (!art)
        return {};
    char* utf8 = WStrToUTF8(art);
    std::ifstream in(utf8 ? utf8 : "", std::ios::binary);
    delete[] utf8;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void ReportFailure(const char16_t* format, CSongInfo* song)
{
    char16_t text[2048];
    WStrPrintf(text, 2048, format, song->GetPath() ? song->GetPath() : u"");
    SetStatusBarText(text, false, 3000, 3000);
}

// Takes ownership of `body`, which must come from new[], and frees it on both paths. `out` is
// changed only on success. `type` must have four characters.
bool FromBody(uint8_t* body, int size, const char* type, QtAtomPayload* out)
{
    if (!body || size <= 0) {
        delete[] body;
        return false;
    }
    out->type = FourCC(type);
    out->bytes.assign(body, body + size);
    delete[] body;
    return true;
}

// The conversion runs under the song info lock, so a thread that takes the same lock cannot
// replace the text while it is being read. A null field gives an empty string.
std::string FieldUtf8(CSongInfo* song, int id)
{
    SongInfoLock().Lock();
    const char16_t* text = song->GetFieldValue(id);
    char* utf8 = text ? WStrToUTF8(text) : nullptr;
    SongInfoLock().Unlock();
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

}  // namespace

bool CQtTagWriter::BuildOverview(CSongInfo* song, QtAtomPayload* out)
{
    // False makes Store pass over this item, so an overview already in the file stays as it is.
    if (!song->GetOverview())
        return false;
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildOverviewBody(song, &size);
    return FromBody(body, size, "over", out);
}

bool CQtTagWriter::BuildAnalysis(CSongInfo* song, QtAtomPayload* out)
{
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildAnalysisBody(song, &size);
    return FromBody(body, size, "anal", out);
}

bool CQtTagWriter::BuildAutotags(CSongInfo* song, QtAtomPayload* out)
{
    int size = 0;
    // A gain that is not automatic goes as 0, which reads back as none (as the ID3 frame).
    uint8_t* body = CMarkersCodec::BuildAutotagsBody(song, &size, song->HasAutoGain());
    return FromBody(body, size, "gain", out);
}

bool CQtTagWriter::BuildBeatGrid(CSongInfo* song, QtAtomPayload* out)
{
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildBeatGridBody(song, &size);
    return FromBody(body, size, "grid", out);
}

// The layout is positional: header, the count 14, fourteen entries, then the label colour. Entries
// 0 to 4 are cue points 0 to 4, and entries 5 to 13 are markers 0 to 8, so i = 7 takes
// GetMarker(2). One missing marker abandons the whole item, since skipping it would shift those
// behind it.
bool CQtTagWriter::BuildMarkers(CSongInfo* song, QtAtomPayload* out)
{
    std::vector<uint8_t> v = Header(kLegacyMarkersDescription, 2, 5);
    Put32(v, 14);
    for (int i = 0; i < 14; ++i) {
        CSongMarker* m = i < 5 ? song->GetCuePoint(i) : song->GetMarker(i - 5);
        if (!m)
            return false;
        uint8_t entry[kMarkerEntrySize];
        PackMarkerEntry(m, entry);
        v.insert(v.end(), entry, entry + kMarkerEntrySize);
    }
    Put32(v, song->GetLabelColor());
    out->type = FourCC("mark");
    out->bytes = std::move(v);
    return true;
}

// Writes 19 bytes, so `entry` must have room for them: start at 0, end at 4, enabled at 8, repeat
// at 9, colour at 13, kind at 17, locked at 18. Numbers are big-endian and partly unaligned, hence
// the bytewise store; a start of 0x00012345 becomes 00 01 23 45.
void CQtTagWriter::PackMarkerEntry(CSongMarker* m, uint8_t* entry)
{
    auto put32 = [](uint8_t* p, uint32_t value) {
        p[0] = uint8_t(value >> 24);
        p[1] = uint8_t(value >> 16);
        p[2] = uint8_t(value >> 8);
        p[3] = uint8_t(value);
    };
    put32(entry, uint32_t(m->GetStart()));
    put32(entry + 4, uint32_t(m->GetEnd()));
    entry[8] = m->IsEnabled() ? 1 : 0;
    put32(entry + 9, uint32_t(m->GetRepeat()));
    put32(entry + 13, m->GetColor());
    entry[17] = m->GetKind();
    entry[18] = m->IsLocked() ? 1 : 0;
}

bool CQtTagWriter::BuildMarkers2(CSongInfo* song, QtAtomPayload* out)
{
    char* text = nullptr;
    int length = 0;
    if (!CMarkersCodec::EncodeMarkers2(song, -1, &text, &length) || !text || length <= 0) {
        delete[] text;
        return false;
    }
    // The padding below counts the text without the header. A length of 700 gives 700 - 188 + 512
    // = 1024 bytes after the header, and a length of exactly 512 also gives 1024.
    std::vector<uint8_t> v = Header(kMarkers2Description, 1, 1);
    v.insert(v.end(), text, text + length);
    delete[] text;
    // Zero fill to the next multiple of 512 (always at least one byte), so most edits keep the size.
    v.resize(kPayloadHeaderSize + size_t(length - length % 512) + 512, 0);
    out->type = FourCC("mrkr");
    out->bytes = std::move(v);
    return true;
}

bool CQtTagWriter::BuildRelativeVolume(CSongInfo* song, QtAtomPayload* out)
{
    std::vector<uint8_t> v = Header("Vorlan RelVolAd", 1, 1);
    v.push_back(1);
    const int16_t value = int16_t(id3_io::GainSteps(song->GetGainDb()));
    // High byte first, shifted as unsigned so that negative steps keep their two's complement
    // form: -2 is stored as FF FE.
    v.push_back(uint8_t(uint16_t(value) >> 8));
    v.push_back(uint8_t(value));
    out->type = FourCC("rvad");
    out->bytes = std::move(v);
    return true;
}

// After the header and a byte of 1 come two zero-terminated UTF-8 strings, path then effects.
// Empty fields still write their terminators, so clearing the association replaces the old item
// instead of leaving it in the file.
bool CQtTagWriter::BuildVideoAssociation(CSongInfo* song, QtAtomPayload* out)
{
    std::vector<uint8_t> v = Header(kVidAssocDescription, 1, 1);
    v.push_back(1);
    std::string path = FieldUtf8(song, kFieldVideoRelativePath), effects = FieldUtf8(song, kFieldVideoEffects);
    v.insert(v.end(), path.begin(), path.end());
    v.push_back(0);
    v.insert(v.end(), effects.begin(), effects.end());
    v.push_back(0);
    out->type = FourCC("vida");
    out->bytes = std::move(v);
    return true;
}

CQtTagWriter::CQtTagWriter(CQtInfo* song) : CTagWriter(song), m_info(song) {}

CQtTagWriter::~CQtTagWriter() = default;

// Returns false without a manager, for a song that fails the read-only check, for an unparsed file
// or when the rewrite fails. `full` adds the tempo and the cover picture to the items of
// `builders`.
bool CQtTagWriter::Store(std::initializer_list<bool (*)(CSongInfo*, QtAtomPayload*)> builders, bool full)
{
    CQtMetaDataManager* manager = m_info ? m_info->GetMetadataManager() : nullptr;
    if (!manager || !CheckReadOnly(m_song))
        return false;
    // UpdateTempo locks the same non-recursive mutex, so it has to run before the lock below is
    // taken.
    bool stored = full && UpdateTempo();
    // Held through the builders and the rewrite. BuildVideoAssociation takes the song info lock
    // inside it, so the order is manager first, then song info; code that nests them the other way
    // round could deadlock.
    std::lock_guard<std::mutex> lock(manager->Lock());
    if (!manager->IsParsed())
        return false;
    // A full write carries the pending cover picture too (the queue then takes it as written).
    std::vector<uint8_t> picture = full ? ReadPicture(m_song) : std::vector<uint8_t>();
    if (!picture.empty())
        stored |= manager->SetArtworkItem(picture.data(), picture.size());
    for (auto build : builders) {
        QtAtomPayload payload;
        // A builder that returns false leaves the file's item alone and does not fail the write.
        if (build(m_song, &payload))
            stored |= manager->StoreSubAtom(payload, false);
    }
    // Pending text edits are written too: every write is one rewrite of the whole file.
    const bool structure = manager->IsStructurePending();
    // With nothing stored and nothing pending, the write counts as successful without touching the
    // file.
    bool ok = (stored || manager->HasPendingRewrite()) ? manager->RewriteMovie() : true;
    if (ok)
        m_info->SetRewritten();
    else if (structure)
        ReportFailure(u"There was an error writing the meta data structure to the media file: %S", m_song);
    else
        ReportFailure(u"There was an error writing to the media file: %S", m_song);
    return ok;
}

// Returns true when the tempo gives Store a reason to rewrite. With no BPM and no tempo item in
// the file, the lookup fails first and nothing is removed.
bool CQtTagWriter::UpdateTempo()
{
    CQtMetaDataManager* manager = m_info ? m_info->GetMetadataManager() : nullptr;
    if (!manager)
        return false;
    std::lock_guard<std::mutex> lock(manager->Lock());
    if (!manager->IsParsed())
        return false;
    if (m_song->GetBPM() > 0)
        return manager->SetTempo(m_song->GetBPM());
    // A cleared BPM takes the file's tempo item away, or the next reading would bring it back.
    return manager->FindTopLevelAtom(FourCC("tmpo")) && manager->RemoveItem(kKindTempo);
}

// The whole write happens in this one step. m_finished is set after a failure too; m_error carries
// the outcome.
void CQtTagWriter::RewriteStep()
{
    bool ok = Store({BuildOverview, BuildAnalysis, BuildAutotags, BuildMarkers, BuildMarkers2, BuildBeatGrid,
                     BuildRelativeVolume, BuildVideoAssociation},
                    true);
    m_error = !ok;
    m_finished = true;
    m_progress.store(1.0f);
}

bool CQtTagWriter::WriteGain() { return Store({BuildAutotags, BuildRelativeVolume}, false); }
// Without an overview this reports false, whereas Store alone would skip the item and could report
// success.
bool CQtTagWriter::WriteOverview() { return m_song->GetOverview() && Store({BuildOverview}, false); }
// Both markers items: a reading takes the newer "mrkr" over the older "mark", so a stale "mrkr"
// would bring back cue points the user moved or cleared.
bool CQtTagWriter::WriteMarkers() { return Store({BuildMarkers, BuildMarkers2}, false); }
bool CQtTagWriter::WriteVideoAssociation() { return Store({BuildVideoAssociation}, false); }
bool CQtTagWriter::WriteBeatGrid() { return Store({BuildBeatGrid}, false); }

// Writes just the cover picture. No RewriteMovie follows, so the result of SetArtwork decides the
// outcome. The picture is read before locking, which keeps that file access outside the manager's
// lock.
bool CQtTagWriter::WriteExtra()
{
    CQtMetaDataManager* manager = m_info ? m_info->GetMetadataManager() : nullptr;
    if (!manager || !CheckReadOnly(m_song))
        return false;
    std::vector<uint8_t> picture = ReadPicture(m_song);
    if (picture.empty())
        return false;
    std::lock_guard<std::mutex> lock(manager->Lock());
    bool ok = manager->IsParsed() && manager->SetArtwork(picture.data(), picture.size());
    if (ok)
        m_info->SetRewritten();
    else
        ReportFailure(u"Can't write art to file %S", m_song);
    return ok;
}

CQtXMLTagWriter::CQtXMLTagWriter(CQtInfo* song) : CTagWriter(song) {}

bool CQtXMLTagWriter::SendWrites()
{
    if (!m_song)
        return true;
    // The extra reference keeps the song alive until both messages have been handled.
    m_song->AddRef();
    // Both results are stored before they are combined, so a failed metadata write does not keep
    // the overview from being sent.
    bool metadata = SendAppMessage(kWriteXMLMetadata, reinterpret_cast<intptr_t>(m_song), this);
    bool overview = SendAppMessage(kWriteXMLOverview, reinterpret_cast<intptr_t>(m_song), this);
    m_song->Release();
    m_progress.store(1.0f);
    return metadata && overview;
}

// The result of the picture copy is ignored here, so a picture that cannot be copied does not hold
// back the song's data. WriteExtra, in contrast, sends nothing when the copy fails.
bool CQtXMLTagWriter::WriteInPlace()
{
    // A pending picture goes beside the sidecar first, so that the sidecar refers to it.
    if (m_song && m_song->GetArtFilePath())
        CopyPicture();
    return SendWrites();
}

void CQtXMLTagWriter::RewriteStep()
{
    m_error = !WriteInPlace();
    m_finished = true;
}

bool CQtXMLTagWriter::WriteExtra() { return CopyPicture() && SendWrites(); }

bool CQtXMLTagWriter::CopyPicture()
{
    CWideString sidecar;
    const char16_t* art = m_song ? m_song->GetArtFilePath() : nullptr;
    if (!art || !GetSidecarXMLPath(m_song, &sidecar))
        return false;
    char* utf8 = WStrToUTF8(art);
    // Zeroed, so a file that is too short or cannot be opened matches neither signature below.
    unsigned char magic[8] = {0};
    if (FILE* f = utf8 ? fopen(utf8, "rb") : nullptr) {
        size_t n = fread(magic, 1, sizeof magic, f);
        (void)n;
        fclose(f);
    }
    delete[] utf8;
    const char16_t* extension = u"";
    // The type comes from the leading bytes, not from the picture's file name. Anything but JPEG
    // or PNG keeps the empty extension.
    if (magic[0] == 0xFF && magic[1] == 0xD8)
        extension = u".jpg";
    else if (memcmp(magic, "\x89PNG", 4) == 0)
        extension = u".png";
    // Cuts the sidecar's extension only when the last dot lies behind the last slash:
    // "/a/song.xml" becomes "/a/song", while "/a.b/song" stays whole.
    std::u16string base(sidecar.GetString());
    size_t dot = base.rfind(u'.');
    size_t slash = base.rfind(u'/');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
        base.resize(dot);
    // Both names are cleared, because a PNG replacing a JPEG would otherwise leave two pictures
    // with the same base name.
    WUnlink((base + u".jpg").c_str());
    WUnlink((base + u".png").c_str());
    return CopyFile(art, (base + extension).c_str(), false);
}
