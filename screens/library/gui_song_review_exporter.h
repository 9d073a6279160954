#pragma once
// CGUISongReviewExporter: the export controls of the history area: the "Export Format Menu" (text,
// csv, m3u and, while the online playlists are enabled, "Vorlan Playlists"), the "Export Review"
// button and the "Export Review Container" that holds them. The button writes the sessions selected
// in the history view to files in the chosen format (CSongReviewExporter), or, with the online
// playlists chosen, starts the play-data upload (kSubmitMySpins). The container shows while a
// session row is selected; the button is disabled while an upload runs and the upload is chosen.
// The controls come from the layout and are found by name; the history view owns this object.
// Thread: main thread only.

#include "bus/message_dispatcher.h"

#include <memory>

class CGUIPopupMenu;
class CGUISongReviewManager;
class CSongReviewExporter;

inline constexpr const char16_t* kOnlinePlaylistsItem = u"Vorlan Playlists";

class CGUISongReviewExporter : public CMessageReceiver {
public:
    explicit CGUISongReviewExporter(CGUISongReviewManager* view);
    ~CGUISongReviewExporter() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    // Fills the format menu once the layout has it (later calls only refresh the controls).
    void Prepare();
    // Shows or hides the export controls for the view's selection (kExportReviewVisible).
    void SelectionChanged();
    // The format the menu's ticks choose: 0 upload, 1 text, 2 csv, 3 m3u (1 when nothing is ticked).
    int ReadFormat();
    // Exports the selected sessions, or starts the upload when that is the format.
    void ExportSelected();
    CSongReviewExporter* GetEngine() const { return m_engine.get(); }
    bool IsUploadRunning() const { return m_uploadRunning; }

private:
    CGUIPopupMenu* Menu();
    void UpdateButton();
    void SetOnlineItem(bool shown, bool tickNew);

    CGUISongReviewManager* m_view;
    std::unique_ptr<CSongReviewExporter> m_engine;
    bool m_menuPrepared = false;
    bool m_uploadRunning = false;
    bool m_playlistsEnabled = true;
    int m_shownVisible = -1;
};
