// MIGRATE in the running program: a crate the library read from its crate file goes into one folder of
// its name inside the folder the user chose, whatever the name holds. A crate file may carry any name
// (another library's files, an older run): "..", "." or one with "/" must not lead the copies out of
// the chosen folder or mix them into it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/library_migration.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "app_ticks.h"
#include "foundation/file_utils.h"
#include "foundation/preferences_testing.h"
#include "foundation/support_folder.h"
#include "foundation/wide_string.h"
#include "gui/gui_widgets.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/library_migrator.h"
#include "metadata/song_info.h"
#include "screens/library/gui_library_migrator_popup.h"
#include "tests/support/scoped_temp.h"

namespace {

namespace fs = std::filesystem;
using apptest::Settle;

class LibraryMigrationApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
    }
    void TearDown() override
    {
        if (running) {
            ShutdownApplication();
            ShutdownProcessServices();
            ResetPreferencesForTesting();
        }
    }
    // Starts the program with an empty crate file for each of `files` in the start-up drive's library.
    void Start(const std::vector<std::string>& files)
    {
        InitProcessServices();
        InitSupportFolder();
        const std::string folder = apptest::U8(GetSubcratesFolder(u"/", false));
        ASSERT_EQ(folder.rfind(home.root, 0), 0u) << folder;
        fs::create_directories(folder);
        for (const std::string& file : files) {
            std::ofstream out(folder + "/" + file, std::ios::binary);
            // "vrsn", the length (46 bytes) and the version text in UTF-16 big-endian.
            const std::string version = "1.0/Vorlan Dravon Crate";
            std::string bytes = std::string("vrsn") + std::string(3, '\0') + char(version.size() * 2);
            for (char c : version)
                bytes += std::string(1, '\0') + c;
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        StartApplication(CBigRect(0, 0, 1024, 700));
        running = true;
        Settle();
    }
    CCrate* AwaitCrate(const char16_t* name)
    {
        CCrate* crate = nullptr;
        apptest::TickUntil(
            [&] { return (crate = gCrateManager ? gCrateManager->FindCrate(CWideString(name)) : nullptr); });
        return crate;
    }
    // Answers the migration question with Copy, as the user's click on it does.
    void ClickCopy()
    {
        CGUILibraryMigratorPopup* popup = gLibraryMigration->GetPopup();
        ASSERT_TRUE(popup->IsOpen());
        const GUIPoint point = apptest::Centre(popup->GetCopyButton()->GetBounds());
        popup->MouseDown(&point, 0);
        popup->MouseUp(&point, 0);
    }

    apptest::ScratchHome home;
    std::string conf;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    bool running = false;
};

TEST_F(LibraryMigrationApp, ACratesFolderStaysOneFolderInsideTheChosenFolder)
{
    struct Case {
        const char* file;      // the crate file in the library
        const char16_t* name;  // the crate's name it gives
    };
    const Case cases[] = {{"~2E~2E.crate", u".."},
                          {"~2E.~2FEscape.crate", u"../Escape"},
                          {"~2E.crate", u"."},
                          {"AC~2FDC.crate", u"AC/DC"},
                          {"Caf\xc3\xa9.crate", u"Caf\u00e9"}};
    std::vector<std::string> files;
    for (const Case& c : cases)
        files.push_back(c.file);
    Start(files);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        CCrate* crate = AwaitCrate(c.name);
        ASSERT_NE(crate, nullptr) << "the crate file gives a top-level crate of that name";
        const std::string song = home.root + "/Music/song" + std::to_string(i) + ".wav";
        apptest::WriteSilentWav(song, 4410);
        CSongInfo* info = gDatabaseManager->GetOrCreateSongInfo(CWideString(song.c_str()).GetString(), false, false);
        ASSERT_NE(info, nullptr);
        crate->AddSong(info, false);

        // The folder panel's answer: the user chose "<case>/usb/chosen".
        const std::string chosen = home.root + "/" + std::to_string(i) + "/usb/chosen";
        fs::create_directories(chosen);
        ASSERT_TRUE(gLibraryMigration->MigrateCrate(crate, std::u16string(CWideString(chosen.c_str()).GetString())));
        ClickCopy();
        CLibraryMigrator* migrator = gLibraryMigration->GetMigrator();
        ASSERT_TRUE(apptest::TickUntil([&] { return !migrator->IsRunning(); }));

        std::vector<fs::path> copies;
        for (const auto& entry : fs::recursive_directory_iterator(home.root + "/" + std::to_string(i)))
            if (entry.is_regular_file())
                copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u) << "the song is copied";
        EXPECT_EQ(copies[0].filename(), fs::path(song).filename());
        EXPECT_EQ(copies[0].parent_path().parent_path(), fs::path(chosen))
            << copies[0] << ": the copy lies in one folder right inside the chosen folder";
        EXPECT_TRUE(fs::is_regular_file(song)) << "a copy keeps the original";
    }
    EXPECT_TRUE(fs::is_regular_file(home.root + "/4/usb/chosen/Caf\xc3\xa9/song4.wav"))
        << "an ordinary name is the folder's name as it is";
}

}  // namespace
