/*
 * Opens a drive or image through libcdio, lists its audio tracks and reads their sectors. Open
 * fills the handles step by step, and ReadSectors picks paranoia when that handle exists and plain
 * libcdio reads otherwise. The static drive queries use neither: each opens the device briefly and
 * sends one ioctl.
 */
#include "platform/audio_cd_disc.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/memory.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// libcdio logs to stderr by default; its messages about absent drives are not errors here.
void QuietLog(cdio_log_level_t, const char*) {}

// ListDrives may run on any thread, so call_once makes concurrent first callers wait until libcdio
// is initialised and its log handler set.
void InitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cdio_init();
        cdio_log_set_handler(QuietLog);
    });
}

}  // namespace

// Each handle is built on the one before it: drive uses cdio, and paranoia uses drive. Any of them
// may be null after a partial Open.
struct AudioCdDisc::Handles {
    CdIo_t* cdio = nullptr;
    cdrom_drive_t* drive = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;
};

AudioCdDisc::~AudioCdDisc()
{
    if (!m_handles)
        return;
    if (m_handles->paranoia)
        cdio_paranoia_free(m_handles->paranoia);
    // The drive shares the CdIo_t with this object, so it is closed without freeing it;
    // cdio_destroy below then releases it exactly once.
    if (m_handles->drive)
        cdio_cddap_close_no_free_cdio(m_handles->drive);
    if (m_handles->cdio)
        cdio_destroy(m_handles->cdio);
    delete m_handles;
}

std::vector<std::string> AudioCdDisc::ListDrives()
{
    InitOnce();
    std::vector<std::string> drives;
    char** devices = cdio_get_devices(DRIVER_DEVICE);
    for (char** d = devices; d && *d; ++d)
        drives.emplace_back(*d);
    if (devices)
        cdio_free_device_list(devices);
    return drives;
}

namespace {

// Runs `request` on the drive opened without waiting for media. Returns: the ioctl's result, -1 when
// the drive cannot be opened.
int DriveIoctl(const std::string& drive, unsigned long request, long argument)
{
    const int fd = ::open(drive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int result = ::ioctl(fd, request, argument);
    ::close(fd);
    return result;
}

}  // namespace

AudioCdDisc::DriveStatus AudioCdDisc::GetDriveStatus(const std::string& drive)
{
    switch (DriveIoctl(drive, CDROM_DRIVE_STATUS, CDSL_CURRENT)) {
    case CDS_NO_DISC:
    case CDS_TRAY_OPEN:
        return DriveStatus::kNoDisc;
    case CDS_DRIVE_NOT_READY:
        return DriveStatus::kNotReady;
    case CDS_DISC_OK:
        return DriveStatus::kDiscOk;
    // Also takes the -1 of a failed open or ioctl.
    default:
        return DriveStatus::kUnknown;
    }
}

bool AudioCdDisc::IsDriveMediaChanged(const std::string& drive)
{
    return DriveIoctl(drive, CDROM_MEDIA_CHANGED, CDSL_CURRENT) == 1;
}

bool AudioCdDisc::EjectDrive(const std::string& drive) { return DriveIoctl(drive, CDROMEJECT, 0) == 0; }

std::unique_ptr<AudioCdDisc> AudioCdDisc::Open(const std::string& source)
{
    InitOnce();
    // Owned from the start, so each early return below frees whatever handles were already set
    // through the destructor.
    std::unique_ptr<AudioCdDisc> disc(new AudioCdDisc);
    disc->m_handles = new Handles;
    disc->m_source = source;
    // The cue and bin probes answer the name of the other file of the pair, which is ours to free.
    char* cueBin = cdio_is_cuefile(source.c_str());
    char* binCue = cueBin ? nullptr : cdio_is_binfile(source.c_str());
    disc->m_image = cueBin || binCue || cdio_is_tocfile(source.c_str()) || cdio_is_nrg(source.c_str());
    cdio_free(cueBin);
    cdio_free(binCue);
    CdIo_t* cdio = cdio_open(source.c_str(), DRIVER_UNKNOWN);
    if (!cdio)
        return nullptr;
    disc->m_handles->cdio = cdio;
    track_t first = cdio_get_first_track_num(cdio), count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK)
        return nullptr;
    for (track_t t = first; t < first + count; ++t) {
        if (cdio_get_track_format(cdio, t) != TRACK_FORMAT_AUDIO)
            continue;
        lsn_t start = cdio_get_track_lsn(cdio, t), last = cdio_get_track_last_lsn(cdio, t);
        if (start == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < start)
            continue;
        // The last sector is inclusive, hence the + 1: start 0 and last 14999 make 15000 sectors,
        // or 200 seconds.
        disc->m_tracks.push_back(Track{int(t), int32_t(start), int32_t(last - start + 1)});
    }
    if (disc->m_tracks.empty())
        return nullptr;
    if (cdtext_t* text = cdio_get_cdtext(cdio)) {
        // Track 0 in CD-TEXT stands for the whole disc, so its title is the album's.
        if (const char* album = cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0))
            disc->m_album = album;
    }
    if (!disc->m_image) {
        // A drive: error-corrected reads through paranoia, when it knows the drive.
        disc->m_handles->drive = cdio_cddap_identify_cdio(cdio, CDDA_MESSAGE_FORGETIT, nullptr);
        // If this open or the paranoia setup fails, paranoia stays null and Open still succeeds;
        // ReadSectors then uses plain reads.
        if (disc->m_handles->drive && cdio_cddap_open(disc->m_handles->drive) == 0) {
            disc->m_handles->paranoia = cdio_paranoia_init(disc->m_handles->drive);
            if (disc->m_handles->paranoia)
                cdio_paranoia_modeset(disc->m_handles->paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
        }
    }
    return disc;
}

int AudioCdDisc::ReadSectors(int32_t first, int count, uint8_t* out)
{
    if (count <= 0)
        return 0;
    int done = 0;
    if (m_handles->paranoia) {
        // One seek is enough, because each paranoia read moves on to the next sector.
        cdio_paranoia_seek(m_handles->paranoia, first, SEEK_SET);
        for (; done < count; ++done) {
            int16_t* sector = cdio_paranoia_read_limited(m_handles->paranoia, nullptr, 10);
            if (!sector)
                break;
            // The returned buffer belongs to paranoia and is reused by later reads, so the sector
            // is copied at once.
            memcpy(out + size_t(done) * kSectorBytes, sector, kSectorBytes);
        }
    } else {
        // Plain reads in runs of at most 64 sectors; a failed run ends the read.
        while (done < count) {
            // For count 150 the runs are 64, 64 and 22. If the second fails, done stays 64 and the
            // last 86 sectors are zeroed below, including anything the failed run wrote.
            int run = std::min(count - done, 64);
            if (cdio_read_audio_sectors(m_handles->cdio, out + size_t(done) * kSectorBytes, first + done,
                                        uint32_t(run)) != DRIVER_OP_SUCCESS)
                break;
            done += run;
        }
    }
    if (done < count)
        memset(out + size_t(done) * kSectorBytes, 0, size_t(count - done) * kSectorBytes);
    return done;
}

bool AudioCdDisc::IsMediaChanged()
{
    if (m_image)
        return false;
    // A negative libcdio error code counts as a change here, while IsDriveMediaChanged treats
    // failure as no change.
    return cdio_get_media_changed(m_handles->cdio) != 0;
}

}  // namespace platform
