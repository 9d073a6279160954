#pragma once
// The application's answers to the questions lower layers ask through CAppHooks: the deck manager,
// whether FFmpeg's libraries can be used for movie audio, and the idle step of the background tasks;
// and through CMetadataHooks: where a song is in use (a deck, the tag-writing queue, the sample
// player). Installed and removed with the other layers' hooks (layer_hooks.h).
// Thread: any thread asks; the answers read the managers, which lock what they read.

#include "bus/app_hooks.h"
#include "metadata/metadata_hooks.h"

class CApplicationHooks : public CAppHooks {
public:
    void* GetDeckManager() override;
    bool IsMovieAudioAvailable() override;
    bool IsMovieAudioUsable() override;
    // A mounted volume (not an audio CD) becomes a library drive.
    void AddDrive(int volumeReference, const char16_t* root, const char16_t* name, bool audioCD) override;
    bool CopyLibraryFolder(const char16_t* source, const char16_t* target) override;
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

// The song layer's questions: is the song loaded on any deck (the tag-writing queue writes a song in
// use later), and where a song is in use (a deck, the tag-writing queue, the sample player).
class CApplicationMetadataHooks : public CMetadataHooks {
public:
    bool IsSongLoaded(CSongInfo* song) override;
    bool IsSongOnDeck(const CSongInfo* song, int exceptDeck) override;
    bool IsSongQueuedForTags(const CSongInfo* song) override;
    bool IsSongInSamplePlayer(const CSongInfo* song) override;
    // The status bar shows the text for 3000 ms while the application object exists.
    void ShowTagWriteStatus(const char16_t* text) override;
};
