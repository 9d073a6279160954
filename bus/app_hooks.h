#pragma once
// The services of higher layers that the shared application utilities ask about: the status bar, the
// layout manager, the message bus and the movie-audio probe. Each higher layer is built later than this library, so
// the application shell installs one CAppHooks implementation at start-up that answers for them.
// Until then every question gets the answer "nothing there" (no status bar, no layout manager,
// nothing sent). The questions about songs belong to the song layer (metadata_hooks.h).
// Thread: installed once before other threads start; the hooks are called from any thread, and an
// implementation locks what it reads.

#include <cstdint>

// Messages the utilities send or post through the installed hooks.
enum class AppUtilityMessage {
    kLibraryFontSizeChanged,      // posted, value 0
    kLibraryAlbumArtSizeChanged,  // sent, value 0
    kAddAudioCD,                  // sent, value: the CD task
    kRemoveAudioCD,               // sent, value: the CD task
};

class CAppHooks {
public:
    virtual ~CAppHooks() = default;

    // The widget under a window point (vertical, horizontal), or null without a layout manager.
    virtual void* GetElementAtPoint(int v, int h) = 0;
    // Returns: false when there is no status bar.
    virtual bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) = 0;
    // Queues one more background-task step for when the event loop is idle (asked after every step
    // of the background task manager while no controller is connected; nothing without an event loop).
    virtual void RequestIdleStep() = 0;
    // Sends (or, for kLibraryFontSizeChanged, posts) the message with no sender.
    virtual void SendMessage(AppUtilityMessage message, intptr_t value) = 0;
    // Sets the sizes of the library's text styles.
    virtual void SetLibraryTextStyleSize(int size) = 0;
    // The movie-audio probe: libraries present; present and of a usable version.
    virtual bool IsMovieAudioAvailable() = 0;
    virtual bool IsMovieAudioUsable() = 0;
};

// Installs `hooks` (kept alive by the caller) for the utilities; null restores the answers "nothing
// there".
void SetAppHooks(CAppHooks* hooks);
CAppHooks& GetAppHooks();
