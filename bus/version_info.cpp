/*
 * Formats the process's version record as a number or as display text, and creates that record
 * once.
 */
#include "bus/version_info.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

uint32_t CVersionInfo::GetNumber() const
{
    // Four uint32_t fields take at most 40 digits, so they fit with the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%u%u%u%u", m_major, m_minor, m_revision, m_build);
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

CWideString CVersionInfo::Format(const char16_t* prefix) const
{
    char text[96];
    std::snprintf(text, sizeof text, " %u.%u.%u (%u%.2u%.2u%.3u)", m_major, m_minor, m_revision, m_major, m_minor,
                  m_revision, m_build);
    CWideString result(prefix ? prefix : u"");
    result += CWideString(text);
    return result;
}

const CVersionInfo& GetVersionInfo(uint32_t major, uint32_t minor, uint32_t revision, uint32_t build)
{
    static std::once_flag once;
    static CVersionInfo* info = nullptr;
    // Concurrent first callers wait here for one construction; nothing deletes the record, so
    // returned references stay valid.
    std::call_once(once, [&] { info = new CVersionInfo(major, minor, revision, build); });
    return *info;
}
