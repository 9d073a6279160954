#pragma once
// The mounted volumes that can become library drives: the start-up drive "/" and the user's mounts
// under /media/$USER, /run/media/$USER and /mnt, read from /proc/self/mountinfo.
// Thread: any.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct VolumeInfo {
    std::string mountPoint;  // absolute, no trailing "/" except for the start-up drive "/"
    std::string name;        // the mount point's last component; "/" for the start-up drive
    std::string fsType;      // as the kernel names it ("ext4", "vfat", "iso9660", ...)
    std::string source;      // the mounted device or share
    uint64_t deviceId = 0;   // st_dev of the files on the volume (major:minor from mountinfo)
    bool readOnly = false;
    bool startup = false;  // the volume mounted at "/"
};

// Parses the text of a mountinfo file and keeps the volumes that can be drives for `user`, in file
// order with "/" first. A later mount on the same point hides an earlier one. Lines that do not parse
// are skipped.
std::vector<VolumeInfo> ParseMountInfo(const std::string& text, const std::string& user);

// Puts the start-up drive "/" first in `volumes` when mountinfo did not list it (a chroot or a
// container, where "/" is no mount point of its own): the file system holding `home` (the root when
// `home` is empty or cannot be read), its device, type and read-only state found with stat/statvfs.
// Returns: false when even the root could not be read (nothing added).
bool EnsureStartupVolume(std::vector<VolumeInfo>* volumes, const std::string& home);

// The drives of the running process's user ($USER, else the password entry's name). The start-up
// drive is always there, first (see EnsureStartupVolume; the home folder is $HOME).
std::vector<VolumeInfo> ListVolumes();

// The volume among `volumes` whose mount point holds `path` (the longest matching mount point).
// Returns: its index, or -1.
int FindVolumeForPath(const std::vector<VolumeInfo>& volumes, const std::string& path);

// Free and total bytes of the file system holding `path`. Either output may be null.
bool GetVolumeSpace(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes);

// Starts an eject of the drive volume whose files carry `deviceId` (st_dev): the desktop's mount
// service unmounts it (`udisksctl unmount`, or `umount` for mounts that are not block devices;
// never through a shell) and the call does not wait for it.
// The start-up drive is never ejected. Returns: false when no such volume is mounted or the
// unmount could not be started.
bool EjectVolume(uint64_t deviceId);

// What changed between two lists of drive volumes, matched by mount point and device.
void DiffVolumes(const std::vector<VolumeInfo>& before, const std::vector<VolumeInfo>& after,
                 std::vector<VolumeInfo>* mounted, std::vector<VolumeInfo>* unmounted);

// Tells when volumes are mounted or unmounted: the kernel marks /proc/self/mountinfo when the mount
// table changes, and a poll without waiting reads that mark.
// Thread: the one that owns the watcher (the main thread's GUI tick).
class VolumeWatcher {
public:
    VolumeWatcher();
    ~VolumeWatcher();
    VolumeWatcher(const VolumeWatcher&) = delete;
    VolumeWatcher& operator=(const VolumeWatcher&) = delete;

    // Never waits. Returns: true when the mount table changed since the last call; then `mounted`
    // and `unmounted` hold the drive volumes that came and went.
    bool Poll(std::vector<VolumeInfo>* mounted, std::vector<VolumeInfo>* unmounted);

private:
    int m_fd;
    std::vector<VolumeInfo> m_known;
};

}  // namespace platform
