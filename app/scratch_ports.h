#pragma once
// What the application object asks of the subsystems above the message bus: the widget tree and
// its layout manager, the decks and their controllers, the music library and its screen, and the
// audio hardware. Each port is a small abstract class; the subsystem that owns the answers implements
// it (or an adapter over it) and hands it to the application object through SetScratchPorts. Every operation
// has a default that answers "not there" (no element, false, no song), which is also what the
// application object does when a widget or manager is missing: it skips that piece of work.
// Widgets are opaque CGUIElement pointers that only the GUI port looks inside.
// Thread: main, unless an operation says otherwise.

#include "bus/controller_mode.h"
#include "foundation/big_rect.h"

#include <cstdint>

class CGUIElement;
class CGUIDragonDrop;
class CSongInfo;
class CContainerList;
class CBlockFormat;
class CBatchAnalyserManager;

// The layout manager, the widgets, the keyboard focus and the library screen.
class CScratchGUI {
public:
    virtual ~CScratchGUI() = default;

    // ---- Layout manager
    // Returns: the element with this layout name, or null.
    virtual CGUIElement* FindElement(const char* /*name*/) { return nullptr; }
    // The current screen index (screen message id minus kAllScreens); 1 (main) without a layout.
    virtual int GetCurrentScreen() { return 1; }
    // The connected controller's mode; kNone before any.
    virtual ControllerMode GetControllerMode() { return ControllerMode::kNone; }
    virtual bool GetRootRect(CBigRect* /*rect*/) { return false; }
    virtual void SetRootRect(const CBigRect& /*rect*/) {}
    virtual CGUIElement* GetRoot() { return nullptr; }
    // The widget under the point that takes mouse clicks, drops or wheels.
    virtual CGUIElement* TargetAt(int /*x*/, int /*y*/) { return nullptr; }
    // The widget under the point that takes `drag` (what a widget takes may depend on the drag's kind).
    virtual CGUIElement* DropTargetAt(CGUIDragonDrop* /*drag*/, int /*x*/, int /*y*/) { return nullptr; }
    virtual CGUIElement* ElementAtPoint(int /*x*/, int /*y*/) { return nullptr; }
    virtual void ReturnToPreviousScreen() {}
    // Escape's last stop before the exit screen: closes the open pop-up panel, else leaves the setup
    // screen for the main screen. Returns: whether something was closed.
    virtual bool CloseTopPanel() { return false; }
    // Per tick: the widget tree and the hidden group "Secret GUI Elements".
    virtual void UpdateLayout() {}
    virtual void InitialiseSetupWidgets() {}
    virtual void SetHardwareConnected(bool /*connected*/) {}
    virtual void RefreshHardwareControls(int /*deck*/) {}
    virtual void ShowInterfaceWarning(const char16_t* /*text*/) {}
    virtual void HideInterfaceWarning() {}
    // Tabs of a tab group ("Tabbed Setup"), by the tab's message id.
    virtual void ShowTab(CGUIElement* /*tabs*/, int /*tabMessage*/, bool /*shown*/) {}
    // Image containers: which named image is shown.
    virtual void ShowImage(CGUIElement* /*container*/, const char* /*imageName*/) {}
    virtual void SetToolTipsEnabled(bool /*on*/) {}
    // The shell's cursor routine: may the cursor change, and which element asks (null: none).
    virtual void SetResizeCursor(CGUIElement* /*element*/) {}
    virtual void SetCursorFeedback(bool /*allowed*/) {}
    // Skin colour by index.
    virtual uint32_t GetColor(int /*index*/) { return 0; }
    // Paints the window area in `rgb` at once (exit progress panel).
    virtual void PaintPanel(const CBigRect& /*area*/, uint32_t /*rgb*/) {}

    // ---- Elements
    virtual int GetEvent(CGUIElement* /*element*/) { return -1; }
    virtual bool GetState(CGUIElement* /*button*/) { return false; }
    virtual void SetState(CGUIElement* /*button*/, bool /*on*/) {}
    virtual void Redraw(CGUIElement* /*element*/) {}
    virtual void MarkDirty(CGUIElement* /*element*/) {}
    virtual bool IsVisible(CGUIElement* /*element*/) { return false; }
    virtual bool IsAttached(CGUIElement* /*element*/) { return false; }
    virtual void Show(CGUIElement* /*element*/, bool /*shown*/) {}
    virtual void SetTakesUpSpace(CGUIElement* /*element*/, bool /*takes*/) {}
    virtual void DrawParentBackground(CGUIElement* /*element*/, int /*growRight*/, int /*growBottom*/) {}
    virtual void SetText(CGUIElement* /*element*/, const char16_t* /*text*/) {}
    virtual float GetValue(CGUIElement* /*element*/) { return 0.0f; }
    virtual void SetValue(CGUIElement* /*element*/, float /*value*/) {}
    virtual void GetRange(CGUIElement* /*slider*/, float* high, float* low)
    {
        *high = 1.0f;
        *low = 0.0f;
    }
    virtual void SetRange(CGUIElement* /*slider*/, float /*high*/, float /*low*/) {}
    // Buttons and knobs keep their state in a setting.
    virtual void WritePreference(CGUIElement* /*element*/, const char16_t* /*key*/, int /*persist*/) {}
    virtual bool ReadPreference(CGUIElement* /*element*/, const char16_t* /*key*/, int /*persist*/) { return false; }
    virtual void SetColors(CGUIElement* /*element*/, uint32_t /*first*/, uint32_t /*second*/) {}
    virtual void SetBlinking(CGUIElement* /*button*/, bool /*blink*/, bool /*restartPhase*/) {}
    virtual void SetCounter(CGUIElement* /*button*/, int /*count*/) {}
    virtual int GetCounter(CGUIElement* /*button*/) { return 0; }
    // Sliders: held past the lower (2) or upper (3) end, pressed, active, control-click values.
    virtual bool IsPastEnd(CGUIElement* /*slider*/, int /*end*/) { return false; }
    virtual void ClearPastEnd(CGUIElement* /*slider*/) {}
    virtual bool IsPressed(CGUIElement* /*slider*/) { return false; }
    virtual bool IsActive(CGUIElement* /*slider*/) { return false; }
    virtual void ClearControlClickValues(CGUIElement* /*slider*/) {}
    virtual void AddControlClickValue(CGUIElement* /*slider*/, float /*value*/, float /*position*/) {}
    // Menus.
    virtual int GetSelectedItem(CGUIElement* /*menu*/) { return -1; }
    virtual void SelectItem(CGUIElement* /*menu*/, int /*index*/) {}
    virtual void SetUpMenu(CGUIElement* /*menu*/, const char16_t* const* /*items*/, int /*count*/) {}
    // Knobs.
    virtual void SetAutoGain(CGUIElement* /*knob*/, bool /*on*/) {}
    virtual void SetAutoGainTarget(CGUIElement* /*knob*/, float /*decibels*/) {}
    virtual void SetProgress(CGUIElement* /*bar*/, float /*percent*/) {}
    // The batch analysers show their run on this progress bar (its bar and its text).
    virtual void ShowAnalysisProgress(CGUIElement* /*bar*/, CBatchAnalyserManager* /*analysers*/) {}
    // Text buttons show their value through a formatter: writes at most `capacity` units (with the
    // terminator) and returns the text.
    using TextFormatter = const char16_t* (*)(float value, char16_t* text, int capacity);
    virtual void SetTextFormatter(CGUIElement* /*element*/, TextFormatter /*formatter*/) {}
    // A list box's notifications: the message sent on each kind of change.
    virtual void SetListBoxNotifications(CGUIElement* /*list*/, int /*selection*/, int /*rename*/,
                                         int /*renameComplete*/, int /*renameCanceled*/, int /*activate*/,
                                         int /*remove*/)
    {
    }
    virtual void SetListBoxOption(CGUIElement* /*list*/, int /*option*/, bool /*on*/) {}
    // A deck waveform stops following the play position (both of its follow flags cleared).
    virtual void ClearFollowFlags(CGUIElement* /*waveform*/) {}
    // Deck displays that compare two decks (the BPM match lamp, the tempo display).
    virtual void SetComparedDecks(CGUIElement* /*display*/, int /*first*/, int /*second*/) {}
    // Calibrators (scopes of the timecode input) and scratch pads.
    virtual void SetCalibratorThreshold(CGUIElement* /*calibrator*/, float /*decibels*/) {}
    virtual float GetCalibratorZoom(CGUIElement* /*calibrator*/) { return 0.0f; }
    virtual void SetCalibratorZoom(CGUIElement* /*calibrator*/, float /*zoom*/) {}
    virtual void SetPadOption(CGUIElement* /*pad*/, int /*option*/, int /*value*/) {}

    // ---- Element input
    virtual bool MouseDown(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) { return false; }
    virtual bool MouseDrag(CGUIElement*, int /*x*/, int /*y*/) { return false; }
    virtual bool MouseUp(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) { return false; }
    virtual bool DoubleClick(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) { return false; }
    virtual bool VerticalWheel(CGUIElement*, int /*x*/, int /*y*/, int /*delta*/) { return false; }
    virtual bool HorizontalWheel(CGUIElement*, int /*x*/, int /*y*/, int /*delta*/) { return false; }
    virtual bool KeyDown(CGUIElement*, int /*key*/, int /*modifiers*/, const char16_t* /*typed*/) { return false; }
    virtual bool WantsKey(CGUIElement*, int /*key*/, int /*modifiers*/, const char16_t* /*typed*/) { return false; }
    virtual void CharInput(CGUIElement*, char16_t, int /*modifiers*/, const char16_t* /*typed*/) {}
    virtual bool WantsFocus(CGUIElement*) { return false; }
    virtual void Update(CGUIElement*) {}
    virtual void FocusMoved(CGUIElement* /*root*/, CGUIElement* /*to*/) {}
    // The MIDI-learn overlay sees presses and double clicks first. Returns: true when it took it.
    virtual bool MidiOverlayMouseDown(int /*x*/, int /*y*/, int /*modifiers*/) { return false; }
    virtual bool MidiOverlayDoubleClick(int /*x*/, int /*y*/, int /*modifiers*/) { return false; }

    // ---- Drags
    virtual void DragEnter(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) {}
    virtual void DragWithin(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) {}
    virtual void DragLeave(CGUIElement*, CGUIDragonDrop*) {}
    // Returns: true when the element took the drag object (it owns it then).
    virtual bool Drop(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) { return false; }
    virtual bool CanAcceptDrop(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) { return false; }

    // ---- Keyboard focus
    virtual CGUIElement* GetFocusElement() { return nullptr; }
    virtual void ResetFocusForScreen(int /*screen*/) {}
    virtual void FocusNext(bool /*forward*/) {}
    virtual void SetFocus(CGUIElement*) {}
    virtual void FocusOnClick(CGUIElement*) {}
    virtual void AddFocusItem(CGUIElement*, bool /*enabled*/) {}
    virtual void DropFocusMark() {}
    // The type-ahead buffer's text while it is fresh (typed within 1000 ms), else null.
    virtual const char16_t* GetTypeAheadText() { return nullptr; }
    virtual void AddTypeAheadCharacter(char16_t) {}

    // ---- Library screen ("Main Library") and the recording panel
    virtual void LibraryFocusTrackList() {}
    virtual void LibraryFocusCrates() {}
    virtual void LibraryLoadSelectedToDeck(int /*deck*/) {}
    virtual void LibraryLocateSong(CSongInfo*) {}
    virtual void LibrarySaveState() {}
    virtual void LibraryOpenSearch() {}
    virtual void LibraryShowPanel(int /*panel*/, bool /*shown*/) {}
    virtual void LibrarySetSearchColumns(const bool* /*columns*/, int /*count*/) {}
    virtual int GetSearchMenuFlags(bool* /*flags*/, int /*capacity*/) { return 0; }
    virtual void LibraryShowAlbumArt(bool) {}
    virtual void LibraryCenterOnSelectedSong(bool) {}
    // The library takes a knob position 0..1 as a learned MIDI input (scrolls the track list).
    virtual void LibraryMIDIScroll(float /*position*/, uint32_t /*tick*/) {}
    // The library's current track list (the songs a deck without a list of its own loads from).
    virtual CContainerList* GetLibraryTrackList() { return nullptr; }
    virtual void RefreshRecordingPanel() {}
    virtual void ClearHistoryTable() {}
    virtual void SaveHistory() {}
};

// Options of CScratchGUI::SetPadOption.
enum ScratchPadOption : int { kPadHardwareType = 0, kPadEndWarning = 1, kPadVinylCorrection = 2 };

// Library panels for CScratchGUI::LibraryShowPanel.
enum ScratchLibraryPanel : int { kFilesPanel = 0, kHistoryPanel = 1, kPreparePanel = 2, kHardwarePanel = 3 };

// The deck manager, the decks' decoders, the controllers of the keyboard and the sample player.
class CScratchDecks {
public:
    virtual ~CScratchDecks() = default;

    virtual bool HasDeckManager() { return false; }
    virtual int GetHardwareDeckCount() { return 2; }
    // The deck shown on controller side 0 or 1.
    virtual int GetActiveDeck(int side) { return side; }
    virtual bool HasDecoder(int /*deck*/) { return false; }
    virtual CSongInfo* GetSong(int /*deck*/) { return nullptr; }
    virtual bool IsSongExcludedFromDatabase(CSongInfo*) { return false; }
    virtual bool IsDecoderOf(void* /*sender*/, int /*deck*/) { return false; }
    virtual int DeckOfDecoder(void* /*decoder*/) { return -1; }

    // Decoder modes and state.
    virtual bool IsInternalMode(int /*deck*/) { return false; }
    virtual bool IsRelativeMode(int /*deck*/) { return false; }
    virtual void SetInternalMode(int /*deck*/, bool /*on*/) {}
    virtual bool IsPlaying(int /*deck*/) { return false; }
    virtual bool IsSyncFlagSet(int /*deck*/) { return false; }
    virtual bool IsCuePreviewing(int /*deck*/) { return false; }
    virtual bool IsSlipLogicOn(int /*deck*/) { return false; }
    virtual double GetVelocity(int /*deck*/) { return 0.0; }
    virtual void SetVelocity(int /*deck*/, double /*velocity*/) {}
    virtual double GetAverageSpeed(int /*deck*/) { return 0.0; }
    virtual void SetStopped(int /*deck*/, bool /*stop*/, bool /*braking*/) {}
    virtual bool IsKeyLockOn(int /*deck*/) { return false; }
    virtual void SetFaderStartEnabled(int /*deck*/, bool /*on*/) {}
    virtual void SetCueAtPosition(int /*deck*/) {}
    virtual void SetPitchBend(int /*deck*/, bool /*held*/, bool /*up*/) {}
    virtual void SetPermanentPitchChange(int /*deck*/, bool /*held*/, bool /*up*/) {}
    // Key shift: -1 one step down, +1 one step up, 0 back to none; then the decoder takes the
    // velocity manager's velocity.
    virtual void StepKeyShift(int /*deck*/, int /*step*/) {}
    virtual void SetBrakingTime(int /*deck*/, float /*seconds*/) {}
    virtual void SetHighQualityResampler(int /*deck*/, bool /*on*/) {}
    virtual void SetPlayFromFirstMarker(int /*deck*/, bool /*on*/) {}
    // Timecode input: noise floor (sample units of 32768), its estimate, balance gains, the start
    // offset, vinyl scrolling and correction, the input set-up.
    virtual void SetNoiseFloor(int /*deck*/, float /*floor*/) {}
    virtual float GetNoiseFloor(int /*deck*/) { return 0.0f; }
    virtual void StartNoiseEstimate(int /*deck*/) {}
    // Returns: the estimated floor.
    virtual float StopNoiseEstimate(int /*deck*/) { return 0.0f; }
    virtual void SetLeftRightBalance(int /*deck*/, float /*left*/, float /*right*/) {}
    virtual void SetMidSideBalance(int /*deck*/, float /*mid*/, float /*side*/) {}
    virtual void SetStartOffset(int /*deck*/, float /*seconds*/) {}
    virtual void SetVinylWheelSpeed(int /*deck*/, float /*speed*/) {}
    virtual void SetReverseScroll(int /*deck*/, bool /*on*/) {}
    virtual void SetVinylCorrection(int /*deck*/, bool /*on*/) {}
    virtual void ReadInputSetup(int /*deck*/) {}
    virtual void SetLinkFlag(int /*deck*/, bool /*on*/) {}
    // The decoders and the sample player take the link's sample rates; the decoders' tracking
    // set-up follows the hardware type.
    virtual void ApplyLinkSetup(int /*hardwareType*/) {}

    // Loops.
    virtual bool IsLoopEngaged(int /*deck*/) { return false; }
    virtual bool IsLoopValid(int /*deck*/) { return false; }
    virtual bool IsLoopLocked(int /*deck*/) { return false; }
    virtual bool IsLoopInPending(int /*deck*/) { return false; }
    virtual bool IsLoopInAdjust(int /*deck*/) { return false; }
    virtual bool IsLoopOutAdjust(int /*deck*/) { return false; }
    virtual void SetLoopInAdjust(int /*deck*/, bool /*on*/) {}
    virtual void SetLoopOutAdjust(int /*deck*/, bool /*on*/) {}
    virtual double GetLoopLengthBeats(int /*deck*/) { return 0.0; }
    virtual void SetLoopActive(int /*deck*/, bool /*on*/, bool /*jump*/) {}
    virtual void AdjustLoopPoint(int /*deck*/, double /*milliseconds*/) {}
    virtual void NotifyLoopChanged(int /*deck*/) {}
    virtual int GetCurrentLoopSlot(int /*deck*/) { return -1; }
    virtual void ClearLoopSlotSelection(int /*deck*/, int /*slot*/) {}

    // Deck manager.
    virtual bool LoadSongToDeck(int /*deck*/, CSongInfo* /*song*/, CContainerList* /*list*/, int /*flags*/)
    {
        return false;
    }
    virtual CContainerList* GetDeckSourceList(int /*deck*/) { return nullptr; }
    virtual void CloneDeck(int /*from*/, int /*to*/) {}
    virtual void UndoLoad() {}
    virtual void EjectAllDecks() {}
    virtual void SetAutoPlay(int /*deck*/, bool /*on*/) {}
    virtual bool IsAutoPlayActive(int /*deck*/) { return false; }
    virtual void MarkSongPlayed(int /*deck*/) {}
    virtual bool IsHoldSet() { return false; }
    virtual void SetJumpToStart(bool /*on*/) {}
    virtual void SetInstantDoubles(bool /*on*/) {}
    virtual void SetMasterGain(float /*gain*/) {}
    virtual void SetVinylScroll(bool /*on*/) {}

    // Controllers: the deck in beat-grid edit mode (-1 none), tap tempo.
    virtual int GetGridEditDeck() { return -1; }
    virtual bool IsTapMode() { return false; }
    virtual int GetTapTempoDeck() { return 0; }
    virtual bool IsBeatGridModeEnabled() { return false; }

    // Sample player. Returns: whether the key was used.
    virtual bool HasSamplePlayer() { return false; }
    virtual bool SamplePlayerKey(int /*key*/, bool /*down*/, bool /*cueRule*/, int /*modifiers*/, bool /*repeat*/)
    {
        return false;
    }
    virtual void SamplePlayerStoreAndUnload() {}
    virtual void SamplePlayerRemoveSong(CSongInfo*) {}
    virtual void SamplePlayerUnloadAll() {}
    virtual void SetSamplePlayerMasterGain(float /*gain*/) {}
};

// The music library: database, crates, the tag-writing queue, history, iTunes, relocator.
class CScratchLibrary {
public:
    virtual ~CScratchLibrary() = default;

    virtual bool HasDatabase() { return false; }
    // Where the database manager and the iTunes import show their progress.
    virtual void SetProgressDisplay(CGUIElement* /*bar*/) {}
    virtual void RemoveSong(CSongInfo*) {}
    virtual void RemoveAllSongs() {}
    virtual void RescanSong(CSongInfo*) {}
    // Re-reads every entry the database reports changed. Returns: how many.
    virtual int RescanChangedEntries() { return 0; }
    virtual void RefreshLibrary() {}
    virtual CSongInfo* GetSongForPath(const char16_t* /*path*/) { return nullptr; }
    virtual bool AddFileToList(const char16_t* /*path*/, const char16_t* /*list*/) { return false; }
    virtual void ClearRecentlyPlayed() {}
    virtual void SaveAll() {}
    virtual void SetMovieToolboxSupport(bool) {}
    // Drives whose backup is due, with their display names; requesting backups marks them.
    virtual int GetDrivesDueForBackup(const char16_t** /*names*/, int /*capacity*/) { return 0; }
    virtual void RequestBackups() {}
    // Songs.
    virtual bool IsSongEnabled(CSongInfo*) { return false; }
    virtual bool IsSongFromiTunes(CSongInfo*) { return false; }
    virtual const char16_t* GetSongPath(CSongInfo*) { return nullptr; }
    virtual void SetTrackLooping(CSongInfo*, bool) {}
    virtual bool IsTrackLooping(CSongInfo*) { return false; }
    virtual void SortCuePoints(CSongInfo*, bool /*chronological*/) {}
    // Crates.
    virtual bool HasCrateManager() { return false; }
    virtual bool IsDatabaseManager(void* /*sender*/) { return false; }
    virtual void RemoveSongsFromCrates(CContainerList* /*songs*/, bool /*askedByOther*/) {}
    virtual void RemoveSongFromCrates(CSongInfo*) {}
    virtual void ForgetAllSongs() {}
    virtual void AddCrate() {}
    virtual void CreateCrateFromDrop(CGUIDragonDrop*) {}
    virtual void SaveCrates() {}
    virtual const char16_t* GetPrepareListName() { return nullptr; }
    virtual void ShowSubcrateTracks(bool) {}
    // The tag-writing queue forgets a song.
    virtual void ForgetQueuedSong(CSongInfo*) {}
    // iTunes, the relocator and the migrator.
    virtual bool HasiTunesTask() { return false; }
    virtual void SetiTunesEnabled(bool) {}
    virtual void ReloadiTunes(bool /*use*/) {}
    virtual void ReimportiTunes() {}
    virtual bool HasRelocator() { return false; }
    virtual bool IsRelocatorRunning() { return false; }
    virtual void StopRelocator() {}
    // Starts a search under `path` (null: every drive).
    virtual void StartRelocator(const char16_t* /*path*/) {}
    virtual void RelocateFile(const char16_t* /*path*/) {}
    virtual void StopMigrator() {}
};

// The maker's USB hardware, the native mixer, the recorder, the computer-output player, MIDI, the
// overview fillers and the batch analysers.
struct MIDIPacketRecord;

class CScratchHardware {
public:
    virtual ~CScratchHardware() = default;

    // The computer-output player (on deck 0's decoder) and the native mixer, made at construction
    // and deleted with the application object.
    virtual void CreateComputerOutput() {}
    virtual void CreateMixer() {}
    virtual void DeleteAudio() {}
    // The batch analysers, on the application object's block format.
    virtual void CreateBatchAnalysers(const CBlockFormat* /*format*/) {}
    // USB device link: created and started at construction, destroyed by the exit sequence.
    virtual bool CreateLink() { return false; }
    virtual bool HasLink() { return false; }
    virtual void DestroyLink() {}
    virtual int GetHardwareType() { return 0; }
    virtual bool IsPhono() { return false; }
    virtual void SetPhono(bool) {}
    virtual int GetBufferSize() { return 0; }
    virtual uint32_t GetFirmwareVersion() { return 0; }
    virtual bool IsReversed() { return false; }
    virtual void SetReversed(bool) {}
    virtual void StopLinkDevice() {}
    // (Re)installs the callback the link calls with its hardware events.
    virtual void InstallEventCallback(void (*)(int event, void* argument), void* /*argument*/) {}
    // The decoders of the link's two inputs (deck index of each, -1 none).
    virtual int GetInputDeck(int /*input*/) { return -1; }
    virtual void DetachDecoders() {}
    // Native mixer.
    virtual bool IsMixerDisconnected() { return true; }
    virtual void StopRender() {}
    virtual void SetBufferSize(int) {}
    virtual void RestartStream() {}
    // Computer-output player.
    virtual bool HasComputerOutput() { return false; }
    virtual bool IsComputerOutputRunning() { return false; }
    virtual void StartComputerOutput() {}
    virtual void StopComputerOutput() {}
    virtual void SetComputerOutputGain(float) {}
    // Recorder.
    virtual bool IsRecording() { return false; }
    virtual void LoadRecordingToDeck(int /*deck*/) {}
    // MIDI.
    virtual void StopMIDI() {}
    virtual void RescanMIDI(bool /*connect*/) {}
    // Queues `count` messages for MIDI destination `deviceId`. Returns: false without MIDI ports.
    virtual bool SendMIDIPackets(int /*deviceId*/, const MIDIPacketRecord* const* /*packets*/, int /*count*/)
    {
        return false;
    }
    // Overview fillers and the batch analysers.
    virtual void SetFillersEnabled(bool) {}
    virtual void DetachFillerDisplays() {}
    virtual void StartOwnFiller() {}
    virtual void StopOwnFiller() {}
    virtual bool IsSongBeingAnalysed(CSongInfo*) { return false; }
    // The batch analysers' manager (null before they are made).
    virtual CBatchAnalyserManager* GetBatchAnalysers() { return nullptr; }
    virtual void SetBatchAnalysersRunning(bool) {}
    // Analytics.
    virtual void SendAnalyticsEvent(const char* /*category*/, const char* /*action*/, const char* /*label*/,
                                    int /*value*/)
    {
    }
    virtual void SetAnalyticsOptOut(bool) {}
    virtual void OpenUpdatePage() {}
};

struct CScratchPorts {
    CScratchGUI* gui = nullptr;
    CScratchDecks* decks = nullptr;
    CScratchLibrary* library = nullptr;
    CScratchHardware* hardware = nullptr;
};

// The ports the next application object is built with (not owned). Ports left null are served by
// the defaults above ("not there"), except the decks, which default to the decks of the player
// manager (CPlayerManagerDecks).
void SetScratchPorts(const CScratchPorts& ports);
CScratchPorts GetScratchPorts();
