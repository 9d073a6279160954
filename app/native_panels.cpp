#include "app/native_panels.h"

#include "foundation/wide_string.h"
#include "platform/native_panel.h"

namespace {

// Main thread only.
CNativePanelUtils* g_fontPanel = nullptr;
CNativePanelUtils* g_filePanel = nullptr;
CNativePanelUtils* g_colourPanel = nullptr;

// The slot's task when it may take a new request: a task whose thread has finished is deleted and
// a new one made.
CNativePanelUtils* SlotTask(CNativePanelUtils*& slot, NativePanelKind kind)
{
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

CNativePanelUtils::CNativePanelUtils(NativePanelKind kind)
    : CThreadedTask(&CNativePanelUtils::PanelThread), m_kind(kind)
{
}

CNativePanelUtils::~CNativePanelUtils() { Close(); }

void CNativePanelUtils::Close()
{
    platform::PlatformEndPanel(&m_child);
    StopThread();
}

int CNativePanelUtils::PanelThread(CThreadedTask* task)
{
    auto* self = static_cast<CNativePanelUtils*>(task);
    self->RunPanel();
    self->m_showing.store(false);
    self->m_finished.store(true);
    self->OnThreadExit();
    return 0;
}

void CNativePanelUtils::RunPanel()
{
    switch (m_kind) {
    case NativePanelKind::kFont: {
        // The record's first value is the weight field (0 normal, 1 light, 2 bold), its second the
        // traits (bit 0 italic), its fourth the size.
        platform::PanelFont preset;
        preset.family = m_font.name;
        preset.size = m_font.values[3];
        preset.weight = platform::PanelWeightFromStyle(m_font.values[0]);
        preset.italic = (m_font.values[1] & 1) != 0;
        platform::PanelFont face;
        if (platform::PlatformShowFontFacePanel(preset, &face, &m_child) && m_fontCallback) {
            NativeFontRecord chosen = m_font;
            chosen.name = face.family;
            chosen.values[3] = face.size;
            chosen.values[0] = platform::StyleWeightFromPanel(face.weight);
            chosen.values[1] = (m_font.values[1] & ~1) | (face.italic ? 1 : 0);
            m_fontCallback(chosen, m_user);
        }
        break;
    }
    case NativePanelKind::kOpen:
    case NativePanelKind::kFolder: {
        std::string path;
        if (platform::PlatformShowFilePanel(m_kind == NativePanelKind::kFolder, &path, &m_child) && m_pathCallback) {
            const CWideString wide(path.c_str());
            m_pathCallback(wide.GetString(), m_user);
        }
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
    task->m_fontCallback = callback;
    task->m_user = user;
    task->m_font = font ? *font : NativeFontRecord();
    if (task->m_font.name.empty())
        task->m_font.name = "Arial";
    task->m_showing.store(true);
    task->StartThread();
}

void ShowFilePanel(PathPanelCallback callback, void* user, int choice)
{
    const NativePanelKind kind = choice == 1 ? NativePanelKind::kFolder : NativePanelKind::kOpen;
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

bool HasFontPanel() { return g_fontPanel && !g_fontPanel->IsFinished(); }

bool HasFilePanel() { return g_filePanel && !g_filePanel->IsFinished(); }

bool HasColourPanel() { return g_colourPanel && !g_colourPanel->IsFinished(); }

void ReleaseNativePanels()
{
    Release(g_fontPanel);
    Release(g_filePanel);
    Release(g_colourPanel);
}
