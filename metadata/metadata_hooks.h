#pragma once
// What the song data layer asks of the layers above it: whether a song is loaded on a deck or in the
// sample player (the tag-writing queue leaves such a song for later), where a song is in use (a deck,
// the tag-writing queue, the sample player: the questions behind IsSongFree), and the status-bar text
// that shows which file the queue writes. The application installs one CMetadataHooks implementation at
// start-up, beside the other layers' hooks. Until then: no song is loaded, no text is shown.
// Thread: installed on the main thread before the queue's worker starts; asked on the worker thread,
// so an implementation locks what it reads and posts what it shows.

class CSongInfo;

class CMetadataHooks {
public:
    virtual ~CMetadataHooks() = default;
    // True while the song is loaded on a deck or in the sample player.
    virtual bool IsSongLoaded(CSongInfo* /*song*/) = 0;
    // Songs: loaded on a deck other than `exceptDeck` (-1: any deck), waiting in the tag-writing
    // queue, loaded in the sample player.
    virtual bool IsSongOnDeck(const CSongInfo* /*song*/, int /*exceptDeck*/) = 0;
    virtual bool IsSongQueuedForTags(const CSongInfo* /*song*/) = 0;
    virtual bool IsSongInSamplePlayer(const CSongInfo* /*song*/) = 0;
    // Shows "Writing Tags: <path>" on the status bar.
    virtual void ShowTagWriteStatus(const char16_t* /*text*/) = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetMetadataHooks(CMetadataHooks* hooks);
CMetadataHooks& GetMetadataHooks();

// False when the song is loaded on a deck other than `deck`, waits for its tags to be written, or is
// loaded in the sample player.
bool IsSongFree(const CSongInfo* song, int deck);
// True when the song is loaded on any deck or in the sample player.
bool IsSongLoaded(const CSongInfo* song);
