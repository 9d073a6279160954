// The sidecar places and the metadata manager's messages, on a drive rooted in a temporary folder.
#include "metadata/metadata_manager.h"

#include "bus/app_message_ids.h"
#include "foundation/wstr.h"
#include "song_test_support.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

std::u16string g_root;

std::u16string Wide(const std::string& s)
{
    char16_t* w = UTF8ToWStr(s.c_str());
    std::u16string out = w ? w : u"";
    delete[] w;
    return out;
}

std::string Narrow(const CWideString& s)
{
    char* utf8 = WStrToUTF8(s.GetString());
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

// Drive 1's root is the test's drive folder.
class DriveOneHooks : public ServiceLog::Hooks {
public:
    char16_t* CopyDriveRoot(int drive) override { return drive == 1 ? WStrDup(g_root.c_str()) : nullptr; }
};

class MetadataManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.IsValid());
        ServiceLog::Install();
        m_root = (m_temp.Path() / "drive").string() + "/";
        fs::create_directories(m_root + "Music/House");
        g_root = Wide(m_root);
        SetMetadataHooks(&m_hooks);
        m_manager = std::make_unique<CMetadataManager>();
    }
    DriveOneHooks m_hooks;
    void TearDown() override
    {
        m_manager.reset();
        ServiceLog::Uninstall();
    }
    // Through the bus; kReadXMLMetadata is also watched by the service log, so it goes straight to
    // the manager.
    bool Send(int message, intptr_t value, void* sender = nullptr)
    {
        return message == kReadXMLMetadata ? m_manager->Receive(message, value, sender)
                                           : SendAppMessage(message, value, sender);
    }
    std::u16string SongPath(const std::string& relative) { return Wide(m_root + relative); }

    nuvio_test::ScopedTempFolder m_temp{"nuvio-manager"};
    nuvio_test::ScopedEnv m_data{"XDG_DATA_HOME", (m_temp.Path() / "data").string()};
    std::string m_root;
    std::unique_ptr<CMetadataManager> m_manager;
};

}  // namespace

TEST_F(MetadataManagerTest, SidecarsLiveUnderTheDrivesMetadataFolder)
{
    CLocalTestSong song(SongPath("Music/House/a.wav").c_str(), 1);
    CWideString xml, ovb;
    ASSERT_TRUE(GetSidecarXMLPath(&song, &xml));
    ASSERT_TRUE(GetSidecarOverviewPath(&song, &ovb));
    const std::string metadata = m_root + "_DRAVON_/Metadata";
    EXPECT_EQ(Narrow(xml), metadata + "/Music/House/a.wav.xml");
    EXPECT_EQ(Narrow(ovb), metadata + "/Music/House/a.wav.ovb");
    // Finding the places made the Metadata folder, nothing below it.
    EXPECT_TRUE(fs::is_directory(metadata));
    EXPECT_FALSE(fs::exists(metadata + "/Music"));

    // A song without a drive has no sidecars; a path past 2047 units is refused before any folder.
    CLocalTestSong loose(u"/nowhere/b.wav");
    EXPECT_FALSE(GetSidecarXMLPath(&loose, &xml));
    std::string deep(2100, 'd');
    CLocalTestSong far(SongPath("Music/" + deep + "/c.wav").c_str(), 1);
    EXPECT_FALSE(GetSidecarXMLPath(&far, &xml));
    EXPECT_FALSE(PrepareSidecarXMLPath(&far, &xml));
    EXPECT_FALSE(fs::exists(metadata + "/Music"));
    EXPECT_FALSE(MakeFolderPath(nullptr));
}

TEST_F(MetadataManagerTest, MessagesReadWriteMoveAndDelete)
{
    CLocalTestSong song(SongPath("Music/House/a.wav").c_str(), 1);
    const std::string metadata = m_root + "_DRAVON_/Metadata";
    const std::string xml = metadata + "/Music/House/a.wav.xml";
    // No sidecar yet: reading answers false and creates none.
    EXPECT_FALSE(Send(kReadXMLMetadata, intptr_t(&song)));
    EXPECT_FALSE(fs::exists(xml));
    // Writing makes every missing folder of the path.
    song.SetTitle(WStrDup(u"Sidecar Title"));
    EXPECT_TRUE(Send(kWriteXMLMetadata, intptr_t(&song)));
    ASSERT_TRUE(fs::exists(xml));
    EXPECT_TRUE(Send(kReadXMLMetadata, intptr_t(&song)));

    // Read at a path into another record (the path is the value, the record the sender).
    CLocalTestSong other(SongPath("Music/other.wav").c_str(), 1);
    std::u16string xmlPath = Wide(xml);
    EXPECT_TRUE(Send(kReadXMLMetadataAtPath, intptr_t(xmlPath.c_str()), &other));
    ASSERT_TRUE(other.GetText(kFieldTitle));
    EXPECT_EQ(std::u16string(other.GetText(kFieldTitle)), u"Sidecar Title");

    // Moving follows the file to the target song's place.
    CLocalTestSong moved(SongPath("Music/Deep/b.wav").c_str(), 1);
    CSidecarMove move{&song, &moved};
    EXPECT_TRUE(Send(kMoveXMLMetadata, intptr_t(&move)));
    const std::string target = metadata + "/Music/Deep/b.wav.xml";
    EXPECT_FALSE(fs::exists(xml));
    EXPECT_TRUE(fs::exists(target));
    // An overview sidecar that does not exist is not moved.
    EXPECT_FALSE(Send(kMoveXMLOverview, intptr_t(&move)));

    // Deleting moves the file to the trash of the data folder.
    std::u16string targetPath = Wide(target);
    EXPECT_TRUE(Send(kDeleteXMLMetadataAtPath, intptr_t(targetPath.c_str())));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(m_temp.Path() / "data/Trash/files/b.wav.xml"));
    EXPECT_FALSE(Send(kDeleteXMLMetadataAtPath, intptr_t(targetPath.c_str())));
    const std::string overview = metadata + "/Music/Deep/b.wav.ovb";
    std::ofstream(overview) << "x";
    std::u16string overviewPath = Wide(overview);
    EXPECT_TRUE(Send(kDeleteXMLOverviewAtPath, intptr_t(overviewPath.c_str())));
    EXPECT_FALSE(fs::exists(overview));
    EXPECT_TRUE(fs::exists(m_temp.Path() / "data/Trash/files/b.wav.ovb"));

    // Not handled, and no value: false without effect.
    EXPECT_FALSE(Send(kReadXMLMetadataPicturePath, intptr_t(&song)));
    for (int message : {kWriteXMLMetadata, kWriteXMLOverview, kReadXMLMetadata, kReadXMLOverview,
                        kReadXMLMetadataAtPath, kReadXMLOverviewAtPath, kDeleteXMLMetadataAtPath,
                        kDeleteXMLOverviewAtPath, kMoveXMLMetadata, kMoveXMLOverview})
        EXPECT_FALSE(Send(message, 0)) << message;
}

TEST(MovieToolboxProbe, AnswersWhetherTheMovieLibraryLoads)
{
    EXPECT_EQ(CMovieToolboxProbe::IsUsable(),
              CMovieToolboxProbe::IsPresent() && CMovieToolboxProbe::IsVersionSupported());
    // Debian 12 ships libavformat 59 (FFmpeg 5.1); where it is installed the probe finds it usable.
    if (fs::exists("/usr/lib/x86_64-linux-gnu/libavformat.so.59")) {
        EXPECT_TRUE(CMovieToolboxProbe::IsPresent());
        EXPECT_TRUE(CMovieToolboxProbe::IsUsable());
        EXPECT_TRUE(CMovieToolboxProbe::IsInitialised());
    }
}
