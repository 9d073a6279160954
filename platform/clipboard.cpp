/*
 * Calls go through one unowned pointer to the installed backend; while it is null, a static object
 * that keeps the text in memory answers instead.
 */
#include "platform/clipboard.h"

namespace platform {

namespace {

class InProcessClipboard : public ClipboardBackend {
public:
    bool Clear() override
    {
        m_text.clear();
        m_hasText = false;
        return true;
    }
    bool PutText(const std::string& utf8) override
    {
        m_text = utf8;
        m_hasText = true;
        return true;
    }
    bool GetText(std::string* utf8) override
    {
        // The flag, not the length, decides: an empty string that was put still counts as text.
        if (!m_hasText)
            return false;
        *utf8 = m_text;
        return true;
    }

private:
    std::string m_text;
    bool m_hasText = false;
};

InProcessClipboard g_inProcess;
ClipboardBackend* g_backend = nullptr;

}  // namespace

ClipboardBackend& GetClipboard() { return g_backend ? *g_backend : g_inProcess; }

void SetClipboardBackend(ClipboardBackend* backend) { g_backend = backend; }

}  // namespace platform
