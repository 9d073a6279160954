#pragma once
// The application's answers to the questions lower layers ask through CAppHooks: which songs are on
// a deck or waiting for a tag write, the deck manager, whether FFmpeg's libraries can be used for
// movie audio, and the idle step of the background tasks; and the song-writing queue's question of a
// loaded song. Installed and removed with the other layers' hooks (layer_hooks.h).
// Thread: any thread asks; the answers read the managers, which lock what they read.

#include "bus/app_hooks.h"
#include "metadata/metadata_hooks.h"

class CApplicationHooks : public CAppHooks {
public:
    bool IsSongOnDeck(const CSongInfo* song, int exceptDeck) override;
    bool IsSongQueuedForTags(const CSongInfo* song) override;
    bool IsSongInSamplePlayer(const CSongInfo* song) override;
    void* GetDeckManager() override;
    bool IsMovieAudioAvailable() override;
    bool IsMovieAudioUsable() override;
    // A mounted volume (not an audio CD) becomes a library drive.
    void AddDrive(int volumeReference, const char16_t* root, const char16_t* name, bool audioCD) override;
    void RequestIdleStep() override;
    // Notices of any thread go to the status line's manager (dropped before it exists).
    bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override;
};

// The tag-writing queue's question: is the song loaded on any deck? A song in use is written later.
class CApplicationMetadataHooks : public CMetadataHooks {
public:
    bool IsSongLoaded(CSongInfo* song) override;
};
