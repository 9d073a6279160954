/*
 * Turns dropped paths into payload entries, and passes drags, drops, sleep, wake and battery state
 * to gScratch, which may be null. ReceiveDroppedFiles runs each path through AddDroppedFile, names
 * the refused ones in the status bar and then offers the payload once at the drop point.
 * SetUpPowerNotifications reads the battery and registers the watcher; from then on
 * ProcessPowerEvents must be called regularly, since it both handles waiting sleep and wake
 * messages and times the next battery reading.
 */
#include "app/drop_and_power.h"

#include "app/startup.h"
#include "app/scratch.h"
#include "bus/app_utils.h"
#include "formats/song_types.h"
#include "foundation/clock.h"
#include "library/database_manager.h"
#include "library/song_art.h"
#include "library/m3u_importer.h"
#include "platform/power.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

platform::PlatformPowerWatcher* g_powerWatcher = nullptr;
std::string* g_powerRoot = nullptr;
uint32_t g_lastPowerCheck = 0;
// The battery is read again this often (the kernel's files have no change notice of their own).
constexpr uint32_t kPowerCheckMs = 30000;

// The buffer from ToUTF8 belongs to the caller and is freed here; a null one becomes an empty
// string.
std::string ToUTF8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string result = utf8 ? utf8 : "";
    delete[] utf8;
    return result;
}

// A song file is what one of the formats' song types accepts: the library's types and its M4A
// setting once it exists, else every type this build reads.
bool IsSongFile(const char16_t* path)
{
    CSongProbe probe;
    if (gDatabaseManager) {
        probe.m4aAllowed = gDatabaseManager->IsM4AAllowed();
        return gDatabaseManager->GetSongTypes().Find(path, probe) != nullptr;
    }
    // Without the database manager the types are registered anew for each path, and the probe
    // keeps its default M4A setting.
    CSongTypeRegistry types;
    RegisterFormatSongTypes(&types);
    return types.Find(path, probe) != nullptr;
}

void OnPowerMessage(bool sleeping, void*)
{
    if (!gScratch)
        return;  // the sleep is still allowed
    if (sleeping)
        gScratch->OnSleep();
    else
        gScratch->OnWake();
}

}  // namespace

std::u16string RefusedFilesText(const std::vector<std::string>& utf8Paths)
{
    if (utf8Paths.size() == 1) {
        const std::string& path = utf8Paths.front();
        // The search starts before the last character, so a trailing slash is not taken as the
        // separator: /music/set/ is named set/ and not an empty string.
        const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
        const CWideString name((slash == std::string::npos ? path : path.substr(slash + 1)).c_str());
        return u"Not added: \"" + std::u16string(name.GetString() ? name.GetString() : u"") +
               u"\" is not a song, playlist, picture or folder";
    }
    const std::string count = std::to_string(utf8Paths.size());
    return u"Not added: " + std::u16string(count.begin(), count.end()) +
           u" files are not songs, playlists, pictures or folders";
}

bool AddDroppedFile(const char16_t* path, CGUIDragonDrop* payload)
{
    if (!path || !payload || !*path)
        return false;
    std::u16string text(path);
    // One trailing slash is dropped so that /music/set/ gives the name set; the root / is kept
    // whole.
    if (text.size() > 1 && text.back() == u'/')
        text.pop_back();
    const size_t slash = text.rfind(u'/');
    const std::u16string name = slash == std::u16string::npos ? text : text.substr(slash + 1);
    if (name == u"." || name == u"..")
        return false;
    const CWideString wide(text.c_str());
    // The file system is asked in UTF-8; the path the payload carries stays as it came.
    const std::string utf8 = ToUTF8(wide);
    // stat follows symbolic links, so a link is judged by its target and a broken one is refused.
    struct stat st;
    if (stat(utf8.c_str(), &st) != 0)
        return false;
    int kind = -1;
    // The first match wins, so a playlist is recognised before the song types are asked; devices,
    // sockets and pipes are refused outright.
    if (S_ISDIR(st.st_mode))
        kind = DragonDropFile::kFolder;
    else if (!S_ISREG(st.st_mode))
        return false;
    else if (IsM3UFile(wide.GetString()))
        kind = DragonDropFile::kPlaylist;
    else if (IsSongFile(wide.GetString()))
        kind = DragonDropFile::kAudioFile;
    else if (IsImageFile(utf8.c_str()))
        kind = DragonDropFile::kImage;
    if (kind < 0)
        return false;
    payload->AddItem(new DragonDropFile(kind, wide));
    return true;
}

CGUIDragonDrop* NewFileDrag()
{
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->SetKind(CGUIDragonDrop::kFiles);
    drag->ReleaseModal();
    return drag;
}

std::vector<DragonDropFile*> DroppedFiles(const CGUIDragonDrop* drag)
{
    std::vector<DragonDropFile*> files;
    // The void pointers go back through CGUIDragItem first, because a direct cast to
    // DragonDropFile would skip any base-class pointer adjustment.
    if (drag && drag->GetKind() == CGUIDragonDrop::kFiles)
        for (void* item : drag->GetItems())
            files.push_back(static_cast<DragonDropFile*>(static_cast<CGUIDragItem*>(item)));
    return files;
}

bool DropPayloadAt(CGUIDragonDrop* payload, int x, int y) { return gScratch && gScratch->DropPayloadAt(payload, x, y); }

bool CanDropPayloadAt(CGUIDragonDrop* payload, int x, int y)
{
    return gScratch && gScratch->CanDropPayloadAt(payload, x, y);
}

void TrackDragOver(CGUIDragonDrop* payload, int x, int y)
{
    if (gScratch)
        gScratch->TrackDragOver(payload, x, y);
}

void EndDragOver(int x, int y)
{
    if (gScratch)
        gScratch->EndDragOver(x, y);
}

bool DropOnAddCrateButton(CGUIDragonDrop* payload) { return gScratch && gScratch->DropOnAddCrateButton(payload); }

bool ReceiveDroppedFiles(const std::vector<std::string>& utf8Paths, int x, int y)
{
    // Ours for the drop; a widget that keeps the payload beyond it holds a reference of its own.
    CGUIDragonDrop* payload = NewFileDrag();
    payload->AddRef();
    std::vector<std::string> refused;
    for (const std::string& path : utf8Paths) {
        const CWideString wide(path.c_str());
        if (!AddDroppedFile(wide.GetString(), payload))
            refused.push_back(path);
    }
    if (!refused.empty())
        SetStatusBarText(RefusedFilesText(refused).c_str(), true, 0, 5000);
    // An empty payload is not offered, and the drop itself runs only after the point has agreed to
    // take it. Release comes last because it may delete the payload.
    const bool taken = payload->GetCount() > 0 && CanDropPayloadAt(payload, x, y) && DropPayloadAt(payload, x, y);
    payload->Release();
    return taken;
}

void SetPowerSupplyRoot(const std::string& root)
{
    delete g_powerRoot;
    g_powerRoot = root.empty() ? nullptr : new std::string(root);
}

void CheckPowerSource()
{
    const platform::BatteryState state =
        g_powerRoot ? platform::ReadBatteryState(*g_powerRoot) : platform::ReadBatteryState();
    // Noted on every reading, so a direct call also puts off the next timed one by the full
    // interval.
    g_lastPowerCheck = GetMilliseconds();
    if (gScratch)
        gScratch->SetBatteryWarning(state.onBattery, state.percent);
}

void SetUpPowerNotifications()
{
    // Comes before the test for a watcher, so a repeated call still refreshes the battery state.
    CheckPowerSource();
    if (g_powerWatcher)
        return;
    g_powerWatcher = new platform::PlatformPowerWatcher;
    // A failed registration leaves the pointer null, so a later call tries again.
    if (!g_powerWatcher->Register(&OnPowerMessage, nullptr)) {
        delete g_powerWatcher;
        g_powerWatcher = nullptr;
    }
}

void RemovePowerNotifications()
{
    delete g_powerWatcher;
    g_powerWatcher = nullptr;
    SetPowerSupplyRoot(std::string());
}

bool ArePowerNotificationsRegistered() { return g_powerWatcher != nullptr; }

void ProcessPowerEvents()
{
    if (g_powerWatcher)
        g_powerWatcher->Process();
    // Runs with or without a watcher. After a reading at 10000 ms, a tick at 39999 does nothing
    // and one at 40000 reads again.
    if (MillisecondsBetween(g_lastPowerCheck, GetMilliseconds()) >= kPowerCheckMs)
        CheckPowerSource();
}
