/*
 * Buffers log lines in a fixed ring so that the writing threads do no file work, and appends them
 * to a file when drained. Write and Drain share the ring under one mutex, while the file handle
 * belongs to the draining thread alone.
 */
#include "midi/midi_ns7_audio_log.h"

#include "foundation/support_folder.h"
#include "foundation/wstr.h"

#include <algorithm>
#include <cstring>
#include <memory>

CNS7AudioLog::CNS7AudioLog(std::string path) : m_path(std::move(path)) {}

CNS7AudioLog::~CNS7AudioLog()
{
    if (m_file)
        std::fclose(m_file);
}

void CNS7AudioLog::Write(const char* text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::array<char, kLineBytes>& line = m_lines[size_t(m_write)];
    // Two bytes stay free for the line feed and the terminator. Null text is logged as an empty
    // line.
    const size_t length = std::min(std::strlen(text ? text : ""), kLineBytes - 2);
    std::memcpy(line.data(), text ? text : "", length);
    size_t end = length;
    if (end == 0 || line[end - 1] != '\n')
        line[end++] = '\n';
    line[end] = '\0';
    m_write = (m_write + 1) % kLines;
    if (m_pending == kLines)
        m_read = (m_read + 1) % kLines;  // the oldest unwritten line was just replaced
    else
        ++m_pending;
}

int CNS7AudioLog::GetPending() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pending;
}

bool CNS7AudioLog::OpenFile()
{
    if (m_opened)
        return m_file != nullptr;
    // Set before the attempt, so later calls return the first outcome.
    m_opened = true;
    if (m_path.empty()) {
        const CWideString folder = GetSupportFolderPath();
        if (folder.GetLength() == 0)
            return false;
        std::unique_ptr<char[]> base(folder.ToUTF8());
        m_path = std::string(base ? base.get() : "") + "/NS7_AUDIO_LOG.txt";
    }
    m_file = std::fopen(m_path.c_str(), "a");
    if (m_file && std::fseek(m_file, 0, SEEK_END) == 0 && std::ftell(m_file) > kMaxFileBytes) {
        // The log is kept for the last runs only: a file this large starts anew.
        std::fclose(m_file);
        m_file = std::fopen(m_path.c_str(), "w");
    }
    if (!m_file)
        return false;
    std::fputs(kBanner, m_file);
    std::fflush(m_file);
    return true;
}

int CNS7AudioLog::Drain()
{
    if (GetPending() == 0 || !OpenFile())
        return 0;  // lines wait while the file cannot be opened
    // Lines are copied out under the lock and written after its release, so a slow disk does not
    // hold up Write.
    std::array<std::array<char, kLineBytes>, kLines> lines;
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (; m_pending > 0; --m_pending, m_read = (m_read + 1) % kLines)
            lines[size_t(count++)] = m_lines[size_t(m_read)];
    }
    for (int i = 0; i < count; ++i) {
        std::fputs(lines[size_t(i)].data(), m_file);
        std::fflush(m_file);
    }
    return count;
}

CNS7AudioLog& GetNS7AudioLog()
{
    static CNS7AudioLog log;
    return log;
}
