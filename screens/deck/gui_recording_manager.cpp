/*
 * Builds the recording row's widgets in code, adds them as children of the panel and turns
 * application messages into calls on the mix recorder. User actions arrive in OnMessage, which
 * toggles a take, saves it or applies another source; the started and stopped messages come in the
 * same way and set the record button and the take lamp. Update works apart from the messages: it
 * pulls the level and the recorded time from the recorder and refits the name box to the room in
 * the row. The recorder pointer may be null, so the code tests it before each use.
 */
#include "screens/deck/gui_recording_manager.h"

#include "audio/native_mixer.h"
#include "audio/recording_manager.h"
#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "foundation/preferences.h"
#include "gui/gui_displays.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "screens/deck/deck_widget_support.h"
#include "screens/deck/gui_level_meter.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// The constructor registers the panel for these ids in one loop. A new case in OnMessage for an
// application message needs its id here too, or that loop does not register it.
constexpr int kMessages[] = {kChangedFocus,
                             kStartedRecording,
                             kStoppedRecording,
                             kEditBoxReturn,
                             kEditBoxEscape,
                             kChangedSongDeck,
                             kRecordInputSelectMenuHelper,
                             kRecordInputSelectMenu,
                             kSaveAudioRecording,
                             kToggleAudioRecord,
                             kMicRecordGainChanged,
                             kRecordBitDepthMenu,
                             kRecordFormatMenu};

// The take lamp's states, in the order of its images.
enum { kTakeNone = 0, kTakeRecording = 1, kTakeUnsaved = 2 };

// File names cannot hold these.
constexpr const char16_t* kRefusedInNames = u"\\/:*?\"<>|";

// A widget made from layout-style attributes, so it looks like its kin in the layout.
template <typename T>
T* Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    // The two arrays run in step: names[i] belongs to values[i]. They hold pointers, not copies;
    // the callers pass literals, which outlive the call, while the arrays themselves are gone once
    // the widget is built.
    std::vector<const char16_t*> names, values;
    for (const auto& [name, value] : list) {
        names.push_back(name);
        values.push_back(value);
    }
    return new T(int(names.size()), names.data(), values.data());
}

// One source that can be recorded. `text` is the menu item and also the key by which
// ApplyRecordSource finds the ticked item, `code` is what the recorder and the stored preference
// hold, and `message` is sent when the source is applied.
struct Source {
    const char16_t* text;
    int code;
    int message;
};
// The texts must differ from each other, since a ticked item is looked up by its text. The codes
// are written to the preferences, so renumbering them would change what a stored choice means. The
// channel numbers and the codes are not the same: "channel 1" is code 3.
constexpr Source kSources[] = {{u"mix", 0, kRecordMixSelected},        {u"aux", 1, kRecordAuxSelected},
                               {u"mic", 2, kRecordMicSelected},        {u"channel 1", 3, kRecordAux1Selected},
                               {u"channel 2", 4, kRecordAux2Selected}, {u"channel 3", 5, kRecordAux3Selected},
                               {u"channel 4", 6, kRecordAux4Selected}};

// The source items a controller offers; the computer alone (and every other controller) records
// the mix.
std::vector<const Source*> SourcesFor(ControllerMode mode)
{
    // The order of the codes is the order of the menu items. kVCI300 gives mix, aux and mic; the
    // NS7 group gives mix and aux.
    std::vector<int> codes;
    switch (mode) {
    case ControllerMode::kVCI300:
        codes = {0, 1, 2};
        break;
    case ControllerMode::kAHDX:
        codes = {0, 1, 3, 4, 5, 6};
        break;
    case ControllerMode::kNumarkNS7:
    case ControllerMode::kDDJS1:
    case ControllerMode::kNovationTwitch:
        codes = {0, 1};
        break;
    // Each branch holds at least code 0, so the menu has a first item for BuildRecordSourceMenu to
    // fall back on.
    default:
        codes = {0};
        break;
    }
    std::vector<const Source*> out;
    // The codes are the outer loop so that the result keeps their order, whatever the order of the
    // table. For kAHDX the codes 0, 1, 3, 4, 5, 6 give mix, aux and channel 1 to channel 4,
    // without mic.
    for (int code : codes)
        for (const Source& s : kSources)
            if (s.code == code)
                out.push_back(&s);
    // The pointers lead into the constant table, so they stay valid after the vector is gone.
    return out;
}

ControllerMode CurrentMode() { return GetCurrentControllerMode(); }

// A recorder level (squared sample, full scale 1) as the part of a meter lit, -48 dB to 0 dB.
double MeterFraction(float squared)
{
    // Zero has no finite logarithm and a negative value none at all, so silence is answered before
    // log10 is reached.
    if (squared <= 0.0f)
        return 0.0;
    // The level is already squared, so the factor is 10 and not 20: half amplitude arrives as 0.25
    // and gives about -6 dB. The count of lit segments is divided by the 48 segments to get the
    // part of the meter.
    return double(LevelMeterLitSegments(10.0 * std::log10(double(squared)), 48, 0.0, 48.0)) / 48.0;
}

}  // namespace

// The order in which the widgets are created does not matter for the screen; the AddChild loop
// near the end sets their order in the row. The members must all be set before that loop, which
// reads them.
CGUIRecordingManager::CGUIRecordingManager(void (*registerElement)(CGUIElement* element))
    : CGUIHorizontalFlowContainer(0, 2)
{
    SetName(u"Recording Manager");
    SetHGap(6);
    SetPadding(6, 3);
    const uint32_t panel = SkinColour(u"kRGBSubPanelBackground");
    // Not momentary, unlike SAVE: a click leaves the button in its new state, and the
    // kToggleAudioRecord case in OnMessage compares that state with the recorder's.
    m_recordButton = Make<CGUIButton>({{u"bitmap_off", u"bRecordAudio_OFF.png"},
                                       {u"bitmap_on", u"bRecordAudio_ON.png"},
                                       {u"bitmap_disabled", u"bRecordAudio_DISABLED.png"},
                                       {u"background", u"kRGBSubPanelBackground"},
                                       {u"event", u"kToggleAudioRecord"}});
    m_recordButton->SetName(u"Audio Record Button");
    m_time = Make<CGUIDisplayTime>({{u"bitmap", u"DigitsSml.png"}, {u"text_bkcolor", u"kRGBSubPanelBackground"}});
    m_time->SetName(u"Mic Display Time");
    // Lying meters keep the panel as low as a button row.
    for (int i = 0; i < 2; ++i) {
        m_meters[i] = Make<CGUILevelMeter>({{u"horizontal", u"true"},
                                            {u"stereo", u"true"},
                                            {u"draw_bars", u"true"},
                                            {u"background", u"kRGBSubPanelBackground"}});
        m_meters[i]->SetName(i == 0 ? u"Recording Meter A" : u"Recording Meter B");
        m_meters[i]->SetRecordingManager(this);
    }
    // This image takes its background as a colour value, where the widgets made from attributes
    // take the colour's name.
    m_sourceImage = new CGUIImage(nullptr, 1, panel);
    m_sourceImage->SetName(u"Record Source Menu Image");
    // Hidden and without space in the row, so FitFileNameBox leaves it out of its measure.
    m_sourceBox = Make<CGUIMessageBox>({{u"message", u"mix"},
                                        {u"font", u"font_1_bold"},
                                        {u"padding", u"4"},
                                        {u"min_width", u"64"},
                                        {u"message_color", u"kRGBText"},
                                        {u"background", u"kRGBButtonBGOff"},
                                        {u"visible", u"false"},
                                        {u"takes_up_space", u"false"}});
    m_sourceBox->SetName(u"Audio Record Source");
    m_sourceBox->SetEvent(kRecordInputSelectMenuHelper);
    // The menu itself shows the chosen source (the source box keeps the text for code that reads it).
    m_sourceMenu = Make<CGUIPopupMenu>({{u"one_only", u"true"},
                                        {u"render", u"true"},
                                        {u"selected_padding", u"6"},
                                        {u"width", u"96"},
                                        {u"height", u"22"}});
    m_sourceMenu->SetName(u"Record Input Select Menu");
    m_sourceMenu->SetEvent(kRecordInputSelectMenu);
    m_nameBox = Make<CGUIEditBox>({{u"text_width", u"180"},
                                   {u"text_height", u"20"},
                                   {u"min_width", u"180"},
                                   {u"min_height", u"20"},
                                   {u"font", u"font_1_bold"},
                                   {u"border", u"1"},
                                   {u"text_color", u"kRGBText"},
                                   {u"background", u"kRGBPanelBackground"},
                                   {u"focus_background", u"kRGBNonfocusSelectedBG"},
                                   {u"border_color", u"kRGBPanelBorder"},
                                   {u"max_length", u"120"}});
    m_nameBox->SetName(u"Mic Save Box");
    // SaveRecording passes the typed text on without filtering it, so the unwanted characters have
    // to be kept out here.
    m_nameBox->SetRefusedCharacters(kRefusedInNames);
    m_saveButton = Make<CGUIButton>({{u"message", u"SAVE"},
                                     {u"halign", u"CENTER"},
                                     {u"padding", u"3"},
                                     {u"font", u"font_1_bold"},
                                     {u"message_color", u"kRGBButtonTextOff"},
                                     {u"message_on_color", u"kRGBButtonTextOn"},
                                     {u"message_bgcolor", u"kRGBButtonBGOff"},
                                     {u"message_on_bgcolor", u"kRGBButtonBGOn"},
                                     {u"event", u"kSaveAudioRecording"},
                                     {u"momentary", u"true"}});
    m_saveButton->SetName(u"Audio Save Button");
    // The take lamp beside SAVE: no take, recording, or a stopped take not saved yet.
    m_takeLamp = Make<CGUIIndicator>({{u"bitmap_list", u"iTake_NONE.png,iTake_RECORDING.png,iTake_UNSAVED.png"},
                                      {u"background", u"kRGBSubPanelBackground"}});
    m_takeLamp->SetName(u"Recording Take Indicator");
    auto* label = Make<CGUIMessageBox>({{u"message", u"REC SOURCE"},
                                        {u"font", u"font_1"},
                                        {u"message_color", u"kRGBUnselectedText"},
                                        {u"background", u"kRGBSubPanelBackground"}});
    auto* nameLabel = Make<CGUIMessageBox>({{u"message", u"NAME"},
                                            {u"font", u"font_1"},
                                            {u"message_color", u"kRGBUnselectedText"},
                                            {u"background", u"kRGBSubPanelBackground"}});
    // The order of this list is the order of the row. The casts give the list one element type;
    // m_sourceImage is a CGUIElement pointer already.
    for (CGUIElement* child : {static_cast<CGUIElement*>(m_recordButton), static_cast<CGUIElement*>(m_time),
                               static_cast<CGUIElement*>(m_meters[0]), static_cast<CGUIElement*>(m_meters[1]),
                               static_cast<CGUIElement*>(label), m_sourceImage, static_cast<CGUIElement*>(m_sourceBox),
                               static_cast<CGUIElement*>(m_sourceMenu), static_cast<CGUIElement*>(nameLabel),
                               static_cast<CGUIElement*>(m_nameBox), static_cast<CGUIElement*>(m_saveButton),
                               static_cast<CGUIElement*>(m_takeLamp)}) {
        AddChild(child);
        // The name test is for the two text labels, which are given no name above.
        if (registerElement && child->GetName())
            registerElement(child);
    }
    // Takes the width if the box has one by now. Otherwise the field stays 0 and FitFileNameBox
    // does nothing until a later call finds a width.
    RememberFileNameBoxWidth();
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddItem(m_nameBox, false);
    for (int id : kMessages) {
        RegisterForAppMessage(id, this);
        m_registeredMessages.push_back(id);
    }
    // Comes last because it sends kRecordInputSelectMenu, whose handler uses the menu and the
    // source box and reaches the panel through the registrations above.
    BuildRecordSourceMenu();
}

CGUIRecordingManager::~CGUIRecordingManager()
{
    // The constructor gave the focus manager a pointer to the name box; it is taken back here so
    // that the manager does not keep it after the panel is gone.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveItem(m_nameBox);
}

void CGUIRecordingManager::SetRecorder(CRecordingManager* recorder)
{
    m_recorder = recorder;
    // During a take the lamp is left alone, as kStartedRecording and kStoppedRecording set it.
    // Unbinding with null leaves the lamp as it was.
    if (recorder && !recorder->IsRecording()) {
        m_takeLamp->SetState(recorder->HasUnsavedTake() ? kTakeUnsaved : kTakeNone);
        m_takeLamp->SetDirty(true);
    }
}

void CGUIRecordingManager::BuildRecordSourceMenu()
{
    m_sourceMenu->RemoveAllItems();
    m_sourceMenu->SetOneOnly(true);
    // Stays 0, the code of the mix, if the read writes nothing.
    int32_t stored = 0;
    GetPreferenceInt32(u"fenk_record_source", &stored, 0);
    const std::vector<const Source*> sources = SourcesFor(CurrentMode());
    // The stored source may belong to a controller that is not connected now. With 2 (mic) stored
    // and the computer alone, the list holds just the mix, nothing matches, and item 0 is ticked
    // instead. With 4 stored under kAHDX, "channel 2" is ticked.
    bool anyTicked = false;
    for (const Source* s : sources)
        anyTicked = anyTicked || s->code == stored;
    for (size_t i = 0; i < sources.size(); ++i)
        m_sourceMenu->AddItem(sources[i]->text, anyTicked ? sources[i]->code == stored : i == 0);
    // The message comes back to OnMessage, which runs ApplyRecordSource. That stores the ticked
    // source, so a fall back to the first item also replaces the stored choice.
    SendAppMessage(kRecordInputSelectMenu, 0, this);
}

void CGUIRecordingManager::ApplyRecordSource()
{
    // The scan follows the table, not the menu, and keeps the first ticked source it meets. The
    // menu is one-only, so there should be no second one.
    const Source* chosen = nullptr;
    for (const Source& s : kSources)
        if (!chosen && m_sourceMenu->IsItemTicked(std::u16string(s.text)))
            chosen = &s;
    // With nothing ticked the source box, the recorder and the preference keep what they have; the
    // record taps are still brought up to date below.
    if (chosen) {
        m_sourceBox->SetMessage(chosen->text);
        // Sent even if the source is the one already in use. The recorder is called just on a
        // difference in source or depth, so applying the same choice again does not reach it and a
        // running take is not ended by it.
        SendAppMessage(chosen->message, 1, this);
        // A change of source or depth ends a recording in progress (the recorder does that itself).
        if (m_recorder && (m_recorder->GetSource() != chosen->code || m_recorder->GetFormatCode() != m_bitDepthCode))
            m_recorder->SetSource(m_bitDepthCode, chosen->code);
        SetPreferenceInt32(u"fenk_record_source", chosen->code, 0);
    }
    // The graph's record taps take the recorder's depth, and the tap of its source shows on "Mic Level".
    if (CNativeMixer* mixer = CNativeMixer::Get())
        mixer->UpdateRecordTaps();
    SetDirty(true);
}

void CGUIRecordingManager::ToggleRecording(bool clickedHere)
{
    if (!m_recorder)
        return;
    // Read before the call that changes it: the focus step below needs to know whether this call
    // was a stop.
    const bool stopping = m_recorder->IsRecording();
    if (stopping)
        m_recorder->Stop();
    else
        m_recorder->Start();
    // The button takes the state the recorder really reached. If Start did not lead to a
    // recording, IsRecording is still false and the button goes off again.
    m_recordButton->SetState(m_recorder->IsRecording());
    // A take stopped with the panel's own button is named next: the name box takes the keyboard. A take
    // that starts, or one stopped from elsewhere (a key, another panel), leaves the keyboard with the
    // decks.
    if (stopping && clickedHere && !m_recorder->IsRecording() && gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(m_nameBox);
    SetDirty(true);
}

std::u16string CGUIRecordingManager::SaveRecording()
{
    std::u16string saved;
    if (m_recorder) {
        // An empty box is not an error: the recorder's default name is used in its place.
        std::u16string name = m_nameBox->Text();
        if (name.empty())
            name = m_recorder->GetDefaultName().GetString();
        const CWideString result = m_recorder->SaveAs(name.c_str(), true);
        // An empty path means that nothing was saved. The typed name and the lamp then stay as
        // they are, so the user can try again.
        if (result.GetLength() > 0) {
            saved = result.GetString();
            m_nameBox->Clear();
            // If a recording is running at this point, the lamp must go on showing it.
            if (!m_recorder->IsRecording())
                m_takeLamp->SetState(kTakeNone);
            // The value is a pointer into the local string, so a receiver has to copy the path if
            // it wants to keep it.
            SendAppMessage(kLocateTrackInRecordings, reinterpret_cast<intptr_t>(saved.c_str()), this);
        }
    }
    // Done on every path, also without a recorder or after a failed save, so that SAVE does not
    // stay lit.
    m_saveButton->SetState(false);
    m_saveButton->SetDirty(true);
    return saved;
}

void CGUIRecordingManager::FocusMoved(CGUIElement* newFocus)
{
    // The name box reports a click elsewhere as Return (or Escape); a click is neither: it must not
    // save (and so end) the take, nor move the keyboard on.
    m_nameBoxLeaving = true;
    // The name box's Return or Escape arrives in OnMessage while this call runs, and the flag is
    // what tells it from a typed one. It is cleared right after, so the next real key counts
    // again.
    CGUIHorizontalFlowContainer::FocusMoved(newFocus);
    m_nameBoxLeaving = false;
}

bool CGUIRecordingManager::OnMessage(int32_t id, intptr_t value, void* sender)
{
    // The edit box messages carry the box as their value. Other edit boxes send the same ids, and
    // this keeps their Return from saving a take.
    const bool fromNameBox = value == reinterpret_cast<intptr_t>(m_nameBox);
    switch (id) {
    case kEditBoxReturn:
        if (!fromNameBox)
            return false;
        if (!m_nameBoxLeaving) {
            // Goes out as the message the SAVE button sends, so a key and a click take the same
            // path through SaveRecording.
            SendAppMessage(kSaveAudioRecording, 0, this);
            // Return ends the naming: the keys go back to the decks (as when a take starts), not into
            // the box for the next take's name.
            if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == m_nameBox)
                gKeyboardFocusManager->SetFocus(this);
        }
        return true;
    case kEditBoxEscape:
        if (!fromNameBox)
            return false;
        if (!m_nameBoxLeaving && gKeyboardFocusManager)
            gKeyboardFocusManager->FocusNext(true);
        return true;
    case kChangedFocus:
        if (!fromNameBox)
            break;
        // The panel's own focus follows the name box's wish for typing, and SetFocus passes it to
        // REC and SAVE.
        SetFocus(m_nameBox->WantsFocus());
        SetDirty(true);
        return true;
    case kStartedRecording:
        // A take may start while a name is being typed, for instance by a key or another panel.
        // The keyboard leaves the box so that the next keys work the decks instead of adding to
        // the name.
        if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == m_nameBox)
            gKeyboardFocusManager->SetFocus(this);
        m_recordButton->SetFlashing(true);
        m_recordButton->SetDirty(true);
        m_takeLamp->SetState(kTakeRecording);
        return true;
    case kStoppedRecording:
        m_recordButton->SetFlashing(false);
        m_recordButton->SetState(false);
        m_recordButton->SetDirty(true);
        // The recorded time decides: a take stopped at 0 ms leaves nothing to save and turns the
        // lamp to "none", as a null recorder does.
        m_takeLamp->SetState(m_recorder && m_recorder->GetRecordedMs() > 0.0 ? kTakeUnsaved : kTakeNone);
        return true;
    case kChangedSongDeck:
        FollowDeckSong(int(value));
        return true;
    // A click on REC while idle switches the button on first, so it differs from the recorder and
    // a take starts. If button and recorder already agree, REC's message is dropped; toggling then
    // would undo what the button shows.
    case kToggleAudioRecord:
        // REC's own click has switched the button already: the recorder follows it. Any other sender
        // (Control+N, a key of the recording row) asks for the other state.
        if (m_recorder && (sender != m_recordButton || m_recordButton->GetState() != m_recorder->IsRecording()))
            ToggleRecording(sender == m_recordButton);
        break;
    case kSaveAudioRecording:
        SaveRecording();
        break;
    case kRecordInputSelectMenuHelper:
        m_sourceMenu->Open();
        break;
    case kRecordInputSelectMenu:
        ApplyRecordSource();
        break;
    case kRecordBitDepthMenu:
        if (auto* menu = dynamic_cast<CGUIPopupMenu*>(FindLayoutElement(u"Record Bit Depth"))) {
            // Item 1 is 24-bit; another index, or none selected, counts as 16-bit.
            const bool deep = menu->GetSelectedIndex() == 1;
            // Must be set before ApplyRecordSource, which compares it with the recorder's format
            // code to see whether the depth changed.
            m_bitDepthCode = deep ? 2 : 1;
            SetPreferenceInt32(u"record_bitdepth", deep ? 24 : 16, 0);
            ApplyRecordSource();
        }
        break;
    case kRecordFormatMenu:
        if (auto* menu = dynamic_cast<CGUIPopupMenu*>(FindLayoutElement(u"Record Format"))) {
            // Menu items count from 0 and the recorder's formats from 1: the first item is format
            // 1.
            const int i = menu->GetSelectedIndex();
            if (m_recorder)
                m_recorder->SetFileFormat(i + 1);
            // The file format is stored under the key "latency_slider"; code that reads it back
            // has to use this same key.
            SetPreferenceInt32(u"latency_slider", i + 1, 0);
            ApplyRecordSource();
        }
        break;
    default:
        break;
    }
    // The cases that break, and ids without a case, still reach the base class; those that return
    // keep the message from it.
    return CGUIHorizontalFlowContainer::OnMessage(id, value, sender);
}

void CGUIRecordingManager::FollowDeckSong(int deck)
{
    CGUILevelMeter* meter = m_meters[deck == 0 ? 0 : 1];
    if (!gDeckManager || !meter)
        return;
    // The meter stands in for the deck's display while the deck is empty and the computer's own
    // output is not playing (the mix then comes from outside and is worth watching).
    const bool shown = gDeckManager->GetSongInfo(deck) == nullptr && !GetDeckHooks().IsStandalonePlayerRunning();
    // Without a change nothing is announced or laid out, so the two display messages mark real
    // changes.
    if (shown == meter->IsVisible())
        return;
    meter->SetVisible(shown);
    SendAppMessage(deck == 0 ? kDisplayRecordingMeterA : kDisplayRecordingMeterB, shown ? 1 : 0, this);
    // Comes after the change of visibility, because a meter that appears or goes alters the room
    // for its neighbours.
    Relayout(true);
    SetDirty(true);
}

void CGUIRecordingManager::Update()
{
    if (m_recorder) {
        float left = 0.0f, right = 0.0f;
        // When the recorder reports no levels the meters keep their last reading.
        if (m_recorder->GetLevels(true, nullptr, &left, &right)) {
            // Both meters show the recorded level.
            for (CGUILevelMeter* meter : m_meters) {
                meter->SetLeftLevel(MeterFraction(left));
                meter->SetRightLevel(MeterFraction(right));
            }
        }
        m_time->SetTime(float(m_recorder->GetRecordedMs()));
    }
    FitFileNameBox();
    CGUIHorizontalFlowContainer::Update();
}

void CGUIRecordingManager::RememberFileNameBoxWidth()
{
    // A box that has not been laid out yet has width 0, which must not replace a remembered width.
    // Call this while the box has its full width: after FitFileNameBox has narrowed it, the narrow
    // width would be taken for the full one.
    if (m_nameBox->GetBounds().Width() > 0)
        m_nameBoxFullWidth = m_nameBox->GetBounds().Width();
}

void CGUIRecordingManager::FitFileNameBox()
{
    if (m_nameBoxFullWidth <= 0 || !IsAttached() || !IsVisible())
        return;
    // The right end the row may reach: the left edge of a visible video button, else the right
    // edge of the parent. With neither there is nothing to measure against.
    int limit = 0;
    CGUIElement* video = FindLayoutElement(u"Video Button");
    if (video && video->IsVisible() && video->GetBounds().Width() > 0)
        limit = video->GetBounds().left;
    else if (m_parent)
        limit = m_parent->GetBounds().right;
    else
        return;
    // Where the widgets would end with a full-width box (the panel itself stretches with its row).
    int end = m_bounds.left;
    // Hidden children and those without space are left out, since their bounds say nothing about
    // where the row ends.
    for (CGUIElement* child : *m_children)
        if (child->IsVisible() && child->TakesUpSpace())
            end = std::max(end, int(child->GetBounds().right));
    const CBigRect box = m_nameBox->GetBounds();
    const int full = m_nameBoxFullWidth, width = box.Width();
    // Where the row would end with a full-width box, plus the 4 pixel gap. With a full width of
    // 180, a present width of 120 and an end at 696 this gives 760. Taking the present width out
    // makes the answer the same whether the box is narrow or wide now, so it does not swing
    // between updates.
    const int reach = end + 4 - width + full;
    int wanted = width;
    // With a limit of 700 the example is 60 too long, so 180 - 60 = 120 is wanted and nothing
    // changes; with a limit of 760 the box gets its 180 back. If the excess is as large as the
    // present width or larger, the box keeps its size, so it is not shrunk to nothing.
    if (reach <= limit)
        wanted = full;
    else if (reach - limit < width)
        wanted = full - (reach - limit);
    // This runs on every update, so the row is laid out again just when the width really changes.
    if (wanted == width)
        return;
    m_nameBox->SetSize(wanted, box.Height());
    Relayout(true);
}

bool CGUIRecordingManager::WantsFocus() { return m_nameBox->WantsFocus(); }

void CGUIRecordingManager::SetFocus(bool on)
{
    // Kept here for HasFocus. REC and SAVE are told as well, so the three stay in step.
    m_focus = on;
    m_recordButton->SetFocus(on);
    m_saveButton->SetFocus(on);
}
