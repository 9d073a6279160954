// The iTunes import task: it waits for the library, reads on its own thread, and the main thread
// merges the lists into the library and the browser, drops them, or removes them again.
#include "tests/support/null_hooks.h"
#include "library/itunes_task.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "library/database_manager.h"
#include "library/itunes_importer.h"
#include "library/library_container.h"
#include "library/library_hooks.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Name(const CLibraryContainer* container)
{
    std::unique_ptr<char[]> utf8(container->GetName().ToUTF8());
    return utf8.get();
}

class BrowserHooks : public CNullLibraryHooks {
public:
    void ShowContainer(CLibraryContainer* container, CSongList*) override { shown.push_back(Name(container)); }
    void WithdrawContainer(CLibraryContainer* container) override { withdrawn.push_back(Name(container)); }
    std::vector<std::string> shown, withdrawn;
};

class Messages : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t, void*) override
    {
        received.push_back(message);
        return true;
    }
    std::vector<int> received;
};

class iTunesTaskTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        for (int id : {int(kExchangeiTunesList), int(kFinishedImportingiTunes), int(kUpdateVisiblePlaylists)})
            dispatcher.Register(id, &messages);
        SetLibraryHooks(&hooks);
        const std::string song = folder / "a.wav";
        WriteTextFile(song, "");
        WriteTextFile(folder / "library.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict>"
                      "<key>1</key><dict><key>Track ID</key><integer>1</integer><key>Persistent ID</key>"
                      "<string>AA</string><key>Kind</key><string>WAV audio file</string><key>Location</key>"
                      "<string>file://" +
                          song +
                          "</string></dict></dict><key>Playlists</key><array><dict><key>Name</key>"
                          "<string>Warm up</string><key>Playlist Persistent ID</key><string>P1</string>"
                          "<key>Playlist Items</key><array><dict><key>Track ID</key><integer>1</integer></dict>"
                          "</array></dict></array></dict></plist>");
    }
    void TearDown() override
    {
        SetLibraryHooks(nullptr);
        manager.Shutdown(false);
        gMessageDispatcher = saved;
    }
    static char16_t* Copy(const char16_t* text)
    {
        size_t n = std::char_traits<char16_t>::length(text);
        auto* copy = new char16_t[n + 1];
        std::copy(text, text + n + 1, copy);
        return copy;
    }
    // The start-up drive, which reads its song database file on its own thread.
    void AddStartupDrive() { manager.AddDrive(7, Copy(u"/"), Copy(u"root")); }
    // Delivers what the task posted until `message` arrives (as the main loop would), or gives up.
    bool WaitFor(int message)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            dispatcher.DeliverPosted();
            for (int m : messages.received)
                if (m == message)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    TempFolder folder;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    Messages messages;
    BrowserHooks hooks;
    CDatabaseManager manager;
};

TEST_F(iTunesTaskTest, WaitsForTheLibraryThenReadsOnItsThreadAndMergesOnTheMainThread)
{
    CiTunesThreadedTask task(&manager);
    task.SetLibraryPath(folder / "library.xml");
    task.Start();  // no task list here: only the thread starts
    EXPECT_EQ(task.GetPriority(task.GetTimeStamp() + 1000), 0.0f);

    // Asked before the library is loaded: the thread only asks to be run again soon.
    task.ScheduleImport();
    EXPECT_GT(task.GetPriority(task.GetTimeStamp() + 1000), 0.0f);
    task.Run();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (task.GetPriority(task.GetTimeStamp() + 10) < 1.0f && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(task.GetPriority(task.GetTimeStamp() + 10), 1.0f);
    EXPECT_TRUE(task.GetImporter()->GetPlaylists().empty());

    // The start-up drive's loaded library (its kImportFinished) lets the import read.
    // Another drive's library is not the one it waits for.
    CDriveContainer* stick = manager.AddDrive(8, Copy(u"/nonexistent-stick/"), Copy(u"STICK"));
    limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stick->IsLoaded() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    dispatcher.DeliverPosted();
    EXPECT_FALSE(task.IsLibraryReady());
    AddStartupDrive();
    limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!task.IsLibraryReady() && std::chrono::steady_clock::now() < limit) {
        dispatcher.DeliverPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(task.IsLibraryReady());
    task.Run();
    EXPECT_EQ(task.GetPriority(task.GetTimeStamp() + 1000), 0.0f);  // not repeated until asked
    ASSERT_TRUE(WaitFor(kExchangeiTunesList));
    task.ExchangeLists();
    EXPECT_EQ(hooks.shown, (std::vector<std::string>{"Library", "Warm up"}));
    EXPECT_NE(manager.FindSongInfo(CWideString((folder / "a.wav").c_str()).GetString()), nullptr);
    ASSERT_TRUE(WaitFor(kFinishedImportingiTunes));

    // Turned off: the lists leave the browser and the iTunes songs that no crate holds leave the library.
    // The thread posts its lists before it goes back to waiting: "when idle" needs it waiting again.
    limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (task.IsWoken() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(task.IsWoken());
    task.RemoveListsWhenIdle();
    EXPECT_EQ(hooks.withdrawn, hooks.shown);
    EXPECT_TRUE(task.GetImporter()->GetContainers().empty());
    EXPECT_EQ(manager.FindSongInfo(CWideString((folder / "a.wav").c_str()).GetString()), nullptr);
    task.Stop(false);
}

TEST_F(iTunesTaskTest, AMissingLibraryFileChangesNothingAndADroppedImportIsForgotten)
{
    AddStartupDrive();
    CiTunesThreadedTask task(&manager);
    task.SetLibraryReady(true);
    task.SetLibraryPath(folder / "none.xml");
    task.DoWork();
    dispatcher.DeliverPosted();
    EXPECT_TRUE(messages.received.empty());
    EXPECT_TRUE(task.GetImporter()->GetPlaylists().empty());

    task.SetLibraryPath(folder / "library.xml");
    task.DoWork();
    ASSERT_TRUE(WaitFor(kExchangeiTunesList));
    task.DropImport();
    EXPECT_TRUE(hooks.shown.empty());
    EXPECT_TRUE(task.GetImporter()->GetPlaylists().empty());
    EXPECT_EQ(manager.FindSongInfo(CWideString((folder / "a.wav").c_str()).GetString()), nullptr);
}

// A library file that is there but cannot be read is not reported as missing.
TEST_F(iTunesTaskTest, AMissingAndADamagedLibraryFileAreToldApart)
{
    WriteTextFile(folder / "damaged.xml",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Tracks</key><dict>");
    struct Case {
        const char* file;
        const char16_t* notice;
    } cases[] = {{"none.xml", u"iTunes library not found"}, {"damaged.xml", u"iTunes library could not be read"}};
    AddStartupDrive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CStatusTextAppHooks notices;
        SetAppHooks(&notices);
        CiTunesThreadedTask task(&manager);
        task.SetLibraryReady(true);
        task.SetLibraryPath(folder / c.file);
        task.DoWork();
        SetAppHooks(nullptr);
        EXPECT_EQ(notices.texts, std::vector<std::u16string>{c.notice});
        EXPECT_TRUE(task.GetImporter()->GetPlaylists().empty());
    }
}

}  // namespace
