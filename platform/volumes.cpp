/*
 * Turns the kernel's mount table into a list of drives and answers questions about them: which one
 * holds a path, how much room it has, what changed between two lists. ListVolumes joins the steps:
 * ParseMountInfo filters the table's text down to drive mounts, then EnsureStartupVolume adds "/"
 * if the text gave none. EjectVolume and VolumeWatcher both work from a fresh list of that kind.
 * Only the watcher keeps state: an open descriptor on the mount table and the list it last
 * compared against.
 */
#include "platform/volumes.h"

#include "platform/launcher.h"

#include <cstdlib>
#include <poll.h>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// mountinfo writes space, tab, newline and backslash as three-digit octal escapes.
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash, and a first digit of at most 3 keeps the
        // value within a byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. Anything else is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char* d = field.c_str() + i + 1;
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool IsUnder(const std::string& path, const std::string& root)
{
    // `root` comes without a trailing slash. The separator test keeps "/mntx/a" out of "/mnt", and
    // the length test rejects "/mnt" and "/mnt/" themselves.
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

bool IsDriveMount(const std::string& mountPoint, const std::string& user)
{
    if (mountPoint == "/")
        return true;
    // With an empty user name only "/" and the mounts below /mnt count as drives.
    if (!user.empty() && (IsUnder(mountPoint, "/media/" + user) || IsUnder(mountPoint, "/run/media/" + user)))
        return true;
    return IsUnder(mountPoint, "/mnt");
}

std::string CurrentUser()
{
    const char* user = getenv("USER");
    if (user && *user)
        return user;
    passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : std::string();
}

}  // namespace

std::vector<VolumeInfo> ParseMountInfo(const std::string& text, const std::string& user)
{
    std::vector<VolumeInfo> volumes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint, options;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint >> options))
            continue;
        std::string word;
        bool separator = false;
        // The number of optional fields varies and may be zero, so only the lone "-" tells where
        // the file system type begins.
        while (fields >> word) {
            if (word == "-") {
                separator = true;
                break;
            }
        }
        std::string fsType, source;
        if (!separator || !(fields >> fsType >> source))
            continue;
        unsigned major = 0, minor = 0;
        if (sscanf(majorMinor.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        VolumeInfo volume;
        volume.mountPoint = Unescape(mountPoint);
        if (!IsDriveMount(volume.mountPoint, user))
            continue;
        volume.fsType = fsType;
        volume.source = Unescape(source);
        // Built the same way as st_dev, so the id can be compared with what stat gives for a file
        // on the volume.
        volume.deviceId = makedev(major, minor);
        volume.readOnly = options == "ro" || options.rfind("ro,", 0) == 0;
        volume.startup = volume.mountPoint == "/";
        size_t slash = volume.mountPoint.rfind('/');
        volume.name = volume.startup ? "/" : volume.mountPoint.substr(slash + 1);
        bool replaced = false;
        // The later mount takes the earlier one's place in the list, so a mount point appears at
        // most once.
        for (VolumeInfo& earlier : volumes) {
            if (earlier.mountPoint == volume.mountPoint) {
                earlier = volume;
                replaced = true;
            }
        }
        if (!replaced)
            volumes.push_back(volume);
    }
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (volumes[i].startup && i != 0) {
            // Copied before the erase, which shifts the later elements over this one.
            VolumeInfo root = volumes[i];
            volumes.erase(volumes.begin() + static_cast<long>(i));
            volumes.insert(volumes.begin(), root);
            break;
        }
    }
    return volumes;
}

bool EnsureStartupVolume(std::vector<VolumeInfo>* volumes, const std::string& home)
{
    for (const VolumeInfo& volume : *volumes)
        if (volume.startup)
            return true;
    std::string holder = home.empty() ? "/" : home;
    struct stat info;
    // A home folder that cannot be read falls back to the root; only when that fails too is the
    // list left unchanged.
    if (stat(holder.c_str(), &info) != 0) {
        holder = "/";
        if (stat(holder.c_str(), &info) != 0)
            return false;
    }
    // `source` stays empty here; EjectVolume passes over the start-up volume before it looks at
    // the source.
    VolumeInfo volume;
    volume.mountPoint = "/";
    volume.name = "/";
    volume.deviceId = info.st_dev;
    volume.startup = true;
    struct statvfs space;
    // If statvfs fails, the volume counts as writable.
    volume.readOnly = statvfs(holder.c_str(), &space) == 0 && (space.f_flag & ST_RDONLY) != 0;
    struct statfs kind;
    volume.fsType = "unknown";
    if (statfs(holder.c_str(), &kind) == 0) {
        // Where long has 32 bits, 0x9123683E would be negative as a signed value; the cast lets it
        // match its case. Unlisted types stay "unknown".
        switch (static_cast<unsigned long>(kind.f_type)) {
        case 0xEF53UL:  // ext2, ext3 and ext4 share the magic
            volume.fsType = "ext4";
            break;
        case 0x58465342UL:
            volume.fsType = "xfs";
            break;
        case 0x9123683EUL:
            volume.fsType = "btrfs";
            break;
        case 0x01021994UL:
            volume.fsType = "tmpfs";
            break;
        case 0x794C7630UL:
            volume.fsType = "overlay";
            break;
        default:
            break;
        }
    }
    volumes->insert(volumes->begin(), volume);
    return true;
}

std::vector<VolumeInfo> ListVolumes()
{
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    // If the file cannot be opened the text stays empty, and the list then holds at most the
    // start-up drive added below.
    text << file.rdbuf();
    std::vector<VolumeInfo> volumes = ParseMountInfo(text.str(), CurrentUser());
    const char* home = getenv("HOME");
    EnsureStartupVolume(&volumes, home ? home : "");
    return volumes;
}

int FindVolumeForPath(const std::vector<VolumeInfo>& volumes, const std::string& path)
{
    int best = -1;
    size_t bestLength = 0;
    for (size_t i = 0; i < volumes.size(); ++i) {
        const std::string& mount = volumes[i].mountPoint;
        // "/" needs its own test, because IsUnder would look for a second slash after it. For
        // "/mnt/usb/a", both "/" and "/mnt/usb" hold the path and the longer one wins, 8
        // characters against 1. A relative path matches no volume.
        bool holds = mount == "/" ? !path.empty() && path[0] == '/' : path == mount || IsUnder(path, mount);
        if (holds && (best < 0 || mount.size() > bestLength)) {
            best = static_cast<int>(i);
            bestLength = mount.size();
        }
    }
    return best;
}

bool GetVolumeSpace(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes)
{
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0)
        return false;
    // f_bavail leaves out the blocks reserved for privileged users. Both counts are in units of
    // f_frsize, and widening before the multiplication avoids a 32-bit overflow.
    if (freeBytes)
        *freeBytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    if (totalBytes)
        *totalBytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return true;
}

bool EjectVolume(uint64_t deviceId)
{
    // The first mount with this device decides the result; further mounts of the same device are
    // not tried. True means the command was started, not that the volume is gone.
    for (const VolumeInfo& volume : ListVolumes()) {
        if (volume.deviceId != deviceId || volume.startup)
            continue;
        // udisks unmounts a block device the user mounted without asking for a password; other
        // mounts (shares, user mounts from fstab) go through umount with their mount point.
        if (volume.source.rfind("/dev/", 0) == 0)
            return SpawnDetached({"udisksctl", "unmount", "--no-user-interaction", "-b", volume.source});
        return SpawnDetached({"umount", volume.mountPoint});
    }
    return false;
}

namespace {

bool SameVolume(const VolumeInfo& a, const VolumeInfo& b)
{
    // A different device on the same mount point is a different volume, so swapping one reports
    // both an unmount and a mount. A change of the read-only state alone is not reported.
    return a.mountPoint == b.mountPoint && a.deviceId == b.deviceId;
}

bool Contains(const std::vector<VolumeInfo>& list, const VolumeInfo& volume)
{
    for (const VolumeInfo& v : list) {
        if (SameVolume(v, volume))
            return true;
    }
    return false;
}

}  // namespace

void DiffVolumes(const std::vector<VolumeInfo>& before, const std::vector<VolumeInfo>& after,
                 std::vector<VolumeInfo>* mounted, std::vector<VolumeInfo>* unmounted)
{
    // The outputs are emptied before the inputs are read, so they must not be the same vectors as
    // `before` or `after`.
    mounted->clear();
    unmounted->clear();
    for (const VolumeInfo& v : after) {
        if (!Contains(before, v))
            mounted->push_back(v);
    }
    for (const VolumeInfo& v : before) {
        if (!Contains(after, v))
            unmounted->push_back(v);
    }
}

// The descriptor is opened before the first listing (the members are declared in that order), so a
// mount that happens in between is still noticed by the next Poll.
VolumeWatcher::VolumeWatcher() : m_fd(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)), m_known(ListVolumes()) {}

VolumeWatcher::~VolumeWatcher()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool VolumeWatcher::Poll(std::vector<VolumeInfo>* mounted, std::vector<VolumeInfo>* unmounted)
{
    mounted->clear();
    unmounted->clear();
    if (m_fd < 0)
        return false;
    // The kernel signals a changed mount table with POLLPRI and POLLERR; plain readability would
    // say nothing, as the file can be read at any time.
    pollfd watch{m_fd, POLLPRI, 0};
    if (poll(&watch, 1, 0) <= 0 || !(watch.revents & (POLLPRI | POLLERR)))
        return false;
    // The mark stays until the file is read again from its start.
    char buffer[4096];
    lseek(m_fd, 0, SEEK_SET);
    while (read(m_fd, buffer, sizeof buffer) > 0) {
    }
    // Listed only after the mark is dealt with, so a change during the listing marks the file
    // again for the next call.
    std::vector<VolumeInfo> now = ListVolumes();
    DiffVolumes(m_known, now, mounted, unmounted);
    m_known = std::move(now);
    // Also true with both lists empty, when the change concerned mounts that are not drives.
    return true;
}

}  // namespace platform
