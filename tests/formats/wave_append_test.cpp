// The WAV tag writer's append of an "id3 " chunk after an interruption: a whole chunk that the RIFF
// size does not cover yet is adopted, a cut one is cut off; either way the next write succeeds, the
// RIFF size covers the file, mutagen reads the new tag and the audio never changes.
#include "formats/wave_info.h"
#include "metadata/tag_writer.h"
#include "tests/support/scoped_temp.h"
#include "wave_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "tests/support/command.h"

using namespace wave_test;

namespace {

using nuvio_test::Capture;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void SetLe32(std::vector<uint8_t>* b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Tags the file with `title` through the writer the tag-writing queue would use.
bool WriteTitle(const std::string& path, const char16_t* title)
{
    std::u16string wide(path.begin(), path.end());
    auto* song = new CWaveInfo(0, wide.c_str(), false);
    song->AddRef();
    song->ReadInfo();
    size_t n = std::char_traits<char16_t>::length(title);
    char16_t* text = new char16_t[n + 1];
    std::char_traits<char16_t>::copy(text, title, n + 1);
    song->SetTitle(text);
    CTagWriter* writer = song->CreateTagWriter();
    for (int guard = 0; guard < 1000 && !writer->IsFinished(); ++guard)
        writer->RewriteStep();
    bool ok = writer->IsFinished() && !writer->HasError();
    delete writer;
    song->Release();
    return ok;
}

}  // namespace

TEST(WaveAppend, AnInterruptedAppendIsRepairedByTheNextWrite)
{
    nuvio_test::ScopedTempFolder temp("nuvio-wave-append");
    std::string plain = (temp.Path() / "plain.wav").string(), path = (temp.Path() / "song.wav").string();
    ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 " + plain + " synth 0.5 sine 440"));
    const std::vector<uint8_t> original = ReadFile(plain);
    const std::string md5 = Capture("ffmpeg -v error -i " + plain + " -f md5 - 2>/dev/null");
    ASSERT_FALSE(md5.empty());

    struct Case {
        const char* name;
        bool whole;  // the whole chunk reached the disk, only the RIFF size did not
    } cases[] = {{"whole chunk", true}, {"cut chunk", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = original;
        if (c.whole) {
            WriteFile(path, original);
            ASSERT_TRUE(WriteTitle(path, u"First"));
            bytes = ReadFile(path);
            ASSERT_GT(bytes.size(), original.size());
            SetLe32(&bytes, 4, Le32(original, 4));  // the RIFF size as before the append
        } else {
            const char torn[] = {'i', 'd', '3', ' ', char(0xA0), 0x0F, 0, 0, 'I', 'D', '3', 3, 0, 0, 0, 0, 0x1F, 0x10};
            bytes.insert(bytes.end(), torn, torn + sizeof torn);
        }
        WriteFile(path, bytes);
        ASSERT_TRUE(WriteTitle(path, u"Second"));
        std::vector<uint8_t> after = ReadFile(path);
        EXPECT_EQ(Le32(after, 4), after.size() - 8);
        EXPECT_TRUE(std::equal(original.begin() + 12, original.end(), after.begin() + 12));
        EXPECT_EQ(Capture("/usr/bin/python3 -c \"import sys; from mutagen.wave import WAVE; "
                          "print(WAVE(sys.argv[1]).tags['TIT2'].text[0])\" " +
                          path),
                  "Second\n");
        EXPECT_EQ(Capture("ffmpeg -v error -i " + path + " -f md5 - 2>/dev/null"), md5);
    }
}
