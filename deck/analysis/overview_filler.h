#pragma once
// COverviewFiller: the analysis of one song. It decodes the whole file once, from start to end,
// through a reader of its own (not a player's block cache), analyses every block, builds the song's
// 240-column overview column by column and feeds the same audio to the BPM detector, the loudness
// analyser. After the last column it stores the automatic BPM and gain in the song, marks the
// overview complete and queues the song for a tag write.
//
// One step per wake on a worker thread of its own: a step decodes one block or analyses one column's
// window. While any deck's decode-ahead runs below 10 % the filler stays idle and polls every 100 ms.
//
// Thread: SetSong, SetEnabled and the setters on any thread (they wait for the filler's lock, which
// every step holds); the steps on the worker thread.

#include "bus/message_dispatcher.h"
#include "deck/analysis/beat_grid_builder.h"
#include "deck/analysis/bpm_detector.h"
#include "deck/analysis/gain_analyser.h"
#include "deck/dyn_buffer_block.h"
#include "foundation/lock.h"
#include "foundation/threaded_task.h"

#include <atomic>
#include <cstdint>

class CBlockFormat;
class CBufferReader;
class CSongInfo;

// What the filler needs of the overview display it serves: the lock the display draws under and
// the song it shows. The screens' overview strip implements it.
class COverviewFillerView {
public:
    virtual CLock& GetOverviewLock() = 0;
    virtual CSongInfo* GetShownSong() = 0;

protected:
    ~COverviewFillerView() = default;
};

class COverviewFiller : public CThreadedTask, public CMessageReceiver {
public:
    enum Stage : int32_t {
        kStagePlan = 0,
        kStageDecode = 1,
        kStageAnalyse = 2,
        kStageDone = 6,
        kStageFailed = 7,
        // The file could not be read (gone, unplugged, refused): nothing is marked; a new SetSong or
        // SetEnabled tries again.
        kStageReadError = 8,
    };
    static constexpr int kAnalysisVersion = 0x201;
    static constexpr int32_t kMaxBlockFrames = 11232;
    static constexpr int kShortReadRetries = 3;
    static constexpr int kBackgroundNice = 10;

    // `format` (not owned) must outlive the filler; `view` may be null. With `threaded` the work runs
    // on the filler's own thread once StartThread is called. Unless `keepScheduling`, the thread runs
    // at normal (not real-time) priority.
    COverviewFiller(const CBlockFormat* format, COverviewFillerView* view, bool threaded, bool keepScheduling);
    ~COverviewFiller() override;

    // The song to analyse, or null. Blocking.
    void SetSong(CSongInfo* song);
    CSongInfo* GetSong() const { return m_song.load(std::memory_order_acquire); }
    // Enables or disables the filler, restarts it at the planning stage and wakes the thread.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled.load(); }
    void SetIdle(bool idle) { m_idle.store(idle); }
    bool IsIdle() const { return m_idle.load(); }
    void SetStartsReaderThread(bool starts) { m_startsReaderThread.store(starts); }
    // Background work (the batch analysers): the thread, and the reader threads it starts, run at a
    // lower priority (nice 10) so the window and the decks stay quick. Set before the thread starts.
    void SetBackground(bool background)
    {
        m_background = background;
        SetNice(background ? kBackgroundNice : 0);
    }
    void SetOwnerView(COverviewFillerView* view);
    // The automatic-BPM switch (also set by kSetAutoBpmButton).
    void SetAutoBpmOn(bool on) { m_autoBpmOn.store(on); }
    bool IsAutoBpmOn() const { return m_autoBpmOn.load(); }
    int32_t GetStage() const { return m_stage.load(); }
    int32_t GetColumn() const { return m_column.load(); }

    bool Receive(int message, intptr_t value, void* sender) override;
    // Milliseconds to wait when there is nothing to do: 100 while enabled, else no time-out.
    int GetWaitTime() const { return m_enabled.load() ? 100 : 0; }
    int GetWaitTimeout() override { return GetWaitTime(); }
    float GetPriority(uint32_t now) override;
    // One step. Thread: worker.
    void DoWork() override;
    // Returns: true while the thread should sleep: idle, busy, without a song or while the song's
    // properties are unknown.
    bool HasNothingToDo();

    // Inspection for tests.
    int32_t GetBlocksAccumulated() const { return m_blocksAccumulated; }
    CGainAnalyser& GetGainAnalyser() { return m_gainAnalyser; }
    CBPMDetector& GetBPMDetector() { return m_bpmDetector; }

private:
    static int ThreadProc(CThreadedTask* task);
    // The song is taken as corrupt and complete so that it is not tried again.
    void MarkFailed();
    bool IsDeckStarved();
    void Plan(CSongInfo* song, int32_t bf, int32_t n);
    void Decode(CSongInfo* song, int32_t bf);
    void Analyse(CSongInfo* song, int32_t bf, int32_t n);
    void Finish(CSongInfo* song);
    // Moves the blocks the new window shares with the old one to its front. Returns: their number.
    int32_t ShiftWindow(int32_t newFirst, int32_t newEnd);
    void AllocateWindow(int32_t blocks, int32_t bf, int32_t n);
    void FreeWindow();
    // A read that delivered nothing: a file that cannot be read is an I/O error, anything else a
    // decoding failure.
    void HandleEmptyRead(CSongInfo* song);
    void CreateReader(CSongInfo* song);
    void DeleteReader();

    const CBlockFormat* m_format;
    std::atomic<COverviewFillerView*> m_view;
    CLock m_lock;
    CBufferReader* m_reader = nullptr;
    std::atomic<CSongInfo*> m_song{nullptr};
    CGainAnalyser m_gainAnalyser;
    CBPMDetector m_bpmDetector;
    CBeatGridBuilder m_gridBuilder;
    int32_t m_channels = 0;
    std::atomic<int32_t> m_column{0};
    int32_t m_firstSubBlock = 0;
    int32_t m_endSubBlock = 0;
    int32_t m_firstBlock = 0;
    int32_t m_endBlock = 0;
    int32_t m_capacityBlocks = 0;
    int32_t m_nextBlock = 0;
    int64_t m_expectedFrame = -1;
    int32_t m_shortReads = 0;
    // The window: one record per block (audio and analysis), and the band and level records of the
    // whole window side by side for the overview column.
    CDynBufferBlock** m_window = nullptr;
    CBandRecord* m_bandRecords = nullptr;
    CLevelRecord* m_levelRecords = nullptr;
    float* m_preRollLeft;
    float* m_preRollRight;
    // The last 8 band records of the block accumulated last, for the onsets of the block after it.
    CBandRecord m_history[8] = {};
    int32_t m_historyBlock = -1;
    int32_t m_bandOfBin[255] = {};
    double m_bandRate = 0.0;
    std::atomic<int32_t> m_stage{kStagePlan};
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_idle{false};
    std::atomic<bool> m_startsReaderThread{false};
    int32_t m_blocksAccumulated = 0;
    std::atomic<bool> m_autoBpmOn{false};
    std::atomic<uint32_t> m_lastRunTick{0};
    bool m_keepScheduling;
    bool m_background = false;
};
