/*
 * Keeps the picture of one song as a bitmap and paints it, stretched to the widget, inside a
 * one-pixel frame. SetSong only swaps the reference and marks a reload; the decoding waits for
 * ReloadIfPending, which Run calls before drawing. In library mode the widget does not draw
 * itself, and a song without a usable picture gets a bitmap with a text instead. The deck version
 * replaces the message handling, so that the picture follows the song of its deck and not the
 * library's selection.
 */
#include "screens/deck/gui_image_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_layout_container.h"
#include "metadata/song_info.h"
#include "library/song_art.h"
#include "screens/deck/deck_widget_support.h"

#include <cstring>

namespace {

// Clears the bitmap's pixels without the drawing layer (the album-art worker has none).
void Blacken(COffscreenBitmap* bitmap)
{
    if (!bitmap)
        return;
    uint32_t* pixels = bitmap->GetPixels();
    const int row = bitmap->GetRowPixels();
    // Cleared row by row because a row of the buffer may be longer than the bitmap is wide; a null
    // buffer ends the loop at once.
    for (int y = 0; pixels && y < bitmap->GetHeight(); ++y)
        std::memset(pixels + size_t(y) * size_t(row), 0, size_t(bitmap->GetWidth()) * sizeof(uint32_t));
}

}  // namespace

CGUIImageManager::CGUIImageManager()
{
    NameTask(this, u"CGUIImageManager");
    m_bitmap = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, 128, 128), true);
    RegisterForAppMessage(kChangeImage, this);
    RegisterForAppMessage(kSongArtChanged, this);
    Start();
}

CGUIImageManager::~CGUIImageManager()
{
    // The task stops before the song's reference goes, because Run decodes from m_song.
    Stop(false);
    UnregisterFromAppMessage(kChangeImage, this);
    UnregisterFromAppMessage(kSongArtChanged, this);
    if (m_song)
        m_song->Release();
}

void CGUIImageManager::SetSong(CSongInfo* song, bool force)
{
    if (song == m_song && !force)
        return;
    // The new reference is taken before the old one is released: with force both can be the same
    // song, and releasing first could drop its last reference.
    if (song)
        song->AddRef();
    if (m_song)
        m_song->Release();
    m_song = song;
    // Only marked here, so several changes before the next Run cost one decode, that of the last
    // song.
    m_reloadPending = true;
    m_lastChange = GetMilliseconds();
}

bool CGUIImageManager::Receive(int message, intptr_t value, void*)
{
    if (message == kChangeImage || message == kSongArtChanged) {
        // Changed art forces a reload even for the song already shown, which SetSong would
        // otherwise skip.
        SetSong(MessageObject<CSongInfo>(value), message == kSongArtChanged);
        return true;
    }
    return false;
}

// A new size replaces the bitmap and loses its picture, the same size keeps both, and a width or
// height of zero or less leaves no bitmap, which Draw shows as an empty frame.
void CGUIImageManager::ResizeBitmap(int width, int height)
{
    if (m_bitmap && m_bitmap->GetWidth() == width && m_bitmap->GetHeight() == height)
        return;
    m_bitmap.reset();
    if (width > 0 && height > 0)
        m_bitmap = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, width, height), true);
}

bool CGUIImageManager::LoadSongPicture(CSongInfo* song)
{
    platform::DecodedImage image;
    const SongArtResult result = LoadSongArt(song, &image);
    // Without art the bitmap is left as it is; ReloadIfPending has blackened it beforehand, so the
    // previous song's picture does not stay.
    if (result == SongArtResult::kNoArt)
        return false;
    // Corrupt pictures count as decodes too, songs without art do not.
    ++m_decodes;
    if (result == SongArtResult::kCorrupt) {
        // A broken picture: a black square and the corrupt mark.
        m_corrupt = true;
        m_bitmap = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, 64, 64), true);
        Blacken(m_bitmap.get());
        return false;
    }
    m_imageWidth = image.width;
    m_imageHeight = image.height;
    // The bitmap takes the picture's own size, and the scaling is left to Draw.
    m_bitmap = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, image.width, image.height), true);
    uint32_t* pixels = m_bitmap->GetPixels();
    const int row = m_bitmap->GetRowPixels();
    // The source rows are packed at the image's width while the bitmap has its own row length, so
    // one copy of the whole block would skew the picture.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(pixels + size_t(y) * size_t(row), image.pixels.data() + size_t(y) * size_t(image.width),
                    size_t(image.width) * sizeof(uint32_t));
    return true;
}

void CGUIImageManager::Placeholder()
{
    m_bitmap = std::make_unique<COffscreenBitmap>(CBigRect(0, 0, 128, 128), true);
    Blacken(m_bitmap.get());
    m_bitmap->BeginDraw();
    auto line = [](const char16_t* text, int top) {
        const int w = StyledTextWidth(text, 1);
        // Centred on column 64 with a pixel to spare on both sides: a text 80 wide gets the
        // columns 23 to 105.
        DrawStyledText(CBigRect(63 - w / 2, top, w / 2 + 65, top + 16), text, 1, 0xCCCCCC, 5);
    };
    if (m_corrupt) {
        line(u"Corrupt", 48);
        line(u"Image Tag", 64);
    } else {
        line(u"No Album Art", 48);
    }
    m_bitmap->EndDraw();
}

void CGUIImageManager::ReloadIfPending()
{
    if (!m_reloadPending)
        return;
    m_reloadPending = false;
    // Reset here because LoadSongPicture sets the mark but does not clear it.
    m_corrupt = false;
    Blacken(m_bitmap.get());
    // A corrupt picture also counts as no art, and m_corrupt tells the two apart; with no song at
    // all neither is set and no placeholder is made.
    m_noArt = m_song ? !LoadSongPicture(m_song) : false;
    if (m_libraryMode && (m_corrupt || m_noArt))
        Placeholder();
    SetDirty(true);
}

void CGUIImageManager::Run()
{
    SetTimeStamp(GetMilliseconds());
    ReloadIfPending();
    if (!m_libraryMode && IsVisible() && IsAttached() && IsPlaced() && IsDirty()) {
        BeginWindowDrawing();
        Draw();
        EndWindowDrawing();
    }
}

float CGUIImageManager::GetUrgency(uint32_t)
{
    if (m_libraryMode)
        return -1.0f;  // the library panel drives its own image manager
    // A pending reload counts as something to draw, yet a hidden or detached widget still answers
    // -1 below.
    if (m_reloadPending)
        SetDirty(true);
    return (IsVisible() && IsAttached() && IsDirty()) ? 1.0f : -1.0f;
}

void CGUIImageManager::Draw()
{
    m_displayWidth = m_bounds.Width();
    m_displayHeight = m_bounds.Height();
    // The whole bitmap is stretched to the bounds without keeping its proportions.
    if (m_bitmap && m_bitmap->GetWidth() > 0 && m_bitmap->GetHeight() > 0)
        m_bitmap->DrawScaled(m_bounds.left, m_bounds.top, m_displayWidth, m_displayHeight, 0, 0, m_bitmap->GetWidth(),
                             m_bitmap->GetHeight());
    else
        FillRectWithColour(m_bounds, SkinColour(u"kRGBInfoDisplay"));  // no picture: an empty frame
    // The frame is painted after the picture because it covers the picture's outermost pixels.
    const uint32_t border = SkinColour(u"kRGBInfoDisplayBorder");
    FillRectWithColour(CBigRect(m_bounds.left, m_bounds.top, m_bounds.right, m_bounds.top + 1), border);
    FillRectWithColour(CBigRect(m_bounds.left, m_bounds.bottom - 1, m_bounds.right, m_bounds.bottom), border);
    FillRectWithColour(CBigRect(m_bounds.left, m_bounds.top, m_bounds.left + 1, m_bounds.bottom), border);
    FillRectWithColour(CBigRect(m_bounds.right - 1, m_bounds.top, m_bounds.right, m_bounds.bottom), border);
    SetDirty(false);
}

bool CGUIImageManager::Drop(CGUIDragonDrop* drag, const GUIPoint*)
{
    if (drag && drag->GetKind() == CGUIDragonDrop::kFiles)
        HandleFileDrop(drag);
    SetDirty(true);
    return true;
}

void CGUIImageManager::HandleFileDrop(CGUIDragonDrop* drag)
{
    // One message goes out per image file. It carries the address of the drag's own path, not a
    // copy, so a receiver must not keep it beyond the drag.
    for (DragonDropFile* file : drag->GetFiles())
        if (file && file->kind == DragonDropFile::kImage)
            SendAppMessage(kArtDrop, reinterpret_cast<intptr_t>(&file->path), this);
}

CGUIDeckAlbumArtDisplay::CGUIDeckAlbumArtDisplay()
{
    // The base constructor has already registered for the two picture messages; the deck adds its
    // own two, and its destructor removes just those.
    SetHoldTime(20);
    RegisterForAppMessage(kChangedSongDeck, this);
    RegisterForAppMessage(kShowAlbumArt, this);
}

CGUIDeckAlbumArtDisplay::CGUIDeckAlbumArtDisplay(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIDeckAlbumArtDisplay()
{
    SetAttributes(count, names, values);
}

CGUIDeckAlbumArtDisplay::~CGUIDeckAlbumArtDisplay()
{
    UnregisterFromAppMessage(kChangedSongDeck, this);
    UnregisterFromAppMessage(kShowAlbumArt, this);
}

void CGUIDeckAlbumArtDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUIImageManager::SetAttributes(count, names, values);
    // This comes last because the bounds are read from the attributes above.
    ResizeBitmap(m_bounds.Width(), m_bounds.Height());
}

bool CGUIDeckAlbumArtDisplay::Receive(int message, intptr_t value, void*)
{
    if (message == kChangedSongDeck) {
        if (value != GetDeckIndex())
            return false;
        // Not forced, so loading the song that is already shown does not decode it again.
        SetSong(CDeckComponent::GetSongInfo(), false);
        return true;
    }
    if (message == kShowAlbumArt) {
        // The setup screen's choice: hidden, the picture gives its room to the song's title.
        const bool shown = value != 0;
        // Visibility and layout room are tested together, so a widget with just one of them set is
        // brought into line, and an unchanged choice asks for no new layout.
        if (shown != (IsVisible() && TakesUpSpace())) {
            SetVisible(shown);
            SetTakesUpSpace(shown);
            if (CGUILayoutContainer* parent = GetParent())
                parent->RequestLayout(false);
        }
        return false;
    }
    if (message == kSongArtChanged) {
        // New art of the song on this deck is decoded again at once; another song's is not the deck's.
        CSongInfo* changed = MessageObject<CSongInfo>(value);
        if (!changed || changed != CDeckComponent::GetSongInfo())
            return false;
        SetSong(changed, true);
        return true;
    }
    return message == kChangeImage;  // the deck's picture does not follow the library's
}
