#pragma once
// One HTTP POST over libcurl that never blocks: Start sets it up, every Poll moves it on as far as it
// can without waiting. TLS peers are always verified (a CA file can be named, for a private test
// authority); plain http goes only to loopback hosts; redirects are not followed; the reply is kept
// in memory up to a size cap; the whole exchange has a real time-out.
// Thread: one thread at a time per object (the uploads use their worker thread).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct HttpOptions {
    // PEM file of the certificate authorities to trust; empty: the system's store.
    std::string caFile;
    // Connecting, sending and receiving together.
    int timeoutMs = 15000;
    size_t maxReplyBytes = 1 << 20;
};

// True for "localhost", 127.0.0.0/8 and "::1" (with or without brackets).
bool IsLoopbackHost(const std::string& host);

// Checks an address for a service: https with a host, or http to a loopback host; no user part, no
// control characters or spaces. Returns: true when allowed (`host` receives the host).
bool IsAllowedServiceURL(const std::string& url, std::string* host = nullptr);

class HttpPost {
public:
    enum Result {
        kPending,   // nothing new
        kArriving,  // the reply's header is in (the body may follow)
        kComplete,  // the whole reply is in
        kFailed,    // refused, unreachable, TLS failure, time-out, reply over the cap
    };

    HttpPost();
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    // `headers` are "Name: value" lines. The body is copied. Returns: false when the address is not
    // allowed or the transfer could not be set up (nothing is sent then).
    bool Start(const std::string& url, const std::vector<std::string>& headers, const uint8_t* body, size_t length,
               const HttpOptions& options);
    // One step, without waiting.
    Result Poll();
    // Bytes of the body received since the last call, appended to `out`. Returns: their count.
    size_t TakeReceived(std::string* out);
    // The numeric status of the reply (0 before it is known).
    long GetStatus() const { return m_status; }
    bool TimedOut() const { return m_timedOut; }
    // libcurl's explanation of a failure (no addresses or secrets beyond the host).
    const std::string& GetError() const { return m_error; }
    // Ends the transfer and frees its resources; the object can start again.
    void Reset();

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);

    void* m_multi = nullptr;  // CURLM
    void* m_easy = nullptr;   // CURL
    void* m_headerList = nullptr;
    std::vector<uint8_t> m_body;
    std::string m_received;
    size_t m_totalReceived = 0;
    size_t m_maxReply = 0;
    long m_status = 0;
    bool m_headerDone = false;
    bool m_done = false;
    bool m_failed = false;
    bool m_timedOut = false;
    bool m_overCap = false;
    std::string m_error;
};

}  // namespace platform
