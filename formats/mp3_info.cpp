#include "formats/mp3_info.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/buffer_reader.h"
#include "formats/damaged_song.h"
#include "formats/mp3_buffer_reader.h"
#include "formats/mp3_tag_writer.h"
#include "formats/mpeg/frame_header.h"
#include "formats/mpeg/mpeg_decoder.h"
#include "formats/mpeg/mpeg_tables.h"
#include "foundation/clock.h"
#include "foundation/file_reader.h"
#include "foundation/threaded_task.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/markers_codec.h"
#include "metadata/song_frame_index.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr int kFileBufferSize = 64 * 1024;
// Bytes a walk step slides over looking for a header before it gives the thread back.
constexpr int kSearchBytesPerStep = 64 * 1024;
// The stored index: two 20-byte texts, three 4-byte numbers, then 2 bytes per frame and 5 trailer bytes.
constexpr size_t kStoredHeaderBytes = 52;
constexpr size_t kStoredTrailerBytes = 5;
constexpr uint32_t kSevenBitLimit = 1u << 28;
constexpr uint32_t kDeltaLimit = 1u << 14;

// Tick of the latest start of any MP3 song's task step.
std::atomic<uint32_t> g_lastTaskTick{0};

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint32_t SevenBit(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 7 | (p[i] & 0x7F);
    return v;
}

void PutSevenBit(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v & 0x7F);
        v >>= 7;
    }
}

// A text of plain ASCII characters, as the setters take it (at most 31 characters).
char16_t* AsciiText(const char* text)
{
    char16_t* out = new char16_t[32];
    size_t n = strlen(text);
    if (n > 31)
        n = 31;
    for (size_t i = 0; i < n; ++i)
        out[i] = char16_t(uint8_t(text[i]));
    out[n] = 0;
    return out;
}

// A read window over a file: the walk and the first-frame search read 4-byte headers one byte apart.
struct FileWindow {
    FILE* file = nullptr;
    std::vector<uint8_t> bytes;
    int64_t start = 0;
    int32_t length = 0;
    int64_t fileSize = 0;

    // Copies `n` bytes at `at` into `out`. Returns: false when the file ends before.
    bool Get(int64_t at, uint8_t* out, int n)
    {
        if (at < 0 || at + n > fileSize)
            return false;
        if (at < start || at + n > start + length) {
            if (bytes.empty())
                bytes.resize(kFileBufferSize);
            if (fseeko(file, at, SEEK_SET) != 0)
                return false;
            start = at;
            length = int32_t(fread(bytes.data(), 1, bytes.size(), file));
            if (at + n > start + length)
                return false;
        }
        memcpy(out, bytes.data() + (at - start), size_t(n));
        return true;
    }
};

// Where the audio starts: after a leading ID3v2 tag (and its footer), else 0.
int64_t AudioStart(FileWindow& window)
{
    uint8_t h[10];
    if (!window.Get(0, h, 10) || memcmp(h, "ID3", 3) != 0 || (h[6] | h[7] | h[8] | h[9]) >= 0x80)
        return 0;
    int64_t size = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
    // A footer exists from version 2.4 on; earlier versions leave the flag bit undefined.
    return 10 + size + ((h[3] >= 4 && (h[5] & 0x10)) ? 10 : 0);
}

// An encoder's "Xing", "Info" or "VBRI" frame (no audio) whose header is at `at`.
bool IsInfoFrame(FileWindow& window, int64_t at, const FrameHeader& header)
{
    if (header.layer != 3)
        return false;
    // Encoders differ about a frame with a CRC: lame writes the tag where the side information would end
    // without the CRC, others after it.
    auto tagAt = [&](int32_t side) {
        uint8_t tag[4];
        return side + 4 <= header.frameSize && window.Get(at + 4 + side, tag, 4) &&
               (!memcmp(tag, "Xing", 4) || !memcmp(tag, "Info", 4));
    };
    if (tagAt(header.sideInfoSize) || (!header.protectionBit && tagAt(header.sideInfoSize + 2)))
        return true;
    uint8_t tag[4];
    return 32 + 4 <= header.frameSize && window.Get(at + 4 + 32, tag, 4) && !memcmp(tag, "VBRI", 4);
}

// The frame size of the free-format stream whose header `word` is at `at` (0 when no header of the stream
// follows it).
int32_t FreeFormatSizeAt(FileWindow& window, int64_t at, uint32_t word)
{
    return FindFreeFormatSize(
        word, [&window, at](int32_t offset, uint8_t* bytes) { return window.Get(at + offset, bytes, 4); });
}

// A frame this program reads, complete inside the file.
bool ReadFrameAt(FileWindow& window, int64_t at, FrameHeader* header)
{
    uint8_t h[4];
    if (!window.Get(at, h, 4))
        return false;
    const uint32_t word = Be32(h);
    return header->Parse(word, IsFreeFormat(word) ? FreeFormatSizeAt(window, at, word) : 0) &&
           at + 4 + header->frameSize <= window.fileSize;
}

// Whether the frame whose header `word` is at `at` belongs to a stream: a header of the same stream
// follows it, or it is the last frame (the file or a trailing tag begins where it ends). One header
// followed by other bytes is no stream: bytes of any file can look like a header.
bool IsConfirmedFrame(FileWindow& window, int64_t at, uint32_t word, const FrameHeader& header)
{
    const int64_t next = at + 4 + header.frameSize;
    uint8_t bytes[8];
    if (!window.Get(next, bytes, 4))
        return true;
    const uint32_t following = Be32(bytes);
    if (IsValidFrameHeaderWord(following) && IsSameStream(word, following))
        return true;
    memset(bytes + 4, 0, 4);
    window.Get(next + 4, bytes + 4, 4);
    return IsTagAfterLastFrame(bytes, window.fileSize - next);
}

int64_t MeasureSize(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    int64_t size = ftello(file);
    fseeko(file, 0, SEEK_SET);
    return size;
}

}  // namespace

bool GetMp3FrameLength(uint32_t headerWord, int32_t* length, int32_t* bitrate)
{
    FrameHeader header;
    if (!header.Parse(headerWord))
        return false;
    *length = header.frameSize;
    *bitrate = header.bitrate;
    return true;
}

// The state of a walk in progress; guarded by the walk lock.
struct CMp3Info::Walk {
    FileWindow window;
    int64_t position = 0;  // offset of the 4 bytes tested next
    int64_t previousHeaderEnd = -1;
    int32_t previousLength = 0;
    bool firstFrameSeen = false;
    bool searching = false;  // the bytes at `position` did not hold a header: the walk is searching
    uint32_t byVersion[2] = {};
    uint32_t byRate[4] = {};
    uint32_t byLayer[3] = {};
    uint32_t singleChannel = 0;
    uint32_t otherChannels = 0;
    uint32_t byMode[4] = {};
    double bitrateSum = 0.0;
    std::vector<uint32_t> offsets;
    // A free-format stream's header word and frame size, found once and then kept.
    uint32_t freeFormatWord = 0;
    int32_t freeFormatSize = 0;

    int32_t FreeFormatSize(uint32_t word)
    {
        if (freeFormatSize > 0 && IsSameFreeFormatStream(word, freeFormatWord))
            return freeFormatSize;
        const int32_t size = FreeFormatSizeAt(window, position, word);
        if (size > 0) {
            freeFormatWord = word;
            freeFormatSize = size;
        }
        return size;
    }
};

// ---- CMp3TagFile

bool CMp3TagFile::BuildFrameIndexBody(CSongInfo* song, std::vector<uint8_t>* body)
{
    return song == m_owner && m_owner->BuildStoredFrameIndex(body);
}

// ---- CMp3Info

CMp3Info::CMp3Info(int driveId, const char16_t* path, bool setDateAdded) : CSongInfo(driveId, path, setDateAdded)
{
    SetFileType(kFileTypeMp3);
}

CMp3Info::~CMp3Info()
{
    CloseFile();
    delete m_tagFile.load();
}

CMp3TagFile* CMp3Info::GetTagFile()
{
    CMp3TagFile* tag = m_tagFile.load(std::memory_order_acquire);
    if (tag)
        return tag;
    auto* made = new CMp3TagFile(this);
    if (m_tagFile.compare_exchange_strong(tag, made, std::memory_order_acq_rel))
        return made;
    delete made;  // another thread made it first
    return tag;
}

bool CMp3Info::IsMp3File(const char16_t* path) { return HasVisibleFileExtension(path, u"MP3"); }

int CMp3Info::GetSamplesPerFrame() const
{
    int layer = m_layer.load();
    return layer >= 1 && layer <= 3 ? mpeg::SamplesPerFrame(m_versionBit.load(), layer) : 0;
}

CSongReader* CMp3Info::CreateBufferReader(void* blockCache, bool realTime)
{
    return new CMp3BufferReader(this, static_cast<CScratchDynBuffer*>(blockCache), realTime);
}

CTagWriter* CMp3Info::CreateTagWriter() { return new CMp3TagWriter(this); }

FILE* CMp3Info::OpenHandle() { return OpenFileForReading(); }

void CMp3Info::CloseHandle(FILE* file) { CloseFileForReading(file); }

void CMp3Info::CloseFile()
{
    m_walkLock.Lock();
    if (m_walk) {
        CloseHandle(m_walk->window.file);
        delete m_walk;
        m_walk = nullptr;
    }
    m_walkLock.Unlock();
}

CSongFrameIndex* CMp3Info::RetainExistingIndex()
{
    CLock& link = SongDataLinkLock();
    link.Lock();
    CSongFrameIndex* index = GetFrameIndex();
    if (index)
        index->AddRef();
    link.Unlock();
    return index;
}

// ---- Tags

bool CMp3Info::LockTags()
{
    const uint32_t self = GetCurrentThreadId();
    if (m_tagLockOwner.load() == self)
        return false;
    m_tagLock.Lock();
    m_tagLockOwner.store(self);
    return true;
}

void CMp3Info::UnlockTags(bool taken)
{
    if (!taken)
        return;
    m_tagLockOwner.store(0);
    m_tagLock.Unlock();
}

bool CMp3Info::ReadFileTags()
{
    bool found = false;
    const bool taken = LockTags();
    if (FILE* file = OpenHandle()) {
        Vorlan::CFileReader reader(file);
        int64_t size = MeasureSize(file);
        if (size >= 128 && reader.SeekSet(int(size - 128)))
            found = GetTagFile()->ReadID3v1(&reader, this);
        reader.SeekSet(0);
        int position = 0;
        GetTagFile()->ReadTag(&reader, this, &position);
        found = found || GetTagFile()->GetReadStatus() != CID3TagFile::kReadNoTag;
        CloseHandle(file);
    }
    UnlockTags(taken);
    return found;
}

void CMp3Info::ReadInfo()
{
    CheckMissing();
    UpdateFileTime();
    if (!BeginSongRead(this)) {
        SetInfoRead(true);
        SetTitleFromFileName();
        return;
    }
    ReadFileTags();
    if (!ArePropertiesKnown()) {
        // A file without a single whole audio frame (empty, a tag alone, other data, or cut inside the
        // first frame after the encoder's info frame) is known at once, before the frame walk: it has
        // no audio to play. The walk would find no frame in it either.
        SongInfoLock().Lock();
        char* path = WStrToUTF8(GetPath());
        SongInfoLock().Unlock();
        auto source = std::make_unique<FileByteSource>(path ? path : "");
        delete[] path;
        if (source->IsOpen()) {
            MpegStreamSummary summary;
            bool playable = ProbeMpegStream(std::move(source), &summary);
            if (playable) {
                FILE* file = OpenHandle();
                playable = !file || FindFirstFrame(file, nullptr) >= 0;
                CloseHandle(file);
            }
            if (!playable)
                MarkSongDamaged(this, kNoFramesMessage);
        }
    }
    SetInfoRead(true);
    SetTagsRead();
    SetTitleFromFileName();
}

bool CMp3Info::ReadTags()
{
    CSongInfo::ReadTags();
    if (m_tagLockOwner.load() == GetCurrentThreadId() || !m_tagLock.TryLock())
        return false;
    m_tagLockOwner.store(GetCurrentThreadId());
    if (FILE* file = OpenHandle()) {
        Vorlan::CFileReader reader(file);
        int position = 0;
        GetTagFile()->ReadPictureLocation(&reader, this, &position);
        CloseHandle(file);
    }
    UnlockTags(true);
    return true;
}

void CMp3Info::ReadStoredOverview()
{
    const bool taken = LockTags();
    if (FILE* file = OpenHandle()) {
        Vorlan::CFileReader reader(file);
        int position = 0;
        GetTagFile()->ReadOverview(&reader, this, &position);
        CloseHandle(file);
    }
    UnlockTags(taken);
}

// ---- The walk

bool CMp3Info::ScanFrames(int budget)
{
    if (!m_walkLock.Lock())
        return false;
    if (!m_walk) {
        FILE* file = OpenHandle();
        if (!file) {
            m_walkLock.Unlock();
            return false;
        }
        m_walk = new Walk;
        m_walk->window.file = file;
        m_walk->window.fileSize = MeasureSize(file);
        m_walk->position = AudioStart(m_walk->window);
        SetScanProgress(0.0f);
        if (CSongFrameIndex* index = RetainExistingIndex()) {
            index->Reset();
            index->Release();
        }
        m_indexToStore.store(false);
    }
    Walk& w = *m_walk;
    bool ended = false;
    int frames = 0;
    int searched = 0;
    while (frames < budget) {
        uint8_t bytes[4];
        if (!w.window.Get(w.position, bytes, 4)) {
            ended = true;
            break;
        }
        FrameHeader header;
        const uint32_t word = Be32(bytes);
        bool refused = !header.Parse(word, IsFreeFormat(word) ? w.FreeFormatSize(word) : 0);
        if (!refused && (w.searching || !w.firstFrameSeen)) {
            // The first header, and one found by searching, count only when a header of the same stream
            // follows (or the file or a trailing tag begins there): bytes of the audio data, or of a file
            // that is no MP3, can look like a header.
            refused = !IsConfirmedFrame(w.window, w.position, word, header);
        }
        if (refused) {
            ++w.position;
            w.searching = true;
            if (++searched >= kSearchBytesPerStep)
                break;
            continue;
        }
        w.searching = false;
        const int32_t length = header.frameSize;
        if (w.position + 4 + length > w.window.fileSize) {
            // A frame cut off by the end of the file ends the walk.
            ended = true;
            break;
        }
        const int64_t headerEnd = w.position + 4;
        if (w.previousHeaderEnd >= 0 && headerEnd - w.previousHeaderEnd > int64_t(w.previousLength) + 4)
            SetCorrupt(true, kInvalidAudioMessage);
        w.previousHeaderEnd = headerEnd;
        w.previousLength = length;
        const bool first = !w.firstFrameSeen;
        w.firstFrameSeen = true;
        if (first && IsInfoFrame(w.window, w.position, header)) {
            // The encoder's info frame holds no audio: stepped over, not indexed.
            w.position = headerEnd + length;
            continue;
        }
        ++w.byLayer[header.layer - 1];
        ++w.byRate[header.sampleRateIndex];
        ++w.byVersion[header.version];
        if (header.mode == 3)
            ++w.singleChannel;
        else
            ++w.otherChannels;
        ++w.byMode[header.mode];
        w.bitrateSum += header.bitrate;
        w.offsets.push_back(uint32_t(w.position));
        w.position = headerEnd + length;
        ++frames;
    }
    if (ended)
        FinishWalk();
    else if (w.window.fileSize > 0)
        SetScanProgress(float(double(w.position) / double(w.window.fileSize)));
    m_walkLock.Unlock();
    return ended;
}

void CMp3Info::FinishWalk()
{
    Walk& w = *m_walk;
    const uint32_t n = uint32_t(w.offsets.size());
    if (n == 0)
        SetCorrupt(true, kNoFramesMessage);
    auto most = [](const uint32_t* counts, int size) {
        int best = 0;
        for (int i = 1; i < size; ++i)
            if (counts[i] > counts[best])
                best = i;
        return best;
    };
    const int rateIndex = most(w.byRate, 3);
    const int version = w.byVersion[1] > w.byVersion[0] ? 1 : 0;
    const uint32_t one = w.byLayer[0], two = w.byLayer[1], three = w.byLayer[2];
    int layer = one > two ? (one > three ? 1 : 3) : (two <= three ? 3 : 2);
    if (n == 0)
        layer = 0;
    if ((one > 0) + (two > 0) + (three > 0) > 1)
        SetCorrupt(true, kMultipleLayersMessage);

    m_rateIndex.store(rateIndex);
    m_versionBit.store(version);
    // The channel mode agrees with the stereo flag: it sets the decoder's layout. A stream with any
    // two-channel frame plays in stereo (its mono frames on both sides), so no channel is lost.
    const bool stereo = w.otherChannels > 0;
    int mode = most(w.byMode, 4);
    if (stereo && mode == 3)
        mode = most(w.byMode, 3);
    else if (!stereo && n > 0)
        mode = 3;
    m_channelMode.store(mode);
    m_layer.store(layer);
    SetStereo(stereo);
    m_averageBitrate.store(w.bitrateSum / double(n ? n : 1));
    m_streamRate.store(double(mpeg::SampleRate(version, rateIndex)));
    // The walk ends at the end of the file (a frame cut short there ends it early).
    m_byteSize.store(int32_t(std::clamp<int64_t>(w.window.fileSize, 0, INT32_MAX)));
    m_totalFrames.store(n);

    if (CSongFrameIndex* index = RetainExistingIndex()) {
        uint32_t* offsets = new uint32_t[n ? n : 1];
        if (n)
            memcpy(offsets, w.offsets.data(), sizeof(uint32_t) * n);
        index->SetBaseOffset(0);
        index->SetOffsets(offsets);
        index->SetFrameCount(n);
        index->SetValid(true);
        index->Release();
    }
    m_indexToStore.store(m_storingAllowed.load() && n > 0);
    CloseHandle(w.window.file);
    delete m_walk;
    m_walk = nullptr;
}

void CMp3Info::PublishTexts(bool withSize)
{
    char text[64];
    snprintf(text, sizeof text, "%.1fkbps", m_averageBitrate.load() / 1000.0);
    SetBitrate(AsciiText(text));
    SetLengthSeconds(GetLengthMs() / 1000.0);
    snprintf(text, sizeof text, "%.1fk", m_streamRate.load() / 1000.0);
    SetSampleRate(AsciiText(text));
    if (withSize) {
        int32_t bytes = m_byteSize.load();
        snprintf(text, sizeof text, "%03.1fMB", double(bytes) / 1048576.0);
        SetSize(AsciiText(text));
        SongInfoLock().Lock();
        SetData(kFieldByteSize, &bytes, true);
        SongInfoLock().Unlock();
    }
}

void CMp3Info::DoTask()
{
    g_lastTaskTick.store(GetMilliseconds());
    CSongFrameIndex* index = RetainExistingIndex();
    if (!index)
        return;
    // A walk step; the step that ends the walk publishes at once.
    if (!index->IsValid() &&
        (!ScanFrames(IsReaderAttached() ? kLoadedWalkBudget : kIdleWalkBudget) || !index->IsValid())) {
        index->Release();
        return;
    }
    SetSampleCount(double(GetSamplesPerFrame()) * double(m_totalFrames.load()));
    SetSampleRateValue(m_streamRate.load());
    PublishTexts(true);
    SetInfoValid(true);
    SetScanProgress(1.0f);
    if (m_indexToStore.exchange(false) && m_storingAllowed.load()) {
        GetMetadataHooks().QueueTagWrite(this, kTagWriteAll);
    }
    m_rescanRequested.store(false);
    // The index matches the frames again: a lost synchronisation no longer makes the song corrupt.
    if (m_syncLostCorrupt.exchange(false))
        SetCorrupt(false, nullptr);
    if (m_syncLostOverview.exchange(false))
        SetHasOverview(false);
    index->Release();
}

float CMp3Info::GetPriority(uint32_t now)
{
    if (ArePropertiesKnown())
        return 0.0f;
    float elapsed = float(SignedMillisecondsBetween(g_lastTaskTick.load(), now));
    return elapsed * (IsReaderAttached() ? 0.004f : 0.0005f);
}

void CMp3Info::SetReaderAttached(bool attached)
{
    if (attached)
        m_readers.fetch_add(1);
    else
        m_readers.fetch_sub(1);
}

void CMp3Info::RestartScan()
{
    m_rescanRequested.store(true);
    if (CSongFrameIndex* index = RetainExistingIndex()) {
        index->Reset();
        index->Release();
    }
    SetInfoValid(false);
    PostAppMessageHolding(kSignalBufferReader, reinterpret_cast<intptr_t>(static_cast<CSongInfo*>(this)), this, this);
}

void CMp3Info::LoseSync(const char16_t* message)
{
    if (!IsCorrupt()) {
        SetCorrupt(true, message);
        m_syncLostCorrupt.store(true);
    }
    SetInfoValid(false);
    if (!HasOverview()) {
        SetHasOverview(true);
        m_syncLostOverview.store(true);
    }
    RestartScan();
}

// ---- The stored index

bool CMp3Info::ReadStoredFrameIndex(const uint8_t* p, size_t length)
{
    if (!p || length < kStoredHeaderBytes)
        return false;
    char text[21];
    memcpy(text, p, 20);
    text[20] = 0;
    const double bitrate = strtod(text, nullptr);
    memcpy(text, p + 20, 20);
    text[20] = 0;
    const double rate = strtod(text, nullptr);
    const uint32_t byteSize = SevenBit(p + 44, 4);
    const uint32_t n = SevenBit(p + 48, 4);
    if (n == 0 || kStoredHeaderBytes + 2 * size_t(n) > length)
        return false;
    const uint8_t* deltas = p + kStoredHeaderBytes;
    // The first frame is the base; every later one lies after its predecessor.
    if (SevenBit(deltas, 2) != 0)
        return false;
    for (uint32_t i = 1; i < n; ++i)
        if (SevenBit(deltas + 2 * i, 2) == 0)
            return false;

    int layer = m_layer.load(), rateIndex = m_rateIndex.load(), version = m_versionBit.load();
    int mode = m_channelMode.load();
    bool stereo = IsStereo();
    const size_t rest = length - kStoredHeaderBytes - 2 * size_t(n);
    if (rest >= kStoredTrailerBytes) {
        const uint8_t* t = deltas + 2 * size_t(n);
        if (t[0] < 1 || t[0] > 3 || t[1] > 2 || t[2] > 1 || t[3] > 1 || t[4] > 3)
            return false;
        layer = t[0];
        rateIndex = t[1];
        version = t[2];
        stereo = t[3] != 0;
        mode = t[4];
        if (std::fabs(rate - mpeg::SampleRate(version, rateIndex)) > 0.5)
            return false;
    }
    if (!(bitrate >= 0) || !std::isfinite(bitrate))
        return false;

    if (CSongFrameIndex* index = RetainExistingIndex()) {
        uint32_t* offsets = new uint32_t[n];
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; ++i)
            offsets[i] = sum += SevenBit(deltas + 2 * i, 2);
        index->SetOffsets(offsets);
        index->SetFrameCount(n);
        index->Release();
    }
    m_averageBitrate.store(bitrate);
    m_byteSize.store(int32_t(byteSize));
    m_layer.store(layer);
    m_rateIndex.store(rateIndex);
    m_versionBit.store(version);
    m_channelMode.store(mode);
    SetStereo(stereo);
    m_streamRate.store(layer ? double(mpeg::SampleRate(version, rateIndex)) : rate);
    m_totalFrames.store(n);
    SetSampleCount(double(GetSamplesPerFrame()) * n);
    SetSampleRateValue(m_streamRate.load());
    PublishTexts(false);
    return true;
}

bool CMp3Info::BuildStoredFrameIndex(std::vector<uint8_t>* body)
{
    if (!body || !ArePropertiesKnown())
        return false;
    CSongFrameIndex* index = RetainExistingIndex();
    if (!index)
        return false;
    const uint32_t n = index->GetFrameCount();
    const int layer = m_layer.load();
    const uint64_t total = uint64_t(GetSamplesPerFrame()) * n;
    const int32_t byteSize = m_byteSize.load();
    bool ok = index->IsValid() && n > 0 && n < kSevenBitLimit && layer >= 1 && layer <= 3 && total < kSevenBitLimit &&
              byteSize >= 0 && uint32_t(byteSize) < kSevenBitLimit;
    if (ok) {
        body->assign(kPayloadHeaderSize + kStoredHeaderBytes + 2 * size_t(n) + kStoredTrailerBytes, 0);
        uint8_t* b = body->data();
        CMarkersCodec::WriteHeader(b, kFrameIndexDescription, 1, 2);
        uint8_t* p = b + kPayloadHeaderSize;
        char text[64];
        snprintf(text, sizeof text, "%019f", m_averageBitrate.load());
        memcpy(p, text, std::min<size_t>(strlen(text), 19));
        snprintf(text, sizeof text, "%019f", m_streamRate.load());
        memcpy(p + 20, text, std::min<size_t>(strlen(text), 19));
        PutSevenBit(p + 40, uint32_t(total), 4);
        PutSevenBit(p + 44, uint32_t(byteSize), 4);
        PutSevenBit(p + 48, n, 4);
        uint32_t previous = index->GetFrameOffset(0);
        for (uint32_t i = 0; ok && i < n; ++i) {
            uint32_t offset = index->GetFrameOffset(i);
            uint32_t delta = offset - previous;
            // A gap the 14-bit field cannot hold, or an index that changed under us, is not stored.
            ok = i == 0 ? delta == 0 : (delta > 0 && delta < kDeltaLimit);
            PutSevenBit(p + kStoredHeaderBytes + 2 * i, delta, 2);
            previous = offset;
        }
        ok = ok && index->GetFrameCount() == n && index->IsValid();
        uint8_t* t = p + kStoredHeaderBytes + 2 * size_t(n);
        t[0] = uint8_t(layer);
        t[1] = uint8_t(m_rateIndex.load() & 0x7F);
        t[2] = uint8_t(m_versionBit.load() ? 1 : 0);
        t[3] = uint8_t(IsStereo() ? 1 : 0);
        t[4] = uint8_t(m_channelMode.load() & 0x7F);
    }
    index->Release();
    if (!ok)
        body->clear();
    return ok;
}

int64_t CMp3Info::FindFirstFrame(FILE* file, CThreadedTask* reader)
{
    FileWindow window;
    window.file = file;
    window.fileSize = MeasureSize(file);
    int64_t at = AudioStart(window);
    bool infoChecked = false;
    for (int searched = 0;; ++at) {
        if (++searched % kSearchBytesPerStep == 0 && reader && reader->IsStopped())
            return -1;
        uint8_t bytes[4];
        if (!window.Get(at, bytes, 4))
            return -1;
        FrameHeader header;
        if (!ReadFrameAt(window, at, &header) || !IsConfirmedFrame(window, at, Be32(bytes), header))
            continue;
        if (!infoChecked) {
            infoChecked = true;
            if (IsInfoFrame(window, at, header)) {
                at += 4 + header.frameSize - 1;
                continue;
            }
        }
        return at;
    }
}

void CMp3Info::AcquireFrameIndex(CThreadedTask* reader)
{
    CSongFrameIndex* index = RetainExistingIndex();
    if (!index)
        return;
    auto stopped = [reader] { return reader && reader->IsStopped(); };
    bool attempted = false;
    while (!index->IsValid() && !stopped() && !m_rescanRequested.load() && !attempted) {
        if (m_tagLockOwner.load() == GetCurrentThreadId() || !m_tagLock.TryLock()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        m_tagLockOwner.store(GetCurrentThreadId());
        attempted = true;
        if (!index->IsValid() && !stopped() && !m_rescanRequested.load()) {
            index->Reset();
            SetInfoValid(false);
            if (FILE* file = OpenHandle()) {
                std::vector<uint8_t> payload;
                Vorlan::CFileReader tagReader(file);
                tagReader.SeekSet(0);
                if (GetTagFile()->ReadFrameIndex(&tagReader, &payload) &&
                    ReadStoredFrameIndex(payload.data(), payload.size()) && GetLayer() != 0) {
                    int64_t first = FindFirstFrame(file, reader);
                    // The stored offsets must land on frames of this file: the second and the last are
                    // checked (the reader notices any other difference while it plays).
                    const uint32_t n = index->GetFrameCount();
                    FileWindow window;
                    window.file = file;
                    window.fileSize = MeasureSize(file);
                    FrameHeader header;
                    bool fits = first >= 0 && first <= INT32_MAX && n > 0;
                    if (fits) {
                        index->SetBaseOffset(uint32_t(first));
                        index->SetValid(true);
                        fits = (n < 2 || ReadFrameAt(window, index->GetFrameOffset(1), &header)) &&
                               ReadFrameAt(window, index->GetFrameOffset(n - 1), &header);
                    }
                    if (!fits)
                        index->Reset();
                }
                CloseHandle(file);
            }
            if (index->IsValid()) {
                SetScanProgress(1.0f);
                SetInfoValid(true);
            }
        }
        UnlockTags(true);
    }
    if ((!index->IsValid() || GetLayer() == 0) && !stopped())
        RestartScan();
    index->Release();
}
