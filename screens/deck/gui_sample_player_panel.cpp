/*
 * Ties the named widgets of the sampler panel to the sample player, and lets songs be dropped into
 * its slots. The controller looks widgets up by name each time it needs them, so a layout may lack
 * some of them and the steps for those are skipped. Messages enter through Receive, which handles
 * the ones for the whole panel and passes a slot's to HandleSlotMessage. The other way, Run calls
 * Update, which reads the player's state and writes it into the widgets; the first Run does the
 * set-up before that. The drop target works on its own and loads dragged songs into consecutive
 * slots, starting at its own.
 */
#include "screens/deck/gui_sample_player_panel.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "deck/buffer_reader.h"
#include "deck/sample_player.h"
#include "foundation/lock.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_knob.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "gui/skin_images.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_info_display.h"
#include "screens/deck/gui_level_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The messages the panel's widgets send, registered for the controller's whole life.
constexpr int kMessages[] = {kPlaySamplePlayer,
                             kStopSamplePlayer,
                             kSamplePlayerAutoGain,
                             kSamplePlayerTriggerMode,
                             kSamplePlayerHoldMode,
                             kSamplePlayerLoopMode,
                             kSamplePlayerStartStopMode,
                             kSamplePlayerSyncMode,
                             kChangedSongOnSamplePlayer,
                             kResetSamplerGainKnob,
                             kClickedOnInfoDisplay,
                             kSamplePlayerGain,
                             kAutogainTargetMenu,
                             kCloseMenu,
                             kSamplePlayerPitchSlider,
                             kSamplePlayerPitchMinus,
                             kSamplePlayerPitchPlus,
                             kSamplePlayerPitchNudgeDown,
                             kSamplePlayerPitchNudgeUp,
                             kSamplePlayerKeyLock,
                             kSamplePlayer1Cue,
                             kSamplePlayer1Cue + 1,
                             kSamplePlayer1Cue + 2,
                             kSamplePlayer1Cue + 3,
                             kSamplePlayer1Cue + 4,
                             kSamplePlayer1CueStartFrom,
                             kSamplePlayer1CueStartFrom + 1,
                             kSamplePlayer1CueStartFrom + 2,
                             kSamplePlayer1CueStartFrom + 3,
                             kSamplePlayer1CueStartFrom + 4,
                             kSamplePlayerLevelSlider,
                             kSamplePlayerPlayFromPrev,
                             kSamplePlayerPlayFromNext,
                             kSamplePlayerMasterMute,
                             kSamplePlayerMasterMuteMomentary,
                             kSamplePlayerMute,
                             kSamplePlayerMuteMomentary,
                             kSamplePlayerOutputSelectMaster,
                             kMidi_Load_Song_TESSEL};

// The names of a slot's widgets, each followed by " N".
constexpr const char16_t* kSlotWidgets[] = {u"Sample Player Slot",
                                            u"Sample Player Overview",
                                            u"Sample Player Info",
                                            u"Sample Player Play",
                                            u"Sample Player Gain Knob",
                                            u"Sample Player Level Slider",
                                            u"Sample Player Pitch Slider",
                                            u"Sample Player Level",
                                            u"Sample Player Buffer Meter",
                                            u"Sample Player Progress Bar",
                                            u"Sample Player Mute",
                                            u"Sample Player Loop",
                                            u"Sample Player OneShot",
                                            u"Sample Player Momentary",
                                            u"Sample Player Toggle",
                                            u"Sample Player Sync Mode",
                                            u"TESSEL Play From Display",
                                            u"Sample Player Pitch Minus",
                                            u"Sample Player Pitch Plus",
                                            u"Sample Player Keylock",
                                            u"Sample Player Play From Prev",
                                            u"Sample Player Play From Next",
                                            u"Sample Player Output Master",
                                            u"Sample Player Stop",
                                            u"Sample Player Load"};

// The same text as the base name of the slots' gain knobs, but used without a number: this name
// alone is the master knob, and with " 1" after it the knob of the first slot.
constexpr const char16_t* kMasterGainKnob = u"Sample Player Gain Knob";
constexpr const char16_t* kPanKnob = u"Sample Player Pan Knob";
constexpr const char16_t* kMasterMute = u"Sample Player Master Mute";
constexpr const char16_t* kPanelWindow = u"SamplePlayer Window";
constexpr const char16_t* kMasterStrip = u"Sample Player Master Strip";

// The eject icons every panel shares: [0] on a stopped slot's black, [1] on a playing slot's colour.
CGUIImage* g_ejectIcons[2] = {nullptr, nullptr};
// Goes with the shared icon pointers into each acquire and release. A controller acquires both
// icons when made and releases both when destroyed, so the calls must stay paired.
CLock g_ejectLock;

// Gives "Sample Player Info 3" for the base "Sample Player Info" and 3. Digits and the space are
// ASCII, so widening each char by itself is enough.
std::u16string Numbered(const char16_t* base, int n)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, " %d", n);
    std::u16string name = base;
    for (const char* c = digits; *c; ++c)
        name.push_back(char16_t(*c));
    return name;
}

// Cue and slot both count from 1 here, and the cue stands right against its word: cue 2 of the
// first slot is "Sample Player Start From Cue2 1".
std::u16string CueName(int cue, int n)
{
    char text[64];
    std::snprintf(text, sizeof text, "Sample Player Start From Cue%d %d", cue, n);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Null goes in and comes out as null, and so does an element of another type, so callers need one
// test for "not there" and "not the right kind".
template <class T>
T* As(CGUIElement* element)
{
    return dynamic_cast<T*>(element);
}

// Loads `song` into `slot` stopped. Returns: false when the song can never play in a slot.
bool LoadIntoSlot(CSamplePlayerManager* player, CSongInfo* song, int slot)
{
    // Tested first, so a refused song leaves the slot and what it plays untouched.
    if (song->GetFileType() == 7)
        return false;
    song->SetInLibrary(true);
    // `true` stops the slot, as in the kStopSamplePlayer case, before its song is exchanged.
    player->Trigger(true, slot);
    player->LoadSongToSlot(song, slot);
    return true;
}

}  // namespace

// ---- Controller

CGUISamplePlayerManager::CGUISamplePlayerManager(CSamplePlayerManager* player)
    : m_player(player), m_slotCount(CSamplePlayerManager::kSlotCount)
{
    SetName(u"GUI Sample Player Manager");
    // A player that reports no slots, or no player at all, leaves the standard count. The number
    // is fixed from here on, so code that calls the player for a slot checks it against the
    // player's own count as well.
    if (CSamplePlayerManager* p = Player())
        m_slotCount = p->GetSlotCount() > 0 ? p->GetSlotCount() : CSamplePlayerManager::kSlotCount;
    g_ejectLock.Lock();
    const SkinImageData* eject = FindSkinImage(u"bTESSEL_Eject.png");
    // Released before the two calls below, because they are given the same lock.
    g_ejectLock.Unlock();
    CGUIImage::AcquireShared(&g_ejectIcons[0], eject, kStoppedBackground, &g_ejectLock);
    CGUIImage::AcquireShared(&g_ejectIcons[1], eject, kPlayingBackground, &g_ejectLock);
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
    // The task starts last, when the icons and the message registrations it relies on are in
    // place.
    Start();
}

CGUISamplePlayerManager::~CGUISamplePlayerManager()
{
    // The messages go first, so that none is delivered to a controller that is being taken apart.
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
    // The slot overviews were given the sample player's song message at set-up; the layout deletes
    // them later without knowing it.
    for (int slot = 0; slot < m_slotCount; ++slot)
        if (auto* overview = As<CGUIBufferOverview>(FindSlot(u"Sample Player Overview", slot)))
            UnregisterFromAppMessage(kChangedSongOnSamplePlayer, overview);
    // The task stops before the icons are released, since UpdateSlot hands them to the info
    // displays.
    CTask::Stop(false);
    CGUIImage::ReleaseShared(&g_ejectIcons[0], &g_ejectLock);
    CGUIImage::ReleaseShared(&g_ejectIcons[1], &g_ejectLock);
}

CSamplePlayerManager* CGUISamplePlayerManager::Player() const
{
    // The player given at construction wins. Without one the global manager is asked on each call,
    // so a player that appears later is found; the result can be null, also when the global one is
    // of another type.
    return m_player ? m_player : dynamic_cast<CSamplePlayerManager*>(GetSamplePlayerPlayerManager());
}

CGUIElement* CGUISamplePlayerManager::Find(const char16_t* name) const
{
    return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr;
}

CGUIElement* CGUISamplePlayerManager::FindSlot(const char16_t* base, int slot) const
{
    // Slots count from 0 in the code and from 1 in the widget names: slot 0 is the widget ending
    // in " 1".
    return Find(Numbered(base, slot + 1).c_str());
}

CGUIButton* CGUISamplePlayerManager::SlotButton(const char16_t* base, int slot) const
{
    return As<CGUIButton>(FindSlot(base, slot));
}

int CGUISamplePlayerManager::SlotOf(const void* sender) const
{
    // Must come before the search: a widget missing from the layout is found as null, which would
    // equal a null sender and name a slot by mistake.
    if (!sender)
        return -1;
    // Compares addresses alone and does not look into the sender, so a pointer to something other
    // than a widget does no harm here. The cost is a name search for each widget of each slot
    // until one matches.
    for (int slot = 0; slot < m_slotCount; ++slot) {
        for (const char16_t* base : kSlotWidgets)
            if (FindSlot(base, slot) == sender)
                return slot;
        // The cue buttons carry two numbers in their names, so they are not in the kSlotWidgets
        // list.
        for (int cue = 1; cue <= 5; ++cue)
            if (Find(CueName(cue, slot + 1).c_str()) == sender)
                return slot;
    }
    return -1;
}

// Accepts null for a button the layout does not have. A button already in the wanted state is not
// marked dirty, so calling this on every update causes no needless redrawing.
void CGUISamplePlayerManager::SetLit(CGUIButton* button, bool on)
{
    // A held button keeps the state its press gave it: its release sends that state, and a refresh
    // between the press and the release would otherwise undo the click.
    if (button && !button->IsHeld() && button->GetState() != on) {
        button->SetState(on);
        button->SetDirty(true);
    }
}

bool CGUISamplePlayerManager::IsAttached()
{
    CGUIElement* window = Find(kPanelWindow);
    return window && window->IsAttached();
}

// Urgent while the set-up is still owed, even if the panel's window is not up yet, and as long as
// the window is attached; negative otherwise, as there is nothing on screen to refresh.
float CGUISamplePlayerManager::GetPriority(uint32_t) { return (m_setUpPending || IsAttached()) ? 1.0f : -1.0f; }

void CGUISamplePlayerManager::Run()
{
    SetTimeStamp(0);
    if (m_setUpPending) {
        // Cleared before the set-up runs, so the set-up is not started a second time by something
        // it sets off itself.
        m_setUpPending = false;
        Initialise();
    }
    Update();
}

bool CGUISamplePlayerManager::Drop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!drag || !point)
        return false;
    // Answers whether the point lies to the left of some slot's right edge; the vertical position
    // is not looked at and nothing is loaded. The loading is done by CGUISamplePlayerTarget::Drop.
    for (int slot = 0; slot < m_slotCount; ++slot)
        if (CGUIElement* area = FindSlot(u"Sample Player Slot", slot))
            if (point->h < area->GetBounds().right)
                return true;
    return false;
}

std::u16string CGUISamplePlayerManager::PlayFromName(int cue, int loop)
{
    char text[32];
    // A valid cue goes before a loop, so a caller that wants the loop's name passes -1 as the cue.
    // Cue 2 gives "cue 3", cue -1 with loop 0 gives "loop 1", and -1 for both gives "start".
    if (cue >= 0 && cue <= 4)
        std::snprintf(text, sizeof text, "cue %d", cue + 1);
    else if (loop >= 0)
        std::snprintf(text, sizeof text, "loop %d", loop + 1);
    else
        std::snprintf(text, sizeof text, "start");
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool CGUISamplePlayerManager::SplitRow(bool split, int slotWidth, int rowWidth, int margin)
{
    // The margin keeps the row from flickering between its two forms. With a row of 200 and a
    // margin of 10, an unsplit row splits at a slot width of 199 and joins again at 210; at 205 it
    // stays as it is.
    return split ? slotWidth < rowWidth + margin : slotWidth < rowWidth;
}

void CGUISamplePlayerManager::ApplyMasterGain(float value)
{
    CSamplePlayerManager* player = Player();
    auto* knob = As<CGUIKnob>(Find(kMasterGainKnob));
    if (!player || !knob)
        return;
    const int range = int(knob->GetRangeHigh());
    // The knob has two scales that meet at 0. Below 0 it is linear: with a range of 12, -12 gives
    // gain 0 and -6 gives 0.5. From 0 up the value is taken as decibels. The test of the range
    // keeps a knob without one from dividing by zero. Update holds the reverse of this sum, so the
    // two must change together.
    if (value < 0 && range > 0)
        player->SetMasterGainLinear(float(value + range) / float(range));
    else
        player->SetMasterGainDb(value);
    knob->SetDirty(true);
}

void CGUISamplePlayerManager::ChooseMasterStripLayout()
{
    CGUIElement* slot = FindSlot(u"Sample Player Slot", 0);
    CGUILayoutContainer* strip = Find(kMasterStrip) ? Find(kMasterStrip)->AsLayoutContainer() : nullptr;
    if (!slot || !strip)
        return;
    // The height of the first slot stands for them all.
    const int h = slot->GetLayoutHeight();
    // A height of 75 gives the horizontal strip, 76 to 130 the second vertical one, and 131 or
    // more the full vertical one.
    const int wanted = h < 76    ? kSamplePlayerMainStripHorizontalLayout1
                       : h < 131 ? kSamplePlayerMainStripVerticalLayout2
                                 : kSamplePlayerMainStripVerticalLayout;
    // Sent just when the strip shows another layout, so calling this again costs no new layout.
    if (strip->GetCurrentActionMessage() != wanted)
        SendAppMessage(wanted, 1, this);
}

void CGUISamplePlayerManager::UpdateModeButtons()
{
    CSamplePlayerManager* player = Player();
    if (!player)
        return;
    for (int slot = 0; slot < m_slotCount; ++slot) {
        // One mode is compared with four buttons, so at most one of them is lit per slot. Setting
        // all four each time is what puts out the button of the previous mode.
        const int mode = player->GetPlayMode(slot);
        SetLit(SlotButton(u"Sample Player OneShot", slot), mode == CSamplePlayerComponent::kTrigger);
        SetLit(SlotButton(u"Sample Player Momentary", slot), mode == CSamplePlayerComponent::kHold);
        SetLit(SlotButton(u"Sample Player Toggle", slot), mode == CSamplePlayerComponent::kToggle);
        SetLit(SlotButton(u"Sample Player Sync Mode", slot), mode == CSamplePlayerComponent::kSync);
    }
}

void CGUISamplePlayerManager::Initialise()
{
    // The rows are shown before the strip's layout is chosen, because that choice depends on the
    // height of a slot.
    SendAppMessage(kShowSamplePlayerPlayFromRow, 1, this);
    SendAppMessage(kShowSamplePlayerOverviewRow, 1, this);
    SendAppMessage(kShowSamplePlayerLevelMetersRow, 1, this);
    ChooseMasterStripLayout();
    SendAppMessage(kSamplePlayerCustomized, 0, this);
    CSamplePlayerManager* player = Player();
    for (int slot = 0; slot < m_slotCount; ++slot) {
        if (auto* overview = As<CGUIBufferOverview>(FindSlot(u"Sample Player Overview", slot))) {
            overview->SetVirtualPlayerManager(player);
            overview->SetDeckIndex(slot);
            // The overview's index is a slot number now. If it still listened for deck songs, a
            // change on deck 0 would be taken for one in slot 0. The destructor takes the new
            // registration back.
            UnregisterFromAppMessage(kChangedSongDeck, overview);
            RegisterForAppMessage(kChangedSongOnSamplePlayer, overview);
        }
        // The meter's own task is stopped because UpdateSlot gives it its level.
        if (auto* meter = As<CGUILevelMeter>(FindSlot(u"Sample Player Level", slot)))
            meter->CTask::Stop(false);
        if (auto* info = As<CGUIInfoDisplay>(FindSlot(u"Sample Player Info", slot))) {
            info->SetVirtualPlayerManager(player);
            info->SetDeckIndex(slot);
            // Stopped for the same reason: UpdateSlot calls this display's Update.
            info->CTask::Stop(false);
        }
        if (auto* knob = As<CGUIKnob>(FindSlot(u"Sample Player Gain Knob", slot))) {
            knob->SetGainMode(true);
            // From here on the knob is refreshed by UpdateSlot, not by a task of its own.
            knob->CTask::Stop(false);
        }
        // 0.5 is the slider value at which the pitch handler sets a speed of exactly 1.0.
        if (auto* pitch = As<CGUISlider>(FindSlot(u"Sample Player Pitch Slider", slot)))
            pitch->AddControlClickValue(0.5f, 0.5f);
    }
    if (auto* knob = As<CGUIKnob>(Find(kMasterGainKnob))) {
        // The stored value goes into the knob and from there to the player. Without the second
        // step the next Update would find the player's gain different and turn the knob back to
        // it.
        knob->ReadPreference(u"SamplePlayerMasterGain", 0);
        ApplyMasterGain(knob->GetValue());
    }
    UpdateModeButtons();
}

// Measures the first slot and the first row and applies the answer to the whole panel by one
// message. `pitch` picks the pitch row, else it is the play-from row.
void CGUISamplePlayerManager::UpdateSplit(bool pitch)
{
    CGUIElement* slot = FindSlot(u"Sample Player Slot", 0);
    CGUIElement* row = Find(pitch ? u"TESSEL Pitch Horizontal Row 1" : u"Sample Player Play From Row Horizontal 1");
    if (!slot || !row)
        return;
    // A reference, so that each kind of row keeps its own state and the assignment below writes
    // the right member. The old state also goes into SplitRow, which needs it for its margin.
    bool& flag = pitch ? m_pitchSplit : m_playFromSplit;
    const bool split = SplitRow(flag, slot->GetBounds().Width(), row->GetLayoutWidth(), pitch ? 10 : 5);
    if (split == flag)
        return;
    // Stored before the message goes out, so that the flag already holds the new form when the
    // layout reacts.
    flag = split;
    SendAppMessage(pitch ? kSplitTESSELPitchControls : kSplitTESSELPlayFromControls, split ? 1 : 0, this);
    // Splitting the pitch controls can change a slot's height, which is what the master strip's
    // layout is chosen by.
    if (pitch)
        ChooseMasterStripLayout();
}

void CGUISamplePlayerManager::UpdateSlot(int slot)
{
    CSamplePlayerManager* player = Player();
    // The panel may have more slots than the player; the widgets of the extra ones are left as
    // they are.
    if (!player || slot >= player->GetSlotCount())
        return;
    const bool playing = player->IsPlaying(slot);
    CSongInfo* song = player->GetSongInfo(slot);
    if (auto* info = As<CGUIInfoDisplay>(FindSlot(u"Sample Player Info", slot))) {
        info->Update();
        // The song is passed on just when it is another one, as this runs on every update.
        if (info->GetSong() != song)
            info->SetSong(song);
        const uint32_t background = playing ? kPlayingBackground : kStoppedBackground;
        if (info->GetBackgroundColor() != background)
            info->SetBackgroundColor(background);
        // The icon on its own: a title whose layout background is already the state's still needs it.
        info->SetIcon(g_ejectIcons[playing ? 1 : 0]);
    }
    SetLit(SlotButton(u"Sample Player Play", slot), playing);
    // One button stands for two kinds of change in its direction, the passing bend and the lasting
    // one; it is lit while either is active. `false` means down and `true` up.
    SetLit(SlotButton(u"Sample Player Pitch Minus", slot),
           player->IsPitchBendActive(false, slot) || player->IsPermanentPitchChangeActive(false, slot));
    SetLit(SlotButton(u"Sample Player Pitch Plus", slot),
           player->IsPitchBendActive(true, slot) || player->IsPermanentPitchChangeActive(true, slot));
    SetLit(SlotButton(u"Sample Player Keylock", slot), player->IsKeylock(slot));
    if (auto* level = As<CGUISlider>(FindSlot(u"Sample Player Level Slider", slot))) {
        const float gain = float(player->GetDeckGain(slot));
        // The gain comes back converted from the player, so the two are compared with a small
        // tolerance; an exact test could set and redraw the slider on every update.
        if (std::fabs(level->GetValue() - gain) > 1e-4f) {
            level->SetValue(gain);
            level->SetDirty(true);
        }
    }
    if (CGUIElement* knob = FindSlot(u"Sample Player Gain Knob", slot))
        knob->Update();
    if (auto* meter = As<CGUILevelMeter>(FindSlot(u"Sample Player Level", slot))) {
        if (playing) {
            // The meter covers -30 dB to 0 dB: -15 dB fills half of it, and anything above 0 dB is
            // held at full. A reading of -10000 leaves the meter where it was.
            const float peak = player->TakePeakLevelDb(slot);
            if (peak != -10000.0f)
                meter->SetLevel(std::clamp((peak + 30.0) / 30.0, 0.0, 1.0));
        } else {
            // A stopped slot gives no new peaks, so the bar has to be brought down here.
            meter->SetLevel(0.0);
        }
    }
    CBufferReader* reader = player->GetBufferReader(slot);
    // A reader without a song shows an empty bar.
    if (auto* fill = As<CGUIProgressBar>(FindSlot(u"Sample Player Buffer Meter", slot)))
        fill->SetProgress(reader && song ? reader->GetBufferFill() : 0.0f);
    if (auto* progress = As<CGUIProgressBar>(FindSlot(u"Sample Player Progress Bar", slot))) {
        float fraction = 0.0f;
        if (reader && song) {
            // Progress counts from the song's start point, not from the beginning of the file. For
            // a song of 180000 ms starting at 30000 the span is 150000, so position 105000 gives
            // 0.5. A position before the start is held at 0, and a start at or past the end leaves
            // 0 instead of dividing by nothing.
            const double start = song->ReadCuePoint(0).start;
            const double length = song->GetLengthMs() - start;
            if (length > 0)
                fraction = float(std::clamp((reader->GetPlayPositionMs() - start) / length, 0.0, 1.0));
        }
        progress->SetProgress(fraction);
    }
    if (CGUIElement* overview = FindSlot(u"Sample Player Overview", slot))
        overview->Update();
    SetLit(SlotButton(u"Sample Player Mute", slot), player->IsMuted(slot));
    SetLit(SlotButton(u"Sample Player Loop", slot), player->IsRepeat(slot));
    SetLit(SlotButton(u"Sample Player Output Master", slot), player->UsesManagerOutput(slot));
    // The buttons count cues from 1 and the player from 0. While a loop is chosen as the starting
    // place no cue button is lit, even if the player still holds a cue index.
    for (int cue = 1; cue <= 5; ++cue)
        SetLit(As<CGUIButton>(Find(CueName(cue, slot + 1).c_str())),
               player->GetLoopIndex(slot) < 0 && player->GetCueIndex(slot) == cue - 1);
}

void CGUISamplePlayerManager::Update()
{
    CSamplePlayerManager* player = Player();
    if (!player)
        return;
    // The reverse of ApplyMasterGain: with a range of 12 a gain of 0.5 comes out as 0.5 * 12 - 12
    // = -6, and from 0 dB up the decibels are shown as they are. This lets the knob follow a gain
    // that was changed elsewhere.
    if (auto* knob = As<CGUIKnob>(Find(kMasterGainKnob))) {
        const double db = player->GetMasterGainDb();
        const int range = int(knob->GetRangeHigh());
        const float shown = db < 0 ? float(player->GetSamplerGain() * range - range) : float(db);
        // The way there and back through the gain is not exact in floating point, and without the
        // tolerance the knob could creep or be redrawn all the time.
        if (std::fabs(knob->GetValue() - shown) > 1e-3f) {
            knob->SetValue(shown);
            knob->SetDirty(true);
        }
    }
    // The pan knob (0 left .. 1 right) sets the player's balance.
    if (auto* pan = As<CGUIKnob>(Find(kPanKnob)); pan && std::fabs(pan->GetValue() - player->GetPan()) > 1e-4f)
        player->SetPan(pan->GetValue());
    if (auto* mute = As<CGUIButton>(Find(kMasterMute)); mute && mute->IsVisible())
        SetLit(mute, player->IsMuted());
    UpdateModeButtons();
    // The bank indicators: A..D light for banks 0..3.
    for (int bank = 0; bank < 4; ++bank) {
        // Bank 2 gives "Sample Player Bank C Button".
        const std::u16string name = std::u16string(u"Sample Player Bank ") + char16_t(u'A' + bank) + u" Button";
        SetLit(As<CGUIButton>(Find(name.c_str())), player->GetBank() == bank);
    }
    UpdateSplit(true);
    for (int slot = 0; slot < m_slotCount; ++slot)
        UpdateSlot(slot);
    UpdateSplit(false);
    for (int slot = 0; slot < m_slotCount; ++slot) {
        auto* display = As<CGUIMessageBox>(FindSlot(u"TESSEL Play From Display", slot));
        if (!display || slot >= player->GetSlotCount())
            continue;
        const int loop = player->GetLoopIndex(slot);
        // A chosen loop hides the cue: the cue is passed as -1, since PlayFromName would otherwise
        // prefer it.
        const std::u16string name = PlayFromName(loop >= 0 ? -1 : player->GetCueIndex(slot), loop);
        const std::u16string shown = display->GetMessage();
        // A display that shows nothing is left empty; a name replaces just a text that is already
        // there and differs.
        if (!shown.empty() && shown != name) {
            display->SetMessage(name.c_str());
            display->SetDirty(true);
        }
    }
}

// Returns true for a message dealt with here and false for one that is not, or that others may
// want as well.
bool CGUISamplePlayerManager::Receive(int message, intptr_t value, void* sender)
{
    if (message == kAutogainTargetMenu) {
        // The level analysed songs are brought to: the slots' songs play at it too (item 5 is the
        // analyser's own 94 dB). The decks' knobs take it elsewhere.
        if (auto* menu = As<CGUIPopupMenu>(Find(u"Auto Gain Target")))
            for (int slot = 0; slot < m_slotCount; ++slot)
                if (auto* knob = As<CGUIKnob>(FindSlot(u"Sample Player Gain Knob", slot))) {
                    // The items count in steps of one decibel around item 5: item 5 gives an
                    // offset of 0, item 7 gives +2 and item 3 gives -2.
                    knob->SetGainOffset(float(menu->GetSelectedIndex() - 5));
                    // The same song is set again so that the new offset is applied to it.
                    knob->SetGainSong(knob->GetGainSong());
                }
        return false;
    }
    CSamplePlayerManager* player = Player();
    // The target level above is handled before this test because it concerns the knobs alone and
    // needs no player.
    if (!player || !player->IsEnabled())
        return false;
    switch (message) {
    case kSamplePlayerGain:
        if (auto* knob = As<CGUIKnob>(Find(kMasterGainKnob))) {
            ApplyMasterGain(knob->GetValue());
            return true;
        }
        return false;
    case kSamplePlayerMasterMute:
    case kSamplePlayerMasterMuteMomentary: {
        // A void pointer carries no type to check, so these messages must be sent with a
        // CGUIElement pointer; the cast after that does find out whether it is a button.
        auto* button = static_cast<CGUIElement*>(sender) ? As<CGUIButton>(static_cast<CGUIElement*>(sender)) : nullptr;
        if (!button)
            return false;
        // The ordinary button has switched itself already, so its state is the wish. The momentary
        // one turns the present mute round at each message, so a press and its release bring it
        // back to where it was.
        const bool on = message == kSamplePlayerMasterMute ? button->GetState() : !player->IsMuted();
        // The player already is as the button asks, which needs no second call.
        if (message == kSamplePlayerMasterMute && on == player->IsMuted())
            return true;
        player->SetMute(on);
        button->SetState(on);
        button->SetDirty(true);
        return true;
    }
    case kSamplePlayerAutoGain:
        // The player keeps no automatic gain of its own: its gain is the master knob's.
        return false;
    case kChangedSongOnSamplePlayer:
        // The value is the slot. The knob gets the song now in it, or whatever the player returns
        // for an empty slot.
        if (auto* knob = As<CGUIKnob>(FindSlot(u"Sample Player Gain Knob", int(value))))
            knob->SetGainSong(player->GetSongInfo(int(value)));
        return true;
    case kResetSamplerGainKnob:
        if (auto* knob = As<CGUIKnob>(FindSlot(u"Sample Player Gain Knob", int(value))))
            knob->SetValue(0.0f);
        return true;
    case kClickedOnInfoDisplay: {
        const int slot = SlotOf(sender);
        auto* info = As<CGUIInfoDisplay>(static_cast<CGUIElement*>(sender));
        if (slot < 0 || !info || info != FindSlot(u"Sample Player Info", slot))
            return false;
        // The click point travels in the value: v in the high half, h in the low 16 bits.
        const int x = int(int16_t(uint16_t(value & 0xFFFF)));
        // Just the last 16 pixels, where the eject icon is, empty the slot. With a right edge at
        // 300 a click at 285 ejects and one at 284 is left to others.
        if (x <= info->GetBounds().right - 16)
            return false;
        // Loading null empties the slot. The play button is put out at once and does not wait for
        // the next update.
        player->LoadSongToSlot(nullptr, slot);
        SetLit(SlotButton(u"Sample Player Play", slot), false);
        return true;
    }
    case kCloseMenu:
        // Claims the closing of the panel's own menu and leaves that of other menus alone. The
        // sender test also keeps a missing menu with a null value from passing when there is no
        // sender.
        return sender != nullptr && Find(u"Sample Player Customize Menu") == MessageObject<CGUIElement>(value);
    default:
        break;
    }
    // From here on the messages belong to one slot, and the sender is what tells which. Without a
    // known sender the message is not handled.
    const int slot = SlotOf(sender);
    if (slot < 0 || slot >= player->GetSlotCount())
        return false;
    return HandleSlotMessage(message, value, sender, slot);
}

// Needs a slot the player has and a sender that is a widget of that slot; Receive checks both. The
// sender is used below without a null test.
bool CGUISamplePlayerManager::HandleSlotMessage(int message, intptr_t value, void* sender, int slot)
{
    CSamplePlayerManager* player = Player();
    auto* element = static_cast<CGUIElement*>(sender);
    auto* button = As<CGUIButton>(element);
    const bool state = button && button->GetState();
    // Marks the sender for redrawing and gives the "handled" answer, so a case can end with it in
    // one statement.
    auto redraw = [element] {
        element->SetDirty(true);
        return true;
    };
    switch (message) {
    case kPlaySamplePlayer:
        // Neither the mouse bit nor a held button means a release, which hold mode needs to end
        // the sound. A press with Option stops the slot whatever its mode, and a plain press is
        // left to the play mode.
        if (!(value & kModMousePressed) && !(button && button->IsHeld()))
            player->TriggerByKey(false, slot);
        else if (value & kModOption)
            player->Trigger(true, slot);
        else
            player->TriggerByKey(true, slot);
        // A press need not start the slot and a release need not stop it, so the button shows what
        // the player made of it.
        if (button)
            button->SetState(player->IsPlaying(slot));
        return redraw();
    case kStopSamplePlayer:
        // Acts on the press; the message of the release is accepted without doing anything.
        if (!state)
            return true;
        player->Trigger(true, slot);
        button->SetState(false);
        return redraw();
    case kSamplePlayerTriggerMode:
    case kSamplePlayerHoldMode:
    case kSamplePlayerStartStopMode:
    case kSamplePlayerSyncMode:
        // The start-stop message is the one left over at the end of the chain and gives kToggle. A
        // fifth mode needs a test of its own before that.
        player->SetPlayMode(message == kSamplePlayerTriggerMode ? CSamplePlayerComponent::kTrigger
                            : message == kSamplePlayerHoldMode  ? CSamplePlayerComponent::kHold
                            : message == kSamplePlayerSyncMode  ? CSamplePlayerComponent::kSync
                                                                : CSamplePlayerComponent::kToggle,
                            slot);
        UpdateModeButtons();
        return true;
    case kSamplePlayerLoopMode:
        player->SetRepeat(state, slot);
        return redraw();
    case kSamplePlayerPitchSlider:
        if (auto* slider = As<CGUISlider>(element)) {
            // An upright slider reads inverted, as a turntable's pitch fader: pulled down it plays faster.
            // One lying across the panel speeds up to the right, toward its "+" button.
            const double value = slider->GetValue();
            // With a slider from 0 to 1, an upright one at 0.25 reads as 0.75 and gives 1 + 0.5 *
            // kPitchRange. One lying flat at 0.25 reads as 0.25 and gives 1 - 0.5 * kPitchRange.
            const double pitch =
                slider->IsHorizontal() ? value : slider->GetRangeLow() + slider->GetRangeHigh() - value;
            player->SetVelocity(1.0 + (pitch - 0.5) * 2.0 * kPitchRange, slot);
        }
        return redraw();
    case kSamplePlayerPitchMinus:
    case kSamplePlayerPitchPlus: {
        const bool up = message == kSamplePlayerPitchPlus;
        // Each message turns the bend round, so a press switches it on and the release switches it
        // off again. The up and the down bend are kept apart.
        player->SetPitchBend(!player->IsPitchBendActive(up, slot), up, slot);
        return redraw();
    }
    case kSamplePlayerPitchNudgeDown:
    case kSamplePlayerPitchNudgeUp: {
        const bool up = message == kSamplePlayerPitchNudgeUp;
        // The same turning round, applied to the change that lasts.
        player->SetPermanentPitchChange(!player->IsPermanentPitchChangeActive(up, slot), up, slot);
        return redraw();
    }
    case kSamplePlayerKeyLock:
        player->SetKeylock(!player->IsKeylock(slot), slot);
        return redraw();
    case kSamplePlayerLevelSlider:
        // The button image needs no redraw here; UpdateSlot compares the slider with the player's
        // gain at the next update.
        if (auto* slider = As<CGUISlider>(element))
            player->SetDeckGain(slider->GetValue(), slot);
        return true;
    case kSamplePlayerPlayFromPrev:
    case kSamplePlayerPlayFromNext:
        // The step is taken when the button goes on. The message of its release just redraws it,
        // or one click would move two markers.
        if (state) {
            if (message == kSamplePlayerPlayFromNext)
                player->SelectNextMarker(slot);
            else
                player->SelectPreviousMarker(slot);
        }
        return redraw();
    case kSamplePlayerMute:
    case kSamplePlayerMuteMomentary: {
        if (!button)
            return false;
        // As for the master mute: the ordinary button brings its wish in its own state, the
        // momentary one turns the slot's mute round at each message.
        const bool on = message == kSamplePlayerMute ? state : !player->IsMuted(slot);
        if (message == kSamplePlayerMute && on == player->IsMuted(slot))
            return true;
        player->SetMuted(on, slot);
        button->SetState(on);
        return redraw();
    }
    case kSamplePlayerOutputSelectMaster:
        player->SetUseManagerOutput(!player->UsesManagerOutput(slot), slot);
        // Answers false although the output has been switched, so the message is not claimed. The
        // button is lit by UpdateSlot from the player's state.
        return false;
    case kMidi_Load_Song_TESSEL:
        // Posted and not sent, so the loading does not run inside the handling of this press.
        if (state)
            PostAppMessage(kLoadSelectedSongToSampler, slot, this);
        return false;
    default:
        break;
    }
    // The five cue messages have consecutive ids, so the distance from the first is the cue's
    // index, 0 to 4. The button's state goes along: the preview starts with the press and ends
    // with the release.
    if (message >= kSamplePlayer1Cue && message < kSamplePlayer1Cue + 5) {
        player->PreviewCue(message - kSamplePlayer1Cue, state, slot);
        return redraw();
    }
    // The second run of five ids, counted in the same way, chooses where the slot starts but does
    // not play.
    if (message >= kSamplePlayer1CueStartFrom && message < kSamplePlayer1CueStartFrom + 5) {
        // A cue the track does not have is no place to start from.
        if (player->IsCueSet(message - kSamplePlayer1CueStartFrom, slot))
            player->SelectCue(message - kSamplePlayer1CueStartFrom, slot);
        return redraw();
    }
    return false;
}

// ---- Drop target

CGUISamplePlayerTarget::CGUISamplePlayerTarget() = default;

CGUISamplePlayerTarget::CGUISamplePlayerTarget(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Inside a constructor this call stays with this class, even for an object of a derived one.
    SetAttributes(count, names, values);
}

void CGUISamplePlayerTarget::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Both base classes get the full list, so one set of attributes can carry the deck index as
    // well as the container's settings.
    CDeckComponent::SetAttributes(count, names, values);
    CGUIVerticalFlowContainer::SetAttributes(count, names, values);
}

CGUIElement* CGUISamplePlayerTarget::DropTargetAt(CGUIDragonDrop* drag, const GUIPoint* point)
{
    // A drag of tracks or files is taken by the target as a whole, so the widgets inside it do not
    // get it. One of the kind kOneRow, or no drag, is looked for among the children as usual.
    if (drag && drag->GetKind() != CGUIDragonDrop::kOneRow)
        return this;
    return CGUIVerticalFlowContainer::DropTargetAt(drag, point);
}

bool CGUISamplePlayerTarget::Drop(CGUIDragonDrop* drag, const GUIPoint*)
{
    CSamplePlayerManager* player =
        m_player ? m_player : dynamic_cast<CSamplePlayerManager*>(GetSamplePlayerPlayerManager());
    // The deck index from the layout serves as the slot number, counted from 0. An index outside
    // the player's slots refuses the drop.
    int slot = GetDeckIndex();
    if (!drag || !player || slot < 0 || slot >= player->GetSlotCount())
        return false;
    if (drag->GetKind() == CGUIDragonDrop::kTracks) {
        // The songs fill one slot after the other. Three tracks dropped on slot 6 of a player with
        // 8 slots load into slots 6 and 7, and the third is left out. A null entry uses up no
        // slot.
        for (CSongInfo* song : drag->GetSongs()) {
            if (slot >= player->GetSlotCount())
                break;
            if (!song)
                continue;
            // One song that cannot play ends the drop with false; the songs before it stay loaded.
            if (!LoadIntoSlot(player, song, slot))
                return false;
            ++slot;
        }
        return true;
    }
    if (drag->GetKind() == CGUIDragonDrop::kFiles) {
        // More lenient than the tracks: a file that is no audio, is not known or cannot play is
        // passed over without using up a slot, and the next one takes its place.
        for (DragonDropFile* file : drag->GetFiles()) {
            if (slot >= player->GetSlotCount())
                break;
            if (!file || file->kind != DragonDropFile::kAudioFile || !gDatabaseManager)
                continue;
            // Only songs the library knows: a file from the desktop is looked up, not imported.
            CSongInfo* song = gDatabaseManager->GetSongInfo(file->path, false, true);
            if (song && LoadIntoSlot(player, song, slot))
                ++slot;
        }
        // True means that the drop was accepted; it is the answer even if no file could be loaded.
        return true;
    }
    return false;
}
