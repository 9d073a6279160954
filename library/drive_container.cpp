#include "library/drive_container.h"

#include "foundation/wstr.h"
#include "metadata/song_info.h"

CDriveContainer::CDriveContainer(int driveId, char16_t* rootPath, char16_t* volumeName)
    : m_driveId(int16_t(driveId)), m_root(rootPath), m_name(volumeName)
{
    if (!m_root) {
        m_root = new char16_t[2]{u'/', 0};
    }
}

CDriveContainer::~CDriveContainer()
{
    for (QueuedRecord& record : TakeQueuedRecords())
        record.song->Release();
    delete[] m_root;
    delete[] m_name;
}

bool CDriveContainer::ContainsPath(const char16_t* path) const
{
    if (!path || !m_root)
        return false;
    const char16_t* root = m_root;
    while (*root && *path == *root) {
        ++root;
        ++path;
    }
    if (*root == 0)
        return true;
    // The root without its final "/" names the drive itself.
    return root[0] == u'/' && root[1] == 0 && *path == 0;
}

void CDriveContainer::QueueSongRecord(CSongInfo* song, bool full)
{
    if (!song)
        return;
    song->AddRef();
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.push_back({song, full});
}

std::vector<CDriveContainer::QueuedRecord> CDriveContainer::TakeQueuedRecords()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    std::vector<QueuedRecord> taken;
    taken.swap(m_queue);
    return taken;
}
