/*
 * Checks the platform file operations on real files: copying, renaming, exchanging, deleting,
 * trashing, locking and splitting paths. The tests that touch the disk start from a TempFolder of
 * their own, create small files in it, call one operation and read the results back, so none
 * depends on another's leftovers. Failure cases matter as much as successes: a refused operation
 * must leave contents and folder listing as they were. ListFolder serves that purpose by exposing
 * stray temporary files.
 */
#include "platform/file_ops.h"

#include "tests/support/temp_folder.h"

#include <csignal>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sorted because readdir promises no order and callers compare with a literal list. Hidden names
// are kept, so a leftover dot file would show up; a folder that cannot be opened gives an empty
// list.
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type bits, so a regular file gives 0755 and not 0100755.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(FileOpsTest, CopyKeepsModeAndRefusesExistingTarget)
{
    TempFolder t;
    WriteTextFile(t / "src", std::string(10000, 'x'));
    // Set with chmod because the umask does not affect it; 0755 also differs from the mode a newly
    // written file normally gets.
    chmod((t / "src").c_str(), 0755);
    ASSERT_TRUE(platform::CopyFileSafely(t / "src", t / "dst", false));
    EXPECT_EQ(ReadTextFile(t / "dst"), std::string(10000, 'x'));
    EXPECT_EQ(ModeOf(t / "dst"), 0755u);

    WriteTextFile(t / "old", "keep me");
    // The last argument decides about an existing target: true refuses it, false replaces it.
    EXPECT_FALSE(platform::CopyFileSafely(t / "src", t / "old", true));
    EXPECT_EQ(ReadTextFile(t / "old"), "keep me");
    EXPECT_TRUE(platform::CopyFileSafely(t / "src", t / "old", false));
    EXPECT_EQ(ReadTextFile(t / "old"), std::string(10000, 'x'));

    EXPECT_FALSE(platform::CopyFileSafely(t / "missing", t / "x", false));
    EXPECT_FALSE(Exists(t / "x"));
    // The exact listing also proves that neither the successful nor the refused copies left an
    // extra file.
    EXPECT_EQ(ListFolder(t.Path()), (std::vector<std::string>{"dst", "old", "src"}));
}

// A copy that fails half-way (the file size limit stops the write) leaves the old target whole and
// no temporary file behind.
TEST(FileOpsTest, FailedCopyLeavesOldTargetIntact)
{
    TempFolder t;
    WriteTextFile(t / "big", std::string(200000, 'b'));
    WriteTextFile(t / "target", "the old target");
    // The size limit applies to a whole process and a lowered hard limit cannot normally be raised
    // again, so the copy runs in a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills the process; ignored, it lets the write fail with EFBIG
        // instead.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {50000, 50000};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool copied = platform::CopyFileSafely(t / "big", t / "target", false);
        // _exit keeps the child from running the test program's exit handlers. Code 0 is the
        // expected failure, 1 an unexpected success, 2 a failure with another errno, so errno has
        // to survive the copy's own cleanup.
        _exit(copied ? 1 : (errno == EFBIG ? 0 : 2));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadTextFile(t / "target"), "the old target");
    EXPECT_EQ(ListFolder(t.Path()), (std::vector<std::string>{"big", "target"}));
}

TEST(FileOpsTest, RenameNoReplaceFindsUniqueNames)
{
    TempFolder t;
    WriteTextFile(t / "song.mp3", "first");
    WriteTextFile(t / "a", "second");
    WriteTextFile(t / "b", "third");
    std::string used;
    EXPECT_FALSE(platform::RenameNoReplace(t / "a", t / "song.mp3"));
    EXPECT_EQ(errno, EEXIST);
    // The number goes before the extension and starts at 2; the next call finds 2 taken and moves
    // on to 3.
    ASSERT_TRUE(platform::RenameNoReplaceUnique(t / "a", t / "song.mp3", &used));
    EXPECT_EQ(used, t / "song (2).mp3");
    ASSERT_TRUE(platform::RenameNoReplaceUnique(t / "b", t / "song.mp3", &used));
    EXPECT_EQ(used, t / "song (3).mp3");
    EXPECT_EQ(ReadTextFile(t / "song.mp3"), "first");
    EXPECT_EQ(ReadTextFile(t / "song (2).mp3"), "second");
    EXPECT_EQ(ReadTextFile(t / "song (3).mp3"), "third");
}

TEST(FileOpsTest, ExchangeSwapsContentsAtomicallyAndByRenames)
{
    TempFolder t;
    for (bool byRenames : {false, true}) {
        SCOPED_TRACE(byRenames ? "renames" : "atomic");
        // Written anew in each round, because the first round leaves the contents swapped.
        WriteTextFile(t / "a", "contents of a");
        WriteTextFile(t / "b", "contents of b");
        struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
        utimensat(AT_FDCWD, (t / "a").c_str(), old, 0);
        bool ok =
            byRenames ? platform::ExchangeFilesByRenames(t / "a", t / "b") : platform::ExchangeFiles(t / "a", t / "b");
        ASSERT_TRUE(ok);
        EXPECT_EQ(ReadTextFile(t / "a"), "contents of b");
        EXPECT_EQ(ReadTextFile(t / "b"), "contents of a");
        EXPECT_FALSE(Exists(t / "a.tmp2"));
        // The time stays with the name here: a now holds b's contents but still reports 1000000,
        // which bare renames would not give.
        if (byRenames) {
            struct stat st;
            stat((t / "a").c_str(), &st);
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000);
        }
    }
    EXPECT_FALSE(platform::ExchangeFiles(t / "a", t / "missing"));
    EXPECT_EQ(ReadTextFile(t / "a"), "contents of b");
}

// A symbolic link inside the tree is removed itself; the folder it points to is left alone.
TEST(FileOpsTest, DeleteTreeNeverFollowsLinks)
{
    TempFolder t;
    mkdir((t / "outside").c_str(), 0700);
    WriteTextFile(t / "outside/precious", "keep");
    mkdir((t / "tree").c_str(), 0700);
    mkdir((t / "tree/sub").c_str(), 0700);
    // A dot file in a subfolder checks that hidden entries go too; otherwise the folder could not
    // be removed.
    WriteTextFile(t / "tree/sub/.hidden", "h");
    WriteTextFile(t / "tree/file", "f");
    symlink((t / "outside").c_str(), (t / "tree/link").c_str());
    symlink((t / "outside").c_str(), (t / "tree/sub/link2").c_str());
    ASSERT_TRUE(platform::DeleteTree(t / "tree"));
    EXPECT_FALSE(Exists(t / "tree"));
    EXPECT_EQ(ReadTextFile(t / "outside/precious"), "keep");

    // Now the link is the argument itself, not an entry found inside the tree.
    symlink((t / "outside").c_str(), (t / "toplink").c_str());
    ASSERT_TRUE(platform::DeleteTree(t / "toplink"));
    EXPECT_EQ(ReadTextFile(t / "outside/precious"), "keep");
    EXPECT_FALSE(platform::DeleteTree(t / "missing"));
}

TEST(FileOpsTest, TrashKeepsEveryItemUnderAUniqueName)
{
    TempFolder t;
    t.UseAsHome();
    mkdir((t / "one").c_str(), 0700);
    mkdir((t / "two").c_str(), 0700);
    // Equal names from two folders force a collision in the trash, and the space exercises the
    // escaping of the path.
    WriteTextFile(t / "one/a b.mp3.xml", "first");
    WriteTextFile(t / "two/a b.mp3.xml", "second");
    std::string first, second;
    ASSERT_TRUE(platform::MoveToTrash(t / "one/a b.mp3.xml", &first));
    ASSERT_TRUE(platform::MoveToTrash(t / "two/a b.mp3.xml", &second));
    EXPECT_EQ(first, "a b.mp3.xml");
    EXPECT_NE(second, first);
    std::string trash = t / "home/.local/share/Trash";
    EXPECT_EQ(ReadTextFile(trash + "/files/" + first), "first");
    EXPECT_EQ(ReadTextFile(trash + "/files/" + second), "second");
    std::string info = ReadTextFile(trash + "/info/" + second + ".trashinfo");
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // The recorded path is the original one, with the space as %20, even though the item has
    // another name in the trash.
    EXPECT_NE(info.find("/two/a%20b.mp3.xml\nDeletionDate="), std::string::npos) << info;
    EXPECT_FALSE(Exists(t / "one/a b.mp3.xml"));
    EXPECT_FALSE(platform::MoveToTrash(t / "one/a b.mp3.xml"));
}

TEST(FileOpsTest, AdvisoryLockExcludesOtherOpenFiles)
{
    TempFolder t;
    // Two separate opens in one process: the lock must belong to the open file, since a
    // per-process lock would let b succeed as well.
    FILE* a = fopen((t / "lock").c_str(), "ab");
    FILE* b = fopen((t / "lock").c_str(), "ab");
    ASSERT_TRUE(platform::LockFileExclusive(a));
    EXPECT_FALSE(platform::TryLockFileExclusive(b));
    platform::UnlockFile(a);
    EXPECT_TRUE(platform::TryLockFileExclusive(b));
    fclose(a);
    fclose(b);
}

// A trailing slash is ignored, the parent of a top-level entry is the root, and a bare name has
// the parent ".".
TEST(FileOpsTest, PathParts)
{
    EXPECT_EQ(platform::ParentFolder("/a/b"), "/a");
    EXPECT_EQ(platform::ParentFolder("/a"), "/");
    EXPECT_EQ(platform::ParentFolder("/a/b/"), "/a");
    EXPECT_EQ(platform::ParentFolder("a"), ".");
    EXPECT_EQ(platform::BaseName("/a/b"), "b");
    EXPECT_EQ(platform::BaseName("/a/b/"), "b");
    EXPECT_EQ(platform::BaseName("b"), "b");
}
