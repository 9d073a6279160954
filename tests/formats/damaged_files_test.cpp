// Damaged files of every format: the info reader of each marks the song as corrupt with its format's
// message (or unsupported with the reason, for a folder named like a song), with its properties
// known and no samples, so that no scan waits for it and no deck plays it.
#include "tests/support/null_hooks.h"
#include "bus/app_hooks.h"
#include "formats/song_types.h"
#include "metadata/song_info.h"
#include "tests/formats/damaged_fixtures.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MovieHooks : public CNullAppHooks {
public:
    bool IsMovieAudioAvailable() override { return true; }
    bool IsMovieAudioUsable() override { return true; }
};

std::u16string Text(const char16_t* text) { return text ? text : u""; }

TEST(DamagedFiles, EveryFormatMarksAFileItCannotRead)
{
    MovieHooks hooks;
    SetAppHooks(&hooks);
    nuvio_test::ScopedTempFolder temp("nuvio-damaged");
    std::vector<damaged_test::DamagedFile> files = damaged_test::MakeDamagedFiles(temp.Path());
    ASSERT_FALSE(files.empty()) << "sox, lame, oggenc and ffmpeg are needed (scripts/packages.txt)";
    CSongTypeRegistry registry;
    RegisterFormatSongTypes(&registry);
    for (const damaged_test::DamagedFile& file : files) {
        SCOPED_TRACE(file.name);
        std::u16string path(file.path.begin(), file.path.end());
        const CSongType* type = registry.Find(path.c_str(), CSongProbe());
        ASSERT_NE(type, nullptr);
        CSongInfo* song = type->create(0, path.c_str());
        song->AddRef();
        // Read twice, as the library and then a deck do: the status stays.
        for (int read = 0; read < 2; ++read) {
            song->ReadInfo();
            EXPECT_EQ(song->IsUnsupported(), file.unsupported);
            EXPECT_EQ(song->IsCorrupt(), !file.unsupported);
            EXPECT_EQ(Text(file.unsupported ? song->GetUnsupportedMessage() : song->GetCorruptMessage()), file.status);
            EXPECT_FALSE(song->GetSampleCount() > 0.0);
            if (!file.unsupported) {
                EXPECT_TRUE(song->ArePropertiesKnown());
            }
        }
        song->Release();
    }
    SetAppHooks(nullptr);
}

}  // namespace
