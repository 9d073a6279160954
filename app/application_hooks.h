#pragma once
// The application's answers to the questions lower layers ask through CAppHooks: whether FFmpeg's
// libraries can be used for movie audio, and the idle step of the background tasks;
// through CFoundationHooks: the status bar, the library drives and the library-folder copy; and
// through CMetadataHooks. Installed and removed with the other layers' hooks (layer_hooks.h).
// Thread: any thread asks; the answers read the managers, which lock what they read.

#include "bus/app_hooks.h"
#include "foundation/foundation_hooks.h"
#include "metadata/metadata_hooks.h"

class CApplicationHooks : public CAppHooks {
public:
    bool IsMovieAudioAvailable() override;
    bool IsMovieAudioUsable() override;
    void RequestIdleStep() override;
    // The utilities' messages go onto the application bus with no sender.
    void SendMessage(AppUtilityMessage message, intptr_t value) override;
    // Notices of any thread go to the status line's manager (dropped before it exists).
    bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override;
    // The layout's widget under the window point, or null without a layout.
    void* GetElementAtPoint(int v, int h) override;
    // The library's text styles take the library font size.
    void SetLibraryTextStyleSize(int size) override;
};

// Foundation's questions: its notices go to the status bar as the utilities' do; a mounted volume
// (not an audio CD) becomes a library drive.
class CApplicationFoundationHooks : public CFoundationHooks {
public:
    bool ShowStatusText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override;
    void AddDrive(int volumeReference, const char16_t* root, const char16_t* name, bool audioCD) override;
    bool CopyLibraryFolder(const char16_t* source, const char16_t* target) override;
    // Task adds from other threads travel as the application bus's posted kAddTask while it exists.
    bool CanPostTaskAdds() override;
    void PostTaskAdd(intptr_t request, void* list) override;
};

// The song layer's questions: the tag-writing queue while it is open, the database manager's drives
// and records, the library's text width and natural order.
class CApplicationMetadataHooks : public CMetadataHooks {
public:
    // The status bar shows the text for 3000 ms while the application object exists.
    void ShowTagWriteStatus(const char16_t* text) override;
    bool HasTagWriteQueue() override;
    void QueueTagWrite(CSongInfo* song, int kind) override;
    int GetDriveIdForPath(const char16_t* path) override;
    char16_t* CopyDriveRoot(int driveId) override;
    void UpdateSongRecord(CSongInfo* song) override;
    int MeasureText(const char16_t* text) override;
    int CompareNatural(const char16_t* a, const char16_t* b) override;
    bool NaturalSortKey(const char16_t* text, std::string* key) override;
    bool SortsCuesByTime() override;
};

// Songs queue their tag writes while the queue is open: from just after the writer is made until the
// shut-down stops it for good (a write queued later would start it again).
void OpenTagWriteQueue(bool open);
