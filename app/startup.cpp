#include "app/startup.h"
#include "app/history_deck_feed.h"

#include "app/application_hooks.h"
#include "app/application_library.h"
#include "app/deck_screen_wiring.h"
#include "app/layer_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/background_task_manager.h"
#include "bus/base_manager.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "bus/version_info.h"
#include "app/native_panels.h"
#include "app/service_log.h"
#include "app/scratch.h"
#include "app/help_tool_tips.h"
#include "app/plugins_panel.h"
#include "app/library_migration.h"
#include "app/startup_services.h"
#include "midi/midi_manager.h"
#include "midi/midi_preset_manager.h"
#include "app/layout_gui.h"
#include "controls/controls_factory.h"
#include "controls/supported_controllers.h"
#include "deck/deck_controllers.h"
#include "deck/deck_manager.h"
#include "deck/sync_manager.h"
#include "deck/sync_message_display.h"
#include "foundation/container_list.h"
#include "foundation/file_utils.h"
#include "foundation/platform_services.h"
#include "foundation/preferences.h"
#include "foundation/support_folder.h"
#include "foundation/task.h"
#include "foundation/threaded_task.h"
#include "formats/audio_cd.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_document.h"
#include "gui/help_text.h"
#include "gui/layout_manager.h"
#include "gui/status_bar.h"
#include "gui/tool_tips.h"
#include "library/album_art_manager.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/file_relocator.h"
#include "library/itunes_task.h"
#include "library/smart_crate_manager.h"
#include "library/song_review_manager.h"
#include "library/tag_reader.h"
#include "metadata/metadata_manager.h"
#include "metadata/song_services.h"
#include "metadata/song_writer_manager.h"
#include "online/playlist_service.h"
#include "platform/http_client.h"
#include "screens/deck/hardware_setup.h"
#include "screens/library/gui_midi_manager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CBackgroundTaskManager* gBackgroundTaskManager = nullptr;
CSongWriterManager* gSongWriterManager = nullptr;
CInstantDoublesManager* gInstantDoublesManager = nullptr;
CSamplePlayerManager* gSamplePlayerManager = nullptr;
CAudioCDManager* gAudioCDManager = nullptr;
CiTunesThreadedTask* giTunesTask = nullptr;
CFileRelocator* gFileRelocator = nullptr;
CSongReviewManager* gSongReviewManager = nullptr;
CMIDIManager* gMIDIManager = nullptr;
CMIDIPresetManager* gMIDIPresetManager = nullptr;
CMetadataManager* gMetadataManager = nullptr;
CGUIPluginsManager* gGUIPluginsManager = nullptr;
CAnalytics* gAnalytics = nullptr;
// Follows the controller-mode messages until the layout manager does (see layer_hooks.h).
CConnectedControllerTracker* gConnectedController = nullptr;

namespace {

// Reads the tags of songs new to the library while the application runs.
CTagReaderManager* g_tagReader = nullptr;
// The owner of the play-data uploads (the history's submit and live buttons).
CPlaylistService* g_playlistService = nullptr;
// What the decks play goes into the history.
CHistoryDeckFeed* g_historyFeed = nullptr;
// Tells the DJ on the status bar when the first deck starts syncing.
CSyncMessageDisplay* g_syncMessageDisplay = nullptr;

// The promotional-track service's sub-folder of "Imported".
constexpr const char* kPromoFolderName = "promo.vorlan.com";
// The application object's GUI port over the layout, when no other was given.
CLayoutScratchGUI* g_layoutGUI = nullptr;

// Debug builds: every widget name code looked up during start-up that the layout document lacks
// goes to "Layout.log" in the support folder (such a lookup silently skips a step).
void LogMissedLayoutNames()
{
#ifndef NDEBUG
    if (!gLayoutManager)
        return;
    for (const std::u16string& name : gLayoutManager->GetMissedLookups()) {
        const std::u16string line = u"The layout has no widget named \"" + name + u"\"";
        AppendLogLine(line.c_str(), u"Layout.log", true);
    }
#endif
}

// The global is cleared before its object goes, so a "g... &&" test never passes on an object
// being destroyed.
template <typename T>
void Delete(T*& global)
{
    T* object = global;
    global = nullptr;
    delete object;
}

template <typename T>
void StopAndDelete(T*& global)
{
    T* object = global;
    global = nullptr;
    if (object)
        object->Stop(false);
    delete object;
}

// Stops the threads of the library's drives and waits for them; the drives stay listed, so that the
// database manager's shut-down saves them.
void StopDriveThreads()
{
    if (!gDatabaseManager)
        return;
    std::vector<CThreadedTask*> drives;
    gDatabaseManager->LockDriveList();
    CContainerList* list = gDatabaseManager->GetDriveList();
    for (void* drive = list->First(); drive; drive = list->Next())
        drives.push_back(static_cast<CDriveContainer*>(drive));
    gDatabaseManager->UnlockDriveList();
    for (CThreadedTask* drive : drives)
        drive->StopThread();
}

// Stops every worker thread and waits for it, before anything a worker reaches is destroyed: the
// render, the batch analysers, the native panels, the relocator, the iTunes import, the album art,
// the CD drives and discs, the tag reader, the sample player's readers, the smart crates, the drives and last the tag writer,
// which all of them feed.
void StopWorkers()
{
    // The render reads the decks and the sample player (a manager).
    if (gScratch) {
        gScratch->StopAudio();
        gScratch->StopBackgroundWork();
    }
    // A native panel still on screen hands its answer to its caller from its own thread.
    ReleaseNativePanels();
    NoteService("Native panels", false);
    if (gFileRelocator)
        gFileRelocator->Stop();
    if (giTunesTask)
        giTunesTask->Stop(false);
    if (gAlbumArtManager)
        gAlbumArtManager->Stop(false);
    if (gAudioCDManager) {
        gAudioCDManager->Stop(false);
        for (CAudioCD* disc : gAudioCDManager->GetDiscs())
            disc->StopThread();
    }
    // The tag reader asks the decks, the sample player and the tag writer whether a song is free.
    if (g_tagReader)
        g_tagReader->Stop(false);
    // The registry's managers go now: the sample player's slot readers and fillers stop with it.
    // (A busy manager is left to finish on its own, no longer reachable.)
    gSamplePlayerManager = nullptr;
    ShutdownManagers();
    NoteService("Managers shut down", false);
    if (gSmartCrateManager)
        gSmartCrateManager->StopThread();
    StopDriveThreads();
    // The writer's thread stops; what waits, and what the main thread still queues while the screens
    // and decks go (a deck keeps its song's changed overview), is written once the decks have let
    // their songs go (WriteQueuedTags).
    if (gSongWriterManager)
        gSongWriterManager->HoldForExit();
}

// The tag writes still waiting reach the files before the program ends (a cue set or a title edited
// just before quitting is in the file too); a song that cannot be written is logged and let go. Runs
// after the decks are gone and while the songs' database still exists.
void WriteQueuedTags()
{
    OpenTagWriteQueue(false);
    if (!gSongWriterManager)
        return;
    gSongWriterManager->WriteAllBeforeExit();
    Delete(gSongWriterManager);
    NoteService("CSongWriterManager", false);
}

std::string ToUTF8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string result = utf8 ? utf8 : "";
    delete[] utf8;
    return result;
}

// Queues a folder scan whose songs go to the crate of that name (made now when missing).
void QueueImportScan(const std::string& folder, const std::string& crate)
{
    const CWideString crateName(crate.c_str());
    gCrateManager->GetOrCreateCrate(crateName);
    gDatabaseManager->QueueDirectoryScan(CWideString(folder.c_str()).GetString(), crateName.GetString(), true);
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

bool TailContains(const std::string& name, size_t tail, const char* text)
{
    const size_t from = name.size() > tail ? name.size() - tail : 0;
    return name.find(text, from) != std::string::npos;
}

// Moves `from` to the folder `to` under its own name, or under "name (2)", "name (3)" ... when that
// name is taken, never replacing what is there. Returns: the new path, empty when it did not move.
std::string MoveWithoutReplacing(const std::string& from, const std::string& folder, const std::string& name)
{
    const size_t dot = name.rfind('.');
    const bool keepExtension = dot != std::string::npos && dot > 0;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string target = folder + "/" + name;
        if (attempt > 1) {
            const std::string suffix = " (" + std::to_string(attempt) + ")";
            target = keepExtension ? folder + "/" + name.substr(0, dot) + suffix + name.substr(dot)
                                   : folder + "/" + name + suffix;
        }
        if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: test first, then rename.
            struct stat st;
            if (lstat(target.c_str(), &st) == 0)
                continue;
            if (rename(from.c_str(), target.c_str()) == 0)
                return target;
        }
        return std::string();
    }
    return std::string();
}

}  // namespace

void InitProcessServices()
{
    GetVersionInfo();
    NoteService("CVersionInfo", true);
    gTaskList = new CTaskList;
    NoteService("CTaskList", true);
    gMessageDispatcher = new CMessageDispatcher;
    NoteService("CMessageDispatcher", true);
    gUserIOManager = new CUserIOManager;
    NoteService("CUserIOManager", true);
    gSamplePlayerManager = new CLoggedSamplePlayerManager;
}

void ShutdownProcessServices()
{
    // Without an application shut-down the sample player manager is still ours (ShutdownManagers
    // deletes it, or leaves it busy, after the application let go of it).
    Delete(gSamplePlayerManager);
    Delete(gUserIOManager);
    NoteService("CUserIOManager", false);
    Delete(gMessageDispatcher);
    NoteService("CMessageDispatcher", false);
    if (gTaskList) {
        while (CTask* task = gTaskList->GetHead())
            gTaskList->Remove(task);
    }
    Delete(gTaskList);
    NoteService("CTaskList", false);
}

void StartApplication(const CBigRect& windowRect)
{
    std::srand(unsigned(std::time(nullptr)));
    InitSupportFolder();
    InitPreferences();
    NoteService("Preferences", true);
    // Every layer's questions are answered from here on; an answer about an object not made yet is
    // that layer's "not there".
    InstallApplicationHooks();
    new CSyncManager;  // becomes the process's sync manager (GetGlobalSyncManager) the decks register with
    NoteService("CSyncManager", true);
    gKeyboardFocusManager = new CKeyboardFocusManager(8);
    NoteService("CKeyboardFocusManager", true);
    gToolTipManager = new CToolTipManager;
    NoteService("CToolTipManager", true);
    gToolTipManager->SetScreenBounds(&windowRect);
    LoadToolTipHelp(gToolTipManager, GetHelpFileText());  // before the layout names its tool tips
    gToolTipManager->Start();
    gBackgroundTaskManager = new CBackgroundTaskManager;
    NoteService("CBackgroundTaskManager", true);
    gBackgroundTaskManager->Start();
    gSongWriterManager = new CSongWriterManager;
    NoteService("CSongWriterManager", true);
    OpenTagWriteQueue(true);
    gSmartCrateManager = new CSmartCrateManager;
    NoteService("CSmartCrateManager", true);
    gCrateManager = new CCrateManager;
    NoteService("CCrateManager", true);
    gDatabaseManager = new CDatabaseManager;
    NoteService("CDatabaseManager", true);
    gCrateManager->SetDatabaseManager(gDatabaseManager);
    g_tagReader = new CTagReaderManager(gDatabaseManager);
    g_tagReader->Start();
    gBackgroundTaskManager->AddTask(gDatabaseManager->GetDirectoryReader());
    gConnectedController = new CConnectedControllerTracker;
    gDeckManager = new CDeckManager(kDefaultDecks);
    NoteService("CDeckManager", true);
    gInstantDoublesManager = new CLoggedInstantDoublesManager;
    if (gSamplePlayerManager)
        gSamplePlayerManager->SetInstantDoublesManager(gInstantDoublesManager);
    gAudioCDManager = new CAudioCDManager;
    NoteService("CAudioCDManager", true);
    gAudioCDManager->Start();  // watches the CD drives; the main thread's task list announces discs
    giTunesTask = new CiTunesThreadedTask(gDatabaseManager);
    NoteService("CiTunesThreadedTask", true);
    giTunesTask->Start();
    gFileRelocator = new CFileRelocator(gDatabaseManager);
    NoteService("CFileRelocator", true);
    gSongReviewManager = new CSongReviewManager;
    NoteService("CSongReviewManager", true);
    gDatabaseManager->SetHistoryManager(gSongReviewManager);  // before the drives are listed
    gMIDIManager = new CMIDIManager;
    NoteService("CMIDIManager", true);
    // Before the layout: its learnable widgets register with the overlay as they are made.
    gGUIMIDIManager = new CGUIMIDIManager(gMIDIManager);
    NoteService("CGUIMIDIManager", true);
    gMIDIPresetManager = new CMIDIPresetManager(gMIDIManager);
    NoteService("CMIDIPresetManager", true);
    new CGUILayoutManager(windowRect);  // sets gLayoutManager
    NoteService("CGUILayoutManager", true);
    RegisterLibraryScreenPanels();  // "Main Library", placed by the layout through its id
    RegisterRecordingPanel();       // "Recording Manager", likewise
    gLayoutManager->LoadRecord(kLayoutRecord, kLayoutRecordSize, LayoutKey());
    BindLibraryScreenPanels();
    gLibraryMigration = new CLibraryMigration(gDatabaseManager, gCrateManager);
    NoteService("CLibraryMigrator", true);
    gMetadataManager = new CMetadataManager;
    NoteService("CMetadataManager", true);
    gStatusBarManager = new CStatusBarManager;
    NoteService("CStatusBarManager", true);
    gAlbumArtManager = new CAlbumArtManager;
    NoteService("CAlbumArtManager", true);
    StartManagers();
    CScratchPorts ports = GetScratchPorts();
    if (!ports.gui) {
        g_layoutGUI = new CLayoutScratchGUI;
        ports.gui = g_layoutGUI;
        SetScratchPorts(ports);
    }
    new CScratch(windowRect);  // sets gScratch
    NoteService("CScratch", true);
    // The first program modes and the routing menus; the screen's hardware set-up follows with the
    // controller mode the application object announced.
    InitialiseRoutingMenus();
    ReadyManagers();
    CreateDeckScreenControllers();
    gKeyboardFocusManager->FocusFirstVisible();
    LogMissedLayoutNames();
    gGUIPluginsManager = new CGUIPluginsManager;
    gGUIPluginsManager->FillPluginList();
    RegisterMountedVolumes();
    RunAutoImport();
    {
        const CWideString folder = GetSupportFolderPath();
        const std::string identity = folder.GetLength() ? ToUTF8(folder) + "/Playlist Service Identity" : "";
        g_playlistService = new CPlaylistService(gSongReviewManager, identity);
    }
    g_historyFeed = new CHistoryDeckFeed(gDeckManager, gSongReviewManager);
    g_syncMessageDisplay = new CSyncMessageDisplay;
    NoteService("CSyncMessageDisplay", true);

    // Usage analytics only with the user's consent: off until switched on in the setup panel.
    int analyticsEnabled = 0;
    GetPreferenceInt(u"analytics_enabled", &analyticsEnabled, 1);
    char16_t support[2048];
    if (!GetSupportFolder(support, 2048))
        return;
    // The measurement service is a setting: with none configured nothing leaves the machine.
    std::string trackingId, endpoint;
    char16_t* text = nullptr;
    if (GetPreferenceString(u"analytics_tracking_id", &text, 1) && text)
        trackingId = ToUTF8(CWideString(text));
    delete[] text;
    text = nullptr;
    if (GetPreferenceString(u"analytics_endpoint", &text, 1) && text)
        endpoint = ToUTF8(CWideString(text));
    delete[] text;
    std::unique_ptr<CAnalyticsSink> sink;
    if (!trackingId.empty() && platform::IsAllowedServiceURL(endpoint))
        sink = std::make_unique<CAnalyticsPoster>(endpoint);
    gAnalytics = new CAnalytics;
    NoteService("CAnalytics", true);
    gAnalytics->Start("Vorlan DJ nuvio", ToUTF8(GetVersionInfo().Format(u"Version")),
                      ToUTF8(CWideString(support)) + "/DJ", trackingId, analyticsEnabled == 0, std::move(sink));
}

bool ShutdownApplication()
{
    if (g_syncMessageDisplay) {
        Delete(g_syncMessageDisplay);
        NoteService("CSyncMessageDisplay", false);
    }
    Delete(g_playlistService);
    Delete(g_historyFeed);
    StopWorkers();
    StopAndDelete(gToolTipManager);
    NoteService("CToolTipManager", false);
    Delete(gAlbumArtManager);
    NoteService("CAlbumArtManager", false);
    Delete(gInstantDoublesManager);
    StopAndDelete(giTunesTask);
    NoteService("CiTunesThreadedTask", false);
    Delete(gGUIPluginsManager);
    if (gLibraryMigration) {
        Delete(gLibraryMigration);
        NoteService("CLibraryMigrator", false);
    }
    if (gStatusBarManager)
        gStatusBarManager->ForgetWidget();
    // A drive mounted from now on loads without showing it: the status row goes with the layout.
    if (gDatabaseManager)
        gDatabaseManager->SetProgressBar(nullptr);
    DeleteDeckScreenControllers();
    Delete(gLayoutManager);
    NoteService("CGUILayoutManager", false);
    Delete(gGUIMIDIManager);
    NoteService("CGUIMIDIManager", false);
    Delete(gMIDIPresetManager);
    NoteService("CMIDIPresetManager", false);
    Delete(gMetadataManager);
    NoteService("CMetadataManager", false);
    Delete(gStatusBarManager);
    NoteService("CStatusBarManager", false);
    if (gScratch) {
        Delete(gScratch);
        NoteService("CScratch", false);
    }
    if (g_layoutGUI) {
        CScratchPorts ports = GetScratchPorts();
        if (ports.gui == g_layoutGUI) {
            ports.gui = nullptr;
            SetScratchPorts(ports);
        }
        Delete(g_layoutGUI);
    }
    if (gDeckManager) {
        Delete(gDeckManager);
        NoteService("CDeckManager", false);
    }
    WriteQueuedTags();
    // The audio thread elects sync masters until the application object has stopped it, and the
    // decks leave the sync manager as they go: it goes after both.
    if (CSyncManager* sync = GetGlobalSyncManager()) {
        delete sync;
        NoteService("CSyncManager", false);
    }
    Delete(gConnectedController);
    if (gAudioCDManager) {
        StopAndDelete(gAudioCDManager);
        NoteService("CAudioCDManager", false);
    }
    if (gFileRelocator) {
        Delete(gFileRelocator);
        NoteService("CFileRelocator", false);
    }
    if (gSmartCrateManager) {
        Delete(gSmartCrateManager);
        NoteService("CSmartCrateManager", false);
    }
    if (gBackgroundTaskManager && gDatabaseManager)
        gBackgroundTaskManager->RemoveTask(gDatabaseManager->GetDirectoryReader());
    Delete(g_tagReader);
    if (gDatabaseManager) {
        gDatabaseManager->Shutdown(true);
        Delete(gDatabaseManager);
        NoteService("CDatabaseManager", false);
    }
    if (gCrateManager) {
        Delete(gCrateManager);
        NoteService("CCrateManager", false);
    }
    StopAndDelete(gBackgroundTaskManager);
    NoteService("CBackgroundTaskManager", false);
    Delete(gKeyboardFocusManager);
    NoteService("CKeyboardFocusManager", false);
    Delete(gMIDIManager);
    NoteService("CMIDIManager", false);
    if (gSongReviewManager) {
        Delete(gSongReviewManager);
        NoteService("CSongReviewManager", false);
    }
    RemoveApplicationHooks();
    CAnalytics* analytics = gAnalytics;
    bool dispatched = false;
    if (analytics) {
        analytics->SendEvent("Exit", "Exited Cleanly", "true", -1);
        dispatched = analytics->Dispatch();
        analytics->Stop();
    }
    if (gAnalytics) {
        Delete(gAnalytics);
        NoteService("CAnalytics", false);
    }
    SynchronizePreferences();
    return dispatched;
}

void RunAutoImport()
{
    char16_t buffer[2048];
    if (!GetSupportFolder(buffer, 2047))
        return;
    const std::string support = ToUTF8(CWideString(buffer));
    const std::string autoImport = support + "/Auto Import";
    const std::string imported = support + "/Imported";
    const std::string latest = imported + "/Latest Import";
    const std::string promo = imported + "/" + kPromoFolderName;
    for (const std::string& folder : {autoImport, imported, latest, promo})
        if (!MakeFolder(folder))
            return;

    std::vector<std::string> names;
    if (DIR* dir = opendir(autoImport.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    bool anything = false, latestNew = false, promoNew = false;
    for (const std::string& name : names) {
        const std::string path = autoImport + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const std::string moved = MoveWithoutReplacing(path, imported, name);
            if (moved.empty())
                continue;
            if (gCrateManager && gDatabaseManager)
                QueueImportScan(moved, name);
            anything = true;
        } else if (S_ISREG(st.st_mode)) {
            const bool audio = TailContains(name, 4, ".mp3") || TailContains(name, 4, ".m4a") ||
                               TailContains(name, 4, ".aif") || TailContains(name, 4, ".wav") ||
                               TailContains(name, 7, ".ogg");
            if (!audio)
                continue;
            const bool isPromo = TailContains(name, 7, ".pk.mp3");
            if (!MoveWithoutReplacing(path, isPromo ? promo : latest, name).empty())
                (isPromo ? promoNew : latestNew) = true;
        }
        // Links and everything else stay where they are.
    }
    if (gCrateManager && gDatabaseManager) {
        if (latestNew)
            QueueImportScan(latest, "Latest Import");
        if (promoNew)
            QueueImportScan(promo, kPromoFolderName);
    }
    // A new "Latest Import" or promotional crate changes the crate list too.
    if (anything || latestNew || promoNew)
        PostAppMessage(kChangedCrates, 0, nullptr);
}
