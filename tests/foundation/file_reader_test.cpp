/*
 * Reads a file of 100 known bytes through plain handles, readers and bounded readers, so that each
 * byte read tells the offset it came from. A bounded reader limits a shared stream to a range:
 * Tell counts from the start of the file, SeekSet from the start of the range. Failure cases cover
 * missing files and null streams.
 */
#include "foundation/file_reader.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

using Vorlan::CBoundedFileReader;
using Vorlan::CFileHandle;
using Vorlan::CFileReader;

namespace {

// A 100-byte file whose byte i is i.
std::string MakeFile(const TempFolder& t)
{
    std::string data;
    for (int i = 0; i < 100; ++i)
        data += static_cast<char>(i);
    WriteTextFile(t / "data", data);
    return t / "data";
}

}  // namespace

TEST(FileReaderTest, BoundedWindowReadsAndSeeks)
{
    TempFolder t;
    CFileReader whole(MakeFile(t).c_str(), "rb");
    ASSERT_FALSE(whole.HasError());
    EXPECT_EQ(whole.GetSize(), 100);
    ASSERT_TRUE(whole.SeekSet(10));
    // The range runs from 10 up to but not including 20, hence a size of 10.
    CBoundedFileReader window(whole.GetFile(), 10, 20);
    EXPECT_EQ(window.Tell(), 10);
    EXPECT_EQ(window.GetSize(), 10);
    uint8_t buffer[50];
    EXPECT_EQ(window.Read(buffer, 50), 10);
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(buffer[9], 19);
    EXPECT_EQ(window.Read(buffer, 50), 0);
    // The range is used up but the stream is only at byte 20 of 100, so a caller must not wait for
    // IsEOF.
    EXPECT_FALSE(window.IsEOF());
    EXPECT_EQ(window.Tell(), 20);

    // Offset 11 lies past the 10-byte range. A refused seek leaves the position alone, while
    // offset 10, the very end, is allowed.
    EXPECT_FALSE(window.SeekSet(11));
    EXPECT_EQ(window.Tell(), 20);
    EXPECT_TRUE(window.SeekSet(10));
    EXPECT_EQ(window.Tell(), 20);
    EXPECT_TRUE(window.SeekEnd(-10));
    EXPECT_EQ(window.Tell(), 10);
    EXPECT_FALSE(window.SeekCur(-1));
    EXPECT_FALSE(window.SeekEnd(1));
    EXPECT_FALSE(window.SeekSet(-1));
    EXPECT_TRUE(window.SeekCur(5));
    EXPECT_EQ(window.ReadByte(), 15);
    EXPECT_TRUE(window.SeekToEnd());
    EXPECT_EQ(window.ReadByte(), -1);
    EXPECT_TRUE(window.Rewind());
    EXPECT_EQ(window.ReadByte(), 10);
}

// Readers over one stream share its position; a bounded reader follows the stream after
// UpdatePosition, and making one from another reader leaves the stream where it was.
TEST(FileReaderTest, ReadersShareTheStream)
{
    TempFolder t;
    CFileReader whole(MakeFile(t).c_str(), "rb");
    ASSERT_TRUE(whole.SeekSet(30));
    CBoundedFileReader first(&whole, 30, 60);
    EXPECT_EQ(whole.Tell(), 30);
    CBoundedFileReader second(&whole, 30, 60);
    EXPECT_EQ(whole.Tell(), 30);
    EXPECT_EQ(first.Tell(), 30);

    uint8_t buffer[8];
    EXPECT_EQ(second.Read(buffer, 4), 4);
    EXPECT_EQ(whole.Tell(), 34);
    EXPECT_EQ(first.Read(buffer, 2), 2);
    EXPECT_EQ(buffer[0], 34);
    // The stream is at 30 + 4 + 2 = 36, but first counts only its own two bytes from 30 until it
    // is updated.
    EXPECT_EQ(first.Tell(), 32);
    first.UpdatePosition();
    EXPECT_EQ(first.Tell(), 36);

    CBoundedFileReader outside(&whole, 70, 500);  // the end cannot be reached... but fseek allows it
    EXPECT_EQ(outside.Tell(), 70);
    EXPECT_EQ(whole.Tell(), 36);
}

TEST(FileReaderTest, HandleErrorFlagAndFailures)
{
    TempFolder t;
    CFileHandle handle(MakeFile(t).c_str(), "rb");
    uint8_t buffer[200];
    EXPECT_EQ(handle.Read(buffer, 0), 0);
    EXPECT_FALSE(handle.HasError());
    // A short read reaches the end without raising the error flag. The flag is set by the next
    // read, which delivers nothing.
    EXPECT_EQ(handle.Read(buffer, 200), 100);
    EXPECT_FALSE(handle.HasError());
    EXPECT_TRUE(handle.IsEOF());
    EXPECT_EQ(handle.Read(buffer, 1), 0);
    EXPECT_TRUE(handle.HasError());
    // Seeking clears both the error and the end-of-file state.
    EXPECT_EQ(handle.Seek(0, 0), 0);
    EXPECT_FALSE(handle.HasError());
    EXPECT_FALSE(handle.IsEOF());
    // This 0 is the first byte's value; a failed ReadByte gives -1.
    EXPECT_EQ(handle.ReadByte(), 0);

    CFileReader missing((t / "missing").c_str(), "rb");
    EXPECT_TRUE(missing.HasError());
    EXPECT_EQ(missing.Read(buffer, 10), 0);
    EXPECT_EQ(missing.GetSize(), 0);
    CBoundedFileReader missingWindow((t / "missing").c_str(), "rb");
    // A size of -1 marks a bounded reader that could not open its file, whereas CFileReader
    // reports 0.
    EXPECT_EQ(missingWindow.GetSize(), -1);
    EXPECT_EQ(missingWindow.Read(buffer, 10), 0);
    EXPECT_FALSE(missingWindow.Rewind());
    EXPECT_FALSE(missingWindow.SeekToEnd());
    CBoundedFileReader overMissing(&missing, 0, 10);
    EXPECT_EQ(overMissing.GetSize(), 0);
    EXPECT_EQ(overMissing.Read(buffer, 10), 0);
    EXPECT_FALSE(overMissing.SeekSet(0));

    CFileHandle nothing(static_cast<FILE*>(nullptr));
    EXPECT_EQ(nothing.GetSize(), -1);
    EXPECT_TRUE(nothing.HasError());
    EXPECT_TRUE(nothing.IsEOF());
    EXPECT_EQ(nothing.Seek(0, 0), -1);
}
