/*
 * Keeps the deck view, the active decks and the waveform mode of one deck set and publishes them
 * as outputs. Inputs reach Handle and app messages reach Receive; both change the view through
 * SetOption, which checks it, stores it, lays out the screen and reports it. LayOutScreen sends
 * the same orientation messages that Receive listens for, so m_options[0] must hold the new view
 * before it runs. SetDeckActive keeps a deck's layer partner and the deck manager's side layers in
 * step with its flag. GetOutput reads this state and clears the resend flags that a reconnection
 * raised.
 */
#include "controls/deck_view_control.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "controls/supported_controllers.h"
#include "deck/deck_manager.h"
#include "foundation/preferences.h"
#include "gui/color_manager.h"
#include "metadata/beat_grid_holder.h"

namespace {

// The constructor and the destructor both walk this table, so a new input needs an entry here and
// a case in Handle.
constexpr int kEvents[] = {kLayoutOptions, kToggleLayoutOptions, kToggleLibraryMode,
                           kDeckActive,    kViewWaveforms,       kColorProfile};
// kLayoutOptions and kDeckSlot are absent because they are registered separately, with four
// properties instead of one.
constexpr int kDeckOutputs[] = {kDeckActive, kDeckConnected,       kViewWaveforms, kViewBeatgrid,
                                kDeckCount,  kToggleLayoutOptions, kColorProfile};
constexpr int kMessages[] = {kConnectedMode,          kDisconnectedMode,      kWidgetsOpen,
                             kGUIHorizontalWaveforms, kVerticalWaveformsLeft, kVerticalWaveformsRight,
                             kVerticalWaveformsCenter};
constexpr const char16_t* kDeckViewKey = u"Deck_View";

// The set's own deck count stands in for the hardware's when no controller is connected, and it
// bounds the decks that kDeckActive accepts.
int DeckCountOfSet(int deckSet)
{
    switch (deckSet) {
    case kCPRDecks:
        return 2;
    case kAbletonDecks:
        return 8;
    default:
        return 4;
    }
}

}  // namespace

CUserIOConnectionControl::CUserIOConnectionControl(int deckSet, CVirtualPlayerManager* provider, int (*hardwareDecks)())
    : CUserOutputController(deckSet, provider), CUserIOMessageReceiver(deckSet, provider),
      m_deckCount(DeckCountOfSet(deckSet)), m_hardwareDecks(hardwareDecks)
{
    // The count is four while the two outputs with a property per option or slot are registered
    // and drops to one for the rest, so these lines must keep their order.
    m_propertyCount = kOptionCount;
    int32_t stored = 0;
    // A missing or out-of-range preference leaves the horizontal view. The members are set
    // directly because SetOption would write the preference back and lay out the screen during
    // construction.
    if (GetPreferenceInt32(kDeckViewKey, &stored, 1) && stored >= kHorizontal && stored <= kFourDeckVertical)
        m_options[0] = m_lastDeckView = stored;
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, -1, deckSet);
    RegisterUserOutputController(kLayoutOptions, this, -1, deckSet);
    RegisterUserOutputController(kDeckSlot, this, -1, deckSet);
    m_propertyCount = 1;
    for (int output : kDeckOutputs)
        RegisterUserOutputController(output, this, -1, deckSet);
    // The view is already in m_options here, so the orientation message sent below changes nothing
    // if it comes back to Receive.
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
    // The setup screen's orientation buttons show the view the program starts in.
    SendAppMessage(m_options[0] == kHorizontal ? kGUIHorizontalWaveforms : kVerticalWaveformsCenter, 1, this);
}

CUserIOConnectionControl::~CUserIOConnectionControl()
{
    // Reported once per control, at its end; m_decks34Used is never cleared, so a single use of
    // deck 2 or 3 is enough for "True".
    GetControlsHooks().SendAnalyticsEvent("4 Decks", "Deck 3 or 4 Used in Session", m_decks34Used ? "True" : "False",
                                          -1);
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
    for (int output : kDeckOutputs)
        UnregisterUserOutputController(output, this, -1, m_outputDeckSet);
    UnregisterUserOutputController(kDeckSlot, this, -1, m_outputDeckSet);
    UnregisterUserOutputController(kLayoutOptions, this, -1, m_outputDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, -1, m_receiverDeckSet);
}

// An unknown view gives an empty string rather than null, so callers can build a std::string from
// it and test for empty.
const char* CUserIOConnectionControl::ViewName(int view)
{
    switch (view) {
    case kHorizontal:
        return "Horizontal";
    case kTwoDeckVertical:
        return "2 Deck Vertical";
    case kFourDeckVertical:
        return "4 Deck Vertical";
    default:
        return "";
    }
}

// View 1 with panel 3 open gives "2 Deck Vertical: Sampler Player"; another panel number adds
// nothing to the name.
std::string CUserIOConnectionControl::ReportedViewName(int view, int openPanelWidget)
{
    std::string name = ViewName(view);
    if (name.empty())
        return name;
    if (openPanelWidget == 1)
        name += ": Effects Panel";
    else if (openPanelWidget == 3)
        name += ": Sampler Player";
    return name;
}

void CUserIOConnectionControl::ReportDeckView()
{
    const std::string name = ReportedViewName(m_options[0], GetControlsHooks().GetOpenPanelWidget());
    if (!name.empty())
        GetControlsHooks().SendAnalyticsView(name.c_str());
}

// Option 0 runs through the checks, the preference and the screen layout; options 1 to 3 are only
// kept in memory and reported.
void CUserIOConnectionControl::SetOption(int index, int value)
{
    if (index < 0 || index >= kOptionCount)
        return;
    // While the widgets lock is on, a request for the horizontal view is refused with a status
    // text and leaves the view, the preference and the screen untouched.
    if (m_widgetsLock && index == 0 && value == kHorizontal) {
        SetStatusBarText(u"You need to close some widgets to change to this performance mode", false, 0, 3000);
        return;
    }
    if (index != 0) {
        // Option 1 is a two-state value: stepping it from 1 gives 2, which is stored as 0.
        m_options[index] = index == 1 && value > 1 ? 0 : value;
        ReportDeckView();
        return;
    }
    // A value that names no vertical view falls through to horizontal.
    int view = kHorizontal;
    if (value == kFourDeckVertical) {
        // The connected controller's count wins over the set's. With 2 hardware decks a request
        // for view 2 ends as 0; with none connected a four-deck set has 4 > 3 and gets view 2.
        const int hardware = m_hardwareDecks ? m_hardwareDecks() : 0;
        const int decks = hardware > 0 ? hardware : m_deckCount;
        view = decks > 3 ? kFourDeckVertical : kHorizontal;
    } else if (value == kTwoDeckVertical) {
        view = kTwoDeckVertical;
    }
    // Set before LayOutScreen sends its orientation message: Receive compares that message with
    // m_options[0] and would otherwise call SetOption again.
    m_options[0] = view;
    m_lastDeckView = view;
    // On disk at once: the view survives a program that is killed.
    SetPreferenceInt32(kDeckViewKey, view, 1);
    SynchronizePreferences();
    LayOutScreen(view);
    ReportDeckView();
}

void CUserIOConnectionControl::LayOutScreen(int view)
{
    // The platter pads are smaller where a controller brings three or four decks to the vertical views;
    // the four-deck view halves the waveforms once, as it is entered.
    const int hardware = m_hardwareDecks ? m_hardwareDecks() : 0;
    int padSize = kPadSmall;
    if (view != kHorizontal) {
        padSize = hardware >= 3 ? kPadSmall : kPadLarge;
        SendAppMessage(kVerticalWaveformsCenter, 1, this);
    } else {
        // The setup screen's orientation buttons show the view.
        SendAppMessage(kGUIHorizontalWaveforms, 1, this);
    }
    // The divisor depends on the previous layout: going from view 1 to 2 and then setting 2 again
    // gives 1, 2 and 0. m_laidOutView must therefore be updated only after this choice.
    int divisor = 1;
    if (view == kFourDeckVertical)
        divisor = m_laidOutView == kFourDeckVertical ? 0 : 2;
    m_laidOutView = view;
    GetControlsHooks().LayOutDeckView(padSize, divisor);
}

bool CUserIOConnectionControl::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    // A record without a property addresses option 0, the deck view.
    const int property = record->property < 0 ? 0 : record->property;
    switch (event) {
    case kLayoutOptions:
        SetOption(property, record->GetInt());
        return true;
    // Only the press steps. The deck view goes 0, 1, 2 and then 3, which SetOption turns into 0;
    // where the four-deck view is not allowed, the step to 2 already ends at 0.
    case kToggleLayoutOptions:
        if (record->GetInt() != 0)
            SetOption(property, (GetOption(property) + 1) % kOptionCount);
        return false;
    case kToggleLibraryMode:
        // Option 0 only holds deck views: 3 is out of range and ends in the horizontal view.
        SetOption(0, m_options[0] == 3 ? m_lastDeckView : 3);
        return false;
    case kDeckActive: {
        // A relative record is a button, so its release is dropped; an absolute record carries the
        // state itself, so its zero must pass to switch the deck off.
        if (!record->GetBool() && !record->absolute)
            return false;
        const int deck = record->deck;
        if (deck < 0 || deck >= kMaxDecks || deck >= m_deckCount)
            return false;
        // The flags change first because the tempo comparison below reads them through
        // GetActiveDeck.
        if (record->absolute)
            SetDeckActive(deck, record->GetBool());
        else
            SetDeckActive(deck, !m_active[deck]);
        // The BPM match lamp follows the decks the controller's two sides play.
        if (GetHardwareDeckCount() == 2)
            GetControlsHooks().CompareTempoDecks(0, 1);
        else
            GetControlsHooks().CompareTempoDecks(GetActiveDeck(0), GetActiveDeck(1));
        return record->GetBool();
    }
    case kViewWaveforms:
        if (!record->GetBool())
            return false;
        // With the beat-grid mode on the view cycles 1, 2, 0, 1; with it off the step to 2 is
        // turned into 0, so it alternates between 1 and 0.
        m_waveformView = (m_waveformView + 1) % 3;
        if (m_waveformView == 2 && !IsBeatGridModeEnabled())
            m_waveformView = 0;
        return true;
    case kColorProfile:
        // The window's colours change: the colour manager announces it, the setup menu ticks the
        // profile and every widget reads its colours again.
        if (record->GetInt() >= 0 && record->GetInt() <= 1)
            CColorManager::SelectProfile(record->GetInt());
        return true;
    default:
        return false;
    }
}

// Activating one deck of a layer pair deactivates the other, and switching one off activates its
// partner. The caller has checked that the deck is within m_active.
void CUserIOConnectionControl::SetDeckActive(int deck, bool active)
{
    m_active[deck] = active;
    // Layers exist only when the provider is a CDeckManager; with another provider only the deck's
    // own flag changes.
    auto* decks = dynamic_cast<CDeckManager*>(m_playerProvider);
    const int partner = decks != nullptr ? decks->GetLayerPartnerDeck(deck) : -1;
    if (partner >= 0 && partner < kMaxDecks)
        m_active[partner] = !active;
    if (decks != nullptr) {
        // The deck manager's side layers follow the lower decks' flags.
        decks->SetSideLayer(0, !m_active[0]);
        decks->SetSideLayer(1, !m_active[1]);
    }
    if (m_active[2] || m_active[3])
        m_decks34Used = true;
}

bool CUserIOConnectionControl::Receive(int message, intptr_t value, void*)
{
    switch (message) {
    // The stored view goes through SetOption again because the controller just connected may have
    // too few decks for it. Without a stored preference the view is horizontal.
    case kConnectedMode: {
        int32_t stored = 0;
        GetPreferenceInt32(kDeckViewKey, &stored, 1);
        SetOption(0, stored);
        // Raises a resend flag for each deck and option; GetOutput clears each one when it sends
        // that value.
        for (auto& deckOptions : m_force)
            for (bool& option : deckOptions)
                option = true;
        return false;
    }
    case kDisconnectedMode:
        // The flags are written directly rather than through SetDeckActive, so the side layers
        // have to be reset here to match.
        for (int d = 0; d < kMaxDecks; ++d)
            m_active[d] = d < 2;
        if (auto* decks = dynamic_cast<CDeckManager*>(m_playerProvider)) {
            decks->SetSideLayer(0, false);
            decks->SetSideLayer(1, false);
        }
        return false;
    // Comparing with the current view first keeps the message that LayOutScreen sends from
    // starting another change.
    case kGUIHorizontalWaveforms:
        // The setup screen's waveform orientation: horizontal waveforms are the horizontal view; switched
        // off, the waveforms stand upright in the two-deck vertical view.
        if ((value != 0) != (m_options[0] == kHorizontal))
            SetOption(0, value != 0 ? kHorizontal : kTwoDeckVertical);
        return false;
    case kVerticalWaveformsLeft:
    case kVerticalWaveformsRight:
    case kVerticalWaveformsCenter:
        // Upright waveforms from the horizontal view: the two-deck vertical view (a vertical view stays).
        if (m_options[0] == kHorizontal)
            SetOption(0, kTwoDeckVertical);
        return false;
    case kWidgetsOpen: {
        const SupportedControllerInfo* row = GetConnectedControllerInfo();
        // The lock applies only to controllers with more than three decks; otherwise opening or
        // closing a widget just reports the view.
        if (row == nullptr || row->deckCount <= 3) {
            ReportDeckView();
            return false;
        }
        if (value < 2) {
            m_widgetsLock = false;
        } else {
            // The lock refuses only the horizontal view, so the switch to the two-deck view below
            // still passes.
            m_widgetsLock = true;
            // The open widgets need the room of the 2-deck vertical view.
            if (m_options[0] == kHorizontal || m_options[0] == kFourDeckVertical)
                SetOption(0, kTwoDeckVertical);
        }
        ReportDeckView();
        return false;
    }
    default:
        return false;
    }
}

// A side falls to its upper deck when the lower one is off: with m_active[0] false, side 0 gives
// deck 2. The flags of decks 2 and 3 are not consulted.
int CUserIOConnectionControl::GetActiveDeck(int side) const
{
    if (side == 0)
        return m_active[0] ? 0 : 2;
    if (side == 1)
        return m_active[1] ? 1 : 3;
    return side;
}

// The counterpart of GetActiveDeck: for sides 0 and 1 the two together name both decks of the
// side.
int CUserIOConnectionControl::GetInactiveDeck(int side) const
{
    if (side == 0)
        return m_active[0] ? 2 : 0;
    if (side == 1)
        return m_active[1] ? 3 : 1;
    return side;
}

// Returns 1 without a controller, while m_hardwareDecks reports 0 in that case, so the two are not
// interchangeable in the deck-count checks.
int CUserIOConnectionControl::GetHardwareDeckCount() const
{
    const SupportedControllerInfo* row = GetConnectedControllerInfo();
    return row != nullptr ? row->deckCount : 1;
}

// In kAHDX mode slot 1 holds deck 3 and slot 3 holds deck 2; in kNS6 mode slot 1 holds deck 3 and
// slot 3 deck 1. In these modes a slot outside 0 to 3 gives -1, which matches no real deck.
int CUserIOConnectionControl::DeckInSlot(int slot, int controllerMode)
{
    static constexpr int kAHDX[] = {0, 3, 1, 2};
    static constexpr int kNS6[] = {0, 3, 2, 1};
    if (controllerMode == static_cast<int>(ControllerMode::kAHDX))
        return slot >= 0 && slot < 4 ? kAHDX[slot] : -1;
    if (controllerMode == static_cast<int>(ControllerMode::kNS6))
        return slot >= 0 && slot < 4 ? kNS6[slot] : -1;
    return slot;
}

UserIO_MessageData* CUserIOConnectionControl::GetOutput(UserIO_MessageData* working, int outputId, int deck,
                                                        int property)
{
    int value = 0;
    switch (outputId) {
    case kLayoutOptions: {
        UserIO_MessageData* record =
            SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, GetOption(property), property);
        // Each deck's options go out once more to the controller just connected.
        if (record != nullptr && deck >= 0 && deck < kMaxDecks && property >= 0 && property < kOptionCount &&
            m_force[deck][property]) {
            // Marks the value as changed even if it is the same as before, since a newly connected
            // controller has not received it yet; the flag is then cleared so this happens once.
            record->changed = true;
            m_force[deck][property] = false;
        }
        return record;
    }
    case kDeckSlot:
        // The property is the slot here: the output is 1 for the deck that sits in it and 0 for
        // the others.
        value = DeckInSlot(property, static_cast<int>(GetCurrentControllerMode())) == deck;
        break;
    case kDeckActive:
        value = IsDeckActive(deck);
        break;
    case kDeckConnected:
        value = deck < GetHardwareDeckCount();
        break;
    // Together with kViewBeatgrid this encodes the mode: 0 gives 0 and 0, 1 gives 1 and 1, 2 gives
    // 1 and 0.
    case kViewWaveforms:
        value = m_waveformView != 0;
        break;
    case kViewBeatgrid:
        value = m_waveformView == 1;
        break;
    case kDeckCount:
        value = GetHardwareDeckCount();
        break;
    case kColorProfile:
        value = CColorManager::GetProfile();  // the profile on screen, whoever chose it
        break;
    case kToggleLayoutOptions: {
        // Lit while the deck's toggle button is held: its last input value.
        UserIO_MessageData* held = GetUserIOValue(kToggleLayoutOptions, deck, m_receiverDeckSet, property);
        value = held != nullptr && held->GetBool();
        // The record from GetUserIOValue belongs to the caller, so it is released once its value
        // has been read.
        delete held;
        break;
    }
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, property < 0 ? 0 : property);
}
