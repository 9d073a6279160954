#pragma once
// CUserIOLibraryControl: browsing the library from a controller: areas and focus, moving and pushing
// the selection (push loads it onto the deck when a load handler takes it), scrolling with
// acceleration (fast turns move up to seven times as far), sorting by a column or rotating through the
// sortable columns of the track list, the prepare list and the layout mode. It publishes which area is shown so that the
// controller's tab lights follow. The deck manager creates one for its deck set.
//
// Thread: the library events are main-thread-only on the bus, so Handle runs on the main thread;
// GetOutput on the main thread.

#include <atomic>
#include <cstdint>

#include "bus/user_output.h"
#include "deck/deck_component.h"

class CUserIOLibraryControl : public CDeckUserIOReceiver, public CUserOutputController {
public:
    // Library field ids of the columns a list can be sorted by.
    static constexpr int kSortableFields[] = {2,  3,  4,  6,  7,  8,  9,  15, 17, 18, 19, 20,
                                              21, 22, 35, 36, 37, 38, 41, 46, 47, 49, 51};
    static constexpr int kLayoutModes = 5;
    // The column id that makes a track list sort by its next column.
    static constexpr int kRotateSortColumn = 70;
    // Columns of a track list that the rotation looks at, at most.
    static constexpr int kMaxColumns = 128;
    // The key codes of the arrow buttons.
    static constexpr int kLeftArrowKey = 123, kRightArrowKey = 124;
    // The record lamp blinks while the mix recorder records: lit for the first 250 ms of each 500.
    static constexpr uint32_t kRecordBlinkPeriod = 500, kRecordBlinkOn = 250;

    CUserIOLibraryControl(int deckSet, CVirtualPlayerManager* provider);
    ~CUserIOLibraryControl() override;
    CUserIOLibraryControl(const CUserIOLibraryControl&) = delete;
    CUserIOLibraryControl& operator=(const CUserIOLibraryControl&) = delete;

    bool Handle(int event, UserIO_MessageData* record) override;
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // The step multiplier of a scroll `elapsedMs` after the previous one: 7 at once, down to 1 from 60 ms.
    static int ScrollFactor(uint32_t elapsedMs);
    static bool IsSortableField(int field);
    // Of a list's columns (their library fields, in their order), the sortable one after (before, when
    // not `forward`) the column of `current`, wrapping around; from a field the list lacks, its first
    // (last) sortable column. -1 when none sorts.
    static int NextSortableColumn(const int* columns, int count, int current, bool forward);

    int GetSortField() const { return m_sortField.load(); }

private:
    bool IsHeld(int event, int deck) const;

    std::atomic<uint32_t> m_lastScroll{0};
    std::atomic<int> m_sortField{-1};
};
