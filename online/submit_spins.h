#pragma once
// CSubmitSpins: uploads the playing history to the online playlist service. Batch mode sends the
// chosen history sessions, at most five per request, until the service has acknowledged each of them,
// then opens the link the service returned. Live mode keeps the open session up to date on the
// service while the DJ plays: once at the start, again after each change to one of its entries, and a
// last time when the session ends. Each request is the play-data document printed as UTF-8 XML,
// compressed with zlib and posted to the service's "/data"; the reply names the service's ids for the
// sessions, which are stored in them.
// The identity the service hands back is a credential: it is taken only over a verified TLS
// connection, never logged, and kept in a file only its owner can read.
// A link from a reply is opened only when it is an http(s) address without control characters, by
// xdg-open with an argument vector.
//
// Ownership: the owner (CPlaylistService) creates one uploader per run, stops its thread and deletes
// it after kFinishedSubmission. Sessions in its lists carry a reference and one use of their entries.
// Thread: the worker thread runs every step; Receive runs on the sender's thread (the journal's
// loading thread for 228 and 229, else the main thread). Lock order: history table, ready list,
// loading list.

#include "bus/message_dispatcher.h"
#include "foundation/lock.h"
#include "foundation/threaded_task.h"
#include "online/http_request.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CGUIProgressBarWithText;
class CSongReviewManager;
class CSongReviewSession;

// Where the playlist service is and how its identity is kept.
struct PlaylistServiceAddress {
    std::string scheme = "https";
    std::string host;
    std::string port = "443";
    // Empty: the system's certificate authorities.
    std::string caFile;
    int timeoutMs = 15000;
    // Where the service's identity is kept (0600); empty: only in memory.
    std::string identityFile;
};

class CSubmitSpins : public CThreadedTask, public CMessageReceiver {
public:
    CSubmitSpins(bool live, CSongReviewManager* history, const PlaylistServiceAddress& address);
    ~CSubmitSpins() override;

    // Batch mode: collects the sessions (in this order) and starts the worker thread. Returns: true.
    bool StartSubmission(const std::vector<CSongReviewSession*>& sessions);
    // Live mode: takes the history's open session (opening one when none is open) and starts.
    void StartLiveSession();
    bool IsLive() const { return m_live; }

    bool Receive(int message, intptr_t value, void* sender) override;
    void DoWork() override;
    // 1000 ms while a live session idles, else 25 ms.
    int GetWaitTimeout() override;

    int GetState() const { return m_state.load(std::memory_order_acquire); }
    // The pending error ("" for none).
    std::u16string GetError();
    // The last link a reply carried.
    std::string GetLink();
    int GetRequestCount() const { return m_requests.load(std::memory_order_acquire); }
    int GetRemaining() const { return m_remaining.load(std::memory_order_acquire); }

    // A link from a reply that may be opened: an http(s) address of at most 2048 characters, with
    // nothing but address characters.
    static bool IsSafeLink(const std::string& link);
    // Writes the identity file: a temporary beside it (0600), synced, renamed. Returns: success.
    static bool StoreIdentity(const std::string& path, const std::u16string& identity);
    // Returns: the stored identity, empty when there is none.
    static std::u16string LoadIdentity(const std::string& path);

private:
    struct Item {
        CSongReviewSession* session;
        bool holdsEntries;  // the use taken at collection, given back when the session is written
    };
    class SessionView;

    // Batch mode: takes the sessions (a use of their entries each) into the ready list, or the loading
    // list while their entries still load, and works out the batches.
    void CollectSessions(const std::vector<CSongReviewSession*>& sessions);
    void StepBatch();
    void StepLive();
    void BuildRequestBody(bool final);
    void CompressBody();
    void SendRequest();
    bool PollResponse();
    std::string ParseResponse();
    void ShowError();
    void SetError(const char16_t* text);
    bool HasError();
    void SetProgress(float value);
    void SetStatusText(const char16_t* text);
    void OpenLink();
    void FinishIfDue();
    void Forget(CSongReviewSession* session);
    void StopListeningForLoadsLocked();
    int ReadyCount();
    int LoadingCount();

    const bool m_live;
    CSongReviewManager* m_history;
    PlaylistServiceAddress m_address;
    std::atomic<int> m_state{0};
    std::atomic<bool> m_firstSubmission{false};
    std::atomic<bool> m_resendRequested{false};
    std::atomic<bool> m_ending{false};
    CGUIProgressBarWithText* m_bar = nullptr;
    std::vector<uint8_t> m_body;
    std::string m_response;
    bool m_sending = false;
    // Live mode: the request on its way is the final one (worker thread only).
    bool m_sentFinal = false;
    std::mutex m_errorLock;
    std::u16string m_error;
    std::mutex m_linkLock;
    std::string m_link;

    CLock m_readyLock;
    std::vector<Item> m_ready;
    CLock m_loadingLock;
    std::vector<Item> m_loading;
    std::atomic<bool> m_listening{false};
    std::atomic<int> m_remaining{0};
    std::atomic<int> m_requests{0};
    // Guarded by the ready list's lock.
    CSongReviewSession* m_liveSession = nullptr;
    float m_batchShare = 1.0f;
    int m_batchIndex = 0;
    // Batch mode: sessions the last reply acknowledged, replies in a row that acknowledged none, and
    // the tick before which the next request waits.
    int m_acknowledged = 0;
    int m_fruitlessReplies = 0;
    uint32_t m_resendAt = 0;
    bool m_resendWaits = false;
    std::unique_ptr<CHTTPRequest> m_request;
    uint32_t m_timeStamp = 0;
    bool m_timeStampSet = false;
    bool m_posted = false;
    bool m_redBarPosted = false;
};
