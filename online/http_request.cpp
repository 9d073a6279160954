/*
 * Runs one POST as a small state machine over platform::HttpPost, with m_phase as its state. Open
 * must come first, because it calls Close and so clears headers and body; then come SetHeader and
 * SetBody, Send until it returns 1, and Receive until it returns something other than 2.
 */
#include "online/http_request.h"

#include <cstring>

int CHTTPRequestCurl::Open(const char* scheme, const char* host, const char* port, const char* path)
{
    Close();
    m_url = std::string(scheme ? scheme : "https") + "://" + (host ? host : "") + ":" + (port ? port : "443") +
            (path ? path : "/");
    if (!platform::IsAllowedServiceURL(m_url))
        return 6;
    m_phase = 1;
    return 7;
}

void CHTTPRequestCurl::CloseStream() { m_post.Reset(); }

void CHTTPRequestCurl::Close()
{
    m_post.Reset();
    m_headers.clear();
    m_body.clear();
    m_phase = 0;
    m_complete = false;
}

void CHTTPRequestCurl::SetHeader(const char* name, const char* value)
{
    if (!name || !value)
        return;
    std::string line = std::string(name) + ": " + value;
    // A header line never carries a line break of its own.
    if (line.find_first_of("\r\n") != std::string::npos)
        return;
    m_headers.push_back(std::move(line));
}

int CHTTPRequestCurl::Send()
{
    if (m_phase == 0)
        return 6;
    if (m_phase == 1) {
        // Moved on before Start, so a later Send only polls and never starts the transfer twice.
        m_phase = 2;
        if (!m_post.Start(m_url, m_headers, m_body.data(), m_body.size(), m_options))
            return 6;
    }
    if (m_phase == 3)
        return 1;
    switch (m_post.Poll()) {
    case platform::HttpPost::kArriving:
        m_phase = 3;
        return 1;
    case platform::HttpPost::kComplete:
        m_phase = 3;
        m_complete = true;
        return 1;
    case platform::HttpPost::kFailed:
        return 6;
    default:
        return 0;
    }
}

int CHTTPRequestCurl::Receive(std::string* stream)
{
    if (m_phase != 3)
        return 6;
    // Once Send has seen the whole reply the transfer is not polled again. The bytes are taken
    // before the result is judged, so a failed or non-200 reply still hands over what arrived.
    platform::HttpPost::Result result = m_complete ? platform::HttpPost::kComplete : m_post.Poll();
    m_post.TakeReceived(stream);
    switch (result) {
    case platform::HttpPost::kComplete:
        m_complete = true;
        return m_post.GetStatus() == 200 ? 4 : 5;
    case platform::HttpPost::kFailed:
        return m_post.TimedOut() ? 3 : 6;
    default:
        return 2;
    }
}
