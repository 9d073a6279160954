/*
 * Reads the shared tempo and which decks follow it, and paints both as a master clock or as one
 * small cell. The free functions at the top gather the values from the sync manager, the decoders
 * and the ghost velocity manager, and both widgets go through them. The widgets poll: Update
 * compares fresh values with the stored ones and marks the widget dirty on a difference, and Draw
 * paints and clears the mark. Values that Draw stores itself, the tempo and the deck mask,
 * therefore stay different until they have been painted.
 */
#include "screens/deck/gui_master_clock.h"

#include "bus/app_message_ids.h"
#include "deck/deck_manager.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "deck/velocity_manager.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "screens/deck/deck_widget_support.h"

#include <cmath>
#include <string_view>

namespace {

CTurntableDecoder* DeckDecoder(int deck)
{
    CVirtualPlayerManager* manager = GetDeckPlayerManager();
    return manager ? manager->GetDecoder(deck) : nullptr;
}

CVelocityManager* Master() { return CVelocityManager::GetGhost(); }

// The sync manager's elected tempo master, when sync has one: the SYNC buttons put decks in sync
// there, and the master tempo they follow is its tempo.
CSyncManager* ElectingSync()
{
    CSyncManager* sync = GetGlobalSyncManager();
    // A master without a tempo above 0 counts as none, so MasterTempo falls back to the velocity
    // manager.
    return sync && sync->GetTempoMaster() && sync->GetMasterTempo() > 0.0 ? sync : nullptr;
}

// A deck takes part in sync (armed or engaged) or follows the master velocity manager.
bool FollowsMaster(CTurntableDecoder* decoder)
{
    return decoder &&
           (decoder->GetSyncState() > CSyncableObject::kStateOff || decoder->GetVelocityManager().IsLinkedToMaster());
}

}  // namespace

double MasterTempo()
{
    if (CSyncManager* sync = ElectingSync())
        return sync->GetMasterTempo();
    CVelocityManager* master = Master();
    return master ? master->GetPitchedBPM() : 0.0;
}

bool IsDeckLinkedToMaster(int deck) { return FollowsMaster(DeckDecoder(deck)); }

int LinkedPlayerCount()
{
    CVelocityManager* master = Master();
    // A deck can be both in sync and linked; the loop below adds only those that are not linked,
    // so that none counts twice. With decks 1 and 2 linked and decks 2 and 3 in sync, the count is
    // 2 + 1 = 3.
    int count = master ? master->GetLinkedCount() : 0;
    // Decks in sync that do not follow the master velocity manager count as well.
    for (int deck = 0; deck < CDeckManager::kDeckCount; ++deck) {
        CTurntableDecoder* decoder = DeckDecoder(deck);
        if (decoder && decoder->GetSyncState() > CSyncableObject::kStateOff &&
            !decoder->GetVelocityManager().IsLinkedToMaster())
            ++count;
    }
    return count;
}

CGUIMasterClock::CGUIMasterClock()
{
    NameTask(this, u"CGUIMasterClock");
    m_minWidth = 110;
    m_minHeight = 50;
}

CGUIMasterClock::CGUIMasterClock(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIMasterClock()
{
    SetAttributes(count, names, values);
}

// Bit n stands for deck index n: decks 1 and 3 following give 1 + 4 = 5.
unsigned CGUIMasterClock::CurrentMask() const
{
    unsigned mask = 0;
    for (int deck = 0; deck < CDeckManager::kDeckCount; ++deck)
        if (IsDeckLinkedToMaster(deck))
            mask |= 1u << deck;
    return mask;
}

void CGUIMasterClock::Update()
{
    // The exact comparison works because m_tempo is a plain copy of an earlier MasterTempo result;
    // even a change too small for two decimals marks the clock dirty.
    if (!IsDirty() && (MasterTempo() != m_tempo || CurrentMask() != m_mask))
        SetDirty(true);
}

void CGUIMasterClock::Draw()
{
    m_tempo = MasterTempo();
    m_mask = CurrentMask();
    DrawParentBackground(&m_bounds);
    const CBigRect& b = m_bounds;
    DrawStyledText(b, FormatText("%.2f", m_tempo), 4, 0, 12);
    // Each square is 14 by 14 pixels, and the array order is the deck order, which lets the index
    // i pick the mask bit and the number below.
    const CBigRect squares[4] = {
        CBigRect(b.left + 2, b.top + 2, b.left + 16, b.top + 16),          // deck 1
        CBigRect(b.left + 2, b.bottom - 15, b.left + 16, b.bottom - 1),    // deck 2
        CBigRect(b.right - 15, b.top + 2, b.right - 1, b.top + 16),        // deck 3
        CBigRect(b.right - 15, b.bottom - 15, b.right - 1, b.bottom - 1),  // deck 4
    };
    // Decks 1 and 3 (the top squares) are left-hand decks and take the left deck colour, which is deck
    // A's; decks 2 and 4 take the right deck colour, deck B's.
    const uint32_t top = SkinColour(u"kRGBLeftDeckText"), bottom = SkinColour(u"kRGBRightDeckText");
    // Filled before the lines: the right-hand and lower squares reach one pixel into the two-pixel
    // frame, and the lines drawn next cover that edge.
    for (int i = 0; i < 4; ++i)
        FillRectWithColour(squares[i], (i % 2 == 0) ? top : bottom);
    auto line = [](int l, int t, int r, int bt) { FillRectWithColour(CBigRect(l, t, r, bt), 0); };
    line(b.left, b.top, b.right, b.top + 2);
    line(b.left, b.bottom - 2, b.right, b.bottom);
    line(b.left, b.top, b.left + 2, b.bottom);
    line(b.right - 2, b.top, b.right, b.bottom);
    line(b.left + 16, b.top, b.left + 18, b.bottom);
    line(b.right - 16, b.top, b.right - 14, b.bottom);
    line(b.left, b.top + 16, b.left + 18, b.top + 18);
    line(b.right - 16, b.top + 16, b.right, b.top + 18);
    for (int i = 0; i < 4; ++i) {
        const uint32_t square = (i % 2 == 0) ? top : bottom;
        // With m_mask 5 the numbers 1 and 3 are black, while 2 and 4 take the colour of their
        // square scaled by 1.2.
        const uint32_t colour = (m_mask & (1u << i)) ? 0 : ScaleColour(square, 1.2);
        DrawStyledText(squares[i], FormatText("%d", i + 1), 1, colour, 12);
    }
    SetDirty(false);
}

CGUIMasterTempoInfoDisplay::CGUIMasterTempoInfoDisplay() { NameTask(this, u"CGUIMasterTempoInfoDisplay"); }

CGUIMasterTempoInfoDisplay::CGUIMasterTempoInfoDisplay(int count, const char16_t* const* names,
                                                       const char16_t* const* values)
    : CGUIMasterTempoInfoDisplay()
{
    SetAttributes(count, names, values);
}

void CGUIMasterTempoInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Both bases see the whole list before the loop picks the names that belong to this cell. An
    // unknown display_type leaves the type as it was.
    CGUITaskElement::SetAttributes(count, names, values);
    CDeckComponent::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        const std::u16string_view n(names[i] ? names[i] : u"");
        const std::u16string_view v(values[i] ? values[i] : u"");
        if (n == u"display_type") {
            if (v == u"kMTInfoDisplayDeck")
                m_type = kDeck;
            else if (v == u"kMTInfoDisplaySync")
                m_type = kSync;
            else if (v == u"kMTInfoDisplayBPM")
                m_type = kBPM;
            else if (v == u"kMTInfoDisplayClock")
                m_type = kClock;
        } else if (n == u"background") {
            m_background = CColorManager::ParseColor(values[i]);
        } else if (n == u"autotempo_color") {
            m_autoTempo = CColorManager::ParseColor(values[i]);
        } else if (n == u"sync_color") {
            m_sync = CColorManager::ParseColor(values[i]);
        } else if (n == u"halign") {
            m_alignment = v == u"RIGHT" ? 6 : (v == u"CENTER" ? 12 : 5);
        } else if (n == u"font") {
            m_font = GetFontIndex(values[i]);
        } else if (n == u"header_font") {
            m_headerFont = GetFontIndex(values[i]);
        } else if (n == u"min_height") {
            // Draw takes the height of its text area from this value, not from the lower edge of
            // the bounds, so it also moves the clock squares.
            m_minHeight = AttributeToInt(values[i]);
        }
    }
}

bool CGUIMasterTempoInfoDisplay::MouseDown(const GUIPoint*, uint32_t)
{
    // Value 1 shows the master clock in the cell's place; 0 would bring this cell back.
    PostAppMessage(kDisplayMasterClock, 1, this);
    return true;
}

void CGUIMasterTempoInfoDisplay::Update()
{
    // m_state means something else for each type: 0, 2 or 3 for the deck cell, the number of
    // linked players for the sync and clock cells. The BPM cell does not use it and returns early.
    // A deck cell without a decoder keeps its last state.
    int state = m_state;
    switch (m_type) {
    case kDeck:
        if (CTurntableDecoder* decoder = GetTurntableDecoder()) {
            if (!FollowsMaster(decoder))
                state = 0;
            else
                state = (decoder->GetSyncState() == 5) ? 3 : 2;
        }
        break;
    case kSync:
        state = LinkedPlayerCount();
        break;
    case kBPM:
        if (MasterTempo() != m_lastBPM)
            SetDirty(true);
        return;
    case kClock: {
        state = LinkedPlayerCount();
        if (state != 0)
            if (CVelocityManager* master = Master())
                if (CBeatGridHolder* holder = master->GetBeatGridHolder()) {
                    if (CBeatGrid* grid = holder->LockGrid()) {
                        // Rounding down, not towards 0, keeps the beats before beat 0 even in
                        // length: -0.5 becomes -1 and lights square 3, where a plain cast would
                        // give 0 and stretch that beat to twice its length. The grid stays locked
                        // only for this one read.
                        const int beat = int(std::floor(grid->GetBeatAtPosition(master->GetPosition())));
                        holder->UnlockGrid();
                        if (beat != m_beat) {
                            m_beat = beat;
                            SetDirty(true);
                        }
                    }
                }
        break;
    }
    default:
        break;
    }
    if (state != m_state) {
        m_state = state;
        SetDirty(true);
    }
}

void CGUIMasterTempoInfoDisplay::Draw()
{
    uint32_t fill = m_background;
    if (m_type == kDeck && m_state == 3)
        fill = m_sync;
    else if (m_type == kDeck && m_state == 2)
        fill = m_autoTempo;
    FillRectWithColour(m_bounds, fill);
    const CBigRect area(m_bounds.left + 5, m_bounds.top + 1, m_bounds.right - 5, m_bounds.top + m_minHeight);
    const CBigRect header(area.left, area.top, area.right, area.top + 12);
    // With a top of 0 and the default height of 30 the header spans 1 to 13 and the value 11 to
    // 30, overlapping by two pixels.
    const CBigRect value(area.left, area.top + 10, area.right, area.bottom);
    switch (m_type) {
    case kDeck:
        if (GetDeckIndex() >= 0) {
            // The number's first digit only (deck 10 shows "1").
            const std::u16string number = FormatText("%d", GetDeckIndex() + 1).substr(0, 1);
            DrawStyledText(area, number, m_font, m_state != 0 ? 0 : 0xFFFFFF, m_alignment);
        }
        break;
    case kSync:
        DrawStyledText(header, u"SYNC", m_headerFont, m_header, m_alignment);
        DrawStyledText(value, m_state != 0 ? u"ON" : u"OFF", m_font, 0xFFFFFF, m_alignment);
        break;
    case kBPM:
        m_lastBPM = MasterTempo();
        DrawStyledText(header, u"MASTER BPM", m_headerFont, m_header, m_alignment);
        DrawStyledText(value, FormatText("%.2f", m_lastBPM), m_font, 0xFFFFFF, m_alignment);
        break;
    case kClock: {
        DrawStyledText(header, u"CLOCK", m_headerFont, m_header, m_alignment);
        // The four squares stand at the inner fifths: an area 100 wide starting at 0 puts them at
        // 20, 40, 60 and 80. While no player is linked GetLitSquare gives -1, which matches no i,
        // so all four stay grey.
        const int w = area.Width() / 5;
        const int centre = (area.top + area.bottom) / 2;
        for (int i = 0; i < 4; ++i) {
            const int x = area.left + (i + 1) * w;
            FillRectWithColour(CBigRect(x, centre + 4, x + 4, centre + 8), i == GetLitSquare() ? 0xFFFFFF : 0x333333);
        }
        break;
    }
    default:
        break;
    }
    SetDirty(false);
}
