/*
 * Draws the songs of a library track list, either as table rows cell by cell or as list and grid
 * tiles. A row holds references to its entry and to the song found behind it, and reads text,
 * flags and colours from them each time it draws. Table cells are sorted by DrawCell into status
 * icon, played dot, album art or plain base class text; both tile forms go through DrawTile, which
 * reuses the same cell painters. The rendered icons, the default art and the disc bitmap are
 * shared by all rows, guarded by one lock, and freed when the last row goes.
 */
#include "screens/library/gui_song_entry_data.h"

#include "foundation/drawing.h"
#include "gui/offscreen_bitmap.h"
#include "gui/skin_images.h"
#include "library/album_art_manager.h"
#include "library/song_entry.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "screens/library/library_screen_hooks.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Whether the record's BPM is shown: a track without one, or with a BPM of 0, shows none.
bool ShowsBpm(CEntry* entry)
{
    // The raw value is copied out as 32 bits, and only zero or a missing value hides the BPM.
    const void* raw = entry ? entry->GetRaw(kFieldBPMRounded) : nullptr;
    int32_t value = 0;
    if (raw)
        std::memcpy(&value, raw, sizeof value);
    return value != 0;
}

// The images of every track row, rendered onto a background when first drawn on it.
std::mutex g_rowLock;
// Counts the rows alive, under g_rowLock. Going from 0 to 1 creates the disc bitmap; going back to
// 0 frees it and both image maps.
int g_liveRows = 0;
// The background is part of the key because it is blended into the pixels: the same icon on a
// selected and an unselected row needs two bitmaps if their colours differ.
std::map<std::pair<std::u16string, uint32_t>, std::unique_ptr<COffscreenBitmap>> g_icons;
std::map<std::pair<int, uint32_t>, std::unique_ptr<COffscreenBitmap>> g_defaultArt;
// One scratch bitmap for all rows; its pixels are overwritten each time a disc is drawn.
std::unique_ptr<COffscreenBitmap> g_dot;

// The caller must already hold g_rowLock; it is not recursive, so it cannot be taken again here.
// The returned bitmap belongs to the map and should be used before the lock is released. A name
// without an image gives null and is not remembered, so it is looked up again next time.
COffscreenBitmap* IconOn(const char16_t* name, uint32_t background)
{
    auto key = std::make_pair(std::u16string(name), background);
    auto it = g_icons.find(key);
    if (it != g_icons.end())
        return it->second.get();
    const SkinImageData* image = FindSkinImage(name);
    if (!image)
        return nullptr;
    auto bitmap = std::make_unique<COffscreenBitmap>(image, 1, background, true, 1.0f);
    COffscreenBitmap* raw = bitmap.get();
    g_icons.emplace(key, std::move(bitmap));
    return raw;
}

// The default art scaled (aspect kept) to fit a square of `size`, on the background.
COffscreenBitmap* DefaultArt(int size, uint32_t background)
{
    // As with IconOn, the caller holds g_rowLock and the map keeps ownership of the bitmap.
    if (size < 2)
        return nullptr;
    auto key = std::make_pair(size, background);
    auto it = g_defaultArt.find(key);
    if (it != g_defaultArt.end())
        return it->second.get();
    const SkinImageData* image = FindSkinImage(u"gLibrary_DefaultArt.png");
    if (!image || !image->width || !image->height)
        return nullptr;
    auto bitmap = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, size, size), true);
    uint32_t* pixels = bitmap->GetPixels();
    const int row = bitmap->GetRowPixels();
    // Each target pixel takes one source pixel, with each axis scaled on its own: at size 50, a
    // 200 x 100 image supplies column 40 and row 20 for x = y = 10. Rounding down keeps the source
    // index inside the image, and the row stride comes from the bitmap because it need not equal
    // size.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const uint32_t sx = uint32_t(x) * image->width / uint32_t(size);
            const uint32_t sy = uint32_t(y) * image->height / uint32_t(size);
            pixels[y * row + x] = ConvertSkinPixel(image->pixels[sy * image->width + sx], background) & 0xFFFFFF;
        }
    COffscreenBitmap* raw = bitmap.get();
    g_defaultArt.emplace(key, std::move(bitmap));
    return raw;
}

// A copy: a song's text may be set by a reader thread while the tile draws. Empty when absent.
std::u16string EntryText(CEntry* entry, int field)
{
    std::u16string text;
    if (entry)
        entry->CopyText(field, &text);
    return text;
}

}  // namespace

// A song gets at most one icon, so the order of the tests is the priority. An unsupported file or
// a locked beat grid hides everything below it: a locked song that is also missing shows the lock.
// An iTunes song always leaves its branch with an icon, so the read-only icon is reached only by
// other songs.
const char16_t* CGUISongEntryData::StatusIconFor(CSongInfo* song)
{
    if (!song)
        return nullptr;
    if (song->IsUnsupported())
        return u"iunsupported.png";
    if (song->IsBeatGridLocked())
        return u"iBeatgridLocked.png";
    if (song->IsFromiTunes()) {
        if (song->IsCorrupt())
            return u"iTunesCorrupt.png";
        if (song->IsMissing())
            return u"iTunesMissing.png";
        if (song->IsVideo())
            return u"iTunesVideoIcon.png";
        if (!song->HasVideoTrack())
            return u"iTunesIcon.png";
        return song->HasVideoTrackPath() ? u"iTunesVideoLinkIcon.png" : u"iTunesVideoLinkMissingIcon.png";
    }
    if (song->IsCorrupt())
        return u"iCorrupt.png";
    if (song->IsMissing())
        return u"iMissing.png";
    if (song->IsVideo())
        return u"iVideo.png";
    if (song->HasVideoTrack())
        return song->HasVideoTrackPath() ? u"iVideoLink.png" : u"iVideoLinkMissing.png";
    if (song->IsReadOnly())
        return u"iLocked.png";
    return nullptr;
}

// The subtraction runs over the whole 24-bit number, not per channel, and wraps around: 0xFFFFFF
// gives 0x999999, 0x666666 gives 0, and 0 gives 0x99999A.
uint32_t CGUISongEntryData::DotColourFor(uint32_t labelColour) { return (labelColour - 0x666666u) & 0xFFFFFFu; }

// Fills a 16 x 16 buffer with a disc of diameter d. The buffer must have exactly 16 pixels per
// row, since no separate stride is passed.
void CGUISongEntryData::RenderDiscPixels(uint32_t* pixels, int d, uint32_t dot, uint32_t background)
{
    // Distances in 1/256 pixel; pixel i has the offset i - 7.5 from the centre along each axis.
    const int inner = d * 128 - 224;  // D / 2 - 0.875
    const int outer = d * 128 - 32;   // D / 2 - 0.125
    for (int py = 0; py < 16; ++py)
        for (int px = 0; px < 16; ++px) {
            const double dx = px - 7.5, dy = py - 7.5;
            const int r = int(std::lround(std::sqrt(dx * dx + dy * dy) * 256.0));
            uint32_t colour;
            if (r <= inner) {
                colour = dot;
            } else if (r >= outer) {
                colour = background;
            } else {
                // t = r - (D - 1) / 2 + 0.5 in 16-bit fixed point: the background's share.
                const int64_t t = std::clamp<int64_t>((int64_t(r) * 256 - int64_t(d - 1) * 32768 + 32768), 0, 65536);
                colour = 0;
                // Mixing each channel separately keeps one colour's carry out of the next.
                for (int shift : {0, 8, 16}) {
                    const int64_t b = (background >> shift) & 0xFF, c = (dot >> shift) & 0xFF;
                    colour |= uint32_t((b * t + c * (65536 - t)) >> 16) << shift;
                }
            }
            pixels[py * 16 + px] = colour & 0xFFFFFF;
        }
}

// Takes two references, one on the entry and one on the song. The song comes from a CSongEntry, or
// is the entry itself when that is a CSongInfo, which is then referenced twice; for other entries
// m_song is left unset here.
CGUISongEntryData::CGUISongEntryData(CEntry* entry, CGUIEntryDataTable* owner) : CGUIEntryData(entry, owner)
{
    if (entry) {
        entry->AddRef();
        m_heldEntry = entry;
        if (auto* songEntry = dynamic_cast<CSongEntry*>(entry))
            m_song = songEntry->GetSong();
        else
            m_song = dynamic_cast<CSongInfo*>(entry);
        if (m_song)
            m_song->AddRef();
    }
    std::lock_guard<std::mutex> lock(g_rowLock);
    if (g_liveRows++ == 0)
        g_dot = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, 16, 16), true);
}

CGUISongEntryData::~CGUISongEntryData()
{
    // The entry's view is cleared only if it still points to this row, so a newer row's view
    // survives. This must come before the Release calls below, which may drop the last reference
    // to the entry.
    if (m_entry && m_entry->GetView() == this)
        m_entry->SetView(nullptr);
    m_entry = nullptr;
    if (m_song)
        m_song->Release();
    if (m_heldEntry)
        m_heldEntry->Release();
    std::lock_guard<std::mutex> lock(g_rowLock);
    if (--g_liveRows == 0) {
        g_dot.reset();
        g_icons.clear();
        g_defaultArt.clear();
    }
}

// The references taken by the constructor are not given back here; that waits for the destructor.
void CGUISongEntryData::ReleaseEntry() { CGUIEntryData::ReleaseEntry(); }

// The held entry is forgotten without a Release, so the destructor will not touch its count
// afterwards. The reference on the song stays.
void CGUISongEntryData::DetachEntry(CEntry* entry)
{
    CGUIEntryData::DetachEntry(entry);
    if (entry == m_heldEntry)
        m_heldEntry = nullptr;
}

// Missing wins over played, and played over the ordinary colours. A missing song looks the same
// whether selected or not.
uint32_t CGUISongEntryData::GetTextColour(bool focused)
{
    if (m_song && m_song->IsMissing())
        return LibraryColour(u"kRGBMissingText");
    if (m_song && m_song->IsPlayed()) {
        if (m_selected)
            return LibraryColour(focused ? u"kRGBRecentlyPlayedSelectedText"
                                         : u"kRGBNonFocusRecentlyPlayedSelectedText");
        return LibraryColour(u"kRGBRecentlyPlayedText");
    }
    return CGUIEntryData::GetTextColour(focused);
}

// Same precedence as GetTextColour, but ordinary songs also get their own label colours here
// instead of the base class ones.
uint32_t CGUISongEntryData::GetLabelColour(bool focused)
{
    if (m_song && m_song->IsMissing())
        return LibraryColour(u"kRGBSongLabelMissingText");
    if (m_song && m_song->IsPlayed()) {
        if (m_selected)
            return LibraryColour(focused ? u"kRGBSongLabelRecentlyPlayedSelectedText"
                                         : u"kRGBSongLabelNonFocusRecentlyPlayedSelectedText");
        return LibraryColour(u"kRGBSongLabelRecentlyPlayedText");
    }
    if (m_selected)
        return LibraryColour(focused ? u"kRGBSongLabelFocusSelectedText" : u"kRGBSongLabelNonfocusSelectedText");
    return LibraryColour(u"kRGBSongLabelUnselectedText");
}

void CGUISongEntryData::DrawRowPlain(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns,
                                     bool focused)
{
    SetTextStyle(10);
    DrawCells(x, y, tileRect, columns, GetBackgroundColour(focused, false), GetTextColour(focused), focused, false);
}

void CGUISongEntryData::DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour,
                                 bool focused, bool flag, bool drawText, bool divider)
{
    // The switch tests the field the column maps to, while the painters below receive the original
    // column id. A BPM cell without a BPM is still painted; only its text is left out.
    switch (FieldForColumn(columnId)) {
    case kFieldBPMRounded:
        CGUIEntryData::DrawCell(columnId, x, y, w, h, background, textColour, focused, flag,
                                drawText && ShowsBpm(m_entry), divider);
        return;
    case kColumnStatusIcons:
        DrawStatusIconCell(x, y, w, h, background, divider);
        return;
    case kColumnPlayedDot:
        DrawPlayedDotCell(x, y, w, h, background, divider);
        return;
    case kColumnArt:
        DrawArtCell(x, y, w, h, background, divider);
        return;
    default:
        CGUIEntryData::DrawCell(columnId, x, y, w, h, background, textColour, focused, flag, drawText, divider);
        return;
    }
}

void CGUISongEntryData::DrawStatusIconCell(int x, int y, int w, int h, uint32_t background, bool divider)
{
    // The base class paints the empty cell and its divider first, with text switched off, so the
    // icon lands on top. The dot and art cells work the same way.
    CGUIEntryData::DrawCell(kColumnStatusIcons, x, y, w, h, background, 0, false, false, false, divider);
    if (!m_entry)
        return;
    if (const char16_t* name = StatusIconFor(m_song)) {
        // Held until the icon is drawn, because another thread removing the last row would free
        // the bitmap.
        std::lock_guard<std::mutex> lock(g_rowLock);
        if (COffscreenBitmap* icon = IconOn(name, background))
            icon->DrawAt(x + 2, y + h / 2 - 5);
    }
}

void CGUISongEntryData::DrawPlayedDotCell(int x, int y, int w, int h, uint32_t background, bool divider)
{
    CGUIEntryData::DrawCell(kColumnPlayedDot, x, y, w, h, background, 0, false, false, false, divider);
    if (!m_entry || !m_song)
        return;
    const int m = y + h / 2;
    // The bitmap's top-left lands at the rectangle's top-left (x + 1, m - 8): the disc's centre sits
    // at the middle of the cell's width, half a line above its centre line.
    RenderDisc(CBigRect(x + 1, m - 8, x + w, m + 8), 8, DotColourFor(m_song->GetLabelColor()), background);
}

void CGUISongEntryData::RenderDisc(const CBigRect& rect, int d, uint32_t dot, uint32_t background)
{
    // Painting the disc and copying it to the screen share one lock, or another row could repaint
    // the shared bitmap in between with its own colour.
    std::lock_guard<std::mutex> lock(g_rowLock);
    if (!g_dot)
        return;
    RenderDiscPixels(g_dot->GetPixels(), d, dot, background);
    g_dot->DrawAtClipped(rect.left, rect.top, rect);
}

void CGUISongEntryData::DrawArtCell(int x, int y, int w, int h, uint32_t background, bool divider)
{
    CGUIEntryData::DrawCell(kColumnArt, x, y, w, h, background, 0, false, false, false, divider);
    if (!m_entry || w < 3 || h < 3)
        return;
    // The picture leaves out the cell's last column and row. The smallest cell let through, 3 x 3,
    // therefore gives a size of 2, the least DefaultArt accepts.
    const CBigRect rect(x, y, x + w - 1, y + h - 1);
    if (m_song && gAlbumArtManager) {
        // No stored state yet or a cached picture: the manager draws it, or queues the song and
        // the row is drawn again when kAlbumArtReady arrives. A song without usable art gets the
        // default picture.
        switch (gAlbumArtManager->DrawArt(m_song, rect)) {
        case CAlbumArtManager::DrawResult::kDrawn:
        case CAlbumArtManager::DrawResult::kPending:
            return;
        case CAlbumArtManager::DrawResult::kNoArt:
            break;
        }
    }
    // The largest square that fits is centred: in a 60 x 40 area the art is 40 wide and starts 10
    // pixels in. The placeholder is used only if no default picture could be made.
    const int size = std::min(rect.Width(), rect.Height());
    std::lock_guard<std::mutex> lock(g_rowLock);
    if (COffscreenBitmap* art = DefaultArt(size, background))
        art->DrawAt(x + (rect.Width() - size) / 2, y + (rect.Height() - size) / 2);
    else if (m_song)
        CAlbumArtManager::DrawPlaceholder(rect);
}

void CGUISongEntryData::DrawListTile(int x, int y, const EntryTableColumns& columns, bool focused,
                                     const EntryTileGeometry& g)
{
    DrawTile(x, y, columns, focused, g, false);
}

void CGUISongEntryData::DrawGridTile(int x, int y, const EntryTableColumns& columns, bool focused,
                                     const EntryTileGeometry& g)
{
    DrawTile(x, y, columns, focused, g, true);
}

// The rectangles in g are relative to the tile, so x and y are added to each. The two forms differ
// only in where the labelled lines go: a grid asks the base class for each slot, a list computes
// it from columnsPerLine.
void CGUISongEntryData::DrawTile(int x, int y, const EntryTableColumns& columns, bool focused,
                                 const EntryTileGeometry& g, bool grid)
{
    if (columns.empty())
        return;
    const int L = LibraryRowHeight();
    const uint32_t background = GetBackgroundColour(focused, false);
    const uint32_t textColour = GetTextColour(focused);
    const uint32_t frameColour = LibraryColour(u"kRGBTextDividingLine");
    FillLibraryRect(CBigRect(x + g.tile.left, y + g.tile.top, x + g.tile.right, y + g.tile.bottom), background);
    // Art box with its frame.
    const int a = g.art.Width();
    // The box is square, its height taken from the art width too. With a width of 64 the frame is
    // 56 across and the art cell, one pixel inside, is 54 wide.
    const CBigRect box(x + g.art.left + 4, y + g.art.top + 4, x + g.art.left + a - 4, y + g.art.top + a - 4);
    if (box.Width() > 2) {
        DrawArtCell(box.left + 1, box.top + 1, a - 10, box.Height(), background, false);
        FrameLibraryRect(box, frameColour);
    }
    // Title block.
    SetTextStyle(11);
    // The title is drawn whether or not it is a column; the artist needs its column and room for a
    // second line.
    const bool hasArtist =
        std::any_of(columns.begin(), columns.end(), [](const EntryTableColumn& c) { return c.id == kFieldArtist; });
    if (const std::u16string title = EntryText(m_entry, kFieldTitle); !title.empty())
        DrawLibraryText(CBigRect(x + g.textA.left + 4, y + g.textA.top, x + g.textA.right - 4, y + g.textA.top + L),
                        title.c_str(), textColour);
    if (hasArtist && g.textA.Height() >= 2 * L)
        if (const std::u16string artist = EntryText(m_entry, kFieldArtist); !artist.empty())
            DrawLibraryText(
                CBigRect(x + g.textA.left + 4, y + g.textA.top + L, x + g.textA.right - 4, y + g.textA.top + 2 * L),
                artist.c_str(), textColour);
    // Labelled lines.
    SetTextStyle(10);
    const uint32_t labelColour = GetLabelColour(focused);
    int line = 0;
    for (const EntryTableColumn& column : columns) {
        if (!column.optional || column.id == kFieldTitle || column.id == kFieldArtist)
            continue;
        CBigRect slot;
        if (grid) {
            // A column without a slot is skipped before line is counted, so it leaves no gap in
            // the numbering.
            if (!CGUIEntryData::GetCellRect(&slot, column, 3, line, 0, g))
                continue;
        } else {
            const int perLine = std::max(1, g.columnsPerLine);
            const int width = g.textB.Width() / perLine;
            slot = CBigRect(g.textB.left + (line % perLine) * width, g.textB.top + (line / perLine) * L, 0, 0);
            slot.right = slot.left + width;
            slot.bottom = slot.top + L;
        }
        ++line;
        slot.Offset(x, y);
        // The first slot reaching below the tile ends the list; later columns are not tried.
        if (slot.bottom > y + g.tile.bottom)
            break;
        std::u16string label = GetEntryFieldName(column.id) ? GetEntryFieldName(column.id) : u"";
        label += u":";
        const int valueLeft = slot.left + TileValueOffset(column.id);
        DrawLibraryText(CBigRect(slot.left + 4, slot.top, std::min(slot.right, valueLeft), slot.bottom), label.c_str(),
                        labelColour);
        // The label above is already drawn, so an empty value or a BPM of 0 leaves the label
        // standing alone.
        if (const std::u16string value = EntryText(m_entry, FieldForColumn(column.id));
            !value.empty() && (column.id != kFieldBPMRounded || ShowsBpm(m_entry)))
            DrawLibraryText(CBigRect(valueLeft + 4, slot.top, slot.right - 4, slot.bottom), value.c_str(), textColour);
    }
    // Icon strip: the fixed columns from the last to the first, top to bottom.
    if (g.iconStrip.Width() > 0) {
        int top = y + g.iconStrip.top;
        // Only columns that are not optional appear here, the ones the labelled lines skipped. Art
        // is left out because it has its own box. Each remaining column takes one line, even when
        // its position text is empty.
        for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
            if (it->optional || it->id == kColumnArt)
                continue;
            const int w = it->id == kColumnPosition ? it->width : g.iconStrip.Width();
            if (it->id == kColumnPosition) {
                if (const std::u16string text = EntryText(m_entry, kColumnPosition); !text.empty())
                    DrawLibraryText(CBigRect(x + g.iconStrip.left + 2, top, x + g.iconStrip.left + w, top + L),
                                    text.c_str(), textColour);
            } else {
                DrawCell(it->id, x + g.iconStrip.left, top, w, L, background, textColour, focused, false, true, false);
            }
            top += L;
        }
    }
    // The frame is drawn a second time so that it ends up on top of anything painted since.
    if (box.Width() > 2)
        FrameLibraryRect(box, frameColour);
}
