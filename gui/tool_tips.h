#pragma once
// Tool tips: while help is on, pointing at a widget that names a tool tip shows a framed box of text
// next to the pointer. CToolTipData is one line (markup removed, with its bold and italic spans);
// CToolTipInfo one named tool tip (its lines and width, measured once); CToolTipManager keeps the
// named tool tips of the help file, polls the pointer as a main-thread task about ten times a second
// while help is on, and draws the box in an overlay above the window.
// Markup of a line: [b]...[/b] bold, [i]...[/i] italic, [t/] a tab; other tags are removed; "|"
// separates columns drawn at fixed 48-pixel tab stops.
// Thread: main thread only.

#include "foundation/big_rect.h"
#include "foundation/task.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CGUIElement;

class CToolTipData {
public:
    CToolTipData() = default;
    CToolTipData(const char16_t* text, bool bold);
    virtual ~CToolTipData() = default;

    std::u16string GetText() const { return m_text; }
    void SetText(const char16_t* text) { m_text = text ? text : u""; }
    void SetBold(bool bold) { m_bold = bold; }
    bool IsBold() const { return m_bold; }
    void SetLineHeight(int height) { m_lineHeight = height; }
    int GetLineHeight() const { return m_lineHeight; }
    // Takes a marked-up line: the text becomes the line without its tags, the spans are recorded.
    void ParseMarkup(const char16_t* markup);
    void AddBoldSpan(int start, int length);
    void AddItalicSpan(int start, int length);
    int GetBoldCount() const { return static_cast<int>(m_boldStarts.size()); }
    int GetItalicCount() const { return static_cast<int>(m_italicStarts.size()); }
    const std::vector<int>& GetBoldStarts() const { return m_boldStarts; }
    const std::vector<int>& GetBoldLengths() const { return m_boldLengths; }
    const std::vector<int>& GetItalicStarts() const { return m_italicStarts; }
    const std::vector<int>& GetItalicLengths() const { return m_italicLengths; }

private:
    std::u16string m_text;
    bool m_bold = false;
    int m_lineHeight = 16;
    std::vector<int> m_boldStarts, m_boldLengths, m_italicStarts, m_italicLengths;
};

class CToolTipInfo {
public:
    explicit CToolTipInfo(const char16_t* name);
    virtual ~CToolTipInfo() = default;

    const std::u16string& GetName() const { return m_name; }
    void SetWidth(int width) { m_width = width; }
    int GetWidth() const { return m_width; }
    // A line from marked-up text.
    void AddLine(const char16_t* text, bool bold);
    void AddLineData(std::unique_ptr<CToolTipData> line);
    int GetLineCount() const { return static_cast<int>(m_lines.size()); }
    // Null for an index out of range.
    const CToolTipData* GetLine(int index) const;
    std::u16string GetLineText(int index) const;
    void SetLineHeight(int index, int height);
    // 16 for an index out of range.
    int GetLineHeight(int index) const;
    void SetMeasured(int width) { m_measured = width; }
    int GetMeasured() const { return m_measured; }
    void SetSize(const CBigRect& size) { m_size = size; }
    const CBigRect& GetSize() const { return m_size; }

private:
    int m_measured = 0;
    int m_width = 300;
    std::u16string m_name;
    std::vector<std::unique_ptr<CToolTipData>> m_lines;
    CBigRect m_size;
};

class CToolTipManager : public CTask {
public:
    CToolTipManager();
    ~CToolTipManager() override;

    // The tool tips read from the help file replace the present ones.
    void Reload(std::vector<std::unique_ptr<CToolTipInfo>> tips);
    void AddToolTip(std::unique_ptr<CToolTipInfo> tip);
    // "Default" for a null name or when the help file gave nothing; else the first tool tip of that
    // name ignoring case; else "No Help Available".
    CToolTipInfo* FindToolTip(const char16_t* name);

    void SetActive(bool active);
    bool IsActive() const { return m_active; }
    void SetScreenBounds(const CBigRect* bounds);
    const CBigRect& GetBox() const { return m_box; }
    bool IsShowing() const { return m_showing && !m_hidden; }

    // About ten polls a second while help is on; never while it is off.
    float GetPriority(uint32_t now) override;
    void Run() override;
    // Returns: whether help is on (the box is drawn then).
    bool ShowToolTip(int x, int y);
    void HideToolTip();

    // The pieces of a line cut at "|", each with its offset from the text's left edge (a 16th and
    // later column stays in the 16th).
    static std::vector<std::pair<int, std::u16string>> SplitColumns(const std::u16string& line);
    static constexpr int kTabStops[15] = {48, 96, 144, 192, 240, 288, 336, 384, 432, 480, 528, 576, 624, 672, 720};

protected:
    // The pointer's window position. Returns: false when it cannot be read.
    virtual bool ReadPointer(int* x, int* y);
    // The widget under a window point.
    virtual CGUIElement* ElementAt(int x, int y);

private:
    void Measure(CToolTipInfo* tip);
    void DrawBox(CToolTipInfo* tip);

    std::vector<std::unique_ptr<CToolTipInfo>> m_tips;
    CToolTipInfo m_default;
    CToolTipInfo m_noHelp;
    CBigRect m_screen;
    int m_lastX = -1, m_lastY = -1;
    bool m_showing = false;
    bool m_hidden = true;
    bool m_active = false;
    CGUIElement* m_element = nullptr;
    CBigRect m_box;
    uint32_t m_lastRun = 0;
};

extern CToolTipManager* gToolTipManager;
