#pragma once
// Services the library needs from what the application puts together: the "Main Library" browser of
// the library screens, where the library adds and withdraws sources of its own (the lists of an iTunes
// import), and the crates, which the database and the folder scans ask about songs. The application
// shell installs an implementation at start-up; until then every call does nothing, so the library runs
// alone in tests and tools.
// Thread: installed once before other threads start; calls come from the main thread.

class CLibraryContainer;
class CSongList;
class CSongInfo;
class CWideString;

class CLibraryHooks {
public:
    virtual ~CLibraryHooks() = default;
    // Adds a source to the "Main Library" browser, after the ones there, with a track list showing
    // `list` (neither owned).
    virtual void ShowContainer(CLibraryContainer* container, CSongList* list) = 0;
    // Takes a source out of the browser before its owner deletes it.
    virtual void WithdrawContainer(CLibraryContainer* container) = 0;
    // Whether any crate holds the song (a song in a crate stays in the library when its source goes).
    virtual bool IsSongInAnyCrate(CSongInfo* song) = 0;
    // Adds a scanned song to the crate of that full name, made when missing. Returns: true when added.
    virtual bool AddSongToCrate(const CWideString& fullName, CSongInfo* song) = 0;
    // Hands one event to the usage analytics (the library's counts at exit).
    virtual void SendAnalyticsEvent(const char* category, const char* action, const char* label, int value) = 0;
    // The name of the controller hardware connected now ("Disconnected" when none), which a new history
    // session keeps; null when it cannot be told.
    virtual const char16_t* GetHardwareName() = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetLibraryHooks(CLibraryHooks* hooks);
CLibraryHooks& GetLibraryHooks();
