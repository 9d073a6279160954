/*
 * Tests the platform services against the running system where possible: mounted volumes, starting
 * programs for addresses and files, date formats and the clipboard. Mount parsing and volume
 * comparison use made-up input, while listing, polling and ejecting look at the real machine. The
 * launcher tests put a script named xdg-open first on PATH and watch what it does. Several tests
 * change environment variables, which belong to the whole process.
 */
#include "platform/clipboard.h"
#include "platform/date_format.h"
#include "platform/file_ops.h"
#include "platform/launcher.h"
#include "platform/volumes.h"

#include "tests/support/temp_folder.h"

#include <chrono>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

TEST(VolumesTest, KeepsStartupDriveAndUserMountsOnly)
{
    // The mount point is the fifth field, with a space written as \040. The file system type
    // follows the lone dash; the /mnt/backup line has an extra field before it, so counting
    // columns from the start would go wrong there.
    const std::string text = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                             "30 1 8:1 / /media/dj/Music\\040Disk rw,nosuid - vfat /dev/sdb1 rw\n"
                             "25 0 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
                             "31 1 8:17 / /run/media/dj/USB ro,nosuid - exfat /dev/sdc1 ro\n"
                             "32 1 8:33 / /media/other/Stick rw - vfat /dev/sdd1 rw\n"
                             "33 1 8:49 / /mnt/backup rw shared:5 - ext4 /dev/sde1 rw\n"
                             "34 1 0:50 / /home rw - ext4 /dev/sda3 rw\n"
                             "garbage line\n"
                             "35 1 8:49 / /mnt rw - ext4 /dev/sde1 rw\n";
    auto volumes = platform::ParseMountInfo(text, "dj");
    // Left out are proc, another user's stick, /home, the garbage line and /mnt itself. The
    // start-up drive comes first although it is third in the text; the others keep their order.
    ASSERT_EQ(volumes.size(), 4u);
    EXPECT_EQ(volumes[0].mountPoint, "/");
    EXPECT_TRUE(volumes[0].startup);
    EXPECT_EQ(volumes[0].fsType, "ext4");
    EXPECT_EQ(volumes[1].mountPoint, "/media/dj/Music Disk");
    EXPECT_EQ(volumes[1].name, "Music Disk");
    EXPECT_EQ(volumes[1].deviceId, makedev(8, 1));
    EXPECT_EQ(volumes[2].mountPoint, "/run/media/dj/USB");
    EXPECT_TRUE(volumes[2].readOnly);
    EXPECT_EQ(volumes[3].mountPoint, "/mnt/backup");

    EXPECT_EQ(platform::FindVolumeForPath(volumes, "/media/dj/Music Disk/a.mp3"), 1);
    // The path begins with the same characters as volume 1 but lies in a different folder, so
    // matching must stop at a path separator. It falls back to volume 0, mounted at "/".
    EXPECT_EQ(platform::FindVolumeForPath(volumes, "/media/dj/Music Diskette/a.mp3"), 0);
    EXPECT_EQ(platform::FindVolumeForPath(volumes, "relative"), -1);
    // A chroot's mountinfo does not list "/": the start-up drive is the file system of the home folder.
    std::vector<platform::VolumeInfo> chroot = platform::ParseMountInfo(text.substr(text.find("31 1")), "dj");
    // The text now starts at the USB line, which leaves just USB and /mnt/backup to keep.
    ASSERT_EQ(chroot.size(), 2u);
    const std::string home = testing::TempDir();
    struct stat homeInfo;
    ASSERT_EQ(stat(home.c_str(), &homeInfo), 0);
    ASSERT_TRUE(platform::EnsureStartupVolume(&chroot, home));
    ASSERT_EQ(chroot.size(), 3u);
    EXPECT_TRUE(chroot[0].startup);
    EXPECT_EQ(chroot[0].mountPoint, "/");
    EXPECT_EQ(chroot[0].deviceId, homeInfo.st_dev);
    EXPECT_EQ(chroot[1].mountPoint, "/run/media/dj/USB");
    ASSERT_TRUE(platform::EnsureStartupVolume(&chroot, home));  // already there: nothing added
    EXPECT_EQ(chroot.size(), 3u);
    // However this machine mounts "/", the running process has its start-up drive first.
    std::vector<platform::VolumeInfo> running = platform::ListVolumes();
    ASSERT_FALSE(running.empty());
    EXPECT_TRUE(running[0].startup);
    uint64_t freeBytes = 0, total = 0;
    // Only the total is checked, because a full drive may rightly report no free space.
    EXPECT_TRUE(platform::GetVolumeSpace("/", &freeBytes, &total));
    EXPECT_GT(total, 0u);
}

TEST(LauncherTest, OnlyWebAddressesOpen)
{
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://example.com/a?b=c&d=%20", true},
        {"HTTP://example.com", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://exa mple.com", false},
        {"https://example.com/\n", false},
        {"http://example.com/\"quoted\"", false},
        {"-https://example.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(platform::IsOpenableURL(c.url), c.ok);
    }
}

// A stand-in xdg-open on PATH records its arguments: each arrives as one argument, untouched by any
// shell.
TEST(LauncherTest, StartsXdgOpenWithoutShell)
{
    TempFolder t;
    std::string log = t / "args";
    WriteTextFile(t / "xdg-open",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + log + "'\necho >> '" + log + "'\n");
    chmod((t / "xdg-open").c_str(), 0755);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The script's folder goes in front so that it is found before an installed xdg-open; the old
    // PATH stays for other commands.
    setenv("PATH", (t.Path() + ":" + oldPath).c_str(), 1);
    mkdir((t / "dir").c_str(), 0700);
    WriteTextFile(t / "dir/a;b $(x).mp3", "");
    EXPECT_TRUE(platform::OpenURLInBrowser("https://example.com/?q=a;b"));
    EXPECT_FALSE(platform::OpenURLInBrowser("https://example.com/`reboot`"));
    EXPECT_FALSE(platform::OpenPathWithDefaultApp("relative/path"));
    // The call may return before the script has written its line, so the pauses keep the log in
    // call order.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(platform::OpenPathWithDefaultApp(t / "dir/a;b $(x).mp3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(platform::RevealInFileManager(t / "dir/a;b $(x).mp3"));
    // Three lines for five calls: the two refused ones start nothing. Revealing a file passes its
    // folder, not the file.
    std::string expected = "https://example.com/?q=a;b|\n" + (t / "dir/a;b $(x).mp3") + "|\n" + (t / "dir") + "|\n";
    std::string got;
    // Polls for up to 100 times 20 ms, about two seconds, and stops as soon as the log is
    // complete.
    for (int i = 0; i < 100 && got != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = ReadTextFile(log);
    }
    EXPECT_EQ(got, expected);
    setenv("PATH", oldPath.c_str(), 1);
}

// A started program inherits no descriptor beyond the standard three, so a lock we hold on a file is
// gone as soon as we close it, even while the program still runs.
TEST(LauncherTest, ChildInheritsNoDescriptors)
{
    TempFolder t;
    WriteTextFile(t / "xdg-open", "#!/bin/sh\nsleep 2\n");
    chmod((t / "xdg-open").c_str(), 0755);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (t.Path() + ":" + oldPath).c_str(), 1);
    FILE* locked = fopen((t / "library.db").c_str(), "ab");
    ASSERT_TRUE(platform::LockFileExclusive(locked));
    ASSERT_TRUE(platform::OpenURLInBrowser("https://example.com/"));
    // Gives the script time to start. It sleeps for two seconds, so it is still running when the
    // lock is tried again below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fclose(locked);
    FILE* other = fopen((t / "library.db").c_str(), "ab");
    EXPECT_TRUE(platform::TryLockFileExclusive(other));
    fclose(other);
    setenv("PATH", oldPath.c_str(), 1);
}

TEST(DateFormatTest, FormatsAndParsesInTheLocale)
{
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    // Formats set up earlier may belong to another locale or time zone, so they are dropped after
    // the variables are set and before the new set-up.
    platform::ShutdownDateFormats();
    platform::InitDateFormats();
    const int64_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(platform::FormatLocalTime(t, platform::DateStyle::kShortDate), "11/14/23");
    EXPECT_EQ(platform::FormatLocalTime(t, platform::DateStyle::kShortDateLongTime), "11/14/23 22:13:20");
    EXPECT_EQ(platform::FormatLocalTime(t, platform::DateStyle::kShortTime), "22:13");
    EXPECT_EQ(platform::FormatLocalTime(t, platform::DateStyle::kLongTime), "22:13:20");
    int64_t parsed = 0;
    ASSERT_TRUE(platform::ParseShortDate("11/14/23", &parsed));
    // Midnight at the start of that day: 1700000000 less 80000 seconds, which is 22:13:20.
    EXPECT_EQ(parsed, 1699920000);
    EXPECT_FALSE(platform::ParseShortDate("11/14/23 junk", &parsed));
    EXPECT_FALSE(platform::ParseShortDate("yesterday", &parsed));
    EXPECT_EQ(platform::TimeZoneOffsetSeconds(), 0);
    platform::ShutdownDateFormats();
}

TEST(ClipboardTest, InProcessClipboardHoldsText)
{
    platform::ClipboardBackend& c = platform::GetClipboard();
    std::string text;
    ASSERT_TRUE(c.Clear());
    // An empty clipboard is reported as a failure, not as success with an empty text.
    EXPECT_FALSE(c.GetText(&text));
    ASSERT_TRUE(c.PutText("Ünïcode"));
    ASSERT_TRUE(c.GetText(&text));
    EXPECT_EQ(text, "Ünïcode");
}

TEST(VolumesTest, EjectRefusesTheStartupDriveAndUnknownVolumes)
{
    std::vector<platform::VolumeInfo> volumes = platform::ListVolumes();
    ASSERT_FALSE(volumes.empty());
    ASSERT_TRUE(volumes.front().startup);
    EXPECT_FALSE(platform::EjectVolume(volumes.front().deviceId));
    // The loop makes sure that no real volume has this number, so the refusal below is due to an
    // unknown device.
    uint64_t unknown = ~0ull;
    for (const auto& v : volumes)
        ASSERT_NE(v.deviceId, unknown);
    EXPECT_FALSE(platform::EjectVolume(unknown));
}

TEST(VolumesTest, DiffFindsMountedAndUnmountedDrives)
{
    auto volume = [](const char* mountPoint, uint64_t device) {
        platform::VolumeInfo v;
        v.mountPoint = mountPoint;
        v.deviceId = device;
        return v;
    };
    std::vector<platform::VolumeInfo> before{volume("/", 1), volume("/media/dj/A", 2), volume("/mnt/B", 3)};
    // B was unmounted, C mounted, and A replaced by another device on the same mount point.
    std::vector<platform::VolumeInfo> after{volume("/", 1), volume("/media/dj/A", 7), volume("/media/dj/C", 4)};
    std::vector<platform::VolumeInfo> mounted, unmounted;
    // A volume counts as the same only if mount point and device both match. A therefore appears
    // in both results, as device 7 mounted and device 2 unmounted, while "/" appears in neither.
    platform::DiffVolumes(before, after, &mounted, &unmounted);
    ASSERT_EQ(mounted.size(), 2u);
    EXPECT_EQ(mounted[0].deviceId, 7u);
    EXPECT_EQ(mounted[1].mountPoint, "/media/dj/C");
    ASSERT_EQ(unmounted.size(), 2u);
    EXPECT_EQ(unmounted[0].deviceId, 2u);
    EXPECT_EQ(unmounted[1].mountPoint, "/mnt/B");

    platform::VolumeWatcher watcher;  // nothing is mounted while the test runs
    // Drives present when the watcher was created are not reported as new. Both lists still hold
    // the results from above, so finding them empty shows that Poll clears them even when it
    // returns false.
    EXPECT_FALSE(watcher.Poll(&mounted, &unmounted));
    EXPECT_TRUE(mounted.empty() && unmounted.empty());
}
