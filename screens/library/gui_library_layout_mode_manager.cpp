/*
 * Both classes here work purely by messages: they register in their constructors, do their work in
 * Receive and unregister in their destructors. The first turns view commands into a mode number
 * that it announces to others, and runs a two-way link in which slider messages set the shared
 * sizes and size-changed messages reposition the sliders. The second records panel openings and
 * closings as they pass, then uses that record when the library reports too little space.
 */
#include "screens/library/gui_library_layout_mode_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "foundation/preferences.h"
#include "gui/gui_knob.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "screens/library/gui_library_container.h"

#include <cmath>

namespace {

// The position in this array is the mode number, so the order must stay as it is:
// kLibraryLayoutMode_Grid at index 3 sets mode 3. Receive walks it with a fixed bound of 5, which
// has to follow the array's length.
constexpr int kModeMessages[] = {kLibraryLayoutMode_Classic, kLibraryLayoutMode_List, kLibraryLayoutMode_List_Grid,
                                 kLibraryLayoutMode_Grid, kLibraryLayoutMode_Classic_With_Art};
constexpr int kOtherMessages[] = {kGetLibraryLayoutMode,   kLibraryAlbumArtSizeSlider,  kLibraryFontSizeSlider,
                                  kLibraryFontSizeChanged, kLibraryAlbumArtSizeChanged, kLoadPreferences};

CGUIElement* Find(const char16_t* name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

// The value of a slider or knob; false (and a line in the log) when the element is neither.
bool ReadValue(CGUIElement* element, float* value)
{
    if (auto* slider = dynamic_cast<CGUISlider*>(element)) {
        *value = slider->GetValue();
        return true;
    }
    if (auto* knob = dynamic_cast<CGUIKnob*>(element)) {
        *value = knob->GetValue();
        return true;
    }
    // A null element fails both casts and returns false without a log line; *value is left
    // untouched in either failure.
    if (element)
        LogUnansweredCall(element, u"GetValue", nullptr);
    return false;
}

void MoveTo(const char16_t* name, int value)
{
    CGUIElement* element = Find(name);
    float current = 0;
    // Comparing whole numbers keeps a slider where the user left it: at 12.6 it yields size 12,
    // and the update that follows finds int(12.6) == 12 and does not snap it back to 12.0.
    if (!element || !ReadValue(element, &current) || int(current) == value)
        return;
    if (auto* slider = dynamic_cast<CGUISlider*>(element))
        slider->SetValue(float(value));
    else if (auto* knob = dynamic_cast<CGUIKnob*>(element))
        knob->SetValue(float(value));
}

}  // namespace

CGUILibraryLayoutModeManager::CGUILibraryLayoutModeManager()
{
    for (int id : kModeMessages)
        RegisterForAppMessage(id, this);
    for (int id : kOtherMessages)
        RegisterForAppMessage(id, this);
}

CGUILibraryLayoutModeManager::~CGUILibraryLayoutModeManager()
{
    for (int id : kModeMessages)
        UnregisterFromAppMessage(id, this);
    for (int id : kOtherMessages)
        UnregisterFromAppMessage(id, this);
    // Saving comes after unregistering and reads the sizes through the global getters, so those
    // must still work when this object is destroyed.
    SavePreferences();
}

void CGUILibraryLayoutModeManager::SetMode(int mode)
{
    m_mode = mode;
    PostAppMessage(kChangedLibraryLayoutMode, mode, this);
}

void CGUILibraryLayoutModeManager::LoadPreferences()
{
    int size = 0;
    // When no font size is stored, the current one stays in force.
    if (GetPreferenceInt(u"Library_Font_Size", &size, 1))
        SetLibraryFontSize(size);
    // View mode and art size are kept for this run only.
    int ignored = 0;
    GetPreferenceInt(u"library_art_size", &ignored, 0);
    GetPreferenceInt(u"LibraryViewMode", &ignored, 0);
}

void CGUILibraryLayoutModeManager::SavePreferences()
{
    SetPreferenceInt(u"LibraryViewMode", m_mode, 0);
    SetPreferenceInt(u"Library_Font_Size", GetLibraryFontSize(), 1);
    SetPreferenceInt(u"library_art_size", GetLibraryAlbumArtSize(), 0);
}

void CGUILibraryLayoutModeManager::UpdateSliders()
{
    MoveTo(u"Library Font Size Slider", GetLibraryFontSize());
    MoveTo(u"Library Album Art Size Slider", GetLibraryAlbumArtSize());
}

bool CGUILibraryLayoutModeManager::Receive(int message, intptr_t value, void*)
{
    for (int mode = 0; mode < 5; ++mode)
        if (message == kModeMessages[mode]) {
            // Choosing the mode already in use is not filtered out: it is announced again and the
            // row is shown again.
            m_mode = mode;
            PostAppMessage(kChangedLibraryLayoutMode, mode, this);
            // The track lists take the mode when the message arrives; the active one then shows its
            // current row in the new layout.
            if (m_panel)
                m_panel->ShowCurrentRowInMode(mode);
            return true;
        }
    switch (message) {
    case kGetLibraryLayoutMode:
        // The sender passes the address of its own int in value, and the mode is written there;
        // zero is refused before it can be dereferenced.
        if (!value)
            return false;
        *MessageObject<int>(value) = m_mode;
        return true;
    case kLibraryFontSizeSlider: {
        float v = 0;
        if (!ReadValue(Find(u"Library Font Size Slider"), &v))
            return false;
        SetLibraryFontSize(int(v));
        return true;
    }
    case kLibraryAlbumArtSizeSlider: {
        float v = 0;
        if (!ReadValue(Find(u"Library Album Art Size Slider"), &v))
            return false;
        SetLibraryAlbumArtSize(int(v));
        return true;
    }
    case kLoadPreferences:
        // Loading comes first so that the sliders move to the size just read.
        LoadPreferences();
        UpdateSliders();
        return true;
    case kLibraryFontSizeChanged:
    case kLibraryAlbumArtSizeChanged:
        UpdateSliders();
        return true;
    default:
        return false;
    }
}

// ==== CGUIViewControllerNuvio

CGUIViewControllerNuvio::CGUIViewControllerNuvio()
{
    for (int id : {kOpenEffectPanel, kOpenSamplePlayerWidget, kPreparePanelAboutToOpenOrClose,
                   kFilesPanelAboutToOpenOrClose, kTooLittleSpaceToDrawLibrary})
        RegisterForAppMessage(id, this);
}

CGUIViewControllerNuvio::~CGUIViewControllerNuvio()
{
    for (int id : {kOpenEffectPanel, kOpenSamplePlayerWidget, kPreparePanelAboutToOpenOrClose,
                   kFilesPanelAboutToOpenOrClose, kTooLittleSpaceToDrawLibrary})
        UnregisterFromAppMessage(id, this);
}

bool CGUIViewControllerNuvio::Receive(int message, intptr_t value, void*)
{
    switch (message) {
    case kPreparePanelAboutToOpenOrClose:
    case kFilesPanelAboutToOpenOrClose:
        // The message id itself identifies the panel. A closing message clears the record only if
        // it names the recorded panel, so a late close of the prepare panel does not erase a files
        // panel opened after it. m_lastOpenedKind is kept on closing.
        if (value) {
            m_openLibraryArea = message;
            m_lastOpenedKind = 1;
        } else if (m_openLibraryArea == message) {
            m_openLibraryArea = kNone;
        }
        return false;
    case kOpenEffectPanel:
    case kOpenSamplePlayerWidget:
        if (value) {
            m_openWidgetPanel = message;
            m_lastOpenedKind = 0;
        } else if (m_openWidgetPanel == message) {
            m_openWidgetPanel = kNone;
        }
        return false;
    case kTooLittleSpaceToDrawLibrary:
        CloseOtherPanel();
        return false;
    default:
        return false;
    }
}

// Kind 1 means a library area was opened last, so the widget panel goes; kind 0 is the reverse.
// The initial 2 matches neither, so nothing is closed before a first panel has opened.
void CGUIViewControllerNuvio::CloseOtherPanel()
{
    if (m_lastOpenedKind == 1) {
        // Value 0 is the closing form of the same message that Receive listens for, so the record
        // is cleared there and not here.
        if (m_openWidgetPanel != kNone)
            SendAppMessage(m_openWidgetPanel, 0, nullptr);
    } else if (m_lastOpenedKind == 0 && m_openLibraryArea != kNone) {
        const bool prepare = m_openLibraryArea == kPreparePanelAboutToOpenOrClose;
        // The button is released by hand because the mode message below is sent from here and not
        // by a click on it.
        if (auto* button = dynamic_cast<CGUIButton*>(
                gLayoutManager ? gLayoutManager->FindElement(prepare ? u"Prepare Button" : u"Import Button") : nullptr))
            button->SetState(0);
        SendAppMessage(prepare ? kTrackStackMode : kFinderMode, 0, nullptr);
    }
}
