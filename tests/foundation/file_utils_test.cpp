/*
 * Runs the support folder, file operation, UTF-16 stream and platform service functions against
 * real files in temporary folders. Tests that depend on the user's folders first make the
 * temporary folder the home. InitSupportFolder then picks the support folder, which
 * GetSupportFolder, the library folder functions and the log functions use. Most calls report
 * failure through their return value, and the tests fix which value stands for it.
 */
#include "foundation/date_text.h"
#include "foundation/file_utils.h"
#include "foundation/platform_services.h"
#include "foundation/support_folder.h"
#include "foundation/utf16_be_io.h"
#include "foundation/wstr.h"
#include "platform/date_format.h"
#include "platform/file_ops.h"

#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

CWideString W(const std::string& utf8) { return CWideString(utf8.c_str()); }

std::string U(const CWideString& text)
{
    // The returned array belongs to the caller, so it is copied and then released.
    char* utf8 = text.ToUTF8();
    std::string out = utf8;
    delete[] utf8;
    return out;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    stat(path.c_str(), &st);
    // The mask drops the file type bits and keeps the permissions, so the result compares with a
    // value like 0755.
    return st.st_mode & 07777;
}

}  // namespace

// The support folder: "DRAVON" in the music folder wins over "_Vorlan_"; without a music folder one is
// made, so the path is never relative.
TEST(SupportFolderTest, FollowsTheMusicFolder)
{
    TempFolder t;
    t.UseAsHome();
    std::string music = t / "home/Music";
    InitSupportFolder();
    EXPECT_TRUE(platform::IsFolderNoFollow(music));
    char16_t buffer[kSupportFolderCapacity];
    ASSERT_TRUE(GetSupportFolder(buffer, kSupportFolderCapacity));
    EXPECT_EQ(U(buffer), music + "/_Vorlan_");
    EXPECT_TRUE(platform::IsFolderNoFollow(music + "/_Vorlan_"));

    mkdir((music + "/DRAVON").c_str(), 0700);
    // The folder is chosen again here, now that DRAVON exists beside the _Vorlan_ made by the
    // first call.
    InitSupportFolder();
    ASSERT_TRUE(GetSupportFolder(buffer, kSupportFolderCapacity));
    EXPECT_EQ(U(buffer), music + "/DRAVON");
    int length = WStrLen(buffer);
    // The capacity has to include the terminator: a buffer of exactly the text's length is
    // refused.
    EXPECT_FALSE(GetSupportFolder(buffer, length));
    EXPECT_TRUE(GetSupportFolder(buffer, length + 1));

    // A home whose music folder cannot be made: the data folder, still absolute.
    setenv("HOME", (t / "no-such-home/deeper").c_str(), 1);
    InitSupportFolder();
    ASSERT_TRUE(GetSupportFolder(buffer, kSupportFolderCapacity));
    // The data folder is still the one below the first home, although HOME now points elsewhere.
    EXPECT_EQ(U(buffer), t / "home/.local/share/nuvio");
}

// A music folder that is a link to a folder on another disk is followed, not replaced.
TEST(SupportFolderTest, MusicFolderMayBeALink)
{
    TempFolder t;
    t.UseAsHome();
    mkdir((t / "disk").c_str(), 0700);
    mkdir((t / "disk/Music").c_str(), 0700);
    // The link has to be there before InitSupportFolder, which would otherwise make a real folder
    // under that name.
    ASSERT_EQ(symlink((t / "disk/Music").c_str(), (t / "home/Music").c_str()), 0);
    char16_t music[kSupportFolderCapacity];
    EXPECT_TRUE(GetMusicFolder(music, kSupportFolderCapacity));
    InitSupportFolder();
    char16_t buffer[kSupportFolderCapacity];
    ASSERT_TRUE(GetSupportFolder(buffer, kSupportFolderCapacity));
    // The path keeps the spelling through the link, while the new folder itself is found on the
    // link's target.
    EXPECT_EQ(U(buffer), t / "home/Music/_Vorlan_");
    EXPECT_TRUE(platform::IsFolderNoFollow(t / "disk/Music/_Vorlan_"));
}

TEST(SupportFolderTest, LibraryFoldersOfDrives)
{
    TempFolder t;
    t.UseAsHome();
    mkdir((t / "home/Music").c_str(), 0700);
    InitSupportFolder();
    std::string support = t / "home/Music/_Vorlan_";

    // The root volume uses the support folder itself, other drives a folder of their own. A null
    // root gives an empty path.
    EXPECT_EQ(U(GetHistoryFolder(u"/", true)), support + "/History");
    EXPECT_TRUE(platform::IsFolderNoFollow(support + "/History"));
    EXPECT_EQ(GetHistoryFolder(nullptr, true).GetLength(), 0);

    mkdir((t / "drive").c_str(), 0700);
    CWideString root = W(t / "drive/");
    EXPECT_EQ(U(GetHistorySessionsFolder(root.GetString(), true)), t / "drive/_DRAVON_/History/Sessions");
    // Even with the create flag set, the sessions call makes just the _DRAVON_ level, so its
    // result can name a folder that does not exist. The videos call below makes both of its
    // levels.
    EXPECT_FALSE(platform::IsFolderNoFollow(t / "drive/_DRAVON_/History"));
    EXPECT_TRUE(platform::IsFolderNoFollow(t / "drive/_DRAVON_"));
    EXPECT_EQ(U(GetSubcratesVideosFolder(root.GetString(), true)), t / "drive/_DRAVON_/Subcrates/Videos");
    EXPECT_TRUE(platform::IsFolderNoFollow(t / "drive/_DRAVON_/Subcrates/Videos"));
    EXPECT_EQ(U(GetSmartCratesFolder(root.GetString(), false)), t / "drive/_DRAVON_/SmartCrates");
    EXPECT_EQ(U(GetCratesFolder(root.GetString(), false)), t / "drive/_DRAVON_/Crates");

    mkdir((t / "drive/_Vorlan_").c_str(), 0700);
    CWideString name;
    // Both _DRAVON_ and _Vorlan_ exist on this drive by now, and _Vorlan_ is taken. The name
    // receives the last path component alone.
    EXPECT_EQ(U(GetDriveDatabaseFolder(root.GetString(), false, &name)), t / "drive/_Vorlan_");
    EXPECT_EQ(U(name), "_Vorlan_");
    mkdir((t / "other").c_str(), 0700);
    mkdir((t / "other/.DRAVON").c_str(), 0700);
    EXPECT_EQ(U(GetDriveDatabaseFolder(W(t / "other/").GetString(), false, &name)), t / "other/.DRAVON");
}

TEST(SupportFolderTest, PathUtilities)
{
    char16_t out[32];
    // The 8 is the length of the source text without its terminator.
    ASSERT_TRUE(CollapseDoubleSlashes(out, u"a//b///c", 8));
    EXPECT_EQ(std::u16string(out), u"a/b/c");
    EXPECT_FALSE(CollapseDoubleSlashes(out, nullptr, 3));
    // Pattern lists end with a null pointer, which is how their length is known.
    const char16_t* zip[] = {u"*.zip", nullptr};
    EXPECT_TRUE(MatchesAnyPattern(u"Song.ZIP", zip));
    // The dot is part of the suffix, so a bare "zip" does not match, while case is ignored.
    EXPECT_FALSE(MatchesAnyPattern(u"zip", zip));
    const char16_t* exact[] = {u"Recording", u"*.mp3", nullptr};
    EXPECT_TRUE(MatchesAnyPattern(u"recording", exact));
    // A pattern without a star must equal the whole name.
    EXPECT_FALSE(MatchesAnyPattern(u"recordings", exact));
    // This looks for the whole text "a/", last found at 4. A search for either character would
    // give 5.
    EXPECT_EQ(FindLastOf(u"a/b/a/b", u"a/"), 4);
    EXPECT_EQ(FindLastOf(u"", u"a"), -1);
    EXPECT_EQ(CompareNoCaseN("ABCx", "abcy", 3), 0);
    EXPECT_NE(CompareNoCaseN("ABCx", "abcy", 4), 0);
    EXPECT_EQ(CompareNoCaseN(nullptr, "a", 1), -1);
    EXPECT_TRUE(PathHasUSBIds(u"\\\\?\\usb#VID_17CC&PID_1915#x", 0x17cc, 0x1915));
    EXPECT_FALSE(PathHasUSBIds(u"usb#VID_17CC&PID_1916", 0x17cc, 0x1915));
    EXPECT_TRUE(IsPathSeparator(u'\\'));
    EXPECT_TRUE(IsRootPath(u"/"));
    EXPECT_FALSE(IsRootPath(u"//"));
}

TEST(SupportFolderTest, CopiesFolderTreesLeavingOutPatterns)
{
    TempFolder t;
    mkdir((t / "src").c_str(), 0700);
    mkdir((t / "src/sub").c_str(), 0700);
    WriteTextFile(t / "src/a.crate", "a");
    WriteTextFile(t / "src/song.mp3", "m");
    WriteTextFile(t / "src/sub/b.crate", "b");
    const char16_t* media[] = {u"*.mp3", nullptr};
    // Counts a.crate and sub/b.crate. The song is excluded by the pattern, and the folder sub
    // itself does not count.
    EXPECT_EQ(CountFilesInFolder(W(t / "src").GetString(), media), 2);
    ASSERT_TRUE(CopyFolder(W(t / "src").GetString(), W(t / "dst").GetString(), media));
    EXPECT_EQ(ReadTextFile(t / "dst/a.crate"), "a");
    EXPECT_EQ(ReadTextFile(t / "dst/sub/b.crate"), "b");
    EXPECT_FALSE(Exists(t / "dst/song.mp3"));
    mkdir((t / "empty").c_str(), 0700);
    // A folder with nothing to copy counts as failure, so false does not have to mean a disk
    // error.
    EXPECT_FALSE(CopyFolder(W(t / "empty").GetString(), W(t / "x").GetString(), media));
}

TEST(FileUtilsTest, CopyMoveTrashDeleteExchange)
{
    TempFolder t;
    t.UseAsHome();
    WriteTextFile(t / "src", "data");
    chmod((t / "src").c_str(), 0755);
    EXPECT_TRUE(CopyFile(W(t / "src"), W(t / "dst"), false));
    // The copy takes over the permission bits as well as the contents.
    EXPECT_EQ(ModeOf(t / "dst"), 0755u);
    WriteTextFile(t / "kept", "old");
    // With true as the last argument an existing target makes the copy fail and stays as it was.
    EXPECT_FALSE(CopyFile(W(t / "src"), W(t / "kept"), true));
    EXPECT_EQ(ReadTextFile(t / "kept"), "old");
    EXPECT_FALSE(CopyFile(W(t / "missing"), W(t / "x"), false));
    mkdir((t / "folder").c_str(), 0700);
    WriteTextFile(t / "folder/inside", "i");
    EXPECT_TRUE(CopyFile(W(t / "folder"), W(t / "folder-copy"), false));
    EXPECT_TRUE(platform::IsFolderNoFollow(t / "folder-copy"));
    // Copying a folder this way makes just the folder; CopyFolder is the call that brings the
    // contents.
    EXPECT_FALSE(Exists(t / "folder-copy/inside"));

    // Auto Import's move never replaces an earlier file of the same name.
    mkdir((t / "Latest Import").c_str(), 0700);
    WriteTextFile(t / "Latest Import/x.mp3", "earlier");
    CWideString used;
    // The name is taken, so a number goes before the extension, and the path really used comes
    // back in the last argument.
    ASSERT_TRUE(MoveFileNoReplace(W(t / "dst").GetString(), W(t / "Latest Import/x.mp3").GetString(), &used));
    EXPECT_EQ(U(used), t / "Latest Import/x (2).mp3");
    EXPECT_EQ(ReadTextFile(t / "Latest Import/x.mp3"), "earlier");

    EXPECT_TRUE(MoveToTrash(W(t / "kept").GetString()));
    EXPECT_EQ(ReadTextFile(t / "home/.local/share/Trash/files/kept"), "old");
    // The two files trade contents: src held "data" and now holds "earlier".
    EXPECT_TRUE(ExchangeFiles(W(t / "src").GetString(), W(t / "Latest Import/x.mp3").GetString()));
    EXPECT_EQ(ReadTextFile(t / "src"), "earlier");
    EXPECT_TRUE(DeleteFolderTree(W(t / "Latest Import").GetString()));
    EXPECT_FALSE(Exists(t / "Latest Import"));
    // The tree is already gone, so deleting it again reports failure.
    EXPECT_FALSE(DeleteFolderTree(W(t / "Latest Import").GetString()));
}

TEST(FileUtilsTest, FileQueries)
{
    TempFolder t;
    WriteTextFile(t / "f", "12345");
    // A missing file counts as read-only, so true does not prove that the file exists.
    EXPECT_TRUE(IsFileReadOnly(W(t / "missing").GetString()));
    EXPECT_FALSE(IsFileReadOnly(W(t / "f").GetString()));
    EXPECT_EQ(GetFileSize(W(t / "f").GetString()), 5);
    // Zero stands for a missing file too, and cannot be told from an empty one.
    EXPECT_EQ(GetFileSize(W(t / "missing").GetString()), 0);
    // The first entry is the access time, the second the modification time that is read back
    // below.
    struct timespec times[2] = {{1234567, 0}, {1234567, 0}};
    utimensat(AT_FDCWD, (t / "f").c_str(), times, 0);
    EXPECT_EQ(GetFileModificationTime(W(t / "f").GetString()), 1234567);
    EXPECT_EQ(GetFileModificationTime(W(t / "missing").GetString()), 0);
    mkdir((t / "d").c_str(), 0700);
    char16_t canonical[kCanonicalPathCapacity];
    ASSERT_TRUE(GetCanonicalPath(canonical, W(t / "d/../f").GetString()));
    EXPECT_EQ(U(canonical), t / "f");
    // A path through a folder that does not exist cannot be resolved. It comes back unchanged and
    // the call still succeeds.
    ASSERT_TRUE(GetCanonicalPath(canonical, W(t / "nothing/../f").GetString()));
    EXPECT_EQ(U(canonical), t / "nothing/../f");
    char out[256];
    EXPECT_TRUE(ResolveAliasesInPath((t / "f").c_str(), out, 256));
    EXPECT_FALSE(ResolveAliasesInPath("relative", out, 256));
}

TEST(FileUtilsTest, LogsAreCreatedEmptyAndAppended)
{
    TempFolder t;
    t.UseAsHome();
    mkdir((t / "home/Music").c_str(), 0700);
    // Log names are relative to the support folder, so it has to be chosen before the first line
    // is written.
    InitSupportFolder();
    std::string log = t / "home/Music/_Vorlan_/Test.log";
    AppendLogLine(u"before", u"Test.log", true);
    // Whatever the earlier append wrote is gone after this call.
    CreateLogFile(u"Test.log");
    EXPECT_EQ(ReadTextFile(log), "");
    AppendLogLine(u"first", u"Test.log", true);
    // With false no newline is added, so the next text continues the same line. The file itself is
    // UTF-8: é becomes the bytes C3 A9.
    AppendLogLine(u"caf\u00e9 ", u"Test.log", false);
    AppendLogLine(u"end", u"Test.log", true);
    EXPECT_EQ(ReadTextFile(log), "first\ncaf\xc3\xa9 end\n");
}

TEST(FileUtilsTest, BigEndianLinesAreReadUnitByUnit)
{
    FILE* f = tmpfile();
    // The result counts UTF-16 units, not bytes: five units take ten bytes in the file.
    EXPECT_EQ(WriteUTF16BE(u"ab\ncd", f), 5);
    EXPECT_EQ(WriteUTF16BE(nullptr, f), -1);
    EXPECT_EQ(WriteUTF16BE(u"", f), 0);
    // A stream must be repositioned between writing and reading, and the lines are needed from the
    // start.
    rewind(f);
    char16_t line[8] = {};
    // The returned pointer is the newline's own place, after the two units of "ab".
    char16_t* end = ReadLineUTF16BE(line, 8, f);
    ASSERT_EQ(end, line + 2);
    EXPECT_EQ(*end, u'\n');
    // With room for one unit the call stops inside the line and points just past 'c', leaving 'd'
    // for the next read.
    end = ReadLineUTF16BE(line, 1, f);
    EXPECT_EQ(end, line + 1);
    EXPECT_EQ(line[0], u'c');
    // The last line has no newline, so reading it runs into the end of the file and returns null.
    // The buffer is changed all the same: line[1], filled with 'b' by the first line, is 0
    // afterwards.
    EXPECT_EQ(ReadLineUTF16BE(line, 8, f), nullptr);
    EXPECT_EQ(line[1], 0);
    // At the end of the file this returns 0, which looks the same as a stored zero.
    EXPECT_EQ(ReadUInt16BE(f), 0);
    fclose(f);
}

TEST(PlatformServicesTest, DatesClipboardURLsAndSystem)
{
    // Locale and time zone decide the texts below, so both are fixed before the date formats are
    // reset and used again.
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    platform::ShutdownDateFormats();
    EXPECT_EQ(FormatDateTimeCached(-1).GetLength(), 0);
    EXPECT_EQ(U(FormatDateTimeCached(1700000000)), "11/14/23 22:13:20");
    // The same time is asked for twice to check that a repeated request gives the same text.
    EXPECT_EQ(U(FormatDateTimeCached(1700000000)), "11/14/23 22:13:20");
    EXPECT_EQ(U(FormatDate(0)), "01/01/70");
    // 3725 seconds are 3600 + 2 * 60 + 5.
    EXPECT_EQ(U(FormatTime(3725)), "01:02:05");
    // Midnight UTC of that day, 80000 seconds (22:13:20) before the 1700000000 used above.
    EXPECT_EQ(ParseDateText(u"11/14/23"), 1699920000);
    // Text that is no date gives 0, the same value as the start of 1970.
    EXPECT_EQ(ParseDateText(u"not a date"), 0);
    EXPECT_EQ(GetTimeZoneOffset(), 0);
    EXPECT_GT(GetUnixTime(), 1700000000);

    EXPECT_TRUE(SetClipboardText(CWideString(u"Caf\u00e9")));
    EXPECT_EQ(GetClipboardText(), CWideString(u"Caf\u00e9"));

    char16_t* escaped = EscapeURLText(u"a/b c\u00e9?x=1&y");
    ASSERT_NE(escaped, nullptr);
    // The slash and the space are escaped and é becomes its two UTF-8 bytes, while ?, = and & stay
    // as they are.
    EXPECT_EQ(std::u16string(escaped), u"a%2Fb%20c%C3%A9?x=1&y");
    delete[] escaped;
    EXPECT_FALSE(OpenURL("ftp://example.com"));

    char16_t* version = GetOSVersionText();
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::u16string(version).rfind(u"Linux version:", 0), 0u);
    delete[] version;
    EXPECT_GE(GetProcessorCount(), 1);
    int64_t freeBytes = 0, total = 0;
    EXPECT_TRUE(GetVolumeSpace(u"/", &freeBytes, &total));
    EXPECT_GT(total, 0);
    EXPECT_EQ(RegisterVolume("/definitely/not/mounted", true), -35);
}

// A name the program cannot spell (not UTF-8) is left out of folder walks; it never stands for the
// folder that holds it.
TEST(SupportFolderTest, CopiesFolderTreesLeavingOutNamesThatAreNotUTF8)
{
    TempFolder t;
    mkdir((t / "src").c_str(), 0700);
    // The bytes FF and FE never occur in UTF-8, yet Linux accepts them in a file name.
    mkdir((t / "src/\xff\xfe").c_str(), 0700);
    WriteTextFile(t / "src/\xff\xfe/inside.crate", "i");
    WriteTextFile(t / "src/a.crate", "a");
    // A list holding just the end marker excludes nothing, so a missing file cannot be blamed on a
    // pattern.
    const char16_t* none[] = {nullptr};
    // Leaving out the unreadable folder also leaves out inside.crate, so a.crate alone is counted.
    EXPECT_EQ(CountFilesInFolder(W(t / "src").GetString(), none), 1);
    ASSERT_TRUE(CopyFolder(W(t / "src").GetString(), W(t / "dst").GetString(), none));
    EXPECT_EQ(ReadTextFile(t / "dst/a.crate"), "a");
}
