#pragma once
// CGUILibraryLayoutModeManager keeps the library's view mode (0 classic list, 1 list, 2 list grid,
// 3 grid, 4 classic list with album art) and relays the library font-size and album-art-size sliders
// to the application-wide sizes, moving the sliders back when a size changes. Only the font size is
// stored; the view mode starts as classic and the art size as 3.
// CGUIViewControllerNuvio answers "the library lacks space" by closing the panel of the kind that was
// not opened most recently (a library area or a widget panel), so the panel just opened stays.
// Thread: main thread only.

#include "bus/message_dispatcher.h"

class CGUILibraryContainer;

class CGUILibraryLayoutModeManager : public CMessageReceiver {
public:
    CGUILibraryLayoutModeManager();
    ~CGUILibraryLayoutModeManager() override;
    CGUILibraryLayoutModeManager(const CGUILibraryLayoutModeManager&) = delete;
    CGUILibraryLayoutModeManager& operator=(const CGUILibraryLayoutModeManager&) = delete;

    // The library panel whose active track list keeps its current row in view across a mode change.
    void SetPanel(CGUILibraryContainer* panel) { m_panel = panel; }
    int GetMode() const { return m_mode; }
    void SetMode(int mode);
    void LoadPreferences();
    void SavePreferences();
    void UpdateSliders();
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    int m_mode = 0;
    CGUILibraryContainer* m_panel = nullptr;
};

class CGUIViewControllerNuvio : public CMessageReceiver {
public:
    static constexpr int kNone = 1310;

    CGUIViewControllerNuvio();
    ~CGUIViewControllerNuvio() override;
    CGUIViewControllerNuvio(const CGUIViewControllerNuvio&) = delete;
    CGUIViewControllerNuvio& operator=(const CGUIViewControllerNuvio&) = delete;

    bool Receive(int message, intptr_t value, void* sender) override;
    void CloseOtherPanel();
    int GetLastOpenedKind() const { return m_lastOpenedKind; }

private:
    int m_lastOpenedKind = 2;
    int m_openWidgetPanel = kNone;
    int m_openLibraryArea = kNone;
};
