/*
 * Walks temporary folders with CFileFind and compares the visited names and their attributes with
 * what was put there. A search begins with FindFile. For a pattern, each FindNextFile call then
 * makes one entry current and tells whether another follows. A plain path can be queried straight
 * after FindFile.
 */
#include "foundation/file_find.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace {

CWideString W(const std::string& utf8) { return CWideString(utf8.c_str()); }

std::string U(const CWideString& text)
{
    // ToUTF8 hands over an array that the caller must release, so the text is copied first.
    char* utf8 = text.ToUTF8();
    std::string out = utf8;
    delete[] utf8;
    return out;
}

// Every name the documented loop visits, each once.
std::multiset<std::string> Visit(const std::string& pattern)
{
    // A multiset keeps repeats, so a name visited twice would fail the comparison.
    std::multiset<std::string> names;
    CFileFind find;
    bool more = find.FindFile(W(pattern).GetString());
    while (more) {
        more = find.FindNextFile();
        // The name is read even when FindNextFile has just returned false, because false marks the
        // last entry, not the absence of one. Testing before reading would lose it.
        names.insert(U(find.GetFileName()));
    }
    return names;
}

}  // namespace

TEST(FileFindTest, PatternsSelectBySuffix)
{
    TempFolder t;
    for (const char* name : {"a.crate", "b.CRATE", "c.txt", ".hidden", "rate"})
        WriteTextFile(t / name, "");
    mkdir((t / "sub.crate").c_str(), 0700);
    symlink((t / "sub.crate").c_str(), (t / "link").c_str());
    // Matching respects case, so b.CRATE is left out, and folders match like files.
    EXPECT_EQ(Visit(t / "*.crate"), (std::multiset<std::string>{"a.crate", "sub.crate"}));
    EXPECT_EQ(Visit(t / "*.*"), (std::multiset<std::string>{".", "..", ".hidden", "a.crate", "b.CRATE", "c.txt", "link",
                                                            "rate", "sub.crate"}));
    EXPECT_EQ(Visit(t / "*.missing"), std::multiset<std::string>{});
    EXPECT_EQ(Visit(t / "nothere/*.*"), std::multiset<std::string>{});

    CFileFind find;
    bool more = find.FindFile(W(t / "*.*").GetString());
    int folders = 0, dots = 0, hidden = 0;
    while (more) {
        more = find.FindNextFile();
        folders += find.IsDirectory();
        dots += find.IsDots();
        hidden += find.IsHidden();
        EXPECT_EQ(U(find.GetFilePath()), t.Path() + "/" + U(find.GetFileName()));
    }
    EXPECT_EQ(folders, 3);  // ".", ".." and "sub.crate"; the link is not a folder
    EXPECT_EQ(dots, 2);
    // The names beginning with a dot: ".", ".." and ".hidden".
    EXPECT_EQ(hidden, 3);
}

TEST(FileFindTest, PlainPathsTestForFilesAndFolders)
{
    TempFolder t;
    WriteTextFile(t / "file", "");
    mkdir((t / "dir").c_str(), 0700);
    WriteTextFile(t / "dir/inside", "");

    CFileFind file;
    EXPECT_TRUE(file.FindFile(W(t / "file").GetString()));
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_FALSE(file.IsDots());
    EXPECT_FALSE(file.FindNextFile());

    CFileFind folder;
    EXPECT_TRUE(folder.FindFile(W(t / "dir").GetString()));
    EXPECT_TRUE(folder.IsDirectory());
    EXPECT_EQ(U(folder.GetRoot()), t / "dir");

    CFileFind missing;
    EXPECT_FALSE(missing.FindFile(W(t / "missing").GetString()));
    // A plain file in the place of the folder finds nothing.
    EXPECT_FALSE(missing.FindFile(W(t / "file/*.txt").GetString()));
    char16_t* path = nullptr;
    char16_t* name = nullptr;
    // A real folder is no alias, so the call fails and leaves the pointers null.
    EXPECT_FALSE(folder.ResolveAlias(&path, &name));
    EXPECT_EQ(path, nullptr);
}
