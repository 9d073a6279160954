/*
 * Supplies do-nothing implementations of the hook interfaces through which the layers call out to
 * the application. Requests are mostly dropped, and queries mostly answer false, null, zero or -1,
 * leaving output parameters unwritten. The null classes keep no state, so a value handed to a
 * setter is not seen by the matching getter; a fake that needs such a pair to agree overrides
 * both. A few methods do real work or give a usable value, among them text comparison, the deck
 * numbering, the mouse position and the monitor mix message. The two scoped classes install a
 * hooks object and take it out again when they end.
 */
#pragma once
// One explicit null implementation of every layer's hooks for tests: each answers "nothing there"
// (no controller, no list, no widget, nothing sent), as a layer does before the application installs
// its hooks. A test's fake derives from one of these and overrides what the test looks at.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/foundation_hooks.h"
#include "bus/app_hooks.h"
#include "metadata/metadata_hooks.h"
#include "deck/deck_hooks.h"
#include "audio/audio_hooks.h"
#include "library/library_hooks.h"
#include "gui/gui_hooks.h"
#include "controls/controls_hooks.h"
#include "screens/library/library_screen_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/wstr.h"
#include "platform/window.h"

class CNullFoundationHooks : public CFoundationHooks {
public:
    bool ShowStatusText(const char16_t* /*text*/, bool /*urgent*/, int /*minimumMs*/, int /*maximumMs*/) override
    {
        return false;
    }
    void AddDrive(int /*volumeReference*/, const char16_t* /*root*/, const char16_t* /*name*/,
                  bool /*audioCD*/) override
    {
    }
    bool CopyLibraryFolder(const char16_t* /*source*/, const char16_t* /*target*/) override { return false; }
    // Goes together with PostTaskAdd, which drops its request: a fake that answers true here must
    // also deliver the task, as BusTaskAdds does by posting it to the message bus.
    bool CanPostTaskAdds() override { return false; }
    void PostTaskAdd(intptr_t /*request*/, void* /*list*/) override {}
};

class CNullAppHooks : public CAppHooks {
public:
    void* GetElementAtPoint(int /*v*/, int /*h*/) override { return nullptr; }
    bool SetStatusBarText(const char16_t* /*text*/, bool /*urgent*/, int /*minimumMs*/, int /*maximumMs*/) override
    {
        return false;
    }
    void RequestIdleStep() override {}
    void SendMessage(AppUtilityMessage /*message*/, intptr_t /*value*/) override {}
    void SetLibraryTextStyleSize(int /*size*/) override {}
    // The test of MP4 sidecars overrides this and IsMovieAudioUsable together, because with these
    // defaults movie audio counts as absent.
    bool IsMovieAudioAvailable() override { return false; }
    bool IsMovieAudioUsable() override { return false; }
};

// The status bar's texts, in the order they were given.
class CStatusTextAppHooks : public CNullAppHooks {
public:
    // Answers true, unlike the base class, so the caller is told the text was taken.
    bool SetStatusBarText(const char16_t* text, bool /*urgent*/, int /*minimumMs*/, int /*maximumMs*/) override
    {
        // A null text is stored as an empty string. The call still adds an entry, but a test
        // cannot tell it from a call with an empty text.
        texts.emplace_back(text ? text : u"");
        return true;
    }
    std::vector<std::u16string> texts;
};

class CNullMetadataHooks : public CMetadataHooks {
public:
    void ShowTagWriteStatus(const char16_t* /*text*/) override {}
    // Agrees with QueueTagWrite, which discards the song: a fake that reports a queue has to
    // override both, or edits are lost without a trace.
    bool HasTagWriteQueue() override { return false; }
    void QueueTagWrite(CSongInfo* /*song*/, int /*kind*/) override {}
    int GetDriveIdForPath(const char16_t* /*path*/) override { return 0; }
    // A fake that knows a drive returns a fresh copy, as the tag writing test does with WStrDup,
    // and not a pointer into its own string.
    char16_t* CopyDriveRoot(int /*driveId*/) override { return nullptr; }
    void UpdateSongRecord(CSongInfo* /*song*/) override {}
    int MeasureText(const char16_t* /*text*/) override { return 0; }
    bool SortsCuesByTime() override { return false; }
    // Texts in code-unit order, null after any text; no sort keys, so that hooks that order texts
    // otherwise need not give keys.
    int CompareNatural(const char16_t* a, const char16_t* b) override
    {
        // Deals with nulls before WStrCmp sees them. Two nulls give 0, (u"a", null) gives -1 and
        // (null, u"a") gives 1. An empty text is not null, so it also comes before a null one.
        if (!a || !b)
            return a == b ? 0 : (a ? -1 : 1);
        return WStrCmp(a, b);
    }
    bool NaturalSortKey(const char16_t* /*text*/, std::string* key) override
    {
        // Emptied even though the answer is false, so a string reused over several texts does not
        // keep the key of an earlier one. `key` must not be null.
        key->clear();
        return false;
    }
};

// Installs metadata `hooks` for the life of this object.
class ScopedMetadataHooks {
public:
    // The hooks object is not owned and must outlive this one: declare it first, so that it is
    // destroyed last.
    explicit ScopedMetadataHooks(CMetadataHooks* hooks) { SetMetadataHooks(hooks); }
    // Passes null and not the hooks that were set before, so these scopes do not nest: after an
    // inner one ends, the outer one's hooks are no longer installed.
    ~ScopedMetadataHooks() { SetMetadataHooks(nullptr); }
    // A copy would take the hooks out when it ends, while the first object still counts on them.
    ScopedMetadataHooks(const ScopedMetadataHooks&) = delete;
    ScopedMetadataHooks& operator=(const ScopedMetadataHooks&) = delete;
};

class CNullDeckHooks : public CDeckHooks {
public:
    int GetHardwareDeckCount() override { return 1; }
    int GetActiveDeck(int side, bool layerFlag) override
    {
        // Sides 0 and 1 map to decks 0 and 1, or to 2 and 3 with the layer flag: side 1 with the
        // flag gives 1 + 2 = 3. Another side is returned unchanged whatever the flag, so -1 stays
        // -1 and 2 stays 2.
        return side == 0 || side == 1 ? side + (layerFlag ? 2 : 0) : side;
    }
    double GetPitchReading(int) override { return 0.0; }
    int GetPitchPickupDirection(int) override { return 0; }
    bool IsDeckInAbsoluteMode(int) override { return false; }
    bool IsBeingAnalysed(const CSongInfo*) override { return false; }
    // True although nothing is being analysed: a caller that asks for the song gets a yes and can
    // go on.
    bool TakeSongFromAnalysis(const CSongInfo*) override { return true; }
    // `visit` is not called, as for a database without songs. A fake with songs has to call it
    // once for each and pass `context` through.
    void ForEachDatabaseSong(void* /*context*/, void (* /*visit*/)(void* context, CSongInfo* song)) override {}
    CSongInfo* FindSongOnDrives(const char16_t* /*relativePath*/) override { return nullptr; }
    CSongInfo* GetOrCreateLibrarySong(const char16_t* /*path*/) override { return nullptr; }
    CDeckSourceList* GetMainLibraryList() override { return nullptr; }
    CSongInfo* GetNextSong(CDeckSourceList*, CSongInfo*) override { return nullptr; }
    bool IsTrackStack(CDeckSourceList*) override { return false; }
    void RememberTrackStackEntry(CDeckSourceList*) override {}
    void RestoreToTrackStack(CDeckSourceList*, CSongInfo*) override {}
    CDeckSourceList* GetContainerTrackTable(intptr_t /*container*/) override { return nullptr; }
    void MarkHistoryPlayed(int, bool) override {}
    // -1 and not 0, because 0 is a deck number (see GetActiveDeck).
    int GetGridEditDeck() override { return -1; }
    // The position is not written when the answer is false, so the caller must check the result
    // before reading it. The same holds for GetBufferSizeSliderSeconds and GetButtonState below.
    bool GetGridEditFrozenPosition(int, double*) override { return false; }
    bool IsStandalonePlayerRunning() override { return false; }
    void SetScrollModifierOff() override {}
    void SetJumpToStartButton(bool) override {}
    bool GetBufferSizeSliderSeconds(double*) override { return false; }
    void ShowDeckSong(int, CSongInfo*, CBufferReader*, CScratchDynBuffer*) override {}
    bool GetButtonState(const char16_t*, bool*) override { return false; }
    void SwitchOffButton(const char16_t*) override {}
    COverviewFillerView* GetSlotOverviewView(int /*slot*/) override { return nullptr; }
};

class CNullAudioHooks : public CAudioHooks {
public:
    void SendMessage(AudioMessage message, intptr_t value) override
    {
        // The one audio message passed on: it goes out as an app message with the same value, so a
        // receiver registered for that id, such as a MessageLog, can observe it. Other audio
        // messages are dropped here, and a test that looks at them must override this method.
        if (message == AudioMessage::kUpdateMonitorMix)
            SendAppMessage(kUpdateMonitorMix, value, nullptr);
    }
    const char16_t* GetSenderName(void* /*sender*/) override { return nullptr; }
    // True for whatever deck is asked about, so a test of a deck with its FX channel off has to
    // override it.
    bool IsFXChannelActive(int /*deck*/) override { return true; }
    void TickDecks() override {}
    void FlushControllerOutput() override {}
    bool IsDisconnectedMode() override { return false; }
    void ReportUserActivity() override {}
    bool GetButtonState(const char16_t* /*name*/, bool* /*on*/) override { return false; }
    void SetButtonState(const char16_t* /*name*/, bool /*on*/) override {}
    void SetButtonDisabled(const char16_t* /*name*/, bool /*disabled*/, const char16_t* /*disabledText*/) override {}
    void SetKnobValue(const char16_t* /*name*/, float /*value*/) override {}
    // No layer flag here, unlike the deck hooks' method of the same name: the side itself is the
    // deck.
    int GetActiveDeck(int side) override { return side; }
    void OnRecordingSaved(const char16_t* /*path*/, const char16_t* /*title*/, bool /*addToLibrary*/) override {}
    void SetMicLevelMeter(CAudioProcessingComponent* /*node*/) override {}
    void ApplyRecordSource() override {}
};

class CNullLibraryHooks : public CLibraryHooks {
public:
    void ShowContainer(CLibraryContainer*, CSongList*) override {}
    void WithdrawContainer(CLibraryContainer* container) override {}
    bool IsSongInAnyCrate(CSongInfo*) override { return false; }
    bool AddSongToCrate(const CWideString&, CSongInfo*) override { return false; }
    void SendAnalyticsEvent(const char*, const char*, const char*, int) override {}
    const char16_t* GetHardwareName() override { return nullptr; }
};

// Installs library `hooks` for the life of this object.
class ScopedLibraryHooks {
public:
    explicit ScopedLibraryHooks(CLibraryHooks* hooks) { SetLibraryHooks(hooks); }
    // As with the metadata scope, null is set and not the hooks from before, so one scope must end
    // before the next begins.
    ~ScopedLibraryHooks() { SetLibraryHooks(nullptr); }
    ScopedLibraryHooks(const ScopedLibraryHooks&) = delete;
    ScopedLibraryHooks& operator=(const ScopedLibraryHooks&) = delete;
};

class CNullGUIHooks : public CGUIHooks {
public:
    bool HasMIDIManager() override { return false; }
    void LearnControl(CGUIMIDIAssignableControl* control, uint32_t modifiers) override {}
    CToolTipInfo* GetToolTip(const char16_t* name) override { return nullptr; }
    // Asks the platform, so the result depends on where the pointer is when the test runs. A test
    // that relies on a position should override this.
    void GetMousePosition(int* x, int* y) override { platform::PlatformGetMousePosition(x, y); }
    bool OpenWebAddress(const std::string& /*url*/) override { return false; }
    void SetWindowActive(bool active) override {}
    // The element is not remembered: GetModalElement still answers null afterwards, and the null
    // returned here names no earlier modal element.
    CGUIElement* SetModalElement(CGUIElement* element) override { return nullptr; }
    CGUIElement* GetModalElement() override { return nullptr; }
    void RedrawWindow() override {}
    void SetFineSliderFlag(bool on) override {}
    void UpdateDragTarget(CGUIDragonDrop* drag, int x, int y) override {}
    bool DropDrag(CGUIDragonDrop* drag, int x, int y) override { return false; }
    bool TrackDrag(CGUIDragonDrop* drag, int imageLeft, int imageTop, int imageWidth, int imageHeight) override
    {
        return false;
    }
    int RunDragTick() override { return 0; }
    void SetScreenActive(int screen, bool active) override {}
    bool IsWindowed() override { return false; }
    void SetConnectedControllerForMode(int modeMessage) override {}
    void SetWaveformHorizontalPolicy(int policy) override {}
    void SetUpGUIForController(int modeMessage) override {}
    void ShowDeckInputMode(CGUIElement* overview, CGUIElement* pad, bool overviewFlag, bool compactSpeed) override {}
    bool DeckOffersCensor(int deck) override { return false; }
    void SetLockPlayingDeck(bool on) override {}
    // A usable height instead of a zero. Tests that compute row positions from it must count with
    // 17 or override it.
    int GetLibraryRowHeight() override { return 17; }
    bool DescribeMIDIMessage(const void* message, int* statusNibble, bool* fourteenBit, int* rawValue) override
    {
        // The three outputs stay as the caller set them, so they mean nothing after a false.
        return false;
    }
    CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                              const char16_t* const* values) override
    {
        return nullptr;
    }
    // Consistent with CreateWidget, which makes nothing: a fake that accepts a tag here should
    // also build the widget for it.
    bool IsWidgetTag(const char16_t* tag) override { return false; }
    CBackgroundTaskManager* GetBackgroundTaskManager() override { return nullptr; }
};

class CNullControlsHooks : public CControlsHooks {
public:
    bool GetButtonState(const char16_t* /*name*/, bool* /*on*/) override { return false; }
    bool IsShiftKeyDown() override { return false; }
    CAlphabetJump* CreateAlphabetJump() override { return nullptr; }
    void SendAnalyticsEvent(const char* /*category*/, const char* /*action*/, const char* /*label*/,
                            int /*value*/) override
    {
    }
    void SendAnalyticsView(const char* /*view*/) override {}
    int GetOpenPanelWidget() override { return -1; }
    void LayOutDeckView(int, int) override {}
    void CompareTempoDecks(int, int) override {}
    bool LoadLibrarySelection(int) override { return false; }
    bool LoadAdjacentSong(int, bool) override { return false; }
    void LibraryNextArea() override {}
    bool LibraryScrollRepeat(bool, bool) override { return false; }
    void LibrarySortBy(int, bool) override {}
    // Nothing is written to the array, and the result is -1, not a count of zero. Code that loops
    // up to the result does no steps, but code that uses it as a size must check it first.
    int LibraryColumns(int*, int) override { return -1; }
    void HandleShortcutKey(int) override {}
    void LibraryPushIntoList() override {}
    void LibraryAddToPrepare() override {}
    void LibrarySetLayoutMode(int) override {}
    bool LibrarySelectStartingWith(const char16_t*) override { return false; }
    int LibraryShownAreas() override { return 0; }
    // Stays -1 after LibrarySetLayoutMode, and LibrarySortColumn below likewise after
    // LibrarySortBy, because neither request is recorded.
    int LibraryLayoutMode() override { return -1; }
    int LibrarySortColumn() override { return -1; }
    bool IsMixRecording() override { return false; }
};

class CNullLibraryScreenHooks : public CLibraryScreenHooks {
public:
    CCrate* GetTrackStack() override { return nullptr; }
    // Null for whatever name is asked, so a test that needs a crate to be found must override this
    // and keep the crate alive itself.
    CCrate* FindCrate(const CWideString& fullName) override { return nullptr; }
    void LoadSongToSamplePlayer(CSongInfo* song, int slot) override {}
    void QueueFolderScan(const char16_t* path, const char16_t* crateName) override {}
    // The crate is left as it was; a test that expects songs in it has to add them in its own
    // override.
    void ImportPlaylist(const char16_t* path, CCrate* crate) override {}
    bool DropOnAddCrateButton(CGUIDragonDrop* drag) override { return false; }
    void SetResizeHover(CGUIElement* table, bool overColumnEdge) override {}
    void EjectAudioCD(int driveId) override {}
};
