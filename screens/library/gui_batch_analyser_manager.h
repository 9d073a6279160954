#pragma once
// The batch analyser panel: one row of three progress bars per analysis worker (the file being read
// with its reading progress, the analysis, the writing of the results), the overall bar, the run
// buttons' messages, drops of crates and tracks onto the run button and of tracks onto the "Reset Auto
// Gain Button", the BPM range menu, and the three analysis settings the workers ask for on the bus
// (write beat grids: on at every start; detect BPM and its range: stored).
// Thread: main thread; the workers set the bars from their own threads through the bars' locks.

#include "gui/gui_flow_containers.h"

#include <memory>
#include <vector>

class CBatchAnalyser;
class CBatchAnalyserManager;
class CGUIButton;
class CGUIDragonDrop;
class CGUIProgressBar;
class CGUIProgressBarWithText;
class CGUIElement;
class CSongInfo;
class CSongWriterManager;

// One worker's row: its text bar, its analysis bar and its writing bar.
class CGUIBatchAnalyser : public CGUIHorizontalFlowContainer {
public:
    explicit CGUIBatchAnalyser(CBatchAnalyser* worker);
    ~CGUIBatchAnalyser() override;
    CGUIProgressBarWithText* GetTextBar() const { return m_textBar; }
    CGUIProgressBar* GetAnalysisBar() const { return m_analysisBar; }
    CGUIProgressBar* GetWritingBar() const { return m_writingBar; }
    CBatchAnalyser* GetWorker() const { return m_worker; }

private:
    struct Links;
    CBatchAnalyser* m_worker;
    CGUIProgressBarWithText* m_textBar;
    CGUIProgressBar* m_analysisBar;
    CGUIProgressBar* m_writingBar;
    std::unique_ptr<Links> m_links;
};

class CGUIBatchAnalyserManager : public CGUIVerticalFlowContainer {
public:
    static constexpr int kRangeCount = 6;
    static const char16_t* const kRangeItems[kRangeCount];

    CGUIBatchAnalyserManager(int count, const char16_t* const* names, const char16_t* const* values);
    CGUIBatchAnalyserManager();
    ~CGUIBatchAnalyserManager() override;

    // One row per worker (the last worker's first); the overall bar follows the analysis manager.
    void AttachAnalysisManager(CBatchAnalyserManager* manager, CSongWriterManager* writer);
    // Unbinds and deletes the rows and the overall bar's link (before the analysis manager goes).
    void DetachAnalysisManager();
    // The overall bar and the reset button show (and take space) only while a run has songs to work
    // on, and until kBuildingOverviews 0 follows its end; meanwhile a worker's row shows while the
    // worker has a song and the row fits the column's height.
    bool AreRowsShown() const { return m_rowsShown; }
    void ReadSettings();
    // The BPM range's picture and menu: the setup screen's (known once the whole layout is loaded), or
    // the panel's own where the layout has none.
    void BindRangeWidgets();
    int GetRowCount() const { return int(m_rows.size()); }
    CGUIBatchAnalyser* GetRow(int index) const { return m_rows[size_t(index)]; }
    CGUIButton* GetResetButton() const { return m_resetButton; }
    CGUIProgressBarWithText* GetOverallBar() const { return m_overallBar; }
    int GetRangeIndex() const { return m_rangeIndex; }
    static bool GetSetBeatGrid();
    static bool GetOfflineAutoBPM();

    void Update() override;
    bool OnMessage(int32_t id, intptr_t value, void* sender) override;
    // The column asks for no height of its own: it is as tall as the track list beside it and shows the
    // rows that fit, so a run never makes the library taller (nor the decks above it shorter).
    int32_t GetLayoutHeight() override { return 0; }
    void SetSize(int32_t width, int32_t height) override;

private:
    struct OverallLink;
    void Build();
    void Run(bool on, bool all);
    void DropOnRunButton(CGUIButton* button, CGUIDragonDrop* drag);
    void DropOnResetButton(CGUIDragonDrop* drag);
    void ShowRange(bool shown);
    bool HasWork();
    void ShowRows(bool shown);
    bool ShowBusyRows() { return ShowBusyRows(m_bounds.Height()); }
    bool ShowBusyRows(int height);
    void RelayoutInParent();

    CBatchAnalyserManager* m_manager = nullptr;
    CSongWriterManager* m_writer = nullptr;
    std::vector<CGUIBatchAnalyser*> m_rows;  // children, owned
    CGUIProgressBarWithText* m_overallBar = nullptr;
    std::unique_ptr<OverallLink> m_overallLink;
    CGUIElement* m_rangeImage = nullptr;
    CGUIElement* m_rangeMenu = nullptr;
    CGUIButton* m_resetButton = nullptr;
    bool m_ownsRange = false;
    int m_rangeIndex = 0;
    uint32_t m_completedAt = 0;
    uint32_t m_lastUpdate = 0;
    bool m_rowsShown = true;
};
