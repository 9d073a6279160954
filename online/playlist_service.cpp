/*
 * Turns button presses, popup answers and settings messages into the start and end of at most one
 * upload. A press goes to AskFirst, which either lets Receive start the run at once or shows the
 * popup, whose yes message starts it later. StartBatch and StartLive replace m_uploader and set
 * the buttons; kFinishedSubmission, a cancel or a switched-off setting leads to EndUpload, which
 * stops the worker, deletes the uploader and frees the buttons.
 */
#include "online/playlist_service.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "foundation/preferences.h"
#include "foundation/wstr.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "screens/library/gui_entry_data.h"
#include "screens/library/gui_entry_data_table.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_submit_spins_popup.h"

namespace {

constexpr int kMessages[] = {
    kSubmitMySpins,        kLiveSession,      kFinishedSubmission, kSubmitMySpinsPopupYes, kSubmitMySpinsLivePopupYes,
    kSubmitMySpinsPopupNo, kDisconnectedMode, kEnablePlaylists,    kEnableLivePlaylists,   kLayoutManagerCleanUp};

// A missing, empty or unconvertible setting gives the fallback. Both the preference text and its
// UTF-8 copy are owned here and freed with delete[]; deleting null is harmless.
std::string ReadString(const char16_t* key, const char* fallback)
{
    char16_t* text = nullptr;
    std::string out = fallback;
    if (GetPreferenceString(key, &text, 1) && text && *text) {
        char* utf8 = WStrToUTF8(text);
        if (utf8)
            out = utf8;
        delete[] utf8;
    }
    delete[] text;
    return out;
}

int ReadInt(const char16_t* key, int fallback)
{
    int value = fallback;
    GetPreferenceInt(key, &value, 1);
    return value;
}

void SetButtonDisabled(const char16_t* name, bool disabled)
{
    if (!gLayoutManager)
        return;
    if (auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name)))
        button->SetDisabled(disabled);
}

// While live uploads run the live button stays lit and flashes, so the DJ sees that every played
// track leaves the machine.
void ShowLiveRunning(bool running)
{
    if (!gLayoutManager)
        return;
    if (auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Live Session Button"))) {
        button->SetState(running);
        button->SetFlashing(running);
        button->SetDirty(true);
    }
    if (running)
        SetStatusBarText(u"Live upload to the online playlists is on", false, 0, 3000);
}

}  // namespace

CPlaylistService::CPlaylistService(CSongReviewManager* history, std::string identityFile)
    : m_history(history), m_identityFile(std::move(identityFile)), m_popup(std::make_unique<CGUISubmitSpinsPopup>())
{
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
    if (m_history && !m_identityFile.empty()) {
        std::u16string identity = CSubmitSpins::LoadIdentity(m_identityFile);
        m_history->Lock();
        // An identity the history already has is kept over the one in the file. The copy is
        // zero-terminated and not freed here after SetAccountId gets it.
        if (!identity.empty() && !m_history->GetAccountId()) {
            auto* copy = new char16_t[identity.size() + 1];
            std::copy(identity.begin(), identity.end(), copy);
            copy[identity.size()] = 0;
            m_history->SetAccountId(copy);
        }
        m_history->Unlock();
    }
}

CPlaylistService::~CPlaylistService()
{
    // Unregistered first, so no message can start a new uploader while the last one is stopped.
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
    StopUploader();
}

// Read afresh for each run, so a changed setting takes effect with the next upload and not in a
// running one.
PlaylistServiceAddress CPlaylistService::ReadAddress() const
{
    PlaylistServiceAddress address;
    char* host = WStrToUTF8(kDefaultSpinsHost);
    address.host = ReadString(u"spins_url", host ? host : "");
    delete[] host;
    address.port = ReadString(u"spins_port", "443");
    address.scheme = ReadString(u"spins_scheme", "https");
    address.caFile = ReadString(u"spins_ca_file", "");
    address.identityFile = m_identityFile;
    return address;
}

std::vector<CSongReviewSession*> CPlaylistService::SelectedSessions()
{
    std::vector<CSongReviewSession*> sessions;
    if (!gLayoutManager)
        return sessions;
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    auto* view = library ? dynamic_cast<CGUIEntryDataTable*>(library->GetSongReviewView()) : nullptr;
    if (!view)
        return sessions;
    // Rows of other levels, and rows whose entry is no session, are skipped. The pointers carry no
    // reference of their own; CSubmitSpins::CollectSessions adds one for each.
    for (CGUIEntryData* row : view->GetSelection())
        if (row && row->GetLevel() == 2)
            if (auto* session = dynamic_cast<CSongReviewSession*>(row->GetEntry()))
                sessions.push_back(session);
    return sessions;
}

// Consent is asked until the user has said yes once; afterwards only while the ask-again box was
// left off.
bool CPlaylistService::AskFirst(bool live)
{
    const bool consented = ReadInt(u"playlists_consent", 0) != 0;
    const bool askAgain = ReadInt(live ? u"DisplayLivePopup" : u"DisplayPlaylistPopup", 1) != 0;
    // Returns true when the caller must not start. With consent 1 and the box 0 the run starts at
    // once; consent 0, or a box never stored (read as 1), asks.
    if (consented && !askAgain)
        return false;
    m_popup->SetYesMessage(live ? kSubmitMySpinsLivePopupYes : kSubmitMySpinsPopupYes);
    m_popup->SetNoMessage(kSubmitMySpinsPopupNo);
    SendAppMessage(kSubmitMySpinsPopup, 0, this);
    // Without a window to ask in, nothing is sent.
    return true;
}

void CPlaylistService::StartBatch()
{
    StopUploader();
    m_uploader = std::make_unique<CSubmitSpins>(false, m_history, ReadAddress());
    SetButtonDisabled(u"Live Session Button", true);
    m_uploader->StartSubmission(SelectedSessions());
}

void CPlaylistService::StartLive()
{
    StopUploader();
    m_uploader = std::make_unique<CSubmitSpins>(true, m_history, ReadAddress());
    SendAppMessage(kDisableSpinsButton, 1, this);
    m_uploader->StartLiveSession();
    ShowLiveRunning(true);
}

void CPlaylistService::StopUploader()
{
    if (!m_uploader)
        return;
    // Read now, since the uploader is gone by the time the button is reset.
    const bool live = m_uploader->IsLive();
    m_uploader->StopThread();
    m_uploader.reset();
    if (live)
        ShowLiveRunning(false);
}

void CPlaylistService::EndUpload()
{
    StopUploader();
    SetButtonDisabled(u"Live Session Button", false);
    SendAppMessage(kDisableSpinsButton, 0, this);
}

bool CPlaylistService::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kSubmitMySpins:
        if (m_uploader) {
            // Pressed again while an upload runs: cancel it.
            EndUpload();
        } else if (!AskFirst(false)) {
            StartBatch();
        }
        return true;
    case kLiveSession:
        if (m_uploader) {
            // A live run is not cut off: when kSessionEnding reaches the uploader it sends its
            // final request, after which kFinishedSubmission leads to EndUpload. During a batch
            // the press does nothing.
            if (m_uploader->IsLive() && m_history)
                m_history->EndCurrentSession();
        } else if (!AskFirst(true)) {
            StartLive();
        }
        return true;
    case kSubmitMySpinsPopupYes:
    case kSubmitMySpinsLivePopupYes: {
        const bool live = message == kSubmitMySpinsLivePopupYes;
        SetPreferenceInt(u"playlists_consent", 1, 1);
        // The popup passes its ask-again box in value; any non-zero value is stored as 1 and makes
        // AskFirst ask next time.
        SetPreferenceInt(live ? u"DisplayLivePopup" : u"DisplayPlaylistPopup", value != 0 ? 1 : 0, 1);
        SynchronizePreferences();
        if (live)
            StartLive();
        else
            StartBatch();
        return true;
    }
    case kSubmitMySpinsPopupNo:
        SendAppMessage(kDisableSpinsButton, 0, this);
        // The live toggle the press lit goes out again: nothing runs.
        ShowLiveRunning(false);
        return true;
    case kFinishedSubmission:
        // The message is posted, so it can arrive after its uploader was replaced; the sender
        // check keeps it from ending the newer run.
        if (m_uploader && sender == m_uploader.get()) {
            EndUpload();
            return true;
        }
        return false;
    case kDisconnectedMode:
        if (m_uploader && m_uploader->IsLive() && m_history)
            m_history->EndCurrentSession();
        return false;
    case kEnablePlaylists:
        if (!value && m_uploader)
            EndUpload();
        return false;
    case kEnableLivePlaylists:
        if (!value && m_uploader && m_uploader->IsLive())
            EndUpload();
        return false;
    case kLayoutManagerCleanUp:
        // The uploader holds a pointer to a progress bar in the layout and touches it in its
        // destructor, so it has to go before the layout does.
        StopUploader();
        return false;
    default:
        return false;
    }
}
