#pragma once
// CHTTPRequest: one HTTP POST whose operations all return at once; the caller polls from its worker
// thread. CHTTPRequestCurl carries it over the platform's libcurl client: TLS always verified, plain
// http only to loopback hosts, a real time-out, the reply read whole (chunked or with a length) up to
// a size cap and judged by its numeric status.
// Result codes: 0 pending, 1 the reply is arriving, 2 data arrived or the reply is still coming,
// 3 the time-out struck while the reply was arriving, 4 complete with status 200, 5 complete with
// another status, 6 failure (refused address, connection, TLS, time-out before the reply, size cap),
// 7 done (Open).
// Thread: one thread at a time per object.

#include "platform/http_client.h"

#include <cstdint>
#include <string>
#include <vector>

class CHTTPRequest {
public:
    virtual ~CHTTPRequest() = default;
    // `scheme` "https" or "http" (loopback hosts only). Returns: 7, or 6 for an address not allowed.
    virtual int Open(const char* scheme, const char* host, const char* port, const char* path) = 0;
    virtual void CloseStream() = 0;
    virtual void Close() = 0;
    // Returns: 0, 1 or 6.
    virtual int Send() = 0;
    // Takes the bytes over.
    virtual void SetBody(std::vector<uint8_t> body) { m_body = std::move(body); }
    // Appends what arrived to `stream`. Returns: 2, 3, 4, 5 or 6.
    virtual int Receive(std::string* stream) = 0;
    virtual void SetHeader(const char* name, const char* value) = 0;

protected:
    std::vector<uint8_t> m_body;
};

class CHTTPRequestCurl : public CHTTPRequest {
public:
    explicit CHTTPRequestCurl(const platform::HttpOptions& options = platform::HttpOptions()) : m_options(options) {}
    int Open(const char* scheme, const char* host, const char* port, const char* path) override;
    void CloseStream() override;
    void Close() override;
    int Send() override;
    int Receive(std::string* stream) override;
    void SetHeader(const char* name, const char* value) override;
    const std::string& GetURL() const { return m_url; }
    // The last failure's explanation.
    const std::string& GetError() const { return m_post.GetError(); }

private:
    platform::HttpOptions m_options;
    platform::HttpPost m_post;
    std::string m_url;
    std::vector<std::string> m_headers;
    int m_phase = 0;  // 0 closed, 1 opened, 2 sending, 3 reply arriving
    bool m_complete = false;
};
