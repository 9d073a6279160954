#include "controls/library_control.h"

#include <algorithm>
#include <iterator>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "controls/controls_hooks.h"
#include "foundation/clock.h"

namespace {

constexpr int kEvents[] = {kLibraryArea,          kNavigationTab,        kSortRotate,        kSortByBPM,
                           kSortBySongTitle,      kSortByArtist,         kSortByAlbum,       kSortByCrateOrder,
                           kPioneerSortRotateFwd, kPioneerSortRotateRev, kAddToPrepare,      kNavigationUp,
                           kNavigationDown,       kNavigationLeft,       kNavigationRight,   kSuperTabGeneric,
                           kSuperAntiTabGeneric,  kNavigationForward,    kNavigationBack,    kNavigationPush,
                           kNavigationScroll,     kBrowseKnob,           kLibraryLayoutMode, kSelectStartingWith};
constexpr int kOutputs[] = {kLibraryArea, kFilesTab, kBrowseTab, kPrepareTab, kHistoryTab, kCratesTab, kPioneerAreaRec};

// The library fields of the sort buttons.
int SortFieldOf(int event)
{
    switch (event) {
    case kSortByBPM:
        return 15;
    case kSortBySongTitle:
        return 6;
    case kSortByArtist:
        return 7;
    case kSortByAlbum:
        return 8;
    default:
        return 34;  // crate order
    }
}

}  // namespace

CUserIOLibraryControl::CUserIOLibraryControl(int deckSet, CVirtualPlayerManager* provider)
    : CDeckUserIOReceiver(deckSet, provider), CUserOutputController(deckSet, provider)
{
    m_lastScroll.store(GetMilliseconds());
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, -1, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, -1, deckSet);
    m_propertyCount = kLayoutModes;
    RegisterUserOutputController(kLibraryLayoutMode, this, -1, deckSet);
}

CUserIOLibraryControl::~CUserIOLibraryControl()
{
    UnregisterUserOutputController(kLibraryLayoutMode, this, -1, m_outputDeckSet);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, -1, m_outputDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, -1, m_receiverDeckSet);
}

int CUserIOLibraryControl::ScrollFactor(uint32_t elapsedMs)
{
    return elapsedMs <= 60 ? static_cast<int>((70 - elapsedMs) / 10) : 1;
}

bool CUserIOLibraryControl::IsSortableField(int field)
{
    return std::find(std::begin(kSortableFields), std::end(kSortableFields), field) != std::end(kSortableFields);
}

int CUserIOLibraryControl::NextSortableColumn(const int* columns, int count, int current, bool forward)
{
    // From the current column (from before the first, or after the last, when the list has none of
    // that field), wrapping around.
    int at = forward ? -1 : count;
    for (int i = 0; i < count; ++i)
        if (columns[i] == current) {
            at = i;
            break;
        }
    for (int step = 1; step <= count; ++step) {
        const int i = ((at + (forward ? step : -step)) % count + count) % count;
        if (IsSortableField(columns[i]))
            return columns[i];
    }
    return -1;
}

bool CUserIOLibraryControl::Handle(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const bool pressed = record->GetBool();
    CControlsHooks& hooks = GetControlsHooks();
    switch (event) {
    case kLibraryArea:
        if (pressed)
            hooks.LibraryNextArea();
        return false;
    case kNavigationTab:
        if (pressed)
            PostAppMessage(kMidi_Tab_Focus, 1, this);
        return false;
    case kSortRotate:
        if (!pressed)
            return false;
        // The track list moves its sort on to its next column itself.
        hooks.LibrarySortBy(kRotateSortColumn, false);
        SendAppMessage(kGlobalSetCuePointMode, 0, this);
        return false;
    case kPioneerSortRotateFwd:
    case kPioneerSortRotateRev: {
        if (!pressed)
            return false;
        // From the column the list is sorted by now (the mouse may have changed it), else the one
        // remembered, on to the list's next column that sorts, starting each rotation ascending.
        const int current = hooks.LibrarySortColumn();
        if (current >= 0)
            m_sortField.store(current);
        int columns[kMaxColumns];
        const int count = hooks.LibraryColumns(columns, kMaxColumns);
        const int field =
            count > 0 ? NextSortableColumn(columns, count, m_sortField.load(), event == kPioneerSortRotateFwd) : -1;
        if (field < 0)
            return false;
        m_sortField.store(field);
        hooks.LibrarySortBy(field, true);
        return false;
    }
    case kSortByBPM:
    case kSortBySongTitle:
    case kSortByArtist:
    case kSortByAlbum:
    case kSortByCrateOrder:
        if (!pressed)
            return false;
        m_sortField.store(SortFieldOf(event));
        hooks.LibrarySortBy(m_sortField.load(), false);
        SendAppMessage(kGlobalSetCuePointMode, 0, this);
        return false;
    case kAddToPrepare:
        if (pressed)
            hooks.LibraryAddToPrepare();
        return false;
    case kNavigationUp:
    case kNavigationDown:
        // Held: the library's selection keeps moving until the release. Without a library the arrow
        // key goes to the focused widget.
        if (!hooks.LibraryScrollRepeat(event == kNavigationUp, !pressed))
            PostAppMessage(event == kNavigationUp ? kMidi_Library_Up : kMidi_Library_Down, pressed ? 1 : 0, this);
        return false;
    case kNavigationLeft:
    case kNavigationRight:
        // As the arrow key typed: a shortcut first (a loop point being moved takes it), the focused
        // widget only when no shortcut does.
        if (pressed)
            hooks.HandleShortcutKey(event == kNavigationLeft ? kLeftArrowKey : kRightArrowKey);
        return false;
    case kSuperTabGeneric:
    case kSuperAntiTabGeneric:
        if (pressed)
            PostAppMessage(event == kSuperTabGeneric ? kSuperTab : kSuperAntiTab, 1, this);
        return false;
    case kNavigationForward:
    case kNavigationBack:
        if (pressed)
            PostAppMessage(event == kNavigationForward ? kLibraryForward : kLibraryBack, 1, this);
        return false;
    case kNavigationPush:
        if (!pressed) {
            // The load button's lamp shows its last value: let it go with the push.
            SendUserIOInt(kLoadTrack, record->deck, 0, m_receiverDeckSet, false);
            return false;
        }
        if (!SendUserIOInt(kLoadTrack, record->deck, 1, m_receiverDeckSet, false))
            hooks.LibraryPushIntoList();  // nothing loaded: into the list instead
        return true;
    case kNavigationScroll: {
        const uint32_t now = GetMilliseconds();
        const uint32_t elapsed = MillisecondsBetween(m_lastScroll.exchange(now), now);
        PostAppMessage(kScrollFocusedContainer, GetUserIORelativeDelta(record) * ScrollFactor(elapsed), this);
        return false;
    }
    case kBrowseKnob:
        PostAppMessage(kScrollFocusedContainer, GetUserIORelativeDelta(record), this);
        return false;
    case kSelectStartingWith:
        // Typed text, not a button: every message selects, and it is always taken.
        hooks.LibrarySelectStartingWith(record->GetString());
        return true;
    case kLibraryLayoutMode:
        if (record->property >= 0 && record->property < kLayoutModes)
            hooks.LibrarySetLayoutMode(record->property);
        return false;
    default:
        return false;
    }
}

bool CUserIOLibraryControl::IsHeld(int event, int deck) const
{
    UserIO_MessageData* last = GetUserIOValue(event, deck, m_outputDeckSet, 0);
    const bool held = last != nullptr && last->GetBool();
    delete last;
    return held;
}

UserIO_MessageData* CUserIOLibraryControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    int value = 0;
    int outProperty = 0;
    switch (outputId) {
    case kLibraryArea:
        value = IsHeld(kLibraryArea, deck);
        break;
    case kFilesTab:
    case kBrowseTab:
    case kPrepareTab:
    case kHistoryTab:
    case kCratesTab:
        value = (GetControlsHooks().LibraryShownAreas() >> (outputId - kFilesTab)) & 1;
        break;
    case kPioneerAreaRec:
        // While the mix is being recorded the lamp blinks; otherwise it follows the tab button.
        if (GetControlsHooks().IsMixRecording())
            value = GetMilliseconds() % kRecordBlinkPeriod < kRecordBlinkOn;
        else
            value = IsHeld(kNavigationTab, deck);
        break;
    case kLibraryLayoutMode:
        outProperty = property < 0 ? 0 : property;
        value = GetControlsHooks().LibraryLayoutMode() == outProperty;
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, outProperty);
}
