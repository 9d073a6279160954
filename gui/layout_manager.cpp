/*
 * Owns the widget tree made from the layout document, draws it, and turns application messages
 * into changes of screen, panel, controller mode and settings. A load fills m_registry through a
 * CLayoutLoader, and Adopt then picks the root and takes charge of the widgets that sit in no
 * container. Later steps look widgets up by name in that registry, so a name the layout lacks
 * makes its step do nothing. Receive is the entry for messages; many handlers send further
 * messages, some of which come back to Receive, so members are often updated before a send.
 */
#include "gui/layout_manager.h"

#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "bus/userio_manager.h"
#include "bus/version_info.h"
#include "foundation/date_text.h"
#include "foundation/preferences.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_slider.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_warning.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_loader.h"
#include "gui/status_clock.h"
#include "gui/tool_tips.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

// Set by the constructor; the destructor clears it only if it still points to the object being
// destroyed.
CGUILayoutManager* gLayoutManager = nullptr;

namespace {

// The open message asks for a panel or its closing, the show message carries 1 or 0 to the panel
// itself, and the button is the lamp that goes with it.
struct PopupWidget {
    int open;
    int show;
    const char16_t* button;
};

// The row number is the panel's index in m_enabled and m_openWidget, and Receive uses 1 for the
// effects and 3 for the sample player, so the order of the rows must not change.
const PopupWidget kPopups[kPopupWidgetCount] = {
    {kOpenRecordPanel, kShowRecordPanel, u"Record Panel Button"},
    {kOpenEffectPanel, kShowEffectPanel, u"Effects Panel Button"},
    {kOpenMicAuxPanel, kShowMicAuxPanel, u"Mic/Aux Panel Button"},
    {kOpenSamplePlayerWidget, kShowSamplePlayerPanel, u"Sample Player Panel Button"},
    {kOpenVideoPanel, kShowVideoPanel, u"Video Widget Button"},
};

// Set-up buttons whose message makes them store their state in a setting.
struct PreferenceButton {
    int message;
    const char16_t* button;
    const char16_t* key;
    // Handed on unchanged as the last argument of WritePreference.
    int persist;
};

const PreferenceButton kPreferenceButtons[] = {
    {kCueKeysUseShiftButton, u"Cue Keys Use Shift Button", u"Playback_Keys_Use_Shift", 1},
    {kVCICuePlayUseShiftButton, u"VCI Play/Cue Use Shift Button", u"vci_cueplay_keys_use_shift", 0},
    {kNextSongOnVinylFlipButton, u"Next Song on Vinyl Flip", u"next_song_on_vinyl_flip", 0},
    {kLockPlayingDeckButton, u"Lock Playing Deck Button", u"lock_playing_deck", 0},
    {kAdjustLoopsWithVinylButton, u"Adjust Loops With Vinyl", u"adjustloopswithvinyl", 0},
};

// The deck input modes and the buttons that show them, per deck.
struct DeckModeButtons {
    // The first three are modes that exclude each other. The panic message is no mode of its own:
    // it is carried out as internal mode plus the rangeOne and playForward messages.
    int absolute, relative, internal, panic, rangeOne, playForward;
    const char16_t* internalButton;
    const char16_t* relativeButton;
    const char16_t* absoluteButton;
    const char16_t* reloop;
    const char16_t* loopIn;
    const char16_t* loopOut;
    const char16_t* playForwardButton;
    const char16_t* overview;
    const char16_t* pad;
    const char16_t* censor;
    // This run's settings of the three mode buttons: internal, relative, absolute.
    const char16_t* keys[3];
};

// Deck A is row 0 and deck B row 1; HandleSetupMessage works out the deck number from the row's
// position.
const DeckModeButtons kDeckModes[2] = {
    {kAbsoluteModeA,
     kRelativeModeA,
     kInternalModeA,
     kInternalPanicModeA,
     kRangeOneA,
     kPlayForwardA,
     u"Internal Mode Button A",
     u"Relative Mode Button A",
     u"Absolute Mode Button A",
     u"Reloop Button A",
     u"Loop In Adjust Button A",
     u"Loop Out Adjust Button A",
     u"Play Forward A",
     u"Buffer Overview A",
     u"Pad A",
     u"Censor Button A",
     {u"intA_mode", u"relA_mode", u"absA_mode"}},
    {kAbsoluteModeB,
     kRelativeModeB,
     kInternalModeB,
     kInternalPanicModeB,
     kRangeOneB,
     kPlayForwardB,
     u"Internal Mode Button B",
     u"Relative Mode Button B",
     u"Absolute Mode Button B",
     u"Reloop Button B",
     u"Loop In Adjust Button B",
     u"Loop Out Adjust Button B",
     u"Play Forward B",
     u"Buffer Overview B",
     u"Pad B",
     u"Censor Button B",
     {u"intB_mode", u"relB_mode", u"absB_mode"}},
};

// The setup menu of the colour profiles, and the setting that keeps the choice between runs.
constexpr const char16_t* kColourProfileMenuName = u"Color Profiles Menu";
constexpr const char16_t* kColourProfileKey = u"Color_Profile";

}  // namespace

// Collects the ids of the messages it takes in m_registered and registers for them in one loop, so
// that the destructor can unregister exactly the same set. An id that Receive is to handle has to
// be added here too.
CGUILayoutManager::CGUILayoutManager(const CBigRect& window) : m_window(window)
{
    gLayoutManager = this;
    if (gToolTipManager)
        gToolTipManager->SetScreenBounds(&m_window);
    // The table holds bare pointers and reads each element's name through this function, so it is
    // set before any element is added.
    m_registry.SetKeyFunction(&CLayoutLoader::ElementKey);
    for (const PopupWidget& popup : kPopups)
        m_registered.push_back(popup.open);
    // Receive tests the same range, so a screen id must lie between these two to reach
    // SwitchScreen.
    for (int id = kMainScreen; id <= kBetaWarningScreen; ++id)
        m_registered.push_back(id);
    m_registered.push_back(kEnableSamplePlayer);
    m_registered.push_back(kEnableEffects);
    m_registered.push_back(kRedrawGUI);
    m_registered.push_back(kColorProfileMenu);
    for (int id : {kGUIHorizontalWaveforms, kChangeModeRequest, kDisconnectedMode, kDynBufferSizeSlider})
        m_registered.push_back(id);
    for (const PreferenceButton& b : kPreferenceButtons)
        m_registered.push_back(b.message);
    for (int id : {kEnableBeatGridButton, kDropToAbs, kDropToCue, kPlaybackTab, kLibraryTab, kDisplayTab,
                   kVerticalWaveformsLeft, kVerticalWaveformsRight, kVerticalWaveformsCenter})
        m_registered.push_back(id);
    // rangeOne and playForward are left out: the manager sends them but does not handle them.
    for (const DeckModeButtons& d : kDeckModes)
        for (int id : {d.absolute, d.relative, d.internal, d.panic})
            m_registered.push_back(id);
    for (int id : m_registered)
        RegisterForAppMessage(id, this);
}

// Messages are cut off before the tree goes, so that none arrives while the widgets its handler
// looks up are being freed. Without a dispatcher there is nothing to unregister from.
CGUILayoutManager::~CGUILayoutManager()
{
    if (gMessageDispatcher)
        for (int id : m_registered)
            UnregisterFromAppMessage(id, this);
    ReleaseTree();
    if (gLayoutManager == this)
        gLayoutManager = nullptr;
}

// Frees the tree, the orphans and the registry's entries, and leaves the manager ready for another
// load. It also runs with no tree, when m_root is null.
void CGUILayoutManager::ReleaseTree()
{
    // The clock was given a bare pointer to a widget of the tree, so it must go before that widget
    // does.
    m_clock.reset();
    if (m_root) {
        m_root->Detach(nullptr);
        delete m_root;
        m_root = nullptr;
    }
    // These had no owner and no parent when they were collected, so deleting the root has not
    // freed them.
    for (CGUIElement* orphan : m_orphans)
        delete orphan;
    m_orphans.clear();
    // The registry still points to the freed widgets until this call; a lookup in between would
    // return a dangling pointer.
    m_registry.RemoveAll();
}

// Takes over what the loader built: finds the root, lists the orphans, places and attaches the
// tree, then fills the widgets whose content comes from code. If the registry has no Base Panel,
// or it is not a layout container, the error panel takes its place, so the steps after that have a
// root to work on.
void CGUILayoutManager::Adopt(CLayoutLoader& loader, CGUIElement* top)
{
    auto* base = static_cast<CGUIElement*>(m_registry.Find(u"Base Panel"));
    m_root = base ? base->AsLayoutContainer() : nullptr;
    if (!m_root) {
        // A document without its root is as unusable as one that does not parse.
        CollectOrphans(top);
        // With m_root still null, the call above also listed the top widget if nothing holds it.
        // Deleting these and emptying the registry comes first, because BuildErrorPanel registers
        // a Base Panel of its own.
        for (CGUIElement* orphan : m_orphans)
            delete orphan;
        m_orphans.clear();
        m_registry.RemoveAll();
        m_loadError = "The layout document has no Base Panel.";
        top = loader.BuildErrorPanel(m_loadError);
        m_root = top->AsLayoutContainer();
    }
    // Runs again after the fallback: the top widget is then the root itself and is not listed. In
    // a normal load, a top widget other than the Base Panel is listed if no container holds it.
    CollectOrphans(top);
    if (m_root) {
        m_root->SetBounds(m_window.left, m_window.top, m_window.Width(), m_window.Height());
        m_root->Attach(nullptr);
    }
    // The profile chosen in an earlier run, then the menu that offers both.
    int32_t profile = CColorManager::GetProfile();
    // A stored value other than 0 or 1 is ignored and the current profile stays, as the loader
    // fills only these two.
    if (GetPreferenceInt32(kColourProfileKey, &profile, 1) && (profile == 0 || profile == 1))
        CColorManager::SetProfile(profile);
    CColorManager::FillProfileMenu();
    // The auto-gain target: the level the analysed songs are brought to, 89 to 98 dB (94 dB is the
    // analyser's own reference); the application ticks the stored choice.
    if (auto* target = WidgetFor<CGUIPopupMenu>(FindElement(u"Auto Gain Target"), u"a lookup by name")) {
        target->RemoveAllItems();
        target->SetOneOnly(true);
        target->EnableSelectionDisplay(true);
        target->SetRightAligned(true);
        for (int db = 89; db <= 98; ++db) {
            // Spells the number digit by digit: 89 gives '8' and '9', so the item reads " 89 dB".
            // This works for two-digit values only.
            const std::u16string item = {u' ', char16_t(u'0' + db / 10), char16_t(u'0' + db % 10), u' ', u'd', u'B'};
            target->AddItem(item.c_str(), false);
        }
    }
    SendAppMessage(kUpdateColors, 0, this);
    // Asks the registry directly, not through FindElement, so a layout without a version or clock
    // widget leaves no entry in the list of missed names. A null result passes through
    // dynamic_cast as null.
    if (auto* version = dynamic_cast<CGUIMessageBox*>(static_cast<CGUIElement*>(m_registry.Find(u"Version"))))
        version->SetMessage(GetVersionInfo().Format(u"Version").GetString());
    if (auto* clock = dynamic_cast<CGUIMessageBox*>(static_cast<CGUIElement*>(m_registry.Find(u"Clock")))) {
        m_clock = std::make_unique<CStatusClock>(clock);
        // Shows the present time at once, before the clock is started.
        m_clock->Show(GetUnixTime());
        m_clock->Start();
    }
    // Registered after the manager, so the focus of the screen being left is saved before the next
    // screen's is restored.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RegisterForScreens();
}

// Ticks the current profile's item by its text, which the colour manager supplies, so the menu
// must already have been filled from the same source.
void CGUILayoutManager::TickProfile(CGUIPopupMenu* menu)
{
    const std::u16string current = CColorManager::GetProfileMenuText(CColorManager::GetProfile());
    menu->SetItemTicked(current.c_str(), true);
    menu->SetDirty(true);
}

// Rebuilds m_orphans from the registry without deleting what the list held before. It must run
// after m_root is set, or the root itself would be listed and deleted twice.
void CGUILayoutManager::CollectOrphans(CGUIElement* top)
{
    // Widgets that are registered but sit in no container (and the top widget when it is not the root)
    // belong to the manager, so they are freed with the tree.
    std::unordered_set<CGUIElement*> owned;
    // The table keeps the position of this walk itself, so nothing may be added or removed inside
    // the loop.
    for (void* item = m_registry.First(); item; item = m_registry.Next()) {
        auto* element = static_cast<CGUIElement*>(item);
        if (element != m_root && element->GetOwners().empty() && !element->GetParent())
            owned.insert(element);
    }
    // The top widget may have no name and so be absent from the registry. If it is there, the set
    // keeps it from being listed, and later deleted, twice.
    if (top && top != m_root && top->GetOwners().empty() && !top->GetParent())
        owned.insert(top);
    m_orphans.assign(owned.begin(), owned.end());
}

// On a second load, ReleaseTree empties the registry first. Otherwise the loader would find the
// old widgets by their ids and reuse them instead of making new ones. Widgets that code registered
// go with it, and must be made and registered again before a reload.
void CGUILayoutManager::LoadRecord(const uint8_t* record, size_t size, const char* key)
{
    // Widgets code registered before the first load stay: the layout places them by their ids.
    if (m_root)
        ReleaseTree();
    CLayoutLoader loader(&m_registry);
    CGUIElement* top = loader.LoadRecord(record, size, key);
    // Copied before Adopt, which replaces the text with its own when there is no Base Panel.
    m_loadError = loader.GetError();
    m_unknownTags = loader.GetUnknownWidgetTags();
    Adopt(loader, top);
}

// The same sequence as LoadRecord, for a document that is already plain text.
void CGUILayoutManager::LoadText(const std::string& text)
{
    // Widgets code registered before the first load stay: the layout places them by their ids.
    if (m_root)
        ReleaseTree();
    // The loader lives only for this call; the widgets it made are reached afterwards through the
    // registry and the top pointer.
    CLayoutLoader loader(&m_registry);
    CGUIElement* top = loader.LoadText(text);
    m_loadError = loader.GetError();
    m_unknownTags = loader.GetUnknownWidgetTags();
    Adopt(loader, top);
}

// An element without a name is ignored, because the name is the registry's key. For the layout to
// place the element, this has to happen before the load and under the id the document uses.
void CGUILayoutManager::RegisterElement(CGUIElement* element)
{
    if (element && element->GetName())
        m_registry.Add(element);
}

// Returns null for a null name or an unknown one. Only the unknown name is noted.
CGUIElement* CGUILayoutManager::FindElement(const char16_t* name)
{
    if (!name)
        return nullptr;
    auto* element = static_cast<CGUIElement*>(m_registry.Find(name));
    // A name code asks for and the layout lacks silently skips a step: remember it for the check.
    if (!element)
        NoteMissed(name);
    return element;
}

// Keeps each name once and stops at 1000 names. UpdateAll asks for the same name on each call, so
// without the duplicate test one absent widget would soon fill the list.
void CGUILayoutManager::NoteMissed(const std::u16string& name)
{
    if (m_missed.size() < 1000 && std::find(m_missed.begin(), m_missed.end(), name) == m_missed.end())
        m_missed.push_back(name);
}

// Looks in the registry directly, so that the check itself adds nothing to the missed names. The
// result keeps the order of the input, and a name given twice is reported twice.
std::vector<std::u16string> CGUILayoutManager::MissingNames(const std::vector<std::u16string>& names)
{
    std::vector<std::u16string> missing;
    for (const std::u16string& name : names)
        if (!m_registry.Find(name.c_str()))
            missing.push_back(name);
    return missing;
}

// Only stores the size and marks the tree dirty; the painting is left to the next DrawFrame or
// Redraw.
void CGUILayoutManager::SetWindowRect(const CBigRect& window)
{
    m_window = window;
    // Tool tips are kept inside the window as it is now, whoever resized it.
    if (gToolTipManager)
        gToolTipManager->SetScreenBounds(&m_window);
    if (m_root) {
        m_root->SetBounds(window.left, window.top, window.Width(), window.Height());
        m_root->SetDirty(true);
    }
}

// Paints at once but does not open a drawing pass itself. Redraw puts it between
// BeginWindowDrawing and EndWindowDrawing.
void CGUILayoutManager::RedrawAll()
{
    if (!m_root)
        return;
    m_root->SetDirty(true);
    m_root->Draw();
}

// The qualified name calls CGUIElement's own SetDirty and bypasses any override in the root's
// class, unlike the plain call in RedrawAll.
void CGUILayoutManager::InvalidateWindow()
{
    if (m_root)
        m_root->CGUIElement::SetDirty(true);
}

// Both tests are needed: a child can be dirty while the root itself is not.
void CGUILayoutManager::DrawDirty()
{
    if (m_root && (m_root->IsDirty() || m_root->IsAnyChildDirty()))
        m_root->DrawChanged();
}

// Paints the whole window, changed or not, where DrawFrame paints only what is dirty. It does
// nothing while the window is hidden.
void CGUILayoutManager::Redraw()
{
    if (!m_windowShown)
        return;
    BeginWindowDrawing();
    // The background goes down first, as the tree is painted over it; the mask keeps the low 24
    // bits of colour 0.
    FillRectWithColour(m_window, CColorManager::GetColor(0) & 0xFFFFFF);
    RedrawAll();
    EndWindowDrawing();
}

void CGUILayoutManager::DrawFrame()
{
    // Nothing of the window is seen: the widgets neither update nor draw until it is shown again.
    if (!m_windowShown)
        return;
    // Updating comes before drawing, so a widget that becomes dirty in its update is painted in
    // this same frame.
    UpdateAll();
    BeginWindowDrawing();
    DrawDirty();
    EndWindowDrawing();
}

void CGUILayoutManager::SetWindowShown(bool shown)
{
    if (shown == m_windowShown)
        return;
    // Must be set before the Redraw below, which returns at once while the flag is false.
    m_windowShown = shown;
    // Shown again: the widgets catch up with what changed meanwhile, then the whole window is painted.
    if (shown) {
        UpdateAll();
        Redraw();
    }
}

CGUIElement* CGUILayoutManager::GetElementAt(const GUIPoint* point)
{
    return m_root ? m_root->ElementAt(point) : nullptr;
}

// Asks the root's ChildElementAt, where GetElementAt asks its ElementAt. Both give null while
// there is no tree.
CGUIElement* CGUILayoutManager::GetTargetAt(const GUIPoint* point)
{
    return m_root ? m_root->ChildElementAt(point) : nullptr;
}

// The named element gets its own Update after the tree's. If the layout lacks it, the lookup just
// notes the name.
void CGUILayoutManager::UpdateAll()
{
    if (m_root)
        m_root->Update();
    if (CGUIElement* secret = FindElement(u"Secret GUI Elements"))
        secret->Update();
}

// The state is set even on a hidden or detached button, so it is right when the button appears;
// only the repaint depends on being visible and attached. A name that finds no button changes
// nothing.
void CGUILayoutManager::SetButtonState(const char16_t* name, bool on)
{
    if (auto* button = WidgetFor<CGUIButton>(FindElement(name), u"a lookup by name")) {
        button->SetState(on);
        if (button->IsVisible() && button->IsAttached())
            button->SetDirty(true);
    }
}

void CGUILayoutManager::RedrawElement(const char16_t* name)
{
    if (CGUIElement* element = FindElement(name))
        if (element->IsVisible() && element->IsAttached())
            element->SetDirty(true);
}

// Without a tree or a point there is no target, and the result is null.
CGUIElement* CGUILayoutManager::GetDropTarget(CGUIDragonDrop* drag, const GUIPoint* point)
{
    return m_root && point ? m_root->DropTargetAt(drag, point) : nullptr;
}

// Both warnings get the text, so it is there whichever of the two interfaces is on show.
void CGUILayoutManager::SetWarningText(const char16_t* text)
{
    for (const char16_t* name : {u"Main Interface Warning", u"Setup Interface Warning"})
        if (auto* warning = WidgetFor<CGUIWarning>(FindElement(name), u"a lookup by name"))
            warning->SetMessage(text);
}

void CGUILayoutManager::SendDisplayOSButtons(void* sender, bool show)
{
    SendAppMessage(kDisplayOSButtons, show, sender);
}

void CGUILayoutManager::ShowElement(const char16_t* name)
{
    if (CGUIElement* element = FindElement(name))
        element->Show();
}

void CGUILayoutManager::HideElement(const char16_t* name)
{
    if (CGUIElement* element = FindElement(name))
        element->Hide();
}

// m_screen is kept as the distance from kAllScreens, so adding the two gives back the screen's own
// message.
void CGUILayoutManager::ResendScreen() { SendAppMessage(m_screen + kAllScreens, 1, this); }

// Disabling the open panel hides it but leaves m_openWidget as it is, so enabling it again brings
// the panel back. For a panel that is not open, only the flag changes.
void CGUILayoutManager::SetWidgetEnabled(int index, bool enabled)
{
    if (index < 0 || index >= kPopupWidgetCount)
        return;
    m_enabled[index] = enabled;
    if (index == m_openWidget) {
        SendAppMessage(kPopups[index].show, enabled ? 1 : 0, this);
        SendAppMessage(kWidgetsOpen, enabled ? 1 : 0, this);
    }
}

// Keeps at most one panel open. With panel 0 open, a request for panel 2 hides panel 0, puts out
// its lamp, sends panel 0's open message with 0, then shows panel 2 and lights its lamp. The index
// must be a row of kPopups, as it is not checked here.
void CGUILayoutManager::OpenWidget(int index, intptr_t value)
{
    if (value == 0) {
        // A close request for a panel that is not the open one is ignored, so it cannot close
        // another panel.
        if (index == m_openWidget) {
            SendAppMessage(kPopups[index].show, 0, this);
            m_openWidget = -1;
            SendAppMessage(kWidgetsOpen, 0, this);
        }
        return;
    }
    // Stands after the closing branch, so a disabled panel can still be closed but not opened.
    if (!m_enabled[index])
        return;
    if (m_openWidget >= 0 && m_openWidget != index) {
        const int previous = m_openWidget;
        SendAppMessage(kPopups[previous].show, 0, this);
        SetButtonState(kPopups[previous].button, false);
        // Every other lamp that follows the closed panel's open message goes out too (this manager
        // takes the message for the panel no longer open and does nothing).
        m_openWidget = index;
        SendAppMessage(kPopups[previous].open, 0, this);
    }
    m_openWidget = index;
    SendAppMessage(kPopups[index].show, 1, this);
    SetButtonState(kPopups[index].button, true);
    SendAppMessage(kWidgetsOpen, 1, this);
}

// Tries the pop-up panels first, then the set-up messages, then the manager's own. The first group
// that knows the message ends the search, so an id must not belong to two groups.
bool CGUILayoutManager::Receive(int message, intptr_t value, void* sender)
{
    for (int i = 0; i < kPopupWidgetCount; ++i)
        if (message == kPopups[i].open) {
            OpenWidget(i, value);
            return true;
        }
    if (HandleSetupMessage(message, value))
        return true;
    if (message == kColorProfileMenu) {
        // From the menu: its ticked item becomes the current profile and is kept for the next run.
        // From the colour manager (which made the profile current): the menu ticks it.
        auto* menu = WidgetFor<CGUIPopupMenu>(FindElement(kColourProfileMenuName), u"a lookup by name");
        // The sender tells a user's choice from a report by the colour manager. Only the choice is
        // stored; a report just moves the tick, so it does not set the profile again.
        if (menu && sender == menu) {
            const int chosen = menu->GetSelectedIndex();
            if (chosen == 0 || chosen == 1) {
                CColorManager::SetProfile(chosen);
                SetPreferenceInt32(kColourProfileKey, chosen, 1);
                SynchronizePreferences();
            }
        } else if (menu) {
            TickProfile(menu);
        }
        // Everything is drawn anew in the current profile.
        SendAppMessage(kUpdateColors, 0, this);
        // Comes after kUpdateColors, so that its receivers have been told of the new colours
        // before the window is painted.
        Redraw();
        SendAppMessage(kUpdateVisiblePlaylists, 0, this);
        SendAppMessage(kUpdateLibrarySelectorRowDimensions, 0, this);
        return true;
    }
    if (message == kRedrawGUI) {
        // After an overlay (a tool tip) went away: the window is painted again.
        Redraw();
        return true;
    }
    if (message == kEnableSamplePlayer) {
        SetWidgetEnabled(3, value != 0);
        return true;
    }
    if (message == kEnableEffects) {
        SetWidgetEnabled(1, value != 0);
        return true;
    }
    if (message >= kMainScreen && message <= kBetaWarningScreen) {
        SwitchScreen(message);
        return true;
    }
    if (message == kChangeModeRequest || message == kDisconnectedMode) {
        SwitchControllerMode(message, value);
        return true;
    }
    return true;
}

// Takes a screen message and keeps the screen as its distance from kAllScreens. Leaving and
// entering go through the hooks.
void CGUILayoutManager::SwitchScreen(int message)
{
    if (message == kExitScreen && GetGUIHooks().IsWindowed()) {
        SetButtonState(u"Window Button", true);
        SendAppMessage(kWindow, 1, this);
    }
    // The focus of the screen being left is kept for its return.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SaveFocus(m_screen);
    m_previousScreen = m_screen;
    // A message for the screen already on show, such as the one from ResendScreen, ends here
    // without switching the hooks off and on.
    if (message - kAllScreens == m_screen)
        return;
    GetGUIHooks().SetScreenActive(m_screen, false);
    GetGUIHooks().SetScreenActive(message - kAllScreens, true);
    // Changed only after the old screen was switched off by its number, and before kAllScreens
    // goes out, so receivers that ask for the current screen get the new one.
    m_screen = message - kAllScreens;
    if (message == kMainScreen)
        SetButtonState(u"Config Button", false);
    SendAppMessage(kAllScreens, 1, this);
}

// Accepts a controller mode, stores it and rearranges the interface for it. kDisconnectedMode is
// its own mode and its value is ignored; a kChangeModeRequest carries the mode's message as its
// value.
void CGUILayoutManager::SwitchControllerMode(int message, intptr_t requested)
{
    // The request's value is posted as a message of its own below: only controller-mode messages are
    // taken, so that no other message can be raised through it.
    const int value = message == kDisconnectedMode ? kDisconnectedMode : int(requested);
    // The first test catches a request too large for int: where intptr_t has 64 bits, 0x100000001
    // would narrow to 1 and could pass for another message.
    if ((message == kChangeModeRequest && value != requested) || !IsModeMessage(value))
        return;
    CGUIHooks& hooks = GetGUIHooks();
    // The current screen is switched off before the mode changes and on again after it, so the
    // hooks leave it under the old mode and enter it under the new one.
    hooks.SetScreenActive(m_screen, false);
    // Read before the store below, since the comparison of the two decides whether the mode has
    // changed.
    const ControllerMode old = m_controllerMode.load(std::memory_order_relaxed);
    const ControllerMode mode = ControllerModeOf(value);
    m_controllerMode.store(mode, std::memory_order_release);
    m_controllerFlag = (value == kNumarkNS7Mode || value == kNumarkNK14Mode) ? 1 : 0;
    hooks.SetScreenActive(m_screen, true);
    hooks.SetConnectedControllerForMode(value);
    const bool changed = mode != old;
    const bool disconnected = mode == ControllerMode::kDisconnected;
    if (message == kDisconnectedMode)
        PostAppMessage(kHorizontalWaveforms, 1, this);
    // Repeating the mode already in force announces nothing, and neither does going to the
    // disconnected mode.
    if (changed && !disconnected) {
        PostAppMessage(kConnectedMode, 1, this);
        PostAppMessage(value, 1, this);
        hooks.SetWaveformHorizontalPolicy(2);
    }
    // The controller's widget arrangement: once per change of mode; the NS6's and the screen without a
    // controller every time.
    if (changed || value == kNS6Mode || value == kDisconnectedMode) {
        if (m_root)
            m_root->SetDirty(true);
        if (value == kAHDXMode || value == kNS6Mode) {
            // The value goes to 0 first and then to the mode's own, 2 for kAHDXMode and 1 for
            // kNS6Mode.
            SendUserIOInt(kDeckActive, 0, 0, 0, true);
            SendUserIOInt(kDeckActive, 0, value == kAHDXMode ? 2 : 1, 0, true);
        }
        if (value == kNS6Mode)
            if (auto* tabs = WidgetFor<CGUITabbedPanel>(FindElement(u"Tabbed Setup"), u"a lookup by name")) {
                tabs->ShowTab(kHardwareTab);
                tabs->ShowTab(kMixerTab);
            }
        hooks.SetUpGUIForController(value);
    }
    // These two are posted for each accepted request, even if the mode stays the same.
    PostAppMessage(kSetDefaultPitchRangeForController, 0, nullptr);
    PostAppMessage(kSetIsControllerPitchRelative, (value == kNovationTwitchMode || value == kAHDXMode) ? 1 : 0,
                   nullptr);
}

// The choice is stored in any case but announced only with a controller connected. Without one,
// SwitchControllerMode has posted the horizontal view, and the stored choice must not disturb it.
void CGUILayoutManager::SetHorizontalWaveforms(bool on)
{
    m_horizontalWaveforms = on;
    SetPreferenceInt32(u"horizontal_waveforms", on ? 1 : 0, 0);
    if (GetControllerMode() != ControllerMode::kDisconnected)
        SendAppMessage(kHorizontalWaveforms, on ? 1 : 0, this);
}

// Restores a deck's three mode buttons from this run's settings and then lets the lit ones send
// their events. A deck other than 0 or 1 is ignored, and so is a button the layout lacks.
void CGUILayoutManager::ReadModeButtons(int deck)
{
    if (deck < 0 || deck > 1)
        return;
    const DeckModeButtons& d = kDeckModes[deck];
    const char16_t* buttons[3] = {d.internalButton, d.relativeButton, d.absoluteButton};
    CGUIButton* found[3] = {};
    for (int i = 0; i < 3; ++i)
        if ((found[i] = WidgetFor<CGUIButton>(FindElement(buttons[i]), u"a lookup by name")))
            found[i]->ReadPreference(d.keys[i], 0);
    // A second loop, because a mode message comes back to HandleSetupMessage, which sets all three
    // buttons. Sent from the first loop, it would have its result overwritten by the buttons still
    // to be read.
    for (CGUIButton* button : found)
        if (button && button->GetState())
            SendAppMessage(button->GetEvent(0), 0, this);
}

// Stores the button's state as it is now, so a caller that wants another state stored must set it
// first. Without the button nothing is written.
void CGUILayoutManager::WriteButtonPreference(const char16_t* name, const char16_t* key, int persist)
{
    if (auto* button = WidgetFor<CGUIButton>(FindElement(name), u"a lookup by name"))
        button->WritePreference(key, persist);
}

// Returns true when the message was one of its own, which ends Receive's search, and false to let
// Receive go on. The table of preference buttons is tried first, then the single messages, then
// the modes of the two decks.
bool CGUILayoutManager::HandleSetupMessage(int message, intptr_t value)
{
    for (const PreferenceButton& b : kPreferenceButtons)
        if (message == b.message) {
            // The message's value is not used: the button itself holds the new state and must have
            // taken it before the message was sent.
            WriteButtonPreference(b.button, b.key, b.persist);
            // The decks follow the lock: a playing deck then keeps its song.
            if (message == kLockPlayingDeckButton)
                if (auto* lock = WidgetFor<CGUIButton>(FindElement(b.button), u"a lookup by name"))
                    GetGUIHooks().SetLockPlayingDeck(lock->GetState());
            return true;
        }
    switch (message) {
    case kEnableBeatGridButton:
        return true;
    case kGUIHorizontalWaveforms:
        SetHorizontalWaveforms(value != 0);
        // The orientation buttons are one choice: horizontal, or upright at the left, right or centre.
        SetButtonState(u"Horizontal Waveforms Button", value != 0);
        // Turning horizontal off leaves the three upright buttons alone; their own messages light
        // the right one.
        if (value != 0)
            for (const char16_t* name : {u"Vertical Left Waveforms Button", u"Vertical Right Waveforms Button",
                                         u"Vertical Center Waveforms Button"})
                SetButtonState(name, false);
        return true;
    case kDynBufferSizeSlider:
        // The value comes from the slider, not from the message, and is rounded to the nearest
        // whole number: 511.6 is stored as 512.
        if (auto* slider = WidgetFor<CGUISlider>(FindElement(u"Buffer Size Slider"), u"a lookup by name"))
            SetPreferenceInt32(u"dyn_buffer_size", int32_t(std::lround(slider->GetValue())), 0);
        return true;
    case kDropToAbs:
    case kDropToCue: {
        // The two are exclusive: the one used is stored, the other goes off and is stored too.
        const bool abs = message == kDropToAbs;
        WriteButtonPreference(abs ? u"Drop to Abs" : u"Drop to Cue", abs ? u"drop_to_abs" : u"drop_to_cue", 0);
        // Must come before the second write, which stores the state the other button has at that
        // moment.
        SetButtonState(abs ? u"Drop to Cue" : u"Drop to Abs", false);
        WriteButtonPreference(abs ? u"Drop to Cue" : u"Drop to Abs", abs ? u"drop_to_cue" : u"drop_to_abs", 0);
        return true;
    }
    case kPlaybackTab:
    case kLibraryTab:
    case kDisplayTab:
        // Each lamp is set by comparing with the message, so exactly one of the three is on
        // afterwards.
        SetButtonState(u"Playback Setup Button", message == kPlaybackTab);
        SetButtonState(u"Library Setup Button", message == kLibraryTab);
        SetButtonState(u"Display Setup Button", message == kDisplayTab);
        return true;
    case kVerticalWaveformsLeft:
    case kVerticalWaveformsRight:
    case kVerticalWaveformsCenter:
        // Stored as the distance from the left message, so left is 0. The order of these ids is
        // therefore part of what the setting means and must stay as it is.
        SetPreferenceInt32(u"vertical_waveforms", message - kVerticalWaveformsLeft, 0);
        // Only when horizontal was in force; moving from one upright position to another neither
        // stores nor announces it again.
        if (m_horizontalWaveforms)
            SetHorizontalWaveforms(false);
        SetButtonState(u"Horizontal Waveforms Button", false);
        SetButtonState(u"Vertical Left Waveforms Button", message == kVerticalWaveformsLeft);
        SetButtonState(u"Vertical Right Waveforms Button", message == kVerticalWaveformsRight);
        SetButtonState(u"Vertical Center Waveforms Button", message == kVerticalWaveformsCenter);
        return true;
    default:
        break;
    }
    for (const DeckModeButtons& d : kDeckModes) {
        if (message == d.panic) {
            // This comes back here as an ordinary internal-mode message and sets the lamps. Its
            // value 1 lacks the bit 0x1000, so deck A's branch at the end of the loop does not
            // send the following steps a second time.
            SendAppMessage(d.internal, 1, this);
            SendAppMessage(d.rangeOne, 0, this);
            SetButtonState(d.playForwardButton, true);
            SendAppMessage(d.playForward, 0, this);
            return true;
        }
        // Not a message of this deck: the loop tries the other one, and after both the function
        // returns false.
        if (message != d.absolute && message != d.relative && message != d.internal)
            continue;
        const int deck = &d == &kDeckModes[0] ? 0 : 1;
        SetButtonState(d.internalButton, message == d.internal);
        SetButtonState(d.relativeButton, message == d.relative);
        SetButtonState(d.absoluteButton, message == d.absolute);
        // Absolute mode: the record's position rules, so the overview does not seek; the pad shows
        // its speed compactly except in internal mode.
        GetGUIHooks().ShowDeckInputMode(FindElement(d.overview), FindElement(d.pad), message != d.absolute,
                                        message != d.internal);
        if (message != d.absolute && GetGUIHooks().DeckOffersCensor(deck))
            if (auto* censor = WidgetFor<CGUIButton>(FindElement(d.censor), u"a lookup by name")) {
                // Shown before its state is set, because SetButtonState asks for a repaint only if
                // the button is visible.
                censor->SetVisible(true);
                SetButtonState(d.censor, false);
            }
        if (message == d.absolute) {
            auto* reloop = WidgetFor<CGUIButton>(FindElement(d.reloop), u"a lookup by name");
            auto* in = WidgetFor<CGUIButton>(FindElement(d.loopIn), u"a lookup by name");
            auto* out = WidgetFor<CGUIButton>(FindElement(d.loopOut), u"a lookup by name");
            // The three loop buttons are treated as a set: if the layout lacks one, none of them
            // is touched.
            if (reloop && in && out) {
                SetButtonState(d.reloop, false);
                in->SetFlashing(false);
                out->SetFlashing(false);
                SetButtonState(d.loopIn, false);
                SetButtonState(d.loopOut, false);
            }
        } else if (message == kInternalModeA && (value & 0x1000)) {
            // Deck A's internal mode from the panic key: normal range, playing forward.
            SendAppMessage(d.rangeOne, 0, this);
            SetButtonState(d.playForwardButton, true);
            SendAppMessage(d.playForward, 0, this);
        }
        return true;
    }
    return false;
}
