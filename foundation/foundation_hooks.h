#pragma once
// Services of higher layers that foundation code needs: the status bar, the database manager's drive
// list, the library-folder copy and the way task adds travel to the main thread. The application
// installs an implementation at start-up with the other layers' hooks; until then every call does
// nothing and answers false, 0 or an empty result, so foundation code runs alone in tests and tools.
// Thread: the hooks are installed once, before other threads start; the calls come from any thread.

#include <cstdint>

class CFoundationHooks {
public:
    virtual ~CFoundationHooks() = default;
    // Shows a text on the status bar. Returns: false when there is no status bar.
    virtual bool ShowStatusText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) = 0;
    // Hands a mounted volume to the database manager, which makes it a library drive. `root` ends in
    // "/"; the callee copies what it keeps.
    virtual void AddDrive(int volumeReference, const char16_t* root, const char16_t* name, bool audioCD) = 0;
    // Copies a library folder, leaving out recordings, plug-ins, imported and media files.
    // Returns: false when it failed or nobody can copy.
    virtual bool CopyLibraryFolder(const char16_t* source, const char16_t* target) = 0;
    // ---- Task lists. An add from another thread travels to the list's owner (main) thread as a
    // posted message, where CTaskList::DeliverAddRequest must be called with it.
    // Whether such adds can travel now (false: they are refused, nothing linked).
    virtual bool CanPostTaskAdds() = 0;
    // Posts one add request (`request` for DeliverAddRequest, `list` the task list) to the main thread.
    virtual void PostTaskAdd(intptr_t request, void* list) = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetFoundationHooks(CFoundationHooks* hooks);
CFoundationHooks& GetFoundationHooks();
