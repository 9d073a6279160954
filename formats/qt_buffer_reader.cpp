#include "formats/qt_buffer_reader.h"

#include "formats/qt_info.h"

#include <cstring>

#include <sys/stat.h>

namespace {
// As for MP3 frames: one damaged frame is a silent frame; a run of them marks the song damaged.
constexpr const char16_t* kGlitchesMessage =
    u"Corrupt file: This file contains corrupt frames that may result in audible glitches";
constexpr int kDamagedRun = 2;
}  // namespace

CQtBufferReader::CQtBufferReader(CQtInfo* song, CScratchDynBuffer* cache, bool realTime)
    : CBufferReader(song, cache, realTime), m_info(song)
{
    m_interleavedReads = false;
    Open();
}

CQtBufferReader::~CQtBufferReader()
{
    // The thread reads through the decoder: it ends first.
    StopThread();
    Close();
}

bool CQtBufferReader::Open()
{
    if (m_open)
        return true;
    std::string path = m_info->GetUtf8Path();
    m_info->BeginFileAccess();
    m_open = m_audio.Open(path.c_str()) && m_audio.HasAudio();
    if (!m_open) {
        m_audio.Close();
        m_info->EndFileAccess();
        m_channels = 2;
        return false;
    }
    m_channels = m_audio.GetChannels() == 1 ? 1 : 2;
    struct stat info;
    m_openedSize = stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : -1;
    m_openedPath = path;
    return true;
}

void CQtBufferReader::Close()
{
    if (!m_open)
        return;
    m_audio.Close();
    m_info->EndFileAccess();
    m_open = false;
}

int CQtBufferReader::ReadSplit(float* left, float* right, int64_t start, int count)
{
    if (!left || !right || start < 0 || count <= 0)
        return 0;
    int64_t got = m_open ? m_audio.Read(left, right, start, count) : 0;
    if (got < count) {
        memset(left + got, 0, size_t(count - got) * sizeof(float));
        memset(right + got, 0, size_t(count - got) * sizeof(float));
    }
    if (m_open && got < count && start + got < m_audio.GetFrameCount() && IsFileShorter()) {
        // The file was cut short since it was opened: the deck stops there and says why.
        NoteFileCut(start + got, false);
        return int(got);
    }
    if (m_open && m_audio.HasDecodeError() && got == 0)
        m_info->OnDecodeFailure();
    if (m_open && GetCountBadFrames() && !m_reportedDamage && m_audio.GetLongestDamagedRun() >= kDamagedRun) {
        m_reportedDamage = true;
        m_info->SetCorrupt(true, kGlitchesMessage);
    }
    return int(got);
}

bool CQtBufferReader::IsFileShorter() const
{
    // A file removed from its folder still plays whole from the open handle: only a shorter file counts.
    struct stat info;
    return m_openedSize >= 0 && stat(m_openedPath.c_str(), &info) == 0 && int64_t(info.st_size) < m_openedSize;
}
