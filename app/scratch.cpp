/*
 * Builds the application object, wires its parts together and tears them down again. The
 * constructor takes each of the screen, deck, library and hardware ports from the injected set or
 * makes its own, then creates the message, setup, library, key and input parts, and only then
 * registers for messages and sends the start-up ones. Public calls go on to those parts or ports,
 * and widgets are looked up by name at each use, so a missing one mostly just skips its step.
 * Hardware events may come in on another thread and are handed to the main thread through a
 * polling task.
 */
#include "app/scratch.h"

#include "app/layout_gui.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "bus/app_utils.h"
#include "bus/userio_manager.h"
#include "app/application_library.h"
#include "app/scratch_audio_hardware.h"
#include "app/scratch_deck_manager_decks.h"
#include "app/scratch_input.h"
#include "app/scratch_keys.h"
#include "app/scratch_library.h"
#include "deck/analysis/batch_analyser.h"
#include "app/scratch_messages.h"
#include "app/scratch_setup.h"
#include "foundation/container_list.h"
#include "foundation/fft.h"
#include "foundation/preferences.h"
#include "foundation/task.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Set by the constructor once the ports and parts exist, and cleared first thing in the
// destructor, so it can be null at start-up and during shutdown.
CScratch* gScratch = nullptr;

namespace {

// Guards g_ports alone; both accessors copy the whole struct under it, so a reader never gets a
// half-written set.
std::mutex g_portsLock;
// Holds plain pointers that this code never frees. A null entry means that the application object
// makes its own implementation of that port.
CScratchPorts g_ports;

// Modifier bit that SendLoopKey tests to turn a loop key from in and out into next and previous.
constexpr int kOptionKey = 0x800;

}  // namespace

// Widens byte by byte, which is right for Latin-1 because its codes equal the first 256 Unicode
// ones. Null and the empty string both give an empty result.
std::u16string WidenLatin1(const char* text)
{
    // The cast to unsigned char below matters for codes above 127: where char is signed, byte 0xE9
    // would otherwise be sign-extended to 0xFFE9 instead of becoming 0x00E9.
    std::u16string out;
    for (; text && *text; ++text)
        out.push_back(char16_t(static_cast<unsigned char>(*text)));
    return out;
}

// Must be called before the CScratch object is built to have an effect on it: the constructor
// reads the ports once, and a later change leaves a living object with the ones it has.
void SetScratchPorts(const CScratchPorts& ports)
{
    std::lock_guard<std::mutex> guard(g_portsLock);
    g_ports = ports;
}

// Returns a copy, so the caller can use it without holding the lock.
CScratchPorts GetScratchPorts()
{
    std::lock_guard<std::mutex> guard(g_portsLock);
    return g_ports;
}

// ---- Construction and destruction

CScratch::CScratch(const CBigRect& window)
{
    // One snapshot serves the whole constructor, so the test for null and the later choice of
    // pointer agree even if another thread sets new ports meanwhile.
    const CScratchPorts ports = GetScratchPorts();
    if (!ports.gui)
        m_ownGUI = std::make_unique<CLayoutScratchGUI>();
    if (!ports.decks)
        m_ownDecks = std::make_unique<CDeckManagerDecks>();
    if (!ports.library)
        m_ownLibrary = std::make_unique<CApplicationLibrary>();
    if (!ports.hardware)
        m_ownHardware = std::make_unique<CScratchAudioHardware>();
    // The raw pointers are what the rest of the class uses. Each one points either at an injected
    // port, which stays the caller's, or at the object held by the matching m_own member, so none
    // needs a null test on its own account.
    m_gui = ports.gui ? ports.gui : m_ownGUI.get();
    m_decks = ports.decks ? ports.decks : m_ownDecks.get();
    m_library = ports.library ? ports.library : m_ownLibrary.get();
    m_hardware = ports.hardware ? ports.hardware : m_ownHardware.get();
    // The parts come after the ports and before RegisterForAppMessage, because calls on this
    // object are passed straight on to them without a null check.
    m_messages = std::make_unique<CScratchMessages>(*this, m_exiting, m_linkActive, m_fullScreen);
    m_setup =
        std::make_unique<CScratchSetup>(*this, m_useFineSlider, m_lastFine, m_pendingHardwareEvent, m_hardwareTask);
    m_libraryCommands = std::make_unique<CScratchLibraryCommands>(*this);
    // The key part and the input part are both handed m_modal, the member that SetModalElement
    // changes.
    m_keys = std::make_unique<CScratchKeys>(*this, m_exiting, m_modal);
    m_input = std::make_unique<CScratchInput>(*this, m_modal);

    // 1. Block format, the bus, the process-wide pointer, the FFT tables.
    m_blockFormat.SetBlockCount(128);
    // The format is filled in completely before its address goes to the batch analysers and deck
    // fillers further down.
    m_blockFormat.SetCacheLengthMs(15000);
    m_blockFormat.SetMaxSampleRate(96000);
    m_blockFormat.SetAnalysisRate(240);
    m_blockFormat.Update(128);
    // Registration comes before the first SendAppMessage below, since many of the start-up steps
    // are sent as messages and this object listens to all of them.
    RegisterForAppMessage(kAllMessages, this);
    gScratch = this;
    // Two table sizes are prepared here; the destructor frees them with a single FFTFreeTables
    // call.
    FFTInitTables(9);
    FFTInitTables(11);

    // 3. The library font size (read with persist 0: always the built-in 18).
    int fontSize = 18;
    GetPreferenceInt32(u"library_font_size", &fontSize, 0);
    SetLibraryFontSize(fontSize);

    // 4. Polling tasks and the firmware text.
    m_idleTask = std::make_unique<CPollingTask>();
    m_idleTask->SetTiming(true, 10000, 10000);
    // All polling tasks share the message kPollingTask, so the task's own address travels as the
    // value and tells the receiver which one fired.
    m_idleTask->SetMessage(kPollingTask, MessageValue(m_idleTask.get()));
    m_idleTask->Start();
    // Makes a task that waits for a trigger, without starting it. The two fine tasks are started
    // by OnScreenEnter for screen 1 and stopped by OnScreenLeave.
    auto triggered = [](std::unique_ptr<CPollingTask>& task) {
        task = std::make_unique<CPollingTask>();
        task->EnableTrigger();
        task->SetMessage(kPollingTask, MessageValue(task.get()));
    };
    triggered(m_directionTaskA);
    triggered(m_directionTaskB);
    m_spareTask = std::make_unique<CPollingTask>();
    triggered(m_fineTaskA);
    triggered(m_fineTaskB);
    m_hardware->CreateBatchAnalysers(&m_blockFormat);
    m_hardware->CreateDeckFillers(&m_blockFormat);
    // Must exist before the event callback is installed below, because OnHardwareEvent uses
    // m_hardwareTask without a null test, possibly from the link's thread. Unlike the other
    // triggered tasks it is started at once, so an early event is delivered.
    m_hardwareTask = std::make_unique<CPollingTask>();
    m_hardwareTask->EnableTrigger();
    m_hardwareTask->SetMessage(kPollingTask, MessageValue(m_hardwareTask.get()));
    m_hardwareTask->Start();
    // Zero arguments ask for the version that the link reports; without a link the box is emptied.
    UpdateFirmwareText(0, 0);

    // 5. Progress display of the library; the BPM match lamp compares decks 0 and 1.
    if (CGUIElement* bar = Find("Task Status Bar")) {
        m_library->SetProgressDisplay(bar);
        // Needs CreateBatchAnalysers to have run, as it passes on the manager made there.
        m_gui->ShowAnalysisProgress(bar, m_hardware->GetBatchAnalysers());
    }
    if (CGUIElement* lamp = Find("BPM Graph"))
        m_gui->SetComparedDecks(lamp, 0, 1);

    // 6. The computer-output player.
    m_hardware->CreateComputerOutput();

    // 9 to 13. The USB link and what hangs on it; the native mixer.
    if (m_hardware->CreateLink()) {
        if (CGUIElement* slider = Find("USB Buffer Slider")) {
            // The slider gets 512 first, so it has a defined position when no size is stored; a
            // stored size then replaces it. Both happen before kApplyLatency goes out.
            m_gui->SetValue(slider, 512.0f);
            int32_t size = 512;
            if (GetPreferenceInt32(u"Audio_Buffer_Size_Samples", &size, 1))
                m_gui->SetValue(slider, float(size));
        }
        SendAppMessage(kApplyLatency, 1, this);
        m_hardware->InstallEventCallback(&CScratch::OnHardwareEvent, this);
        // Read once and shown on two buttons with opposite states, so exactly one of the pair is
        // lit.
        const bool phono = m_hardware->IsPhono();
        SetButton("Line Input Level Button", !phono);
        SetButton("Phono Input Level Button", phono);
    }
    m_hardware->CreateMixer();
    if (!m_hardware->HasLink()) {
        // No USB link starts the computer's output here: start it as the link does and announce that
        // no controller is connected, so that the decks play through the computer at once.
        m_hardware->StartComputerOutput();
        PostAppMessage(kDisconnectedMode, 1, nullptr);
    }
    m_gui->RefreshRecordingPanel();

    // 15. Setup-screen widgets from the settings; the loop-slot buttons' text. The library screens'
    // stored settings (the text size the user chose is kept between runs) are read on the first tick,
    // over the start value of step 3.
    m_gui->LoadSetupPreferences();
    PostAppMessage(kLoadPreferences, 0, this);
    // The buttons hold a number, and the formatter turns it into the single character shown;
    // UpdateLoopPanel sets that number.
    for (const char* name : {"Current Loop Button A", "Current Loop Button B"})
        if (CGUIElement* button = Find(name))
            m_gui->SetTextFormatter(button, &CScratch::FormatLoopSlot);

    // 16. Auto-loop panels.
    SendAppMessage(kAutoLoopPanelA, 0, this);
    SendAppMessage(kAutoLoopPanelB, 0, this);
    SendAppMessage(kAutoLoopPanelC, 0, this);
    SendAppMessage(kAutoLoopPanelD, 0, this);
    if (CGUIElement* tempo = Find("Tempo Display"))
        m_gui->SetComparedDecks(tempo, 0, 1);

    // 17. Focus chain; the full-screen flag is announced.
    if (CGUIElement* search = Find("Search Edit Box"))
        m_gui->AddFocusItem(search, true);
    if (CGUIElement* recording = Find("Recording Manager"))
        m_gui->AddFocusItem(recording, true);
    SendAppMessage(kDisplayOSButtons, m_fullScreen, this);

    // 18. Balance knobs.
    static const char* const kBalanceKnobs[4] = {"KnobLRBalanceA", "KnobLRBalanceB", "KnobMSBalanceA",
                                                 "KnobMSBalanceB"};
    static const char16_t* const kBalanceKeys[4] = {u"klrA", u"klrB", u"kmsA", u"kmsB"};
    static const int kBalanceMessages[4] = {kLRBalanceA, kLRBalanceB, kMSBalanceA, kMSBalanceB};
    CGUIElement* knobs[4];
    bool allKnobs = true;
    // The lookup stands to the left of &&, so it runs for all four knobs even after one was
    // missing. Turned round, the first miss would skip the later lookups and leave their entries
    // in knobs unset.
    for (int i = 0; i < 4; ++i)
        allKnobs = (knobs[i] = Find(kBalanceKnobs[i])) != nullptr && allKnobs;
    // The four knobs are handled together or not at all: one missing knob leaves the others
    // without range, stored value and message.
    if (allKnobs) {
        for (int i = 0; i < 4; ++i) {
            // SetRange takes the high end first, then the low end, so the knob runs from -1 to 1.
            m_gui->SetRange(knobs[i], 1.0f, -1.0f);
            m_gui->ReadPreference(knobs[i], kBalanceKeys[i], 0);
        }
        // A loop of its own, so that all four knobs hold their stored values before the first
        // balance message is handled.
        for (int message : kBalanceMessages)
            SendAppMessage(message, 0, this);
    }

    // 19. Settings read into widgets, each followed by its message.
    if (CGUIElement* button = Find("Use Auto Gain Button")) {
        // The 1 is the value used when nothing is stored, so auto gain starts switched on.
        int32_t value = 1;
        GetPreferenceInt32(u"Audio_Autogain_On", &value, 1);
        m_gui->SetState(button, value != 0);
        SendAppMessage(kUseAutoGainButton, value, this);
    }
    if (CGUIElement* button = Find("Hi-Quality Resampler Button")) {
        int32_t value = 1;
        GetPreferenceInt32(u"hiQ_Resampler", &value, 0);
        m_gui->SetState(button, value != 0);
        // The message number is taken from the widget itself, so it follows whatever event the
        // layout gave this button.
        SendAppMessage(m_gui->GetEvent(button), value, this);
    }
    if (CGUIElement* menu = Find("Auto Gain Target")) {
        int32_t value = 3;
        GetPreferenceInt32(u"Audio_Autogain_Value", &value, 1);
        m_gui->SelectItem(menu, value);
        SendAppMessage(m_gui->GetEvent(menu), 0, this);
    }
    if (CGUIElement* menu = Find("Record Format")) {
        static const char16_t* const kItems[2] = {u"AIFF", u"WAVE"};
        m_gui->SetUpMenu(menu, kItems, 2);
        // The stored number counts from 1 while menu items count from 0: 1 selects item 0, AIFF,
        // and 2 selects item 1, WAVE. The default is therefore AIFF.
        int32_t value = 1;
        GetPreferenceInt32(u"latency_slider", &value, 0);
        m_gui->SelectItem(menu, value - 1);
        SendAppMessage(kRecordFormatMenu, 0, this);
    }
    if (CGUIElement* menu = Find("Record Bit Depth")) {
        static const char16_t* const kItems[2] = {u"16 Bit", u"24 Bit"};
        m_gui->SetUpMenu(menu, kItems, 2);
        // The setting holds the bit depth itself, and the item is derived from it: 16 / 8 - 2 = 0
        // selects "16 Bit" and 24 / 8 - 2 = 1 selects "24 Bit".
        int32_t value = 16;
        GetPreferenceInt32(u"record_bitdepth", &value, 0);
        m_gui->SelectItem(menu, value / 8 - 2);
        SendAppMessage(kRecordBitDepthMenu, 0, this);
    }
    // The knob is only used when its own event is kOfflineMasterGain; with any other event neither
    // its value nor the message is touched.
    if (CGUIElement* knob = Find("Offline Master Gain Knob"); knob && m_gui->GetEvent(knob) == kOfflineMasterGain) {
        m_gui->ReadPreference(knob, u"Offline_Gain", 1);
        SendAppMessage(kOfflineMasterGain, 0, this);
    }
    if (CGUIElement* button = Find("Display Album Art Button")) {
        m_gui->ReadPreference(button, u"art", 0);
        SendAppMessage(kToggleAlbumArt, 0, this);
    }
    if (CGUIElement* button = Find("Display Deck Album Art Button")) {
        m_gui->ReadPreference(button, u"deck_art", 0);
        SendAppMessage(kShowAlbumArt, m_gui->GetState(button), this);
    }
    if (CGUIElement* button = Find("Browse Button")) {
        m_gui->ReadPreference(button, u"browse", 0);
        SendAppMessage(kBrowseToggle, 0, this);
    }
    static const char16_t* const kNoiseKeys[2] = {u"nfA", u"nfB"};
    static const char* const kCalibrators[2] = {"Calibrator A", "Calibrator B"};
    static const char* const kNoiseSliders[2] = {"Noise Floor Slider A", "Noise Floor Slider B"};
    for (int deck = 0; deck < 2; ++deck) {
        // A deck without a decoder has no noise floor to set, so its widgets are left alone too.
        if (!m_decks->HasDecoder(deck))
            continue;
        int32_t value = 130;
        GetPreferenceInt32(kNoiseKeys[deck], &value, 0);
        // Turns the stored sample level into decibels below 16-bit full scale. The default 130
        // gives 20 * log10(130 / 32768), about -48 dB. The calibrator and the slider take
        // decibels, while the deck below is given the plain level.
        const float decibels = 20.0f * std::log10(float(value) / 32768.0f);
        if (CGUIElement* calibrator = Find(kCalibrators[deck]))
            m_gui->SetCalibratorThreshold(calibrator, decibels);
        if (CGUIElement* slider = Find(kNoiseSliders[deck]))
            m_gui->SetValue(slider, decibels);
        m_decks->SetNoiseFloor(deck, float(value));
    }
    static const char16_t* const kZoomKeys[2] = {u"scope_a_zoom", u"scope_b_zoom"};
    static const char* const kZoomSliders[2] = {"Zoom A Slider", "Zoom B Slider"};
    for (int deck = 0; deck < 2; ++deck) {
        CGUIElement* slider = Find(kZoomSliders[deck]);
        // The zoom is applied only when a value is stored. Otherwise the slider keeps the position
        // it has and no zoom message is sent.
        int32_t value = 0;
        if (slider && GetPreferenceInt32(kZoomKeys[deck], &value, 0)) {
            m_gui->SetValue(slider, float(value));
            SendAppMessage(deck == 0 ? kZoomA : kZoomB, 0, this);
        }
    }

    // 20. The MIDI preset list's notifications.
    if (CGUIElement* presets = Find("Midi Presets List Box")) {
        m_gui->SetListBoxNotifications(presets, kMidi_Presets_Selection_Changed, kMidi_Presets_Rename,
                                       kMidi_Presets_Rename_Complete, kMidi_Presets_Rename_Canceled, kMidi_Presets_Load,
                                       kMidi_Presets_Delete);
        m_gui->SetListBoxOption(presets, 1, true);
    }

    // 21. MIDI panel, search menu, focus mark, disconnected set-up.
    SendAppMessage(kShowMIDIPanel, 0, this);
    SendAppMessage(kSearchMenu, 0, this);
    m_gui->DropFocusMark();
    // Comes after the link was tried, and puts the setup tabs into their disconnected form
    // whatever the result; OnConnected shows the MIDI tab again.
    ResetHardwareSetup();

    // 22. The root rectangle around the first screen.
    m_gui->SetRootRect(window);
    SendAppMessage(kMainScreen, 1, this);
    m_gui->SetRootRect(window);
}

CScratch::~CScratch()
{
    // Nobody reaches the application object through the global while it goes.
    if (gScratch == this)
        gScratch = nullptr;
    // Audio stops before the link is destroyed, and the link goes before the tasks, because its
    // callback triggers m_hardwareTask from the link's own thread.
    m_hardware->StopRender();
    m_hardware->StopComputerOutput();
    m_hardware->DestroyLink();
    // Every task leaves the task list before it is freed.
    for (std::unique_ptr<CPollingTask>* task :
         {&m_hardwareTask, &m_spareTask, &m_fineTaskA, &m_fineTaskB, &m_directionTaskA, &m_directionTaskB})
        if (*task)
            (*task)->Stop(false);
    // Freed only after the loop above has stopped them all, so no task is still listed when its
    // memory goes.
    m_hardwareTask.reset();
    m_spareTask.reset();
    m_fineTaskA.reset();
    m_fineTaskB.reset();
    m_directionTaskA.reset();
    m_directionTaskB.reset();
    if (m_idleTask)
        m_idleTask->Stop(false);
    m_idleTask.reset();
    m_hardware->DeleteAudio();
    FFTFreeTables();
    UnregisterFromAppMessage(kAllMessages, this);
    // Comes last, so that settings changed during the teardown above are included.
    SynchronizePreferences();
}

// ---- Accessors

void CScratch::SetFullScreen(bool fullScreen)
{
    m_fullScreen = fullScreen;
    SendAppMessage(kDisplayOSButtons, fullScreen, this);
}

// Tool tips need both the Help button lit and the window active. Once the application is exiting,
// the call does nothing, so window changes during shutdown no longer reach the widgets.
void CScratch::SetWindowActive(bool active)
{
    if (m_exiting)
        return;
    m_windowActive = active;
    m_gui->SetToolTipsEnabled(ButtonState("Help Button") && active);
}

// Returns the element that was modal before, so the caller can put it back afterwards. The input
// part is told as well, because mouse capture has to follow the modal element.
CGUIElement* CScratch::SetModalElement(CGUIElement* element)
{
    CGUIElement* previous = m_modal;
    m_modal = element;
    m_input->Capture(element);
    return previous;
}

int CScratch::GetCurrentScreen() { return m_gui->GetCurrentScreen(); }

ControllerMode CScratch::GetControllerMode() { return GetCurrentControllerMode(); }

bool CScratch::IsSongBeingAnalysed(CSongInfo* song) { return m_hardware->IsSongBeingAnalysed(song); }

// With no batch analysers nothing can be holding the song, so the answer is true and the caller
// may go on.
bool CScratch::TakeSongFromAnalysis(CSongInfo* song)
{
    CBatchAnalyserManager* analysers = m_hardware->GetBatchAnalysers();
    return analysers == nullptr || analysers->PassOverSong(song);
}

// With a link, the hardware's own setting decides for every hardware type. Without one, the setup
// button stands in for it, and a missing button counts as not line.
bool CScratch::IsLineInput()
{
    if (m_hardware->HasLink())
        return !m_hardware->IsPhono();
    return ButtonState("Line Input Level Button", false);
}

// Only hardware type 1 is asked for its setting; with no link, or with another type, phono is
// assumed. IsLineInputActive is the exact opposite in each case, so the two must be changed
// together.
bool CScratch::IsPhonoInputActive()
{
    if (!m_hardware->HasLink())
        return true;
    return m_hardware->GetHardwareType() == 1 ? m_hardware->IsPhono() : true;
}

// Can differ from IsLineInput: for a link of type 3 that is not set to phono, IsLineInput returns
// true and this returns false.
bool CScratch::IsLineInputActive()
{
    if (!m_hardware->HasLink())
        return false;
    return m_hardware->GetHardwareType() == 1 ? !m_hardware->IsPhono() : false;
}

// Type 0 stands for no link, so callers can pass the result on without asking for the link first.
int CScratch::GetHardwareType() { return m_hardware->HasLink() ? m_hardware->GetHardwareType() : 0; }

// Returns null both without a link and for a type outside 0 to 6, so callers must test the result.
// The names are literals: they stay valid for the whole run and must not be freed.
const char16_t* CScratch::GetHardwareName()
{
    if (!m_hardware->HasLink())
        return nullptr;
    switch (m_hardware->GetHardwareType()) {
    case 0:
        return u"Disconnected";
    case 1:
        return u"Vorlan Deck Interface";
    case 2:
        return u"Vorlan Mixer Two";
    case 3:
        return u"Vorlan Mixer Two Pro";
    case 4:
        return u"Vorlan Turntable Controller";
    case 5:
        return u"Vorlan Mixer Four";
    case 6:
        return u"Vorlan Performance Controller";
    default:
        return nullptr;
    }
}

void CScratch::ShowTaskProgress(float percent)
{
    if (CGUIElement* bar = Find("Task Status Bar"))
        m_gui->SetProgress(bar, percent);
}

void CScratch::StopComputerOutput() { m_hardware->StopComputerOutput(); }

// Stops both outputs in the reverse of the destructor's order and leaves the link alone.
void CScratch::StopAudio()
{
    m_hardware->StopComputerOutput();
    m_hardware->StopRender();
}

// ---- The parts' calls

bool CScratch::IsQuitting() const { return m_messages->IsQuitting(); }

bool CScratch::IsSortCuesChronological() const { return m_setup->IsSortCuesChronological(); }

// The result tells the caller whether the key was used. Keys and characters go to the key part,
// mouse, wheel and drag calls to the input part; nothing is kept here.
bool CScratch::HandleShortcutKey(int keyCode, int modifiers, bool repeat)
{
    return m_keys->HandleShortcutKey(keyCode, modifiers, repeat);
}

void CScratch::HandleCharacter(char16_t character, int modifiers) { m_keys->HandleCharacter(character, modifiers); }

bool CScratch::HandleKeyUp(int keyCode, int modifiers) { return m_keys->HandleKeyUp(keyCode, modifiers); }

bool CScratch::SendKeyToFocus(int key, int modifiers) { return m_keys->SendKeyToFocus(key, modifiers); }

bool CScratch::SendKeyUpToFocus(int key, int modifiers) { return m_keys->SendKeyUpToFocus(key, modifiers); }

bool CScratch::MouseDown(int x, int y, int modifiers) { return m_input->MouseDown(x, y, modifiers); }

void CScratch::MouseDrag(int x, int y) { m_input->MouseDrag(x, y); }

void CScratch::MouseUp(int x, int y) { m_input->MouseUp(x, y); }

bool CScratch::DoubleClick(int x, int y, int modifiers) { return m_input->DoubleClick(x, y, modifiers); }

bool CScratch::VerticalWheel(int x, int y, int delta) { return m_input->VerticalWheel(x, y, delta); }

bool CScratch::HorizontalWheel(int x, int y, int delta) { return m_input->HorizontalWheel(x, y, delta); }

void CScratch::TrackDragOver(CGUIDragonDrop* drag, int x, int y) { m_input->TrackDragOver(drag, x, y); }

void CScratch::EndDragOver(int x, int y) { m_input->EndDragOver(x, y); }

bool CScratch::DropPayloadAt(CGUIDragonDrop* drag, int x, int y) { return m_input->DropPayloadAt(drag, x, y); }

bool CScratch::CanDropPayloadAt(CGUIDragonDrop* drag, int x, int y) { return m_input->CanDropPayloadAt(drag, x, y); }

bool CScratch::DropOnAddCrateButton(CGUIDragonDrop* drag) { return m_input->DropOnAddCrateButton(drag); }

void CScratch::Update() { m_input->Update(); }

void CScratch::OnSleep() { m_input->OnSleep(); }

void CScratch::SetBatteryWarning(bool shown, int percent) { m_input->SetBatteryWarning(shown, percent); }

bool CScratch::IsBatteryWarningShown() const { return m_input->IsBatteryWarningShown(); }

CGUIElement* CScratch::GetCapturedElement() const { return m_input->GetCapturedElement(); }

CGUIElement* CScratch::GetDragHoverElement() const { return m_input->GetDragHoverElement(); }

int CScratch::GetLastMouseModifiers() const { return m_input->GetLastMouseModifiers(); }

// ---- Helpers

bool CScratch::FindButtonState(const char* name, bool* on)
{
    CGUIElement* button = Find(name);
    // A false return leaves *on as it was, so a caller can set its default there beforehand.
    if (!button || !on)
        return false;
    *on = m_gui->GetState(button);
    return true;
}

// The caller chooses what a missing widget counts as, so a layout without the button still gives a
// definite answer. Use FindButtonState where missing and off must be told apart.
bool CScratch::ButtonState(const char* name, bool missing)
{
    CGUIElement* button = Find(name);
    return button ? m_gui->GetState(button) : missing;
}

// Changes only how the button looks and sends no message itself; ClickButton is the one that also
// sets off the button's action. False means that there is no such widget.
bool CScratch::SetButton(const char* name, bool on)
{
    CGUIElement* button = Find(name);
    if (!button)
        return false;
    m_gui->SetState(button, on);
    m_gui->Redraw(button);
    return true;
}

// Being visible is not enough: the library must also be attached, and a missing widget counts as
// not shown.
bool CScratch::IsMainLibraryShown()
{
    CGUIElement* library = Find("Main Library");
    return library && m_gui->IsVisible(library) && m_gui->IsAttached(library);
}

// Acts as if the user had pressed the button. The state is set before the message goes out, so a
// handler that reads the widget sees the new value, and finalState is applied afterwards. With
// state true and finalState false, the event carries 1 and the button ends unlit.
void CScratch::ClickButton(CGUIElement* button, bool state, bool finalState)
{
    if (!button)
        return;
    m_gui->SetState(button, state);
    SendAppMessage(m_gui->GetEvent(button), state, button);
    m_gui->SetState(button, finalState);
}

// Sends a press and then a release, for events that stand for a momentary button; without the 0
// the event would look held down.
void CScratch::PulseUserIO(int event, int deck)
{
    SendUserIOInt(event, deck, 1, kDefaultDecks, false);
    SendUserIOInt(event, deck, 0, kDefaultDecks, false);
}

// With the option bit, key 0 pulses kLoopNext and any other key kLoopPrevious. Without it, key 0
// sends kLoopOut and any other key kLoopIn, as a press with no release.
void CScratch::SendLoopKey(int key, int modifiers, int deck)
{
    if (modifiers & kOptionKey)
        PulseUserIO(key == 0 ? kLoopNext : kLoopPrevious, deck);
    else
        SendUserIOInt(key != 0 ? kLoopIn : kLoopOut, deck, 1, kDefaultDecks, false);
}

// A version passed in wins over the one the link reports, and extra counts only together with it:
// version 0x102 with extra 3 reads "0x00000102 3". With neither source the text stays empty, which
// clears the box.
void CScratch::UpdateFirmwareText(uint32_t version, uint32_t extra)
{
    char text[64] = "";
    if (version) {
        if (extra)
            std::snprintf(text, sizeof text, "0x%08x %u", unsigned(version), unsigned(extra));
        else
            std::snprintf(text, sizeof text, "0x%08x", unsigned(version));
    } else if (m_hardware->HasLink() && m_hardware->GetFirmwareVersion()) {
        std::snprintf(text, sizeof text, "0x%08x", unsigned(m_hardware->GetFirmwareVersion()));
    }
    CGUIElement* box = Find("Firmware Version");
    if (!box)
        return;
    m_gui->SetText(box, WidenLatin1(text).c_str());
    // The redraw is asked for only when the caller passed no version.
    if (!version)
        m_gui->Redraw(box);
}

// Brings one deck's loop widgets in line with the deck's state. It reads everything afresh from
// the deck port, so it can be called after any loop change. A deck outside 0 to 3 or without a
// decoder is ignored.
void CScratch::UpdateLoopPanel(int deck)
{
    if (deck < 0 || deck > 3 || !m_decks->HasDecoder(deck))
        return;
    const bool engaged = m_decks->IsLoopEngaged(deck);
    // The value is 1 only for an engaged loop whose length in beats is exactly 0.
    PostAppMessage(deck == 0 ? kLoopActiveA : kLoopActiveB, engaged && m_decks->GetLoopLengthBeats(deck) == 0.0, this);
    const bool b = deck != 0;
    if (CGUIElement* current = Find(b ? "Current Loop Button B" : "Current Loop Button A")) {
        const int slot = m_decks->GetCurrentLoopSlot(deck);
        // Slots count from 0 but are shown from 1. Through FormatLoopSlot, slot 0 reads "1", slot
        // 8 reads "9", and slot 9, with the value 10, reads "A".
        m_gui->SetValue(current, float(slot + 1));
        // The base colour tells three states apart: entry 74 for an engaged loop, entry 75 for a
        // valid one that is not engaged, and 0 for none. A locked loop in slots 0 to 8 replaces
        // the first colour only.
        uint32_t base = 0;
        if (engaged)
            base = m_gui->GetColor(74);
        else if (m_decks->IsLoopValid(deck))
            base = m_gui->GetColor(75);
        const uint32_t first = m_decks->IsLoopLocked(deck) && slot <= 8 ? m_gui->GetColor(77) : base;
        m_gui->SetColors(current, first, base);
        m_gui->Redraw(current);
    }
    SetButton(b ? "Loop Button B" : "Loop Button A", engaged);
    CGUIElement* in = Find(b ? "Loop In Adjust Button B" : "Loop In Adjust Button A");
    CGUIElement* out = Find(b ? "Loop Out Adjust Button B" : "Loop Out Adjust Button A");
    if (in && out) {
        if (!engaged) {
            // Blinking is turned off first, because an earlier call may have left it on while the
            // loop was engaged.
            m_gui->SetBlinking(in, false, false);
            m_gui->SetBlinking(out, false, false);
            // The in point is set and the out point is awaited: only the in button is lit. The
            // loop button is lit too, over the unlit state given to it above, so this must stay
            // after that call.
            if (m_decks->IsLoopInPending(deck)) {
                m_gui->SetState(in, true);
                m_gui->SetState(out, false);
                SetButton(b ? "Loop Button B" : "Loop Button A", true);
            } else {
                // With no point pending, both buttons show whether the deck still has a loop it
                // could go back to.
                const bool valid = m_decks->IsLoopValid(deck);
                m_gui->SetState(in, valid);
                m_gui->SetState(out, valid);
            }
        } else if (m_decks->IsLoopInAdjust(deck) || m_decks->IsLoopOutAdjust(deck)) {
            // While one end is being adjusted, that end blinks and the other is lit steadily. If
            // the deck reports both, the in end is taken.
            CGUIElement* adjusting = m_decks->IsLoopInAdjust(deck) ? in : out;
            CGUIElement* other = adjusting == in ? out : in;
            m_gui->SetState(adjusting, true);
            m_gui->SetBlinking(adjusting, true, true);
            m_gui->SetBlinking(other, false, false);
            m_gui->SetState(other, true);
        } else {
            // Engaged with no adjustment going on: both ends blink alike.
            for (CGUIElement* button : {in, out}) {
                m_gui->SetState(button, true);
                m_gui->SetBlinking(button, true, true);
            }
        }
    }
    if (CGUIElement* lock = Find(b ? "Lock Loop Button B" : "Lock Loop Button A")) {
        m_gui->SetState(lock, m_decks->IsLoopLocked(deck));
        m_gui->MarkDirty(lock);
    }
    // SAVE and LOCK share one place: SAVE while the deck has a loop that no saved loop holds yet, LOCK
    // otherwise (posted, so it lands after a cleared selection's own request for SAVE).
    const bool unsaved = m_decks->IsLoopValid(deck) && !m_decks->IsLoopLocked(deck) && !m_decks->IsLoopSaved(deck);
    // Indexed by deck, which the range test at the top keeps within 0 to 3. The value 1 asks for
    // SAVE and 0 for LOCK; the constructor sends 0 to all four panels as their start state.
    static constexpr int kPanels[] = {kAutoLoopPanelA, kAutoLoopPanelB, kAutoLoopPanelC, kAutoLoopPanelD};
    PostAppMessage(kPanels[deck], unsaved ? 1 : 0, this);
}

void CScratch::UpdatePlayDirectionButtons(int deck)
{
    const bool b = deck != 0;
    double v = m_decks->GetVelocity(deck);
    // When the slider exists, its value replaces the deck's velocity, so the buttons agree with
    // what is on screen.
    if (CGUIElement* slider = Find(b ? "Velocity Slider B" : "Velocity Slider A"))
        v = m_gui->GetValue(slider);
    // Slip logic turns both buttons off, and so does a velocity of exactly 0.
    const bool slip = m_decks->IsSlipLogicOn(deck);
    SetButton(b ? "Play Reverse B" : "Play Reverse A", v < 0 && !slip);
    SetButton(b ? "Play Forward B" : "Play Forward A", v > 0 && !slip);
}

// Sets the fine slider to span one percent either side of the given speed, taken without its sign:
// a value of 2 gives 1.98 to 2.02. The speed is also kept in m_lastFine, which the setup part is
// handed at construction.
void CScratch::SetFineSliderRange(CGUIElement* slider, float value, int deck)
{
    if (!slider)
        return;
    const float x = std::fabs(value);
    m_lastFine[deck == 0 ? 0 : 1] = x;
    m_gui->SetRange(slider, 1.01f * x, 0.99f * x);
    if (m_useFineSlider) {
        // The range is read back from the slider and the value placed relative to its middle. For
        // 2 the middle is 1.98 + 0.04 / 2 = 2, and 2 / 2 * 2 sets 2. A speed of 0 makes the middle
        // 0, and the test avoids that division.
        float high = 0, low = 0;
        m_gui->GetRange(slider, &high, &low);
        const float middle = (high - low) / 2.0f + low;
        m_gui->SetValue(slider, middle != 0.0f ? value / middle * x : x);
    } else {
        m_gui->SetValue(slider, x);
    }
}

// Shows the deck's speed without its direction. The slider is written and redrawn only when the
// value differs, so frequent calls cost little while the speed is steady.
void CScratch::SyncVelocitySlider(int deck)
{
    CGUIElement* slider = Find(deck == 0 ? "Velocity Slider A" : "Velocity Slider B");
    if (!slider || !m_decks->HasDecoder(deck))
        return;
    // Converted to float before the comparison, since the slider holds floats; against the deck's
    // double, a value that was just written could still look different.
    const float v = float(std::fabs(m_decks->GetVelocity(deck)));
    if (m_gui->GetValue(slider) != v) {
        m_gui->SetValue(slider, v);
        m_gui->Redraw(slider);
    }
}

namespace {
// These tables run in parallel: index i means the same range in the names, the factors and the
// messages of both decks, so entries must be added or moved in all of them together.
const char* const kRangeNamesA[5] = {"Range Half A", "Range 3345 A", "Range One A", "Range 4533 A", "Range Two A"};
const char* const kRangeNamesB[5] = {"Range Half B", "Range 3345 B", "Range One B", "Range 4533 B", "Range Two B"};
// The factors are symmetrical about 1: 0.5 is 1 / 2, and 0.7407407 is 1 / 1.35.
const float kRangeFactors[5] = {0.5f, 0.7407407f, 1.0f, 1.35f, 2.0f};
const int kRangeMessagesA[5] = {kRangeHalfA, kRange3345A, kRangeOneA, kRange4533A, kRangeTwoA};
const int kRangeMessagesB[5] = {kRangeHalfB, kRange3345B, kRangeOneB, kRange4533B, kRangeTwoB};
}  // namespace

// Lights the one button whose message matches and unlights the other four. A message that is not
// in this deck's table turns all five off, after which GetLitRangeFactor gives 1.
void CScratch::ShowVelocityRangeButtons(int message, int deck)
{
    const char* const* names = deck == 0 ? kRangeNamesA : kRangeNamesB;
    const int* messages = deck == 0 ? kRangeMessagesA : kRangeMessagesB;
    for (int i = 0; i < 5; ++i)
        SetButton(names[i], messages[i] == message);
}

// Reads the range back from the buttons themselves, so they are the place where the choice is
// kept. The first lit one wins; with none lit the factor is 1.
float CScratch::GetLitRangeFactor(int deck)
{
    const char* const* names = deck == 0 ? kRangeNamesA : kRangeNamesB;
    for (int i = 0; i < 5; ++i)
        if (ButtonState(names[i]))
            return kRangeFactors[i];
    return 1.0f;
}

// Absolute mode is what remains when the deck is neither internal nor relative. The decoder is
// tested first, so a deck without one is in none of the three modes.
bool CScratch::IsDeckInAbsoluteMode(int deck)
{
    return m_decks->HasDecoder(deck) && !m_decks->IsInternalMode(deck) && !m_decks->IsRelativeMode(deck);
}

bool CScratch::IsDeckInInternalMode(int deck) { return m_decks->HasDecoder(deck) && m_decks->IsInternalMode(deck); }

bool CScratch::IsDeckInRelativeMode(int deck) { return m_decks->HasDecoder(deck) && m_decks->IsRelativeMode(deck); }

// Loads the next usable song of the deck's source list, or of the library's track list when the
// deck has none, and wraps at the end. Returns the song on the deck afterwards, which may still be
// the old one; null means that there was no list or that the deck is empty.
CSongInfo* CScratch::LoadNextSong(int deck)
{
    CDeckSourceList* list = m_decks->GetDeckSourceList(deck);
    if (!list)
        list = m_gui->GetLibraryTrackList();
    if (!list)
        return nullptr;
    const std::vector<CSongInfo*> songs = m_gui->GetShownSongs(list);
    CSongInfo* own = m_decks->GetSong(deck);
    const int count = int(songs.size());
    // Stays -1 when the deck's song is not in the list, so the search below begins at index 0.
    int at = -1;
    for (int i = 0; i < count; ++i)
        if (songs[size_t(i)] == own) {
            at = i;
            break;
        }
    // At most one full round. With four songs and the deck's own at index 2, the order is 3, 0, 1,
    // and then 2, which ends the search. An empty list never enters the loop, so the remainder by
    // count is never taken with 0.
    for (int tries = 0; tries < count; ++tries) {
        CSongInfo* song = songs[size_t((at + 1 + tries) % count)];
        if (!song || song == own)
            break;
        if (m_decks->IsSongExcludedFromDatabase(song))
            continue;
        // A load can fail, so success is judged by what the deck holds afterwards. If it is empty
        // or still has the old song, the next entry is tried.
        m_decks->LoadSongToDeck(deck, song, list, 1);
        if (m_decks->GetSong(deck) && m_decks->GetSong(deck) != own)
            break;
    }
    // Sent even if nothing was loaded.
    SendAppMessage(kUpdateVisiblePlaylists, 0, this);
    return m_decks->GetSong(deck);
}

// Mirrors LoadNextSong but does not wrap: from the first song there is nothing before it, and the
// deck keeps what it has.
CSongInfo* CScratch::LoadPreviousSong(int deck)
{
    CDeckSourceList* list = m_decks->GetDeckSourceList(deck);
    if (!list)
        list = m_gui->GetLibraryTrackList();
    if (!list)
        return nullptr;
    const std::vector<CSongInfo*> songs = m_gui->GetShownSongs(list);
    CSongInfo* own = m_decks->GetSong(deck);
    // Starting at the size means that a deck whose song is not in the list begins with the last
    // entry. With the own song at index 2, entries 1 and 0 are tried.
    int at = int(songs.size());
    for (int i = 0; i < int(songs.size()); ++i)
        if (songs[size_t(i)] == own) {
            at = i;
            break;
        }
    for (int index = at - 1; index >= 0; --index) {
        CSongInfo* song = songs[size_t(index)];
        if (!song || song == own)
            break;
        if (m_decks->IsSongExcludedFromDatabase(song))
            continue;
        m_decks->LoadSongToDeck(deck, song, list, 1);
        if (m_decks->GetSong(deck) && m_decks->GetSong(deck) != own)
            break;
    }
    SendAppMessage(kUpdateVisiblePlaylists, 0, this);
    return m_decks->GetSong(deck);
}

// Puts together one prompt for two matters, backups that are due and library damage not yet seen.
// With neither, only the check box is updated and no prompt is shown.
void CScratch::CheckBackupAge()
{
    const char16_t* names[64];
    const int count = m_library->GetDrivesDueForBackup(names, 64);
    const char16_t* damagedNames[64];
    const int damaged = m_library->GetDrivesWithUnseenDamage(damagedNames, 64);
    // The backup box shows the user's choice (ticked unless they unticked it) whether or not the prompt
    // shows: the exit screen's Yes stores the box's state as that choice.
    if (CGUIElement* checkbox = Find("AutoBackup Checkbox")) {
        m_gui->SetState(checkbox, true);
        m_gui->ReadPreference(checkbox, u"Database_Backup", 1);
    }
    if (count <= 0 && damaged <= 0)
        return;
    // Reads no more than 64 names whatever count it is given, because the arrays hold no more, and
    // treats a null name as empty text.
    auto join = [](const char16_t* const* list, int n) {
        std::u16string joined;
        for (int i = 0; i < n && i < 64; ++i) {
            if (i)
                joined += u", ";
            joined += list[i] ? list[i] : u"";
        }
        return joined;
    };
    std::u16string text;
    if (count > 0) {
        if (count == 1)
            text = u"Your Nuvio library backup on ";
        text += join(names, count) + u" is more than one week old.";
    }
    // Damage read at a start is told before any backup may replace the last whole one; the answer to
    // this screen counts as seen.
    if (damaged > 0) {
        // Two spaces part the damage sentence from the backup sentence when both are there.
        if (!text.empty())
            text += u"  ";
        text += u"The library file on " + join(damagedNames, damaged) + u" was damaged: see Damage report.txt.";
    }
    CGUIElement* box = Find("AutoBackup Message Box 1");
    if (box)
        m_gui->SetText(box, text.c_str());
    // Counts as shown only if the box that carries the text exists. Once set it survives later
    // calls, until AcknowledgeShownDamage clears it.
    m_damageShown = m_damageShown || (box && damaged > 0);
    SendAppMessage(kShowAutoBackupPrompt, 1, this);
}

void CScratch::RequestBackups() { m_library->RequestBackups(); }

// Marks the damage as seen only if its text really was put on screen, so damage that the user had
// no chance to read is reported again.
void CScratch::AcknowledgeShownDamage()
{
    if (m_damageShown)
        m_library->AcknowledgeLibraryDamage();
    m_damageShown = false;
}

// Sends 1 for the press and 0 for the release, so every press needs a second call with released
// set.
void CScratch::SendTempCue(int deck, bool released)
{
    SendUserIOInt(kCue, deck, released ? 0 : 1, kDefaultDecks, false);
}

// Works only on screen 1 with the library present. The Prepare button blinks only if the focused
// element took the key, so the blink confirms that something was done.
void CScratch::AddSelectionToPrepare()
{
    if (GetCurrentScreen() != 1 || !Find("Main Library"))
        return;
    if (SendKeyToFocus(272, 0))
        BlinkPrepareButton();
}

void CScratch::BlinkPrepareButton()
{
    // Adds to the counter instead of setting it, so requests that come close together add up.
    if (CGUIElement* prepare = Find("Prepare Button"))
        m_gui->SetCounter(prepare, m_gui->GetCounter(prepare) + 1);
}

// Puts the setup screen into its disconnected form: MIDI assignment off, the MIDI tab hidden and
// the vinyl control tab still shown. OnConnected is the counterpart.
void CScratch::ResetHardwareSetup()
{
    SetButton("Midi Assign Button", false);
    SendAppMessage(kMIDIAssign, 0, this);
    if (CGUIElement* tabs = Find("Tabbed Setup")) {
        m_gui->ShowTab(tabs, kMidiTab, false);
        m_gui->ShowTab(tabs, kVinylControlTab, true);
    }
    m_gui->SetHardwareConnected(false);
}

// Static, since the link takes a plain function and a pointer. That pointer must be the CScratch
// object given to InstallEventCallback; null is ignored.
void CScratch::OnHardwareEvent(int event, void* applicationObject)
{
    auto* self = static_cast<CScratch*>(applicationObject);
    if (!self)
        return;
    // The link calls from its own thread: the widgets are only touched on the main thread, where the
    // hardware task delivers the event at its next pass.
    if (!gTaskList || !gTaskList->IsOwnerThread()) {
        // The event is stored before the trigger, with release order, so the pass that the trigger
        // starts can find it. There is one slot only: a second event before that pass replaces the
        // first.
        self->m_pendingHardwareEvent.store(event, std::memory_order_release);
        self->m_hardwareTask->Trigger();
        return;
    }
    self->HandleHardwareEvent(event);
}

void CScratch::HandleHardwareEvent(int event)
{
    m_gui->ShowInterfaceWarning(event == 2 ? u"Device Startup Failed" : u"HARDWARE DISCONNECTED");
    if (event == 1) {
        m_linkActive = false;
    } else {
        m_linkActive = true;
        ResetHardwareSetup();
    }
    const int type = GetHardwareType();
    // Types above 4 are passed as 0, so type 4 goes through as it is and type 5 becomes 0. Without
    // a link the type is already 0.
    m_decks->ApplyLinkSetup(type <= 4 ? type : 0);
    UpdateFirmwareText(0, 0);
    ResetHardwareSetup();
}

// Writes one character and the terminator, so text needs room for two. The fraction is dropped:
// 3.0 and 3.9 both give "3". Values from 10 up, and negative ones, give "A".
void CScratch::FormatLoopSlot(char16_t* text, float value)
{
    if (!text)
        return;
    text[0] = value >= 0.0f && value < 10.0f ? char16_t(u'0' + int(std::fabs(value))) : u'A';
    text[1] = 0;
}

void CScratch::SetLinkActive()
{
    m_linkActive = true;
    ResetHardwareSetup();
}

// Installs the same callback as at start-up again, so hardware events keep reaching this object
// after the computer has slept.
void CScratch::OnWake() { m_hardware->InstallEventCallback(&CScratch::OnHardwareEvent, this); }

void CScratch::OnScreenEnter(int screen)
{
    // The mode is read once, so both decisions below rest on the same answer.
    const bool connected = IsControllerConnected(GetControllerMode());
    if (screen == 1 && connected) {
        m_fineTaskA->Start();
        m_fineTaskB->Start();
    }
    if (!connected && (screen == 1 || screen == 2) && !m_backgroundStopped) {
        // Batch analysis runs only without a controller, on screen 1 or 2, and while
        // m_backgroundStopped is not set. Any other screen stops it, so each change of screen
        // settles it anew.
        m_hardware->SetBatchAnalysersRunning(true);
    } else {
        m_hardware->SetBatchAnalysersRunning(false);
    }
}

void CScratch::OnScreenLeave(int screen)
{
    // Whatever the mode is now: the controller may have gone while the screen showed, and a task
    // started on entering must not outlive the screen.
    if (screen == 1) {
        m_fineTaskA->Stop(false);
        m_fineTaskB->Stop(false);
    }
}

// Brings the screens and decks in line with a controller that has just come up. The flags go
// unchanged into kChangeModeRequest, after the deck modes have been sent.
void CScratch::OnConnected(int flags)
{
    m_gui->RefreshHardwareControls(0);
    m_gui->RefreshHardwareControls(1);
    static const char* const kModeButtons[6] = {"Internal Mode Button A", "Relative Mode Button A",
                                                "Absolute Mode Button A", "Internal Mode Button B",
                                                "Relative Mode Button B", "Absolute Mode Button B"};
    static const int kModeMessages[6] = {kInternalModeA, kRelativeModeA, kAbsoluteModeA,
                                         kInternalModeB, kRelativeModeB, kAbsoluteModeB};
    // The lit buttons hold the chosen deck modes, so the message of each lit one is sent again to
    // pass the choice on.
    for (int i = 0; i < 6; ++i)
        if (ButtonState(kModeButtons[i]))
            SendAppMessage(kModeMessages[i], 0, this);
    for (const char* pad : {"Pad A", "Pad B"})
        if (CGUIElement* element = Find(pad))
            m_gui->SetPadOption(element, kPadHardwareType, GetHardwareType());
    m_gui->RefreshRecordingPanel();
    if (ButtonState("Hardware Button"))
        SendAppMessage(kDV57PanelMode, 0, this);
    SendAppMessage(kChangeModeRequest, flags, this);
    if (CGUIElement* tabs = Find("Tabbed Setup")) {
        // Both tabs are shown now; ResetHardwareSetup leaves only the vinyl control one.
        m_gui->ShowTab(tabs, kMidiTab, true);
        m_gui->ShowTab(tabs, kVinylControlTab, true);
    }
    SetButton("Midi Assign Button", false);
    m_gui->SetHardwareConnected(true);
}

void CScratch::OnDisconnected() { m_hardware->StopComputerOutput(); }
