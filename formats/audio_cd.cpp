/*
 * Turns the sectors of an opened disc into song records and float samples, and keeps the list of
 * discs in step with the drives. The manager's worker probes drives and fills two queues under the
 * queue lock; Update empties them on the main thread, deleting lost discs before adding found
 * ones. Each added disc then builds its track records on its own thread. Disc, track records and
 * readers share one source object, so a track or reader that outlives its disc finds the ejected
 * flag there rather than a dangling pointer.
 */
#include "formats/audio_cd.h"

#include "bus/app_utils.h"
#include "foundation/wstr.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kRate = 44100;

// The array comes from new[] and includes the terminating zero, hence size + 1; whoever receives
// it must release it with delete[].
char16_t* Copy(const std::u16string& text)
{
    char16_t* out = new char16_t[text.size() + 1];
    std::char_traits<char16_t>::copy(out, text.c_str(), text.size() + 1);
    return out;
}

// A failed conversion gives an empty string, so callers need no null check.
std::u16string Wide(const std::string& utf8)
{
    char16_t* w = UTF8ToWStr(utf8.c_str());
    std::u16string out = w ? w : u"";
    delete[] w;
    return out;
}

}  // namespace

// ---- Track records

CAudioCDTrackInfo::CAudioCDTrackInfo(std::shared_ptr<CAudioCDSource> source, const platform::AudioCdDisc::Track& track,
                                     const char16_t* path, const char16_t* album)
    : CSongInfo(0, path, true), m_source(std::move(source)), m_track(track), m_album(WStrDup(album))
{
}

CAudioCDTrackInfo::~CAudioCDTrackInfo() { delete[] m_album; }

std::string CAudioCDTrackInfo::LengthText(int32_t sectors)
{
    // At 75 sectors a second, a minute is 4500 sectors. For 10000 sectors: 2 minutes, 133 - 120 =
    // 13 seconds, and the remaining 25 sectors give 33 hundredths, so "02:13.33".
    int minutes = sectors / 4500, seconds = sectors / 75 - 60 * minutes, hundredths = (sectors % 75) * 100 / 75;
    char text[32];
    snprintf(text, sizeof text, "%02d:%02d.%02d", minutes, seconds, hundredths);
    return text;
}

// Everything here comes from the stored track entry or from constants, so no drive access and no
// disc lock are needed.
void CAudioCDTrackInfo::ReadInfo()
{
    char text[32];
    snprintf(text, sizeof text, "%02d Audio Track", m_track.number);
    SetTitle(Copy(Wide(text)));
    // A duplicate is passed on because the destructor deletes m_album itself.
    SetAlbum(WStrDup(m_album));
    SetTrackNumber(m_track.number);
    SetLength(Copy(Wide(LengthText(m_track.sectors))));
    // 44100 frames of two 16-bit samples make 1411200 bits a second.
    SetBitrate(Copy(u"1411.2kbps"));
    SetSampleRate(Copy(u"44.1k"));
    SetSampleRateValue(kRate);
    SetSampleCount(double(m_track.sectors) * platform::AudioCdDisc::kFramesPerSector);
    SetStereo(true);
    SetInfoValid(true);
    SetInfoRead(true);
    SetTagsRead();
}

CSongReader* CAudioCDTrackInfo::CreateBufferReader(void* blockCache, bool realTime)
{
    // The cast is unchecked: blockCache must really point to a CScratchDynBuffer.
    return new CAudioCDBufferReader(this, static_cast<CScratchDynBuffer*>(blockCache), realTime);
}

// ---- Reader

CAudioCDBufferReader::CAudioCDBufferReader(CAudioCDTrackInfo* song, CScratchDynBuffer* cache, bool realTime)
    : CBufferReader(song, cache, realTime), CCachedBufferReader(2), m_source(song->GetSource()),
      m_track(song->GetTrack()), m_sectors(size_t(kBlockFrames / platform::AudioCdDisc::kFramesPerSector + 2) *
                                           platform::AudioCdDisc::kSectorBytes)
{
}

// The thread has to end here, while DecodeBlock and the sector buffer it fills still exist; a base
// destructor would be too late.
CAudioCDBufferReader::~CAudioCDBufferReader() { StopThread(); }

int CAudioCDBufferReader::ReadInterleaved(float* out, int64_t start, int count)
{
    if (count <= 0)
        return 0;
    // The cached reader takes int positions, so start + count must fit in 32 bits. Outside that
    // range the caller still gets the full count, as zeros, two floats per frame.
    if (start < 0 || start > INT32_MAX - count) {
        std::fill(out, out + size_t(count) * 2, 0.0f);
        return count;
    }
    return CCachedBufferReader::ReadInterleaved(out, int(start), count);
}

// Declaring both overloads here keeps a call on this class from being ambiguous between the two
// bases.
int CAudioCDBufferReader::ReadInterleaved(float* output, int first, int count)
{
    return CCachedBufferReader::ReadInterleaved(output, first, count);
}

bool CAudioCDBufferReader::DecodeBlock(float* output, int first, int count)
{
    constexpr int kFrames = platform::AudioCdDisc::kFramesPerSector;
    int64_t total = int64_t(m_track.sectors) * kFrames;
    // Frames past the end of the track are cut off; a block wholly past it counts as success
    // without touching the drive.
    int available = int(std::clamp<int64_t>(total - first, 0, count));
    if (available == 0)
        return true;
    int32_t sector = first / kFrames, skip = first % kFrames;
    // Rounds up to whole sectors, since a block may begin and end inside one. With 588 frames a
    // sector, first 1000 and count 1000 give sector 1, skip 412 and (412 + 1000 + 587) / 588 = 3
    // sectors. The two spare sectors in the buffer's size cover both partial ends.
    int sectors = (skip + available + kFrames - 1) / kFrames;
    m_source->lock.Lock();
    // The flag is tested under the lock, so a reader that waited for its turn still notices an
    // eject.
    int got = m_source->ejected.load()
                  ? 0
                  : m_source->disc->ReadSectors(m_track.firstSector + sector, sectors, m_sectors.data());
    m_source->lock.Unlock();
    // A short read yields only the frames that arrived after the skipped ones; zero or a negative
    // result yields none.
    int frames = std::clamp(got * kFrames - skip, 0, available);
    const uint8_t* p = m_sectors.data() + size_t(skip) * 4;
    // Samples are little-endian signed 16-bit: bytes FF 7F are 32767 and become about 1.0.
    for (int i = 0; i < 2 * frames; ++i, p += 2)
        output[i] = float(int16_t(uint16_t(p[0] | p[1] << 8))) * 3.0518509e-5f;
    return got == sectors;
}

// ---- Discs

CAudioCD::CAudioCD(std::unique_ptr<platform::AudioCdDisc> disc)
    : CThreadedTask(&CAudioCD::ScanProc), m_source(std::make_shared<CAudioCDSource>())
{
    m_source->disc = std::move(disc);
    const std::string& album = m_source->disc->GetAlbumTitle();
    m_volumeName = album.empty() ? u"Audio CD" : Wide(album);
}

CAudioCD::~CAudioCD()
{
    // The scan must have ended before the list is emptied, or it could add a record that nobody
    // releases.
    StopThread();
    m_source->ejected.store(true);
    std::vector<CSongInfo*> tracks;
    {
        std::lock_guard<std::mutex> hold(m_tracksLock);
        tracks.swap(m_tracks);
    }
    // Released outside the lock, so no record's destructor runs while it is held. Records
    // referenced elsewhere live on and read as ejected.
    for (CSongInfo* t : tracks)
        t->Release();
}

const std::string& CAudioCD::GetSourceName() const { return m_source->disc->GetSource(); }

int CAudioCD::ScanProc(CThreadedTask* task)
{
    auto* disc = static_cast<CAudioCD*>(task);
    // The stop request is looked at only here; a scan once begun runs through all tracks.
    if (!disc->IsStopped())
        disc->ScanTracks();
    disc->ClearWoken();
    disc->OnThreadExit();
    return 0;
}

void CAudioCD::ScanTracks()
{
    // A second caller waits for the scan in progress.
    std::lock_guard<std::mutex> scanning(m_scanLock);
    if (m_scanned.load())
        return;
    std::u16string source = Wide(m_source->disc->GetSource());
    for (const platform::AudioCdDisc::Track& track : m_source->disc->GetTracks()) {
        char name[32];
        snprintf(name, sizeof name, "/%02d Audio Track", track.number);
        std::u16string path = source + Wide(name);
        auto* info = new CAudioCDTrackInfo(m_source, track, path.c_str(), m_volumeName.c_str());
        info->AddRef();
        // The record is filled in before it is listed, so GetTrackList never hands out one without
        // title and length. During a scan that list may be partial; m_scanned marks it complete.
        info->ReadInfo();
        std::lock_guard<std::mutex> hold(m_tracksLock);
        m_tracks.push_back(info);
    }
    m_scanned.store(true);
}

std::vector<CSongInfo*> CAudioCD::GetTrackList()
{
    std::lock_guard<std::mutex> hold(m_tracksLock);
    for (CSongInfo* t : m_tracks)
        t->AddRef();
    // The copy is made before the guard is destroyed, so it holds exactly the records referenced
    // above.
    return m_tracks;
}

// ---- Manager

CAudioCDManager::CAudioCDManager(std::unique_ptr<CAudioCDDriveProbe> probe)
    : CThreadedTask(&CThreadedTask::StandardThreadProc),
      m_probe(probe ? std::move(probe) : std::make_unique<CAudioCDDriveProbe>())
{
}

CAudioCDManager::~CAudioCDManager()
{
    // The worker uses the probe and the drive lists, so it is stopped before anything is torn
    // down.
    StopThread();
    while (!m_discs.empty())
        DeleteAudioCD(m_discs.back());
}

void CAudioCDManager::DoWork()
{
    using Status = platform::AudioCdDisc::DriveStatus;
    std::vector<std::string> ejects;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        // Taking the requests in one swap keeps the slow drive calls outside the lock, which the
        // main thread also needs.
        ejects.swap(m_ejects);
    }
    // Only a drive the worker watches is ejected (a disc image added by hand has none).
    for (const std::string& drive : ejects)
        if (std::find(m_known.begin(), m_known.end(), drive) != m_known.end())
            m_probe->Eject(drive);
    const std::vector<std::string> drives = m_probe->ListDrives();
    std::vector<std::unique_ptr<platform::AudioCdDisc>> found;
    std::vector<std::string> lost;
    auto contains = [](const std::vector<std::string>& list, const std::string& drive) {
        return std::find(list.begin(), list.end(), drive) != list.end();
    };
    auto forget = [](std::vector<std::string>& list, const std::string& drive) {
        list.erase(std::remove(list.begin(), list.end(), drive), list.end());
    };
    for (const std::string& drive : drives) {
        const Status status = m_probe->GetStatus(drive);
        // The change flag is asked at every look, so a swap between two looks is seen once.
        const bool changed = m_probe->IsMediaChanged(drive);
        if (status == Status::kNoDisc || changed)
            forget(m_refused, drive);
        // A swapped disc is reported lost and forgotten here, then can be opened as new further
        // down in the same pass.
        if (contains(m_known, drive) && (status == Status::kNoDisc || changed)) {
            lost.push_back(drive);
            forget(m_known, drive);
        }
        // A drive that cannot be asked, or whose disc is not ready yet, is looked at again later.
        if (status != Status::kDiscOk || contains(m_known, drive) || contains(m_refused, drive))
            continue;
        if (auto disc = m_probe->Open(drive)) {
            m_known.push_back(drive);
            found.push_back(std::move(disc));
        } else {
            m_refused.push_back(drive);  // a data disc, or no audio track
        }
    }
    // A drive that went away takes its disc with it.
    for (auto it = m_known.begin(); it != m_known.end();) {
        if (contains(drives, *it)) {
            ++it;
            continue;
        }
        lost.push_back(*it);
        it = m_known.erase(it);
    }
    // An early return leaves m_queued alone, so results from an earlier pass still waiting for
    // Update stay flagged.
    if (found.empty() && lost.empty())
        return;
    std::lock_guard<std::mutex> hold(m_queueLock);
    for (auto& disc : found)
        m_found.push_back(std::move(disc));
    // Appended, not assigned: Update may not have collected the previous pass yet.
    m_lost.insert(m_lost.end(), lost.begin(), lost.end());
    m_queued.store(true, std::memory_order_release);
}

bool CAudioCDManager::RequestEject(uint16_t driveId)
{
    for (CAudioCD* disc : m_discs) {
        if (disc->GetDriveId() != driveId)
            continue;
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            m_ejects.push_back(disc->GetSourceName());
        }
        Wake();
        return true;
    }
    return false;
}

float CAudioCDManager::GetPriority(uint32_t) { return m_queued.load(std::memory_order_acquire) ? 1.0f : 0.0f; }

void CAudioCDManager::Update()
{
    std::vector<std::unique_ptr<platform::AudioCdDisc>> found;
    std::vector<std::string> lost;
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        found.swap(m_found);
        lost.swap(m_lost);
        // Cleared under the same lock as the swaps, so a result queued afterwards raises the flag
        // again.
        m_queued.store(false, std::memory_order_release);
    }
    // After a swap both lists name the same drive, so the old disc has to go first; otherwise this
    // loop would delete the new one too.
    for (const std::string& source : lost) {
        // Iterates over a copy because DeleteAudioCD erases from m_discs.
        for (CAudioCD* disc : std::vector<CAudioCD*>(m_discs))
            if (disc->GetSourceName() == source)
                DeleteAudioCD(disc);
    }
    for (auto& disc : found)
        AddAudioCD(std::move(disc));
}

CAudioCD* CAudioCDManager::AddAudioCD(std::unique_ptr<platform::AudioCdDisc> disc)
{
    if (!disc)
        return nullptr;
    auto* cd = new CAudioCD(std::move(disc));
    // The next id that no listed disc holds (0 is never given).
    uint16_t id = m_lastDriveId;
    auto taken = [&](uint16_t candidate) {
        return candidate == 0 || std::any_of(m_discs.begin(), m_discs.end(),
                                             [&](const CAudioCD* d) { return d->GetDriveId() == candidate; });
    };
    do {
        // The 16-bit counter wraps: after 65535 comes 0, which is refused, then 1, or 2 if a
        // listed disc holds 1.
        ++id;
    } while (taken(id));
    m_lastDriveId = id;
    // Set before the announcement, so that code reached from it can already read the id.
    cd->SetDriveId(id);
    AnnounceAudioCD(cd);
    cd->Start();
    m_discs.push_back(cd);
    return cd;
}

bool CAudioCDManager::RemoveAudioCD(uint16_t driveId)
{
    for (CAudioCD* disc : m_discs)
        if (disc->GetDriveId() == driveId) {
            DeleteAudioCD(disc);
            // Returns at once, since the erase has invalidated the loop's iterator.
            return true;
        }
    return false;
}

void CAudioCDManager::DeleteAudioCD(CAudioCD* disc)
{
    auto it = std::find(m_discs.begin(), m_discs.end(), disc);
    if (it == m_discs.end())
        return;
    // Withdrawn while the disc is still listed and alive; deleting it comes last. A disc not in
    // the list is left untouched.
    WithdrawAudioCD(disc);
    m_discs.erase(it);
    delete disc;
}
