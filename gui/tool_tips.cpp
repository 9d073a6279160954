/*
 * Polls the mouse while help is on and draws a framed text box beside it whenever the widget
 * beneath has a tool tip. Each poll goes from the pointer position to the widget to its tip; the
 * tip is measured once, placed inside the screen bounds and painted into an overlay. Marked-up
 * lines are reduced to plain text plus bold and italic spans when they are built, so measuring and
 * drawing see only finished text. The box rectangle and the two showing/hidden flags are shared by
 * the show, draw and hide steps, and the rectangle must be set before drawing starts.
 */
#include "gui/tool_tips.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_element.h"
#include "gui/layout_manager.h"
#include "platform/window.h"

#include <algorithm>

CToolTipManager* gToolTipManager = nullptr;

namespace {

// The overlay owner of the tool-tip box.
constexpr int kToolTipOverlay = 0x54495053;  // 'TIPS'
// Space between the box edge and the text on each side; the 16 added to the box's width and height
// in ShowToolTip is twice this value, so change them together.
constexpr int kInset = 8;

// Folds ASCII letters only; any other character has to match exactly.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool EqualsIgnoringCase(const std::u16string& a, const char16_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    // Both strings must end together, otherwise "Song" would match "Songs".
    return i == a.size() && !b[i];
}

// A name the colour manager doesn't know gives black instead of an invalid index; the mask keeps
// the low 24 bits.
RGBColor Colour(const char16_t* name)
{
    RGBColor c;
    const int index = CColorManager::FindColor(name);
    IntToRGBColor(&c, index < 0 ? 0 : CColorManager::GetColor(index) & 0xFFFFFF);
    return c;
}

// Gives a null pointer for an empty list, to go with the count of zero passed beside it.
const int* Data(const std::vector<int>& v) { return v.empty() ? nullptr : v.data(); }

}  // namespace

// ---- CToolTipData ----

CToolTipData::CToolTipData(const char16_t* text, bool bold) : m_bold(bold) { ParseMarkup(text); }

// Positions are UTF-16 units in the tag-free text. Starts and lengths are parallel lists, so both
// must grow together.
void CToolTipData::AddBoldSpan(int start, int length)
{
    m_boldStarts.push_back(start);
    m_boldLengths.push_back(length);
}

void CToolTipData::AddItalicSpan(int start, int length)
{
    m_italicStarts.push_back(start);
    m_italicLengths.push_back(length);
}

// Works in two passes: self-closing tags first, while no span of this line is recorded, then
// pairs. "[b]x[i]y[/i][/b]" first records bold (0, 9) with the inner tags still counted; removing
// "[i]" and "[/i]" cuts that to (0, 2), and italic becomes (1, 1) on the text "xy".
void CToolTipData::ParseMarkup(const char16_t* markup)
{
    std::u16string s = markup ? markup : u"";
    // Removes `count` units at `at`, keeping the spans already recorded on the text that remains (a
    // tag inside a span shortens it, one before a span moves it).
    auto erase = [&](size_t at, size_t count) {
        s.erase(at, count);
        auto adjust = [&](std::vector<int>& starts, std::vector<int>& lengths) {
            for (size_t k = 0; k < starts.size(); ++k) {
                // A span starting exactly at the cut isn't moved: the removed tag was its first
                // content, so it gets shorter instead.
                if (size_t(starts[k]) > at)
                    starts[k] -= int(count);
                else if (size_t(starts[k] + lengths[k]) > at)
                    lengths[k] -= int(count);
            }
        };
        adjust(m_boldStarts, m_boldLengths);
        adjust(m_italicStarts, m_italicLengths);
    };
    // Empty tags "[x/]": a tab for "t", nothing for the others.
    for (size_t i = 0; i + 3 < s.size();) {
        if (s[i] == u'[' && s[i + 1] != u'/' && s[i + 2] == u'/' && s[i + 3] == u']') {
            const bool tab = s[i + 1] == u't';
            s.erase(i, 4);
            if (tab)
                s.insert(i, 1, u'\t');
            // The index stays put because the following text has slid into this position and may
            // itself begin with a tag.
            continue;
        }
        ++i;
    }
    // Tag pairs "[x]" ... "[/x]", in order (so spans may nest); an opening tag without its closing
    // tag is removed alone.
    for (size_t i = 0; i + 2 < s.size();) {
        if (s[i] == u'[' && s[i + 1] != u'/' && s[i + 2] == u']') {
            const char16_t tag = s[i + 1];
            erase(i, 3);
            const std::u16string closing = std::u16string(u"[/") + tag + u"]";
            // The search starts where the opening tag stood, so a closing tag further left can't
            // be paired with it. The distance from there to the closing tag is the span's length.
            const size_t end = s.find(closing, i);
            if (end != std::u16string::npos) {
                erase(end, 4);
                if (tag == u'b')
                    AddBoldSpan(int(i), int(end - i));
                else if (tag == u'i')
                    AddItalicSpan(int(i), int(end - i));
            }
            continue;
        }
        ++i;
    }
    m_text = s;
}

// ---- CToolTipInfo ----

CToolTipInfo::CToolTipInfo(const char16_t* name) : m_name(name ? name : u"") {}

// Add lines before the tip is first shown: Measure runs once per tip, so a later line would not
// count towards the box height.
void CToolTipInfo::AddLine(const char16_t* text, bool bold)
{
    m_lines.push_back(std::make_unique<CToolTipData>(text, bold));
}

// Takes ownership; a null line is dropped, which lets the other methods dereference every stored
// line.
void CToolTipInfo::AddLineData(std::unique_ptr<CToolTipData> line)
{
    if (line)
        m_lines.push_back(std::move(line));
}

// The line stays owned by the tip, and its address survives further additions because the list
// holds pointers.
const CToolTipData* CToolTipInfo::GetLine(int index) const
{
    return index >= 0 && index < GetLineCount() ? m_lines[size_t(index)].get() : nullptr;
}

std::u16string CToolTipInfo::GetLineText(int index) const
{
    const CToolTipData* line = GetLine(index);
    return line ? line->GetText() : std::u16string();
}

void CToolTipInfo::SetLineHeight(int index, int height)
{
    if (index >= 0 && index < GetLineCount())
        m_lines[size_t(index)]->SetLineHeight(height);
}

int CToolTipInfo::GetLineHeight(int index) const
{
    const CToolTipData* line = GetLine(index);
    return line ? line->GetLineHeight() : 16;
}

// ---- CToolTipManager ----

CToolTipManager::CToolTipManager() : m_default(u"Default"), m_noHelp(u"No Help Available")
{
    // These two built-in tips let FindToolTip return a usable tip even when nothing was loaded or
    // the name is unknown.
    m_default.AddLine(u"The help.xml file has not been found", false);
    m_default.SetWidth(200);
    m_noHelp.AddLine(u"No help available", false);
    m_noHelp.SetWidth(100);
}

CToolTipManager::~CToolTipManager()
{
    Stop(false);
    if (gToolTipManager == this)
        gToolTipManager = nullptr;
}

// Destroys the old tips, so pointers that FindToolTip gave out for them end here, while the two
// built-in tips stay valid. The box is hidden first because it shows text of the old set.
void CToolTipManager::Reload(std::vector<std::unique_ptr<CToolTipInfo>> tips)
{
    HideToolTip();
    m_tips = std::move(tips);
}

void CToolTipManager::AddToolTip(std::unique_ptr<CToolTipInfo> tip)
{
    if (tip)
        m_tips.push_back(std::move(tip));
}

CToolTipInfo* CToolTipManager::FindToolTip(const char16_t* name)
{
    if (m_tips.empty())
        return &m_default;
    // A null name asks for the help file's "Default" (the built-in one when the file has none).
    const char16_t* wanted = name ? name : u"Default";
    for (auto& tip : m_tips)
        if (EqualsIgnoringCase(tip->GetName(), wanted))
            return tip.get();
    return name ? &m_noHelp : &m_default;
}

void CToolTipManager::SetActive(bool active)
{
    m_active = active;
    if (active) {
        // ReadPointer rejects negative coordinates, so -1 can't equal a real position and even a
        // resting pointer is examined again.
        m_lastX = m_lastY = -1;  // the next poll looks again
    } else {
        HideToolTip();
    }
}

// The visible box was placed against the old bounds, so it goes away first. Null keeps the present
// bounds.
void CToolTipManager::SetScreenBounds(const CBigRect* bounds)
{
    HideToolTip();
    if (bounds)
        m_screen = *bounds;
}

float CToolTipManager::GetPriority(uint32_t now)
{
    if (!m_active)
        return -1.0f;
    // Rises with the time since the last run and passes zero after 100 ms: 50 ms gives -0.05, 250
    // ms gives 0.15.
    return float(MillisecondsBetween(m_lastRun, now)) / 1000.0f - 0.1f;
}

bool CToolTipManager::ReadPointer(int* x, int* y)
{
    platform::PlatformGetMousePosition(x, y);
    return *x >= 0 && *y >= 0;
}

CGUIElement* CToolTipManager::ElementAt(int x, int y)
{
    if (!gLayoutManager)
        return nullptr;
    // The point holds 16-bit values, vertical first. Without the clamp 40000 would wrap to -25536
    // and could hit the wrong widget.
    const GUIPoint point{int16_t(std::clamp(y, -32768, 32767)), int16_t(std::clamp(x, -32768, 32767))};
    return gLayoutManager->GetElementAt(&point);
}

void CToolTipManager::Run()
{
    // Stamped before the early return, so a poll that finds the pointer unmoved also restarts the
    // 100 ms wait.
    m_lastRun = GetMilliseconds();
    int x = -1, y = -1;
    if (!ReadPointer(&x, &y) || (x == m_lastX && y == m_lastY))
        return;
    CGUIElement* element = ElementAt(x, y);
    m_lastX = x;
    m_lastY = y;
    if (element && element->GetToolTip())
        ShowToolTip(x, y);
    else
        HideToolTip();
}

// Fills in the line heights that DrawBox steps by and the total that ShowToolTip sizes the box
// with. The stored width doubles as the "already measured" mark. The text style is global drawing
// state, hence the save and restore.
void CToolTipManager::Measure(CToolTipInfo* tip)
{
    if (tip->GetMeasured())
        return;
    const int saved = GetTextStyle();
    SetTextStyle(1);
    int total = 0;
    for (int i = 0; i < tip->GetLineCount(); ++i) {
        const CToolTipData* line = tip->GetLine(i);
        const std::u16string text = line->GetText();
        CBigRect out;
        int height = 16;
        // Empty text, a failed measurement or a height of zero falls back to 16, so a blank line
        // still takes up a row.
        if (!text.empty() &&
            MeasureWrappedStyledText(&out, tip->GetWidth() - 16, text.c_str(), line->GetBoldCount(),
                                     Data(line->GetBoldStarts()), Data(line->GetBoldLengths()), line->GetItalicCount(),
                                     Data(line->GetItalicStarts()), Data(line->GetItalicLengths())) == 0 &&
            out.Height() > 0)
            height = out.Height();
        tip->SetLineHeight(i, height);
        total += height;
    }
    SetTextStyle(saved);
    tip->SetSize(CBigRect(0, 0, tip->GetWidth(), total));
    tip->SetMeasured(tip->GetWidth());
}

// The result tells only whether help is on: a point without a tool tip hides the old box, draws
// nothing and still returns true.
bool CToolTipManager::ShowToolTip(int x, int y)
{
    if (!m_active)
        return false;
    HideToolTip();
    CGUIElement* element = ElementAt(x, y);
    CToolTipInfo* tip = element ? element->GetToolTip() : nullptr;
    m_element = element;
    if (!tip)
        return true;
    Measure(tip);
    // The box starts 20 below the pointer. At (100, 50), a tip 200 wide and 32 high gives left
    // 100, top 70, right 316, bottom 118.
    CBigRect box(x, y + 20, x + tip->GetWidth() + 16, y + 20 + tip->GetSize().Height() + 16);
    // The box is shifted, not shrunk: a right edge of 316 on a screen ending at 300 moves both
    // sides left by 16. Empty bounds switch this off.
    if (m_screen.Width() > 0 && m_screen.Height() > 0) {
        if (box.right > m_screen.right) {
            const int excess = box.right - m_screen.right;
            box.left -= excess;
            box.right -= excess;
        }
        if (box.bottom > m_screen.bottom) {
            const int excess = box.bottom - m_screen.bottom;
            box.top -= excess;
            box.bottom -= excess;
        }
    }
    m_box = box;
    m_showing = true;
    DrawBox(tip);
    m_hidden = false;
    return true;
}

void CToolTipManager::DrawBox(CToolTipInfo* tip)
{
    // Drawing goes to the overlay from here until the clip is set back to 0 at the end; leaving it
    // selected would send later drawing there too.
    SetOverlayClipRect(&m_box, kToolTipOverlay);
    SelectOverlayClip(kToolTipOverlay);
    BeginWindowDrawing();
    const RGBColor border = Colour(u"kRGBToolTipBorder");
    const RGBColor inside = Colour(u"kRGBToolTipBG");
    const RGBColor text = Colour(u"kRGBToolTipText");
    SetForeColor(border);
    // The frame is made by painting the whole box in the border colour and then covering all but
    // one pixel at each edge, so the order matters.
    PaintRectangle(m_box);
    CBigRect fill(m_box.left + 1, m_box.top + 1, m_box.right - 1, m_box.bottom - 1);
    SetForeColor(inside);
    PaintRectangle(fill);
    SetColors(&text, &inside);
    const int saved = GetTextStyle();
    const int left = m_box.left + kInset;
    int top = m_box.top + kInset;
    for (int i = 0; i < tip->GetLineCount(); ++i) {
        const CToolTipData* line = tip->GetLine(i);
        const std::u16string content = line->GetText();
        const int height = line->GetLineHeight();
        // One bold span is enough to select style 2 for the whole line.
        SetTextStyle(line->GetBoldCount() > 0 ? 2 : 1);
        if (content.find(u'|') == std::u16string::npos) {
            DrawWrappedStyledText(CBigRect(left, top, m_box.right - kInset, top + height + 2), content.c_str(),
                                  line->GetBoldCount(), Data(line->GetBoldStarts()), Data(line->GetBoldLengths()),
                                  line->GetItalicCount(), Data(line->GetItalicStarts()),
                                  Data(line->GetItalicLengths()));
        } else {
            // Column pieces are drawn without the bold and italic spans. Each piece's rectangle
            // runs to the right edge of the text area, not to the next tab stop.
            for (const auto& [offset, piece] : SplitColumns(content))
                if (!piece.empty())
                    DrawTextInRect(CBigRect(left + offset, top, m_box.right - kInset, top + height + 2), piece.c_str(),
                                   kTextFromLeft | kTextBaselineMiddle);
        }
        top += height;
    }
    SetTextStyle(saved);
    EndWindowDrawing();
    SelectOverlayClip(0);
}

// "A||B" gives (0, "A"), (48, ""), (96, "B"); an empty line gives one empty piece at 0.
std::vector<std::pair<int, std::u16string>> CToolTipManager::SplitColumns(const std::u16string& line)
{
    // Columns past the last tab stop stay in the last column.
    std::vector<std::pair<int, std::u16string>> columns;
    size_t start = 0;
    int column = 0;
    while (true) {
        const size_t bar = line.find(u'|', start);
        // Stopping at column 15 keeps the index into the 15 tab stops at 14 or below; further bars
        // remain as text in that last piece.
        const bool last = bar == std::u16string::npos || column == 15;
        const size_t end = last ? line.size() : bar;
        columns.emplace_back(column == 0 ? 0 : kTabStops[column - 1], line.substr(start, end - start));
        if (last)
            break;
        start = bar + 1;
        ++column;
    }
    return columns;
}

void CToolTipManager::HideToolTip()
{
    // Does nothing unless a box is up, so polls over widgets without tool tips don't each post a
    // redraw.
    if (!m_showing || m_hidden)
        return;
    m_hidden = true;
    m_showing = false;
    m_element = nullptr;
    SetOverlayClipRect(nullptr, kToolTipOverlay);
    PostAppMessage(kRedrawGUI, 0, this);
}
