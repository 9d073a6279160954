#pragma once
// CPlaylistService: the owner of the play-data uploads. It answers the history's submit and live
// buttons (kSubmitMySpins, kLiveSession), asks for consent with the submit popup before the first
// upload and remembers the answer across runs, creates one CSubmitSpins per run with the service
// address from the settings, and deletes it when the run is over, cancelled or the playlists are
// switched off. The service's identity is loaded from its private file into the history at start.
// Settings (all stored): "spins_url" (host), "spins_port", "spins_scheme" ("https"; "http" only
// for loopback hosts), "spins_ca_file" (extra certificate authorities), "playlists_consent",
// "DisplayPlaylistPopup" and "DisplayLivePopup" (ask again).
// Thread: main thread.

#include "bus/message_dispatcher.h"
#include "online/submit_spins.h"

#include <memory>
#include <string>
#include <vector>

class CGUISubmitSpinsPopup;
class CSongReviewManager;
class CSongReviewSession;

inline constexpr const char16_t* kDefaultSpinsHost = u"playlists.vorlan.com";

class CPlaylistService : public CMessageReceiver {
public:
    // `identityFile`: where the service's identity is kept (empty: not kept).
    CPlaylistService(CSongReviewManager* history, std::string identityFile);
    ~CPlaylistService() override;

    bool Receive(int message, intptr_t value, void* sender) override;

    // The address from the settings.
    PlaylistServiceAddress ReadAddress() const;
    CSubmitSpins* GetUploader() const { return m_uploader.get(); }
    CGUISubmitSpinsPopup* GetPopup() const { return m_popup.get(); }
    // The history sessions selected in the history view, in selection order.
    static std::vector<CSongReviewSession*> SelectedSessions();

private:
    bool AskFirst(bool live);
    void StartBatch();
    void StartLive();
    void StopUploader();
    // The upload is over (finished, cancelled or switched off): the buttons take presses again.
    void EndUpload();

    CSongReviewManager* m_history;
    std::string m_identityFile;
    std::unique_ptr<CSubmitSpins> m_uploader;
    std::unique_ptr<CGUISubmitSpinsPopup> m_popup;
};
