#pragma once
// CAnalytics: the usage-analytics client. Screen views and events become hits that a worker thread
// hands to a sink (the measurement service's poster, or a test's recorder). Nothing is recorded while
// the user has not switched analytics on, nor without a configured service (a tracking id and a sink):
// then no hit is ever queued and nothing leaves the machine. Switching off drops what waits. Stop (and
// the destructor) ends the worker thread.
// Thread: the calls come from the main thread; the sink runs on the worker thread.

#include "platform/http_client.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CAnalyticsSink {
public:
    virtual ~CAnalyticsSink() = default;
    // Returns: whether the hit was taken.
    virtual bool Deliver(const std::string& hit) = 0;
};

// Posts each hit as a form to the service's address (https, or http to loopback).
class CAnalyticsPoster : public CAnalyticsSink {
public:
    CAnalyticsPoster(std::string endpoint, platform::HttpOptions options = platform::HttpOptions())
        : m_endpoint(std::move(endpoint)), m_options(std::move(options))
    {
    }
    bool Deliver(const std::string& hit) override;

private:
    std::string m_endpoint;
    platform::HttpOptions m_options;
};

class CAnalytics {
public:
    static constexpr size_t kMaxQueued = 500;

    CAnalytics() = default;
    ~CAnalytics();
    CAnalytics(const CAnalytics&) = delete;
    CAnalytics& operator=(const CAnalytics&) = delete;

    // `sink` null or `trackingId` empty: no service, nothing is ever queued.
    void Start(const std::string& product, const std::string& version, const std::string& dataFolder,
               const std::string& trackingId, bool optedOut, std::unique_ptr<CAnalyticsSink> sink = nullptr);
    void SetOptOut(bool optedOut);
    void SendView(const std::string& screen);
    void SendEvent(const std::string& category, const std::string& action, const std::string& label, int value);
    // Wakes the worker to send what waits. Returns: whether hits were waiting for a service.
    bool Dispatch();
    // Ends the worker: waiting hits get up to two seconds to leave, then the rest is dropped.
    void Stop();

    bool IsStarted() const { return m_started; }
    bool IsOptedOut();
    bool HasThread() const { return m_thread.joinable(); }
    size_t GetQueuedCount();

    // The text of a form value: letters, digits and "-._~" kept, the rest percent-escaped.
    static std::string Escape(const std::string& text);

private:
    void Queue(std::string hit);
    void Work();

    bool m_started = false;
    std::string m_trackingId, m_product, m_version, m_clientId;
    std::unique_ptr<CAnalyticsSink> m_sink;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    bool m_delivering = false;
    std::deque<std::string> m_hits;
    bool m_optedOut = true;
    bool m_stopping = false;
    std::thread m_thread;
};
