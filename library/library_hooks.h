#pragma once
// Services of higher layers that the library needs: the "Main Library" browser of the library screens,
// where the library adds and withdraws sources of its own (the lists of an iTunes import). The
// application shell installs an implementation at start-up; until then every call does nothing, so the
// library runs alone in tests and tools.
// Thread: installed once before other threads start; calls come from the main thread.

class CLibraryContainer;

class CLibraryHooks {
public:
    virtual ~CLibraryHooks() = default;
    // Adds a source to the "Main Library" browser, after the ones there (not owned).
    virtual void ShowContainer(CLibraryContainer* container) = 0;
    // Takes a source out of the browser before its owner deletes it.
    virtual void WithdrawContainer(CLibraryContainer* container) = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetLibraryHooks(CLibraryHooks* hooks);
CLibraryHooks& GetLibraryHooks();
