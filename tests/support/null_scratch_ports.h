#pragma once
// One explicit null implementation of each of the application object's ports for tests: every
// operation answers "not there" (no element, false, no song) and does nothing. A test's fake derives
// from one of these and overrides what the test looks at.

#include "app/scratch_ports.h"

class CNullScratchGUI : public CScratchGUI {
public:
    CGUIElement* FindElement(const char* /*name*/) override { return nullptr; }
    int GetCurrentScreen() override { return 1; }
    bool GetRootRect(CBigRect* /*rect*/) override { return false; }
    void SetRootRect(const CBigRect& /*rect*/) override {}
    CGUIElement* GetRoot() override { return nullptr; }
    CGUIElement* TargetAt(int /*x*/, int /*y*/) override { return nullptr; }
    CGUIElement* DropTargetAt(CGUIDragonDrop* /*drag*/, int /*x*/, int /*y*/) override { return nullptr; }
    CGUIElement* ElementAtPoint(int /*x*/, int /*y*/) override { return nullptr; }
    void ReturnToPreviousScreen() override {}
    bool CloseTopPanel() override { return false; }
    void UpdateLayout() override {}
    void LoadSetupPreferences() override {}
    void SetHardwareConnected(bool /*connected*/) override {}
    void RefreshHardwareControls(int /*deck*/) override {}
    void ShowInterfaceWarning(const char16_t* /*text*/) override {}
    void HideInterfaceWarning() override {}
    void ShowTab(CGUIElement* /*tabs*/, int /*tabMessage*/, bool /*shown*/) override {}
    void SetToolTipsEnabled(bool /*on*/) override {}
    void SetResizeCursor(CGUIElement* /*element*/) override {}
    void SetCursorFeedback(bool /*allowed*/) override {}
    uint32_t GetColor(int /*index*/) override { return 0; }
    CTaskProgressBar* OpenExitProgress(CTaskProgressText** text) override
    {
        if (text)
            *text = nullptr;
        return nullptr;
    }
    void ShowExitProgress() override {}
    void DrawExitProgress() override {}
    void CloseExitProgress() override {}
    int GetEvent(CGUIElement* /*element*/) override { return -1; }
    bool GetState(CGUIElement* /*button*/) override { return false; }
    void SetState(CGUIElement* /*button*/, bool /*on*/) override {}
    void Redraw(CGUIElement* /*element*/) override {}
    void MarkDirty(CGUIElement* /*element*/) override {}
    bool IsVisible(CGUIElement* /*element*/) override { return false; }
    bool IsAttached(CGUIElement* /*element*/) override { return false; }
    void Show(CGUIElement* /*element*/, bool /*shown*/) override {}
    void SetTakesUpSpace(CGUIElement* /*element*/, bool /*takes*/) override {}
    void DrawParentBackground(CGUIElement* /*element*/, int /*growRight*/, int /*growBottom*/) override {}
    void SetText(CGUIElement* /*element*/, const char16_t* /*text*/) override {}
    float GetValue(CGUIElement* /*element*/) override { return 0.0f; }
    void SetValue(CGUIElement* /*element*/, float /*value*/) override {}
    void GetRange(CGUIElement* /*slider*/, float* high, float* low) override
    {
        *high = 1.0f;
        *low = 0.0f;
    }
    void SetRange(CGUIElement* /*slider*/, float /*high*/, float /*low*/) override {}
    void WritePreference(CGUIElement* /*element*/, const char16_t* /*key*/, int /*persist*/) override {}
    bool ReadPreference(CGUIElement* /*element*/, const char16_t* /*key*/, int /*persist*/) override { return false; }
    void SetColors(CGUIElement* /*element*/, uint32_t /*first*/, uint32_t /*second*/) override {}
    void SetBlinking(CGUIElement* /*button*/, bool /*blink*/, bool /*restartPhase*/) override {}
    void SetCounter(CGUIElement* /*button*/, int /*count*/) override {}
    int GetCounter(CGUIElement* /*button*/) override { return 0; }
    bool IsPastEnd(CGUIElement* /*slider*/, int /*end*/) override { return false; }
    void ClearPastEnd(CGUIElement* /*slider*/) override {}
    bool IsPressed(CGUIElement* /*slider*/) override { return false; }
    bool IsActive(CGUIElement* /*slider*/) override { return false; }
    void ClearControlClickValues(CGUIElement* /*slider*/) override {}
    void AddControlClickValue(CGUIElement* /*slider*/, float /*value*/, float /*position*/) override {}
    int GetSelectedItem(CGUIElement* /*menu*/) override { return -1; }
    void SelectItem(CGUIElement* /*menu*/, int /*index*/) override {}
    void SetUpMenu(CGUIElement* /*menu*/, const char16_t* const* /*items*/, int /*count*/) override {}
    void SetAutoGain(CGUIElement* /*knob*/, bool /*on*/) override {}
    void SetAutoGainTarget(CGUIElement* /*knob*/, float /*decibels*/) override {}
    void SetProgress(CGUIElement* /*bar*/, float /*percent*/) override {}
    void ShowAnalysisProgress(CGUIElement* /*bar*/, CBatchAnalyserManager* /*analysers*/) override {}
    void SetTextFormatter(CGUIElement* /*element*/, TextFormatter /*formatter*/) override {}
    void SetListBoxNotifications(CGUIElement* /*list*/, int /*selection*/, int /*rename*/, int /*renameComplete*/,
                                 int /*renameCanceled*/, int /*activate*/, int /*remove*/) override
    {
    }
    void SetListBoxOption(CGUIElement* /*list*/, int /*option*/, bool /*on*/) override {}
    void ClearFollowFlags(CGUIElement* /*waveform*/) override {}
    void SetComparedDecks(CGUIElement* /*display*/, int /*first*/, int /*second*/) override {}
    void SetCalibratorThreshold(CGUIElement* /*calibrator*/, float /*decibels*/) override {}
    float GetCalibratorZoom(CGUIElement* /*calibrator*/) override { return 0.0f; }
    void SetCalibratorZoom(CGUIElement* /*calibrator*/, float /*zoom*/) override {}
    void SetPadOption(CGUIElement* /*pad*/, int /*option*/, int /*value*/) override {}
    bool MouseDown(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) override { return false; }
    bool MouseDrag(CGUIElement*, int /*x*/, int /*y*/) override { return false; }
    bool MouseUp(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) override { return false; }
    bool DoubleClick(CGUIElement*, int /*x*/, int /*y*/, int /*modifiers*/) override { return false; }
    bool VerticalWheel(CGUIElement*, int /*x*/, int /*y*/, int /*delta*/) override { return false; }
    bool HorizontalWheel(CGUIElement*, int /*x*/, int /*y*/, int /*delta*/) override { return false; }
    bool KeyDown(CGUIElement*, int /*key*/, int /*modifiers*/, const char16_t* /*typed*/) override { return false; }
    bool WantsKey(CGUIElement*, int /*key*/, int /*modifiers*/, const char16_t* /*typed*/) override { return false; }
    void CharInput(CGUIElement*, char16_t, int /*modifiers*/, const char16_t* /*typed*/) override {}
    bool WantsFocus(CGUIElement*) override { return false; }
    void Update(CGUIElement*) override {}
    void FocusMoved(CGUIElement* /*root*/, CGUIElement* /*to*/) override {}
    bool MidiOverlayMouseDown(int /*x*/, int /*y*/, int /*modifiers*/) override { return false; }
    bool MidiOverlayDoubleClick(int /*x*/, int /*y*/, int /*modifiers*/) override { return false; }
    void DragEnter(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) override {}
    void DragWithin(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) override {}
    void DragLeave(CGUIElement*, CGUIDragonDrop*) override {}
    bool Drop(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) override { return false; }
    bool CanAcceptDrop(CGUIElement*, CGUIDragonDrop*, int /*x*/, int /*y*/) override { return false; }
    CGUIElement* GetFocusElement() override { return nullptr; }
    void ResetFocusForScreen(int /*screen*/) override {}
    void FocusNext(bool /*forward*/) override {}
    void SetFocus(CGUIElement*) override {}
    void FocusOnClick(CGUIElement*) override {}
    void AddFocusItem(CGUIElement*, bool /*enabled*/) override {}
    void DropFocusMark() override {}
    const char16_t* GetTypeAheadText() override { return nullptr; }
    void AddTypeAheadCharacter(char16_t) override {}
    void LibraryFocusTrackList() override {}
    void LibraryFocusCrates() override {}
    void LibraryLoadSelectedToDeck(int /*deck*/) override {}
    void LibraryLocateSong(CSongInfo*) override {}
    void LibrarySaveState() override {}
    void LibraryOpenSearch() override {}
    void LibraryShowPanel(int /*panel*/, bool /*shown*/) override {}
    void LibrarySetSearchColumns(const bool* /*columns*/, int /*count*/) override {}
    int GetSearchMenuFlags(bool* /*flags*/, int /*capacity*/) override { return 0; }
    void LibraryShowAlbumArt(bool) override {}
    void LibraryCenterOnSelectedSong(bool) override {}
    void LibraryMIDIScroll(float /*position*/, uint32_t /*tick*/) override {}
    CDeckSourceList* GetLibraryTrackList() override { return nullptr; }
    std::vector<CSongInfo*> GetShownSongs(CDeckSourceList* /*list*/) override { return {}; }
    void RefreshRecordingPanel() override {}
    void ClearHistoryTable() override {}
    void SaveHistory() override {}
    void QuitEventLoop() override {}
    void GoWindowed() override {}
    void MinimiseWindow() override {}
    void SetFrameRate(int) override {}
};

class CNullScratchDecks : public CScratchDecks {
public:
    bool HasDeckManager() override { return false; }
    int GetHardwareDeckCount() override { return 2; }
    int GetActiveDeck(int side) override { return side; }
    bool HasDecoder(int /*deck*/) override { return false; }
    CSongInfo* GetSong(int /*deck*/) override { return nullptr; }
    bool IsSongExcludedFromDatabase(CSongInfo*) override { return false; }
    bool IsDecoderOf(void* /*sender*/, int /*deck*/) override { return false; }
    int DeckOfDecoder(void* /*decoder*/) override { return -1; }
    bool IsInternalMode(int /*deck*/) override { return false; }
    bool IsRelativeMode(int /*deck*/) override { return false; }
    void SetInternalMode(int /*deck*/, bool /*on*/) override {}
    bool IsPlaying(int /*deck*/) override { return false; }
    bool IsSyncFlagSet(int /*deck*/) override { return false; }
    bool IsCuePreviewing(int /*deck*/) override { return false; }
    bool IsSlipLogicOn(int /*deck*/) override { return false; }
    double GetVelocity(int /*deck*/) override { return 0.0; }
    void SetVelocity(int /*deck*/, double /*velocity*/) override {}
    double GetAverageSpeed(int /*deck*/) override { return 0.0; }
    void SetStopped(int /*deck*/, bool /*stop*/, bool /*braking*/) override {}
    bool IsKeyLockOn(int /*deck*/) override { return false; }
    void SetFaderStartEnabled(int /*deck*/, bool /*on*/) override {}
    void SetCueAtPosition(int /*deck*/) override {}
    void SetPitchBend(int /*deck*/, bool /*held*/, bool /*up*/) override {}
    void SetPermanentPitchChange(int /*deck*/, bool /*held*/, bool /*up*/) override {}
    void StepKeyShift(int /*deck*/, int /*step*/) override {}
    void SetBrakingTime(int /*deck*/, float /*seconds*/) override {}
    void SetHighQualityResampler(int /*deck*/, bool /*on*/) override {}
    void SetPlayFromFirstMarker(int /*deck*/, bool /*on*/) override {}
    void SetNoiseFloor(int /*deck*/, float /*floor*/) override {}
    float GetNoiseFloor(int /*deck*/) override { return 0.0f; }
    void StartNoiseEstimate(int /*deck*/) override {}
    float StopNoiseEstimate(int /*deck*/) override { return 0.0f; }
    void SetLeftRightBalance(int /*deck*/, float /*left*/, float /*right*/) override {}
    void SetMidSideBalance(int /*deck*/, float /*mid*/, float /*side*/) override {}
    void SetStartOffset(int /*deck*/, float /*seconds*/) override {}
    void SetVinylWheelSpeed(int /*deck*/, float /*speed*/) override {}
    void SetReverseScroll(int /*deck*/, bool /*on*/) override {}
    void SetVinylCorrection(int /*deck*/, bool /*on*/) override {}
    void ReadInputSetup(int /*deck*/) override {}
    void SetLinkFlag(int /*deck*/, bool /*on*/) override {}
    void ApplyLinkSetup(int /*hardwareType*/) override {}
    bool IsLoopEngaged(int /*deck*/) override { return false; }
    bool IsLoopValid(int /*deck*/) override { return false; }
    bool IsLoopLocked(int /*deck*/) override { return false; }
    bool IsLoopSaved(int /*deck*/) override { return false; }
    bool IsLoopInPending(int /*deck*/) override { return false; }
    bool IsLoopInAdjust(int /*deck*/) override { return false; }
    bool IsLoopOutAdjust(int /*deck*/) override { return false; }
    void SetLoopInAdjust(int /*deck*/, bool /*on*/) override {}
    void SetLoopOutAdjust(int /*deck*/, bool /*on*/) override {}
    double GetLoopLengthBeats(int /*deck*/) override { return 0.0; }
    void SetLoopActive(int /*deck*/, bool /*on*/, bool /*jump*/) override {}
    void AdjustLoopPoint(int /*deck*/, double /*milliseconds*/) override {}
    int GetCurrentLoopSlot(int /*deck*/) override { return -1; }
    void ClearLoopSlotSelection(int /*deck*/, int /*slot*/) override {}
    void SelectSavedLoop(int /*deck*/, int /*slot*/) override {}
    bool LoadSongToDeck(int /*deck*/, CSongInfo* /*song*/, CDeckSourceList* /*list*/, int /*flags*/) override
    {
        return false;
    }
    CDeckSourceList* GetDeckSourceList(int /*deck*/) override { return nullptr; }
    void CloneDeck(int /*from*/, int /*to*/) override {}
    void UndoLoad() override {}
    void EjectAllDecks() override {}
    void SetAutoPlay(int /*deck*/, bool /*on*/) override {}
    bool IsAutoPlayActive(int /*deck*/) override { return false; }
    void MarkSongPlayed(int /*deck*/) override {}
    bool IsHoldSet() override { return false; }
    void SetJumpToStart(bool /*on*/) override {}
    void SetInstantDoubles(bool /*on*/) override {}
    void SetMasterGain(float /*gain*/) override {}
    void SetVinylScroll(bool /*on*/) override {}
    int GetGridEditDeck() override { return -1; }
    bool IsTapMode() override { return false; }
    int GetTapTempoDeck() override { return 0; }
    bool IsBeatGridModeEnabled() override { return false; }
    bool HasSamplePlayer() override { return false; }
    bool SamplePlayerKey(int /*key*/, bool /*down*/, bool /*cueRule*/, int /*modifiers*/, bool /*repeat*/) override
    {
        return false;
    }
    void SamplePlayerStoreAndUnload() override {}
    bool SamplePlayerRemoveSong(CSongInfo*) override { return false; }
    void SamplePlayerUnloadAll() override {}
    void SetSamplePlayerMasterGain(float /*gain*/) override {}
};

class CNullScratchLibrary : public CScratchLibrary {
public:
    bool HasDatabase() override { return false; }
    void SetProgressDisplay(CGUIElement* /*bar*/) override {}
    void RemoveSong(CSongInfo*) override {}
    void RemoveAllSongs() override {}
    void RescanSong(CSongInfo*) override {}
    void RefreshLibrary() override {}
    CSongInfo* GetSongForPath(const char16_t* /*path*/) override { return nullptr; }
    bool AddFileToList(const char16_t* /*path*/, const char16_t* /*list*/) override { return false; }
    void ClearRecentlyPlayed() override {}
    void SetMovieToolboxSupport(bool) override {}
    int GetDrivesDueForBackup(const char16_t** /*names*/, int /*capacity*/) override { return 0; }
    void RequestBackups() override {}
    int GetDrivesWithUnseenDamage(const char16_t** /*names*/, int /*capacity*/) override { return 0; }
    void AcknowledgeLibraryDamage() override {}
    bool IsSongEnabled(CSongInfo*) override { return false; }
    bool IsSongFromiTunes(CSongInfo*) override { return false; }
    const char16_t* GetSongPath(CSongInfo*) override { return nullptr; }
    void SetTrackLooping(CSongInfo*, bool) override {}
    bool IsTrackLooping(CSongInfo*) override { return false; }
    void SortCuePoints(CSongInfo*, bool /*chronological*/) override {}
    bool HasCrateManager() override { return false; }
    bool IsDatabaseManager(void* /*sender*/) override { return false; }
    void RemoveSongsFromCrates(CContainerList* /*songs*/, bool /*askedByOther*/) override {}
    void RemoveSongFromCrates(CSongInfo*) override {}
    void ForgetAllSongs() override {}
    void AddCrate() override {}
    void CreateCrateFromDrop(CGUIDragonDrop*) override {}
    void SaveCrates() override {}
    const char16_t* GetPrepareListName() override { return nullptr; }
    void ShowSubcrateTracks(bool) override {}
    void ForgetQueuedSong(CSongInfo*) override {}
    bool HasiTunesTask() override { return false; }
    void SetiTunesEnabled(bool) override {}
    void ReloadiTunes(bool /*use*/) override {}
    void ReimportiTunes() override {}
    bool HasRelocator() override { return false; }
    bool IsRelocatorRunning() override { return false; }
    void StopRelocator() override {}
    void StartRelocator(const char16_t* /*path*/) override {}
    void RelocateFile(const char16_t* /*path*/) override {}
    void StopMigrator() override {}
};

class CNullScratchHardware : public CScratchHardware {
public:
    void CreateComputerOutput() override {}
    void CreateMixer() override {}
    void DeleteAudio() override {}
    void CreateBatchAnalysers(const CBlockFormat* /*format*/) override {}
    bool CreateLink() override { return false; }
    bool HasLink() override { return false; }
    void DestroyLink() override {}
    int GetHardwareType() override { return 0; }
    bool IsPhono() override { return false; }
    void SetPhono(bool) override {}
    int GetBufferSize() override { return 0; }
    uint32_t GetFirmwareVersion() override { return 0; }
    bool IsReversed() override { return false; }
    void SetReversed(bool) override {}
    void StopLinkDevice() override {}
    void InstallEventCallback(void (*)(int event, void* argument), void* /*argument*/) override {}
    int GetInputDeck(int /*input*/) override { return -1; }
    void DetachDecoders() override {}
    bool IsMixerDisconnected() override { return true; }
    void StopRender() override {}
    void SetBufferSize(int) override {}
    void RestartStream() override {}
    bool HasComputerOutput() override { return false; }
    bool IsComputerOutputRunning() override { return false; }
    void StartComputerOutput() override {}
    void StopComputerOutput() override {}
    void SetComputerOutputGain(float) override {}
    bool IsRecording() override { return false; }
    void LoadRecordingToDeck(int /*deck*/) override {}
    void ShowAudioLamps() override {}
    void LightMIDILamp() override {}
    void StopMIDI() override {}
    void RescanMIDI(bool /*connect*/) override {}
    bool SendMIDIPackets(int /*deviceId*/, const MIDIPacketRecord* const* /*packets*/, int /*count*/) override
    {
        return false;
    }
    void SetFillersEnabled(bool) override {}
    void CreateDeckFillers(const CBlockFormat* /*format*/) override {}
    void DetachFillerDisplays() override {}
    bool IsSongBeingAnalysed(CSongInfo*) override { return false; }
    CBatchAnalyserManager* GetBatchAnalysers() override { return nullptr; }
    void SetBatchAnalysersRunning(bool) override {}
    void SendAnalyticsEvent(const char* /*category*/, const char* /*action*/, const char* /*label*/,
                            int /*value*/) override
    {
    }
    void SetAnalyticsOptOut(bool) override {}
    void OpenUpdatePage() override {}
};
