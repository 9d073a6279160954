#include "screens/library/library_screen_hooks.h"

namespace {
// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CLibraryScreenHooks {
public:
    CCrate* GetTrackStack() override { return nullptr; }
    CCrate* FindCrate(const CWideString& fullName) override { return nullptr; }
    void LoadSongToSamplePlayer(CSongInfo* song, int slot) override {}
    void QueueFolderScan(const char16_t* path, const char16_t* crateName) override {}
    void ImportPlaylist(const char16_t* path, CCrate* crate) override {}
    bool DropOnAddCrateButton(CGUIDragonDrop* drag) override { return false; }
    void SetResizeHover(CGUIElement* table, bool overColumnEdge) override {}
    void EjectAudioCD(int driveId) override {}
};
CNotInstalled g_defaultHooks;
CLibraryScreenHooks* g_hooks = &g_defaultHooks;
}  // namespace

void SetLibraryScreenHooks(CLibraryScreenHooks* hooks) { g_hooks = hooks ? hooks : &g_defaultHooks; }

CLibraryScreenHooks& GetLibraryScreenHooks() { return *g_hooks; }
