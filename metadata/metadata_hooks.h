#pragma once
// What the song data layer asks of the layers above it: the status-bar text that shows which file the
// queue writes. (Where a song is in use is the song layer's own registry, songs_in_use.h.) The
// application installs one CMetadataHooks implementation at start-up, beside the other layers' hooks.
// Until then: no text is shown.
// Thread: installed on the main thread before the queue's worker starts; asked on the worker thread,
// so an implementation locks what it reads and posts what it shows.

class CSongInfo;

class CMetadataHooks {
public:
    virtual ~CMetadataHooks() = default;
    // Shows "Writing Tags: <path>" on the status bar.
    virtual void ShowTagWriteStatus(const char16_t* /*text*/) {}
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetMetadataHooks(CMetadataHooks* hooks);
CMetadataHooks& GetMetadataHooks();
