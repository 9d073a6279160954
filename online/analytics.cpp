/*
 * Turns screen views and events into form-encoded hits and delivers them one at a time from a
 * worker thread. Queue builds each hit under m_lock, appends it to m_hits and signals m_wake; Work
 * pops the front, releases the lock and calls the sink. Start must run first and begins by calling
 * Stop, so a restart never has two workers. Stop waits on m_drained, which Work signals after each
 * delivery, then sets m_stopping and joins.
 */
#include "online/analytics.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace {

// A client id for this run only: nothing that follows the user from run to run.
std::string RandomClientId()
{
    // The fixed 4 and a give the text the shape of a random (version 4) UUID; its 36 characters
    // and the terminator fit in the 40 bytes.
    std::random_device device;
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-a%03x-%08x%04x", device(), device() & 0xFFFF, device() & 0xFFF,
                  device() & 0xFFF, device(), device() & 0xFFFF);
    return text;
}

}  // namespace

bool CAnalyticsPoster::Deliver(const std::string& hit)
{
    platform::HttpPost post;
    if (!post.Start(m_endpoint, {"Content-Type: application/x-www-form-urlencoded"},
                    reinterpret_cast<const uint8_t*>(hit.data()), hit.size(), m_options))
        return false;
    platform::HttpPost::Result result;
    while ((result = post.Poll()) == platform::HttpPost::kPending || result == platform::HttpPost::kArriving)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Integer division accepts any status from 200 to 299: 204 / 100 is 2, 302 / 100 is 3.
    return result == platform::HttpPost::kComplete && post.GetStatus() / 100 == 2;
}

CAnalytics::~CAnalytics() { Stop(); }

std::string CAnalytics::Escape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give table indexes 8 to 15 rather than negative ones; a
    // space, 0x20, becomes %20.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void CAnalytics::Start(const std::string& product, const std::string& version, const std::string&,
                       const std::string& trackingId, bool optedOut, std::unique_ptr<CAnalyticsSink> sink)
{
    Stop();
    std::lock_guard<std::mutex> hold(m_lock);
    m_started = true;
    m_product = product;
    m_version = version;
    m_trackingId = trackingId;
    m_optedOut = optedOut;
    m_stopping = false;
    m_sink = trackingId.empty() ? nullptr : std::move(sink);
    if (m_sink) {
        m_clientId = RandomClientId();
        m_thread = std::thread(&CAnalytics::Work, this);
    }
}

void CAnalytics::SetOptOut(bool optedOut)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_optedOut = optedOut;
    if (optedOut)
        m_hits.clear();
}

bool CAnalytics::IsOptedOut()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_optedOut;
}

size_t CAnalytics::GetQueuedCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_hits.size();
}

void CAnalytics::Queue(std::string hit)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Nothing is recorded before the user agreed or without a service to send it to.
        if (!m_started || m_optedOut || !m_sink || m_stopping)
            return;
        // At 500 waiting hits the oldest makes room, so the newest is kept.
        if (m_hits.size() >= kMaxQueued)
            m_hits.pop_front();
        m_hits.push_back("v=1&tid=" + Escape(m_trackingId) + "&cid=" + m_clientId + "&an=" + Escape(m_product) +
                         "&av=" + Escape(m_version) + hit);
    }
    m_wake.notify_one();
}

void CAnalytics::SendView(const std::string& screen) { Queue("&t=screenview&cd=" + Escape(screen)); }

void CAnalytics::SendEvent(const std::string& category, const std::string& action, const std::string& label, int value)
{
    std::string hit = "&t=event&ec=" + Escape(category) + "&ea=" + Escape(action) + "&el=" + Escape(label);
    // A negative value means the event has none; 0 is sent.
    if (value >= 0)
        hit += "&ev=" + std::to_string(value);
    Queue(std::move(hit));
}

bool CAnalytics::Dispatch()
{
    bool any;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        any = !m_hits.empty();
    }
    m_wake.notify_one();
    return any;
}

void CAnalytics::Stop()
{
    {
        // What was dispatched gets a short while to leave; the rest is dropped.
        std::unique_lock<std::mutex> hold(m_lock);
        if (m_thread.joinable())
            m_drained.wait_for(hold, std::chrono::seconds(2), [this] { return m_hits.empty() && !m_delivering; });
        m_stopping = true;
        m_hits.clear();
    }
    m_wake.notify_all();
    // A delivery under way is not interrupted, so this waits until the sink returns.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> hold(m_lock);
    m_started = false;
}

void CAnalytics::Work()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stopping || !m_hits.empty(); });
        if (m_stopping)
            return;
        std::string hit = std::move(m_hits.front());
        m_hits.pop_front();
        CAnalyticsSink* sink = m_sink.get();
        // Set before the lock is released: with the last hit popped, m_hits is already empty, and
        // Stop would otherwise take the queue for drained while the hit is still going out. The
        // sink pointer stays valid because Start replaces m_sink only after Stop has joined this
        // thread.
        m_delivering = true;
        hold.unlock();
        sink->Deliver(hit);
        hold.lock();
        m_delivering = false;
        m_drained.notify_all();
    }
}
