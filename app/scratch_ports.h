#pragma once
// What the application object asks of the subsystems above the message bus: the widget tree and
// its layout manager, the decks and their controllers, the music library and its screen, and the
// audio hardware. Each port is a small abstract class; the subsystem that owns the answers implements
// it (or an adapter over it) and hands it to the application object through SetScratchPorts. Every
// operation is answered by that implementation; "not there" (no element, false, no song) is its answer
// when a widget or manager is missing, and the application object then skips that piece of work.
// Widgets are opaque CGUIElement pointers that only the GUI port looks inside.
// Thread: main, unless an operation says otherwise.

#include "bus/controller_mode.h"
#include "foundation/big_rect.h"

#include <cstdint>
#include <vector>

class CGUIElement;
class CGUIDragonDrop;
class CSongInfo;
class CContainerList;
class CDeckSourceList;
class CBlockFormat;
class CBatchAnalyserManager;
class CTaskProgressBar;
class CTaskProgressText;

// The layout manager, the widgets, the keyboard focus and the library screen.
class CScratchGUI {
public:
    virtual ~CScratchGUI() = default;

    // ---- Layout manager
    // Returns: the element with this layout name, or null.
    virtual CGUIElement* FindElement(const char* /*name*/) = 0;
    // The current screen index (screen message id minus kAllScreens); 1 (main) without a layout.
    virtual int GetCurrentScreen() = 0;
    virtual bool GetRootRect(CBigRect* /*rect*/) = 0;
    virtual void SetRootRect(const CBigRect& /*rect*/) = 0;
    virtual CGUIElement* GetRoot() = 0;
    // The widget under the point that takes mouse clicks, drops or wheels.
    virtual CGUIElement* TargetAt(int /*x*/, int /*y*/) = 0;
    // The widget under the point that takes `drag` (what a widget takes may depend on the drag's kind).
    virtual CGUIElement* DropTargetAt(CGUIDragonDrop* /*drag*/, int /*x*/, int /*y*/) = 0;
    virtual CGUIElement* ElementAtPoint(int /*x*/, int /*y*/) = 0;
    virtual void ReturnToPreviousScreen() = 0;
    // Escape's last stop before the exit screen: closes the open pop-up panel, else leaves the setup
    // screen for the main screen. Returns: whether something was closed.
    virtual bool CloseTopPanel() = 0;
    // Per tick: the widget tree and the hidden group "Secret GUI Elements".
    virtual void UpdateLayout() = 0;
    virtual void LoadSetupPreferences() = 0;
    virtual void SetHardwareConnected(bool /*connected*/) = 0;
    virtual void RefreshHardwareControls(int /*deck*/) = 0;
    virtual void ShowInterfaceWarning(const char16_t* /*text*/) = 0;
    virtual void HideInterfaceWarning() = 0;
    // Tabs of a tab group ("Tabbed Setup"), by the tab's message id.
    virtual void ShowTab(CGUIElement* /*tabs*/, int /*tabMessage*/, bool /*shown*/) = 0;
    virtual void SetToolTipsEnabled(bool /*on*/) = 0;
    // The shell's cursor routine: may the cursor change, and which element asks (null: none).
    virtual void SetResizeCursor(CGUIElement* /*element*/) = 0;
    virtual void SetCursorFeedback(bool /*allowed*/) = 0;
    // Skin colour by index.
    virtual uint32_t GetColor(int /*index*/) = 0;
    // The exit wait's display (a progress bar and the name of the task it waits for, on a dark grey
    // panel over the window): made by Open, not drawn yet, which returns where a progress run shows its
    // state; painted at once by Show, drawn again where it changed by Draw, destroyed by Close.
    virtual CTaskProgressBar* OpenExitProgress(CTaskProgressText** /*text*/) = 0;
    virtual void ShowExitProgress() = 0;
    virtual void DrawExitProgress() = 0;
    virtual void CloseExitProgress() = 0;

    // ---- Elements
    virtual int GetEvent(CGUIElement* /*element*/) = 0;
    virtual bool GetState(CGUIElement* /*button*/) = 0;
    virtual void SetState(CGUIElement* /*button*/, bool /*on*/) = 0;
    virtual void Redraw(CGUIElement* /*element*/) = 0;
    virtual void MarkDirty(CGUIElement* /*element*/) = 0;
    virtual bool IsVisible(CGUIElement* /*element*/) = 0;
    virtual bool IsAttached(CGUIElement* /*element*/) = 0;
    virtual void Show(CGUIElement* /*element*/, bool /*shown*/) = 0;
    virtual void SetTakesUpSpace(CGUIElement* /*element*/, bool /*takes*/) = 0;
    virtual void DrawParentBackground(CGUIElement* /*element*/, int /*growRight*/, int /*growBottom*/) = 0;
    virtual void SetText(CGUIElement* /*element*/, const char16_t* /*text*/) = 0;
    virtual float GetValue(CGUIElement* /*element*/) = 0;
    virtual void SetValue(CGUIElement* /*element*/, float /*value*/) = 0;
    virtual void GetRange(CGUIElement* /*slider*/, float* high, float* low) = 0;
    virtual void SetRange(CGUIElement* /*slider*/, float /*high*/, float /*low*/) = 0;
    // Buttons and knobs keep their state in a setting.
    virtual void WritePreference(CGUIElement* /*element*/, const char16_t* /*key*/, int /*persist*/) = 0;
    virtual bool ReadPreference(CGUIElement* /*element*/, const char16_t* /*key*/, int /*persist*/) = 0;
    virtual void SetColors(CGUIElement* /*element*/, uint32_t /*first*/, uint32_t /*second*/) = 0;
    virtual void SetBlinking(CGUIElement* /*button*/, bool /*blink*/, bool /*restartPhase*/) = 0;
    virtual void SetCounter(CGUIElement* /*button*/, int /*count*/) = 0;
    virtual int GetCounter(CGUIElement* /*button*/) = 0;
    // Sliders: held past the lower (2) or upper (3) end, pressed, active, control-click values.
    virtual bool IsPastEnd(CGUIElement* /*slider*/, int /*end*/) = 0;
    virtual void ClearPastEnd(CGUIElement* /*slider*/) = 0;
    virtual bool IsPressed(CGUIElement* /*slider*/) = 0;
    virtual bool IsActive(CGUIElement* /*slider*/) = 0;
    virtual void ClearControlClickValues(CGUIElement* /*slider*/) = 0;
    virtual void AddControlClickValue(CGUIElement* /*slider*/, float /*value*/, float /*position*/) = 0;
    // Menus.
    virtual int GetSelectedItem(CGUIElement* /*menu*/) = 0;
    virtual void SelectItem(CGUIElement* /*menu*/, int /*index*/) = 0;
    virtual void SetUpMenu(CGUIElement* /*menu*/, const char16_t* const* /*items*/, int /*count*/) = 0;
    // Knobs.
    virtual void SetAutoGain(CGUIElement* /*knob*/, bool /*on*/) = 0;
    virtual void SetAutoGainTarget(CGUIElement* /*knob*/, float /*decibels*/) = 0;
    virtual void SetProgress(CGUIElement* /*bar*/, float /*percent*/) = 0;
    // The batch analysers show their run on this progress bar (its bar and its text).
    virtual void ShowAnalysisProgress(CGUIElement* /*bar*/, CBatchAnalyserManager* /*analysers*/) = 0;
    // Digit displays show their value through a formatter: it writes at most 31 units and the
    // terminator into `text`.
    using TextFormatter = void (*)(char16_t* text, float value);
    virtual void SetTextFormatter(CGUIElement* /*element*/, TextFormatter /*formatter*/) = 0;
    // A list box's notifications: the message sent on each kind of change.
    virtual void SetListBoxNotifications(CGUIElement* /*list*/, int /*selection*/, int /*rename*/,
                                         int /*renameComplete*/, int /*renameCanceled*/, int /*activate*/,
                                         int /*remove*/) = 0;
    virtual void SetListBoxOption(CGUIElement* /*list*/, int /*option*/, bool /*on*/) = 0;
    // A deck waveform stops following the play position (both of its follow flags cleared).
    virtual void ClearFollowFlags(CGUIElement* /*waveform*/) = 0;
    // Deck displays that compare two decks (the BPM match lamp, the tempo display).
    virtual void SetComparedDecks(CGUIElement* /*display*/, int /*first*/, int /*second*/) = 0;
    // Calibrators (scopes of the timecode input) and scratch pads.
    virtual void SetCalibratorThreshold(CGUIElement* /*calibrator*/, float /*decibels*/) = 0;
    virtual float GetCalibratorZoom(CGUIElement* /*calibrator*/) = 0;
    virtual void SetCalibratorZoom(CGUIElement* /*calibrator*/, float /*zoom*/) = 0;
    virtual void SetPadOption(CGUIElement* /*pad*/, int /*option*/, int /*value*/) = 0;

    // ---- Element input
    virtual bool MouseDown(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) = 0;
    virtual bool MouseDrag(CGUIElement*, int /*x*/, int /*y*/) = 0;
    virtual bool MouseUp(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) = 0;
    virtual bool DoubleClick(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) = 0;
    virtual bool VerticalWheel(CGUIElement*, int /*x*/, int /*y*/, int /*delta*/) = 0;
    virtual bool HorizontalWheel(CGUIElement*, int /*x*/, int /*y*/, int /*delta*/) = 0;
    virtual bool KeyDown(CGUIElement*, int /*key*/, int /*modifiers*/, const char16_t* /*typed*/) = 0;
    virtual bool WantsKey(CGUIElement*, int /*key*/, int /*modifiers*/, const char16_t* /*typed*/) = 0;
    virtual void CharInput(CGUIElement*, char16_t, int /*modifiers*/, const char16_t* /*typed*/) = 0;
    virtual bool WantsFocus(CGUIElement*) = 0;
    virtual void Update(CGUIElement*) = 0;
    virtual void FocusMoved(CGUIElement* /*root*/, CGUIElement* /*to*/) = 0;
    // The MIDI-learn overlay sees presses and double clicks first. Returns: true when it took it.
    virtual bool MidiOverlayMouseDown(int /*x*/, int /*y*/, int /*modifiers*/) = 0;
    virtual bool MidiOverlayDoubleClick(int /*x*/, int /*y*/, int /*modifiers*/) = 0;

    // ---- Drags
    virtual void DragEnter(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) = 0;
    virtual void DragWithin(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) = 0;
    virtual void DragLeave(CGUIElement*, CGUIDragonDrop*) = 0;
    // Returns: true when the element took the drag object (it owns it then).
    virtual bool Drop(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) = 0;
    virtual bool CanAcceptDrop(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) = 0;

    // ---- Keyboard focus
    virtual CGUIElement* GetFocusElement() = 0;
    virtual void ResetFocusForScreen(int /*screen*/) = 0;
    virtual void FocusNext(bool /*forward*/) = 0;
    virtual void SetFocus(CGUIElement*) = 0;
    virtual void FocusOnClick(CGUIElement*) = 0;
    virtual void AddFocusItem(CGUIElement*, bool /*enabled*/) = 0;
    virtual void DropFocusMark() = 0;
    // The type-ahead buffer's text while it is fresh (typed within 1000 ms), else null.
    virtual const char16_t* GetTypeAheadText() = 0;
    virtual void AddTypeAheadCharacter(char16_t) = 0;

    // ---- Library screen ("Main Library") and the recording panel
    virtual void LibraryFocusTrackList() = 0;
    virtual void LibraryFocusCrates() = 0;
    virtual void LibraryLoadSelectedToDeck(int /*deck*/) = 0;
    virtual void LibraryLocateSong(CSongInfo*) = 0;
    virtual void LibrarySaveState() = 0;
    virtual void LibraryOpenSearch() = 0;
    virtual void LibraryShowPanel(int /*panel*/, bool /*shown*/) = 0;
    virtual void LibrarySetSearchColumns(const bool* /*columns*/, int /*count*/) = 0;
    virtual int GetSearchMenuFlags(bool* /*flags*/, int /*capacity*/) = 0;
    virtual void LibraryShowAlbumArt(bool) = 0;
    virtual void LibraryCenterOnSelectedSong(bool) = 0;
    // The library takes a knob position 0..1 as a learned MIDI input (scrolls the track list).
    virtual void LibraryMIDIScroll(float /*position*/, uint32_t /*tick*/) = 0;
    // The library's current track list (the songs a deck without a list of its own loads from), null
    // without the library screen.
    virtual CDeckSourceList* GetLibraryTrackList() = 0;
    // The songs a track list shows, in its display order (none for a list that is not a track list).
    virtual std::vector<CSongInfo*> GetShownSongs(CDeckSourceList* /*list*/) = 0;
    virtual void RefreshRecordingPanel() = 0;
    virtual void ClearHistoryTable() = 0;
    virtual void SaveHistory() = 0;

    // ---- The main window and its event loop (nothing happens before the shell made them)
    // The event loop ends after the current event (the exit sequence has run).
    virtual void QuitEventLoop() = 0;
    // The window leaves full screen, or goes to the taskbar.
    virtual void GoWindowed() = 0;
    virtual void MinimiseWindow() = 0;
    // The GUI timer's rate.
    virtual void SetFrameRate(int /*framesPerSecond*/) = 0;
};

// Options of CScratchGUI::SetPadOption.
enum ScratchPadOption : int { kPadHardwareType = 0, kPadEndWarning = 1, kPadVinylCorrection = 2 };

// Library panels for CScratchGUI::LibraryShowPanel.
enum ScratchLibraryPanel : int { kFilesPanel = 0, kHistoryPanel = 1, kPreparePanel = 2, kHardwarePanel = 3 };

// The deck manager, the decks' decoders, the controllers of the keyboard and the sample player.
class CScratchDecks {
public:
    virtual ~CScratchDecks() = default;

    virtual bool HasDeckManager() = 0;
    virtual int GetHardwareDeckCount() = 0;
    // The deck shown on controller side 0 or 1.
    virtual int GetActiveDeck(int side) = 0;
    virtual bool HasDecoder(int /*deck*/) = 0;
    virtual CSongInfo* GetSong(int /*deck*/) = 0;
    virtual bool IsSongExcludedFromDatabase(CSongInfo*) = 0;
    virtual bool IsDecoderOf(void* /*sender*/, int /*deck*/) = 0;
    virtual int DeckOfDecoder(void* /*decoder*/) = 0;

    // Decoder modes and state.
    virtual bool IsInternalMode(int /*deck*/) = 0;
    virtual bool IsRelativeMode(int /*deck*/) = 0;
    virtual void SetInternalMode(int /*deck*/, bool /*on*/) = 0;
    virtual bool IsPlaying(int /*deck*/) = 0;
    virtual bool IsSyncFlagSet(int /*deck*/) = 0;
    virtual bool IsCuePreviewing(int /*deck*/) = 0;
    virtual bool IsSlipLogicOn(int /*deck*/) = 0;
    virtual double GetVelocity(int /*deck*/) = 0;
    virtual void SetVelocity(int /*deck*/, double /*velocity*/) = 0;
    virtual double GetAverageSpeed(int /*deck*/) = 0;
    virtual void SetStopped(int /*deck*/, bool /*stop*/, bool /*braking*/) = 0;
    virtual bool IsKeyLockOn(int /*deck*/) = 0;
    virtual void SetFaderStartEnabled(int /*deck*/, bool /*on*/) = 0;
    virtual void SetCueAtPosition(int /*deck*/) = 0;
    virtual void SetPitchBend(int /*deck*/, bool /*held*/, bool /*up*/) = 0;
    virtual void SetPermanentPitchChange(int /*deck*/, bool /*held*/, bool /*up*/) = 0;
    // Key shift: -1 one step down, +1 one step up, 0 back to none; then the decoder takes the
    // velocity manager's velocity.
    virtual void StepKeyShift(int /*deck*/, int /*step*/) = 0;
    virtual void SetBrakingTime(int /*deck*/, float /*seconds*/) = 0;
    virtual void SetHighQualityResampler(int /*deck*/, bool /*on*/) = 0;
    virtual void SetPlayFromFirstMarker(int /*deck*/, bool /*on*/) = 0;
    // Timecode input: noise floor (sample units of 32768), its estimate, the start offset, vinyl
    // scrolling and correction, the input set-up.
    virtual void SetNoiseFloor(int /*deck*/, float /*floor*/) = 0;
    virtual float GetNoiseFloor(int /*deck*/) = 0;
    virtual void StartNoiseEstimate(int /*deck*/) = 0;
    // Returns: the estimated floor.
    virtual float StopNoiseEstimate(int /*deck*/) = 0;
    // The deck's output gains: left and right, mid and side (1 and 1 leave it as it is).
    virtual void SetLeftRightBalance(int /*deck*/, float /*left*/, float /*right*/) = 0;
    virtual void SetMidSideBalance(int /*deck*/, float /*mid*/, float /*side*/) = 0;
    virtual void SetStartOffset(int /*deck*/, float /*seconds*/) = 0;
    virtual void SetVinylWheelSpeed(int /*deck*/, float /*speed*/) = 0;
    virtual void SetReverseScroll(int /*deck*/, bool /*on*/) = 0;
    virtual void SetVinylCorrection(int /*deck*/, bool /*on*/) = 0;
    virtual void ReadInputSetup(int /*deck*/) = 0;
    virtual void SetLinkFlag(int /*deck*/, bool /*on*/) = 0;
    // The decoders and the sample player take the link's sample rates; the decoders' tracking
    // set-up follows the hardware type.
    virtual void ApplyLinkSetup(int /*hardwareType*/) = 0;

    // Loops.
    virtual bool IsLoopEngaged(int /*deck*/) = 0;
    virtual bool IsLoopValid(int /*deck*/) = 0;
    virtual bool IsLoopLocked(int /*deck*/) = 0;
    // The deck's current loop is one of its song's saved loops.
    virtual bool IsLoopSaved(int /*deck*/) = 0;
    virtual bool IsLoopInPending(int /*deck*/) = 0;
    virtual bool IsLoopInAdjust(int /*deck*/) = 0;
    virtual bool IsLoopOutAdjust(int /*deck*/) = 0;
    virtual void SetLoopInAdjust(int /*deck*/, bool /*on*/) = 0;
    virtual void SetLoopOutAdjust(int /*deck*/, bool /*on*/) = 0;
    virtual double GetLoopLengthBeats(int /*deck*/) = 0;
    virtual void SetLoopActive(int /*deck*/, bool /*on*/, bool /*jump*/) = 0;
    virtual void AdjustLoopPoint(int /*deck*/, double /*milliseconds*/) = 0;
    virtual int GetCurrentLoopSlot(int /*deck*/) = 0;
    virtual void ClearLoopSlotSelection(int /*deck*/, int /*slot*/) = 0;
    // Selects saved loop `slot` (0 to 8) of the deck's song, or, with -1, the song's first saved
    // loop; a deck not looping takes its points, so RELOOP plays it. A slot without a loop (or a song
    // without saved loops) leaves no saved loop selected.
    virtual void SelectSavedLoop(int /*deck*/, int /*slot*/) = 0;

    // Deck manager.
    // Loads `song` (null ejects) onto the deck, remembering the track list it came from. Flag 1: the
    // program's own load (the next or previous song of a list), which a locked playing deck takes too.
    virtual bool LoadSongToDeck(int /*deck*/, CSongInfo* /*song*/, CDeckSourceList* /*list*/, int /*flags*/) = 0;
    // The track list the deck's song was loaded from, or null.
    virtual CDeckSourceList* GetDeckSourceList(int /*deck*/) = 0;
    virtual void CloneDeck(int /*from*/, int /*to*/) = 0;
    virtual void UndoLoad() = 0;
    virtual void EjectAllDecks() = 0;
    virtual void SetAutoPlay(int /*deck*/, bool /*on*/) = 0;
    virtual bool IsAutoPlayActive(int /*deck*/) = 0;
    virtual void MarkSongPlayed(int /*deck*/) = 0;
    virtual bool IsHoldSet() = 0;
    virtual void SetJumpToStart(bool /*on*/) = 0;
    virtual void SetInstantDoubles(bool /*on*/) = 0;
    virtual void SetMasterGain(float /*gain*/) = 0;
    virtual void SetVinylScroll(bool /*on*/) = 0;

    // Controllers: the deck in beat-grid edit mode (-1 none), tap tempo.
    virtual int GetGridEditDeck() = 0;
    virtual bool IsTapMode() = 0;
    virtual int GetTapTempoDeck() = 0;
    virtual bool IsBeatGridModeEnabled() = 0;

    // Sample player. Returns: whether the key was used.
    virtual bool HasSamplePlayer() = 0;
    virtual bool SamplePlayerKey(int /*key*/, bool /*down*/, bool /*cueRule*/, int /*modifiers*/, bool /*repeat*/) = 0;
    virtual void SamplePlayerStoreAndUnload() = 0;
    // Unloads every sample slot holding the song. Returns: whether one held it.
    virtual bool SamplePlayerRemoveSong(CSongInfo*) = 0;
    virtual void SamplePlayerUnloadAll() = 0;
    virtual void SetSamplePlayerMasterGain(float /*gain*/) = 0;
};

// The music library: database, crates, the tag-writing queue, history, iTunes, relocator.
class CScratchLibrary {
public:
    virtual ~CScratchLibrary() = default;

    virtual bool HasDatabase() = 0;
    // Where the database manager and the iTunes import show their progress.
    virtual void SetProgressDisplay(CGUIElement* /*bar*/) = 0;
    virtual void RemoveSong(CSongInfo*) = 0;
    virtual void RemoveAllSongs() = 0;
    virtual void RescanSong(CSongInfo*) = 0;
    virtual void RefreshLibrary() = 0;
    virtual CSongInfo* GetSongForPath(const char16_t* /*path*/) = 0;
    virtual bool AddFileToList(const char16_t* /*path*/, const char16_t* /*list*/) = 0;
    virtual void ClearRecentlyPlayed() = 0;
    virtual void SetMovieToolboxSupport(bool) = 0;
    // Drives whose backup is due, with their display names; requesting backups marks them.
    virtual int GetDrivesDueForBackup(const char16_t** /*names*/, int /*capacity*/) = 0;
    virtual void RequestBackups() = 0;
    // Drives whose library file was read with damage that the user has not been shown yet, with their
    // display names; acknowledging tells each of them it has been seen (a later backup may then
    // replace the last backup of the whole library).
    virtual int GetDrivesWithUnseenDamage(const char16_t** /*names*/, int /*capacity*/) = 0;
    virtual void AcknowledgeLibraryDamage() = 0;
    // Songs.
    virtual bool IsSongEnabled(CSongInfo*) = 0;
    virtual bool IsSongFromiTunes(CSongInfo*) = 0;
    virtual const char16_t* GetSongPath(CSongInfo*) = 0;
    virtual void SetTrackLooping(CSongInfo*, bool) = 0;
    virtual bool IsTrackLooping(CSongInfo*) = 0;
    virtual void SortCuePoints(CSongInfo*, bool /*chronological*/) = 0;
    // Crates.
    virtual bool HasCrateManager() = 0;
    virtual bool IsDatabaseManager(void* /*sender*/) = 0;
    virtual void RemoveSongsFromCrates(CContainerList* /*songs*/, bool /*askedByOther*/) = 0;
    virtual void RemoveSongFromCrates(CSongInfo*) = 0;
    virtual void ForgetAllSongs() = 0;
    virtual void AddCrate() = 0;
    virtual void CreateCrateFromDrop(CGUIDragonDrop*) = 0;
    virtual void SaveCrates() = 0;
    virtual const char16_t* GetPrepareListName() = 0;
    virtual void ShowSubcrateTracks(bool) = 0;
    // The tag-writing queue forgets a song.
    virtual void ForgetQueuedSong(CSongInfo*) = 0;
    // iTunes, the relocator and the migrator.
    virtual bool HasiTunesTask() = 0;
    virtual void SetiTunesEnabled(bool) = 0;
    virtual void ReloadiTunes(bool /*use*/) = 0;
    virtual void ReimportiTunes() = 0;
    virtual bool HasRelocator() = 0;
    virtual bool IsRelocatorRunning() = 0;
    virtual void StopRelocator() = 0;
    // Starts a search under `path` (null: every drive).
    virtual void StartRelocator(const char16_t* /*path*/) = 0;
    virtual void RelocateFile(const char16_t* /*path*/) = 0;
    virtual void StopMigrator() = 0;
};

// The maker's USB hardware, the native mixer, the recorder, the computer-output player, MIDI, the
// overview fillers and the batch analysers.
struct MIDIPacketRecord;

class CScratchHardware {
public:
    virtual ~CScratchHardware() = default;

    // The computer-output player (on deck 0's decoder) and the native mixer, made at construction
    // and deleted with the application object.
    virtual void CreateComputerOutput() = 0;
    virtual void CreateMixer() = 0;
    virtual void DeleteAudio() = 0;
    // The batch analysers, on the application object's block format.
    virtual void CreateBatchAnalysers(const CBlockFormat* /*format*/) = 0;
    // USB device link: created and started at construction, destroyed by the exit sequence.
    virtual bool CreateLink() = 0;
    virtual bool HasLink() = 0;
    virtual void DestroyLink() = 0;
    virtual int GetHardwareType() = 0;
    virtual bool IsPhono() = 0;
    virtual void SetPhono(bool) = 0;
    virtual int GetBufferSize() = 0;
    virtual uint32_t GetFirmwareVersion() = 0;
    virtual bool IsReversed() = 0;
    virtual void SetReversed(bool) = 0;
    virtual void StopLinkDevice() = 0;
    // (Re)installs the callback the link calls with its hardware events.
    virtual void InstallEventCallback(void (*)(int event, void* argument), void* /*argument*/) = 0;
    // The decoders of the link's two inputs (deck index of each, -1 none).
    virtual int GetInputDeck(int /*input*/) = 0;
    virtual void DetachDecoders() = 0;
    // Native mixer.
    virtual bool IsMixerDisconnected() = 0;
    virtual void StopRender() = 0;
    virtual void SetBufferSize(int) = 0;
    virtual void RestartStream() = 0;
    // Computer-output player.
    virtual bool HasComputerOutput() = 0;
    virtual bool IsComputerOutputRunning() = 0;
    virtual void StartComputerOutput() = 0;
    virtual void StopComputerOutput() = 0;
    virtual void SetComputerOutputGain(float) = 0;
    // Recorder.
    virtual bool IsRecording() = 0;
    virtual void LoadRecordingToDeck(int /*deck*/) = 0;
    // Per tick: the hold lamps the audio thread lit (limiter, late callback, USB dropout) light on screen.
    virtual void ShowAudioLamps() = 0;
    // Thread: any (lock-free). A controller's dropout report: the MIDI lamp lights at the next tick.
    virtual void LightMIDILamp() = 0;
    // MIDI.
    virtual void StopMIDI() = 0;
    virtual void RescanMIDI(bool /*connect*/) = 0;
    // Queues `count` messages for MIDI destination `deviceId`. Returns: false without MIDI ports.
    virtual bool SendMIDIPackets(int /*deviceId*/, const MIDIPacketRecord* const* /*packets*/, int /*count*/) = 0;
    // Overview fillers and the batch analysers.
    virtual void SetFillersEnabled(bool) = 0;
    // One overview filler per deck on the block format, bound to the deck's overview strip, handed to
    // the deck manager and started (made at construction).
    virtual void CreateDeckFillers(const CBlockFormat* /*format*/) = 0;
    // The decks' fillers stop their threads and let go of their overview strips, before the strips
    // and the decks go (the fillers themselves go with the application object).
    virtual void DetachFillerDisplays() = 0;
    virtual bool IsSongBeingAnalysed(CSongInfo*) = 0;
    // The batch analysers' manager (null before they are made).
    virtual CBatchAnalyserManager* GetBatchAnalysers() = 0;
    virtual void SetBatchAnalysersRunning(bool) = 0;
    // Analytics.
    virtual void SendAnalyticsEvent(const char* /*category*/, const char* /*action*/, const char* /*label*/,
                                    int /*value*/) = 0;
    virtual void SetAnalyticsOptOut(bool) = 0;
    virtual void OpenUpdatePage() = 0;
};

struct CScratchPorts {
    CScratchGUI* gui = nullptr;
    CScratchDecks* decks = nullptr;
    CScratchLibrary* library = nullptr;
    CScratchHardware* hardware = nullptr;
};

// The ports the next application object is built with (not owned). Ports left null are served by
// the application's own: the layout's widgets (CLayoutScratchGUI), the deck manager's decks
// (CDeckManagerDecks), the library (CApplicationLibrary) and the audio hardware
// (CScratchAudioHardware).
void SetScratchPorts(const CScratchPorts& ports);
CScratchPorts GetScratchPorts();
