/*
 * Gives the parts of the application object their way back to it: the constructor binds a part to
 * its owner, and the other methods hand each request to the owner's method of the same name,
 * returning its answer where there is one. Arguments pass through unchecked, so a deck index or
 * widget pointer reaches the owner as the part gave it. The two message methods differ: they call
 * the free bus functions and put the owner in as sender.
 */
#include "app/scratch_part.h"

#include "app/scratch.h"

// The port members are references to the owner's pointers, not copies, so a part sees whichever
// port the owner holds at the time of a call. The owner must outlive the part.
CScratchPart::CScratchPart(CScratch& app)
    : m_app(app), m_gui(app.m_gui), m_decks(app.m_decks), m_library(app.m_library), m_hardware(app.m_hardware)
{
}

// A part passing `this` lands here and not in the void* overload, because C++ ranks
// derived-to-base above conversion to void*. The pointer only picks the overload; even a null
// CScratchPart* sends as the application object.
bool CScratchPart::SendAppMessage(int message, intptr_t value, CScratchPart*)
{
    return ::SendAppMessage(message, value, &m_app);
}

void CScratchPart::PostAppMessage(int message, intptr_t value, CScratchPart*)
{
    ::PostAppMessage(message, value, &m_app);
}

// The m_app qualifier matters here and in the forwarders below: a bare call would find this same
// method and recurse without end.
bool CScratchPart::ButtonState(const char* name, bool missing) { return m_app.ButtonState(name, missing); }

bool CScratchPart::SetButton(const char* name, bool on) { return m_app.SetButton(name, on); }

bool CScratchPart::IsMainLibraryShown() { return m_app.IsMainLibraryShown(); }

int CScratchPart::GetCurrentScreen() { return m_app.GetCurrentScreen(); }

ControllerMode CScratchPart::GetControllerMode() { return m_app.GetControllerMode(); }

int CScratchPart::GetHardwareType() { return m_app.GetHardwareType(); }

bool CScratchPart::IsDeckInAbsoluteMode(int deck) { return m_app.IsDeckInAbsoluteMode(deck); }

bool CScratchPart::IsDeckInInternalMode(int deck) { return m_app.IsDeckInInternalMode(deck); }

bool CScratchPart::IsDeckInRelativeMode(int deck) { return m_app.IsDeckInRelativeMode(deck); }

void CScratchPart::ClickButton(CGUIElement* button, bool state, bool finalState)
{
    m_app.ClickButton(button, state, finalState);
}

void CScratchPart::PulseUserIO(int event, int deck) { m_app.PulseUserIO(event, deck); }

void CScratchPart::SendTempCue(int deck, bool released) { m_app.SendTempCue(deck, released); }

void CScratchPart::AddSelectionToPrepare() { m_app.AddSelectionToPrepare(); }

void CScratchPart::AnalyseNewSongs() { m_app.AnalyseNewSongs(); }

void CScratchPart::CheckBackupAge() { m_app.CheckBackupAge(); }

void CScratchPart::RequestBackups() { m_app.RequestBackups(); }
void CScratchPart::AcknowledgeShownDamage() { m_app.AcknowledgeShownDamage(); }

CSongInfo* CScratchPart::LoadNextSong(int deck) { return m_app.LoadNextSong(deck); }

void CScratchPart::UpdateFirmwareText(uint32_t version, uint32_t extra) { m_app.UpdateFirmwareText(version, extra); }

void CScratchPart::UpdateLoopPanel(int deck) { m_app.UpdateLoopPanel(deck); }

void CScratchPart::UpdatePlayDirectionButtons(int deck) { m_app.UpdatePlayDirectionButtons(deck); }

void CScratchPart::SetFineSliderRange(CGUIElement* slider, float value, int deck)
{
    m_app.SetFineSliderRange(slider, value, deck);
}

void CScratchPart::SyncVelocitySlider(int deck) { m_app.SyncVelocitySlider(deck); }

void CScratchPart::ShowVelocityRangeButtons(int message, int deck) { m_app.ShowVelocityRangeButtons(message, deck); }

float CScratchPart::GetLitRangeFactor(int deck) { return m_app.GetLitRangeFactor(deck); }

CPollingTask* CScratchPart::GetFineSliderTask(int deck) { return m_app.GetFineSliderTask(deck); }

CPollingTask* CScratchPart::GetDirectionTask(int deck) { return m_app.GetDirectionTask(deck); }

void CScratchPart::HandleHardwareEvent(int event) { m_app.HandleHardwareEvent(event); }

bool CScratchPart::HandleShortcutKey(int key, int modifiers, bool repeat)
{
    return m_app.HandleShortcutKey(key, modifiers, repeat);
}

bool CScratchPart::SendKeyToFocus(int key, int modifiers) { return m_app.SendKeyToFocus(key, modifiers); }

bool CScratchPart::SendKeyUpToFocus(int key, int modifiers) { return m_app.SendKeyUpToFocus(key, modifiers); }
