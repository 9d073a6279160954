/*
 * Runs each desktop panel on a task of its own and keeps one task per family in a slot. A Show
 * function takes the slot's task, fills in its callback and values and starts the thread;
 * PanelThread runs the panel, calls the callback and marks the task finished. The finished task
 * stays in its slot until a later request or ReleaseNativePanels deletes it. The slots have no
 * lock and belong to the main thread, while the shared font and colour are guarded by a mutex.
 */
#include "app/native_panels.h"

#include "foundation/wide_string.h"
#include "platform/native_panel.h"

#include <mutex>

namespace {

// The font panel's face and the colour panel's colour, shared by every font request.
struct SharedPanels {
    // Guards the font and the colour; held only while they are copied, not while a panel is on
    // screen.
    std::mutex lock;
    platform::PanelFont font;
    uint32_t colour = 0;
};
SharedPanels g_shared;
std::once_flag g_sharedMade;

// Main thread only.
CNativePanelUtils* g_fontPanel = nullptr;
// Serves both the open and the folder kind.
CNativePanelUtils* g_filePanel = nullptr;
CNativePanelUtils* g_colourPanel = nullptr;

// The slot's task when it may take a new request: a task whose thread has finished is deleted and
// a new one made.
CNativePanelUtils* SlotTask(CNativePanelUtils*& slot, NativePanelKind kind)
{
    // The finished flag is set shortly before the thread returns, so Close still has to wait for
    // it before the task is deleted.
    if (slot && slot->IsFinished()) {
        slot->Close();
        delete slot;
        slot = nullptr;
    }
    if (!slot)
        slot = new CNativePanelUtils(kind);
    return slot;
}

void Release(CNativePanelUtils*& slot)
{
    if (!slot)
        return;
    slot->Close();
    delete slot;
    slot = nullptr;
}

}  // namespace

void InitNativePanels()
{
    std::call_once(g_sharedMade, [] {
        std::lock_guard<std::mutex> hold(g_shared.lock);
        g_shared.font = platform::PanelFont{"Arial", 12, 5, false};
        g_shared.colour = 0;
    });
}

void SetNativePanelsFromStyle(const NativeFontRecord* style)
{
    if (!style)
        return;
    // A style without a family keeps this whole default face, whatever its weight, trait and size
    // say; its colour is still taken below.
    platform::PanelFont font{"Arial", 12, 5, false};
    if (!style->name.empty()) {
        font.family = style->name;
        font.italic = (style->values[1] & 1) != 0;
        font.weight = platform::PanelWeightFromStyle(style->values[0]);
        font.size = style->values[3];
    }
    std::lock_guard<std::mutex> hold(g_shared.lock);
    g_shared.font = font;
    g_shared.colour = uint32_t(style->values[2]) & 0xFFFFFF;
}

bool RunFontPanel(std::atomic<pid_t>* child)
{
    platform::PanelFont preset;
    {
        // Copied out so that the lock is free while the user has the panel open.
        std::lock_guard<std::mutex> hold(g_shared.lock);
        preset = g_shared.font;
    }
    platform::PanelFont chosen;
    if (!platform::PlatformShowFontFacePanel(preset, &chosen, child))
        return false;
    std::lock_guard<std::mutex> hold(g_shared.lock);
    g_shared.font = chosen;
    return true;
}

NativeFontRecord ReadNativePanelsToStyle(const NativeFontRecord* style)
{
    NativeFontRecord result;
    if (style)
        result = *style;
    else
        result.values[2] = -1;  // a new style: size 10, colour bytes all 255, Arial
    std::lock_guard<std::mutex> hold(g_shared.lock);
    result.name = g_shared.font.family;
    result.values[1] = g_shared.font.italic ? 1 : 0;
    result.values[0] = platform::StyleWeightFromPanel(g_shared.font.weight);
    result.values[3] = g_shared.font.size;
    // The top byte comes from the style, the rest from the shared colour: 0xFF102030 with a shared
    // 0x102030 stays 0xFF102030, and a new style (-1) with shared black gives 0xFF000000.
    result.values[2] = int32_t((uint32_t(result.values[2]) & 0xFF000000u) | (g_shared.colour & 0xFFFFFF));
    return result;
}

std::u16string RunOpenPanel(bool directoryMode, std::atomic<pid_t>* child)
{
    std::string path;
    if (!platform::PlatformShowFilePanel(directoryMode, &path, child))
        return std::u16string();
    const CWideString wide(path.c_str());
    return wide.GetString() ? std::u16string(wide.GetString()) : std::u16string();
}

CNativePanelUtils::CNativePanelUtils(NativePanelKind kind)
    : CThreadedTask(&CNativePanelUtils::PanelThread), m_kind(kind)
{
    InitNativePanels();
}

// Closing here ends the thread while m_child, the callbacks and the flags it uses still exist; the
// base destructor would be too late.
CNativePanelUtils::~CNativePanelUtils() { Close(); }

void CNativePanelUtils::Close()
{
    // The panel ends first: the thread is blocked in it, and waiting before that would last until
    // the user closed it.
    platform::PlatformEndPanel(&m_child);
    StopThread();
}

int CNativePanelUtils::PanelThread(CThreadedTask* task)
{
    auto* self = static_cast<CNativePanelUtils*>(task);
    self->RunPanel();
    // Both flags change after the callback has returned, so a request made during the callback
    // still counts as one made while the panel is open. Whoever sees finished also sees showing as
    // false.
    self->m_showing.store(false);
    self->m_finished.store(true);
    self->OnThreadExit();
    return 0;
}

void CNativePanelUtils::RunPanel()
{
    switch (m_kind) {
    case NativePanelKind::kFont:
        SetNativePanelsFromStyle(&m_font);
        if (RunFontPanel(&m_child)) {
            m_font = ReadNativePanelsToStyle(&m_font);
            if (m_fontCallback)
                m_fontCallback(m_font, m_user);
        }
        break;
    case NativePanelKind::kOpen:
    case NativePanelKind::kFolder: {
        const std::u16string path = RunOpenPanel(m_kind == NativePanelKind::kFolder, &m_child);
        if (!path.empty() && m_pathCallback)
            m_pathCallback(path.c_str(), m_user);
        break;
    }
    case NativePanelKind::kColour: {
        uint32_t rgb = 0;
        if (platform::PlatformShowColourPanel(m_colour, &rgb, &m_child) && m_colourCallback)
            m_colourCallback(rgb, m_user);
        break;
    }
    }
}

void ShowFontPanel(FontPanelCallback callback, void* user, const NativeFontRecord* font)
{
    CNativePanelUtils* task = SlotTask(g_fontPanel, NativePanelKind::kFont);
    if (task->IsShowing())
        return;  // the panel on screen stays, with its earlier callback
    // The worker reads these fields without a lock, so they are written only while no panel is
    // showing and before the thread starts.
    task->m_fontCallback = callback;
    task->m_user = user;
    task->m_font = font ? *font : NativeFontRecord();
    if (task->m_font.name.empty())
        task->m_font.name = "Arial";
    // Set here and not on the worker, so a second request right after this one already finds the
    // panel showing.
    task->m_showing.store(true);
    task->StartThread();
}

void ShowFilePanel(PathPanelCallback callback, void* user, int choice)
{
    const NativePanelKind kind = choice == 1 ? NativePanelKind::kFolder : NativePanelKind::kOpen;
    // A task's kind is fixed when it is made. After a file was opened, a request with choice 1
    // finds a kOpen task, deletes it and makes a kFolder one; a task still showing is kept, and
    // the request is dropped below.
    if (g_filePanel && !g_filePanel->IsShowing() && g_filePanel->GetKind() != kind)
        Release(g_filePanel);
    CNativePanelUtils* task = SlotTask(g_filePanel, kind);
    if (task->IsShowing())
        return;
    task->m_pathCallback = callback;
    task->m_user = user;
    task->m_showing.store(true);
    task->StartThread();
}

void ShowColourPanel(ColourPanelCallback callback, void* user, uint32_t rgb)
{
    CNativePanelUtils* task = SlotTask(g_colourPanel, NativePanelKind::kColour);
    if (task->IsShowing())
        return;
    task->m_colourCallback = callback;
    task->m_user = user;
    task->m_colour = rgb;
    task->m_showing.store(true);
    task->StartThread();
}

// A finished task may still sit in the slot, so the pointer alone does not tell.
bool HasFontPanel() { return g_fontPanel && !g_fontPanel->IsFinished(); }

bool HasFilePanel() { return g_filePanel && !g_filePanel->IsFinished(); }

bool HasColourPanel() { return g_colourPanel && !g_colourPanel->IsFinished(); }

void ReleaseNativePanels()
{
    // Each release waits for its thread, so no panel callback runs after this function returns.
    Release(g_fontPanel);
    Release(g_filePanel);
    Release(g_colourPanel);
}
