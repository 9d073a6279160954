/*
 * Lights a round lamp when a trigger arrives and lets it go dark over five periods of one second.
 * The atomic count m_lit links the threads: a trigger sets it to five, GetUrgency lowers it by the
 * periods that have passed and marks the widget dirty, and Draw picks the colour from it. Draw
 * then stores the count it used in m_shown, which GetUrgency compares at its next poll. The
 * destructor appends the totals to a log that is first kept below a size limit.
 */
#include "screens/deck/gui_hold_indicator.h"

#include "bus/app_message_ids.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "gui/color_manager.h"
#include "gui/layout_manager.h"
#include "screens/deck/deck_widget_support.h"

#include <cmath>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr const char16_t* kLogName = u"DropoutCount.log";

// Starts the log over once it has grown past the limit (it is only ever appended to otherwise).
void LimitLog()
{
    const CWideString folder = GetSupportFolderPath();
    char* utf8 = folder.ToUTF8();
    if (!utf8)
        return;
    // This narrow spelling must stay equal to kLogName, because the size is measured on this path
    // while the log calls get the other constant.
    const std::string path = std::string(utf8) + "/DropoutCount.log";
    // The UTF-8 buffer is freed here, once the string holds its own copy.
    delete[] utf8;
    struct stat st {};
    // A stat that fails, as before the first log exists, leaves things alone; 65536 bytes are
    // still kept and 65537 start the log over.
    if (stat(path.c_str(), &st) == 0 && st.st_size > CGUIHoldIndicator::kLogLimitBytes)
        CreateLogFile(kLogName);
}

}  // namespace

CGUIHoldIndicator::CGUIHoldIndicator() { Init(); }

CGUIHoldIndicator::CGUIHoldIndicator(int count, const char16_t* const* names, const char16_t* const* values)
{
    Init();
    SetAttributes(count, names, values);
}

void CGUIHoldIndicator::Init()
{
    NameTask(this, u"CGUIHoldIndicator");
    m_periodStart = GetMilliseconds();
}

CGUIHoldIndicator::~CGUIHoldIndicator()
{
    // The limit is applied before the totals are appended, since starting over afterwards would
    // wipe what was just written.
    LimitLog();
    const std::u16string name = GetName() ? std::u16string(GetName()) : std::u16string();
    AppendLogLine(name.c_str(), kLogName, true);
    AppendLogLine(FormatText("Total Unmasked Dropouts: %d", GetUnmaskedCount()).c_str(), kLogName, true);
    AppendLogLine(FormatText("Total Masked Dropouts: %d", GetMaskedCount()).c_str(), kLogName, true);
}

void CGUIHoldIndicator::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUITaskElement::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        const std::u16string_view n(names[i] ? names[i] : u"");
        const char16_t* v = values[i];
        if (n == u"indicator_size") {
            // The lamp is square and placed at the origin, so an indicator_size listed after a
            // message sets the width back to the square.
            const int s = AttributeToInt(v);
            SetBounds(0, 0, s, s);
        } else if (n == u"message") {
            if (!m_message.empty())
                m_bounds.right -= StyledTextWidth(m_message, 1) + 8;
            m_message = v ? v : u"";
            m_bounds.right = m_bounds.left + 2 * StyledTextWidth(m_message, 1) + 8;
        } else if (n == u"background") {
            m_idle = CColorManager::ParseColor(v);
        }
    }
    // Before its first trigger the lamp has the idle colour, which stays 0 when the layout gives
    // no background.
    m_lamp = m_idle;
}

void CGUIHoldIndicator::Trigger()
{
    // Stored and not added, so a burst of triggers holds the lamp no longer than five periods
    // after the last one.
    m_lit.store(kHoldCount, std::memory_order_relaxed);
    m_redPending.store(true, std::memory_order_relaxed);
    m_unmasked.fetch_add(1, std::memory_order_relaxed);
}

void CGUIHoldIndicator::TriggerMasked()
{
    if (gLayoutManager && gLayoutManager->GetCurrentScreen() == 2) {
        m_lit.store(kHoldCount, std::memory_order_relaxed);
        m_greenPending.store(true, std::memory_order_relaxed);
    }
    // Counted outside the screen test, so masked dropouts reach the log even where no lamp lights.
    m_masked.fetch_add(1, std::memory_order_relaxed);
}

float CGUIHoldIndicator::GetUrgency(uint32_t now)
{
    int lit = m_lit.load(std::memory_order_relaxed);
    // Coming from dark, the period restarts now and the first colour gets its full second; a
    // trigger on a lamp still lit joins the period already running.
    if (lit > 0 && m_shown == 0)
        m_periodStart = now;
    const uint32_t elapsed = MillisecondsBetween(m_periodStart, now);
    if (elapsed > kPeriodMs) {
        // A late poll catches up in whole periods: 2500 ms give n = 2, the count drops from 5 to
        // 3, and the remaining 500 ms stay in the current period.
        const uint32_t n = elapsed / kPeriodMs;
        m_periodStart += n * kPeriodMs;
        // A trigger on another thread between the load and the store is kept: only lower a count
        // that is still the one read.
        const int lowered = lit > int(n) ? lit - int(n) : 0;
        m_lit.compare_exchange_strong(lit, lowered, std::memory_order_relaxed);
        // Read again because a successful exchange leaves the old count in lit.
        lit = m_lit.load(std::memory_order_relaxed);
    }
    // At count 1 the fade needs a redraw at each poll; otherwise a redraw is due when the count
    // differs from the one last drawn.
    if (IsDirty() || lit == 1 || lit != m_shown)
        SetDirty(true);
    return CGUITaskElement::GetUrgency(now);
}

void CGUIHoldIndicator::Draw()
{
    if (m_bounds.left < 0 || m_bounds.top < 0)
        return;
    const int lit = m_lit.load(std::memory_order_relaxed);
    const uint32_t now = GetMilliseconds();
    bool paint = true;
    // During the first period the flags are only read, so repeated draws agree, and red, tested
    // last, wins over green.
    if (lit >= kHoldCount) {
        if (m_greenPending.load(std::memory_order_relaxed))
            m_lamp = kGreen;
        if (m_redPending.load(std::memory_order_relaxed))
            m_lamp = kRed;
    } else if (lit >= 2) {
        // Here the flags are taken and cleared: the first draw after the full count turns red to
        // amber, and later draws keep m_lamp as it is.
        if (m_greenPending.exchange(false, std::memory_order_relaxed))
            m_lamp = kGreen;
        if (m_redPending.exchange(false, std::memory_order_relaxed))
            m_lamp = kAmber;
    } else if (lit == 1) {
        // k runs from 0 to 255 across the period and m is its complement: 100 ms in, k = 25 and m
        // = 230.
        const uint32_t k = std::min<uint32_t>(MillisecondsBetween(m_periodStart, now), kPeriodMs) * 255 / kPeriodMs;
        const uint32_t m = 255 - k;
        uint32_t colour = 0;
        for (int shift : {16, 8, 0}) {
            // Times 257 widens a byte to 16 bits (255 becomes 65535), so the weighted sum shifted
            // right by 16 is a byte again and fits 32 bits.
            const uint32_t idle = ((m_idle >> shift) & 0xFF) * 257, current = ((m_lamp >> shift) & 0xFF) * 257;
            colour |= (((k * idle + m * current) >> 16) & 0xFF) << shift;
        }
        m_lamp = colour;
        // The disc is left out once m falls below 200, about 220 ms into the last period.
        paint = m >= 200;
    } else {
        m_lamp = m_idle;
        paint = false;
    }
    m_painted = paint;
    BeginOffscreenDraw();
    const uint32_t background = CColorManager::GetColor(0);
    FillRectWithColour(m_bounds, background);
    DrawParentBackground(&m_bounds);
    const int side = m_bounds.Height();
    if (paint && side > 0) {
        uint32_t* pixels = nullptr;
        int row = 0;
        if (GetPixelBuffer(&pixels, &row)) {
            const int r256 = (side - 1) * 128;  // radius in 1/256 pixel
            const int centre256 = (side - 1) * 128;
            // Rows and columns count from the buffer's own origin, not from the widget's place in
            // the window.
            for (int y = 0; y < side && y < m_bounds.Height(); ++y)
                for (int x = 0; x < side && x < m_bounds.Width(); ++x) {
                    const double dx = (x * 256 - centre256) / 256.0, dy = (y * 256 - centre256) / 256.0;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    const double r = r256 / 256.0;
                    uint32_t& p = pixels[size_t(y) * size_t(row) + size_t(x)];
                    if (d > r + 0.375) {
                        p = background;
                    } else if (d < r - 0.375) {
                        p = m_lamp;
                    } else {
                        // Across the soft edge w grows outwards, from 8191 at the inner limit
                        // through 32767 on the radius to 57343 at the outer limit.
                        const int w = int((d - r + 0.5) * 65535.0);
                        p = BlendColours(background, m_lamp, std::clamp(w, 0, 65535));
                    }
                }
        }
    }
    // The message stays for as long as the lamp is lit, through the fading last period too.
    if (!m_message.empty() && lit > 0)
        DrawStyledText(CBigRect(m_bounds.left + side + 8, m_bounds.top, m_bounds.right, m_bounds.bottom - 1), m_message,
                       1, CColorManager::GetColor(1), 5);
    EndOffscreenDraw();
    // The count read at the start is kept, not the present one, so a count that changed during the
    // draw still differs at the next poll.
    m_shown = lit;
    SetDirty(false);
}
