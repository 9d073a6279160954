/*
 * Draws song pictures from a fixed number of cached slots and loads the absent ones in the
 * background. A draw that finds no slot queues the song; the worker takes it from the queue,
 * decodes and shrinks the picture, stores it in a slot and posts a message, after which a new draw
 * finds it. One lock guards the slots and another the queue with the song being loaded. Queuing
 * takes the slot lock while holding the queue lock, so code holding the slot lock must never take
 * the queue lock. Each queued song and each filled slot owns one reference to its song.
 */
#include "library/album_art_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "platform/canvas.h"

#include <algorithm>
#include <cstring>

CAlbumArtManager* gAlbumArtManager = nullptr;

// Destroying an entry does not release its song; a stored entry has to go through FreeEntry. The
// drawn copy remembers only the latest size, so drawing one song alternately at two sizes
// resamples every time.
struct CAlbumArtManager::Entry {
    CSongInfo* song = nullptr;       // one reference
    platform::DecodedImage picture;  // at most kMaxArtSide on each side
    platform::DecodedImage drawn;    // the picture at the size it was last drawn
};

namespace {

// Copies `picture` (already at its drawn size) to (x, y) in window coordinates of the current target,
// within the target's clip.
void Blit(const platform::DecodedImage& picture, int x, int y)
{
    const DrawingTarget target = GetDrawingTarget();
    if (!target.canvas || !target.canvas->Pixels() || picture.pixels.empty())
        return;
    uint32_t* dst = target.canvas->Pixels();
    const int dstRow = target.canvas->Width();
    // Window coordinates become canvas coordinates by subtracting the target's origin.
    const platform::PlatformRect area{x - target.left, y - target.top, x - target.left + picture.width,
                                      y - target.top + picture.height};
    for (const platform::PlatformRect& r : target.canvas->GetClip().Rects()) {
        const platform::PlatformRect c{std::max(r.left, area.left), std::max(r.top, area.top),
                                       std::min(r.right, area.right), std::min(r.bottom, area.bottom)};
        if (c.left >= c.right || c.top >= c.bottom)
            continue;
        // Rows are copied whole, with the canvas width as the row length. Offsets into the picture
        // can't go negative because the piece was cut to the picture's area; staying inside the
        // canvas relies on the clip rectangles lying within it.
        for (int py = c.top; py < c.bottom; ++py)
            std::memcpy(dst + size_t(py) * size_t(dstRow) + size_t(c.left),
                        picture.pixels.data() + size_t(py - area.top) * size_t(picture.width) +
                            size_t(c.left - area.left),
                        size_t(c.right - c.left) * sizeof(uint32_t));
        target.canvas->AddDirty(c);
    }
}

// One pass of the box filter along rows (`horizontal`) or columns: `count` output samples from `size`
// input samples per line.
void ResampleAxis(const uint32_t* src, int srcW, int srcH, uint32_t* dst, int dstW, int dstH, bool horizontal)
{
    const int lines = horizontal ? srcH : srcW;
    const int size = horizontal ? srcW : srcH;
    const int count = horizontal ? dstW : dstH;
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < count; ++i) {
            // Five samples to two average 0-1 and 2-4. Two to four would give empty ranges, so at
            // least one sample is taken and each input repeats twice; without that the division
            // below would be by zero. The 64-bit product avoids overflow.
            const int from = int(int64_t(i) * size / count);
            const int to = std::max(from + 1, int(int64_t(i + 1) * size / count));
            uint32_t r = 0, g = 0, b = 0;
            for (int k = from; k < to; ++k) {
                const uint32_t p = horizontal ? src[size_t(line) * size_t(srcW) + size_t(k)]
                                              : src[size_t(k) * size_t(srcW) + size_t(line)];
                r += (p >> 16) & 0xFF;
                g += (p >> 8) & 0xFF;
                b += p & 0xFF;
            }
            const uint32_t n = uint32_t(to - from);
            // Adding half the count rounds to nearest: a sum of 5 over 2 samples gives 3, not 2.
            // The top byte of the result is zero.
            const uint32_t q = ((r + n / 2) / n) << 16 | ((g + n / 2) / n) << 8 | ((b + n / 2) / n);
            if (horizontal)
                dst[size_t(line) * size_t(dstW) + size_t(i)] = q;
            else
                dst[size_t(i) * size_t(dstW) + size_t(line)] = q;
        }
    }
}

}  // namespace

// The slots exist before the thread starts, since LoadArt gives up on an empty cache. Without a
// thread, requests wait until LoadRequests or DoWork is called.
CAlbumArtManager::CAlbumArtManager(bool startThread)
    : CThreadedTask(startThread ? &CThreadedTask::StandardThreadProc : nullptr), m_threaded(startThread)
{
    SetCacheSize(kDefaultCacheSize);
    RegisterForAppMessage(kSongArtChanged, this);
    if (m_threaded)
        Start();
}

// The order matters: message registration ends first, then the worker stops, and only then are the
// queue and slots emptied. Clearing the slots without FreeEntry would leave the songs' references
// held.
CAlbumArtManager::~CAlbumArtManager()
{
    UnregisterFromAppMessage(kSongArtChanged, this);
    if (m_threaded)
        Stop(false);
    ClearRequests();
    std::lock_guard<std::mutex> hold(m_cacheLock);
    for (int i = 0; i < int(m_cache.size()); ++i)
        FreeEntry(i);
    m_cache.clear();
}

// Only shrinks, keeping the proportions: a picture four limits wide and two high becomes one limit
// by half a limit. Fractions are cut off, and a very thin picture keeps at least one pixel on its
// short side.
void CAlbumArtManager::ScaledSize(int width, int height, int* outWidth, int* outHeight)
{
    int w = width, h = height;
    if (w == h) {
        w = h = std::min(w, kMaxArtSide);
    } else if (h > w && h > kMaxArtSide) {
        w = int(double(w) / double(h) * kMaxArtSide);
        h = kMaxArtSide;
    } else if (w > h && w > kMaxArtSide) {
        h = int(double(h) / double(w) * kMaxArtSide);
        w = kMaxArtSide;
    }
    *outWidth = std::max(w, 1);
    *outHeight = std::max(h, 1);
}

// Returns an empty image for a size of zero or less, or when the source has fewer pixels than its
// size claims.
platform::DecodedImage CAlbumArtManager::Resample(const platform::DecodedImage& source, int width, int height)
{
    platform::DecodedImage out;
    if (source.width <= 0 || source.height <= 0 || width <= 0 || height <= 0 ||
        source.pixels.size() < size_t(source.width) * size_t(source.height))
        return out;
    out.width = width;
    out.height = height;
    if (width == source.width && height == source.height) {
        out.pixels.assign(source.pixels.begin(), source.pixels.begin() + ptrdiff_t(width) * height);
        return out;
    }
    // Rows first, then columns: 600x400 to 300x200 passes through an intermediate 300x400 image.
    std::vector<uint32_t> across(size_t(width) * size_t(source.height));
    ResampleAxis(source.pixels.data(), source.width, source.height, across.data(), width, source.height, true);
    out.pixels.resize(size_t(width) * size_t(height));
    ResampleAxis(across.data(), width, source.height, out.pixels.data(), width, height, false);
    return out;
}

// A null song or one without the field counts as unknown. The value is copied out while the lock
// is held, so the raw pointer isn't used after unlocking.
int32_t CAlbumArtManager::GetArtState(CSongInfo* song)
{
    if (!song)
        return kArtUnknown;
    int32_t state = kArtUnknown;
    SongInfoLock().Lock();
    if (const void* raw = song->GetRaw(kFieldArtState))
        std::memcpy(&state, raw, sizeof state);
    SongInfoLock().Unlock();
    return state;
}

void CAlbumArtManager::SetArtState(CSongInfo* song, int32_t state)
{
    SongInfoLock().Lock();
    song->SetData(kFieldArtState, &state, false);
    SongInfoLock().Unlock();
}

// A real change of size drops every picture and starts again at slot 0. Dropped songs keep their
// cached state, but that does no harm to reloading: DrawArt refuses only kArtNone and requests the
// rest again. Zero or less is ignored.
void CAlbumArtManager::SetCacheSize(int n)
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    if (n <= 0 || n == int(m_cache.size()))
        return;
    for (int i = 0; i < int(m_cache.size()); ++i)
        FreeEntry(i);
    m_cache.clear();
    m_cache.resize(size_t(n));
    m_nextIndex = 0;
}

int CAlbumArtManager::GetCacheSize()
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return int(m_cache.size());
}

// The caller must hold m_cacheLock. An index of -1 or an empty slot is accepted, so the result of
// FindSlotLocked can be passed straight in.
void CAlbumArtManager::FreeEntry(int index)
{
    if (index < 0 || index >= int(m_cache.size()) || !m_cache[size_t(index)])
        return;
    if (CSongInfo* song = m_cache[size_t(index)]->song)
        song->Release();
    m_cache[size_t(index)].reset();
}

// The caller must hold m_cacheLock. Songs are matched by address, which can't be reused by another
// song while the slot holds its reference.
int CAlbumArtManager::FindSlotLocked(CSongInfo* song)
{
    for (int i = 0; song && i < int(m_cache.size()); ++i)
        if (m_cache[size_t(i)] && m_cache[size_t(i)]->song == song)
            return i;
    return -1;
}

int CAlbumArtManager::FindSlot(CSongInfo* song)
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return FindSlotLocked(song);
}

// Reports the stored picture's size, not the size it was last drawn at. Both outputs stay
// untouched when the song isn't cached.
bool CAlbumArtManager::GetCachedSize(CSongInfo* song, int* width, int* height)
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    const int slot = FindSlotLocked(song);
    if (slot < 0)
        return false;
    *width = m_cache[size_t(slot)]->picture.width;
    *height = m_cache[size_t(slot)]->picture.height;
    return true;
}

int CAlbumArtManager::GetNextIndex()
{
    std::lock_guard<std::mutex> hold(m_cacheLock);
    return m_nextIndex;
}

CAlbumArtManager::DrawResult CAlbumArtManager::DrawArt(CSongInfo* song, const CBigRect& rect)
{
    if (!song)
        return DrawResult::kNoArt;
    {
        // Held through the copy to the canvas, since the worker could otherwise replace the entry
        // while it is being drawn.
        std::lock_guard<std::mutex> hold(m_cacheLock);
        const int slot = FindSlotLocked(song);
        if (slot >= 0) {
            Entry& entry = *m_cache[size_t(slot)];
            const int w = entry.picture.width, h = entry.picture.height;
            const int W = rect.Width(), H = rect.Height();
            if (W <= 0 || H <= 0)
                return DrawResult::kDrawn;
            int dw = W, dh = H;
            // A square picture is stretched over the whole cell. Others are centred on a cleared
            // cell: 300x200 in a 100x60 cell would be 100x66, which is too high, so it becomes
            // 90x60 with 5 pixels left on each side.
            if (w != h) {
                FillRectWithColour(rect, 0);
                // The longer side spans the cell; a cell of other proportions keeps the picture inside.
                if (w > h) {
                    dh = int(double(W) * h / w);
                    if (dh > H) {
                        dh = H;
                        dw = int(double(H) * w / h);
                    }
                } else {
                    dw = int(double(H) * w / h);
                    if (dw > W) {
                        dw = W;
                        dh = int(double(W) * h / w);
                    }
                }
                dw = std::max(dw, 1);
                dh = std::max(dh, 1);
            }
            // Scaling happens only when the size differs from the last draw; a reloaded picture
            // comes in a new entry, so an old scaled copy can't linger.
            if (entry.drawn.width != dw || entry.drawn.height != dh)
                entry.drawn = Resample(entry.picture, dw, dh);
            Blit(entry.drawn, rect.left + (W - dw) / 2, rect.top + (H - dh) / 2);
            return DrawResult::kDrawn;
        }
    }
    // Reached only after the cache lock is released: RequestArt asks for the cache size, which
    // takes the same non-recursive mutex. Songs known to have no picture stop here and aren't
    // decoded on every draw.
    if (GetArtState(song) == kArtNone)
        return DrawResult::kNoArt;
    RequestArt(song, false);
    return DrawResult::kPending;
}

void CAlbumArtManager::DrawPlaceholder(const CBigRect& rect)
{
    const int W = rect.Width(), H = rect.Height();
    if (W <= 0 || H <= 0)
        return;
    FillRectWithColour(rect, 0x1C1C1C);
    const DrawingTarget target = GetDrawingTarget();
    if (!target.canvas)
        return;
    // The discs share one centre and scale with the shorter side: 100 gives diameters of 75, 30
    // and 8.
    const int side = std::min(W, H);
    const int cx = rect.left - target.left + W / 2, cy = rect.top - target.top + H / 2;
    auto disc = [&](int diameter, uint32_t colour) {
        if (diameter < 2)
            return;
        const platform::PlatformRect r{cx - diameter / 2, cy - diameter / 2, cx - diameter / 2 + diameter,
                                       cy - diameter / 2 + diameter};
        target.canvas->FillRoundRect(r, diameter, diameter, colour);
    };
    disc(side * 3 / 4, 0x3A3A3A);            // the record
    disc(side * 3 / 10, 0x6A6A6A);           // its label
    disc(std::max(side / 12, 2), 0x1C1C1C);  // the hole
}

// Queues a song ahead of drawing, under the same conditions as a draw that misses the cache.
void CAlbumArtManager::Prefetch(CSongInfo* song)
{
    if (!song || FindSlot(song) >= 0 || GetArtState(song) == kArtNone)
        return;
    RequestArt(song, false);
}

void CAlbumArtManager::RequestArt(CSongInfo* song, bool changed)
{
    if (!song)
        return;
    {
        std::lock_guard<std::mutex> hold(m_requestLock);
        if (std::find(m_requests.begin(), m_requests.end(), song) != m_requests.end())
            return;
        // A load in progress satisfies an ordinary request, but after an art change it may have
        // read the old picture, so the song is queued again.
        if (song == m_inFlight && !changed)
            return;
        const int limit = GetCacheSize();
        song->AddRef();
        // The oldest requests make way, each giving up its reference. The test comes before the
        // push: with a limit of 4, the queue settles at 5. A dropped song is asked for again when
        // it is next drawn.
        while (int(m_requests.size()) > limit) {
            m_requests.front()->Release();
            m_requests.pop_front();
        }
        m_requests.push_back(song);
    }
    if (m_threaded)
        Wake();
}

void CAlbumArtManager::ClearRequests()
{
    // The queue is swapped out so that the songs are released without the lock held.
    std::deque<CSongInfo*> dropped;
    {
        std::lock_guard<std::mutex> hold(m_requestLock);
        dropped.swap(m_requests);
    }
    for (CSongInfo* song : dropped)
        song->Release();
}

// The song being loaded has already left the queue and isn't counted.
int CAlbumArtManager::GetRequestCount()
{
    std::lock_guard<std::mutex> hold(m_requestLock);
    return int(m_requests.size());
}

bool CAlbumArtManager::IsWaiting(CSongInfo* song)
{
    std::lock_guard<std::mutex> hold(m_requestLock);
    return std::find(m_requests.begin(), m_requests.end(), song) != m_requests.end();
}

// Returns how many requests were taken, including those that yielded no picture; fewer than n
// means the queue ran empty.
int CAlbumArtManager::LoadRequests(int n)
{
    int done = 0;
    for (; done < n; ++done) {
        CSongInfo* song = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_requestLock);
            if (m_requests.empty())
                break;
            song = m_requests.front();
            m_requests.pop_front();
            // Set under the same lock as the removal, so RequestArt always sees the song either
            // waiting or in flight. The queue's reference passes to this function, which releases
            // it after the load.
            m_inFlight = song;
        }
        // Runs without the request lock: drawing can go on queuing songs during a slow decode, and
        // LoadArt itself takes that lock to count requests.
        LoadArt(song);
        {
            std::lock_guard<std::mutex> hold(m_requestLock);
            m_inFlight = nullptr;
        }
        song->Release();
    }
    return done;
}

SongArtResult CAlbumArtManager::LoadImage(CSongInfo* song, platform::DecodedImage* out)
{
    return LoadSongArt(song, out, kMaxArtSide);
}

void CAlbumArtManager::LoadArt(CSongInfo* song)
{
    if (!song || GetCacheSize() == 0)
        return;
    platform::DecodedImage image;
    const SongArtResult result = LoadImage(song, &image);
    // Counts attempts, failed ones included.
    ++m_decodes;
    if (result != SongArtResult::kDecoded || image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < size_t(image.width) * size_t(image.height)) {
        // No picture, or a damaged one: the song draws its placeholder from now on.
        SetArtState(song, kArtNone);
        {
            std::lock_guard<std::mutex> hold(m_cacheLock);
            FreeEntry(FindSlotLocked(song));
        }
        // A failure is announced only when nothing else waits, so a run of songs without pictures
        // posts once at its end. A success posts every time.
        if (GetRequestCount() == 0)
            PostAppMessageHolding(kAlbumArtReady, reinterpret_cast<intptr_t>(song), this, song);
        return;
    }
    int w = 0, h = 0;
    ScaledSize(image.width, image.height, &w, &h);
    // The entry is fully built before the cache lock is taken, so resampling doesn't hold up
    // drawing.
    auto entry = std::make_unique<Entry>();
    entry->picture = Resample(image, w, h);
    entry->song = song;
    song->AddRef();
    {
        std::lock_guard<std::mutex> hold(m_cacheLock);
        // Checked again under the lock, as the first test held it only briefly; an empty cache
        // would also make the modulo below divide by zero. The entry's new reference is given back
        // by hand.
        if (m_cache.empty()) {
            song->Release();
            return;
        }
        // A song already cached (its art changed) keeps its slot; a new one takes the next.
        int slot = FindSlotLocked(song);
        if (slot < 0) {
            slot = m_nextIndex;
            // Slots are filled in a ring: with 4 slots the order is 0, 1, 2, 3, 0. The picture
            // replaced is the next in turn, however recently it was drawn.
            m_nextIndex = (m_nextIndex + 1) % int(m_cache.size());
        }
        FreeEntry(slot);
        m_cache[size_t(slot)] = std::move(entry);
    }
    // State and message follow the storing, so a redraw prompted by the message finds the picture
    // in its slot.
    SetArtState(song, kArtCached);
    PostAppMessageHolding(kAlbumArtReady, reinterpret_cast<intptr_t>(song), this, song);
}

bool CAlbumArtManager::Receive(int message, intptr_t value, void*)
{
    if (message != kSongArtChanged)
        return false;
    // Goes straight to the queue, past the kArtNone test, so a song that had no picture gets
    // another try. An existing picture stays drawable until the new load ends.
    RequestArt(MessageObject<CSongInfo>(value), true);
    return true;
}

void CAlbumArtManager::OnThreadStart()
{
    CThreadedTask::OnThreadStart();
    SetCurrentThreadRealtime(1);
}

void CAlbumArtManager::DoWork() { LoadRequests(1); }

// Counts only waiting songs; as DoWork takes one at a time, the result stays 10 until the queue is
// empty.
int CAlbumArtManager::GetWaitTimeout() { return GetRequestCount() == 0 ? 0 : 10; }
