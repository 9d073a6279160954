#include "metadata/tag_writer.h"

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
