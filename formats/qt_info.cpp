#include "formats/qt_info.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "bus/message_object.h"
#include "formats/damaged_song.h"
#include "formats/qt_buffer_reader.h"
#include "formats/qt_tag_writer.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/markers_codec.h"
#include "metadata/metadata_hooks.h"
#include "metadata/metadata_manager.h"
#include "metadata/song_services.h"
#include "metadata/song_marker.h"
#include "platform/movie_audio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

using namespace QTVDR;

namespace {

// The highest sample rate the decks play.
constexpr double kMaxRate = 96000;

char16_t* AsciiText(const char* text)
{
    char16_t* out = new char16_t[32];
    int i = 0;
    for (; text[i] && i < 31; ++i)
        out[i] = char16_t(uint8_t(text[i]));
    out[i] = 0;
    return out;
}

bool EndsWith(const char16_t* path, const char16_t* extension)
{
    int length = WStrLen(path), n = WStrLen(extension);
    return length >= 5 && length > n && WStrICmp(path + length - n, extension) == 0;
}

// The text of a text item (after the type code and locale), or empty.
std::string ItemText(CQtMetaDataManager& manager, int kind)
{
    CQtMetaAtom* item = manager.FindItem(manager.FindMetaAtom(), kind);
    if (!item || !item->HasValue() || item->GetValue().size() <= 8)
        return {};
    const std::vector<uint8_t>& v = item->GetValue();
    return std::string(v.begin() + 8, v.end());
}

// The 16-bit number at `at` in the value of an item (after type code and locale), or -1.
int ItemNumber(CQtMetaDataManager& manager, int kind, size_t at)
{
    CQtMetaAtom* item = manager.FindItem(manager.FindMetaAtom(), kind);
    if (!item || !item->HasValue() || item->GetValue().size() < 8 + at + 2)
        return -1;
    const std::vector<uint8_t>& v = item->GetValue();
    return v[8 + at] << 8 | v[8 + at + 1];
}

// The free-form item other software keeps the musical key in.
constexpr char kKeyMean[] = "com.apple.iTunes";
constexpr char kKeyName[] = "initialkey";

// The item kind a library field is stored under, or -1.
int KindOfField(int id)
{
    switch (id) {
    case kFieldTitle:
        return kKindTitle;
    case kFieldArtist:
        return kKindArtist;
    case kFieldAlbum:
        return kKindAlbum;
    case kFieldGenre:
        return kKindGenreNumber;
    case kFieldComment:
        return kKindComment;
    case kFieldGrouping:
        return kKindGrouping;
    case kFieldComposer:
        return kKindComposer;
    case kFieldYear:
        return kKindYear;
    default:
        return -1;
    }
}

}  // namespace

CQtInfo::CQtInfo(int driveId, const char16_t* path, bool setDateAdded)
    : CSongInfo(driveId, path, setDateAdded), m_manager(std::make_unique<CQtMetaDataManager>())
{
    SetFileType(kFileTypeQuickTime);
    SetIsVideo(IsVideoFile(path));
}

CQtInfo::~CQtInfo() { CloseFile(); }

bool CQtInfo::IsVideoFile(const char16_t* path)
{
    static const char16_t* const kExtensions[] = {u".DV",  u".MOV", u".AVI", u".FLV", u".MP4", u".MPG",
                                                  u".M4V", u".SWF", u".QTZ", u".3GP", u".MPEG"};
    for (const char16_t* e : kExtensions)
        if (path && EndsWith(path, e))
            return true;
    return false;
}

bool CQtInfo::IsQuickTimeFile(const char16_t* path, bool report, bool includeVideo)
{
    if (!path || WStrLen(path) < 5)
        return false;
    bool audio = EndsWith(path, u".M4A") || EndsWith(path, u".AAC");
    bool video = includeVideo && IsVideoFile(path);
    if (!audio && !video)
        return false;
    if (report) {
        // This program plays no video: with the report flag a movie file is refused.
        if (video && !audio)
            return false;
        if (!IsQuickTimeAvailable()) {
            char16_t text[2048];
            WStrPrintf(text, 2048, u"could not import %S - QuickTime is not installed", GetFileNamePart(path));
            SetStatusBarText(text, false, 3000, 3000);
            return false;
        }
    }
    return IsVisibleFilePath(path);
}

void CQtInfo::SetPath(char16_t* path)
{
    CSongInfo::SetPath(path);
    SetIsVideo(IsVideoFile(GetPath()));
}

std::string CQtInfo::GetUtf8Path()
{
    char* utf8 = WStrToUTF8(GetPath());
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

bool CQtInfo::OpenFile()
{
    if (!IsQuickTimeAvailable() || CheckMissing())
        return false;
    CloseFile();
    if (!GetPath())
        return false;
    m_fileOpen = true;
    BeginFileAccess();
    return true;
}

void CQtInfo::CloseFile()
{
    if (!m_fileOpen)
        return;
    m_fileOpen = false;
    EndFileAccess();
}

bool CQtInfo::UsesMetadataSidecar() { return m_sidecarRead.load() || !m_itemsReadable.load(); }

void CQtInfo::CopyFromLibraryEntry(CSongInfo* entry)
{
    CSongInfo::CopyFromLibraryEntry(entry);
    if (!entry || entry == this || !entry->UsesMetadataSidecar() || !m_manager || m_manager->IsMP4())
        return;
    CWideString metadataPath, overviewPath;
    const bool haveMetadata = GetSidecarXMLPath(entry, &metadataPath);
    const bool haveOverview = haveMetadata && GetSidecarOverviewPath(entry, &overviewPath);
    const bool metadataRead =
        haveMetadata && SendAppMessage(kReadXMLMetadataAtPath, MessageValue(metadataPath.GetString()), this);
    const bool overviewRead =
        haveOverview && SendAppMessage(kReadXMLOverviewAtPath, MessageValue(overviewPath.GetString()), this);
    GetMetadataHooks().QueueTagWrite(this, kTagWriteAll);
    CSidecarMove move{entry, this};
    if (metadataRead)
        SendAppMessage(kMoveXMLMetadata, MessageValue(&move), this);
    if (overviewRead)
        SendAppMessage(kMoveXMLOverview, MessageValue(&move), this);
}

CQtMetaDataManager* CQtInfo::GetMetadataManager() { return m_manager->IsMP4() ? m_manager.get() : nullptr; }

bool CQtInfo::GetArtworkOffsets(int64_t* offset, uint64_t* size)
{
    std::lock_guard<std::mutex> lock(m_manager->Lock());
    if (!m_manager->IsParsed() || m_rewritten.exchange(false)) {
        std::string path = GetUtf8Path();
        m_manager->Open(path.c_str());
    }
    return m_manager->GetArtworkOffset(offset, size);
}

bool CQtInfo::ReadFileMetadata()
{
    if (IsUnsupported())
        return false;
    m_itemsReadable = false;
    std::string path = GetUtf8Path();
    bool ok;
    {
        std::lock_guard<std::mutex> lock(m_manager->Lock());
        ok = !path.empty() && m_manager->Open(path.c_str());
    }
    if (ok) {
        m_itemsReadable = true;
        int64_t offset;
        uint64_t size;
        if (m_manager->GetArtworkOffset(&offset, &size)) {
            int32_t one = 1;
            SongInfoLock().Lock();
            SetData(kFieldArtState, &one, false);
            SongInfoLock().Unlock();
        }
        return true;
    }
    if (!IsVideo() && !(m_decoderPlays && !m_manager->IsMP4()))
        SetCorrupt(true, u"Corrupt file: This file's structure is incorrect");
    return false;
}

void CQtInfo::ReadItems()
{
    struct {
        int kind;
        void (CSongInfo::*setter)(char16_t*);
        std::string value;
    } texts[] = {
        {kKindTitle, &CSongInfo::SetTitle, {}},       {kKindArtist, &CSongInfo::SetArtist, {}},
        {kKindAlbum, &CSongInfo::SetAlbum, {}},       {kKindGenreText, &CSongInfo::SetGenre, {}},
        {kKindComment, &CSongInfo::SetComment, {}},   {kKindYear, &CSongInfo::SetYear, {}},
        {kKindComposer, &CSongInfo::SetComposer, {}}, {kKindGrouping, &CSongInfo::SetGrouping, {}},
    };
    // The values are taken under the manager's lock and set after it: a setter takes the song-field
    // lock, under which an edit of the field takes the manager's lock.
    std::string genreName, key;
    int bpm = 0, track = 0, disc = 0;
    {
        std::lock_guard<std::mutex> lock(m_manager->Lock());
        for (auto& t : texts)
            t.value = ItemText(*m_manager, t.kind);
        // Every genre number that can be written reads back, 126 ("Dance Hall") too.
        genreName = GenreName(ItemNumber(*m_manager, kKindGenreNumber, 0));
        CQtAtom* tempo = m_manager->FindTopLevelAtom(FourCC("tmpo"));
        if (tempo && tempo->GetClass() == AtomClass::kUInt16)
            bpm = static_cast<CQtUInt16MetaDataAtom*>(tempo)->GetIntValue();
        key = m_manager->GetFreeformText(kKeyMean, kKeyName);
        track = ItemNumber(*m_manager, kKindTrack, 2);
        // "disk" holds its number the way "trkn" does.
        disc = ItemNumber(*m_manager, kKindDisc, 2);
    }
    for (const auto& t : texts)
        (this->*t.setter)(t.value.empty() ? nullptr : UTF8ToWStr(t.value.c_str()));
    if (!genreName.empty())
        SetGenre(UTF8ToWStr(genreName.c_str()));
    if (bpm > 0)
        SetBPM(bpm);
    SetKey(key.empty() ? nullptr : UTF8ToWStr(key.c_str()));
    if (track > 0)
        SetTrackNumber(track);
    if (disc > 0)
        SetDiscNumber(disc);
}

bool CQtInfo::ReadSubAtom(const char* type, std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> lock(m_manager->Lock());
    return m_manager->GetSubAtomSize(FourCC(type)) > 0 && m_manager->ReadSubAtom(FourCC(type), out);
}

void CQtInfo::ReadProgramItems()
{
    ReadAnalysisItem();
    ReadRelativeVolumeItem();
    const bool markers = ReadMarkersItem();
    const bool markers2 = ReadMarkers2Item();
    // The sort waits for both items: the newer one names the cue points by the index they were
    // stored at.
    if ((markers || markers2) && GetMetadataHooks().SortsCuesByTime())
        SortCuePoints();
    SetTagsRead();
    ReadBeatGridItem();
    ReadAutotagsItem();
    ReadVideoAssociationItem();
}

bool CQtInfo::ReadAnalysisItem()
{
    std::vector<uint8_t> body;
    if (!ReadSubAtom("anal", body))
        return false;
    CMarkersCodec::ReadAnalysisBody(this, body.data(), int(body.size()));
    return true;
}

bool CQtInfo::ReadRelativeVolumeItem()
{
    std::vector<uint8_t> body;
    if (!ReadSubAtom("rvad", body) || body.size() < 47 || body[44] != 1)
        return false;
    SetGainDb(double(int16_t(body[45] << 8 | body[46])) / 512.0);
    return true;
}

bool CQtInfo::ReadMarkersItem()
{
    // The older markers: 14 entries of 19 bytes (cue points 0-4, loops 0-8), then the label colour.
    std::vector<uint8_t> body;
    int major, minor;
    if (!ReadSubAtom("mark", body) ||
        !CMarkersCodec::CheckHeader(body.data(), int(body.size()), kLegacyMarkersDescription, &major, &minor) ||
        body.size() < 48)
        return false;
    const uint8_t* p = body.data() + 44;
    uint64_t count = ReadBE32(p);
    uint64_t fit = (body.size() - 48) / 19;
    count = std::min(count, fit);
    for (uint64_t i = 0; i < count && i < 14; ++i) {
        const uint8_t* e = p + 4 + i * 19;
        CSongMarker* marker = i < 5 ? GetCuePoint(int(i)) : GetMarker(int(i - 5));
        if (!marker)
            continue;
        marker->Reset();
        marker->SetStart(int32_t(ReadBE32(e)));
        marker->SetEnd(int32_t(ReadBE32(e + 4)));
        marker->SetEnabled(e[8] == 1);
        marker->SetRepeat(int32_t(ReadBE32(e + 9)));
        marker->SetColor(ReadBE32(e + 13));
        marker->SetKind(e[17]);
        marker->SetLocked(e[18] == 1);
    }
    size_t colorAt = 4 + size_t(ReadBE32(p)) * 19;
    if (44 + colorAt + 4 <= body.size())
        SetLabelColor(ReadBE32(p + colorAt), false);
    return true;
}

bool CQtInfo::ReadMarkers2Item()
{
    std::vector<uint8_t> body;
    if (!ReadSubAtom("mrkr", body) || body.size() <= 44)
        return false;
    const char* text = reinterpret_cast<const char*>(body.data() + 44);
    size_t length = strnlen(text, body.size() - 44);
    CMarkersCodec::DecodeMarkers2(this, int(length), text, true);
    return true;
}

bool CQtInfo::ReadBeatGridItem()
{
    std::vector<uint8_t> body;
    if (!ReadSubAtom("grid", body))
        return false;
    CMarkersCodec::ReadBeatGridBody(this, body.data(), int(body.size()));
    return true;
}

bool CQtInfo::HasTempoItem()
{
    std::lock_guard<std::mutex> lock(m_manager->Lock());
    CQtAtom* tempo = m_manager->FindTopLevelAtom(FourCC("tmpo"));
    return tempo && tempo->GetClass() == AtomClass::kUInt16 &&
           static_cast<CQtUInt16MetaDataAtom*>(tempo)->GetIntValue() > 0;
}

bool CQtInfo::ReadAutotagsItem()
{
    std::vector<uint8_t> body;
    double bpm, gain, adjust;
    bool hasAdjust = false;
    if (ReadSubAtom("gain", body) &&
        CMarkersCodec::ReadAutotagsBody(body.data(), int(body.size()), &bpm, &gain, &adjust, &hasAdjust)) {
        // A BPM of 0 is none (the item goes with every write, BPM or not): a tempo item's BPM, read
        // with the items, stands, as it does beside an ID3 tag's stored BPM of 0.
        if (bpm > 0 || !HasTempoItem()) {
            SetBPM(bpm);
            SetHasAutoBPM(bpm > 0);
        } else {
            SetHasAutoBPM(true);
        }
        // A gain of 0 is none: the song's gain was not automatic when the item was written.
        if (gain != 0)
            SetAutoGain(gain);
        if (hasAdjust)
            SetAutoGainAdjust(adjust);
        SetHasAutoGain(gain != 0);
        return true;
    }
    // Without the program's gains the song has none yet: the analysis computes them, as for every
    // other format.
    return false;
}

bool CQtInfo::ReadVideoAssociationItem()
{
    std::vector<uint8_t> body;
    if (!ReadSubAtom("vida", body) || body.size() <= 45 || body[44] != 1)
        return false;
    const char* path = reinterpret_cast<const char*>(body.data() + 45);
    size_t pathLength = strnlen(path, body.size() - 45);
    if (45 + pathLength >= body.size())
        return false;
    SetVideoTrackPath(pathLength ? UTF8ToWStr(path) : nullptr);
    size_t next = 45 + pathLength + 1;
    if (next < body.size()) {
        const char* effects = reinterpret_cast<const char*>(body.data() + next);
        size_t effectsLength = strnlen(effects, body.size() - next);
        if (next + effectsLength < body.size())
            SetVideoEffects(effectsLength ? UTF8ToWStr(effects) : nullptr);
    }
    return true;
}

bool CQtInfo::ReadOverviewItem()
{
    std::vector<uint8_t> body;
    if (!m_manager->IsMP4() || !ReadSubAtom("over", body))
        return false;
    CMarkersCodec::ReadOverviewBody(this, body.data(), int(body.size()), true);
    return true;
}

void CQtInfo::ReadInfo()
{
    if (CheckMissing() || IsUnsupported())
        return;
    if (!IsQuickTimeAvailable()) {
        SetUnsupported(true, u"QuickTime to be installed", nullptr);
        return;
    }
    SetCorrupt(false, nullptr);
    UpdateFileTime();
    if (!BeginSongRead(this)) {
        SetInfoRead(true);
        SetTitleFromFileName();
        return;
    }
    std::string path = GetUtf8Path();
    platform::MovieAudio audio;
    bool movie = audio.Open(path.c_str());
    m_decoderPlays = movie && audio.HasAudio();
    if (OpenFile()) {
        if (!ReadFileMetadata() && IsCorrupt()) {
            // Its atoms cannot be read: nothing in it can be played.
            MarkSongDamaged(this, nullptr);
            CloseFile();
            return;
        }
        m_readingItems = true;
        ReadItems();
        ReadProgramItems();
        m_readingItems = false;
        if (audio.HasAudio()) {
            char text[64];
            snprintf(text, sizeof text, "%d kbps", int(audio.GetBitRate() / 1000));
            SetBitrate(AsciiText(text));
        }
        m_sidecarRead = SendAppMessage(kReadXMLMetadata, reinterpret_cast<intptr_t>(this), this);
        double rate = audio.HasAudio() ? audio.GetSampleRate() : 44100.0;
        double frames = double(audio.GetFrameCount());
        SetSampleCount(frames);
        SetSampleRateValue(rate);
        SetStereo(audio.GetChannels() != 1);
        char text[64];
        SetLengthSeconds(frames / rate);
        struct stat st;
        int64_t bytes = stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
        snprintf(text, sizeof text, "%03.1fMB", double(bytes) / 1048576.0);
        SetSize(AsciiText(text));
        int32_t byteField = int32_t(std::min<int64_t>(bytes, INT32_MAX));
        SongInfoLock().Lock();
        SetData(kFieldByteSize, &byteField, true);
        SongInfoLock().Unlock();
        snprintf(text, sizeof text, "%.1fk", rate / 1000.0);
        SetSampleRate(AsciiText(text));
        if (movie && audio.HasAudio() && !audio.DecodedFirstFrame()) {
            // A track whose sample tables hold no frame (an empty or damaged "stts" or "stsz"): it
            // would play as silence however long its header says it is.
            MarkSongDamaged(this, u"Corrupt file: This song contains no audio data");
        } else if (movie && audio.HasAudio() && rate > kMaxRate) {
            // The decks hold no more than 96 kHz, as for every other format.
            MarkSongDamaged(this, u"Unsupported file: This file has a sampling rate greater than 96kHz");
        } else if (movie && audio.HasAudio()) {
            m_openedForInfo = true;
            SetInfoValid(true);
            SetCorrupt(false, nullptr);
            if (m_manager->IsMP4() && !m_manager->SizesFit())
                SetCorrupt(true, u"Corrupt file: File structure is incorrect. Audio data may be corrupt.");
        } else {
            // Nothing to play: the song is refused rather than loaded as silence.
            SetUnsupported(true, u"Unsupported file: This file contains no audio that can be decoded", nullptr);
        }
        CloseFile();
    }
    SetInfoRead(true);
    SetTitleFromFileName();
}

void CQtInfo::OnDecodeFailure()
{
    SetUnsupported(true, u"Unsupported file: This file contains no audio that can be decoded", nullptr);
}

void CQtInfo::ReadStoredOverview()
{
    if (!IsQuickTimeAvailable())
        return;
    ReadFileMetadata();
    ReadOverviewItem();
    m_sidecarRead = SendAppMessage(kReadXMLOverview, reinterpret_cast<intptr_t>(this), this);
}

void CQtInfo::UpdateMetadataItem(const char16_t* text, int kind)
{
    if (!text || kind < 0 || m_readingItems || IsCorrupt() || !m_manager->IsParsed())
        return;
    char* utf8 = WStrToUTF8(text);
    if (!utf8)
        return;
    {
        std::lock_guard<std::mutex> lock(m_manager->Lock());
        if (!*utf8 && kind == kKindGenreNumber) {  // an emptied field takes its item out of the file
            m_manager->RemoveItem(kKindGenreNumber);
            m_manager->RemoveItem(kKindGenreText);
        } else if (!*utf8)
            m_manager->RemoveItem(kind);
        else if (kind == kKindGenreNumber || kind == kKindGenreText)
            m_manager->SetGenre(utf8);
        else
            m_manager->SetTextItem(utf8, kind);
    }
    delete[] utf8;
}

void CQtInfo::SetTextField(char16_t* text, int id)
{
    if (id == kFieldKey) {
        if (text && !m_readingItems && !IsCorrupt() && m_manager->IsParsed()) {
            if (char* utf8 = WStrToUTF8(text)) {
                std::lock_guard<std::mutex> lock(m_manager->Lock());
                m_manager->SetFreeformText(kKeyMean, kKeyName, utf8);  // an empty key removes the item
                delete[] utf8;
            }
        }
    } else {
        UpdateMetadataItem(text, KindOfField(id));
    }
    CSongInfo::SetTextField(text, id);
}

CSongReader* CQtInfo::CreateBufferReader(void* blockCache, bool realTime)
{
    if (!IsQuickTimeAvailable() || IsUnsupported() || !m_openedForInfo)
        return nullptr;
    return new CQtBufferReader(this, static_cast<CScratchDynBuffer*>(blockCache), realTime);
}

CTagWriter* CQtInfo::CreateTagWriter()
{
    if (!IsQuickTimeAvailable() || IsUnsupported() || IsCorrupt())
        return nullptr;
    if (UsesMetadataSidecar())
        return new CQtXMLTagWriter(this);
    return new CQtTagWriter(this);
}
