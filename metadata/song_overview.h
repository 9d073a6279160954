#pragma once
// CSongOverview: the coloured overview of a whole song, 240 columns from start to end, each a stack
// of 16 colour codes from the lowest band (row 0) to the highest (row 15). A code is an index into a
// 6 x 6 x 6 colour cube (36 red + 6 green + blue, each 0 to 5); 223 marks a dark centre row; 0 is black
// and is what a column without data holds.
//
// Thread: the overview fillers write columns while the main thread draws them. Columns are written
// and read as whole atomic words (CopyColumn), so a reader sees each 8-byte half either old or new.
// Whole-overview operations are serialised by the users' own locks.

#include "foundation/lock.h"

#include <atomic>
#include <cstdint>

class CSongInfo;

constexpr int kOverviewColumns = 240;
constexpr int kOverviewColumnSize = 16;

class CSongOverview : public CReferenceCounter {
public:
    // Starts with no reference; the song's RetainOverview takes the first.
    explicit CSongOverview(CSongInfo* song);
    ~CSongOverview() override;

    // The last release clears the song's link under the link lock, so RetainOverview never meets an
    // overview that is being deleted.
    void Release() override;
    void OnFinalRelease() override;

    static int GetColumnCount() { return kOverviewColumns; }
    static int GetColumnSize() { return kOverviewColumnSize; }

    // Returns: the 16 bytes of the column, or null for a position above 239 or a length above 16.
    // Prefer CopyColumn when another thread may be writing.
    const uint8_t* GetColumn(int position, int length = kOverviewColumnSize) const;
    // Copies the column into `out` (16 bytes). Returns: false outside 0..239.
    bool CopyColumn(int position, uint8_t* out) const;
    // Stores a column (a stored overview is loaded this way); it has content when any byte is above 1.
    void SetColumn(const uint8_t* bytes, int position, int length = kOverviewColumnSize);
    bool HasColumn(int position) const;
    bool IsComplete() const;
    float GetCompletePercent() const;
    // Every column and content flag to 0; the changed flag stays.
    void Clear();
    void SetChanged(bool changed = true) { m_changed.store(changed); }
    bool IsChanged() const { return m_changed.load(); }
    // Returns: true when some byte differs from the column's by more than 2.
    bool ColumnDiffers(const uint8_t* bytes, int position, int length = kOverviewColumnSize) const;

    // Computes column `position` from `blocks` analysis blocks: `bands` holds 20 floats per block
    // (the first record receives the combined levels), `spectra` 432 values per block. Uses the song's
    // sample rate. Returns: true when the column changed noticeably; false (nothing done) for a
    // position above 239, fewer than 1 block, a null record or an unknown sample rate.
    bool BuildColumn(float* bands, const uint16_t* spectra, int blocks, int position);
    bool BuildColumnAtRate(float* bands, const uint16_t* spectra, int blocks, int position, double rate);

    // The analysis records that column `*position` covers: [*first, *end). A position of 240 or more
    // becomes -1 (no more columns). Nothing happens for a length below 1, a null pointer, a negative
    // position or a block size or record count below 1.
    static void GetColumnBlockRange(int* position, int* first, int* end, int64_t length, int blockSize,
                                    int recordsPerBlock);

    CSongInfo* GetSong() const { return m_song.load(); }
    // The song is going away. Pre: the link lock is held.
    void DetachSong() { m_song.store(nullptr); }

private:
    uint64_t m_columns[kOverviewColumns][2];  // 16 bytes a column, accessed as atomic words
    std::atomic<bool> m_content[kOverviewColumns];
    std::atomic<bool> m_changed{false};
    std::atomic<CSongInfo*> m_song;
};
