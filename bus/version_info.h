#pragma once
// The program's version: one record for the whole process, made by the first GetVersionInfo call
// and never changed.
// Thread: any.

#include "foundation/wide_string.h"

#include <cstdint>

class CVersionInfo {
public:
    CVersionInfo(uint32_t major, uint32_t minor, uint32_t revision, uint32_t build)
        : m_major(major), m_minor(minor), m_revision(revision), m_build(build)
    {
    }

    // The four fields run together as decimal digits ("%u%u%u%u"): 1.2.1 build 0 gives 1210.
    uint32_t GetNumber() const;
    // `prefix` + " 1.2.1 (10201000)": the version, then major, two-digit minor and revision and
    // three-digit build in brackets.
    CWideString Format(const char16_t* prefix) const;

    uint32_t GetMajor() const { return m_major; }
    uint32_t GetMinor() const { return m_minor; }
    uint32_t GetRevision() const { return m_revision; }
    uint32_t GetBuild() const { return m_build; }

private:
    uint32_t m_major;
    uint32_t m_minor;
    uint32_t m_revision;
    uint32_t m_build;
};

// The program's version numbers.
inline constexpr uint32_t kVersionMajor = 1;
inline constexpr uint32_t kVersionMinor = 2;
inline constexpr uint32_t kVersionRevision = 1;
inline constexpr uint32_t kVersionBuild = 0;

// The first call creates the record with these values; later calls return it and ignore theirs.
const CVersionInfo& GetVersionInfo(uint32_t major = kVersionMajor, uint32_t minor = kVersionMinor,
                                   uint32_t revision = kVersionRevision, uint32_t build = kVersionBuild);
