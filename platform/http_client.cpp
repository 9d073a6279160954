/*
 * Sends one HTTP POST at a time through libcurl's multi interface and collects the reply without
 * blocking the caller. Start checks the address and sets up the transfer, and repeated calls to
 * Poll then drive it; libcurl calls OnHeader and OnBody from within Poll, where they fill the
 * status and the receive buffer. TakeReceived empties that buffer and can be called between polls
 * to stream the reply. Start first resets the object, so starting again drops a running transfer
 * and any bytes not yet taken.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// curl_global_init must run before other libcurl use and is not thread-safe in every build, so the
// first constructor runs it once for the process.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only the text is lowered, so the prefix has to be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

}  // namespace

bool IsLoopbackHost(const std::string& hostIn)
{
    std::string host = hostIn;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1")
        return true;
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return (ntohl(address.s_addr) >> 24) == 127;
    return false;
}

// https may go to any host, plain http only to this machine. hostOut is written only on success
// and keeps the brackets of an IPv6 host.
bool IsAllowedServiceURL(const std::string& url, std::string* hostOut)
{
    size_t start;
    bool secure;
    if (StartsWithNoCase(url, "https://")) {
        start = 8;
        secure = true;
    } else if (StartsWithNoCase(url, "http://")) {
        start = 7;
        secure = false;
    } else {
        return false;
    }
    // Blanks, control characters and bytes outside ASCII are refused anywhere in the address, so
    // such characters must arrive percent-encoded.
    for (unsigned char c : url)
        if (c <= ' ' || c >= 127)
            return false;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    std::string host;
    // An IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:8080" gives "[::1]",
    // and "localhost:8080" gives "localhost".
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty())
        return false;
    if (!secure && !IsLoopbackHost(host))
        return false;
    if (hostOut)
        *hostOut = host;
    return true;
}

HttpPost::HttpPost() { GlobalInit(); }

HttpPost::~HttpPost() { Reset(); }

void HttpPost::Reset()
{
    // The easy handle leaves the multi handle before either is destroyed. The header list is freed
    // after it, and the body cleared, because libcurl holds pointers to both instead of copies.
    if (m_multi && m_easy)
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), static_cast<CURL*>(m_easy));
    if (m_easy)
        curl_easy_cleanup(static_cast<CURL*>(m_easy));
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    if (m_headerList)
        curl_slist_free_all(static_cast<curl_slist*>(m_headerList));
    m_multi = m_easy = m_headerList = nullptr;
    m_body.clear();
    m_received.clear();
    m_totalReceived = 0;
    m_status = 0;
    m_headerDone = m_done = m_failed = m_timedOut = m_overCap = false;
    m_error.clear();
}

bool HttpPost::Start(const std::string& url, const std::vector<std::string>& headers, const uint8_t* body,
                     size_t length, const HttpOptions& options)
{
    Reset();
    // The refusal is remembered in m_failed, so a later Poll answers kFailed too.
    if (!IsAllowedServiceURL(url)) {
        m_error = "address not allowed";
        m_failed = true;
        return false;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        m_failed = true;
        return false;
    }
    m_easy = easy;
    m_multi = multi;
    m_maxReply = options.maxReplyBytes;
    // The caller's buffer may go away once Start returns; this copy must stay unchanged until the
    // transfer ends.
    if (body && length)
        m_body.assign(body, body + length);

    curl_slist* list = nullptr;
    for (const std::string& header : headers)
        list = curl_slist_append(list, header.c_str());
    // The body goes at once, without waiting for a "100 Continue".
    list = curl_slist_append(list, "Expect:");
    m_headerList = list;

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would lead to an address that IsAllowedServiceURL has not checked, so a 3xx reply
    // is handed over as it is.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // An empty body still needs a non-null pointer: with null, libcurl would ask a read callback
    // for the data.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.empty() ? "" : reinterpret_cast<const char*>(m_body.data()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutMs));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeoutMs));
    // Stops a reply whose announced length is over the limit; OnBody enforces it for replies that
    // announce none.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxReplyBytes));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpPost::OnHeader);
    // Both callbacks get this object's address, so it must stay where it is while the transfer
    // exists.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpPost::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        Reset();
        m_failed = true;
        return false;
    }
    return true;
}

size_t HttpPost::OnHeader(char* data, size_t size, size_t count, void* selfPointer)
{
    auto* self = static_cast<HttpPost*>(selfPointer);
    const size_t length = size * count;
    // A line of only CR LF ends a header block; the other header lines are passed over.
    if (length == 2 && data[0] == '\r' && data[1] == '\n') {
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(self->m_easy), CURLINFO_RESPONSE_CODE, &status);
        // An interim "100 Continue" is followed by the real header.
        if (status >= 200) {
            self->m_status = status;
            self->m_headerDone = true;
        }
    }
    return length;
}

size_t HttpPost::OnBody(char* data, size_t size, size_t count, void* selfPointer)
{
    auto* self = static_cast<HttpPost*>(selfPointer);
    const size_t length = size * count;
    // The limit covers the whole reply, since TakeReceived does not lower the total. With a limit
    // of 1000 and 900 received, a block of 200 makes 1100 and is dropped entirely.
    if (self->m_totalReceived + length > self->m_maxReply) {
        self->m_overCap = true;
        return 0;  // aborts the transfer
    }
    self->m_received.append(data, length);
    self->m_totalReceived += length;
    return length;
}

// Must be called repeatedly, as the transfer advances only in here. Failure and completion are
// lasting: further calls repeat them until Start or Reset.
HttpPost::Result HttpPost::Poll()
{
    if (m_failed)
        return kFailed;
    if (m_done)
        return kComplete;
    if (!m_multi)
        return kFailed;
    // Remembered before the step so that kArriving is reported once, by the call in which the
    // header ends. A reply that also finishes in that call gives kComplete directly.
    const bool hadHeader = m_headerDone;
    int running = 0;
    CURLMcode code = curl_multi_perform(static_cast<CURLM*>(m_multi), &running);
    if (code != CURLM_OK) {
        m_error = curl_multi_strerror(code);
        m_failed = true;
        return kFailed;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(static_cast<CURLM*>(m_multi), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURLcode result = message->data.result;
        // CURLE_OK means that the exchange worked, whatever the server said: a 404 or 500 also
        // ends in kComplete, with the code in m_status.
        if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(static_cast<CURL*>(m_easy), CURLINFO_RESPONSE_CODE, &status);
            m_status = status;
            m_headerDone = true;
            m_done = true;
        } else {
            m_timedOut = result == CURLE_OPERATION_TIMEDOUT;
            // Aborting in OnBody reaches libcurl as a plain write error, so the flag supplies the
            // real reason.
            m_error = m_overCap ? "reply too large" : curl_easy_strerror(result);
            m_failed = true;
        }
    }
    if (m_failed)
        return kFailed;
    if (m_done)
        return kComplete;
    return m_headerDone && !hadHeader ? kArriving : kPending;
}

size_t HttpPost::TakeReceived(std::string* out)
{
    // The text is appended to what out already holds; with null it is discarded, and the count is
    // returned either way.
    const size_t n = m_received.size();
    if (out)
        out->append(m_received);
    m_received.clear();
    return n;
}

}  // namespace platform
