// The application object's message handler: devices and firmware, loops and deck songs, auto play
// at the end of a track, the exit sequence, screens and window, analytics.
#include "app/scratch_messages.h"
#include "bus/message_object.h"

#include "app/scratch.h"
#include "app/scratch_library.h"
#include "app/scratch_setup.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/userio_manager.h"
#include "controls/supported_controllers.h"
#include "foundation/drawing.h"
#include "foundation/preferences.h"
#include "foundation/task.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// Routes each message of the application object to the part that handles it: the core messages
// below, then setup, then the library commands. The first part that knows a message ends the
// search and its result is returned; an unknown message gives false. Core handling is split into
// devices, deck songs, exit, screens and analytics. Handlers often send further messages, so one
// click can pass through here several times: a quit goes from kGotoExit to kExit and the exit
// screen, then through kExitYes to kStartExiting, which runs the one-time shutdown.
bool CScratch::Receive(int message, intptr_t value, void* sender)
{
    bool result = false;
    if (m_messages->ReceiveCoreMessage(message, value, sender, &result))
        return result;
    if (m_setup->ReceiveSetupMessage(message, value, sender, &result))
        return result;
    if (m_libraryCommands->ReceiveLibraryMessage(message, value, sender, &result))
        return result;
    return false;
}

// The three flags are references to the owner's variables, so what the exit sequence writes is
// seen there at once. They have to outlive this object.
CScratchMessages::CScratchMessages(CScratch& app, bool& exiting, bool& linkActive, bool& fullScreen)
    : CScratchPart(app), m_exiting(exiting), m_linkActive(linkActive), m_fullScreen(fullScreen)
{
}

// Clears the answer and tries the five groups in order until one knows the message. A handled
// message whose case leaves *result alone is answered with false.
bool CScratchMessages::ReceiveCoreMessage(int message, intptr_t value, void* sender, bool* result)
{
    *result = false;
    return ReceiveDeviceMessage(message, value, sender, result) ||
           ReceiveDeckSongMessage(message, value, sender, result) ||
           ReceiveExitMessage(message, value, sender, result) || ReceiveScreenMessage(message, value, sender, result) ||
           ReceiveAnalyticsMessage(message, value, sender, result);
}

// Mostly turns device news into what the screen shows. Each element is looked up and checked
// first, since a layout may not have it.
bool CScratchMessages::ReceiveDeviceMessage(int message, intptr_t value, void* sender, bool* result)
{
    switch (message) {
    case kFirmwareVersionUInt32:
        UpdateFirmwareText(uint32_t(value), 0);
        return true;
    case kRebootingMixer:
        if (CGUIElement* box = Find("Firmware Update Message"))
            m_gui->SetText(box, u"Rebooting the mixer...");
        return true;
    case kDV3Connected:
        if (CGUIElement* button = Find("Sample Player Button")) {
            // When the device goes away while the sample player is lit, the lamp is put out and
            // the window message is posted. Otherwise the lamp is left as it is.
            if (value == 0 && m_gui->GetState(button)) {
                m_gui->SetState(button, false);
                PostAppMessage(kOpenSamplePlayerWindow, 0, this);
            }
            // These rows take up room in the layout only while the device is connected. Names the
            // layout lacks are skipped.
            for (const char* name : {"Deck A Row 3", "Thru Mode A", "Deck B Row 3", "Thru Mode B"})
                if (CGUIElement* element = Find(name))
                    m_gui->SetTakesUpSpace(element, value != 0);
        }
        return true;
    case kRevertToDisconnectedMode:
        // Only a live link that is not yet in disconnected mode is taken down, so a repeated
        // message does nothing. Rendering stops before the MIDI side is looked at.
        if (m_hardware->HasLink() && !m_hardware->IsMixerDisconnected()) {
            m_hardware->StopRender();
            // The value is an optional text for the status line. Null means there is nothing to
            // tell.
            if (value)
                SetStatusBarText(MessageObject<const char16_t>(value), false, 0, 3000);
            // The controller's audio interface is not there (or its row names none). One whose decks
            // the program mixes plays on through the computer's output and keeps its MIDI; one whose
            // interface mixes the decks is let go until it is plugged in again.
            const SupportedControllerInfo* row = GetConnectedControllerInfo();
            if (!row || !row->internalMixing)
                m_hardware->RescanMIDI(false);
            PostAppMessage(kDisconnectedMode, 1, nullptr);
        }
        return true;
    case kReconnectMidi:
        // The counterpart of the rescan with false in the case above: true takes the controllers
        // up again.
        m_hardware->RescanMIDI(true);
        return true;
    case kShowSoundCardError:
        // The computer output could not be opened (1): the deck runs on a timer, unheard.
        if (CGUIElement* warning = Find("Sound Card Warning")) {
            if (value)
                m_gui->SetText(warning, u"NO SOUND CARD");
            // A zero value hides the warning and gives its room back, leaving the old text in
            // place unseen.
            m_gui->Show(warning, value != 0);
            m_gui->SetTakesUpSpace(warning, value != 0);
        }
        return true;
    case kMidiSendRate: {
        *result = true;
        CGUIElement* box = Find("Midi Send Rate Display");
        CGUIElement* knob = Find("Midi Send Rate Knob");
        if (box && knob) {
            char text[32];
            // The knob's value is cut to a whole number before it is halved, so the display moves
            // in steps of 0.5: 7.9 becomes 7 and shows 3.5.
            std::snprintf(text, sizeof text, "%01.1f", double(int(m_gui->GetValue(knob))) * 0.5);
            m_gui->SetText(box, WidenLatin1(text).c_str());
        }
        return true;
    }
    default:
        return false;
    }
}

bool CScratchMessages::ReceiveDeckSongMessage(int message, intptr_t value, void* sender, bool* result)
{
    // Only the listed deck B messages give 1. All others give 0, including those that carry their
    // deck in the value, so those cases must use the value and not deckAB.
    const int deckAB =
        (message == kSetLoopingDeckB || message == kSetCurrentLoopDeckB || message == kLoopB ||
         message == kNormalPlayB || message == kAutoButtonB || message == kEjectTrackB || message == kTapTempoSetB)
            ? 1
            : 0;
    const bool b = deckAB == 1;
    switch (message) {
    case kSetLoopingDeckA:
    case kSetLoopingDeckB:
        *result = true;
        // Acts only on a real change, so a control that repeats its state does not refresh the
        // loop panel each time. A deck without a decoder ignores the request.
        if (m_decks->HasDecoder(deckAB) && m_decks->IsLoopEngaged(deckAB) != (value != 0)) {
            m_decks->SetLoopActive(deckAB, value != 0, false);
            SendAppMessage(kUpdateLoopPanel, deckAB, this);
        }
        return true;
    case kSetCurrentLoopDeckA:
    case kSetCurrentLoopDeckB:
        *result = true;
        // Choosing the slot that is already current does nothing. Otherwise 0 to 8 selects a saved
        // loop, so 3 goes to SelectSavedLoop, while -1 or 9 goes to ClearLoopSlotSelection.
        if (int(value) != m_decks->GetCurrentLoopSlot(deckAB)) {
            // A saved loop (SAVE's new one, a learned control's choice) becomes the deck's selected
            // one, which its lock and trims then follow; anything else leaves none selected.
            if (value >= 0 && value < 9)
                m_decks->SelectSavedLoop(deckAB, int(value));
            else
                m_decks->ClearLoopSlotSelection(deckAB, int(value));
            SendAppMessage(kUpdateLoopPanel, deckAB, this);
        }
        return true;
    case kUpdateLoopPanel:
        // The value is the deck whose loop row is drawn again.
        UpdateLoopPanel(int(value));
        *result = true;
        return true;
    case kChangedSongDeck:
        OnChangedSongDeck(int(value));
        return true;
    case kSongSimpleLoopMarkerChanged:
        // A loop end lands at the deck's next block: the loop row follows once it has.
        if (m_decks->HasDeckManager())
            for (int deck = 0; deck < 4; ++deck)
                if (value && m_decks->GetSong(deck) == MessageObject<CSongInfo>(value))
                    UpdateLoopPanel(deck);
        return true;
    case kChangedSongBpm:
        // The same song may be on several decks, and each of them gets its loop row updated. The
        // test of the value matters: without it a null song would match every empty deck.
        if (!m_decks->HasDeckManager())
            return true;
        for (int deck = 0; deck < 4; ++deck)
            if (value && m_decks->GetSong(deck) == MessageObject<CSongInfo>(value))
                SendAppMessage(kUpdateLoopPanel, deck, this);
        *result = true;
        return true;
    case kSongHasCrossedFinishLine:
        *result = OnSongCrossedFinishLine(int(value), sender);
        return true;
    case kSongHasCrossedFinishPlusToleranceLine: {
        const int deck = int(value);
        // The sender must be the decoder that now belongs to the deck. A late message from one
        // already replaced would otherwise stop the new song.
        if (deck < 0 || deck > 3 || !m_decks->IsDecoderOf(sender, deck))
            return true;
        CSongInfo* song = m_decks->GetSong(deck);
        // A song kept out of the database is not stopped here. The true result tells the sender
        // so.
        if (song && m_decks->IsSongExcludedFromDatabase(song)) {
            *result = true;
            return true;
        }
        // Reached when the track has run past its end by the tolerance, so the deck is stopped.
        m_decks->SetStopped(deck, true, true);
        return true;
    }
    case kVinylFlip:
        if (ButtonState("Next Song on Vinyl Flip"))
            LoadNextSong(int(value));
        return true;
    case kLoopA:
    case kLoopB: {
        // Looping belongs to the song and not to the deck, which is why the other deck's lamp may
        // have to follow.
        if (CSongInfo* song = m_decks->GetSong(deckAB)) {
            // While hold is set the song is never set to loop, even when the value asks for it.
            const bool looping = value != 0 && !m_decks->IsHoldSet();
            m_library->SetTrackLooping(song, looping);
            // With the same song on decks 0 and 1, kLoopA also sets the lamp of Loop Button B, and
            // kLoopB that of A.
            if (m_decks->GetSong(1 - deckAB) == song)
                SetButton(b ? "Loop Button A" : "Loop Button B", looping);
        } else if (value) {
            // An empty deck has nothing to loop, so the lamp that was just lit is put out again.
            SetButton(b ? "Loop Button B" : "Loop Button A", false);
        }
        return true;
    }
    case kNormalPlayA:
    case kNormalPlayB:
        // Normal play means neither auto play nor loop. Besides putting out each lamp, the
        // matching message is sent with 0, because that message is what changes the deck and the
        // song.
        SetButton(b ? "Autoplay Button B" : "Autoplay Button A", false);
        SendAppMessage(b ? kAutoButtonB : kAutoButtonA, 0, this);
        SetButton(b ? "Loop Button B" : "Loop Button A", false);
        SendAppMessage(b ? kLoopB : kLoopA, 0, this);
        return true;
    case kAutoPlay:
        if (CGUIElement* button = Find("Autoplay Button")) {
            // The one button sets both decks, and its state is saved as the setting. The lamps are
            // then read back from the decks, which may not have taken it.
            const bool on = m_gui->GetState(button);
            m_decks->SetAutoPlay(0, on);
            m_decks->SetAutoPlay(1, on);
            SetPreferenceInt32(u"autoplay", on, 0);
        }
        ShowAutoPlayLamps();
        return true;
    case kAutoButtonA:
    case kAutoButtonB:
        // Also sent by whatever else switches a deck's auto play (the computer output): the lamp
        // shows the state the deck took (none in absolute mode).
        m_decks->SetAutoPlay(deckAB, value != 0);
        ShowAutoPlayLamps();
        return true;
    case kEjectTrackA:
    case kEjectTrackB:
        // Loading a null song is how a deck is emptied.
        m_decks->LoadSongToDeck(deckAB, nullptr, nullptr, 0);
        return true;
    case kTapTempoSetA:
    case kTapTempoSetB:
        // A controller's tap key, once the tapping is over: its deck takes the tapped tempo.
        SendUserIOInt(kTapTempoSet, deckAB, 1, kDefaultDecks, false);
        return true;
    default:
        return false;
    }
}

// Shows what the decks report and not what was asked for. The common lamp needs both: with A on
// and B off, only Autoplay Button A is lit.
void CScratchMessages::ShowAutoPlayLamps()
{
    const bool a = m_decks->IsAutoPlayActive(0), b = m_decks->IsAutoPlayActive(1);
    SetButton("Autoplay Button A", a);
    SetButton("Autoplay Button B", b);
    SetButton("Autoplay Button", a && b);
}

// The ways out all end in kStartExiting. The yes and no buttons act through their lit state, so
// code that wants to exit lights the button first and then sends its message.
bool CScratchMessages::ReceiveExitMessage(int message, intptr_t value, void* sender, bool* result)
{
    switch (message) {
    case kExit:
        if (ButtonState("Exit Button")) {
            // The age of the backup is checked before the exit screen comes up.
            CheckBackupAge();
            const int screen = GetCurrentScreen();
            // Screen numbers are a screen's message minus kAllScreens. From the Pong screen the
            // button leads back to the main screen, from the exit screen it does nothing more, and
            // from any other it opens the exit screen.
            if (screen == kPongScreen - kAllScreens)
                SendAppMessage(kMainScreen, 1, this);
            else if (screen != kExitScreen - kAllScreens)
                SendAppMessage(kExitScreen, 1, this);
            // The button is put out on every path, so the next press counts as a new one.
            SetButton("Exit Button", false);
        }
        return true;
    case kForceExit:
        // Without the exit screen's "yes" button there is nothing to confirm on: exit at once, so a
        // quit request is never swallowed.
        if (!SetButton("Exit Yes", true)) {
            SendAppMessage(kStartExiting, 0, this);
            return true;
        }
        // The yes button has just been lit, so kExitYes passes its own check and goes ahead
        // without showing the exit screen.
        SendAppMessage(kExitYes, value, this);
        return true;
    case kGotoExit:
        // Lights the button for kExit, which ignores an unlit one. If the layout has no such
        // button the exit starts directly.
        if (!SetButton("Exit Button", true)) {
            SendAppMessage(kStartExiting, 0, this);
            return true;
        }
        SendAppMessage(kExit, value, this);
        return true;
    case kExitYes:
        if (!ButtonState("Exit Yes"))
            return true;
        AcknowledgeShownDamage();
        if (CGUIElement* checkbox = Find("AutoBackup Checkbox")) {
            // The check box is saved first and then decides on the backups. They are requested
            // before kStartExiting, since that call takes the program down.
            m_gui->WritePreference(checkbox, u"Database_Backup", 1);
            if (m_gui->GetState(checkbox))
                RequestBackups();
        }
        SendAppMessage(kStartExiting, 0, this);
        *result = true;
        return true;
    case kExitNo:
        if (ButtonState("Exit No")) {
            // Goes back to the screen the exit began from and puts out both buttons, so that a
            // later exit starts fresh.
            m_gui->ReturnToPreviousScreen();
            if (CGUIElement* no = Find("Exit No"))
                m_gui->SetState(no, false);
            SetButton("Exit Button", false);
        }
        return true;
    case kAutoBackupYes:
        AcknowledgeShownDamage();
        // This answer asks for backups without looking at the check box. The no answer below exits
        // without asking for them.
        RequestBackups();
        SendAppMessage(kStartExiting, 0, this);
        *result = true;
        return true;
    case kAutoBackupNo:
        AcknowledgeShownDamage();
        if (CGUIElement* no = Find("AutoBackup No"))
            m_gui->SetState(no, true);
        SendAppMessage(kStartExiting, 0, this);
        *result = true;
        return true;
    // A click on the check box needs no action of its own, because its state is read when the exit
    // is confirmed.
    case kAutoBackupCheckbox:
        *result = true;
        return true;
    case kPongExit:
        SendAppMessage(kMainScreen, 1, this);
        SetButton("Pong Exit Button", false);
        return true;
    case kStartExiting:
        RunExitSequence();
        *result = true;
        return true;
    default:
        return false;
    }
}

bool CScratchMessages::ReceiveScreenMessage(int message, intptr_t value, void* sender, bool* result)
{
    switch (message) {
    case kConfig:
        // Nonzero opens the setup screen and zero returns to the main one.
        SendAppMessage(value ? kSetupScreen : kMainScreen, 1, this);
        return true;
    case kReturnFromSetupScreen:
        // Ignored unless the setup screen is showing, so a late message can't pull the user away
        // from another screen. The way back is kConfig with 0.
        if (GetCurrentScreen() == kSetupScreen - kAllScreens) {
            SetButton("Zevariz Button", false);
            SendAppMessage(kConfig, 0, this);
        }
        *result = true;
        return true;
    case kMinimize:
        // Like the other window buttons, this one must be lit to act and is put out afterwards.
        if (ButtonState("Minimize Button")) {
            m_gui->MinimiseWindow();
            SendAppMessage(kDisplayOSButtons, m_fullScreen, this);
            SetButton("Minimize Button", false);
        }
        return true;
    case kWindow:
        if (ButtonState("Window Button")) {
            m_gui->GoWindowed();
            SetButton("Window Button", false);
        }
        return true;
    case kRefreshRateSlider: {
        // The setup screen's slider sets the screen's frame rate (30 to 120); 60 without it.
        CGUIElement* slider = Find("Refresh Rate Slider");
        const float rate = slider ? m_gui->GetValue(slider) : 60.0f;
        // A value that is not finite is replaced by 60 before any rounding, since it could not be
        // turned into a whole number. Others are rounded and then limited: 29.4 gives 30, 59.6
        // gives 60 and 144 gives 120.
        m_gui->SetFrameRate(std::isfinite(rate) ? std::clamp(int(std::lround(rate)), 30, 120) : 60);
        return true;
    }
    case kHelp:
        // Help shows over the window only while it is the active one (not behind a pop-up or another
        // program's window).
        m_gui->SetToolTipsEnabled(ButtonState("Help Button") && m_app.IsWindowActive());
        return true;
    case kEditBoxEscape: {
        CGUIElement* box = MessageObject<CGUIElement>(value);
        // Escape clears only the search box and moves the focus on. For other boxes *result stays
        // false, so the sender knows nothing was done.
        if (box && box == Find("Search Edit Box")) {
            m_gui->SetText(box, u"");
            m_gui->FocusNext(true);
            *result = true;
        }
        return true;
    }
    case kFocusOnSender:
        m_gui->SetFocus(MessageObject<CGUIElement>(value));
        return true;
    case kBroadcastControlChangeForGUIElement:
        // Sends the element's own event on its behalf, with the element as sender, so the
        // receivers see the same message as from the element itself.
        if (sender)
            SendAppMessage(m_gui->GetEvent(static_cast<CGUIElement*>(sender)), value, sender);
        *result = true;
        return true;
    case kSetStatusBarText:
        // Any part may put a notice on the status line this way; the text is copied there.
        if (const char16_t* text = MessageObject<const char16_t>(value))
            SetStatusBarText(text, false, 0, 3000);
        *result = true;
        return true;
    default:
        return false;
    }
}

bool CScratchMessages::ReceiveAnalyticsMessage(int message, intptr_t value, void* sender, bool* result)
{
    switch (message) {
    case kEnableAnalytics: {
        // A click sends the mouse modifiers: the check box's state is the answer then.
        CGUIElement* box = Find("Enable Analytics");
        const bool on = box && sender == box ? m_gui->GetState(box) : value != 0;
        // The choice is saved and synchronized before it is applied. The hardware call takes an
        // opt-out, hence the inverted value.
        SetPreferenceInt32(u"analytics_enabled", on, 1);
        SynchronizePreferences();
        m_hardware->SetAnalyticsOptOut(!on);
        return true;
    }
    case kCheckForUpdates:
        // Only a nonzero value opens the page. Zero is accepted and does nothing.
        if (value)
            m_hardware->OpenUpdatePage();
        return true;
    default:
        return false;
    }
}

// Brings the deck's buttons into line after a song was loaded or removed. It works from the deck's
// present song, so it must be called after the change.
void CScratchMessages::OnChangedSongDeck(int deck)
{
    if (!m_decks->HasDeckManager() || deck < 0)
        return;
    const bool b = deck != 0;
    if (CSongInfo* song = m_decks->GetSong(deck)) {
        SetButton(b ? "Eject Button B" : "Eject Button A", false);
        if (m_library->IsTrackLooping(song))
            SetButton(b ? "Normal Button B" : "Normal Button A", false);
        // With auto play on, the loop lamp is left alone. Otherwise it takes the looping state of
        // the new song.
        if (!m_decks->IsAutoPlayActive(deck))
            SetButton(b ? "Loop Button B" : "Loop Button A", m_library->IsTrackLooping(song));
        // The censor button appears only in internal or relative mode, while the key lock button
        // appears for any song.
        if (IsDeckInInternalMode(deck) || IsDeckInRelativeMode(deck))
            if (CGUIElement* censor = Find(b ? "Censor Button B" : "Censor Button A"))
                m_gui->Show(censor, true);
        if (CGUIElement* keyLock = Find(b ? "Key Lock Button B" : "Key Lock Button A"))
            m_gui->Show(keyLock, true);
    } else {
        // An empty deck shows neither button, as there is nothing for them to work on.
        for (const char* name :
             {b ? "Censor Button B" : "Censor Button A", b ? "Key Lock Button B" : "Key Lock Button A"})
            if (CGUIElement* element = Find(name))
                m_gui->Show(element, false);
    }
    const ControllerMode mode = GetControllerMode();
    // Fader start is switched off at each song change except with these three controllers, where
    // the deck's setting is kept.
    if (mode != ControllerMode::kNumarkNS7 && mode != ControllerMode::kDDJS1 && mode != ControllerMode::kNS6)
        m_decks->SetFaderStartEnabled(deck, false);
    // The lamp is read from the deck, so it is right for an empty deck too.
    SetButton(b ? "Key Lock Button B" : "Key Lock Button A", m_decks->IsKeyLockOn(deck));
    // A song with saved loops comes with its first one selected and ready on the deck (not running):
    // the loop row shows that the song holds a loop, and RELOOP plays it (also after a restart).
    if (!m_decks->IsLoopEngaged(deck))
        m_decks->SelectSavedLoop(deck, -1);
    PostAppMessage(kUpdateLoopPanel, deck, this);
}

// Goes on to the next song when a deck with auto play reaches the end. Messages for a bad deck
// number, from a decoder that is not the deck's, or for a deck without auto play are refused. The
// return value becomes the message's answer: it is true only for a song kept out of the database,
// which is neither marked nor followed by another.
bool CScratchMessages::OnSongCrossedFinishLine(int deck, void* sender)
{
    if (deck < 0 || deck > 3 || !m_decks->IsDecoderOf(sender, deck) || !m_decks->IsAutoPlayActive(deck))
        return false;
    const ControllerMode mode = GetControllerMode();
    // With this controller, auto play on the other deck as well means no song is loaded here.
    if (mode == ControllerMode::kDenonHCX && m_decks->IsAutoPlayActive(deck == 0 ? 1 : 0))
        return false;
    // While disconnected, the deck whose beat grid is being edited keeps its song.
    if (mode == ControllerMode::kDisconnected && deck == m_decks->GetGridEditDeck())
        return false;
    CSongInfo* song = m_decks->GetSong(deck);
    if (song && m_decks->IsSongExcludedFromDatabase(song))
        return true;
    // A deck in absolute mode is switched to relative mode through its button before the next song
    // is loaded.
    if (IsDeckInAbsoluteMode(deck))
        ClickButton(Find(deck == 0 ? "Relative Mode Button A" : "Relative Mode Button B"), true, true);
    // The song is marked before LoadNextSong puts another in its place, or the wrong one would be
    // marked.
    m_decks->MarkSongPlayed(deck);
    LoadNextSong(deck);
    return false;
}

void CScratchMessages::RunExitSequence()
{
    // Once only: a second request (a repeated quit, a late backup answer) would stop and destroy
    // what the first run already took down.
    if (m_exitStarted)
        return;
    // Set before any work is done, so a request that arrives while the steps below are running is
    // turned away too.
    m_exitStarted = true;

    // 1.
    m_exiting = true;
    // Both flags belong to the owner and are changed first, so its other code can see the exit
    // while the rest is taken down.
    m_linkActive = false;
    // 2.
    m_library->StopRelocator();
    // The library's background work and the computer output are stopped before the decks they may
    // use are emptied.
    m_library->StopMigrator();
    m_hardware->StopComputerOutput();
    m_decks->EjectAllDecks();
    // 3.
    m_decks->SamplePlayerStoreAndUnload();
    // The sample player has stored its slots by now, and MIDI stops before the history is saved.
    m_hardware->StopMIDI();
    m_gui->SaveHistory();
    // 4.
    if (m_hardware->HasLink()) {
        // With a link present, the flags of all four decks are cleared before the link is
        // destroyed, and the decks are then emptied once more.
        for (int deck = 0; deck < 4; ++deck)
            m_decks->SetLinkFlag(deck, false);
        m_hardware->DestroyLink();
        m_decks->EjectAllDecks();
    }
    // 5. Every pending progress task (tag writes, library saves) runs to its end here.
    // The display shows the bar and the name of the task being waited for.
    CTaskProgressText* text = nullptr;
    CTaskProgressBar* bar = m_gui->OpenExitProgress(&text);
    // The first call runs a task and says whether there was one, so the progress display is shown
    // only when there is something to wait for. The loop then runs one task per turn until none is
    // left.
    if (gTaskList && gTaskList->RunNextWithProgress(text, bar)) {
        m_gui->ShowExitProgress();
        while (gTaskList->RunNextWithProgress(text, bar)) {
            m_gui->DrawExitProgress();
            // The event loop does not run during this wait, so each step has to push its drawing
            // to the screen itself.
            FlushDirtyRegion();
        }
    }
    // 6.
    m_gui->CloseExitProgress();
    // 7.
    m_hardware->DetachFillerDisplays();
    // Crates and the library's view are saved after the pending tasks, so that what those changed
    // is included.
    m_library->SaveCrates();
    m_gui->LibrarySaveState();
    // 8.
    m_quit = true;
    // Comes last, when everything has been saved: the flag is set first and then the event loop is
    // told to end.
    m_gui->QuitEventLoop();
}
