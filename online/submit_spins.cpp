/*
 * Uploads history sessions to the playlist service from a worker thread, either as batches of
 * chosen sessions or as one live session sent again whenever it changes. Each wake-up runs one
 * step of a state machine: build the XML (1, or 2 for the final live request), compress (3), send
 * (4), poll (5), read the reply (6), then go on or finish (7 to 10). Messages on the main thread
 * feed the worker through m_ready, m_loading and the live flags. Where several locks are needed
 * they are taken in the order history, m_readyLock, m_loadingLock.
 */
#include "online/submit_spins.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/version_info.h"
#include "foundation/clock.h"
#include "foundation/date_text.h"
#include "foundation/platform_services.h"
#include "foundation/wstr.h"
#include "gui/gui_progress_bar.h"
#include "gui/layout_manager.h"
#include "gui/status_bar.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "metadata/metadata_handler.h"
#include "metadata/play_data_session.h"
#include "platform/launcher.h"

#include <tinyxml.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBatchSize = 5;
// A service that answers without acknowledging any session is asked again after 1, 2 and 4 s; the
// fourth such reply in a row ends the run with an error.
constexpr int kMaxFruitlessReplies = 4;
constexpr uint32_t kFirstResendDelayMs = 1000;
// Session fields ParseResponse fills in: the service's session_id text and, for a batch, the Unix
// time of the acknowledgement.
constexpr int kFieldSessionId = 55;
constexpr int kFieldLastSubmit = 56;
constexpr size_t kMaxLinkLength = 2048;

constexpr int kAlwaysMessages[] = {kWriteSongReviewSessionRemoved, kSongReviewSessionRemoved, kUpdateGUIElement};

std::string UTF8Of(const char16_t* text)
{
    if (!text)
        return std::string();
    char* utf8 = WStrToUTF8(text);
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

std::u16string WideOf(const char* text)
{
    char16_t* wide = UTF8ToWStr(text ? text : "");
    std::u16string out = wide ? wide : u"";
    delete[] wide;
    return out;
}

// The uploader's worker thread: a step per wake-up or wait time until told to stop; no start or end
// work of its own.
int SubmitSpinsThreadProc(CThreadedTask* task)
{
    while (!task->IsStopped()) {
        task->WaitForWake(task->GetWaitTimeout());
        if (!task->IsStopped())
            task->DoWork();
        task->ClearWoken();
    }
    task->OnThreadExit();
    return 0;
}

}  // namespace

// Filters the link taken from the service's reply before OpenLink passes it to the browser: 1 to
// 2048 bytes without control characters, then the platform's own check. The bytes are read
// unsigned, since as signed values the bytes of UTF-8 letters beyond ASCII would be below 0x20 and
// be refused.
bool CSubmitSpins::IsSafeLink(const std::string& link)
{
    if (link.empty() || link.size() > kMaxLinkLength)
        return false;
    for (unsigned char c : link)
        if (c < 0x20 || c == 0x7F)
            return false;
    return platform::IsOpenableURL(link);
}

// The request writer's view of a history session.
class CSubmitSpins::SessionView : public CPlayDataSession {
public:
    // Keeps a pointer to the Item rather than a copy, so that ReleaseEntries clears holdsEntries
    // in the queue itself and no later clean-up releases the entries twice. The Item must stay in
    // place while the view is used; BuildRequestBody holds m_readyLock for that.
    explicit SessionView(Item* item) : m_item(item) {}
    CEntry* GetSessionEntry() override { return m_item->session; }
    int GetEntryCount() override { return m_item->session->GetEntryCount(); }
    CEntry* GetEntry(int index) override { return m_item->session->GetEntryAt(index); }
    bool IsEntrySent(int index) override
    {
        CSongReviewEntry* entry = m_item->session->GetEntryAt(index);
        return entry && entry->IsSubmitted();
    }
    void MarkEntrySent(int index) override
    {
        if (CSongReviewEntry* entry = m_item->session->GetEntryAt(index))
            entry->SetSubmitted(true);
    }
    void ReleaseEntries() override
    {
        if (m_item->holdsEntries) {
            m_item->holdsEntries = false;
            m_item->session->ReleaseEntries();
        }
    }

private:
    Item* m_item;
};

CSubmitSpins::CSubmitSpins(bool live, CSongReviewManager* history, const PlaylistServiceAddress& address)
    : CThreadedTask(&SubmitSpinsThreadProc), m_live(live), m_history(history), m_address(address)
{
    platform::HttpOptions options;
    options.caFile = address.caFile;
    options.timeoutMs = address.timeoutMs;
    m_request = std::make_unique<CHTTPRequestCurl>(options);
    m_timeStamp = GetMilliseconds();
    m_timeStampSet = true;
    if (gLayoutManager) {
        CGUIElement* element = gLayoutManager->FindElement(live ? u"Live Spins Progress Bar" : u"Spins Progress Bar");
        // Stays null when the layout has no such bar; progress is then not shown and the texts go
        // to the status bar.
        m_bar = dynamic_cast<CGUIProgressBarWithText*>(element);
        if (m_bar) {
            m_bar->SetBarColor(0x666666);
            m_bar->SetBackgroundColor(0x000000);
            m_bar->SetTakesUpSpace(true);
            m_bar->SetVisible(true);
            m_bar->SetProgress(0.0f);
            m_bar->SetDirty(true);
        }
    }
    for (int message : kAlwaysMessages)
        RegisterForAppMessage(message, this);
}

CSubmitSpins::~CSubmitSpins()
{
    // The worker uses the lists, the request and the bar, so it has to end before any of them is
    // taken apart.
    StopThread();
    if (m_listening.exchange(false)) {
        UnregisterFromAppMessage(kReviewSessionLoadUpdate, this);
        UnregisterFromAppMessage(kReviewSessionLoadingComplete, this);
    }
    if (m_live) {
        UnregisterFromAppMessage(kUpdateLiveSubmission, this);
        UnregisterFromAppMessage(kSessionEnding, this);
    }
    for (int message : kAlwaysMessages)
        UnregisterFromAppMessage(message, this);
    if (m_history)
        m_history->Lock();
    m_readyLock.Lock();
    m_loadingLock.Lock();
    for (std::vector<Item>* list : {&m_ready, &m_loading}) {
        for (Item& item : *list) {
            // Each item owns one reference to its session and, while holdsEntries is set, one hold
            // on its entries; both are given back here for sessions the run never finished.
            if (item.holdsEntries)
                item.session->ReleaseEntries();
            item.session->Release();
        }
        list->clear();
    }
    m_loadingLock.Unlock();
    if (m_liveSession) {
        m_liveSession->ReleaseEntries();
        m_liveSession->Release();
        m_liveSession = nullptr;
    }
    m_readyLock.Unlock();
    if (m_history)
        m_history->Unlock();
    if (m_bar && gLayoutManager) {
        // The status row closes up again.
        m_bar->SetVisible(false);
        m_bar->SetTakesUpSpace(false);
        m_bar->SetDirty(true);
    }
    if (m_request)
        m_request->Close();
}

// ---- Starting

bool CSubmitSpins::StartSubmission(const std::vector<CSongReviewSession*>& sessions)
{
    // The queues and the state are ready before the thread starts, so its first step finds them
    // filled.
    CollectSessions(sessions);
    m_state.store(1, std::memory_order_release);
    StartThread();
    return true;
}

void CSubmitSpins::CollectSessions(const std::vector<CSongReviewSession*>& sessions)
{
    if (m_history)
        m_history->Lock();
    m_readyLock.Lock();
    m_loadingLock.Lock();
    for (CSongReviewSession* session : sessions) {
        if (!session)
            continue;
        // Both are taken before the session is queued, and every way out of the queues gives them
        // back: the acknowledgement in ParseResponse, Forget, the end of loading and the
        // destructor.
        session->AddRef();
        session->AcquireEntries();
        Item item{session, true};
        // Without a history journal every session lives in memory: nothing is left to load.
        if (session->IsLoaded() || !m_history || !m_history->GetJournal())
            m_ready.push_back(item);
        else
            m_loading.push_back(item);
    }
    const int remaining = int(m_ready.size() + m_loading.size());
    m_remaining.store(remaining, std::memory_order_release);
    // Rounded up: 12 sessions make (12 + 4) / 5 = 3 requests, each worth a third of the bar. With
    // no sessions the count is raised to 1, so the division below never divides by zero.
    const int batches = std::max(1, (remaining + kBatchSize - 1) / kBatchSize);
    m_batchShare = 1.0f / float(batches);
    m_batchIndex = 0;
    if (!m_loading.empty() && !m_listening.exchange(true)) {
        RegisterForAppMessage(kReviewSessionLoadUpdate, this);
        RegisterForAppMessage(kReviewSessionLoadingComplete, this);
    }
    m_loadingLock.Unlock();
    m_readyLock.Unlock();
    if (m_history)
        m_history->Unlock();
}

void CSubmitSpins::StartLiveSession()
{
    m_firstSubmission = true;
    m_state.store(1, std::memory_order_release);
    RegisterForAppMessage(kUpdateLiveSubmission, this);
    RegisterForAppMessage(kSessionEnding, this);
    if (m_history) {
        m_history->Lock();
        // Goes on with the session already open in the history, or opens one. Its entries are held
        // for the whole run, because each request is built from the session again. If no session
        // can be had, m_liveSession is null and the first request fails with "session deleted".
        CSongReviewSession* session = m_history->GetOpenSession();
        if (!session)
            session = m_history->StartNewSession();
        if (session) {
            session->AddRef();
            session->AcquireEntries();
        }
        m_readyLock.Lock();
        m_liveSession = session;
        m_readyLock.Unlock();
        m_history->Unlock();
    }
    StartThread();
}

// ---- Messages

void CSubmitSpins::Forget(CSongReviewSession* session)
{
    // The caller holds both list locks. A session in neither list is left alone, so removal
    // messages for sessions outside this run do no harm.
    for (std::vector<Item>* list : {&m_ready, &m_loading}) {
        auto it = std::find_if(list->begin(), list->end(), [session](const Item& i) { return i.session == session; });
        if (it != list->end()) {
            if (it->holdsEntries)
                session->ReleaseEntries();
            session->Release();
            list->erase(it);
        }
    }
}

void CSubmitSpins::StopListeningForLoadsLocked()
{
    // The caller holds m_loadingLock. Nothing is unregistered while sessions are still loading.
    if (m_loading.empty() && m_listening.exchange(false)) {
        UnregisterFromAppMessage(kReviewSessionLoadUpdate, this);
        UnregisterFromAppMessage(kReviewSessionLoadingComplete, this);
    }
}

bool CSubmitSpins::Receive(int message, intptr_t value, void* sender)
{
    auto* session = MessageObject<CSongReviewSession>(value);
    switch (message) {
    case kWriteSongReviewSessionRemoved:
    case kSongReviewSessionRemoved: {
        m_readyLock.Lock();
        m_loadingLock.Lock();
        Forget(session);
        StopListeningForLoadsLocked();
        m_loadingLock.Unlock();
        // The removed live session is let go at once. The flags send the idle worker to state 2,
        // where BuildRequestBody finds no session and reports the error that ends the run.
        if (session && session == m_liveSession) {
            m_liveSession->ReleaseEntries();
            m_liveSession->Release();
            m_liveSession = nullptr;
            m_resendRequested = true;
            m_ending = true;
        }
        m_readyLock.Unlock();
        return false;
    }
    case kReviewSessionLoadUpdate: {
        m_readyLock.Lock();
        m_loadingLock.Lock();
        auto it =
            std::find_if(m_loading.begin(), m_loading.end(), [session](const Item& i) { return i.session == session; });
        if (it != m_loading.end()) {
            // The item is moved whole, so its reference and its hold on the entries pass to
            // m_ready without new ones. Wake then lets a batch that was waiting for more sessions
            // look again.
            m_ready.push_back(*it);
            m_loading.erase(it);
        }
        StopListeningForLoadsLocked();
        m_loadingLock.Unlock();
        m_readyLock.Unlock();
        Wake();
        return false;
    }
    case kReviewSessionLoadingComplete: {
        m_loadingLock.Lock();
        if (!m_loading.empty()) {
            // Sessions still loading now are left out of this run.
            for (Item& item : m_loading) {
                if (item.holdsEntries)
                    item.session->ReleaseEntries();
                item.session->Release();
            }
            m_loading.clear();
            StopListeningForLoadsLocked();
        }
        m_loadingLock.Unlock();
        Wake();
        return false;
    }
    case kUpdateLiveSubmission: {
        auto* entry = MessageObject<CSongReviewEntry>(value);
        if (m_history)
            m_history->Lock();
        // Only the flag is set, without a wake: the idle worker looks once a second, so changes
        // close together go out in one request.
        m_readyLock.Lock();
        if (m_liveSession && entry && m_liveSession->ContainsEntry(entry))
            m_resendRequested = true;
        m_readyLock.Unlock();
        if (m_history)
            m_history->Unlock();
        return false;
    }
    case kSessionEnding:
        m_readyLock.Lock();
        if (m_liveSession) {
            m_resendRequested = true;
            m_ending = true;
        }
        m_readyLock.Unlock();
        Wake();
        return false;
    case kUpdateGUIElement:
        // Posted by the worker so that the bar turns red on the main thread.
        if (sender == this && m_bar && value == reinterpret_cast<intptr_t>(m_bar)) {
            m_bar->SetBarColor(0xAA1111);
            m_bar->SetBackgroundColor(0xAA1111);
            m_bar->SetDirty(true);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- Worker

int CSubmitSpins::GetWaitTimeout() { return GetState() == 9 ? 1000 : 25; }

void CSubmitSpins::DoWork()
{
    if (m_live)
        StepLive();
    else
        StepBatch();
}

int CSubmitSpins::ReadyCount()
{
    m_readyLock.Lock();
    int n = int(m_ready.size());
    m_readyLock.Unlock();
    return n;
}

int CSubmitSpins::LoadingCount()
{
    m_loadingLock.Lock();
    int n = int(m_loading.size());
    m_loadingLock.Unlock();
    return n;
}

// Holds the last text in view for over 3000 ms, then reports the end a single time. The message is
// posted, since the service answers it by stopping this very thread and deleting the object.
void CSubmitSpins::FinishIfDue()
{
    if (m_timeStampSet && MillisecondsBetween(m_timeStamp, GetMilliseconds()) > 3000) {
        m_timeStampSet = false;
        if (!m_posted) {
            m_posted = true;
            PostAppMessage(kFinishedSubmission, 0, this);
        }
    }
}

void CSubmitSpins::StepBatch()
{
    const int state = GetState();
    int next = state;
    const float share = m_batchShare;
    switch (state) {
    case 1:
        // A short batch waits while more may come: 3 ready and 4 loading waits, 3 ready and none
        // loading goes out.
        if (ReadyCount() < kBatchSize && LoadingCount() > 0)
            return;
        // After a fruitless reply the state stays 1 until m_resendAt; the signed difference holds
        // across the clock's wrap.
        if (m_resendWaits && SignedMillisecondsBetween(GetMilliseconds(), m_resendAt) > 0)
            return;
        m_resendWaits = false;
        // Each request fills its own share of the bar: in the second of three, m_batchIndex is 1
        // and this step shows (1 + 0.2) / 3 = 0.4.
        SetProgress((m_batchIndex + 0.2f) * share);
        BuildRequestBody(false);
        next = 3;
        break;
    case 3:
        SetProgress((m_batchIndex + 0.4f) * share);
        CompressBody();
        next = 4;
        break;
    case 4:
        SetProgress((m_batchIndex + 0.6f) * share);
        SetStatusText(u"attempting to connect...");
        SendRequest();
        SetStatusText(u"sending...");
        next = 5;
        break;
    case 5:
        SetProgress((m_batchIndex + 0.8f) * share);
        if (PollResponse()) {
            m_request->Close();
            next = 6;
        }
        break;
    case 6: {
        SetProgress((m_batchIndex + 1.0f) * share);
        SetStatusText(u"Processing Response...");
        ++m_batchIndex;
        std::string link = ParseResponse();
        if (!link.empty()) {
            std::lock_guard<std::mutex> hold(m_linkLock);
            m_link = link;
        }
        const int remaining = ReadyCount() + LoadingCount();
        m_remaining.store(remaining, std::memory_order_release);
        m_response.clear();
        next = remaining > 0 ? 1 : 7;
        if (remaining > 0 && !HasError()) {
            if (m_acknowledged > 0) {
                m_fruitlessReplies = 0;
            } else if (++m_fruitlessReplies >= kMaxFruitlessReplies) {
                SetError(u"response formatted incorrectly");
            } else {
                // The shift doubles the wait: 1000 << 0, << 1 and << 2 give 1000, 2000 and 4000
                // ms. The due time is folded back at kMillisecondWrap, as the clock itself wraps
                // there.
                m_resendAt = GetMilliseconds() + (kFirstResendDelayMs << (m_fruitlessReplies - 1));
                if (m_resendAt >= kMillisecondWrap)
                    m_resendAt -= kMillisecondWrap;
                m_resendWaits = true;
            }
        }
        break;
    }
    case 7:
        if (GetRemaining() == 0)
            OpenLink();
        SetStatusText(u"Finished");
        [[fallthrough]];
    case 8:
        m_timeStamp = GetMilliseconds();
        m_timeStampSet = true;
        next = 10;
        break;
    case 10:
        FinishIfDue();
        return;
    default:
        break;
    }
    if (next != state)
        m_state.store(next, std::memory_order_release);
    // Last, because an error replaces the state just stored with 10.
    ShowError();
}

// Runs a live session round and round: 1, 3, 4, 5, 6, 7 and then 9, where it idles until a change
// sends it back to 1 or the end of the session to 2. The request from state 2 carries the stop,
// and state 7 then leads to 10 instead of 9. Progress and the browser link belong to the first
// submission only.
void CSubmitSpins::StepLive()
{
    const int state = GetState();
    int next = state;
    const bool first = m_firstSubmission;
    switch (state) {
    case 1:
        if (first) {
            SetProgress(0.2f);
            SetStatusText(u"initializing live session");
        }
        BuildRequestBody(false);
        next = 3;
        break;
    case 2:
        BuildRequestBody(true);
        next = 3;
        break;
    case 3:
        if (first)
            SetProgress(0.4f);
        CompressBody();
        next = 4;
        break;
    case 4:
        if (first)
            SetProgress(0.6f);
        SendRequest();
        next = 5;
        break;
    case 5:
        if (first) {
            SetProgress(0.8f);
            SetStatusText(u"connected");
        }
        if (PollResponse()) {
            m_request->Close();
            next = 6;
        }
        break;
    case 6: {
        if (first) {
            SetProgress(1.0f);
            SetStatusText(u"running live session");
        }
        std::string link = ParseResponse();
        if (!link.empty()) {
            std::lock_guard<std::mutex> hold(m_linkLock);
            m_link = link;
        }
        m_response.clear();
        next = 7;
        break;
    }
    case 7: {
        bool haveLink;
        {
            std::lock_guard<std::mutex> hold(m_linkLock);
            haveLink = !m_link.empty();
        }
        // m_firstSubmission stays set until a reply brings a link, so the page is opened once even
        // if the first replies carry none.
        if (haveLink && first) {
            OpenLink();
            m_firstSubmission = false;
        }
        // The run ends after the final request; an end reported while an earlier one was on its way
        // still sends the last plays and the stop.
        if (m_ending && m_sentFinal) {
            m_timeStamp = GetMilliseconds();
            m_timeStampSet = true;
            next = 10;
        } else {
            SetStatusText(u"connected");
            next = 9;
        }
        break;
    }
    case 8:
        m_timeStamp = GetMilliseconds();
        m_timeStampSet = true;
        next = 10;
        break;
    case 9:
        SetStatusText(u"connected");
        // The end goes before a plain change, as the final request carries the latest entries too.
        if (m_ending) {
            m_resendRequested = false;
            next = 2;
        } else if (m_resendRequested) {
            m_resendRequested = false;
            next = 1;
        }
        break;
    case 10:
        FinishIfDue();
        return;
    default:
        break;
    }
    if (next != state)
        m_state.store(next, std::memory_order_release);
    ShowError();
}

// ---- Request and reply

void CSubmitSpins::BuildRequestBody(bool final)
{
    if (m_history)
        m_history->Lock();
    m_readyLock.Lock();
    // The identity travels only over a verified TLS connection.
    const char16_t* guid = m_history && m_address.scheme == "https" ? m_history->GetAccountId() : nullptr;
    TiXmlDocument* document = nullptr;
    m_sentFinal = final;
    if (m_live) {
        if (m_liveSession) {
            // holdsEntries is false in this temporary item, so the view's ReleaseEntries does
            // nothing: the live session keeps its entries for the next request.
            Item item{m_liveSession, false};
            SessionView view(&item);
            document = CMetadataHandler::BuildLiveRequest(&view, final, guid);
        } else {
            SetError(u"session deleted");
        }
    } else {
        const int count = std::min<int>(kBatchSize, int(m_ready.size()));
        std::vector<SessionView> views;
        // Without the reserve a growing vector would move its views and leave dangling addresses
        // in pointers.
        views.reserve(count);
        std::vector<CPlayDataSession*> pointers;
        for (int i = 0; i < count; ++i) {
            views.emplace_back(&m_ready[i]);
            pointers.push_back(&views.back());
        }
        document = CMetadataHandler::BuildHistoryRequest(pointers.data(), count, kBatchSize, guid);
    }
    m_remaining.store(int(m_ready.size()) + LoadingCount(), std::memory_order_release);
    m_readyLock.Unlock();
    if (document) {
        document->InsertBeforeChild(document->FirstChild(), TiXmlDeclaration("1.0", "utf-8", ""));
        TiXmlPrinter printer;
        printer.SetIndent("\t");
        document->Accept(&printer);
        const std::string text = printer.Str();
        m_body.assign(text.begin(), text.end());
        // Two zero bytes end the printed text, as the service reads it.
        m_body.push_back(0);
        m_body.push_back(0);
        delete document;
    } else if (!HasError()) {
        SetError(u"error creating spins submission data");
    }
    if (m_history)
        m_history->Unlock();
}

void CSubmitSpins::CompressBody()
{
    SetStatusText(u"compressing...");
    // zlib's compress needs room for the input plus 0.1 percent and 12 bytes; 13 makes up for the
    // fraction the cast cuts off. 500 bytes get 500 + 13 = 513. The call then writes the real
    // length into capacity, to which the buffer is cut.
    uLongf capacity = uLongf(double(m_body.size()) * 1.001) + 13;
    std::vector<uint8_t> out(capacity);
    int status = compress(out.data(), &capacity, m_body.data(), uLong(m_body.size()));
    if (status != Z_OK) {
        SetError(u"failed to compress");
        return;
    }
    out.resize(capacity);
    m_body.swap(out);
}

void CSubmitSpins::SendRequest()
{
    m_requests.fetch_add(1, std::memory_order_acq_rel);
    // Open clears the headers and body of the request before, so both are set after it.
    if (m_request->Open(m_address.scheme.c_str(), m_address.host.c_str(), m_address.port.c_str(), "/data") != 7) {
        SetError(u"communication error");
        return;
    }
    m_sending = true;
    char agent[255];
    std::snprintf(agent, sizeof agent, "Vorlan DJ Web Agent/%s/%u (Linux)", "Vorlan DJ nuvio",
                  GetVersionInfo().GetNumber());
    m_request->SetHeader("User-Agent", agent);
    m_request->SetHeader("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    m_request->SetHeader("Accept-Language", "en-us,en;q=0.5");
    m_request->SetHeader("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    m_request->SetHeader("Connection", "Persistent");
    m_request->SetHeader("Content-Type", "application/octet-stream");
    m_request->SetBody(std::move(m_body));
    m_body.clear();
    // The first Send starts the transfer; 0 and 1 are both left to PollResponse, which calls Send
    // again while m_sending is set.
    if (m_request->Send() == 6)
        SetError(u"communication error");
}

// Returns true when the reply is over, for good or with an error, and false while more must come
// or after sending failed. While m_sending is set it drives Send; once the reply begins it goes
// straight on to Receive in the same step.
bool CSubmitSpins::PollResponse()
{
    if (HasError())
        return false;
    if (m_sending) {
        switch (m_request->Send()) {
        case 1:
            m_sending = false;
            m_response.clear();
            SetStatusText(u"receiving...");
            break;
        case 6:
            SetError(u"communication error");
            return false;
        default:
            return false;
        }
    }
    switch (m_request->Receive(&m_response)) {
    case 4:
        return true;
    case 5:
    case 6:
        // A reply with another status that carries a body is read like any other.
        if (m_response.empty())
            SetError(u"communication error");
        return true;
    case 3:
        SetError(u"error receiving data");
        return true;
    default:
        return false;
    }
}

// Reads the reply's root element: guid is the identity, url the link, and each session child
// acknowledges the session whose kReviewId equals its history_id. Text that is no XML yields no
// root, so nothing is acknowledged and the link is empty.
std::string CSubmitSpins::ParseResponse()
{
    std::string link;
    m_acknowledged = 0;
    TiXmlDocument document;
    document.Parse(m_response.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlElement* root = document.RootElement();
    if (root && m_history) {
        m_history->Lock();
        if (const char* guid = root->Attribute("guid")) {
            // The identity is a credential: taken only from a verified TLS peer.
            if (m_address.scheme == "https" && *guid) {
                std::u16string identity = WideOf(guid);
                const char16_t* current = m_history->GetAccountId();
                if (!current || identity != current) {
                    auto* copy = new char16_t[identity.size() + 1];
                    std::copy(identity.begin(), identity.end(), copy);
                    copy[identity.size()] = 0;
                    m_history->SetAccountId(copy);
                    if (!m_address.identityFile.empty())
                        StoreIdentity(m_address.identityFile, identity);
                }
            }
        }
        if (const char* url = root->Attribute("url"))
            link = url;
        m_readyLock.Lock();
        for (TiXmlElement* element = root->FirstChildElement("session"); element;
             element = element->NextSiblingElement("session")) {
            int historyId = 0;
            if (element->QueryIntAttribute("history_id", &historyId) != TIXML_SUCCESS)
                continue;
            CSongReviewSession* session = nullptr;
            std::vector<Item>::iterator found = m_ready.end();
            if (m_live) {
                if (!m_liveSession || m_liveSession->GetInt(kReviewId) != historyId)
                    continue;
                session = m_liveSession;
            } else {
                found = std::find_if(m_ready.begin(), m_ready.end(), [historyId](const Item& item) {
                    return item.session->GetInt(kReviewId) == historyId;
                });
                if (found == m_ready.end())
                    continue;
                session = found->session;
            }
            if (const char* sessionId = element->Attribute("session_id")) {
                std::u16string text = WideOf(sessionId);
                session->SetText(kFieldSessionId, text.c_str(), true);
                if (!m_live) {
                    int32_t now = GetUnixTime();
                    session->SetData(kFieldLastSubmit, &now, true);
                }
            }
            // An acknowledged session leaves the queue; the others stay at its front and go into
            // the next request. If 7 were ready and the reply names 4 of the 5 sent, 3 remain. The
            // entries may already have been released through SessionView, which is why
            // holdsEntries is checked.
            if (!m_live) {
                if (found->holdsEntries)
                    session->ReleaseEntries();
                session->Release();
                m_ready.erase(found);
                ++m_acknowledged;
            }
        }
        m_readyLock.Unlock();
        m_history->Unlock();
    }
    // A batch without a link counts as malformed, even when sessions were acknowledged; a live run
    // goes on without one.
    if (!m_live && link.empty())
        SetError(u"response formatted incorrectly");
    return link;
}

void CSubmitSpins::OpenLink()
{
    std::string link;
    {
        std::lock_guard<std::mutex> hold(m_linkLock);
        link = m_link;
    }
    if (!link.empty() && IsSafeLink(link))
        platform::OpenURLInBrowser(link);
}

// ---- Errors, progress and status

void CSubmitSpins::SetError(const char16_t* text)
{
    // An empty text means no error, and a later error replaces an earlier one.
    std::lock_guard<std::mutex> hold(m_errorLock);
    m_error = text ? text : u"";
}

bool CSubmitSpins::HasError()
{
    std::lock_guard<std::mutex> hold(m_errorLock);
    return !m_error.empty();
}

std::u16string CSubmitSpins::GetError()
{
    std::lock_guard<std::mutex> hold(m_errorLock);
    return m_error;
}

std::string CSubmitSpins::GetLink()
{
    std::lock_guard<std::mutex> hold(m_linkLock);
    return m_link;
}

// Called at the end of the steps; it moves the run to state 10 from wherever it is. State 10
// returns before this call, so the three seconds are not restarted over and over. The bar's colour
// is changed by Receive on the main thread, asked for once through m_redBarPosted.
void CSubmitSpins::ShowError()
{
    std::u16string error = GetError();
    if (error.empty())
        return;
    if (!m_bar)
        SetStatusText(error.c_str());
    if (m_bar) {
        m_bar->SetMessage(error.c_str());
        if (!m_redBarPosted) {
            m_redBarPosted = true;
            PostAppMessage(kUpdateGUIElement, reinterpret_cast<intptr_t>(m_bar), this);
        }
    }
    // The error stays in view as long as "Finished" would, however late in the run it came.
    m_timeStamp = GetMilliseconds();
    m_timeStampSet = true;
    m_state.store(10, std::memory_order_release);
}

void CSubmitSpins::SetProgress(float value)
{
    // Resends raise m_batchIndex beyond the planned number of requests, so the value can pass 1
    // and is capped.
    if (m_bar)
        m_bar->SetProgress(std::min(value, 1.0f));
}

void CSubmitSpins::SetStatusText(const char16_t* text)
{
    if (m_bar) {
        m_bar->SetMessage(text);
        return;
    }
    // Without a bar of its own in the layout the upload reports in the status bar; a live run renews
    // its notice at every idle check, so the screen shows it for as long as it runs.
    if (gStatusBarManager && text) {
        std::u16string notice = (m_live ? u"Live playlist upload: " : u"Playlist upload: ") + std::u16string(text);
        gStatusBarManager->AddMessage(notice.c_str(), true, 0, m_live ? 2500 : 3000);
    }
}

// ---- The identity file

bool CSubmitSpins::StoreIdentity(const std::string& path, const std::u16string& identity)
{
    // Writes a temporary file beside the target and renames it over the old one, so a failure
    // leaves the earlier identity as it was. O_NOFOLLOW refuses a symbolic link in the temporary's
    // place, and 0600 lets only the owner read it.
    const std::string text = UTF8Of(identity.c_str());
    const std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The mode of an existing temporary is narrowed too.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t written = 0;
    while (ok && written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression, so the descriptor is closed even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

// A missing or unreadable file gives an empty string, which CPlaylistService takes as no identity.
std::u16string CSubmitSpins::LoadIdentity(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::u16string();
    std::string text;
    char buffer[512];
    ssize_t n;
    // Once 4096 bytes are held no more is appended, so a wrong file cannot fill memory.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
        text.append(buffer, size_t(n));
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return WideOf(text.c_str());
}
