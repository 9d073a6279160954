#include "screens/library/gui_batch_analyser_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "deck/analysis/batch_analyser.h"
#include "foundation/clock.h"
#include "foundation/preferences.h"
#include "foundation/task.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/database_manager.h"
#include "library/library_container.h"
#include "library/song_list.h"
#include "metadata/song_info.h"
#include "metadata/song_writer_manager.h"
#include "screens/library/gui_library_container.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <initializer_list>
#include <utility>
#include <string>

namespace {

std::atomic<bool> g_setBeatGrid{true};
std::atomic<bool> g_offlineAutoBPM{true};

// A bar as the analysis sees it: a fraction and, for the text bar, a text.
class CBarLink : public CTaskProgressBar, public CTaskProgressText {
public:
    explicit CBarLink(CGUIProgressBar* bar) : m_bar(bar) {}
    void SetProgressFraction(float fraction) override
    {
        m_bar->SetProgress(fraction);
        m_bar->SetDirty(true);
    }
    void SetProgressText(const char16_t* text) override
    {
        if (auto* withText = dynamic_cast<CGUIProgressBarWithText*>(m_bar))
            withText->SetMessage(text);
    }

private:
    CGUIProgressBar* m_bar;
};

// Gives a code-made widget the attributes a layout would.
void Style(CGUIElement* element, std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
{
    std::vector<const char16_t*> names, values;
    for (const auto& [name, value] : attributes) {
        names.push_back(name);
        values.push_back(value);
    }
    element->SetAttributes(int(names.size()), names.data(), values.data());
}

CGUIElement* FindNamed(const char16_t* name) { return gLayoutManager ? gLayoutManager->FindElement(name) : nullptr; }

// The songs of a list and, recursively, of its child lists (the list is locked while it is read).
void QueueListSongs(CSongList* list, CBatchAnalyserManager* manager)
{
    if (!list)
        return;
    list->Lock();
    const int count = list->GetCount();
    for (int i = 0; i < count; ++i)
        manager->Enqueue(list->Seek(i));
    std::vector<CSubSongList*> children;
    if (auto* sub = dynamic_cast<CSubSongList*>(list))
        for (int i = 0, n = sub->CountChildren(); i < n; ++i)
            if (CSubSongList* child = sub->GetChildAt(i))
                children.push_back(child);
    list->Unlock();
    for (CSubSongList* child : children)
        QueueListSongs(child, manager);
}

}  // namespace

const char16_t* const CGUIBatchAnalyserManager::kRangeItems[kRangeCount] = {u" none",     u" 58 - 115", u" 68 - 135",
                                                                            u" 78 - 155", u" 88 - 175", u" 98 - 195"};

// ==== CGUIBatchAnalyser

struct CGUIBatchAnalyser::Links {
    explicit Links(CGUIBatchAnalyser* row)
        : text(row->m_textBar), analysis(row->m_analysisBar), writing(row->m_writingBar)
    {
    }
    CBarLink text, analysis, writing;
};

CGUIBatchAnalyser::CGUIBatchAnalyser(CBatchAnalyser* worker) : CGUIHorizontalFlowContainer(3, 3), m_worker(worker)
{
    SetHGap(8);
    SetResizableHV(true, false);
    m_textBar = new CGUIProgressBarWithText;
    m_analysisBar = new CGUIProgressBar;
    m_writingBar = new CGUIProgressBar;
    Style(m_textBar, {{u"padding", u"4"},
                      {u"halign", u"LEFT"},
                      {u"message_color", u"kRGBText"},
                      {u"min_width", u"130"},
                      {u"min_height", u"14"}});
    m_textBar->SetResizableHV(true, false);
    for (CGUIProgressBar* bar : {m_analysisBar, m_writingBar}) {
        Style(bar, {{u"min_width", u"60"}, {u"min_height", u"14"}});
        bar->SetResizableHV(false, false);
    }
    for (CGUIProgressBar* bar : {static_cast<CGUIProgressBar*>(m_textBar), m_analysisBar, m_writingBar}) {
        bar->SetTaskMode(true);
        AddChild(bar);
    }
    m_links = std::make_unique<Links>(this);
    if (m_worker) {
        m_worker->SetScanBar(&m_links->text, &m_links->text);
        m_worker->SetOverviewBar(&m_links->analysis);
        m_worker->SetWriteBar(&m_links->writing);
    }
}

CGUIBatchAnalyser::~CGUIBatchAnalyser()
{
    if (m_worker) {
        m_worker->SetScanBar(nullptr, nullptr);
        m_worker->SetOverviewBar(nullptr);
        m_worker->SetWriteBar(nullptr);
    }
    m_textBar->Stop(false);
    // The bars are children: the container deletes them.
}

// ==== CGUIBatchAnalyserManager

struct CGUIBatchAnalyserManager::OverallLink : CBarLink {
    using CBarLink::CBarLink;
};

CGUIBatchAnalyserManager::CGUIBatchAnalyserManager(int count, const char16_t* const* names,
                                                   const char16_t* const* values)
    : CGUIVerticalFlowContainer(count, names, values)
{
    Build();
}

CGUIBatchAnalyserManager::CGUIBatchAnalyserManager() { Build(); }

void CGUIBatchAnalyserManager::Build()
{
    // The rows come and go with the runs: the panel is as tall as what it shows, never as tall as it
    // once was (a fixed-size container keeps the largest size it had).
    SetShrinkwrap(true);
    m_overallBar = new CGUIProgressBarWithText;
    m_overallBar->SetName(u"Batch Analyser Overall Progress");
    Style(m_overallBar, {{u"padding", u"4"},
                         {u"halign", u"LEFT"},
                         {u"message_color", u"kRGBText"},
                         {u"min_width", u"160"},
                         {u"min_height", u"16"}});
    m_overallBar->SetResizableHV(true, false);
    m_overallBar->SetTaskMode(true);
    AddChild(m_overallBar);
    if (gLayoutManager)
        gLayoutManager->RegisterElement(m_overallBar);
    m_overallLink = std::make_unique<OverallLink>(m_overallBar);

    m_resetButton = new CGUIButton;
    Style(m_resetButton, {{u"message", u"RESET GAIN"},
                          {u"halign", u"CENTER"},
                          {u"padding", u"3"},
                          {u"font", u"font_1_bold"},
                          {u"message_color", u"kRGBButtonTextOff"},
                          {u"message_on_color", u"kRGBButtonTextOn"},
                          {u"message_bgcolor", u"kRGBButtonBGOff"}});
    m_resetButton->SetName(u"Reset Auto Gain Button");
    m_resetButton->SetCanDrop(true);
    m_resetButton->SetEvent(kResetAutoGainButton);
    if (gLayoutManager)
        gLayoutManager->RegisterElement(m_resetButton);
    AddChild(m_resetButton);

    for (int id :
         {kCGUIButtonDrop, kOverviewFillersWriteBeatGrid, kOverviewFillersWriteAutoBPM, kOverviewFillersSetAutoBPMRange,
          kBatchAnalyserRunButton, kBatchAnalyserRunAllButton, kBuildingOverviewsComplete, kSetAutoBpmButton,
          kSetBeatGridButton, kBpmRangeMenu, kResetAutoGainButton})
        RegisterForAppMessage(id, this);
    ShowRows(false);
}

void CGUIBatchAnalyserManager::ShowRows(bool shown)
{
    if (shown == m_rowsShown)
        return;
    m_rowsShown = shown;
    // The overall bar shows only while the run's progress is bound to it (the application may show it
    // elsewhere, in the status bar). The rows that show decide the reset button and the margin.
    const bool overall = shown && m_manager && m_manager->GetProgressBar() == m_overallLink.get();
    m_overallBar->SetVisible(overall);
    m_overallBar->SetTakesUpSpace(overall);
    ShowBusyRows();
    RelayoutInParent();
}

void CGUIBatchAnalyserManager::RelayoutInParent()
{
    // The panel's size changes: the parent lays it out again at once. Until then its children stand
    // where they were laid out while hidden, and a bar or button drawing itself (they are tasks)
    // would leave its picture there.
    if (m_parent)
        m_parent->Relayout(true);
    else
        Relayout(true);
    SetDirty(true);
}

void CGUIBatchAnalyserManager::SetSize(int32_t width, int32_t height)
{
    // A new height (another deck view, a resized window) settles which rows fit before they are placed:
    // a row placed below the column's bottom would draw itself there, over the library's border, and
    // nothing would paint over it once the next update hid it.
    if (ShowBusyRows(height))
        m_layoutDirty = true;
    CGUIVerticalFlowContainer::SetSize(width, height);
}

bool CGUIBatchAnalyserManager::ShowBusyRows(int height)
{
    // Idle workers' rows would be empty bars: only the rows of workers with a song take space, and only
    // as many as the column's height holds. The column is as tall as the track list beside it, which is
    // short in the four-deck view of a small window; a row below its bottom would draw over the
    // library's border or off the window. The overall progress tells how the whole run goes. A panel
    // not placed yet has no height to hold to.
    int room = IsPlaced() ? height - 2 * GetVPad() : INT_MAX / 2;
    if (m_overallBar->TakesUpSpace())
        room -= m_overallBar->GetLayoutHeight() + GetVGap();
    if (m_rowsShown)
        room -= m_resetButton->GetLayoutHeight() + GetVGap();
    bool changed = false;
    bool any = m_overallBar->TakesUpSpace();
    for (CGUIBatchAnalyser* row : m_rows) {
        bool shown = m_rowsShown && row->GetWorker() && row->GetWorker()->GetSong();
        if (shown) {
            shown = row->GetLayoutHeight() <= room;
            room -= row->GetLayoutHeight() + GetVGap();
        }
        any = any || shown;
        if (row->IsVisible() == shown && row->TakesUpSpace() == shown)
            continue;
        row->SetVisible(shown);
        row->SetTakesUpSpace(shown);
        changed = true;
    }
    // RESET GAIN belongs to the rows: without a bar or a row beside it the panel takes no room at all,
    // rather than a lone button at the library's edge.
    const bool reset = m_rowsShown && any;
    if (m_resetButton->IsVisible() != reset || m_resetButton->TakesUpSpace() != reset) {
        m_resetButton->SetVisible(reset);
        m_resetButton->SetTakesUpSpace(reset);
        SetHPad(reset ? 6 : 0);
        changed = true;
    }
    return changed;
}

bool CGUIBatchAnalyserManager::HasWork()
{
    if (!m_manager || !m_manager->IsRunning())
        return false;
    if (m_manager->GetQueueCount() > 0)
        return true;
    for (int i = 0; i < m_manager->GetAnalyserCount(); ++i)
        if (CBatchAnalyser* worker = m_manager->GetAnalyser(i); worker && worker->GetSong())
            return true;
    return false;
}

CGUIBatchAnalyserManager::~CGUIBatchAnalyserManager()
{
    for (int id :
         {kCGUIButtonDrop, kOverviewFillersWriteBeatGrid, kOverviewFillersWriteAutoBPM, kOverviewFillersSetAutoBPMRange,
          kBatchAnalyserRunButton, kBatchAnalyserRunAllButton, kBuildingOverviewsComplete, kSetAutoBpmButton,
          kSetBeatGridButton, kBpmRangeMenu, kResetAutoGainButton})
        UnregisterFromAppMessage(id, this);
    if (m_manager)
        m_manager->SetProgressBar(nullptr, nullptr);
    m_overallBar->Stop(false);
    if (m_ownsRange) {
        delete m_rangeImage;
        delete m_rangeMenu;
    }
    // Rows, the overall bar and the reset button are children: the container deletes them.
}

bool CGUIBatchAnalyserManager::GetSetBeatGrid() { return g_setBeatGrid.load(); }
bool CGUIBatchAnalyserManager::GetOfflineAutoBPM() { return g_offlineAutoBPM.load(); }

void CGUIBatchAnalyserManager::ShowRange(bool shown)
{
    for (CGUIElement* element : {m_rangeImage, m_rangeMenu}) {
        if (!element)
            continue;
        element->SetVisible(shown);
        element->SetTakesUpSpace(shown);
    }
}

void CGUIBatchAnalyserManager::AttachAnalysisManager(CBatchAnalyserManager* manager, CSongWriterManager* writer)
{
    m_manager = manager;
    m_writer = writer;
    ReadSettings();
    if (!manager)
        return;
    for (int i = manager->GetAnalyserCount() - 1; i >= 0; --i) {
        auto* row = new CGUIBatchAnalyser(manager->GetAnalyser(i));
        for (CGUIElement* bar :
             {static_cast<CGUIElement*>(row->GetTextBar()), static_cast<CGUIElement*>(row->GetAnalysisBar()),
              static_cast<CGUIElement*>(row->GetWritingBar())})
            bar->SetToolTip(u"Build overviews");
        m_rows.push_back(row);
        AddChild(row);
    }
    ShowBusyRows();
    manager->SetProgressBar(m_overallLink.get(), m_overallLink.get());
    ShowRange(g_offlineAutoBPM.load());
    RequestLayout(true);
}

void CGUIBatchAnalyserManager::DetachAnalysisManager()
{
    if (!m_manager)
        return;
    m_manager->SetProgressBar(nullptr, nullptr);
    for (CGUIBatchAnalyser* row : m_rows) {
        RemoveChild(row);
        delete row;
    }
    m_rows.clear();
    m_manager = nullptr;
    ShowRows(false);
}

void CGUIBatchAnalyserManager::BindRangeWidgets()
{
    if (m_rangeImage && m_rangeMenu)
        return;
    m_rangeImage = FindNamed(u"BPM Range Image");
    m_rangeMenu = FindNamed(u"BPM Range Menu");
    if (auto* menu = dynamic_cast<CGUIPopupMenu*>(m_rangeMenu)) {
        // The layout's menu: the ranges are the panel's, and a pick comes to it.
        if (menu->GetItemCount() == 0)
            for (const char16_t* item : kRangeItems)
                menu->AddItem(item, false);
        menu->SetOneOnly(true);
        menu->SetEvent(kBpmRangeMenu);
    }
    if (!m_rangeImage || !m_rangeMenu)
        m_ownsRange = true;
    if (!m_rangeImage)
        m_rangeImage = new CGUIMessageBox(u"BPM range");
    if (!m_rangeMenu) {
        auto* menu = new CGUIPopupMenu(0, nullptr, nullptr);
        menu->SetName(u"BPM Range Menu");
        menu->SetSize(78, 16);
        menu->SetOneOnly(true);
        menu->SetShowSelection(true, u"DownArrow.png", 10, 0, 0);
        menu->SetRightAligned(true);
        for (const char16_t* item : kRangeItems)
            menu->AddItem(item, false);
        menu->SetEvent(kBpmRangeMenu);
        m_rangeMenu = menu;
    }
    m_rangeImage->SetName(u"BPM Range Image");
    if (m_ownsRange && gLayoutManager) {
        gLayoutManager->RegisterElement(m_rangeImage);
        gLayoutManager->RegisterElement(m_rangeMenu);
        m_ownsRange = false;  // registered widgets the layout does not place are the manager's
    }
}

void CGUIBatchAnalyserManager::ReadSettings()
{
    BindRangeWidgets();
    int beatGrid = 1;
    GetPreferenceInt(u"set_beatgrid", &beatGrid, 0);
    g_setBeatGrid = beatGrid != 0;
    SendAppMessage(kSetBeatGridButton, g_setBeatGrid ? 1 : 0, this);
    int autoBpm = 1;
    GetPreferenceInt(u"Offline_AutoBPM_On", &autoBpm, 1);
    g_offlineAutoBPM = autoBpm != 0;
    SendAppMessage(kSetAutoBpmButton, g_offlineAutoBPM ? 1 : 0, this);
    if (!g_offlineAutoBPM)
        ShowRange(false);
    if (auto* menu = dynamic_cast<CGUIPopupMenu*>(m_rangeMenu)) {
        int range = 0;
        GetPreferenceInt(u"Offline_AutoBPM_Range", &range, 1);
        menu->SelectIndex(std::clamp(range, 0, kRangeCount - 1));
        SendAppMessage(kBpmRangeMenu, 0, this);
    }
}

void CGUIBatchAnalyserManager::Run(bool on, bool all)
{
    if (!m_manager)
        return;
    if (!on) {
        m_manager->SetRunning(false);
        SendAppMessage(kBuildingOverviews, 0, this);
        return;
    }
    // A run of every song marks each one for re-analysis; an ordinary run clears the marks.
    if (all)
        m_manager->ClearAllOverviewFlags();
    m_manager->SetReanalyseFlagOnAll(all);
    m_manager->QueueSongsWithoutOverview();
    m_manager->SetRunning(true);
}

void CGUIBatchAnalyserManager::DropOnRunButton(CGUIButton* button, CGUIDragonDrop* drag)
{
    if (m_manager && drag) {
        if (!button->GetState())
            m_manager->ClearQueue();
        button->SetState(true);
        if (drag->GetKind() == CGUIDragonDrop::kCrates) {
            // The rows' song lists, as "Main Library" shows them.
            auto* library = dynamic_cast<CGUILibraryContainer*>(FindNamed(u"Main Library"));
            for (void* item : drag->GetItems())
                if (library)
                    QueueListSongs(library->GetSongListOf(static_cast<CLibraryContainer*>(item)), m_manager);
            m_manager->SetRunning(true);
        } else if (drag->GetKind() == CGUIDragonDrop::kTracks) {
            for (CSongInfo* song : drag->GetSongs()) {
                if (!song)
                    continue;
                CSongInfo* known = gDatabaseManager && song->GetPath()
                                       ? gDatabaseManager->GetOrCreateSongInfo(song->GetPath(), false, true)
                                       : song;
                if (!known)
                    continue;
                known->SetInLibrary(true);
                m_manager->Enqueue(known);
            }
            m_manager->SetRunning(true);
        }
    }
    SetDirty(true);
}

void CGUIBatchAnalyserManager::DropOnResetButton(CGUIDragonDrop* drag)
{
    if (!drag || drag->GetKind() != CGUIDragonDrop::kTracks)
        return;
    std::vector<CSongInfo*> songs;
    for (CSongInfo* song : drag->GetSongs())
        if (song && std::find(songs.begin(), songs.end(), song) == songs.end()) {
            song->AddRef();
            songs.push_back(song);
        }
    for (CSongInfo* song : songs) {
        song->SetGainDb(0.0);
        if (m_writer)
            m_writer->QueueSong(song, 1);
        song->Release();
    }
}

void CGUIBatchAnalyserManager::Update()
{
    const uint32_t now = GetMilliseconds();
    m_lastUpdate = now;
    if (m_completedAt != 0) {
        if (m_manager && m_manager->IsRunning()) {
            m_completedAt = 0;
        } else if (MillisecondsBetween(m_completedAt, now) >= 3001) {
            m_completedAt = 0;
            SendAppMessage(kBuildingOverviews, 0, this);
        }
    }
    // A run without songs (the start of every offline session) shows nothing.
    if (HasWork())
        ShowRows(true);
    else if (m_completedAt == 0)
        ShowRows(false);
    if (ShowBusyRows())
        RelayoutInParent();
    CGUIVerticalFlowContainer::Update();
}

bool CGUIBatchAnalyserManager::OnMessage(int32_t id, intptr_t value, void* sender)
{
    switch (id) {
    case kCGUIButtonDrop: {
        auto* button = dynamic_cast<CGUIButton*>(static_cast<CGUIElement*>(sender));
        auto* drag = MessageObject<CGUIDragonDrop>(value);
        if (!button)
            return false;
        if (button->GetEvent(0) == kBatchAnalyserRunButton) {
            DropOnRunButton(button, drag);
            return true;
        }
        if (button == m_resetButton) {
            DropOnResetButton(drag);
            return true;
        }
        return false;
    }
    case kOverviewFillersWriteBeatGrid:
        if (value)
            *MessageObject<bool>(value) = g_setBeatGrid.load();
        return true;
    case kOverviewFillersWriteAutoBPM:
        if (value)
            *MessageObject<bool>(value) = g_offlineAutoBPM.load();
        return true;
    case kOverviewFillersSetAutoBPMRange:
        if (value && m_rangeMenu)
            *MessageObject<int>(value) = m_rangeIndex;
        return true;
    case kBatchAnalyserRunButton:
    case kBatchAnalyserRunAllButton:
        Run(value != 0, id == kBatchAnalyserRunAllButton);
        return true;
    case kBuildingOverviewsComplete:
        SendAppMessage(kBatchAnalyserRunButton, 0, this);
        m_completedAt = std::max<uint32_t>(1, GetMilliseconds());
        return true;
    case kSetAutoBpmButton:
        if (sender == this)
            return true;
        g_offlineAutoBPM = value != 0;
        ShowRange(value != 0);
        SetPreferenceInt(u"Offline_AutoBPM_On", value != 0 ? 1 : 0, 1);
        SynchronizePreferences();
        RequestLayout(true);
        return true;
    case kSetBeatGridButton:
        if (sender == this)
            return true;
        SetPreferenceInt(u"set_beatgrid", value != 0 ? 1 : 0, 0);
        g_setBeatGrid = value != 0;
        SynchronizePreferences();
        return true;
    case kBpmRangeMenu:
        if (auto* menu = dynamic_cast<CGUIPopupMenu*>(m_rangeMenu)) {
            m_rangeIndex = std::clamp(menu->GetSelectedIndex(), 0, kRangeCount - 1);
            SetPreferenceInt(u"Offline_AutoBPM_Range", m_rangeIndex, 1);
            SynchronizePreferences();
        }
        return true;
    case kResetAutoGainButton:
        if (m_resetButton)
            m_resetButton->SetState(false);
        return true;
    default:
        return CGUIVerticalFlowContainer::OnMessage(id, value, sender);
    }
}
