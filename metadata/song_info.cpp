/*
 * Implements the track record: its fields with their lower-case search copies, paths, flags,
 * counts, gain and links to the overview and frame index. The Fill functions store without locks
 * while nothing else can reach the record; the text setters hold the song-info lock and, inside
 * it, a striped field lock that changes a value and its search copy together. Rarely needed data
 * sits in a block made on first use, and the getters answer defaults without making it. A separate
 * link lock guards the overview and frame index, which the song does not own.
 */
#include "metadata/song_info.h"

#include "metadata/beat_grid_holder.h"
#include "metadata/entry_pool.h"
#include "metadata/song_frame_index.h"
#include "metadata/song_overview.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"
#include "metadata/songs_in_use.h"
#include "metadata/tag_writer.h"
#include "bus/message_dispatcher.h"
#include "foundation/date_text.h"
#include "foundation/file_find.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The value WStrToDouble reads from a text. A text of digits with at most one point among them
// (a digit first, 15 digits at most, as a library's tempos are) is read directly: its digits as a
// whole number divided by a power of ten, both exact in a double, is the correctly rounded value
// the full reader gives. Other texts take the full reader.
double PlainDecimal(const char16_t* text, int length)
{
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    int64_t digits = 0;
    int count = 0, decimals = 0;
    bool point = false;
    for (int i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            // A 16th digit, leading zeros included, sends the text to the full reader; this keeps
            // the whole number exact and the index into kTens at 15 or below.
            if (++count > 15)
                return WStrToDouble(text);
            digits = digits * 10 + (c - u'0');
            decimals += point ? 1 : 0;
        } else if (c == u'.' && !point && i > 0) {
            // Something must come before the point, so ".5" goes to the full reader, while "128."
            // is read here as 128.
            point = true;
        } else {
            return WStrToDouble(text);
        }
    }
    if (count == 0)
        return WStrToDouble(text);
    // "128.50" arrives as digits 12850 with 2 decimals, and 12850 / 100 gives 128.5.
    return double(digits) / kTens[decimals];
}

// Process-wide locks, built by static initialisation before main.
CLock g_songInfoLock;
CLock g_lazyLockGuard;
CLock g_linkLock;
// One lock for each song would cost memory in a large library, so songs share this fixed set;
// FieldLock picks the entry from the song's address.
constexpr int kFieldLockStripes = 64;
CLock g_fieldLocks[kFieldLockStripes];

// A new lower-case copy, or null for null.
char16_t* LowerDup(const char16_t* text)
{
    char16_t* copy = WStrDup(text);
    return copy ? WStrToLower(copy) : nullptr;
}

// Null counts as blank, as does a text made only of spaces, tabs and line ends.
bool IsBlank(const char16_t* text)
{
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text != u'\t' && *text != u'\n' && *text != u'\r' && *text != u' ')
            return false;
    return true;
}

char16_t* Concat(const char16_t* a, const char16_t* b)
{
    // Lengths are in UTF-16 units, hence the factor 2 for the byte counts. The caller owns the
    // new[] result.
    int na = WStrLen(a), nb = WStrLen(b);
    char16_t* out = new char16_t[size_t(na + nb + 1)];
    if (na)
        memcpy(out, a, size_t(na) * 2);
    if (nb)
        memcpy(out + na, b, size_t(nb) * 2);
    out[na + nb] = 0;
    return out;
}

// Makes the object in `slot` on first use without a lock. Two threads may both construct a T, but
// one exchange succeeds, so T's constructor must have no effect outside the object.
template <typename T>
T* MakeOnce(std::atomic<T*>& slot)
{
    T* have = slot.load(std::memory_order_acquire);
    if (have)
        return have;
    T* made = new T();
    // On failure the exchange loads the winner's pointer into `have`, which is what the losing
    // thread then returns.
    if (slot.compare_exchange_strong(have, made, std::memory_order_acq_rel))
        return made;
    delete made;  // another thread made it first
    return have;
}

// The drive roots of the songs, one copy of each distinct root for the life of the process (there
// are as many as mounted volumes): songs point at these rather than each keeping a copy. Takes
// `copy` (new[]) over. Returns: the shared root, or null for null.
const char16_t* SharedDriveRoot(char16_t* copy)
{
    if (!copy)
        return nullptr;
    static std::mutex lock;
    static auto* roots = new std::set<std::u16string>;  // never freed: songs may outlive statics
    std::lock_guard<std::mutex> guard(lock);
    // An insertion into a std::set does not move the strings already there, so roots handed out
    // earlier stay valid. A root already present is found again and not added twice.
    const char16_t* shared = roots->emplace(copy).first->c_str();
    delete[] copy;
    return shared;
}

}  // namespace

CLock& SongInfoLock() { return g_songInfoLock; }
CLock& SongLazyLockGuard() { return g_lazyLockGuard; }
CLock& SongDataLinkLock() { return g_linkLock; }

// ---- Parts made on first use

struct CSongInfo::Extras {
    // These texts are owned here (new[]) and are swapped under the song-info lock, mostly through
    // SetExtraText.
    char16_t* iTunesId = nullptr;
    char16_t* corruptMessage = nullptr;
    char16_t* unsupportedMessage = nullptr;
    char16_t* unsupportedDetail = nullptr;
    char16_t* artMime = nullptr;
    char16_t* artFilePath = nullptr;
    char16_t* sidecarArtPath = nullptr;
    CKeptMarkerEntry* kept = nullptr;
    int keptCount = 0;
    int keptCapacity = 0;
    // The starting values from here on match what the getters answer for a song without this block
    // (-1, 1.0, null), so making the block does not change an answer.
    std::atomic<int32_t> artFrameOffset{-1};
    std::atomic<int32_t> artDataOffset{-1};
    std::atomic<int32_t> artPictureType{-1};
    std::atomic<int32_t> artUnsynchronisedEnd{-1};
    std::atomic<float> scanProgress{1.0f};
    std::atomic<void*> audioCD{nullptr};
    std::atomic<CSync*> infoSignal{nullptr};
    std::atomic<CBeatGridHolder*> holder{nullptr};
    std::atomic<CSongOverview*> overview{nullptr};      // not owned: cleared by its last release
    std::atomic<CSongFrameIndex*> frameIndex{nullptr};  // not owned: cleared by its last release

    ~Extras()
    {
        for (char16_t* t :
             {iTunesId, corruptMessage, unsupportedMessage, unsupportedDetail, artMime, artFilePath, sidecarArtPath})
            delete[] t;
        ClearKept();
        delete infoSignal.load();
        delete holder.load();
    }
    // Frees the bytes of each entry and then the array, and leaves the list empty and ready for
    // use again. Outside the destructor the song-info lock must be held.
    void ClearKept()
    {
        for (int i = 0; i < keptCount; ++i)
            delete[] kept[i].bytes;
        delete[] kept;
        kept = nullptr;
        keptCount = keptCapacity = 0;
    }
};

// Unrelated songs can share a lock: addresses 0x1000 and 0x2000 both give entry 0, while 0x1040
// gives entry 1. The entry depends on the address alone, so it stays the same for the life of the
// record.
CLock& CSongInfo::FieldLock() { return g_fieldLocks[(reinterpret_cast<uintptr_t>(this) >> 6) % kFieldLockStripes]; }

CSongInfo::Extras* CSongInfo::GetExtras() { return MakeOnce(m_extras); }

CSync& CSongInfo::GetInfoSignal() { return *MakeOnce(GetExtras()->infoSignal); }

float CSongInfo::GetScanProgress()
{
    // Reads the pointer directly instead of calling GetExtras(), so that asking does not allocate
    // the block. The other getters of optional data do the same.
    Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? extras->scanProgress.load() : 1.0f;
}

void CSongInfo::SetScanProgress(float progress) { GetExtras()->scanProgress.store(progress); }

void* CSongInfo::GetAudioCD()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? extras->audioCD.load() : nullptr;
}

void CSongInfo::SetAudioCD(void* cd) { GetExtras()->audioCD.store(cd); }

void CSongInfo::SetArtFrameOffset(int32_t v) { GetExtras()->artFrameOffset.store(v); }

int32_t CSongInfo::GetArtFrameOffset()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? extras->artFrameOffset.load() : -1;
}

void CSongInfo::SetArtDataOffset(int32_t v) { GetExtras()->artDataOffset.store(v); }

int32_t CSongInfo::GetArtDataOffset()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? extras->artDataOffset.load() : -1;
}

void CSongInfo::SetArtPictureType(int32_t v) { GetExtras()->artPictureType.store(v); }

void CSongInfo::SetArtUnsynchronisedEnd(int32_t end) { GetExtras()->artUnsynchronisedEnd.store(end); }

int32_t CSongInfo::GetArtUnsynchronisedEnd()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? extras->artUnsynchronisedEnd.load() : -1;
}

FILE* CSongInfo::DecodeUnsynchronisedArt(FILE* file)
{
    // Turns the picture bytes between the data offset and the unsynchronised end into a temporary
    // file with the inserted zeros taken out. The caller closes the returned file; `file` stays
    // open with its position moved. Null means there is no usable range or that reading or writing
    // failed.
    constexpr int32_t kMaxPicture = 32 * 1024 * 1024;
    const int32_t start = GetArtDataOffset(), end = GetArtUnsynchronisedEnd();
    // An offset of -1 means unknown and fails here, as does an empty or reversed range; the size
    // limit is tested before memory is taken for it.
    if (!file || start < 0 || end <= start || end - start > kMaxPicture || fseek(file, start, SEEK_SET) != 0)
        return nullptr;
    std::vector<uint8_t> raw(size_t(end - start));
    if (fread(raw.data(), 1, raw.size(), file) != raw.size())
        return nullptr;
    // Each zero byte after FF was inserted by the unsynchronisation.
    std::vector<uint8_t> plain;
    plain.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        plain.push_back(raw[i]);
        // Skips one zero after an FF and no more: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF
        // 00.
        if (raw[i] == 0xFF && i + 1 < raw.size() && raw[i + 1] == 0)
            ++i;
    }
    // tmpfile() gives a file that disappears when it is closed, so no cleanup by name is needed.
    FILE* decoded = tmpfile();
    if (decoded && (fwrite(plain.data(), 1, plain.size(), decoded) != plain.size() || fflush(decoded) != 0 ||
                    fseek(decoded, 0, SEEK_SET) != 0)) {
        fclose(decoded);
        decoded = nullptr;
    }
    return decoded;
}

int32_t CSongInfo::GetArtPictureType()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? extras->artPictureType.load() : -1;
}

CBeatGridHolder* CSongInfo::GetBeatGridHolder() { return MakeOnce(GetExtras()->holder); }

void CSongInfo::SetExtraText(char16_t* Extras::*field, char16_t* text)
{
    // Takes `text` (new[] or null) over. Only the pointers are swapped under the lock; the old
    // text is freed afterwards.
    Extras* extras = GetExtras();
    g_songInfoLock.Lock();
    char16_t* old = extras->*field;
    extras->*field = text;
    g_songInfoLock.Unlock();
    delete[] old;
}

const char16_t* CSongInfo::GetExtraText(char16_t* Extras::*field)
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    if (!extras)
        return nullptr;
    // The lock covers reading the pointer, not the use of the text. The next set of the same field
    // frees it, so a caller that keeps the text needs a copy, as CopySidecarArtPath makes.
    g_songInfoLock.Lock();
    const char16_t* text = extras->*field;
    g_songInfoLock.Unlock();
    return text;
}

// ---- Construction

void* CSongInfo::operator new(size_t bytes) { return CEntryPool::New(bytes); }

void CSongInfo::operator delete(void* song) { CEntryPool::Delete(song); }

CSongInfo::CSongInfo(int driveId, const char16_t* path, bool setDateAdded) : m_driveId(uint16_t(driveId))
{
    // Drive id 0 stands for a drive not known yet; FillPath then looks it up from the path.
    if (driveId != 0)
        m_driveRoot.store(SharedDriveRoot(GetMetadataHooks().CopyDriveRoot(driveId)));
    // Nothing else can reach the record yet: its first fields are stored without the locks.
    FillData(kFieldCommentLanguage, "eng");
    FillPath(path);
    if (setDateAdded) {
        int32_t now = int32_t(GetUnixTime());
        FillData(kFieldDateAdded, &now);
    }
}

CSongInfo::~CSongInfo()
{
    // An overview or frame index that outlives the record must not reach back into it.
    g_linkLock.Lock();
    if (Extras* extras = m_extras.load()) {
        if (CSongOverview* overview = extras->overview.exchange(nullptr))
            overview->DetachSong();
        if (CSongFrameIndex* index = extras->frameIndex.exchange(nullptr))
            index->DetachSong();
    }
    g_linkLock.Unlock();
    // The links are cut by now, so nothing that outlives the record can reach the parts freed
    // here.
    DeleteMarkers(m_markers.load());
    delete m_extras.load();
}

void CSongInfo::OnFinalRelease() { OnLastRelease(false); }

const char16_t* CSongInfo::GetName()
{
    const char16_t* name = GetFileName();
    return name ? name : u"unknown song";
}

// ---- Base behaviour of the format operations

void CSongInfo::ReadInfo() { SetInfoRead(true); }
CSongReader* CSongInfo::CreateBufferReader(void*, bool) { return nullptr; }
CTagWriter* CSongInfo::CreateTagWriter() { return nullptr; }
bool CSongInfo::OpenFile() { return true; }
void CSongInfo::CloseFile() {}
void CSongInfo::ReleaseFile() {}
void CSongInfo::OnTagRewritten(int) {}
// The base task does nothing but give back one use, so a use must have been added for it
// beforehand.
void CSongInfo::DoTask() { ReleaseUse(); }
bool CSongInfo::OnAcquire() { return false; }
bool CSongInfo::OnLastRelease(bool) { return false; }
bool CSongInfo::SupportsID3() { return false; }
bool CSongInfo::IsFileBased() { return true; }
void CSongInfo::SetWriteTagsAfterScan(bool) {}
bool CSongInfo::Receive(int, intptr_t, void*) { return false; }
void CSongInfo::RestartScan() {}
bool CSongInfo::BeginScan() { return true; }
void CSongInfo::EndScan() {}
bool CSongInfo::UsesMetadataSidecar() { return false; }
bool CSongInfo::IsExcludedFromDatabase() { return false; }
bool CSongInfo::GetNewLoopFlag() { return false; }

bool CSongInfo::ReadTags()
{
    // Forgets the picture found by an earlier read, so that it cannot be taken for one in the file
    // as it is now. A song without the optional block has nothing to forget, and none is made.
    if (Extras* extras = m_extras.load(std::memory_order_acquire)) {
        SetArtMimeType(nullptr);
        extras->artFrameOffset.store(-1);
        extras->artDataOffset.store(-1);
        extras->artPictureType.store(-1);
        extras->artUnsynchronisedEnd.store(-1);
    }
    return true;
}

// ---- Paths

void CSongInfo::SetPath(char16_t* path)
{
    // The messages and the iTunes id belong to the old path. The test avoids making the optional
    // block just to clear it.
    if (m_extras.load(std::memory_order_acquire)) {
        SetExtraText(&Extras::corruptMessage, nullptr);
        SetExtraText(&Extras::unsupportedMessage, nullptr);
        SetExtraText(&Extras::unsupportedDetail, nullptr);
        SetExtraText(&Extras::iTunesId, nullptr);
    }
    CMetadataHooks& hooks = GetMetadataHooks();
    // An unknown drive is looked up from the path; a known drive that still lacks its root gets
    // the root alone. A drive id that is already set is not checked against the new path.
    if (m_driveId.load() == 0 && path) {
        int drive = hooks.GetDriveIdForPath(path);
        m_driveId.store(uint16_t(drive));
        if (drive != 0)
            m_driveRoot.store(SharedDriveRoot(hooks.CopyDriveRoot(drive)));
    } else if (!m_driveRoot.load() && m_driveId.load() != 0) {
        m_driveRoot.store(SharedDriveRoot(hooks.CopyDriveRoot(m_driveId.load())));
    }

    g_songInfoLock.Lock();
    SetText(kFieldFullPath, path, false);
    SetTextField(GetFolderPart(path), kFieldLocation);
    // `name` points into `path`, so `path` may be freed only after the name has been stored and
    // the hash made.
    const char16_t* name = GetFileNamePart(path);
    char16_t* lower = LowerDup(name);
    // The name and its search copy change under one hold of the field lock, so CopyFieldText
    // cannot see the new name with the old copy.
    FieldLock().Lock();
    DropSearchCopy(kFieldFileName);
    SetText(kFieldFileName, name, false);
    SetSearchText(kFieldFileName, lower);
    FieldLock().Unlock();
    delete[] lower;
    m_pathHash.store(HashSongPath(path));
    g_songInfoLock.Unlock();
    delete[] path;
}

// The lock-free counterpart of SetPath for a record still being built. It does not take `path`
// over.
void CSongInfo::FillPath(const char16_t* path)
{
    CMetadataHooks& hooks = GetMetadataHooks();
    if (m_driveId.load() == 0 && path) {
        int drive = hooks.GetDriveIdForPath(path);
        m_driveId.store(uint16_t(drive));
        if (drive != 0)
            m_driveRoot.store(SharedDriveRoot(hooks.CopyDriveRoot(drive)));
    } else if (!m_driveRoot.load() && m_driveId.load() != 0) {
        m_driveRoot.store(SharedDriveRoot(hooks.CopyDriveRoot(m_driveId.load())));
    }
    FillData(kFieldFullPath, path);
    // One walk over the path gives its parts (as FolderPartLength and GetFileNamePart find them)
    // and its hash (as HashSongPath makes it).
    int length = 0, folder = -1, name = 0;
    uint32_t hash = 0;
    for (; path && path[length]; ++length) {
        const char16_t c = path[length];
        if (c == u'/' || c == u'\\') {
            // For "/Music/a.mp3" the walk ends with folder 6 and name 7, giving "/Music" and
            // "a.mp3". A backslash starts a new name but does not end a folder, and the slash at
            // position 0 is not a folder end, so "/a.mp3" has no location.
            name = length + 1;
            if (c == u'/' && length >= 1)
                folder = length;
        }
        // Must stay the same step as in HashSongPath, or a path filled here and the same path
        // given to SetPath would get different hashes.
        hash = (uint32_t(c) ^ (((hash >> 9) & 1u) | (hash << 1))) & 0x3FFu;
    }
    if (length < 2)
        folder = -1;
    FillTextWithSearch(kFieldLocation, folder > 0 ? path : nullptr, folder);
    // The file name ends the stored path, and shares its bytes where it can.
    FillTextTailWithSearch(kFieldFileName, kFieldFullPath, name);
    m_pathHash.store(int(hash));
}

void CSongInfo::FillText(int id, const char16_t* text, int units)
{
    if (id != kFieldBPM) {
        FillTextWithSearch(id, text, units);
        return;
    }
    // The BPM and its rounded form are numbers; their search copies are the numbers themselves
    // unless lower-casing could change the text (then the setter's way is taken).
    char16_t copy[64];
    // The quick route holds at most 63 units and the terminator; a longer text goes the setter's
    // way.
    int length = 0;
    bool plain = text != nullptr;
    for (; plain && length < units && text[length]; ++length) {
        // "1E2" is an example: its E changes in lower case, so the search copy would differ from
        // the text.
        if (length == 63 || WCharToLower(text[length]) != text[length]) {
            plain = false;
            break;
        }
        copy[length] = text[length];
    }
    if (!plain) {
        // SetBPMText takes its text over, so it is given a new[] copy cut at `units`; a null text
        // is passed on as null.
        char16_t* owned = nullptr;
        if (text) {
            int n = 0;
            while (n < units && text[n])
                ++n;
            owned = new char16_t[size_t(n) + 1];
            memcpy(owned, text, size_t(n) * 2);
            owned[n] = 0;
        }
        SetBPMText(owned);
        return;
    }
    copy[length] = 0;
    double bpm = PlainDecimal(copy, length);
    m_bpm.store(bpm);
    FillData(kFieldBPM, &bpm);
    FillSearchAsField(kFieldBPM);
    // The rounded BPM as printing it without decimals and reading that back gives it (to nearest,
    // ties to even), without the printing for the tempos a library holds.
    int32_t whole = 0;
    if (bpm != 0.0) {
        // nearbyint in the default rounding mode sends ties to the even number: 128.5 gives 128
        // and 129.5 gives 130.
        const double nearest = std::nearbyint(bpm);
        // NaN fails both comparisons, so it takes the printing route together with values too
        // large for an int32_t.
        if (nearest >= -2147483647.0 && nearest <= 2147483647.0) {
            whole = int32_t(nearest);
        } else {
            char16_t rounded[32];
            WStrPrintf(rounded, 32, u"%.f", bpm);
            whole = WStrToInt(rounded);
        }
    }
    FillData(kFieldBPMRounded, &whole);
    FillSearchAsField(kFieldBPMRounded);
}

void CSongInfo::FillNumber(int id, int32_t value)
{
    switch (id) {
    case kFieldTrackNumber:
        // Numbers below 1 are ignored, as in SetTrackNumber; an unchanged number needs no store.
        if (value < 1 || value == m_trackNumber.load())
            return;
        m_trackNumber.store(value);
        break;
    case kFieldLabelColor:
        if (uint32_t(value) == m_labelColor.load())
            return;
        m_labelColor.store(uint32_t(value));
        break;
    // These two have no member beside the stored field, so there is nothing else to update. Ids
    // not listed here are ignored.
    case kFieldDateAdded:
    case kFieldByteSize:
        break;
    default:
        return;
    }
    FillData(id, &value);
}

void CSongInfo::FillStatusBit(int32_t bit, bool on)
{
    int32_t status = 0;
    int length = 0;
    // The copy is limited to four bytes, so a longer stored value cannot run over `status`; an
    // absent field counts as no bits set.
    if (const void* stored = GetData().PeekValue(kFieldStatus, &length))
        memcpy(&status, stored, size_t(length < 4 ? length : 4));
    status = on ? (status | bit) : (status & ~bit);
    FillData(kFieldStatus, &status);
}

// The state is held twice, in m_flags and as a bit of the stored status field, and both must
// change together. The same goes for the two functions that follow.
void CSongInfo::FillMissing(bool v)
{
    SetFlag(kFlagMissing, v);
    FillStatusBit(kStatusMissing, v);
}

void CSongInfo::FillFromiTunes(bool v)
{
    SetFlag(kFlagFromiTunes, v);
    FillStatusBit(kStatusFromiTunes, v);
}

void CSongInfo::FillReadOnly(bool v)
{
    SetFlag(kFlagReadOnly, v);
    FillStatusBit(kStatusReadOnly, v);
}

// Points at the stored buffer, which SetPath can replace. Code here that needs the path for longer
// copies it under the song-info lock first.
const char16_t* CSongInfo::GetPath() { return static_cast<const char16_t*>(GetRaw(kFieldFullPath)); }

const char16_t* CSongInfo::GetFileName() { return GetText(kFieldFileName); }

void CSongInfo::UpdateDriveRoot()
{
    m_driveRoot.store(SharedDriveRoot(GetMetadataHooks().CopyDriveRoot(m_driveId.load())));
}

double CSongInfo::GetLengthMs() const
{
    // 441000 samples at a rate of 44100 give 10000 ms. A rate of 0, not known yet, gives 0 instead
    // of a division by zero.
    double rate = m_sampleRate.load();
    return rate > 0.0 ? m_sampleCount.load() / rate * 1000.0 : 0.0;
}

double CSongInfo::SamplesToMs(double samples) const
{
    double rate = m_sampleRate.load();
    return rate > 0.0 ? samples / rate * 1000.0 : 0.0;
}

// ---- Field setters

void CSongInfo::SetTextField(char16_t* text, int id)
{
    // Precondition: the caller holds the song-info lock. Takes `text` over and frees it once
    // stored. The lower-case copy is made before the field lock is taken, which keeps that lock,
    // shared with other songs, held for less time.
    char16_t* lower = LowerDup(text);
    // Field and search copy change together, under the field lock that CopyFieldText reads under.
    FieldLock().Lock();
    DropSearchCopy(id);
    SetText(id, text, false);
    SetSearchText(id, lower);
    FieldLock().Unlock();
    delete[] lower;
    delete[] text;
}

std::u16string SongLengthText(double seconds)
{
    // A length that is negative, infinite or NaN is shown as zero; the limit of 1e12 below keeps
    // the product within a long long.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Rounding comes before the split, so 59.999 s becomes 6000 hundredths and prints "01:00.00",
    // not "00:60.00". Minutes do not turn into hours: 3725.5 s prints "62:05.50".
    const long long hundredths = std::llround(std::min(seconds, 1e12) * 100.0);
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02d.%02d", hundredths / 6000, int(hundredths % 6000 / 100),
                  int(hundredths % 100));
    return std::u16string(text, text + std::strlen(text));
}

void CSongInfo::SetLengthSeconds(double seconds)
{
    const std::u16string text = SongLengthText(seconds);
    auto* owned = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), owned);
    owned[text.size()] = 0;
    // SetLength takes `owned` over and frees it.
    SetLength(owned);
}

// Each setter made by this macro takes its new[] text over and holds the song-info lock around
// SetTextField. A caller must not use the text afterwards.
#define NUVIO_TEXT_SETTER(name, id)                                                                                    \
    void CSongInfo::name(char16_t* text)                                                                               \
    {                                                                                                                  \
        g_songInfoLock.Lock();                                                                                         \
        SetTextField(text, id);                                                                                        \
        g_songInfoLock.Unlock();                                                                                       \
    }
NUVIO_TEXT_SETTER(SetAlbum, kFieldAlbum)
NUVIO_TEXT_SETTER(SetArtist, kFieldArtist)
NUVIO_TEXT_SETTER(SetBitrate, kFieldBitrateText)
NUVIO_TEXT_SETTER(SetCommentDescriptor, kFieldCommentDescriptor)
NUVIO_TEXT_SETTER(SetComment, kFieldComment)
NUVIO_TEXT_SETTER(SetComposer, kFieldComposer)
NUVIO_TEXT_SETTER(SetGenre, kFieldGenre)
NUVIO_TEXT_SETTER(SetGrouping, kFieldGrouping)
NUVIO_TEXT_SETTER(SetLabel, kFieldLabel)
NUVIO_TEXT_SETTER(SetLength, kFieldLengthText)
NUVIO_TEXT_SETTER(SetRemixer, kFieldRemixer)
NUVIO_TEXT_SETTER(SetSampleRate, kFieldSampleRateText)
NUVIO_TEXT_SETTER(SetSize, kFieldSizeText)
NUVIO_TEXT_SETTER(SetTitle, kFieldTitle)
NUVIO_TEXT_SETTER(SetYear, kFieldYear)
NUVIO_TEXT_SETTER(SetKey, kFieldKey)
#undef NUVIO_TEXT_SETTER

void CSongInfo::SetCommentLanguage(const char* text)
{
    g_songInfoLock.Lock();
    SetData(kFieldCommentLanguage, text, false);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetDateAdded(int32_t seconds)
{
    g_songInfoLock.Lock();
    SetData(kFieldDateAdded, &seconds, false);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetBPMText(char16_t* text)
{
    // The number, its text and its rounded text change under one hold of the lock, so a reader
    // that takes the lock sees the three agree.
    g_songInfoLock.Lock();
    // Read the number before SetTextField, which frees `text`.
    double bpm = WStrToDouble(text);
    m_bpm.store(bpm);
    SetTextField(text, kFieldBPM);
    char16_t* rounded = new char16_t[32];
    rounded[0] = 0;
    // A tempo of 0 leaves the rounded text empty; 127.6 gives "128".
    if (bpm != 0.0)
        WStrPrintf(rounded, 32, u"%.f", bpm);
    SetTextField(rounded, kFieldBPMRounded);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetBPM(double bpm)
{
    // SetBPMText reads this text back, so the record keeps two decimals: 128.456 is stored as
    // 128.46. A tempo of 0 becomes an empty text.
    char16_t* text = new char16_t[32];
    text[0] = 0;
    if (bpm != 0.0)
        WStrPrintf(text, 32, u"%.2f", bpm);
    SetBPMText(text);
}

void CSongInfo::UpdateBPMFromBeatGrid()
{
    // Looks for a holder without making one: a song that has none has no grid to take a tempo
    // from.
    Extras* extras = m_extras.load(std::memory_order_acquire);
    CBeatGridHolder* holder = extras ? extras->holder.load(std::memory_order_acquire) : nullptr;
    if (!holder)
        return;
    double bpm = holder->GetDominantBPM(GetLengthMs());
    // -1.0 is the holder's answer for no tempo and is passed over; an equal tempo saves the field
    // update.
    if (bpm != -1.0 && bpm != m_bpm.load())
        SetBPM(bpm);
}

void CSongInfo::SetTrackNumber(int32_t n)
{
    if (n < 1 || n == m_trackNumber.load())
        return;
    m_trackNumber.store(n);
    g_songInfoLock.Lock();
    SetData(kFieldTrackNumber, &n, false);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetTitleFromFileName()
{
    // The lock stays held until the title is copied, because `name` points into the stored path.
    g_songInfoLock.Lock();
    bool blank = IsBlank(static_cast<const char16_t*>(GetRaw(kFieldTitle)));
    const char16_t* name = GetFileNamePart(GetPath());
    int length = WStrLen(name);
    char16_t* title = nullptr;
    // Removes an extension of three or four characters: "song.mp3" and "song.flac" both give
    // "song". A name with no point at those places is taken whole, and one shorter than five units
    // gives no title. A title that is already there is kept.
    if (blank && length >= 5) {
        int keep = length;
        if (name[length - 4] == u'.')
            keep = length - 4;
        else if (name[length - 5] == u'.')
            keep = length - 5;
        title = new char16_t[size_t(keep + 1)];
        memcpy(title, name, size_t(keep) * 2);
        title[keep] = 0;
    }
    // Released before SetTitle, which takes the lock itself.
    g_songInfoLock.Unlock();
    if (title)
        SetTitle(title);
}

void CSongInfo::SetLabelColor(uint32_t rgb, bool persist)
{
    if (rgb == m_labelColor.load())
        return;
    if (persist) {
        // A full tag write follows, so tags not read yet are read first. The new colour is stored
        // after that read, so a colour found in the file does not replace it.
        if (!AreTagsRead())
            ReadInfo();
        m_labelColor.store(rgb);
        GetMetadataHooks().QueueTagWrite(this, kTagWriteAll);
    } else {
        m_labelColor.store(rgb);
    }
    int32_t value = int32_t(rgb);
    g_songInfoLock.Lock();
    SetData(kFieldLabelColor, &value, false);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetVideoFileName(const char16_t* path)
{
    g_songInfoLock.Lock();
    SetTextField(path ? WStrDup(GetFileNamePart(path)) : nullptr, kFieldVideoFileName);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetVideoTrack(CSongInfo* other)
{
    if (other) {
        g_songInfoLock.Lock();
        // A copy, because the stored path of `other` may change once the lock is released.
        char16_t* full = WStrDup(other->GetPath());
        g_songInfoLock.Unlock();
        const char16_t* below = full;
        const char16_t* root = other->GetDriveRoot();
        int rootLength = WStrLen(root);
        // With root "/media/USB", the path "/media/USB/clips/a.mp4" gives "/clips/a.mp4". A path
        // that does not begin with the root is stored whole as the relative path.
        if (full && rootLength > 0 && WStrLen(full) >= rootLength && memcmp(full, root, size_t(rootLength) * 2) == 0)
            below = full + rootLength;
        SetLockedText(kFieldVideoPath, full);
        SetLockedText(kFieldVideoRelativePath, below);
        SetVideoFileName(full);
        // `below` points into `full`, so this must come after the relative path has been stored.
        delete[] full;
    } else {
        SetLockedText(kFieldVideoPath, nullptr);
        SetLockedText(kFieldVideoRelativePath, nullptr);
        SetVideoFileName(nullptr);
    }
    SetStatusBit(kStatusVideoTrack, other != nullptr);
}

void CSongInfo::SetVideoTrackPath(const char16_t* relativePath)
{
    // No path means no video track; SetVideoTrack(nullptr) clears the three fields and the status
    // bit.
    if (!relativePath) {
        SetVideoTrack(nullptr);
        return;
    }
    SetLockedText(kFieldVideoRelativePath, relativePath);
    // The reverse of the split in SetVideoTrack, but with this song's own drive root: "/media/USB"
    // and "/clips/a.mp4" join to the full path.
    char16_t* full = Concat(m_driveRoot.load(), relativePath);
    SetLockedText(kFieldVideoPath, full);
    SetVideoFileName(full);
    delete[] full;
}

void CSongInfo::SetVideoEffects(const char16_t* text) { SetLockedText(kFieldVideoEffects, text); }

void CSongInfo::SetLockedText(int id, const char16_t* text)
{
    g_songInfoLock.Lock();
    SetText(id, text, true);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetStatusBit(int32_t bit, bool on)
{
    // Read, change and store as one step: threads set different bits of the same field.
    FieldLock().Lock();
    int32_t status = 0;
    int count = 4;
    GetData().CopyValue(kFieldStatus, &status, &count);
    // With status 5, setting bit 2 gives 7 and clearing bit 4 gives 1; the other bits stay as they
    // were.
    status = on ? (status | bit) : (status & ~bit);
    SetData(kFieldStatus, &status, false);
    FieldLock().Unlock();
}

int32_t CSongInfo::GetStatus()
{
    int32_t status = 0;
    int count = 4;
    GetData().CopyValue(kFieldStatus, &status, &count);
    return status;
}

std::u16string CSongInfo::CopyFieldValue(int id)
{
    std::u16string copy;
    CopyText(id, &copy);
    return copy;
}

bool CSongInfo::CopyText(int id, std::u16string* out)
{
    g_songInfoLock.Lock();
    // The qualified name reaches the base version, to which this one adds the lock; without it the
    // function would call itself.
    const bool found = CSongEntryData::CopyText(id, out);
    g_songInfoLock.Unlock();
    return found;
}

char16_t* CSongInfo::CopyFieldText(int id)
{
    FieldLock().Lock();
    // This is the lower-case search copy, not the field as it was written. The caller frees it
    // with delete[].
    char16_t* copy = WStrDup(GetSearchText(id));
    FieldLock().Unlock();
    return copy;
}

int32_t CSongInfo::GetDateAdded()
{
    int32_t value = 0;
    int count = 4;
    GetData().CopyValue(kFieldDateAdded, &value, &count);
    return value;
}

// ---- Flags

bool CSongInfo::ChangeFlag(uint32_t f, bool on)
{
    // The atomic step returns the earlier flags, and the result says whether this call changed the
    // bit. When two threads make the same change, one of them gets true, which lets SetCorrupt and
    // SetUnsupported announce a change once.
    uint32_t before = on ? m_flags.fetch_or(f) : m_flags.fetch_and(~f);
    return ((before & f) != 0) != on;
}

void CSongInfo::SetPlayed(bool played)
{
    // Works out the value before this call: going from not played to played stores false as the
    // previous state, and setting played again stores true.
    bool before = ChangeFlag(kFlagPlayed, played) ? !played : played;
    SetFlag(kFlagPreviousPlayed, before);
}

void CSongInfo::SetAnalysisVersionText(const char16_t* text)
{
    if (!text)
        return;
    int dot = -1;
    for (int i = 0; text[i]; ++i)
        if (text[i] == u'.') {
            dot = i;
            break;
        }
    // A text without a point, or with nothing after it, leaves the version as it is.
    if (dot < 0 || text[dot + 1] == 0)
        return;
    int major = WStrToInt(text);
    int minor = WStrToInt(text + dot + 1);
    // The major number goes in the high byte and the minor in the low one: "2.13" gives 2 * 256 +
    // 13 = 525. Minor numbers above 255 lose their upper bits.
    m_analysisVersion.store(int16_t((major << 8) | (minor & 0xFF)));
}

const char16_t* CSongInfo::GetiTunesId() { return GetExtraText(&Extras::iTunesId); }

void CSongInfo::SetiTunesId(char16_t* id) { SetExtraText(&Extras::iTunesId, id); }

void CSongInfo::SetFromiTunes(bool v)
{
    SetFlag(kFlagFromiTunes, v);
    SetStatusBit(kStatusFromiTunes, v);
}

void CSongInfo::SetIsVideo(bool v)
{
    SetFlag(kFlagVideo, v);
    SetStatusBit(kStatusVideo, v);
}

void CSongInfo::SetReadOnly(bool v)
{
    SetFlag(kFlagReadOnly, v);
    SetStatusBit(kStatusReadOnly, v);
}

void CSongInfo::SetCodecName(const char16_t* name)
{
    // A codec other than Apple Lossless is classed by the unsupported flag as it stands now; a
    // later SetUnsupported does not change the class, so the flag has to be set first.
    if (name && WStrStr(name, u"Apple Lossless"))
        m_codecClass.store(0);
    else
        m_codecClass.store(IsUnsupported() ? 1 : 2);
}

void CSongInfo::SetArtMimeType(const char16_t* mime) { SetExtraText(&Extras::artMime, WStrDup(mime)); }

const char16_t* CSongInfo::GetArtMimeType()
{
    const char16_t* mime = GetExtraText(&Extras::artMime);
    // An unknown type gives an empty text, so callers need no null test.
    return mime ? mime : u"";
}

// ---- Reading

bool CSongInfo::CheckTagsChanged()
{
    // The snapshot must be taken before ReadInfo, which overwrites the fields it is compared with.
    CSongEntryData* before = new CSongEntryData(this);
    ReadInfo();
    static const int kIds[] = {3, 2, 4, 6, 7, 8, 9, 10, 13, 19, 20, 21, 22, 17, 14, 51, 23, 37, 11, 14, 15, 16};
    bool changed = false;
    for (int id : kIds) {
        int difference;
        if (id == kFieldBPM) {
            // The snapshot leaves out a BPM of 0, so an absent value and 0 are the same here.
            double a = 0.0, b = 0.0;
            int n = 8;
            before->GetData().CopyValue(id, &a, &n);
            n = 8;
            GetData().CopyValue(id, &b, &n);
            double d = a - b;
            // The difference is cut to a whole number, so 128.0 against 128.9 counts as unchanged
            // and 128.0 against 129.0 as changed. NaN counts as a change.
            difference = d != d ? 1 : int(std::trunc(d));
        } else {
            difference = CompareFieldDifference(id, before, this);
        }
        if (difference != 0) {
            changed = true;
            break;
        }
    }
    delete before;
    // The library record is updated only after a real difference, so a re-read that finds the same
    // tags costs no update.
    if (changed)
        GetMetadataHooks().UpdateSongRecord(this);
    return changed;
}

bool CSongInfo::CheckMissing()
{
    // A song that is no file cannot be looked for on disk; its flag stays and is the answer.
    if (!IsFileBased())
        return IsMissing();
    g_songInfoLock.Lock();
    // The path is copied so that the disk is searched without holding a lock that the setters of
    // all songs share.
    char16_t* path = WStrDup(GetPath());
    g_songInfoLock.Unlock();
    CFileFind find;
    // A song without a path counts as missing.
    bool found = path && find.FindFile(path);
    delete[] path;
    SetFlag(kFlagMissing, !found);
    SetStatusBit(kStatusMissing, !found);
    return !found;
}

namespace {
// CheckReadable also compares the stored message with these two texts to recognise its own
// refusals, so they serve as marks and not just as wording.
constexpr char16_t kNotRegularMessage[] = u"Unsupported file: This is not a regular file";
constexpr char16_t kUnreadableMessage[] = u"Unsupported file: This file cannot be read";
}  // namespace

bool CSongInfo::CheckReadable()
{
    if (!IsFileBased())
        return true;
    g_songInfoLock.Lock();
    char* path = WStrToUTF8(GetPath());
    g_songInfoLock.Unlock();
    const char16_t* reason = nullptr;
    struct stat info;
    // When stat fails, for instance because the file is gone, there is no reason to refuse and the
    // result is true; absence is for CheckMissing to report.
    if (path && stat(path, &info) == 0) {
        if (!S_ISREG(info.st_mode))
            reason = kNotRegularMessage;
        else if (access(path, R_OK) != 0)
            reason = kUnreadableMessage;
    }
    delete[] path;
    if (reason) {
        SetUnsupported(true, reason, nullptr);
        return false;
    }
    // A file that could not be read before and can now is no longer refused.
    if (IsUnsupported()) {
        const char16_t* message = GetUnsupportedMessage();
        // Lifts only a refusal made by this function; one set for another reason carries another
        // message and stays.
        if (message && (!WStrCmp(message, kNotRegularMessage) || !WStrCmp(message, kUnreadableMessage)))
            SetUnsupported(false, nullptr, nullptr);
    }
    return true;
}

int32_t CSongInfo::UpdateFileTime()
{
    g_songInfoLock.Lock();
    char16_t* path = WStrDup(GetPath());
    g_songInfoLock.Unlock();
    // A song without a path gets the time 0.
    int32_t t = path ? int32_t(GetFileModificationTime(path)) : 0;
    delete[] path;
    m_fileTime.store(t);
    return t;
}

void CSongInfo::CopyFromLibraryEntry(CSongInfo* entry)
{
    if (!entry)
        return;
    SetInLibrary(entry->IsInLibrary());
    SetDateAdded(entry->GetDateAdded());
    SetFromiTunes(entry->IsFromiTunes());
    SetIsVideo(entry->IsVideo());
    // The four texts are copied under one hold of the lock, which is released before the setters
    // take it themselves.
    g_songInfoLock.Lock();
    char16_t* bitrate = WStrDup(entry->GetText(kFieldBitrateText));
    char16_t* length = WStrDup(entry->GetText(kFieldLengthText));
    char16_t* size = WStrDup(entry->GetText(kFieldSizeText));
    char16_t* video = WStrDup(static_cast<const char16_t*>(entry->GetRaw(kFieldVideoRelativePath)));
    g_songInfoLock.Unlock();
    SetBitrate(bitrate);
    SetLength(length);
    SetSize(size);
    // The relative path is joined to this record's drive root, not to that of `entry`.
    if (video)
        SetVideoTrackPath(video);
    // SetBitrate, SetLength and SetSize took their copies over; SetVideoTrackPath did not, so this
    // one is freed here.
    delete[] video;
}

// ---- Use and file-access counts

void CSongInfo::AddUse()
{
    // OnAcquire runs before the count rises, so an override sees the count without the new use.
    OnAcquire();
    m_useCount.fetch_add(1);
}

void CSongInfo::ReleaseUse()
{
    // fetch_sub returns the count before the step, so 1 means that the last use has just gone.
    if (m_useCount.fetch_sub(1) == 1)
        OnLastRelease(false);
}

void CSongInfo::BeginFileAccess() { m_accessCount.fetch_add(1); }

void CSongInfo::EndFileAccess()
{
    // The loop takes one off only while the count is above 0, so an extra call cannot make it
    // negative. A failed exchange reloads `n`, and the test runs again.
    int32_t n = m_accessCount.load();
    while (n > 0 && !m_accessCount.compare_exchange_weak(n, n - 1)) {
    }
}

FILE* CSongInfo::OpenFileForReading(int64_t* size)
{
    constexpr int kFileBufferSize = 64 * 1024;
    SongInfoLock().Lock();
    char16_t* path = WStrDup(GetPath());
    SongInfoLock().Unlock();
    // Counted before the file is opened, so the access already shows during the open. Each failure
    // below takes it back, directly or through CloseFileForReading; after success the caller must
    // call CloseFileForReading.
    BeginFileAccess();
    if (char* utf8 = path ? WStrToUTF8(path) : nullptr) {
        tag_files::RemoveStaleTemporary(utf8, tag_files::kStaleCopyAgeSeconds);  // a killed rewrite's copy
        delete[] utf8;
    }
    FILE* file = path ? WFOpen(path, u"rb") : nullptr;
    delete[] path;
    if (!file) {
        EndFileAccess();
        return nullptr;
    }
    // A folder opens like a file; it has no bytes to read (and no size to measure).
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        CloseFileForReading(file);
        return nullptr;
    }
    // setvbuf has to come before the first read or seek on the stream, so it stands ahead of the
    // size measurement.
    setvbuf(file, nullptr, _IOFBF, kFileBufferSize);
    // The size is measured, and the limit of 2147483647 bytes applied, only for a caller that asks
    // for it.
    if (size) {
        if (fseeko(file, 0, SEEK_END) != 0 || (*size = ftello(file)) < 0 || *size > INT32_MAX) {
            SetCorrupt(true, u"Unsupported file : This file is more than 2GB in size");
            CloseFileForReading(file);
            return nullptr;
        }
        // Every reader of the handle starts from the file's first byte.
        if (fseeko(file, 0, SEEK_SET) != 0) {
            CloseFileForReading(file);
            return nullptr;
        }
    }
    return file;
}

void CSongInfo::CloseFileForReading(FILE* file)
{
    if (!file)
        return;
    fclose(file);
    EndFileAccess();
}

// ---- Overview and frame index

CSongOverview* CSongInfo::GetOverview()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    // Adds no reference: the overview may go once its last holder releases it. RetainOverview
    // gives a pointer that stays.
    return extras ? extras->overview.load() : nullptr;
}

CSongFrameIndex* CSongInfo::GetFrameIndex()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    return extras ? extras->frameIndex.load() : nullptr;
}

CSongOverview* CSongInfo::RetainOverview()
{
    Extras* extras = GetExtras();
    g_linkLock.Lock();
    CSongOverview* overview = extras->overview.load();
    // Looking and making happen under the link lock, so two threads cannot make two overviews for
    // one song.
    bool made = !overview;
    if (made) {
        overview = new CSongOverview(this);
        extras->overview.store(overview);
    }
    overview->AddRef();
    g_linkLock.Unlock();
    // The stored overview is read after the link lock is released, and only by the thread that
    // made the object, so another thread can hold the overview before its stored data is in.
    if (made)
        ReadStoredOverview();
    return overview;
}

void CSongInfo::ReleaseOverview()
{
    g_linkLock.Lock();
    if (CSongOverview* overview = GetOverview())
        overview->CReferenceCounter::Release();  // the link lock is already held
    g_linkLock.Unlock();
}

void CSongInfo::ClearOverviewLink(CSongOverview* overview)
{
    // Clears the link only while it still points at this overview, so a newer one is left alone.
    if (Extras* extras = m_extras.load(std::memory_order_acquire))
        extras->overview.compare_exchange_strong(overview, nullptr);
}

CSongFrameIndex* CSongInfo::RetainFrameIndex()
{
    // The optional block is made before the lock is taken. Each call needs a matching
    // ReleaseFrameIndex or a Release on the index.
    Extras* extras = GetExtras();
    g_linkLock.Lock();
    CSongFrameIndex* index = extras->frameIndex.load();
    if (!index) {
        index = new CSongFrameIndex(this);
        extras->frameIndex.store(index);
    }
    index->AddRef();
    g_linkLock.Unlock();
    return index;
}

void CSongInfo::ReleaseFrameIndex()
{
    g_linkLock.Lock();
    // The qualified call passes by CSongFrameIndex::Release, which would take the link lock a
    // second time.
    if (CSongFrameIndex* index = GetFrameIndex())
        index->CReferenceCounter::Release();
    g_linkLock.Unlock();
}

void CSongInfo::ClearFrameIndexLink(CSongFrameIndex* index)
{
    if (Extras* extras = m_extras.load(std::memory_order_acquire))
        extras->frameIndex.compare_exchange_strong(index, nullptr);
}

// ---- Gain

double CSongInfo::GetGainDb() const { return 20.0 * std::log10(m_trackGain.load()); }

void CSongInfo::SetGain(double linear)
{
    // Above +24 dB, and gains that are not positive (no level in dB), change nothing.
    if (!(linear > 0.0) || linear > kMaxSongGain)
        return;
    // Both gains take the same value here. NaN fails the comparison above as well, so it never
    // gets this far.
    m_playbackGain.store(linear);
    m_trackGain.store(linear);
}

// 20 dB becomes a factor of 10, and 6 dB about 1.995; SetGain's limits then apply to the factor.
void CSongInfo::SetGainDb(double db) { SetGain(std::pow(10.0, db / 20.0)); }

// Exactly 0 dB is stored as -0.001, which keeps a gain set here distinct from a plain 0.0.
void CSongInfo::SetAutoGain(double db) { m_autoGainDb.store(db == 0.0 ? -0.001 : db); }

// ---- Beat grid

void CSongInfo::SetBeatGrid(CBeatGrid* grid)
{
    CBeatGridHolder* holder = GetBeatGridHolder();
    g_songInfoLock.Lock();
    holder->ReplaceGrid(grid);
    g_songInfoLock.Unlock();
}

void CSongInfo::SetBeatGridLocked(bool locked, bool persist)
{
    if (!locked && !IsBeatGridLocked())
        return;  // nothing to clear: no holder is made for it
    CBeatGridHolder* holder = GetBeatGridHolder();
    // No change means no tag write and no status update.
    if (holder->IsGridLocked() == locked)
        return;
    CMetadataHooks& hooks = GetMetadataHooks();
    // The read comes before the new lock state is set, so a state found in the tags does not
    // replace it.
    if (persist && hooks.HasTagWriteQueue() && IsSongFree(this, -1))
        ReadInfo();
    holder->SetGridLocked(locked);
    if (persist)
        hooks.QueueTagWrite(this, kTagWriteAll);
    SetStatusBit(kStatusGridLocked, locked);
}

void CSongInfo::CommitBeatGridEdit()
{
    // A locked grid takes no edits, so there is nothing to commit.
    if (IsBeatGridLocked())
        return;
    // The tempo is updated first, so that the refreshed playlists and the tag write queued below
    // use the new value.
    UpdateBPMFromBeatGrid();
    PostAppMessage(kUpdateVisiblePlaylists, 0, nullptr);
    GetBeatGridHolder()->SetGridState(3);
    GetMetadataHooks().QueueTagWrite(this, kTagWriteAll);
}

bool CSongInfo::IsBeatGridLocked()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    // A song without a holder counts as not locked.
    CBeatGridHolder* holder = extras ? extras->holder.load(std::memory_order_acquire) : nullptr;
    return holder && holder->IsGridLocked();
}

// ---- Status

void CSongInfo::SetCorrupt(bool corrupt, const char16_t* message)
{
    // The status bit and the playlist refresh follow a real change of the flag, so marking a
    // corrupt song again posts nothing.
    if (ChangeFlag(kFlagCorrupt, corrupt)) {
        SetStatusBit(kStatusCorrupt, corrupt);
        PostAppMessageHolding(kUpdateVisiblePlaylists, 0, this, this);
    }
    if (!corrupt) {
        if (m_extras.load(std::memory_order_acquire))
            SetExtraText(&Extras::corruptMessage, nullptr);
        return;
    }
    if (!message)
        return;
    Extras* extras = GetExtras();
    char16_t* copy = WStrDup(message);
    g_songInfoLock.Lock();
    // The first message stays until SetCorrupt(false) or a new path clears it; later ones are
    // dropped, so the first cause found is the one shown. `copy` is nulled when stored, so the
    // delete[] below frees only an unused copy.
    if (!extras->corruptMessage) {
        extras->corruptMessage = copy;
        copy = nullptr;
    }
    g_songInfoLock.Unlock();
    delete[] copy;
}

const char16_t* CSongInfo::GetCorruptMessage() { return GetExtraText(&Extras::corruptMessage); }

bool CSongInfo::IsUnsupported() { return Flag(kFlagUnsupported); }

void CSongInfo::SetUnsupported(bool unsupported, const char16_t* message, const char16_t* detail)
{
    if (ChangeFlag(kFlagUnsupported, unsupported)) {
        SetStatusBit(kStatusUnsupported, unsupported);
        PostAppMessageHolding(kUpdateVisiblePlaylists, 0, this, this);
    }
    // Clearing the flag leaves the stored message and detail in place; SetPath removes them. A
    // text read later therefore has to be taken together with the flag.
    if (!unsupported)
        return;
    // Unlike the corrupt message, a new text replaces the old one; a null leaves the stored text
    // as it is.
    if (message)
        SetExtraText(&Extras::unsupportedMessage, WStrDup(message));
    if (detail)
        SetExtraText(&Extras::unsupportedDetail, WStrDup(detail));
}

void CSongInfo::SetUnsupportedUTF8(bool unsupported, const char* message)
{
    // Without a message nothing happens, and the flag keeps its state too.
    if (!message)
        return;
    char16_t* text = UTF8ToWStr(message);
    SetUnsupported(unsupported, text, nullptr);
    delete[] text;
}

const char16_t* CSongInfo::GetUnsupportedMessage() { return GetExtraText(&Extras::unsupportedMessage); }

const char16_t* CSongInfo::GetUnsupportedDetail() { return GetExtraText(&Extras::unsupportedDetail); }

// ---- Tag data kept for writing

void CSongInfo::KeepMarkerEntry(const uint8_t* bytes, int32_t length)
{
    if (!bytes || length < 1)
        return;
    Extras* extras = GetExtras();
    // The caller keeps its bytes; the copy is made before the lock is taken, so the lock does not
    // cover the allocation.
    uint8_t* copy = new uint8_t[size_t(length)];
    memcpy(copy, bytes, size_t(length));
    g_songInfoLock.Lock();
    if (extras->keptCount == extras->keptCapacity) {
        // Room grows 4, 8, 16 and so on: the fifth entry moves the list to an array of 8.
        int capacity = extras->keptCapacity ? extras->keptCapacity * 2 : 4;
        CKeptMarkerEntry* grown = new CKeptMarkerEntry[size_t(capacity)];
        for (int i = 0; i < extras->keptCount; ++i)
            grown[i] = extras->kept[i];
        // The entries moved with their byte pointers, so only the old array is freed and not the
        // bytes.
        delete[] extras->kept;
        extras->kept = grown;
        extras->keptCapacity = capacity;
    }
    extras->kept[extras->keptCount++] = {length, copy};
    g_songInfoLock.Unlock();
}

const CKeptMarkerEntry* CSongInfo::GetKeptMarkerEntries(int* count)
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    g_songInfoLock.Lock();
    int n = extras ? extras->keptCount : 0;
    // The pointer leads into the live list. KeepMarkerEntry can replace the array when it grows
    // and ClearKeptMarkerEntries frees it, so the entries must be used before either runs.
    const CKeptMarkerEntry* entries = n ? extras->kept : nullptr;
    g_songInfoLock.Unlock();
    if (count)
        *count = n;
    return entries;
}

void CSongInfo::ClearKeptMarkerEntries()
{
    Extras* extras = m_extras.load(std::memory_order_acquire);
    if (!extras)
        return;
    g_songInfoLock.Lock();
    extras->ClearKept();
    g_songInfoLock.Unlock();
}

void CSongInfo::SetArtFilePath(char16_t* path) { SetExtraText(&Extras::artFilePath, path); }

const char16_t* CSongInfo::GetArtFilePath() { return GetExtraText(&Extras::artFilePath); }

void CSongInfo::SetSidecarArtPath(char16_t* path) { SetExtraText(&Extras::sidecarArtPath, path); }

const char16_t* CSongInfo::GetSidecarArtPath()
{
    // When no path is known yet, the sidecar is read through the application bus, and the second
    // look returns what that read stored. If it stored nothing the result is null, and the next
    // call asks again.
    if (!GetExtraText(&Extras::sidecarArtPath))
        SendAppMessage(kReadXMLMetadata, reinterpret_cast<intptr_t>(this), this);
    return GetExtraText(&Extras::sidecarArtPath);
}

std::u16string CSongInfo::CopySidecarArtPath()
{
    // Does not start a sidecar read, unlike GetSidecarArtPath. The copy is made under the lock, so
    // it stays good when the path is replaced; an empty result means none is known.
    Extras* extras = m_extras.load(std::memory_order_acquire);
    if (!extras)
        return {};
    g_songInfoLock.Lock();
    std::u16string path = extras->sidecarArtPath ? extras->sidecarArtPath : u"";
    g_songInfoLock.Unlock();
    return path;
}

// ---- Text helpers

const char16_t* GetFileNamePart(const char16_t* path)
{
    if (!path)
        return nullptr;
    // The result points into `path` and lives as long as it does. A path that ends in a separator
    // gives an empty name, and one without a separator is returned whole.
    const char16_t* name = path;
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'/' || *p == u'\\')
            name = p + 1;
    return name;
}

bool IsVisibleFilePath(const char16_t* path)
{
    char* utf8 = WStrToUTF8(path);
    if (!utf8)
        return false;
    const char* name = utf8;
    for (const char* p = utf8; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    // Tests the start of the whole path and of the file name: "./a.mp3" and "/x/.a.mp3" are
    // hidden, while "/.x/a.mp3" counts as visible, since folders in between are not looked at.
    bool visible = utf8[0] != '.' && name[0] != '.';
    delete[] utf8;
    return visible;
}

bool HasVisibleFileExtension(const char16_t* path, const char16_t* extension)
{
    if (!path || !extension)
        return false;
    const int n = WStrLen(path), e = WStrLen(extension);
    // The length test comes first, so the index of the point cannot fall below 0.
    if (n <= e || path[n - e - 1] != u'.')
        return false;
    for (int i = 0; i < e; ++i) {
        char16_t c = path[n - e + i], upper = extension[i];
        // `extension` is expected in upper case: "MP3" matches "mp3" and "Mp3", since a capital
        // also accepts the letter 32 above it. Digits must match exactly.
        bool letter = upper >= u'A' && upper <= u'Z';
        if (c != upper && !(letter && c == upper + 32))
            return false;
    }
    return IsVisibleFilePath(path);
}

int FolderPartLength(const char16_t* path)
{
    int length = WStrLen(path);
    if (length < 2)
        return -1;
    int slash = -1;
    // Starts at 1 because the root's own slash ends no folder: "/a.mp3" gives -1, "/Music/a.mp3"
    // gives 6.
    for (int i = 1; i < length; ++i)
        if (path[i] == u'/')
            slash = i;
    return slash;
}

char16_t* GetFolderPart(const char16_t* path)
{
    int slash = FolderPartLength(path);
    // Null stands for no folder part. Otherwise the text comes without its last slash, and the
    // caller frees it with delete[].
    if (slash < 1)
        return nullptr;
    char16_t* folder = new char16_t[size_t(slash + 1)];
    memcpy(folder, path, size_t(slash) * 2);
    folder[slash] = 0;
    return folder;
}

void KeepLeadingNumber(char16_t* text, int decimals)
{
    if (!text || !*text)
        return;
    // Works in place: `out` never gets ahead of `in`, so no unit is overwritten before it is read.
    // With 2 decimals "  128.456 BPM" becomes "128.45", cut and not rounded; with 0 decimals it
    // becomes "128". A text that does not start with a digit after its spaces ends up empty.
    const char16_t* in = text;
    while (*in == u' ')
        ++in;
    char16_t* out = text;
    int digits = 0;
    while (*in >= u'0' && *in <= u'9') {
        *out++ = *in++;
        ++digits;
    }
    if (*in == u'.' && digits > 0 && decimals > 0) {
        *out++ = *in++;
        for (int i = 0; i < decimals && *in >= u'0' && *in <= u'9'; ++i)
            *out++ = *in++;
    }
    *out = 0;
}

int HashSongPath(const char16_t* path)
{
    // Each step rotates a 10-bit value left by one and mixes in the next unit, so results lie
    // between 0 and 1023. From 0x200 with "a" (0x61): bit 9 returns as bit 0, giving 0x401, the
    // mix gives 0x460, and the mask leaves 0x060. A null or empty path gives 0.
    uint32_t h = 0;
    for (const char16_t* p = path; p && *p; ++p)
        h = (uint32_t(*p) ^ (((h >> 9) & 1u) | (h << 1))) & 0x3FFu;
    return int(h);
}
