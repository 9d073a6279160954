#pragma once
// CMp3Info: the track record of an MPEG audio file. Reading the info reads the ID3v1 and ID3v2 tags
// only; the stream's properties (version, layer, rate, channel mode, average bitrate, length) and the
// frame index (the byte offset of every audio frame, with which the reader seeks) come from a walk
// over every frame, run in small steps as the song's task, or from the index stored in the file's
// ID3v2 tag by an earlier walk. After a walk the song is queued for a tag write so that the new index
// is stored and the next load skips the walk.
//
// The frame index starts at the first audio frame: an encoder's "Xing", "Info" or "VBRI" frame at the
// start is neither indexed nor counted in the length.
//
// Thread: ReadInfo, ReadTags and ReadStoredOverview on whichever thread reads the song; DoTask on the
// song's reader thread or the library's song task thread (the walk lock keeps one walk step at a
// time); AcquireFrameIndex on a starting reader's thread. The stream properties are atomics, so the
// reader and the tag writer read them from any thread.

#include "foundation/lock.h"
#include "metadata/id3_tag_file.h"
#include "metadata/song_info.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

class CMp3Info;
class CSongFrameIndex;
class CThreadedTask;

// The ID3v2 tag of an MP3 file: the tag code of the metadata layer plus the stored frame index.
class CMp3TagFile : public CID3TagFile {
public:
    explicit CMp3TagFile(CMp3Info* owner) : m_owner(owner) {}

protected:
    bool BuildFrameIndexBody(CSongInfo* song, std::vector<uint8_t>* body) override;

private:
    CMp3Info* m_owner;
};

class CMp3Info : public CSongInfo {
public:
    static constexpr const char16_t* kInvalidAudioMessage = u"Corrupt file: This file contains invalid audio data";
    static constexpr const char16_t* kNoFramesMessage = u"Corrupt file: This mp3 contains no valid frames";
    static constexpr const char16_t* kMultipleLayersMessage = u"Unsupported file: This mp3 contains multiple layers";
    // Frames a walk step handles while a reader waits for the song, and otherwise.
    static constexpr int kLoadedWalkBudget = 200;
    static constexpr int kIdleWalkBudget = 20;

    CMp3Info(int driveId, const char16_t* path, bool setDateAdded);
    ~CMp3Info() override;

    // Returns: true for a visible path of more than 4 units ending in ".mp3" in any case.
    static bool IsMp3File(const char16_t* path);

    // Reads the tags (ID3v1, then ID3v2 over it); no frame is read.
    void ReadInfo() override;
    CSongReader* CreateBufferReader(void* blockCache, bool realTime) override;
    CTagWriter* CreateTagWriter() override;
    // The handles are opened by the operations that need them.
    bool OpenFile() override { return false; }
    // Closes the walk handle (a running walk starts again on its next step).
    void CloseFile() override;
    void ReleaseFile() override { CloseFile(); }
    // One step of the index work: a walk step while the index is not valid, else publishing the
    // results (texts, sample count and rate, the info-valid flag) and queuing the index to be stored.
    void DoTask() override;
    bool SupportsID3() override { return true; }
    // The base reading, then the embedded pictures' location. Returns: false when the tags are busy.
    bool ReadTags() override;
    void ReadStoredOverview() override;
    // Whether a finished walk queues a tag write that stores the index (default true).
    void SetWriteTagsAfterScan(bool flag) override { m_storingAllowed.store(flag); }
    // The index is out of step with the file: invalidates it and has it walked again.
    void RestartScan() override;
    // The reader found the index out of step with the frames: marks the song corrupt with `message`
    // (an earlier message stays), keeps the overview from being filled meanwhile and has the index
    // walked again. A walk that then ends well takes back what this call changed.
    void LoseSync(const char16_t* message);
    bool BeginScan() override { return m_taskLock.TryLock(); }
    void EndScan() override { m_taskLock.Unlock(); }
    // Grows with the time since any MP3 song's task last ran, eight times faster while a reader waits
    // for this song.
    float GetPriority(uint32_t now) override;

    // Attaches or detaches a reader (its walk steps are larger and its priority higher).
    void SetReaderAttached(bool attached);

    // ---- The stream's properties.
    double GetAverageBitrate() const { return m_averageBitrate.load(); }
    int32_t GetByteSize() const { return m_byteSize.load(); }
    double GetStreamSampleRate() const { return m_streamRate.load(); }
    int GetLayer() const { return m_layer.load(); }
    int GetSampleRateIndex() const { return m_rateIndex.load(); }
    int GetVersionBit() const { return m_versionBit.load(); }
    int GetChannelMode() const { return m_channelMode.load(); }
    int GetSamplesPerFrame() const;
    uint32_t GetTotalFrames() const { return m_totalFrames.load(); }
    // Made on first use: a library holds many songs whose tags are never read this run.
    CMp3TagFile* GetTagFile();
    // The tag lock, held while the tag file object is used (reading the tags, taking the stored index,
    // writing). A thread that holds it already (a tag write that reads the stored overview) goes on
    // without taking it again. Returns: whether this call took it; UnlockTags is given that answer.
    bool LockTags();
    void UnlockTags(bool taken);

    // ---- The index.
    // The walk: at most `budget` frames (and a bounded number of bytes of search) per call.
    // Returns: true when the walk finished in this call.
    bool ScanFrames(int budget);
    // What a starting reader does first: takes the index stored in the tag when the file has one and
    // its first frame is found where it says, else asks for a walk. `reader` gives the stop flag and the
    // wake signal to wait on while the tags are busy.
    void AcquireFrameIndex(CThreadedTask* reader);
    // Takes the stored index payload (the bytes after the version bytes) into the song's frame index
    // (offsets and count; not yet valid, base 0) and the stream properties. Returns: false, nothing
    // taken, for a payload that is cut short, holds no frame, offsets that do not grow or a trailer
    // that names no valid layer, sample-rate index, version or channel mode.
    bool ReadStoredFrameIndex(const uint8_t* payload, size_t length);
    // The stored index body (header included) of the current index. Returns: false when there is no
    // valid index with frames, the properties are not known yet, or a value does not fit its field
    // (frames more than 16383 bytes apart, more than 2^28 frames or bytes).
    bool BuildStoredFrameIndex(std::vector<uint8_t>* body);

private:
    struct Walk;
    // A reference on the song's frame index when it has one (the caller releases it), else null.
    CSongFrameIndex* RetainExistingIndex();
    // Opens the song's file "rb" with a 64 KB buffer, counted as a file access. Null on failure.
    FILE* OpenHandle();
    void CloseHandle(FILE* file);
    // Reads both tags under the tag lock. Returns: whether either was found.
    bool ReadFileTags();
    void FinishWalk();
    // Finds the first audio frame from the audio start. Returns: its offset, or -1.
    int64_t FindFirstFrame(FILE* file, CThreadedTask* reader);
    // The bitrate, length and sample-rate texts (and, with `withSize`, the size text and field 12).
    void PublishTexts(bool withSize);
    bool IsReaderAttached() const { return m_readers.load() > 0; }

    std::atomic<CMp3TagFile*> m_tagFile{nullptr};
    CCompactLock m_tagLock;
    std::atomic<uint32_t> m_tagLockOwner{0};
    CCompactLock m_walkLock;
    CCompactLock m_taskLock;
    Walk* m_walk = nullptr;  // guarded by the walk lock
    std::atomic<int> m_readers{0};
    std::atomic<bool> m_rescanRequested{false};
    // What the last lost synchronisation changed, taken back by the walk that repairs it.
    std::atomic<bool> m_syncLostCorrupt{false};
    std::atomic<bool> m_syncLostOverview{false};
    std::atomic<bool> m_indexToStore{false};
    std::atomic<bool> m_storingAllowed{true};
    std::atomic<int> m_layer{0};
    std::atomic<int> m_rateIndex{0};
    std::atomic<int> m_versionBit{0};
    std::atomic<int> m_channelMode{0};
    std::atomic<double> m_averageBitrate{0.0};
    std::atomic<double> m_streamRate{0.0};
    std::atomic<int32_t> m_byteSize{0};
    std::atomic<uint32_t> m_totalFrames{0};
};

// The sizes of an MPEG audio frame from its header word: bytes after the 4 header bytes and the bitrate
// in bits per second. Layer II at the MPEG-2 rates is not halved (ISO/IEC 13818-3); the decoder reads
// frames with the same rule. Returns: false for a header this program does not read.
bool GetMp3FrameLength(uint32_t headerWord, int32_t* length, int32_t* bitrate);
