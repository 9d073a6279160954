#pragma once
// The application's answers to the questions lower layers ask through CAppHooks: which songs are on
// a deck or waiting for a tag write, the deck manager, and whether FFmpeg's libraries can be used
// for movie audio. Installed by StartApplication once the deck manager and the tag-writing queue
// exist, removed by ShutdownApplication before they go.
// Thread: any thread asks; the answers read the managers, which lock what they read.

#include "bus/app_hooks.h"

class CApplicationHooks : public CAppHooks {
public:
    bool IsSongOnDeck(const CSongInfo* song, int exceptDeck) override;
    bool IsSongQueuedForTags(const CSongInfo* song) override;
    bool IsSongInSamplePlayer(const CSongInfo* song) override;
    void* GetDeckManager() override;
    bool IsMovieAudioAvailable() override;
    bool IsMovieAudioUsable() override;
};

// The tag-writing queue's question: is the song loaded on any deck? A song in use is written later.
bool IsSongLoadedForTagWriter(CSongInfo* song);
