#pragma once
// CSongInfo: the record of one audio file as the decks, the library, the tag readers and writers and
// the screens see it: its library fields (it is itself a CSongEntryData), its paths, audio properties,
// cue points and loops, beat grid, waveform overview, frame index, gain and status. Each format
// (MP3, WAV, Ogg Vorbis, AIFF, movie, audio CD) subclasses it and fills it from its file.
//
// Memory: a library holds one record per file, so everything a song may never need (markers, the
// beat-grid holder, the info signal, rarely set texts) is made on first use. The full path is field 2,
// the location field 3 and the file name field 4; their lower-case forms are the search copies.
//
// Thread: records are shared by the main thread, the decks' reader threads, the analysers, the drive
// containers and the tag-writing thread. Every field setter holds the process-wide song-info lock
// (SongInfoLock) for its duration; search copies are guarded by the record's field lock as well;
// counters, flags, numbers and gains are atomics. Pointers to texts stay valid until that text is set
// again. Messages to the screens are posted to the main thread, never sent from other threads.

#include "bus/message_dispatcher.h"
#include "foundation/lock.h"
#include "foundation/task.h"
#include "metadata/song_entry_data.h"
#include "metadata/song_marker.h"
#include "metadata/song_reader.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

class CBeatGrid;
class CBeatGridHolder;
class CSongFrameIndex;
class CSongOverview;
class CTagWriter;

// The process-wide lock every field setter takes; it comes before any beat-grid holder lock.
CLock& SongInfoLock();
// Taken by the format classes while they create or drop the on-demand locks of their files.
CLock& SongLazyLockGuard();
// Guards the links from songs to their overviews and frame indexes against the last release.
CLock& SongDataLinkLock();

// Status bits of library field 65.
enum SongStatusBit : int32_t {
    kStatusUnsupported = 1,
    kStatusGridLocked = 2,
    kStatusFromiTunes = 4,
    kStatusCorrupt = 8,
    kStatusMissing = 16,
    kStatusVideo = 64,
    kStatusVideoTrack = 128,
    kStatusReadOnly = 256,
};

// File types (the library files name them "mp3", "wave", "oggvorbis", "aiff", "quicktime",
// "streaming" and "unknown").
enum SongFileType : int32_t {
    kFileTypeNone = 0,
    kFileTypeMp3 = 1,
    kFileTypeWave = 2,
    kFileTypeOggVorbis = 3,
    kFileTypeAiff = 4,
    kFileTypeQuickTime = 5,
    kFileTypeStreaming = 6,
};

// One byte block kept from a stored marker payload that the reader did not understand.
struct CKeptMarkerEntry {
    int32_t length;
    uint8_t* bytes;
};

constexpr int kSongCuePoints = 32;
constexpr int kSongMainCuePoints = 5;
constexpr int kSongLoops = 10;
constexpr int kSongLoopLinks = 3;
constexpr double kMaxSongGain = 16.0;  // about +24.08 dB

// The length text "mm:ss.hh" of a length in seconds, rounded to hundredths before minutes and seconds are
// split; not finite or negative reads "00:00.00".
std::u16string SongLengthText(double seconds);

class CSongInfo : public CSongEntryData, public CTask, public CMessageReceiver {
public:
    // Nothing is read from the file. `path` is copied.
    CSongInfo(int driveId, const char16_t* path, bool setDateAdded);
    ~CSongInfo() override;
    // Made inside a CEntryPool scope (a loader's), the record and its fields are cut from the pool.
    static void* operator new(size_t bytes);
    static void operator delete(void* song);

    // The last release runs OnLastRelease(false) before the record is deleted.
    void OnFinalRelease() override;

    // The record as a task: its run step is a scan step, starting it is OnAcquire and stopping it
    // OnLastRelease; its name is the file name, or "unknown song".
    void Run() override { DoTask(); }
    bool Start() override { return OnAcquire(); }
    bool Stop(bool option) override { return OnLastRelease(option); }
    const char16_t* GetName() override;

    // ---- Operations the formats supply (base behaviour in the .cpp).
    // Reads the file's properties and tags. The formats call, around their own reading: CheckMissing,
    // UpdateFileTime, the property setters, SetInfoValid, SetCorrupt on damage and, at the end of a
    // normal read, SetInfoRead, SetTagsRead and SetTitleFromFileName.
    virtual void ReadInfo();
    // The reader that decodes the song into `blockCache` (the player's block cache, or null for a
    // reader without one). Base: none.
    virtual CSongReader* CreateBufferReader(void* blockCache, bool realTime);
    virtual CTagWriter* CreateTagWriter();
    virtual bool OpenFile();
    virtual void CloseFile();
    virtual void ReleaseFile();
    virtual void OnTagRewritten(int value);
    // One step of the file scan (reader thread, while the info is not valid). Base: ReleaseUse.
    virtual void DoTask();
    virtual bool OnAcquire();
    virtual bool OnLastRelease(bool flag);
    virtual bool SupportsID3();
    virtual bool IsFileBased();
    // Base: resets the embedded picture reference and answers true.
    virtual bool ReadTags();
    virtual void SetWriteTagsAfterScan(bool flag);
    // Handles no application message.
    bool Receive(int message, intptr_t value, void* sender) override;
    // Loads the overview stored with the file into the record's CSongOverview.
    virtual void ReadStoredOverview() = 0;
    virtual void RestartScan();
    virtual bool BeginScan();
    virtual void EndScan();

    // ---- Paths and fields.
    // Takes ownership of `path` (new[]); rebuilds the location, file name, search copies and hash.
    virtual void SetPath(char16_t* path);
    // Stores `text` (ownership passes; freed after storing) as field `id` with its lower-case search
    // copy; null removes both. Pre: the caller holds the song-info lock.
    virtual void SetTextField(char16_t* text, int id);
    virtual void SetAlbum(char16_t* text);
    virtual void SetArtist(char16_t* text);
    virtual void SetBPMText(char16_t* text);
    virtual void SetBitrate(char16_t* text);
    // 8-bit text; not taken over.
    virtual void SetCommentLanguage(const char* text);
    virtual void SetCommentDescriptor(char16_t* text);
    virtual void SetComment(char16_t* text);
    virtual void SetComposer(char16_t* text);
    virtual void SetDateAdded(int32_t seconds);
    virtual void SetGenre(char16_t* text);
    virtual void SetGrouping(char16_t* text);
    virtual void SetLabel(char16_t* text);
    virtual void SetLength(char16_t* text);
    // The length text "mm:ss.hh" of a length in seconds, rounded to hundredths before minutes and
    // seconds are split (59.999 s reads "01:00.00", never "00:60.00"); not finite or negative reads 0.
    void SetLengthSeconds(double seconds);
    virtual void SetRemixer(char16_t* text);
    virtual void SetSampleRate(char16_t* text);
    virtual void SetSize(char16_t* text);
    virtual void SetTitle(char16_t* text);
    virtual void SetYear(char16_t* text);
    virtual void SetBPM(double bpm);
    virtual void UpdateBPMFromBeatGrid();
    virtual void SetVideoTrack(CSongInfo* other);
    virtual void SetVideoTrackPath(const char16_t* relativePath);
    virtual void SetVideoEffects(const char16_t* text);
    virtual void SetKey(char16_t* text);
    // The holder takes the grid over.
    virtual void SetBeatGrid(CBeatGrid* grid);
    virtual void SetBeatGridLocked(bool locked, bool persist);
    virtual bool IsBeatGridLocked();
    virtual bool UsesMetadataSidecar();
    virtual bool IsUnsupported();
    // Message and detail are copied.
    virtual void SetUnsupported(bool unsupported, const char16_t* message, const char16_t* detail);
    virtual void SetUnsupportedUTF8(bool unsupported, const char* message);
    virtual void CopyFromLibraryEntry(CSongInfo* entry);
    virtual bool IsExcludedFromDatabase();
    virtual bool GetNewLoopFlag();

    // ---- Filling a record that no other thread can reach yet (just made by a loader and not yet
    // handed to a library, list, deck or task): the same results as the setters, without their locks.
    // A text field from the first `units` units of `text` (up to a zero unit) with its search copy;
    // the BPM text also sets the BPM and the rounded BPM text. A null text removes the field.
    void FillText(int id, const char16_t* text, int units);
    // A number field as its setter stores it: kFieldDateAdded (SetDateAdded), kFieldTrackNumber
    // (SetTrackNumber), kFieldLabelColor (SetLabelColor without persisting) or kFieldByteSize.
    void FillNumber(int id, int32_t value);
    // The flags a library file keeps, as SetMissing, SetFromiTunes and SetReadOnly set them.
    void FillMissing(bool v);
    void FillFromiTunes(bool v);
    void FillReadOnly(bool v);

    // Identity.
    const char16_t* GetPath();
    static const char16_t* GetFullPath(CSongInfo* song) { return song ? song->GetPath() : nullptr; }
    const char16_t* GetFileName();
    const char16_t* GetLocation() { return GetText(kFieldLocation); }
    const char16_t* GetLowerCaseFileName() { return GetSearchText(kFieldFileName); }
    const char16_t* GetLowerCaseLocation() { return GetSearchText(kFieldLocation); }
    int GetPathHash() const { return m_pathHash.load(); }
    int GetDriveId() const { return m_driveId.load(); }
    // Returns: the drive root (shared by the drive's songs and kept for the life of the process), or null.
    const char16_t* GetDriveRoot() const { return m_driveRoot.load(); }
    void UpdateDriveRoot();
    int GetFileType() const { return m_fileType; }
    double GetLengthMs() const;
    double GetSampleCount() const { return m_sampleCount.load(); }
    double GetSampleRate() const { return m_sampleRate.load(); }
    double SamplesToMs(double samples) const;
    void SetSampleCount(double frames) { m_sampleCount.store(frames); }
    void SetSampleRateValue(double rate) { m_sampleRate.store(rate); }
    bool IsStereo() const { return Flag(kFlagStereo); }
    void SetStereo(bool stereo) { SetFlag(kFlagStereo, stereo); }
    bool ArePropertiesKnown() const { return Flag(kFlagInfoValid); }
    void SetInfoValid(bool valid) { SetFlag(kFlagInfoValid, valid); }
    uint8_t GetFormatByte() const { return m_formatByte.load(); }
    void SetFormatByte(uint8_t value) { m_formatByte.store(value); }
    float GetScanProgress();
    void SetScanProgress(float progress);
    // The relocator waits on it after asking the main thread to read the record.
    CSync& GetInfoSignal();

    // Fields.
    double GetBPM() const { return m_bpm.load(); }
    void SetTrackNumber(int32_t n);
    int32_t GetTrackNumber() const { return m_trackNumber.load(); }
    void SetDiscNumber(int32_t n) { m_discNumber.store(n); }
    int32_t GetDiscNumber() const { return m_discNumber.load(); }
    void SetTitleFromFileName();
    void SetLabelColor(uint32_t rgb, bool persist);
    uint32_t GetLabelColor() const { return m_labelColor.load(); }
    bool HasVideoTrack() { return GetRaw(kFieldVideoRelativePath) != nullptr; }
    bool HasVideoTrackPath() { return GetRaw(kFieldVideoPath) != nullptr; }
    void SetStatusBit(int32_t bit, bool on);
    int32_t GetStatus();
    // The returned text may be replaced (and freed) by a setter on another thread: only a caller that
    // holds the song-info lock, or that no other thread can race, reads it.
    const char16_t* GetFieldValue(int id) { return GetText(id); }
    // The field's text copied under the song-info lock that every field setter holds: safe to call
    // while another thread (a deck's reader, a tag read) sets the field. Empty when there is none.
    std::u16string CopyFieldValue(int id);
    // The same for CEntry readers (the library's tables measure and draw through it).
    bool CopyText(int id, std::u16string* out) override;
    // Returns: a new copy (delete[]) of the field's search copy, or null.
    char16_t* CopyFieldText(int id);
    int32_t GetDateAdded();

    // Flags.
    bool IsInfoRead() const { return Flag(kFlagInfoRead); }
    void SetInfoRead(bool v = true) { SetFlag(kFlagInfoRead, v); }
    bool IsInLibrary() const { return Flag(kFlagInLibrary); }
    void SetInLibrary(bool v) { SetFlag(kFlagInLibrary, v); }
    bool IsEnabled() const { return Flag(kFlagEnabled); }
    bool IsPlayed() const { return Flag(kFlagPlayed); }
    // The former value moves to the previous-played flag.
    void SetPlayed(bool played);
    bool WasPlayed() const { return Flag(kFlagPreviousPlayed); }
    // The played flag as the song database file holds it: read from the file and written back
    // unchanged, whatever is marked as played meanwhile.
    bool GetStoredPlayed() const { return Flag(kFlagStoredPlayed); }
    void SetStoredPlayed(bool v) { SetFlag(kFlagStoredPlayed, v); }
    bool IsTrackLooping() const { return Flag(kFlagTrackLooping); }
    void SetTrackLooping(bool v) { SetFlag(kFlagTrackLooping, v); }
    bool AreTagsRead() const { return Flag(kFlagTagsRead); }
    void SetTagsRead() { SetFlag(kFlagTagsRead, true); }
    // The file is behind the record: the last tag write of the song did not reach its file (the file
    // was gone, read-only or its tag damaged, or its format has no writer). Reading the file again
    // would put its older values over the newer ones, so the song is not free for such a read
    // (IsSongFree) until a whole write reaches the file. Known for this run only.
    bool AreTagsUnwritten() const { return Flag(kFlagTagsUnwritten); }
    void SetTagsUnwritten(bool v) { SetFlag(kFlagTagsUnwritten, v); }
    bool GetLibraryFlag() const { return Flag(kFlagLibrary); }
    void SetLibraryFlag(bool v) { SetFlag(kFlagLibrary, v); }
    // The re-analysis mark: the batch analyser panel sets it on every library song before it has
    // them all analysed again, and clears it before an ordinary run.
    bool GetReanalyseFlag() const { return Flag(kFlagReanalyse); }
    void SetReanalyseFlag(bool v) { SetFlag(kFlagReanalyse, v); }
    bool HasOverview() const { return Flag(kFlagHasOverview); }
    void SetHasOverview(bool v) { SetFlag(kFlagHasOverview, v); }
    int16_t GetSbavValue() const { return m_dbValue.load(); }
    void SetSbavValue(int16_t v) { m_dbValue.store(v); }
    int16_t GetAnalysisVersion() const { return m_analysisVersion.load(); }
    void SetAnalysisVersion(int16_t v) { m_analysisVersion.store(v); }
    // "major.minor" to major << 8 | minor; nothing when a part is missing.
    void SetAnalysisVersionText(const char16_t* text);
    const char16_t* GetiTunesId();
    void SetiTunesId(char16_t* id);
    bool IsFromiTunes() const { return Flag(kFlagFromiTunes); }
    void SetFromiTunes(bool v);
    bool IsVideo() const { return Flag(kFlagVideo); }
    void SetIsVideo(bool v);
    bool IsReadOnly() const { return Flag(kFlagReadOnly); }
    void SetReadOnly(bool v);
    // 0 Apple Lossless, 1 codec not supported, 2 other.
    void SetCodecName(const char16_t* name);
    int GetCodecClass() const { return m_codecClass.load(); }
    void* GetAudioCD();
    void SetAudioCD(void* cd);

    // Embedded picture chosen by the tag reader.
    void SetArtFrameOffset(int32_t v);
    int32_t GetArtFrameOffset();
    void SetArtDataOffset(int32_t v);
    int32_t GetArtDataOffset();
    void SetArtPictureType(int32_t v);
    int32_t GetArtPictureType();
    // A picture stored unsynchronised: the end of its bytes in the file (-1: stored as it is).
    void SetArtUnsynchronisedEnd(int32_t end);
    int32_t GetArtUnsynchronisedEnd();
    // A picture stored unsynchronised, read from `file` (the song's file): a temporary stream of
    // its decoded bytes at their start. Returns: null when there is none or it cannot be read.
    FILE* DecodeUnsynchronisedArt(FILE* file);
    // A copy of `mime` is kept; the getter answers the empty text when none is set.
    void SetArtMimeType(const char16_t* mime);
    const char16_t* GetArtMimeType();

    // ---- Reading.
    // Re-reads the record and compares its library fields with a snapshot taken before. Returns:
    // true (and asks the library to rewrite the record) when a field changed.
    bool CheckTagsChanged();
    // Returns: the missing flag, looked up on disk for a file-based record.
    bool CheckMissing();
    // Whether the song's file is a regular file this user can read. One that is not (a folder, a FIFO,
    // a device, or a file without read permission) marks the song unsupported with the reason; a file
    // that can be read again clears that mark. Returns: true when it can be read (and for songs that
    // are not files).
    bool CheckReadable();
    bool IsMissing() const { return Flag(kFlagMissing); }
    // The missing flag as a library file stored it (no look on disk).
    void SetMissing(bool v)
    {
        SetFlag(kFlagMissing, v);
        SetStatusBit(kStatusMissing, v);
    }
    int32_t UpdateFileTime();
    int32_t GetFileTime() const { return m_fileTime.load(); }
    void SetFileTime(int32_t t) { m_fileTime.store(t); }

    // ---- Use and file-access counts.
    void AddUse();
    void ReleaseUse();
    int GetUseCount() const { return m_useCount.load(); }
    void BeginFileAccess();
    void EndFileAccess();
    // Opens the song's file for reading with a 64 KiB buffer and counts the access until
    // CloseFileForReading. With `size`, also measures the file and refuses one over 2 GB (marked corrupt
    // with the reason). Returns: null when the file cannot be opened or is refused.
    FILE* OpenFileForReading(int64_t* size = nullptr);
    // Closes a file from OpenFileForReading and ends its access; null is ignored.
    void CloseFileForReading(FILE* file);
    bool IsFileBusy() const { return m_accessCount.load() > 0; }

    // ---- Stored overview and frame index (made on first use; references taken by the users).
    CSongOverview* GetOverview();
    CSongOverview* RetainOverview();
    void ReleaseOverview();
    // Called by the overview's last release.
    void ClearOverviewLink(CSongOverview* overview);
    CSongFrameIndex* GetFrameIndex();
    CSongFrameIndex* RetainFrameIndex();
    void ReleaseFrameIndex();
    void ClearFrameIndexLink(CSongFrameIndex* index);

    // ---- Gain.
    double GetGainDb() const;
    // Ignored above 16.0; sets the playback and the track gain.
    void SetGain(double linear);
    void SetGainDb(double db);
    void SetPlaybackGain(double linear) { m_playbackGain.store(linear); }
    double GetPlaybackGain() const { return m_playbackGain.load(); }
    double GetTrackGain() const { return m_trackGain.load(); }
    // 0 is stored as -0.001.
    void SetAutoGain(double db);
    double GetAutoGain() const { return m_autoGainDb.load(); }
    void SetAutoGainAdjust(double v) { m_autoGainAdjust.store(v); }
    double GetAutoGainAdjust() const { return m_autoGainAdjust.load(); }
    bool HasAutoGain() const { return Flag(kFlagHasAutoGain); }
    void SetHasAutoGain(bool v) { SetFlag(kFlagHasAutoGain, v); }
    bool HasAutoBPM() const { return Flag(kFlagHasAutoBPM); }
    void SetHasAutoBPM(bool v) { SetFlag(kFlagHasAutoBPM, v); }

    // ---- Cue points and loops. Each change queues a markers write and announces kSongMarkerChanged
    // (posted to the main thread). Marker records are changed under the record's field lock, from any
    // thread (a controller's pads set cues on the MIDI thread); code that may run beside a change reads
    // a record's values with ReadMarker or ReadCuePoint, which take the same lock.
    struct MarkerValues {
        uint8_t kind = CSongMarker::kUnset;
        int32_t start = -1;
        int32_t end = -1;
        uint32_t color = 0;
        bool locked = false;
    };
    // The values of marker `index` (numbered as GetMarker) read together; a record not made yet, or an
    // index out of range, reads as not set.
    MarkerValues ReadMarker(int index);
    MarkerValues ReadCuePoint(int index)
    {
        return index >= 0 && index < kSongCuePoints ? ReadMarker(index + kSongLoops) : MarkerValues{};
    }
    CSongMarker* GetCuePoint(int index);
    // 0 to 9 the loops, 10 to 41 the cue points.
    CSongMarker* GetMarker(int index);
    void SetCuePoint(int32_t startMs, uint32_t color, uint8_t kind, int index);
    int AddCuePoint(int32_t startMs, uint32_t color, uint8_t kind);
    void SetCuePointAtSample(double sample, uint32_t color, uint8_t kind, int index);
    int AddCuePointAtSample(double sample, uint32_t color, uint8_t kind);
    void SetCueName(int index, const char16_t* text);
    // Recolours set cue point `index`: only the record changes; the caller queues the markers write and
    // announces the change. Returns: false when the cue point is not set (nothing changes).
    bool SetCueColor(int index, uint32_t color);
    void ClearCuePoint(int index);
    void ClearCueLoop(int index);
    int AddLoop(int32_t startMs, int32_t endMs, uint32_t color);
    void SetLoop(int32_t startMs, int32_t endMs, uint32_t color, int index);
    // The deck's store of its loop into loop record `index` (kind loop): only the record changes; the
    // deck queues the markers write and announces the change itself.
    void StoreLoopValues(int index, int32_t startMs, int32_t endMs, uint32_t color, bool locked);
    // Returns: the link slot (0 to 2) the loop was removed from, or 3 when it was not linked.
    int ClearLoop(int index);
    int FindCueForLoop(int loop);
    void SetLoopLink(int slot, int loop);
    int GetLoopLink(int slot);
    // Returns: the set main cue point nearest `ms`, or the spare record when none is set.
    CSongMarker* FindNearestCuePoint(int32_t ms);
    // The values of the main cue point FindNearestCuePoint gives for `ms`, read together; not set when
    // no main cue point is set.
    MarkerValues ReadNearestCuePoint(int32_t ms);
    void SortCuePoints();
    void RestoreCueOrder();
    void QueueMarkersWrite();

    // ---- Beat grid.
    CBeatGridHolder* GetBeatGridHolder();
    // A grid edit on a deck is finished: unless the grid is locked, the BPM follows the grid, the
    // visible lists are refreshed, and the grid is marked and queued to be stored.
    void CommitBeatGridEdit();

    // ---- Status.
    // The first message given while corrupt stays until the flag is cleared.
    void SetCorrupt(bool corrupt, const char16_t* message);
    bool IsCorrupt() const { return Flag(kFlagCorrupt); }
    const char16_t* GetCorruptMessage();
    const char16_t* GetUnsupportedMessage();
    const char16_t* GetUnsupportedDetail();

    // ---- Tag data kept for writing.
    void KeepMarkerEntry(const uint8_t* bytes, int32_t length);
    // Returns: the kept entries and their count, or null.
    const CKeptMarkerEntry* GetKeptMarkerEntries(int* count);
    void ClearKeptMarkerEntries();
    void SetArtFilePath(char16_t* path);
    const char16_t* GetArtFilePath();
    void SetSidecarArtPath(char16_t* path);
    // Without a path held, first asks the metadata manager to read the sidecar (kReadXMLMetadata).
    const char16_t* GetSidecarArtPath();
    // A copy of the picture path held from the song's sidecar, empty without one. Never reads the
    // sidecar (a read would put the file's cues over edits not written yet), so any thread may ask.
    std::u16string CopySidecarArtPath();

protected:
    void SetFileType(int32_t type) { m_fileType = type; }
    // Announces a marker change: posted to the main thread with the record as value and sender.
    void AnnounceMarkers();

private:
    // Stores a copy of `text` as field `id` (notified) under the song-info lock, for the fields kept
    // without a search copy.
    void SetLockedText(int id, const char16_t* text);
    enum FlagBit : uint32_t {
        kFlagInfoValid = 1u << 0,
        kFlagStereo = 1u << 1,
        kFlagInfoRead = 1u << 2,
        kFlagInLibrary = 1u << 3,
        kFlagEnabled = 1u << 4,
        kFlagMissing = 1u << 5,
        kFlagPlayed = 1u << 6,
        kFlagLibrary = 1u << 7,
        kFlagPreviousPlayed = 1u << 8,
        kFlagTrackLooping = 1u << 9,
        kFlagFromiTunes = 1u << 10,
        kFlagVideo = 1u << 11,
        kFlagHasOverview = 1u << 12,
        kFlagCorrupt = 1u << 13,
        kFlagReanalyse = 1u << 14,
        kFlagReadOnly = 1u << 15,
        kFlagHasAutoGain = 1u << 16,
        kFlagHasAutoBPM = 1u << 17,
        kFlagTagsRead = 1u << 18,
        kFlagUnsupported = 1u << 19,
        kFlagStoredPlayed = 1u << 20,
        kFlagTagsUnwritten = 1u << 21,
    };
    bool Flag(uint32_t f) const { return (m_flags.load() & f) != 0; }
    void SetFlag(uint32_t f, bool on)
    {
        if (on)
            m_flags.fetch_or(f);
        else
            m_flags.fetch_and(~f);
    }
    // Sets or clears `f`. Returns: true when it changed.
    bool ChangeFlag(uint32_t f, bool on);

    struct Markers;
    struct Extras;
    Markers* GetMarkers();
    static void DeleteMarkers(Markers* markers);
    Extras* GetExtras();
    void SetExtraText(char16_t* Extras::*field, char16_t* text);
    const char16_t* GetExtraText(char16_t* Extras::*field);
    void MarkersChanged(bool invalidate);
    // The path, its location, file name, search copies and hash, while no other thread can reach the record.
    void FillPath(const char16_t* path);
    // SetStatusBit for a record no other thread can reach yet.
    void FillStatusBit(int32_t bit, bool on);
    void SetVideoFileName(const char16_t* path);
    // The record's field lock. Records share a fixed set of locks (chosen by address), so a library of
    // many records pays nothing per record; no code holds two field locks at once.
    CLock& FieldLock();

    int32_t m_fileType = kFileTypeNone;
    std::atomic<int32_t> m_pathHash{0};
    std::atomic<int32_t> m_useCount{0};
    std::atomic<int32_t> m_accessCount{0};
    std::atomic<uint32_t> m_flags{kFlagEnabled};
    std::atomic<uint8_t> m_formatByte{0};
    std::atomic<int8_t> m_codecClass{2};
    std::atomic<int16_t> m_dbValue{0};
    std::atomic<int16_t> m_analysisVersion{0};
    std::atomic<uint16_t> m_driveId{0};
    std::atomic<uint32_t> m_labelColor{0xFFFFFF};
    std::atomic<int32_t> m_trackNumber{0};
    std::atomic<int32_t> m_discNumber{0};
    std::atomic<int32_t> m_fileTime{0};
    std::atomic<double> m_bpm{0.0};
    std::atomic<double> m_sampleCount{0.0};
    std::atomic<double> m_sampleRate{0.0};
    std::atomic<double> m_playbackGain{1.0};
    std::atomic<double> m_trackGain{1.0};
    std::atomic<double> m_autoGainDb{0.0};
    std::atomic<double> m_autoGainAdjust{0.0};
    std::atomic<const char16_t*> m_driveRoot{nullptr};
    std::atomic<Markers*> m_markers{nullptr};
    std::atomic<Extras*> m_extras{nullptr};
};

// Text helpers of the track record.
// Returns: the part after the last '/' or '\' (the whole text when there is none); null for null.
const char16_t* GetFileNamePart(const char16_t* path);
// Returns: false when the file name or the path starts with '.'.
bool IsVisibleFilePath(const char16_t* path);
// Returns: true when the path ends in "." and `extension` (upper-case ASCII, compared without case) and
// is visible (IsVisibleFilePath).
bool HasVisibleFileExtension(const char16_t* path, const char16_t* extension);
// Returns: a new copy (delete[]) of the path up to its last '/', or null when the path is shorter than
// two units or has no '/' after its first unit.
char16_t* GetFolderPart(const char16_t* path);
// Returns: the length of that folder part (the index of the last '/' after the first unit), or -1.
int FolderPartLength(const char16_t* path);
// Rewrites `text` in place to its leading number with at most `decimals` decimals.
void KeepLeadingNumber(char16_t* text, int decimals);
// The 10-bit bucket of a path in the library's song tables.
int HashSongPath(const char16_t* path);
