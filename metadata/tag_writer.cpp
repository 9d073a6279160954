#include "metadata/tag_writer.h"

#include <cstring>
#include <sys/stat.h>

#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "metadata/song_info.h"

CTagWriter::CTagWriter(CSongInfo* song) : CThreadedTask(song ? &CTagWriter::ThreadProc : nullptr), m_song(song) {}

CTagWriter::~CTagWriter() = default;

void CTagWriter::DoWork() { RewriteStep(); }

void CTagWriter::RewriteStep() {}

bool CTagWriter::WriteInPlace() { return false; }

bool CTagWriter::WriteGain() { return false; }

bool CTagWriter::WriteOverview() { return false; }

bool CTagWriter::WriteMarkers() { return false; }

bool CTagWriter::WriteExtra() { return false; }

void CTagWriter::Close() {}

bool CTagWriter::IsFinished() { return m_finished; }

bool CTagWriter::OpenTemporary(const char16_t* path)
{
    CloseTemporary();
    if (!path)
        return false;
    size_t length = size_t(WStrLen(path));
    m_tempPath = new char16_t[length + 5];
    memcpy(m_tempPath, path, sizeof(char16_t) * length);
    memcpy(m_tempPath + length, u".tmp", sizeof(char16_t) * 5);
    m_source = WFOpen(path, u"rb");
    if (!m_source)
        return false;
    WUnlink(m_tempPath);
    m_target = WFOpen(m_tempPath, u"wbx");
    if (!m_target)
        return false;
    struct stat info;
    if (fstat(fileno(m_source), &info) == 0)
        fchmod(fileno(m_target), info.st_mode & 07777);
    return true;
}

void CTagWriter::CloseTemporary()
{
    if (m_target) {
        fclose(m_target);
        m_target = nullptr;
    }
    if (m_source) {
        fclose(m_source);
        m_source = nullptr;
    }
    if (m_tempPath) {
        WUnlink(m_tempPath);
        delete[] m_tempPath;
        m_tempPath = nullptr;
    }
}

void CTagWriter::UpdateError()
{
    m_error = m_error || (m_source && ferror(m_source)) || (m_target && ferror(m_target));
}

bool CTagWriter::ReplaceOriginal()
{
    if (!m_tempPath)
        return false;
    bool exchanged = false;
    char16_t* path = nullptr;
    if (m_song) {
        SongInfoLock().Lock();
        path = WStrDup(m_song->GetPath());
        SongInfoLock().Unlock();
    }
    if (path) {
        if (m_target) {
            m_error = fclose(m_target) != 0 || m_error;
            m_target = nullptr;
        }
        if (m_source) {
            fclose(m_source);
            m_source = nullptr;
        }
        m_song->CloseFile();
        // A temporary file whose last writes failed to reach the disk is never put in place.
        exchanged = !m_error && ExchangeFiles(path, m_tempPath);
        delete[] path;
    }
    WUnlink(m_tempPath);
    return exchanged;
}

bool CTagWriter::CheckReadOnly(CSongInfo* song)
{
    if (!song)
        return false;
    SongInfoLock().Lock();
    char16_t* path = WStrDup(song->GetPath());
    SongInfoLock().Unlock();
    bool readOnly = IsFileReadOnly(path);
    delete[] path;
    if (readOnly != song->IsReadOnly())
        song->SetReadOnly(readOnly);
    return !readOnly;
}

int CTagWriter::ThreadProc(CThreadedTask* task)
{
    CTagWriter* writer = static_cast<CTagWriter*>(task);
    while (!writer->IsStopped()) {
        writer->WaitForWake(0);
        if (!writer->IsStopped())
            writer->DoWork();
        writer->ClearWoken();
    }
    writer->OnThreadExit();
    return 0;
}
