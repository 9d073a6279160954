#pragma once
// CNativePanelUtils: shows one of the desktop's panels (font, open, folder, colour) on a worker
// thread of its own and hands the user's choice to a callback, on that thread. A callback that
// touches widgets posts to the main thread. One panel of each family (font, file, colour) is
// shown at a time; a request while one is open is ignored. Cancel calls no callback.
// A font request goes through the shared panels: the style is put into them, the font panel runs,
// and the style is read back from them (the colour beside the face comes back as it went in).
// Thread: the Show functions and ReleaseNativePanels on the main thread; the shared-panel functions
// on any thread (the panel tasks' threads).

#include "foundation/threaded_task.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>

// A text style: values[0] the weight (0 normal, 1 light, 2 bold), values[1] the traits (bit 0
// italic), values[2] the colour bytes 0, red, green, blue (0xXXRRGGBB), values[3] the size in points;
// the UTF-8 family name.
struct NativeFontRecord {
    int32_t values[4] = {0, 0, -1, 10};
    std::string name = "Arial";
};

using FontPanelCallback = void (*)(const NativeFontRecord& font, void* user);
using PathPanelCallback = void (*)(const char16_t* path, void* user);
using ColourPanelCallback = void (*)(uint32_t rgb, void* user);

enum class NativePanelKind { kFont = 0, kOpen = 1, kFolder = 2, kColour = 3 };

class CNativePanelUtils : public CThreadedTask {
public:
    explicit CNativePanelUtils(NativePanelKind kind);
    ~CNativePanelUtils() override;

    NativePanelKind GetKind() const { return m_kind; }
    bool IsShowing() const { return m_showing.load(); }
    bool IsFinished() const { return m_finished.load(); }
    void DoWork() override {}
    // Closes a panel that is still on screen (as if cancelled) and waits for the thread.
    void Close();

private:
    friend void ShowFontPanel(FontPanelCallback, void*, const NativeFontRecord*);
    friend void ShowFilePanel(PathPanelCallback, void*, int);
    friend void ShowColourPanel(ColourPanelCallback, void*, uint32_t);
    static int PanelThread(CThreadedTask* task);
    void RunPanel();

    NativePanelKind m_kind;
    NativeFontRecord m_font;
    uint32_t m_colour = 0;
    FontPanelCallback m_fontCallback = nullptr;
    PathPanelCallback m_pathCallback = nullptr;
    ColourPanelCallback m_colourCallback = nullptr;
    void* m_user = nullptr;
    std::atomic<bool> m_showing{false};
    std::atomic<bool> m_finished{false};
    std::atomic<pid_t> m_child{0};
};

// The shared font and colour panels, which live for the whole run: the first call makes them (the
// font panel on Arial 12 regular, the colour panel on black); later calls change nothing. Every
// panel task's constructor calls it.
void InitNativePanels();
// The font panel takes the style's family, italic trait, weight (bold 9, light 0, else 5 on the
// panel's scale) and size, the colour panel its colour; a style without a family gives Arial 12
// regular. Null does nothing.
void SetNativePanelsFromStyle(const NativeFontRecord* style);
// Shows the shared font panel until the user closes it; `child` (may be null) receives the panel
// process so that Close can end it. Returns: true when the user confirmed a face, which the shared
// panel then holds; cancel leaves the panel as it was.
bool RunFontPanel(std::atomic<pid_t>* child);
// `style` (null: a new style of size 10, colour bytes all 255, "Arial") with the shared panels'
// family, italic trait (the traits become 0 or 1), weight (above 5 bold, at most 4 light, else
// normal), size and colour (the first colour byte is kept).
NativeFontRecord ReadNativePanelsToStyle(const NativeFontRecord* style);
// Shows the open panel (folders only in directory mode, titled "Select Location") until the user
// closes it. Returns: the chosen path; empty when nothing was chosen.
std::u16string RunOpenPanel(bool directoryMode, std::atomic<pid_t>* child);

// Shows the font panel preset to `font` (null: Arial 10).
void ShowFontPanel(FontPanelCallback callback, void* user, const NativeFontRecord* font);
// choice 0: the open panel (a file); 1: the folder panel.
void ShowFilePanel(PathPanelCallback callback, void* user, int choice);
void ShowColourPanel(ColourPanelCallback callback, void* user, uint32_t rgb);
bool HasFontPanel();
bool HasFilePanel();
bool HasColourPanel();
// Closes the panels still shown and deletes the panel tasks (shut-down).
void ReleaseNativePanels();
