#pragma once
// An audio CD read through libcdio: the disc in a CD drive, or a disc image (.cue/.bin, .toc, .nrg)
// through libcdio's image drivers. Linux has no file system of audio tracks, so the tracks are
// read as CDDA sectors: 2352 bytes of 16-bit little-endian stereo at 44.1 kHz, 75 sectors a second.
// Reads from a drive go through cdio-paranoia, which verifies and repairs what the drive delivers.
// Thread: one at a time per disc (its owner serialises the reads); ListDrives from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class AudioCdDisc {
public:
    static constexpr int kSectorBytes = 2352;
    static constexpr int kFramesPerSector = 588;

    struct Track {
        int number = 0;           // 1..99, as the disc numbers it
        int32_t firstSector = 0;  // logical sector of its first frame
        int32_t sectors = 0;
    };

    ~AudioCdDisc();
    AudioCdDisc(const AudioCdDisc&) = delete;
    AudioCdDisc& operator=(const AudioCdDisc&) = delete;

    // What a CD drive reports about its disc, asked without touching the disc.
    enum class DriveStatus {
        kUnknown,   // the drive cannot be asked (no such device, no access, not a CD drive)
        kNoDisc,    // empty, or its tray is open
        kNotReady,  // a disc is going in or spinning up
        kDiscOk,    // a disc is in and ready
    };

    // The CD drives of the system (device paths); empty without a drive.
    static std::vector<std::string> ListDrives();
    // The drive's status (ioctl on the device opened without waiting for media).
    static DriveStatus GetDriveStatus(const std::string& drive);
    // Whether the drive's disc was changed since the previous call for that drive (false when the
    // drive cannot be asked). The drive keeps one flag for all who ask this way.
    static bool IsDriveMediaChanged(const std::string& drive);
    // Opens the drive's tray (or ejects its disc). Blocks while the drive works: call it off the main
    // thread. Returns: false when the drive cannot be asked or refuses.
    static bool EjectDrive(const std::string& drive);
    // Opens the disc in the drive at `source`, or the disc image file `source` (libcdio finds the
    // data file of a .cue image by the cue's name with ".bin"). Returns: null when there is no disc,
    // or it holds no audio track.
    static std::unique_ptr<AudioCdDisc> Open(const std::string& source);

    const std::string& GetSource() const { return m_source; }
    bool IsImage() const { return m_image; }
    // The audio tracks in disc order (data tracks are left out).
    const std::vector<Track>& GetTracks() const { return m_tracks; }
    // The album title from the disc's CD-TEXT, or empty.
    const std::string& GetAlbumTitle() const { return m_album; }
    // Reads `count` sectors from logical sector `first` into `out` (count x 2352 bytes).
    // Returns: the sectors read; on a read error the rest of `out` is zeros.
    int ReadSectors(int32_t first, int count, uint8_t* out);
    // Whether the drive's disc was changed or removed since the last call (never for an image).
    bool IsMediaChanged();

private:
    AudioCdDisc() = default;
    struct Handles;
    Handles* m_handles = nullptr;
    std::string m_source;
    std::string m_album;
    bool m_image = false;
    std::vector<Track> m_tracks;
};

}  // namespace platform
