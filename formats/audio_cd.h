#pragma once
// Audio CDs: each disc in a CD drive (or a disc image the user opens) is a CAudioCD whose tracks are
// song records of their own (CAudioCDTrackInfo) that load on a deck and play like files. Reads of one
// disc are serialised by the disc's lock, so that two decks playing tracks of one disc take turns on
// the drive. A disc that is ejected while a track plays reads as silence from then on; its
// withdrawal (kRemoveAudioCD) has the application take its tracks off the decks and sample slots.
//
// CAudioCDManager keeps the list of discs: a worker asks the CD drives for their status every few
// seconds (the drive's own disc status, so a disc already known is not read again), opens a disc
// that went in, and queues discs that went out or were swapped; the main thread's Update (run from
// the main thread's task list when something is queued) announces new discs (kAddAudioCD) and
// withdraws ejected ones (kRemoveAudioCD). Without a CD drive the list stays empty and nothing is
// announced.

#include "deck/buffer_reader.h"
#include "foundation/cached_buffer_reader.h"
#include "foundation/lock.h"
#include "foundation/threaded_task.h"
#include "metadata/song_info.h"
#include "platform/audio_cd_disc.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The opened disc and its lock, shared by the disc and every track record and reader of it.
struct CAudioCDSource {
    std::unique_ptr<platform::AudioCdDisc> disc;
    CLock lock;
    // Set when the disc is gone: reads then deliver silence without touching the drive.
    std::atomic<bool> ejected{false};
};

// One track of an audio CD: 44.1 kHz stereo, not a file, no tags.
class CAudioCDTrackInfo : public CSongInfo {
public:
    // `path` names the track for the library ("<source>/<NN> Audio Track").
    CAudioCDTrackInfo(std::shared_ptr<CAudioCDSource> source, const platform::AudioCdDisc::Track& track,
                      const char16_t* path, const char16_t* album);
    ~CAudioCDTrackInfo() override;

    void ReadInfo() override;
    CSongReader* CreateBufferReader(void* blockCache, bool realTime) override;
    bool OpenFile() override { return false; }
    void CloseFile() override {}
    bool IsFileBased() override { return false; }
    bool SupportsID3() override { return false; }
    void ReadStoredOverview() override {}

    const std::shared_ptr<CAudioCDSource>& GetSource() const { return m_source; }
    const platform::AudioCdDisc::Track& GetTrack() const { return m_track; }
    // "mm:ss.hh" of a track of `sectors` sectors.
    static std::string LengthText(int32_t sectors);

private:
    std::shared_ptr<CAudioCDSource> m_source;
    platform::AudioCdDisc::Track m_track;
    char16_t* m_album;
};

// The decode-ahead reader of a CD track: sectors read under the disc's lock, 16-bit samples to float.
class CAudioCDBufferReader : public CBufferReader, public CCachedBufferReader {
public:
    CAudioCDBufferReader(CAudioCDTrackInfo* song, CScratchDynBuffer* cache, bool realTime);
    ~CAudioCDBufferReader() override;

    int ReadInterleaved(float* out, int64_t start, int count) override;
    int ReadInterleaved(float* output, int first, int count) override;

protected:
    bool DecodeBlock(float* output, int first, int count) override;

private:
    std::shared_ptr<CAudioCDSource> m_source;
    platform::AudioCdDisc::Track m_track;
    std::vector<uint8_t> m_sectors;
};

// One disc: scans its tracks once on its own thread.
class CAudioCD : public CThreadedTask {
public:
    explicit CAudioCD(std::unique_ptr<platform::AudioCdDisc> disc);
    // Stops the thread and releases the track records; the disc's reads end (silence).
    ~CAudioCD() override;

    void DoWork() override {}
    // Starts the disc's thread, which scans the tracks once (the disc is not on the task list).
    bool Start() override
    {
        StartThread();
        return true;
    }
    // Builds the track records once (the disc's thread runs it; a direct call waits for that scan).
    void ScanTracks();
    // Thread: any. The track records, each with a reference the caller releases.
    std::vector<CSongInfo*> GetTrackList();
    const std::u16string& GetVolumeName() const { return m_volumeName; }
    // The number the manager gave the disc (1 and up, unique among the discs present; 0 before).
    uint16_t GetDriveId() const { return m_driveId; }
    void SetDriveId(uint16_t id) { m_driveId = id; }
    // The disc's lock, taken around every read from the disc, so that one track is read at a time.
    void LockDisc() { m_source->lock.Lock(); }
    void UnlockDisc() { m_source->lock.Unlock(); }
    const std::string& GetSourceName() const;
    bool IsScanned() const { return m_scanned.load(); }
    std::shared_ptr<CAudioCDSource> GetSource() const { return m_source; }

private:
    static int ScanProc(CThreadedTask* task);

    std::shared_ptr<CAudioCDSource> m_source;
    std::u16string m_volumeName;
    std::mutex m_scanLock;
    std::mutex m_tracksLock;
    std::vector<CSongInfo*> m_tracks;
    std::atomic<bool> m_scanned{false};
    uint16_t m_driveId = 0;
};

// How the manager watches the drives; the defaults ask the platform. Thread: the manager's worker.
class CAudioCDDriveProbe {
public:
    virtual ~CAudioCDDriveProbe() = default;
    virtual std::vector<std::string> ListDrives() { return platform::AudioCdDisc::ListDrives(); }
    virtual platform::AudioCdDisc::DriveStatus GetStatus(const std::string& drive)
    {
        return platform::AudioCdDisc::GetDriveStatus(drive);
    }
    virtual bool IsMediaChanged(const std::string& drive) { return platform::AudioCdDisc::IsDriveMediaChanged(drive); }
    virtual std::unique_ptr<platform::AudioCdDisc> Open(const std::string& drive)
    {
        return platform::AudioCdDisc::Open(drive);
    }
    virtual bool Eject(const std::string& drive) { return platform::AudioCdDisc::EjectDrive(drive); }
};

class CAudioCDManager : public CThreadedTask {
public:
    // `probe` null: the platform's drives.
    explicit CAudioCDManager(std::unique_ptr<CAudioCDDriveProbe> probe = nullptr);
    // Withdraws and deletes every disc.
    ~CAudioCDManager() override;

    // Thread: worker. Probes the drives: a drive with a new audio disc queues it, a disc that was
    // changed or removed is queued for withdrawal.
    void DoWork() override;
    int GetWaitTimeout() override { return 3000; }
    // Thread: main (task list). Asks to run while discs wait to be announced or withdrawn.
    float GetPriority(uint32_t now) override;
    // Thread: main (task list). Update.
    void Run() override { Update(); }
    // Thread: main. Announces the queued discs (and starts their scans), withdraws and deletes the
    // ones that went.
    void Update();
    // Thread: main. Adds an opened disc (a disc image, for instance) as the drives' discs are added:
    // gives it a drive id, announces it (kAddAudioCD), starts its scan and lists it.
    CAudioCD* AddAudioCD(std::unique_ptr<platform::AudioCdDisc> disc);
    // Thread: main. Deletes the first listed disc whose drive id is `driveId`; others stay.
    // Returns: false when none has it.
    bool RemoveAudioCD(uint16_t driveId);
    // Thread: main. Withdraws (kRemoveAudioCD), unlists, stops and deletes `disc`.
    void DeleteAudioCD(CAudioCD* disc);
    const std::vector<CAudioCD*>& GetDiscs() const { return m_discs; }
    // Thread: main. Asks the worker to eject the drive of the listed disc whose drive id is `driveId`
    // (a disc image added by hand has no drive: nothing happens). The disc goes from the list when
    // the worker next finds its drive empty. Returns: whether a listed disc has that id.
    bool RequestEject(uint16_t driveId);

private:
    std::unique_ptr<CAudioCDDriveProbe> m_probe;
    std::mutex m_queueLock;
    std::vector<std::unique_ptr<platform::AudioCdDisc>> m_found;
    std::vector<std::string> m_lost;
    std::vector<std::string> m_ejects;  // drives to eject, taken by the worker
    std::atomic<bool> m_queued{false};
    // Drives with a disc known to the worker; drives whose disc holds no audio (not opened again
    // until it goes out or changes).
    std::vector<std::string> m_known;
    std::vector<std::string> m_refused;
    std::vector<CAudioCD*> m_discs;
    uint16_t m_lastDriveId = 0;
};
