#include "app/startup_services.h"

#include "bus/app_message_ids.h"
#include "app/drop_and_power.h"
#include "app/service_log.h"
#include "foundation/drawing.h"

#include <cstdio>
#include <cstring>

CStandInService::CStandInService(const char* name) : m_name(name) { NoteService(m_name, true); }

CStandInService::~CStandInService() { NoteService(m_name, false); }

namespace {

bool ReadHead(const char* path, unsigned char* head, size_t size, size_t* got)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    *got = std::fread(head, 1, size, file);
    std::fclose(file);
    return true;
}

}  // namespace

bool ProbeAudioFile(const char* path)
{
    unsigned char h[12] = {};
    size_t n = 0;
    if (!ReadHead(path, h, sizeof h, &n) || n < 4)
        return false;
    if (std::memcmp(h, "ID3", 3) == 0 || (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[1] & 0x06) != 0))
        return true;  // MP3: a tag or a frame header
    if (n >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0)
        return true;
    if (std::memcmp(h, "OggS", 4) == 0)
        return true;
    if (n >= 8 && std::memcmp(h + 4, "ftyp", 4) == 0)
        return true;
    if (n >= 12 && std::memcmp(h, "FORM", 4) == 0 &&
        (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0))
        return true;
    return false;
}

bool ProbeImageFile(const char* path)
{
    unsigned char h[8] = {};
    size_t n = 0;
    if (!ReadHead(path, h, sizeof h, &n))
        return false;
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) || (n == 8 && std::memcmp(h, png, 8) == 0);
}
