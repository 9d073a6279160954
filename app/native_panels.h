#pragma once
// CNativePanelUtils: shows one of the desktop's panels (font, open, folder, colour) on a worker
// thread of its own and hands the user's choice to a callback, on that thread. A callback that
// touches widgets posts to the main thread. One panel of each family (font, file, colour) is
// shown at a time; a request while one is open is ignored. Cancel calls no callback.
// Thread: the Show functions and ReleaseNativePanels on the main thread.

#include "foundation/threaded_task.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>

struct NativeFontRecord {
    int32_t values[4] = {0, 0, -1, 10};  // the fourth is the size in points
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
