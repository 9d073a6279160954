/*
 * Adjusts named widgets and program modes to the connected controller. SetUpGUIForController maps
 * a mode message to one set-up function, and each of those is a list of calls to the small helpers
 * at the top, which look their widgets up anew and do nothing when one is missing. A set-up does
 * not start by undoing the previous one: what it leaves out stays as the last mode set it.
 * InitialiseRoutingMenus stands apart from this and sets the starting modes and the input routing
 * menus.
 */
#include "screens/deck/hardware_setup.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "controls/supported_controllers.h"
#include "foundation/wstr.h"
#include "gui/gui_container.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_slider.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/deck/gui_scratch_pad.h"

#include <functional>

namespace {

// Null covers three cases alike: no layout manager, no element of that name, or an element of
// another type. Callers need just one test.
template <typename T>
T* Find(const char16_t* name)
{
    return gLayoutManager ? dynamic_cast<T*>(gLayoutManager->FindElement(name)) : nullptr;
}

void SetButton(const char16_t* name, bool on)
{
    if (auto* button = Find<CGUIButton>(name))
        button->SetState(on);
}

void BufferSlider()
{
    auto* slider = Find<CGUISlider>(u"USB Buffer Slider");
    if (!slider)
        return;
    slider->ClearSnapValues();
    slider->SetHorizontal(true);
    for (int i = 0; i < 5; ++i)
        slider->AddSnapValue(0.25f * float(i), float(kUSBBufferSizes[i]));
}

void RecordMenu()
{
    if (auto* recording = Find<CGUIRecordingManager>(u"Recording Manager"))
        recording->BuildRecordSourceMenu();
}

void Tabs(bool mixerShown)
{
    auto* tabs = Find<CGUITabbedPanel>(u"Tabbed Setup");
    if (!tabs)
        return;
    tabs->ShowTab(kHardwareTab);
    // A connected controller's mapping presets and options.
    tabs->ShowTab(kMidiTab);
    // The mixer tab is hidden explicitly, since an earlier mode may have left it showing.
    if (mixerShown)
        tabs->ShowTab(kMixerTab);
    else
        tabs->HideTab(kMixerTab);
}

void Pads()
{
    for (const char16_t* name : {u"Pad A", u"Pad B"})
        if (auto* pad = Find<CGUIScratchPad>(name))
            pad->SetCompactSpeedFormat(false);
}

void Velocity()
{
    for (const char16_t* name : {u"Velocity Slider A", u"Velocity Slider B"})
        if (auto* slider = Find<CGUISlider>(name))
            slider->SetRange(0.94f, 1.06f);
}

void Waveforms(bool tint, int policy)
{
    CGUIBuffer::SetHighlightTint(tint);
    CGUIBuffer::SetHorizontalPolicy(policy);
}

// Inset and width change together: wide turns the inset off and passes 1, narrow turns it on and
// passes 2.
void Widths(std::initializer_list<const char16_t*> names, bool wide)
{
    for (const char16_t* name : names)
        if (auto* display = Find<CGUIBuffer>(name)) {
            display->SetInsetEnabled(!wide);
            CGUIBuffer::SetWaveformWidth(display, wide ? 1 : 2);
        }
}

// Setting the button's state and sending the mode message are separate steps, so both are done for
// each deck to keep screen and mode in agreement.
void Scratch()
{
    SetButton(u"Zevariz Button A", true);
    SendAppMessage(kScratchA, 1, nullptr);
    SetButton(u"Zevariz Button B", true);
    SendAppMessage(kScratchB, 1, nullptr);
}

void UnifiedCues(int value) { SendAppMessage(kUnifiedCuesAndLoopsMode, value, nullptr); }

void LayoutChanged()
{
    if (gLayoutManager && gLayoutManager->GetRoot())
        gLayoutManager->GetRoot()->SetDirty(true);
}

// No set-up below adds the item back, so a later change of mode does not restore it here.
void ReverseOff()
{
    if (auto* menu = Find<CGUIPopupMenu>(u"Crossfader Options Popup"))
        menu->RemoveItem(u"Reverse");
}

// Every element under `element`, depth first.
void Walk(CGUIElement* element, const std::function<void(CGUIElement*)>& visit)
{
    if (!element)
        return;
    // A parent is visited before its children. The visitors passed in this code just set a strip's
    // direction, so the child lists do not change while the loop runs over them.
    visit(element);
    if (auto* container = dynamic_cast<CGUIContainer*>(element))
        for (CGUIElement* child : container->GetChildren())
            Walk(child, visit);
}

}  // namespace

void FillRoutingMenu(const char16_t* name)
{
    auto* menu = Find<CGUIPopupMenu>(name);
    if (!menu)
        return;
    menu->RemoveAllItems();
    menu->SetRightAligned(true);
    menu->SetOneOnly(true);
    menu->AddItem(u"Mix", true);
    menu->AddItem(u"X-F A", false);
    menu->AddItem(u"X-F B", false);
    menu->AddItem(u"Mute", false);
    // The key is a copy of the name, so it does not depend on how long the caller's string lives;
    // it is not freed here. The event below comes last because it reads the selected index, which
    // needs the items in place.
    menu->SetPreferenceKey(WStrDup(name));
    // The mixer routes the input as ticked: through the mix.
    menu->SendEvent(0, menu->GetSelectedIndex());
}

void InitialiseRoutingMenus()
{
    SendAppMessage(kInternalModeA, 1, nullptr);
    SendAppMessage(kInternalModeB, 1, nullptr);
    SetButton(u"Crates Button", true);
    SendAppMessage(kPlaylistsMode, 1, nullptr);
    SetButton(u"Library Setup Button", true);
    SendAppMessage(kLibraryTab, 0, nullptr);
    FillRoutingMenu(u"Mic Routing Menu");
    FillRoutingMenu(u"Aux Routing Menu");
}

void SetUpGUIForVCI300()
{
    BufferSlider();
    Pads();
    RecordMenu();
    UnifiedCues(1);
    Tabs(true);
    Velocity();
    Waveforms(false, 1);
    Widths({u"Buffer A", u"Buffer B"}, true);
    LayoutChanged();
}

void SetUpGUIForNS7()
{
    ReverseOff();
    BufferSlider();
    RecordMenu();
    Tabs(true);
    Scratch();
    Waveforms(false, 1);
    Widths({u"Buffer A", u"Buffer B"}, true);
    LayoutChanged();
}

void SetUpGUIForDDJS1()
{
    ReverseOff();
    BufferSlider();
    RecordMenu();
    Tabs(true);
    Velocity();
    Waveforms(false, 1);
    Widths({u"Buffer A", u"Buffer B"}, true);
    LayoutChanged();
    // Comes after all the widgets are set up, and is the one message here that is posted instead
    // of sent.
    PostAppMessage(kGetHardwareState, 0, nullptr);
}

void SetUpGUIForNK14()
{
    BufferSlider();
    Tabs(false);
    Scratch();
    Waveforms(false, 1);
    Widths({u"Buffer A", u"Buffer B"}, true);
    LayoutChanged();
}

void SetUpGUIForHCX()
{
    BufferSlider();
    UnifiedCues(1);
    Tabs(false);
    Waveforms(false, 1);
    Widths({u"Buffer A", u"Buffer B"}, true);
    LayoutChanged();
}

void SetUpGUIForXoneDX()
{
    BufferSlider();
    Pads();
    // Enabled here and not disabled again by the other set-ups.
    if (auto* button = Find<CGUIButton>(u"Instant Doubles Button"))
        button->SetDisabled(false);
    RecordMenu();
    UnifiedCues(0);
    Tabs(true);
    Velocity();
    Waveforms(true, 2);
    Widths({u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"}, false);
    LayoutChanged();
}

void SetUpGUIForTwitch()
{
    BufferSlider();
    // The 0 is sent explicitly to replace a 1 left by an earlier mode. Set-ups that do not call
    // UnifiedCues keep whichever value was last sent.
    UnifiedCues(0);
    Tabs(true);
    Waveforms(false, 1);
    Widths({u"Buffer A", u"Buffer B"}, true);
    LayoutChanged();
    RecordMenu();
}

// Unlike the other set-ups, this one leaves the buffer slider and the set-up tabs alone and does
// not mark the layout root dirty.
void SetUpGUIForNS6()
{
    // Four decks: narrow waveforms with their label insets, the highlight tint, and the beat strips
    // of the third and fourth decks facing each other (the fourth drawn reversed).
    Waveforms(true, 2);
    Widths({u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"}, false);
    // Deck indices count from 0, so 2 and 3 are the third and fourth decks; strips of other decks
    // are untouched. Both directions are set because SetUpGUIForNoController sets the opposite
    // ones.
    Walk(gLayoutManager ? gLayoutManager->GetRoot() : nullptr, [](CGUIElement* element) {
        if (auto* strip = dynamic_cast<CGUIBeatBuffer*>(element)) {
            if (strip->GetDeckIndex() == 2)
                strip->SetReversed(false);
            else if (strip->GetDeckIndex() == 3)
                strip->SetReversed(true);
        }
    });
    RecordMenu();
}

void SetUpGUIForTableController(int modeMessage)
{
    BufferSlider();
    Pads();
    RecordMenu();
    Tabs(true);
    Velocity();
    Waveforms(false, 1);
    Widths({u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"}, true);
    // The software mixer controls the model's hardware lacks.
    for (const SupportedControllerInfo& row : kSupportedControllers) {
        // The first row with this mode supplies the switches, and without a match none are sent.
        // Each goes out as 1 or 0, so a control shown for the previous model is hidden again.
        if (row.modeMessage != modeMessage)
            continue;
        SendAppMessage(kShowSoftwareMicGain, row.showSoftwareMicGain ? 1 : 0, nullptr);
        SendAppMessage(kShowSoftwareCueGain, row.showSoftwareCueGain ? 1 : 0, nullptr);
        SendAppMessage(kShowSoftwareCueMix, row.showSoftwareCueMix ? 1 : 0, nullptr);
        SendAppMessage(kShowSoftwareCFCurve, row.showSoftwareCrossfaderCurve ? 1 : 0, nullptr);
        SendAppMessage(kShowLoopInfo, row.showLoopInfo ? 1 : 0, nullptr);
        break;
    }
}

// Puts back part of what the controller set-ups change. It hides the mixer and MIDI tabs but does
// not touch the hardware tab, the scratch buttons or the unified cues mode, and it widens Buffer A
// alone.
void SetUpGUIForNoController()
{
    BufferSlider();
    RecordMenu();
    SetButton(u"Mic/Aux Button", false);
    Waveforms(false, 0);
    if (auto* display = Find<CGUIBuffer>(u"Buffer A")) {
        display->SetInsetEnabled(false);
        CGUIBuffer::SetWaveformWidth(display, 1);
    }
    // The beat strips of the third and fourth decks: the third drawn reversed.
    Walk(gLayoutManager ? gLayoutManager->GetRoot() : nullptr, [](CGUIElement* element) {
        if (auto* strip = dynamic_cast<CGUIBeatBuffer*>(element)) {
            if (strip->GetDeckIndex() == 2)
                strip->SetReversed(true);
            else if (strip->GetDeckIndex() == 3)
                strip->SetReversed(false);
        }
    });
    if (auto* tabs = Find<CGUITabbedPanel>(u"Tabbed Setup")) {
        tabs->HideTab(kMixerTab);
        tabs->HideTab(kMidiTab);
    }
    LayoutChanged();
}

void SetUpGUIForController(int modeMessage)
{
    // Modes with a set-up of their own are matched first, so they never reach the table version.
    // Other values get that version if IsControllerModeMessage accepts them and are otherwise
    // ignored.
    switch (modeMessage) {
    case kVCI300Mode:
        SetUpGUIForVCI300();
        return;
    case kNumarkNS7Mode:
        SetUpGUIForNS7();
        return;
    case kDenonHCXMode:
        SetUpGUIForHCX();
        return;
    case kNumarkNK14Mode:
        SetUpGUIForNK14();
        return;
    case kAHDXMode:
        SetUpGUIForXoneDX();
        return;
    case kDDJS1Mode:
        SetUpGUIForDDJS1();
        return;
    case kNovationTwitchMode:
        SetUpGUIForTwitch();
        return;
    case kNS6Mode:
        SetUpGUIForNS6();
        return;
    case kDisconnectedMode:
        SetUpGUIForNoController();
        return;
    default:
        if (IsControllerModeMessage(modeMessage))
            SetUpGUIForTableController(modeMessage);
        return;
    }
}
