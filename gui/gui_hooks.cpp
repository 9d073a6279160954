/*
 * Holds the one pointer through which the toolkit reaches the application's services, and the
 * object that answers while no application has set it. GetGUIHooks hands out whatever SetGUIHooks
 * stored last, so a caller needs no null check and no test for an installed application. The
 * answers here are mostly refusals (false, null, zero) that callers must be ready for. The pointer
 * has no lock, which is why it has to be set before other threads start.
 */
#include "gui/gui_hooks.h"

#include "platform/launcher.h"
#include "platform/window.h"

namespace {

// The answers before the application installs its hooks and after it removes them (start-up, shut-down,
// and tools and tests that run this layer alone): nothing there.
class CNotInstalled final : public CGUIHooks {
public:
    bool HasMIDIManager() override { return false; }
    void LearnControl(CGUIMIDIAssignableControl* control, uint32_t modifiers) override {}
    CToolTipInfo* GetToolTip(const char16_t* name) override { return nullptr; }
    // This answer is a real one, because the pointer position comes from the platform layer and
    // needs no application.
    void GetMousePosition(int* x, int* y) override { platform::PlatformGetMousePosition(x, y); }
    bool OpenWebAddress(const std::string& url) override { return false; }
    void SetWindowActive(bool active) override {}
    CGUIElement* SetModalElement(CGUIElement* element) override { return nullptr; }
    CGUIElement* GetModalElement() override { return nullptr; }
    void RedrawWindow() override {}
    void SetFineSliderFlag(bool on) override {}
    void UpdateDragTarget(CGUIDragonDrop* drag, int x, int y) override {}
    bool DropDrag(CGUIDragonDrop* drag, int x, int y) override { return false; }
    bool TrackDrag(CGUIDragonDrop* drag, int imageLeft, int imageTop, int imageWidth, int imageHeight) override
    {
        return false;
    }
    int RunDragTick() override { return 0; }
    void SetScreenActive(int screen, bool active) override {}
    bool IsWindowed() override { return false; }
    void SetConnectedControllerForMode(int modeMessage) override {}
    void SetWaveformHorizontalPolicy(int policy) override {}
    void SetUpGUIForController(int modeMessage) override {}
    void ShowDeckInputMode(CGUIElement* overview, CGUIElement* pad, bool overviewFlag, bool compactSpeed) override {}
    bool DeckOffersCensor(int deck) override { return false; }
    void SetLockPlayingDeck(bool on) override {}
    int GetLibraryRowHeight() override { return 17; }
    bool DescribeMIDIMessage(const void* message, int* statusNibble, bool* fourteenBit, int* rawValue) override
    {
        // The three results are left unwritten, so a caller must look at the return value before
        // reading them.
        return false;
    }
    CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                              const char16_t* const* values) override
    {
        return nullptr;
    }
    bool IsWidgetTag(const char16_t* tag) override { return false; }
    CBackgroundTaskManager* GetBackgroundTaskManager() override { return nullptr; }
};
CNotInstalled g_defaultHooks;
CGUIHooks* g_hooks = &g_defaultHooks;

}  // namespace

// Pass null before destroying an installed object; otherwise g_hooks keeps pointing at it and the
// next GetGUIHooks call returns a dead reference.
void SetGUIHooks(CGUIHooks* hooks) { g_hooks = hooks ? hooks : &g_defaultHooks; }

CGUIHooks& GetGUIHooks() { return *g_hooks; }
