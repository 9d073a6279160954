#include "library/tag_reader.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/directory_reader.h"
#include "metadata/songs_in_use.h"
#include "metadata/song_info.h"

#include <unistd.h>

namespace {

// How long a path stays on the status bar at least before the next one replaces it, and at most.
constexpr uint32_t kStatusStepMs = 250;
constexpr int kStatusMs = 3000;

}  // namespace

CTagReaderManager::CTagReaderManager(CDatabaseManager* database)
    : CThreadedTask(StandardThreadProc), m_database(database)
{
    RegisterForAppMessage(kReadSongInfo, this);
    if (m_database)
        m_database->GetSongDatabase()->SetTagReader(this);
}

CTagReaderManager::~CTagReaderManager()
{
    if (m_database)
        m_database->GetSongDatabase()->SetTagReader(nullptr);
    UnregisterFromAppMessage(kReadSongInfo, this);
    StopThread();
}

int CTagReaderManager::GetWaitTimeout() { return GetQueueCount() > 0 ? 1 : 0; }

bool CTagReaderManager::Receive(int message, intptr_t value, void*)
{
    if (message != kReadSongInfo)
        return false;
    auto* song = reinterpret_cast<CSongInfo*>(value);
    if (m_database && m_database->GetSongDatabase()->DropQueuedTagRead(song) && GetQueueCount() == 0)
        AnnounceQueueEmpty();
    return true;
}

void CTagReaderManager::AnnounceQueueEmpty()
{
    // Posted: the receivers run on the main thread, not on this worker.
    PostAppMessage(kImportFinished, 0, nullptr);
    PostAppMessage(kFinishedRescanningTags, 0, this);
    bool shown = false;
    {
        std::lock_guard<std::mutex> guard(m_nameLock);
        m_hasName = false;
        m_current = nullptr;
        shown = m_statusShown;
        m_statusShown = false;
    }
    if (shown)
        SetStatusBarText(nullptr, false, 0, 0);
}

float CTagReaderManager::GetPriority(uint32_t)
{
    if (GetQueueCount() > 0)
        return 1.0f;
    m_readCount.store(0);
    return 0.0f;
}

int CTagReaderManager::GetQueueCount()
{
    return m_database ? m_database->GetSongDatabase()->GetQueuedTagReadCount() : 0;
}

bool CTagReaderManager::IsQueued(const CSongInfo* song)
{
    return m_database && m_database->GetSongDatabase()->IsTagReadQueued(song);
}

void CTagReaderManager::DoWork()
{
    while (!IsStopped() && ReadNext()) {
    }
}

const char16_t* CTagReaderManager::GetName()
{
    std::lock_guard<std::mutex> guard(m_nameLock);
    return m_hasName ? m_name.GetString() : nullptr;
}

bool CTagReaderManager::ReadNext()
{
    if (!m_database)
        return false;
    CSongInfo* song = m_database->GetSongDatabase()->TakeQueuedTagRead();
    if (!song)
        return false;
    const char16_t* path = song->GetPath();
    CWideString shown;
    {
        std::lock_guard<std::mutex> guard(m_nameLock);
        if (m_current != song) {
            m_current = song;
            m_name = CWideString(u"Reading Tags: ") + (path ? path : u"");
        }
        m_hasName = true;
        const uint32_t now = GetMilliseconds();
        if (!m_statusShown || MillisecondsBetween(m_statusShownAt, now) >= kStatusStepMs) {
            shown = m_name;
            m_statusShown = true;
            m_statusShownAt = now;
        }
    }
    if (shown.GetLength() > 0)
        SetStatusBarText(shown.GetString(), false, 0, kStatusMs);
    // Missing and read-only without opening the file (opening a FIFO would wait for a writer).
    song->CheckMissing();
    char* utf8 = WStrToUTF8(path);
    song->SetReadOnly(!song->IsMissing() && utf8 && access(utf8, R_OK | W_OK) != 0);
    delete[] utf8;
    // A read asked for here takes the file's tags even when the file is behind the record (its last
    // tag write failed): the song was queued for a rescan, the user's "read the files again".
    if (IsSongUnheld(song, -1)) {
        // Only a regular, readable file is opened; anything else is marked unsupported with the reason
        // (and its tags stay unread until it is queued again).
        if (!song->IsMissing() && song->CheckReadable()) {
            song->ReadInfo();
            song->SetTagsUnwritten(false);
        } else if (!song->IsMissing()) {
            // Its row shows the file's name, and the import log says why it cannot be read.
            song->SetTitleFromFileName();
            const char16_t* reason = song->GetUnsupportedMessage();
            const CWideString line = CWideString(reason && *reason ? reason : u"Unsupported file format") + u": " +
                                     CWideString(path ? path : u"");
            AppendLogLine(line.GetString(), CDirectoryReaderManager::kLogName, true);
        }
        m_database->UpdateSongRecord(song, true);
        if (++m_readCount % 100 == 0)
            PostAppMessage(kUpdateVisiblePlaylists, 0, this);
    }
    if (GetQueueCount() == 0)
        AnnounceQueueEmpty();
    song->Release();
    return true;
}

void CTagReaderManager::CancelAll()
{
    if (m_database && GetQueueCount() > 0)
        m_database->CancelTagReading();
}
