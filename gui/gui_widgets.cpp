/*
 * Builds pictures, links, state indicators, buttons and text boxes from lists of attribute names
 * and values, and draws them from skin images and colours. Pictures, buttons and text boxes
 * remember which profile row a colour came from, so that a kUpdateColors message can fetch its new
 * value. Setters mostly store a value and mark the widget dirty or changed; painting happens later
 * in Draw, which clears the mark. Button input from mouse or MIDI first tries the configured
 * user-input record, and only without one does the button switch its own state and send an
 * application message.
 */
#include "gui/gui_widgets.h"

#include "bus/app_message_ids.h"
#include "bus/message_names.h"
#include "foundation/clock.h"
#include "foundation/drawing_utilities.h"
#include "foundation/preferences.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_layout_container.h"
#include "gui/midi_message_record.h"
#include "gui/status_bar.h"
#include "bus/userio_manager.h"
#include "platform/launcher.h"

#include <algorithm>
#include <cstring>

// The first match wins, whereas the attribute loops below let a later duplicate overwrite an
// earlier one. The pointer returned belongs to the caller's list.
const char16_t* FindAttribute(int count, const char16_t* const* names, const char16_t* const* values,
                              const char16_t* name)
{
    for (int i = 0; i < count; ++i)
        if (names[i] && values[i] && std::u16string_view(names[i]) == name)
            return values[i];
    return nullptr;
}

namespace {

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

// Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two. Null gives an
// empty string.
std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? char(*text) : '?');
    return out;
}

RGBColor Colour(uint32_t rgb)
{
    RGBColor c;
    IntToRGBColor(&c, rgb);
    return c;
}

// a + (b - a) x t per channel of two 0xRRGGBB colours.
uint32_t BlendColour(uint32_t a, uint32_t b, double t)
{
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        // Adding 0.5 rounds to the nearest value: from FF to 00 at t = 0.5 gives 127.5 + 0.5 =
        // 128, or 80 hex. With t between 0 and 1 a channel stays inside its eight bits.
        out |= uint32_t(ca + (cb - ca) * t + 0.5) << shift;
    }
    return out;
}

float ParseFloat(const char16_t* text)
{
    const std::string s = Narrow(text);
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    // Text that does not start with a number counts as 1.0, which means full opacity for the
    // caller here.
    return end == s.c_str() ? 1.0f : v;
}

// Draws a bitmap: composited over the parent's background when it keeps transparency, else copied.
void DrawBitmap(CGUIElement* element, COffscreenBitmap* bitmap, int x, int y, int frame)
{
    // Indicators and buttons rely on this test: their bitmap slots stay null for pictures that
    // were not found.
    if (!bitmap)
        return;
    if (bitmap->GetBackground() == kTransparentBackground) {
        element->DrawParentBackground(nullptr);
        if (frame == 0 && bitmap->GetFrameCount() == 1)
            bitmap->DrawComposited(x, y);
        else
            bitmap->DrawFrame(x, y, frame, false);
    } else if (bitmap->GetFrameCount() == 1) {
        bitmap->DrawAt(x, y);
    } else {
        bitmap->DrawFrame(x, y, frame, false);
    }
}

}  // namespace

// ---- CGUIImage ----

CGUIImage::CGUIImage(int count, const char16_t* const* names, const char16_t* const* values)
{
    SetAttributes(count, names, values);
}

CGUIImage::CGUIImage(const SkinImageData* image, int frames, uint32_t background)
    : m_background(background), m_frames(std::max(1, frames))
{
    // Without a picture the element still takes up one pixel but has no bitmap, and the draw
    // methods then paint nothing.
    if (!image) {
        SetSize(1, 1);
        return;
    }
    m_bitmap = std::make_unique<COffscreenBitmap>(image, m_frames, m_background, true, m_opacity);
    SetSize(m_bitmap->GetWidth(), m_bitmap->GetHeight());
    m_stamp = 1;
}

CGUIImage::~CGUIImage()
{
    if (m_colourRegistered && gMessageDispatcher)
        UnregisterFromAppMessage(kUpdateColors, this);
}

void CGUIImage::RegisterForColours()
{
    if (m_colourRegistered)
        return;
    m_colourRegistered = true;
    RegisterForAppMessage(kUpdateColors, this);
}

void CGUIImage::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        if (Is(name, u"bitmap")) {
            m_imageName = value;
            changed = true;
        } else if (Is(name, u"background")) {
            m_background = CColorManager::ParseColor(value);
            m_backgroundIndex = CColorManager::FindColor(value);
            if (m_backgroundIndex != -1)
                RegisterForColours();
            changed = true;
        } else if (Is(name, u"num_images")) {
            m_frames = std::max(1, AttributeToInt(value));
            changed = true;
        } else if (Is(name, u"opacity")) {
            m_opacity = std::clamp(ParseFloat(value), 0.0f, 1.0f);
            changed = true;
        }
    }
    // Rebuilding once after the loop makes the order of the attributes irrelevant, as the bitmap
    // depends on name, frames, background and opacity together.
    if (changed)
        Rebuild();
}

void CGUIImage::Rebuild()
{
    const SkinImageData* image = m_imageName.empty() ? nullptr : FindSkinImage(m_imageName.c_str());
    // An unknown name drops the bitmap but leaves the element's size as it was.
    if (!image) {
        m_bitmap.reset();
        return;
    }
    m_bitmap = std::make_unique<COffscreenBitmap>(image, m_frames, m_background, true, m_opacity);
    SetSize(m_bitmap->GetWidth(), m_bitmap->GetHeight());
    // The strip may have become shorter: frame 5 with three images left becomes frame 2. m_frames
    // is at least 1, so the result cannot fall below 0 here.
    m_frame = std::min(m_frame, m_frames - 1);
    // The stamp counts changes of content. Update compares it with the stamp of the last drawing
    // to find out whether a redraw is due.
    ++m_stamp;
}

bool CGUIImage::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    // The new colour has to be in place first, because Rebuild bakes m_background into the new
    // bitmap.
    if (m_backgroundIndex != -1)
        m_background = CColorManager::GetColor(m_backgroundIndex);
    // The profile's own variant of the picture, when it has one, with the frames it had.
    if (!m_imageName.empty() && FindSkinImage(m_imageName.c_str()))
        Rebuild();
    else if (m_bitmap)
        SetBackgroundColor(m_background);
    return false;
}

// Recolours the existing bitmap without looking up the picture again. The dirty flag is not
// touched; the raised stamp makes Update set it.
void CGUIImage::SetBackgroundColor(uint32_t colour)
{
    m_background = colour;
    if (m_bitmap)
        m_bitmap->SetBackground(colour);
    ++m_stamp;
}

void CGUIImage::SetBackgroundColorIndex(int index)
{
    // -1 cuts the tie to the profile and keeps the present colour.
    m_backgroundIndex = index;
    if (index == -1)
        return;
    RegisterForColours();
    SetBackgroundColor(CColorManager::GetColor(index));
}

void CGUIImage::SetFrame(int frame)
{
    // Out-of-range frames are ignored rather than clamped, and the current one costs no redraw.
    if (frame < 0 || frame >= m_frames || frame == m_frame)
        return;
    m_frame = frame;
    SetDirty(true);
}

void CGUIImage::DrawAt(int x, int y)
{
    // Callers may paint the picture directly, outside Draw. The dirty flag is left alone, but the
    // stamp is recorded as drawn.
    if (!m_bitmap)
        return;
    if (m_bitmap->GetFrameCount() == 1)
        m_bitmap->DrawAt(x, y);
    else
        m_bitmap->DrawFrame(x, y, m_frame, false);
    m_drawnStamp = m_stamp;
}

void CGUIImage::DrawBlendedAt(int x, int y)
{
    if (!m_bitmap)
        return;
    if (m_bitmap->GetFrameCount() != 1)
        m_bitmap->DrawFrame(x, y, m_frame, false);  // composites a transparent strip itself
    else if (m_background == kTransparentBackground)
        m_bitmap->DrawComposited(x, y);
    else
        m_bitmap->DrawAt(x, y);
    m_drawnStamp = m_stamp;
}

// A picture that is not square keeps its proportions and is centred. One of 200 by 100 in a 50 by
// 50 rectangle is drawn 50 wide and 50 * 100 / 200 = 25 high, 12 below the top. A square picture
// is stretched to the rectangle's own width and height.
void CGUIImage::DrawFitted(const CBigRect& rect)
{
    if (!m_bitmap || rect.Width() <= 0 || rect.Height() <= 0)
        return;
    const int w = m_bitmap->GetWidth(), h = m_bitmap->GetHeight();
    if (w <= 0 || h <= 0)
        return;
    int sw = rect.Width(), sh = rect.Height();
    if (h < w) {
        // The product is formed in 64 bits so that large sizes cannot overflow before the
        // division.
        sh = int(int64_t(rect.Width()) * h / w);
    } else if (w < h) {
        sw = int(int64_t(rect.Height()) * w / h);
        sh = rect.Height();
    }
    // The scaled picture may leave bars uncovered, so the rectangle is filled first.
    if (w != h)
        FillRectWithColour(rect, 0);
    // Frames lie side by side, each w wide: frame 2 of a strip of 32-wide frames starts at 64.
    m_bitmap->DrawScaled(rect.left + (rect.Width() - sw) / 2, rect.top + (rect.Height() - sh) / 2, sw, sh, m_frame * w,
                         0, w, h);
    m_drawnStamp = m_stamp;
}

void CGUIImage::Draw()
{
    if (m_bitmap && m_takesUpSpace && m_visible)
        DrawBitmap(this, m_bitmap.get(), m_bounds.left, m_bounds.top, m_frame);
    m_drawnStamp = m_stamp;
    m_drawn = true;
    // Cleared even when nothing was painted, so a picture that takes no space does not stay dirty.
    SetDirty(false);
}

void CGUIImage::Update()
{
    // Catches changes that only raised the stamp. A picture that has not yet been through Draw is
    // marked too, whatever its stamp.
    if (!IsDirty() && !(m_drawn && m_stamp == m_drawnStamp))
        SetDirty(true);
}

// Hands out one picture shared through `slot`, with a reference for each caller that must be given
// back through ReleaseShared. The first caller's image and background stay in force; later ones
// only add a reference. If the lock cannot be taken, nothing happens and no reference is added.
void CGUIImage::AcquireShared(CGUIImage** slot, const SkinImageData* image, uint32_t background, CLock* lock)
{
    if (!slot || (lock && !lock->Lock()))
        return;
    if (!*slot && image) {
        *slot = new CGUIImage(image, 1, background);
        (*slot)->RegisterForColours();
    }
    if (*slot)
        (*slot)->AddRef();
    if (lock)
        lock->Unlock();
}

void CGUIImage::AcquireSharedByName(CGUIImage** slot, const char16_t* name, uint32_t background, CLock* lock)
{
    if (!slot || !name)
        return;
    const bool empty = *slot == nullptr;
    AcquireShared(slot, empty ? FindSkinImage(name) : nullptr, background, lock);
    // The name lets Receive look up the new profile's variant of the picture; a shared picture
    // without a name can only have its background changed.
    if (empty && *slot)
        (*slot)->SetImageName(name);
}

void CGUIImage::ReleaseShared(CGUIImage** slot, CLock* lock)
{
    if (!slot || (lock && !lock->Lock()))
        return;
    if (CGUIImage* image = *slot) {
        const bool last = image->GetRefCount() <= 1;
        // The slot is emptied before the last reference goes, still under the lock, so the next
        // AcquireShared builds a new picture instead of using a destroyed one.
        if (last)
            *slot = nullptr;
        image->Release();
    }
    if (lock)
        lock->Unlock();
}

// ---- CGUILink ----

CGUILink::CGUILink(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIImage(count, names, values)
{
    // While the base constructor ran, the virtual call reached CGUIImage's version only, so "url"
    // was not read. This call reads it, and goes through the picture attributes a second time.
    SetAttributes(count, names, values);
}

void CGUILink::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIImage::SetAttributes(count, names, values);
    if (const char16_t* url = FindAttribute(count, names, values, u"url"))
        m_url = Narrow(url);
}

bool CGUILink::MouseDown(const GUIPoint*, uint32_t)
{
    // Only web addresses are opened; anything else (a file, a command) is refused.
    if (!m_url.empty() && platform::IsOpenableURL(m_url))
        GetGUIHooks().OpenWebAddress(m_url);
    return false;
}

// ---- CGUIIndicator ----

CGUIIndicator::CGUIIndicator(int count, const char16_t* const* names, const char16_t* const* values)
{
    SetAttributes(count, names, values);
}

void CGUIIndicator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    // Read ahead of the list, since every bitmap below is built with this background. Without a
    // list the present bitmaps are kept.
    if (const char16_t* bg = FindAttribute(count, names, values, u"background"))
        m_background = CColorManager::ParseColor(bg);
    const char16_t* list = FindAttribute(count, names, values, u"bitmap_list");
    if (!list)
        return;
    m_bitmaps.clear();
    std::u16string all(list);
    size_t start = 0;
    // An entry's position in the list is its state number, so empty or unknown names keep a null
    // place: "a,,b" gives three states, and state 1 draws nothing. With `<=`, a trailing comma
    // adds one last empty state.
    while (start <= all.size()) {
        size_t comma = all.find(u',', start);
        if (comma == std::u16string::npos)
            comma = all.size();
        std::u16string name = all.substr(start, comma - start);
        const SkinImageData* image = name.empty() ? nullptr : FindSkinImage(name.c_str());
        m_bitmaps.push_back(image ? std::make_unique<COffscreenBitmap>(image, 1, m_background, true, 1.0f) : nullptr);
        start = comma + 1;
    }
    // The first picture sets the size; the others are drawn from the same top left corner at their
    // own size.
    if (!m_bitmaps.empty() && m_bitmaps[0])
        SetSize(m_bitmaps[0]->GetWidth(), m_bitmaps[0]->GetHeight());
    m_state = 0;
}

void CGUIIndicator::SetState(int state)
{
    // A state without a place in the list is ignored, which keeps the index in Draw valid.
    if (state < 0 || state >= GetStateCount() || state == m_state)
        return;
    m_state = state;
    SetDirty(true);
}

void CGUIIndicator::Draw()
{
    if (m_takesUpSpace && m_state < GetStateCount())
        DrawBitmap(this, m_bitmaps[m_state].get(), m_bounds.left, m_bounds.top, 0);
    SetDirty(false);
}

// ---- CGUIButton ----

CGUIButton::CGUIButton() { Init(); }

CGUIButton::CGUIButton(const char16_t* off, const char16_t* on, const char16_t* disabled, const char16_t* colourName)
{
    Init();
    if (colourName) {
        // The background must be known before SetImages builds the bitmaps.
        m_background = CColorManager::ParseColor(colourName);
        m_colourIndex = CColorManager::FindColor(colourName);
    }
    SetImages(off, on, nullptr, nullptr, disabled);
}

void CGUIButton::SetImages(const char16_t* off, const char16_t* on, const char16_t* activeOff, const char16_t* activeOn,
                           const char16_t* disabled)
{
    const char16_t* const names[kImageCount] = {off, on, activeOff, activeOn, disabled};
    for (int i = 0; i < kImageCount; ++i) {
        m_imageNames[i] = names[i] ? names[i] : u"";
        // A null or unknown name empties the slot here, while SetAttributes keeps the earlier
        // picture when a name is not found.
        m_images[i] = names[i] ? FindSkinImage(names[i]) : nullptr;
        RebuildBitmap(i);
    }
    // Pictures are used only when both the off and the on image exist.
    m_hasImages = m_images[kOff] && m_images[kOn];
    if (m_bitmaps[kOff])
        SetSize(m_bitmaps[kOff]->GetWidth(), m_bitmaps[kOff]->GetHeight());
    else
        SetSize(0, 0);
    SetDirty(true);
    RequestLayout(true);
}

CGUIButton::CGUIButton(int count, const char16_t* const* names, const char16_t* const* values)
{
    Init();
    SetAttributes(count, names, values);
}

void CGUIButton::Init()
{
    m_event = kUnknown;
    RegisterForAppMessage(kUpdateColors, this);
}

CGUIButton::~CGUIButton()
{
    // The receiver holds a plain pointer to this button, so it goes first. Its destructor
    // unregisters it, and that must happen even when the early return below is taken.
    m_onColourReceiver.reset();
    if (!gMessageDispatcher)
        return;
    UnregisterFromAppMessage(kUpdateColors, this);
    if (m_registeredEvent >= 0)
        UnregisterFromAppMessage(m_registeredEvent, this);
}

void CGUIButton::SetEvent(int32_t id) { CGUIElement::SetEvent(id); }

CGUIButton::OnColourReceiver::OnColourReceiver(CGUIButton* owner, int event, int deck, int deckSet)
    : CUserIOMessageReceiver(deckSet, nullptr), m_owner(owner), m_event(event), m_deck(deck)
{
    RegisterUserIOReceiver(m_event, this, m_deck, m_receiverDeckSet);
}

CGUIButton::OnColourReceiver::~OnColourReceiver()
{
    // The same event, deck and deck set as at registration are passed, which is why they are kept
    // as members.
    UnregisterUserIOReceiver(m_event, this, m_deck, m_receiverDeckSet);
}

bool CGUIButton::OnColourReceiver::Handle(int, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const float value = record->GetFloat();
    // Written as a negated range so that NaN is refused too. Whole numbers up to 0xFFFFFF fit a
    // float exactly, so no colour bits are lost.
    if (!(value >= 0.0f && value <= float(0xFFFFFF)))
        return false;
    m_owner->m_textOnBackground = static_cast<uint32_t>(value);
    m_owner->m_textColourRows[kTextOnBackgroundRow] = -1;  // the sender's colour, kept over profile changes
    m_owner->SetDirty(true);
    return true;
}

void CGUIButton::SetImage(int index, const char16_t* name)
{
    if (!name)
        return;
    m_imageNames[index] = name;
    // Stores the name and picture only; the bitmap waits for RebuildBitmap.
    m_images[index] = FindSkinImage(name);
}

void CGUIButton::RebuildBitmap(int index)
{
    const SkinImageData* image = m_images[index];
    m_bitmaps[index] = image ? std::make_unique<COffscreenBitmap>(image, 1, m_background, true, 1.0f) : nullptr;
}

void CGUIButton::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
    if (FindAttribute(count, names, values, u"userio_output")) {
        if (!m_output)
            m_output = std::make_unique<OutputView>(this);
        m_output->SetOutputAttributes(count, names, values);
    }
    // Parsed before the loop because "userio_on_color" below takes its deck and deck set from this
    // record. A list without such attributes keeps the earlier record.
    if (UserIO_MessageData* parsed = ParseUserIOAttributes(count, names, values))
        m_userIO.reset(parsed);
    bool onColourGiven = false;
    bool imageGiven[kImageCount] = {};
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        const bool yes = AttributeIsTrue(value);
        static const char16_t* const kImageAttrs[kImageCount] = {u"bitmap_off", u"bitmap_on", u"bitmap_active_off",
                                                                 u"bitmap_active_on", u"bitmap_disabled"};
        bool matched = false;
        for (int k = 0; k < kImageCount; ++k)
            if (Is(name, kImageAttrs[k])) {
                // A name that is not found keeps the previous image (the off/on pair stays whole).
                if (const SkinImageData* image = FindSkinImage(value)) {
                    m_imageNames[k] = value;
                    m_images[k] = image;
                    imageGiven[k] = true;
                }
                matched = true;
            }
        if (matched)
            continue;
        if (Is(name, u"background")) {
            m_background = CColorManager::ParseColor(value);
            m_colourIndex = CColorManager::FindColor(value);
        } else if (Is(name, u"momentary")) {
            m_momentary = yes;
        } else if (Is(name, u"down_only")) {
            m_downOnly = yes;
        } else if (Is(name, u"mouse_down_only")) {
            m_mouseDownOnly = yes;
        } else if (Is(name, u"broadcast_mouse_down")) {
            m_broadcastDown = yes;
        } else if (Is(name, u"broadcast_mouse_up")) {
            m_broadcastUp = yes;
        } else if (Is(name, u"can_drop")) {
            m_canDrop = yes;
        } else if (Is(name, u"on")) {
            SetState(yes);
        } else if (Is(name, u"disabled")) {
            m_disabled = yes;
        } else if (Is(name, u"round")) {
            m_round = yes;
        } else if (Is(name, u"padding")) {
            m_padding = AttributeToInt(value);
        } else if (Is(name, u"font")) {
            m_font = GetFontIndex(value);
        } else if (Is(name, u"message")) {
            SetText(value);
        } else if (Is(name, u"message_color")) {
            m_textColour = CColorManager::ParseColor(value);
            m_textColourRows[kTextRow] = CColorManager::FindColor(value);
        } else if (Is(name, u"message_on_color")) {
            m_textOnColour = CColorManager::ParseColor(value);
            m_textColourRows[kTextOnRow] = CColorManager::FindColor(value);
            onColourGiven = true;
        } else if (Is(name, u"message_bgcolor")) {
            m_textBackground = CColorManager::ParseColor(value);
            m_textColourRows[kTextBackgroundRow] = CColorManager::FindColor(value);
        } else if (Is(name, u"message_on_bgcolor")) {
            m_textOnBackground = CColorManager::ParseColor(value);
            m_textColourRows[kTextOnBackgroundRow] = CColorManager::FindColor(value);
        } else if (Is(name, u"halign")) {
            if (Is(value, u"LEFT"))
                m_alignment = 5;
            else if (Is(value, u"RIGHT"))
                m_alignment = 6;
            else if (Is(value, u"CENTER"))
                m_alignment = 12;
        } else if (Is(name, u"midi_repeat_broadcast")) {
            m_repeat = yes;
            // A repeat button needs its task running even before it is attached, as MIDI can hold
            // it down while it is off screen.
            if (yes)
                Start();
        } else if (Is(name, u"userio_value")) {
            m_userioValue = AttributeToInt(value);
        } else if (Is(name, u"disabled_message")) {
            SetDisabledMessage(value);
        } else if (Is(name, u"userio_on_color")) {
            const int event = MessageIdFromName(value);
            // The old receiver is removed first, so a name that is not a user-input message leaves
            // the button with none.
            m_onColourReceiver.reset();
            if (event >= 0 && event < kNumUserIOMessages)
                m_onColourReceiver = std::make_unique<OnColourReceiver>(this, event, m_userIO ? m_userIO->deck : -1,
                                                                        m_userIO ? m_userIO->deckSet : kDefaultDecks);
        } else if (Is(name, u"update_from_broadcast") && yes) {
            if (m_registeredEvent >= 0)
                UnregisterFromAppMessage(m_registeredEvent, this);
            // The id is stored separately because SetEvent may change m_event later, and
            // unregistering must name the id that was registered.
            m_registeredEvent = m_event;
            RegisterForAppMessage(m_event, this);
        }
    }
    // Unless this list names its own on colour, the on text takes the normal text's colour. The
    // row is copied as well, so both follow the profile together.
    if (!onColourGiven) {
        m_textOnColour = m_textColour;
        m_textColourRows[kTextOnRow] = m_textColourRows[kTextRow];
    }
    // Off and on are built as a pair, after the loop, so that a "background" placed anywhere in
    // the list is already known.
    if (imageGiven[kOff] || imageGiven[kOn] || count == 0) {
        if (m_images[kOff] && m_images[kOn]) {
            RebuildBitmap(kOff);
            RebuildBitmap(kOn);
            SetSize(m_bitmaps[kOff]->GetWidth(), m_bitmaps[kOff]->GetHeight());
            m_hasImages = true;
        }
    }
    // A button without pictures is sized to its text, matching the inset of padding + 3 per side
    // in Draw. Text 40 wide in a style of size 12 with padding 2 gives 40 + 4 + 6 = 50 by 12 + 4 +
    // 6 = 22.
    if (!m_hasImages && !m_text.empty()) {
        const int saved = GetTextStyle();
        SetTextStyle(m_font);
        const int w = GetTextWidth(m_text.c_str());
        const int h = GetTextStyleSize(m_font);
        SetTextStyle(saved);
        SetSize(w + 2 * m_padding + 6, h + 2 * m_padding + 6);
    }
    if (m_images[kActiveOff] && m_images[kActiveOn]) {
        RebuildBitmap(kActiveOff);
        RebuildBitmap(kActiveOn);
    }
    if (m_images[kDisabled])
        RebuildBitmap(kDisabled);
}

void CGUIButton::SetStateAndNotify(bool on)
{
    SetState(on);
    m_pressed = false;
    // SetState alone sends no application message. Passing `this` as the sender lets Receive skip
    // the button's own message.
    SendAppMessage(m_event, on ? 1 : 0, this);
}

// Does not mark the button dirty; Update notices that the shown state differs from the drawn one.
void CGUIButton::SetState(bool on)
{
    const bool changed = on != m_state;
    m_state = on;
    if (changed && IsOutputMapped())
        UpdateOutputState();
}

void CGUIButton::SetFlashing(bool on)
{
    if (on == m_flashing)
        return;
    m_flashing = on;
    UpdateOutputState();
}

void CGUIButton::SetFlashPhase(bool lit)
{
    m_flashPhase = lit;
    if (IsOutputMapped())
        UpdateOutputState();
}

void CGUIButton::UpdateOutputState()
{
    if (!IsOutputMapped())
        return;
    // Disabled takes precedence over on and off.
    SetOutputState(m_disabled ? kMIDIOutDim : ShownState() ? kMIDIOutOn : kMIDIOutOff);
}

void CGUIButton::OnOutput(UserIO_MessageData* record)
{
    if (!record)
        return;
    // Redrawn only when the look changes: a repeated value costs no drawing.
    const bool shown = ShownState(), flashing = m_flashing, disabled = m_disabled;
    const int v = record->GetInt();
    // With its own value the button is a choice among several: with userio_value 3 it is on for 3
    // and off for everything else. Without one, 1 is on, 2 flashes, 3 disables and other values
    // mean off. A 2 leaves the on and disabled states as they were.
    if (m_userioValue >= 0) {
        SetState(v == m_userioValue);
    } else if (v == 2) {
        SetFlashing(true);
    } else {
        SetFlashing(false);
        SetState(v == 1);
        SetDisabled(v == 3);
    }
    if (ShownState() != shown || m_flashing != flashing || m_disabled != disabled)
        SetDirty(true);
}

// Returns true when a user-input record is configured, and callers then leave their own state
// change and application message out. Events, decks and flags are copied from that template into a
// new record for each press.
bool CGUIButton::SendUserIOValue(bool fromMIDI, bool pressed, uint32_t modifiers)
{
    if (!m_userIO)
        return false;
    // Without an output to report the state back, a momentary button has to show the press itself.
    // Other buttons wait for OnOutput.
    if ((!m_output || m_output->GetOutputId() == -1) && m_momentary) {
        m_state = pressed;
        SetDirty(true);
    }
    if (!pressed && m_userioValue != -1)
        return true;  // a button with its own value sends nothing on release
    auto* record = new UserIO_IntMessageData;
    const UserIO_MessageData& t = *m_userIO;
    record->event = t.event;
    record->ctrlEvent = t.ctrlEvent;
    record->ctrlShiftEvent = t.ctrlShiftEvent;
    record->ctrlAltEvent = t.ctrlAltEvent;
    record->deck = t.deck;
    record->deckSet = t.deckSet;
    record->property = t.property;
    record->changed = t.changed;
    record->absolute = t.absolute;
    record->divisor = 1;
    // Without its own value a button sends 1 on press and 0 on release; with userio_value 3 it
    // sends 3 on press, and the release has already returned above.
    record->value = pressed ? (m_userioValue == -1 ? 1 : m_userioValue) : 0;
    int event = t.event;
    // Control with Shift is tested first because it also satisfies the Control test. If no event
    // is set for the pair, the Control event is used, then the plain one.
    if ((modifiers & kModControl) && (modifiers & kModShift) && t.ctrlShiftEvent)
        event = t.ctrlShiftEvent;
    else if ((modifiers & kModControl) && t.ctrlEvent)
        event = t.ctrlEvent;
    // MIDI input is posted rather than sent, unless the button is marked thread safe or the event
    // counts as immediate. Mouse input is sent directly.
    if (m_threadSafe || !fromMIDI || IsImmediateControllerEvent(event))
        SendUserIOMessage(event, record);
    else
        PostUserIOMessage(event, record);
    return true;
}

void CGUIButton::SetDisabled(bool disabled)
{
    if (disabled != m_disabled)
        SetDirty(true);
    m_disabled = disabled;
    // The output is refreshed even when the flag did not change.
    if (IsOutputMapped())
        UpdateOutputState();
}

void CGUIButton::SetDisabled(bool disabled, const char16_t* message)
{
    SetDisabledMessage(message);
    SetDisabled(disabled);
}

void CGUIButton::SetTextBackgroundColor(uint32_t colour)
{
    m_textBackground = colour;
    // Cutting the tie to the profile row keeps a later kUpdateColors message from replacing this
    // colour.
    m_textColourRows[kTextBackgroundRow] = -1;
    SetDirty(true);
}

void CGUIButton::SetText(const char16_t* text)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    const std::u16string next = text ? text : u"";
    if (next == m_text)
        return;
    m_text = next;
    SetDirty(true);
}

std::u16string CGUIButton::GetText()
{
    // The text is returned as a copy, because a reference would outlive the lock.
    std::lock_guard<std::mutex> lock(m_textLock);
    return m_text;
}

void CGUIButton::SetTextColor(uint32_t rgb)
{
    m_textColour = rgb;
    SetDirty(true);
}

void CGUIButton::SetTextOnColor(uint32_t rgb)
{
    m_textOnColour = rgb;
    SetDirty(true);
}

void CGUIButton::SetBackgroundColor(uint32_t colour)
{
    m_background = colour;
    for (int i = 0; i < kDisabled; ++i)
        if (m_bitmaps[i])
            m_bitmaps[i]->SetBackground(colour);
    SetDirty(true);
}

void CGUIButton::DrawImage(int x, int y)
{
    if (m_hasImages)
        DrawBitmap(this, m_bitmaps[ImageIndex()].get(), x, y, 0);
    SaveDrawnState();
}

void CGUIButton::Draw()
{
    if (m_takesUpSpace) {
        if (m_hasImages && m_bounds.Width() > 0 && m_bounds.Height() > 0) {
            // The on or off bitmap gives the size used for centring, even when ImageIndex picks
            // another one to draw.
            COffscreenBitmap* shown = m_bitmaps[ShownState() ? kOn : kOff].get();
            const int w = shown ? shown->GetWidth() : 0;
            const int h = shown ? shown->GetHeight() : 0;
            DrawImage(m_bounds.left + (m_bounds.Width() - w) / 2, m_bounds.top + (m_bounds.Height() - h) / 2);
        }
        std::unique_lock<std::mutex> lock(m_textLock, std::try_to_lock);
        if (lock.owns_lock() && !m_text.empty()) {
            // On: the on background when one is given (a lit button), else the off one.
            const bool on = ShownState() && !m_disabled;
            // A top byte of 0xFF stands for "no colour". An on background of that kind gives way
            // to the off background, and if that has none either, nothing is filled and the
            // picture stays visible behind the text.
            const uint32_t back = on && (m_textOnBackground >> 24) != 0xFF ? m_textOnBackground : m_textBackground;
            if ((back >> 24) != 0xFF)
                FillRectWithColour(m_bounds, back & 0xFFFFFF);
            uint32_t ink = on ? m_textOnColour : m_textColour;
            // Disabled: the text half-way to its background, readable but plainly out of use.
            if (m_disabled && (back >> 24) != 0xFF)
                ink = BlendColour(ink, back, 0.5);
            const RGBColor fore = Colour(ink);
            SetColors(&fore, nullptr);
            const int saved = GetTextStyle();
            SetTextStyle(m_font);
            CBigRect r = m_bounds;
            r.left += m_padding + 3;
            r.right -= m_padding + 3;
            DrawTextInRect(r, m_text.c_str(), m_alignment);
            SetTextStyle(saved);
        }
    }
    SaveDrawnState();
    SetDirty(false);
}

// Despite the name nothing is painted here: the button is marked dirty, and the next Run draws it.
void CGUIButton::DrawNow()
{
    if (!IsAttached() || !IsVisible())
        return;
    SetDirty(true);
}

// A disabled button only shows its message, if it has one, in the status bar. One with a
// user-input record sends that and stops. Otherwise the press flips the state, or sets it for a
// down-only button, before any message goes out.
bool CGUIButton::MouseDown(const GUIPoint*, uint32_t modifiers)
{
    if (m_disabled) {
        if (!m_disabledMessage.empty() && gStatusBarManager)
            gStatusBarManager->AddMessage(m_disabledMessage.c_str(), false, 0, 3000);
        return false;
    }
    if (SendUserIOValue(false, true, modifiers))
        return false;
    m_pressed = true;
    if (!m_takesUpSpace)
        return false;
    SetState(m_downOnly ? true : !m_state);
    m_inside = true;
    if (m_broadcastDown || m_momentary || m_downOnly || m_mouseDownOnly) {
        DrawNow();
        // The value sent on press is the modifier bits; MouseUp sends the state instead.
        SendAppMessage(GetEvent(modifiers), static_cast<intptr_t>(modifiers), this);
    }
    return false;
}

bool CGUIButton::MouseDrag(const GUIPoint* point)
{
    if (m_disabled || m_userIO)
        return false;
    const bool inside = HitTest(point);
    const bool before = m_state;
    // Crossing the edge can turn a button on but not off. A toggle that the press switched off
    // goes back on when the pointer leaves, while one that the press switched on stays on.
    if (!m_state && !m_mouseDownOnly && inside != m_inside)
        SetState(true);
    m_inside = inside;
    if (m_downOnly)
        SetState(true);
    if (before != m_state)
        DrawNow();
    return false;
}

bool CGUIButton::MouseUp(const GUIPoint*, uint32_t modifiers)
{
    if (m_disabled || SendUserIOValue(false, false, modifiers))
        return false;
    m_pressed = false;
    if (!m_takesUpSpace)
        return false;
    if (m_momentary)
        SetState(false);
    // A down-only button stays on and returns here, so "broadcast_mouse_up" has no effect on it.
    if (m_downOnly) {
        SetState(true);
        return false;
    }
    DrawNow();
    if (m_broadcastUp)
        SendAppMessage(GetEvent(modifiers), m_state ? 1 : 0, this);
    return false;
}

bool CGUIButton::HitTest(const GUIPoint* point)
{
    if (!m_takesUpSpace || !m_bounds.Contains(*point))
        return false;
    if (!m_round)
        return true;
    // Round buttons test against a circle whose diameter is the longer side. Distances are doubled
    // to avoid half pixels at the centre. On a 20 by 20 button at 0,0 the point 10,2 gives 16 * 16
    // = 256, below 400 and inside; 1,1 gives 324 + 324 = 648 and is outside.
    const int64_t w = m_bounds.Width(), h = m_bounds.Height();
    const int64_t dv = 2 * (point->v - m_bounds.top) - h;
    const int64_t dh = 2 * (point->h - m_bounds.left) - w;
    const int64_t m = std::max(w, h);
    return dv * dv + dh * dh < m * m;
}

void CGUIButton::Update()
{
    if (ShownState() != m_drawnState) {
        SetDirty(true);
        // A hidden button is not drawn, so its state is recorded here; otherwise it would be
        // marked dirty on each Update.
        if (!IsVisible())
            SaveDrawnState();
    }
    if (m_flashing || m_blinkCount != 0) {
        const uint32_t period = m_flashPeriod ? m_flashPeriod : 500;
        // The phase comes from the clock, not from a start time, so buttons with the same period
        // flash in step. With a period of 500, 600 ms is lit (100 is below 250) and 300 ms is not.
        const bool lit = (GetMilliseconds() % period) < period / 2;
        if (lit != m_flashPhase) {
            SetFlashPhase(lit);
            // The count is of phase changes, not full blinks: 4 gives two on and off cycles. A
            // negative count is not reduced and keeps blinking.
            if (m_blinkCount > 0)
                --m_blinkCount;
            SetDirty(true);
        }
    }
}

void CGUIButton::SetFocus(bool focus)
{
    if (focus != m_active)
        SetDirty(true);
    m_active = focus;
}

bool CGUIButton::CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    return m_canDrop || CGUIElement::CanAcceptDrop(drag, point);
}

bool CGUIButton::Drop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!m_canDrop)
        return CGUIElement::Drop(drag, point);
    // The drag object travels as the message value, so receivers must cast it back to a pointer.
    SendAppMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(drag), this);
    return true;
}

void CGUIButton::DragEnter(CGUIDragonDrop*, const GUIPoint*)
{
    if (!m_canDrop)
        return;
    // The state from before the drag is saved, so DragLeave can restore it and a button that was
    // already on stays on.
    m_dragSaved = m_state;
    if (!m_state) {
        SetState(true);
        DrawNow();
    }
}

void CGUIButton::DragLeave(CGUIDragonDrop*, const GUIPoint*)
{
    if (m_canDrop && m_state) {
        SetState(m_dragSaved);
        DrawNow();
    }
}

void CGUIButton::MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message)
{
    // With a user-input record any value above 0 is a press, and the half-way rule below does not
    // apply.
    if (SendUserIOValue(true, value > 0.0f, modifiers))
        return;
    // A disabled momentary button goes on following its state below, but sends no message.
    if (m_disabled && !m_momentary)
        return;
    // A note-on of any velocity presses; a controller change (or a pitch wheel) presses from its half
    // way up, so a fader or a pressure pad mapped to a button does not press at its first step.
    const bool noteOn = message != nullptr && message->kind == 0x9;
    // A controller at 0.3 does not press and at 0.5 it does, while a note-on at 0.01 already
    // presses. A note-on with value 0 counts as a release.
    const bool down = noteOn ? value != 0.0f : value >= 0.5f;
    // A toggle ignores a release that had no press, so a fader moving below half way sends
    // nothing.
    if (!m_momentary && !down && !m_pressed)
        return;
    m_pressed = down;
    if (down)
        modifiers |= kModMousePressed;
    if (down) {
        if (m_momentary) {
            // Armed once per hold: further press values while held must not restart the wait
            // before repeating. -1 means no repeat time has been set yet.
            if (m_repeat && !m_repeatArmed) {
                m_repeatArmed = true;
                m_pressTime = GetMilliseconds();
                m_lastRepeat = -1;
            }
            SetState(true);
        } else {
            // A toggle changes on the press; its release below leaves the state alone and at most
            // sends a message.
            SetState(m_downOnly ? true : !GetState());
        }
        if (!m_disabled)
            SendControlMessage(modifiers, GetState() ? 1 : 0);
    } else if (m_momentary) {
        if (m_repeat && m_repeatArmed) {
            m_repeatArmed = false;
            m_lastRepeat = -1;
        }
        SetState(false);
        if (m_broadcastUp && !m_disabled)
            SendControlMessage(modifiers, GetState() ? 1 : 0);
    } else if (m_broadcastUp && !m_disabled) {
        SendControlMessage(modifiers, GetState() ? 1 : 0);
    }
    if (IsAttached() && IsVisible())
        SetDirty(true);
}

void CGUIButton::MIDIStep(int32_t direction, uint32_t)
{
    if (direction == 0) {
        if (SendUserIOValue(true, true, 0))
            return;
        SetState(true);
    } else if (direction == 1) {
        // Direction 1 is a release for a momentary button, but another press for a toggle.
        if (SendUserIOValue(true, !m_momentary, 0))
            return;
        SetState(false);
    } else {
        return;
    }
    if (IsAttached() && IsVisible())
        SetDirty(true);
    SendControlMessage(0, GetState() ? 1 : 0);
}

void CGUIButton::Attach(CGUILayoutContainer* container) { CGUITaskElement::Attach(container); }

void CGUIButton::Detach(CGUILayoutContainer* container)
{
    // A repeat button keeps its task: a MIDI hold goes on repeating while its screen is hidden.
    if (m_repeat)
        CGUIElement::Detach(container);
    else
        CGUITaskElement::Detach(container);
}

void CGUIButton::Run()
{
    CGUITaskElement::Run();
    if (!m_repeat || !m_repeatArmed)
        return;
    const uint32_t now = GetMilliseconds();
    // Repeating starts more than 250 ms after the press. The first pass after that only notes the
    // time, and messages then follow more than 25 ms apart: passes at 260 and 286 ms after the
    // press send the first message at 286.
    if (MillisecondsBetween(m_pressTime, now) <= 250)
        return;
    if (m_lastRepeat == -1) {
        m_lastRepeat = now;
    } else if (now - uint32_t(m_lastRepeat) > 25) {
        m_lastRepeat = now;
        SendControlMessage(0, 1);
    }
}

float CGUIButton::GetUrgency(uint32_t now)
{
    const float base = CGUITaskElement::GetUrgency(now);
    if (!m_repeat)
        return base;
    // The base gives -10 when there is nothing to draw. A repeat button is lifted to at least 0,
    // and by 1 more while held, so its task still gets its turn when hidden.
    return std::max(0.0f, base) + (m_repeatArmed ? 1.0f : 0.0f);
}

bool CGUIButton::Receive(int message, intptr_t value, void* sender)
{
    // The button's own message is taken as handled but does not set the state again. kUnknown
    // means no event, and must not match a message.
    if (message == m_event && m_event != kUnknown) {
        if (sender != this)
            SetState(value != 0);
        return true;
    }
    if (message == kUpdateColors) {
        for (int i = 0; i < kImageCount; ++i) {
            if (m_imageNames[i].empty())
                continue;
            // The same name can stand for a different picture in the new profile, so each one is
            // looked up again.
            m_images[i] = FindSkinImage(m_imageNames[i].c_str());
            RebuildBitmap(i);
        }
        if (m_colourIndex != -1)
            SetBackgroundColor(CColorManager::GetColor(m_colourIndex));
        uint32_t* const texts[kTextRowCount] = {&m_textColour, &m_textOnColour, &m_textBackground, &m_textOnBackground};
        // Masking clears the top byte, so a profile colour is never taken for "no colour" in Draw.
        // Rows of -1 keep the colour that was set directly.
        for (int i = 0; i < kTextRowCount; ++i)
            if (m_textColourRows[i] != -1)
                *texts[i] = CColorManager::GetColor(m_textColourRows[i]) & 0xFFFFFF;
        SetDirty(true);
        return false;
    }
    return false;
}

bool CGUIButton::ReadPreference(const char16_t* key, int persist)
{
    int32_t value = 0;
    // A missing preference leaves the state as it was, and the caller learns of it from the
    // result.
    if (!key || !GetPreferenceInt32(key, &value, persist))
        return false;
    SetState(value != 0);
    return true;
}

bool CGUIButton::WritePreference(const char16_t* key, int persist)
{
    if (!key)
        return false;
    SetPreferenceInt32(key, GetState() ? 1 : 0, persist);
    SynchronizePreferences();
    return true;
}

void CGUIButton::HideAndErase()
{
    Hide();
    // A copy is enlarged by one pixel to the right and below, so the button's own bounds stay
    // intact.
    CBigRect r = m_bounds;
    r.right += 1;
    r.bottom += 1;
    DrawParentBackground(&r);
}

// ---- CGUIMessageBox ----

CGUIMessageBox::CGUIMessageBox(int count, const char16_t* const* names, const char16_t* const* values)
{
    SetAttributes(count, names, values);
}

CGUIMessageBox::CGUIMessageBox(const char16_t* text)
{
    SetMessage(text);
    FitWidth();
}

CGUIMessageBox::~CGUIMessageBox()
{
    if (m_colourRegistered && gMessageDispatcher)
        UnregisterFromAppMessage(kUpdateColors, this);
}

void CGUIMessageBox::RegisterForColours()
{
    if (m_colourRegistered)
        return;
    m_colourRegistered = true;
    RegisterForAppMessage(kUpdateColors, this);
}

void CGUIMessageBox::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // While this flag is up, SetSize does not treat a size as fixed from outside, so attribute
    // handling in the base leaves the box free to fit its text.
    m_sizingItself = true;
    CGUIElement::SetAttributes(count, names, values);
    m_sizingItself = false;
    static const char16_t* const kLines[4] = {u"left_line", u"right_line", u"top_line", u"bottom_line"};
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        if (Is(name, u"message")) {
            SetMessage(value);
        } else if (Is(name, u"message_color")) {
            m_textColour = CColorManager::ParseColor(value);
            m_textColourIndex = CColorManager::FindColor(value);
        } else if (Is(name, u"background")) {
            m_background = CColorManager::ParseColor(value);
            m_backgroundIndex = CColorManager::FindColor(value);
            if (m_backgroundIndex != -1)
                RegisterForColours();
        } else if (Is(name, u"draw_background")) {
            m_parentBackground = !AttributeIsTrue(value);
        } else if (Is(name, u"padding")) {
            m_padding = AttributeToInt(value);
        } else if (Is(name, u"font")) {
            m_font = GetFontIndex(value);
        } else if (Is(name, u"halign")) {
            if (Is(value, u"RIGHT"))
                m_alignment = 6;
            else if (Is(value, u"CENTER"))
                m_alignment = 12;
            else if (Is(value, u"LEFT"))
                m_alignment = 5;
        } else if (Is(name, u"border")) {
            m_border = AttributeIsTrue(value);
        } else if (Is(name, u"border_color")) {
            m_borderColour = CColorManager::ParseColor(value);
        } else {
            for (int k = 0; k < 4; ++k)
                if (Is(name, kLines[k])) {
                    // Bits follow the order of kLines: left 1, right 2, top 4, bottom 8. Draw
                    // tests the same values, so the two must change together.
                    if (AttributeIsTrue(value))
                        m_borderLines |= 1 << k;
                    else
                        m_borderLines &= ~(1 << k);
                }
        }
    }
    if (m_textColourIndex != -1)
        RegisterForColours();
    bool bound = false;
    for (int i = 0; i < count; ++i)
        bound = bound || (names[i] && (Is(names[i], u"message_io") || Is(names[i], u"userio_output")));
    if (bound) {
        if (!m_output)
            m_output = std::make_unique<OutputView>(this);
        m_output->SetOutputAttributes(count, names, values);
        // The id is kept apart because the view may be bound to other outputs too; OnOutput takes
        // text for this one only.
        const int id = m_output->AddOutputAttribute(u"message_io", count, names, values);
        if (id != -1)
            m_messageOutput = id;
    }
    FitWidth();
}

void CGUIMessageBox::OnOutput(UserIO_MessageData* record)
{
    if (record && record->kind == kUserIOStringKind && m_messageOutput != -1 && record->event == m_messageOutput)
        SetMessage(record->GetString());
}

bool CGUIMessageBox::HitTest(const GUIPoint* point)
{
    return WantsClick() && m_takesUpSpace && point && m_bounds.Contains(*point);
}

bool CGUIMessageBox::Receive(int message, intptr_t, void*)
{
    if (message != kUpdateColors)
        return false;
    if (m_textColourIndex != -1)
        m_textColour = CColorManager::GetColor(m_textColourIndex) & 0xFFFFFF;
    if (m_backgroundIndex != -1)
        m_background = CColorManager::GetColor(m_backgroundIndex);
    SetDirty(true);
    return false;
}

void CGUIMessageBox::SetMessage(const char16_t* text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const std::u16string next = text ? text : u"";
    if (next == m_text)
        return;
    // Only the text and a flag are stored under the lock. Measuring and asking for a layout wait
    // until Update calls FitWidth.
    m_text = next;
    m_textChanged = true;
    SetDirty(true);
}

std::u16string CGUIMessageBox::GetMessage()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_text;
}

void CGUIMessageBox::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    // A size given from outside fixes the width. FitWidth calls the base version directly so that
    // its own resizing does not count as one.
    if (!m_resizableH && !m_sizingItself)
        m_fixedWidth = true;
}

int32_t CGUIMessageBox::GetLayoutWidth()
{
    if (m_fixedWidth && !m_resizableH)
        return m_bounds.Width();
    const std::u16string text = GetMessage();
    const int saved = GetTextStyle();
    SetTextStyle(m_font);
    const int w = text.empty() ? 0 : GetTextWidth(text.c_str());
    SetTextStyle(saved);
    // The padding and 4 match the inset of padding + 2 per side in Draw. Text 80 wide with padding
    // 3 gives 80 + 6 + 4 = 90, unless the minimum is larger.
    return std::max(m_minWidth, w + 2 * m_padding + 4);
}

// Grows or shrinks the box to its text (with the minimum width as a floor) and asks the parent for a
// new layout when the size changed; a fixed width stays.
void CGUIMessageBox::FitWidth()
{
    m_textChanged = false;
    if (m_fixedWidth && !m_resizableH)
        return;
    const int width = GetLayoutWidth();
    const int h = GetTextStyleSize(m_font);
    // The present height is one of the lower limits, so the box can become narrower but not lower.
    const int height = std::max({m_minHeight, m_bounds.Height(), h + 2 * m_padding + 4});
    // A resizable box that is already wide enough keeps the width it was given.
    if (m_resizableH && m_bounds.Width() >= width)
        return;
    if (width != m_bounds.Width() || height != m_bounds.Height()) {
        CGUIElement::SetSize(width, height);
        if (m_parent)
            RequestLayout(true);
    }
}

void CGUIMessageBox::Update()
{
    bool changed;
    {
        // The lock is released before FitWidth, which reads the text through GetMessage and takes
        // the same mutex; holding it here would deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        changed = m_textChanged;
    }
    if (changed)
        FitWidth();
}

void CGUIMessageBox::Draw()
{
    if (!m_takesUpSpace) {
        SetDirty(false);
        return;
    }
    if (m_parentBackground || m_background == kTransparentBackground)
        DrawParentBackground(nullptr);
    else
        FillRectWithColour(m_bounds, m_background & 0xFFFFFF);
    const CBigRect& b = m_bounds;
    if (m_border) {
        const RGBColor line = Colour(m_borderColour);
        SetColors(&line, nullptr);
        // The right and bottom bounds lie just outside the box, so the last lines are drawn at
        // right - 1 and bottom - 1.
        if (m_borderLines & 4)
            DrawHorizontalLine(b.top, b.left, b.right - 1);
        if (m_borderLines & 1)
            DrawVerticalLine(b.left, b.top, b.bottom - 1);
        if (m_borderLines & 8)
            DrawHorizontalLine(b.bottom - 1, b.left, b.right - 1);
        if (m_borderLines & 2)
            DrawVerticalLine(b.right - 1, b.top, b.bottom - 1);
    }
    // Drawing works from a copy, so the lock is not held while the text is painted.
    const std::u16string text = GetMessage();
    if (!text.empty()) {
        const RGBColor fore = Colour(m_textColour);
        SetColors(&fore, nullptr);
        const int saved = GetTextStyle();
        SetTextStyle(m_font);
        CBigRect r = b;
        r.left += m_padding + 2;
        r.right -= m_padding + 2;
        DrawTextInRect(r, text.c_str(), m_alignment);
        SetTextStyle(saved);
    }
    SetDirty(false);
}
