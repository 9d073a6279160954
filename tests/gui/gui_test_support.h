#pragma once
// Shared pieces of the GUI toolkit tests: a bus that records what was sent and posted, an injected
// millisecond clock, and a plain widget that paints its own colour and records presses.

#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_element.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

inline uint32_t g_testNow = 1000;
inline uint32_t TestClock() { return g_testNow; }

// Records messages (id, value, sender) for the ids it is registered for.
class MessageLog : public CMessageReceiver {
public:
    struct Entry {
        int id;
        intptr_t value;
        void* sender;
    };
    bool Receive(int message, intptr_t value, void* sender) override
    {
        entries.push_back({message, value, sender});
        return false;
    }
    int Count(int id) const
    {
        int n = 0;
        for (const Entry& e : entries)
            n += e.id == id;
        return n;
    }
    std::vector<Entry> entries;
};

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gMessageDispatcher = new CMessageDispatcher;
        g_testNow = 1000;
        SetMillisecondSource(&TestClock);
        CColorManager::Reset();
    }
    void TearDown() override
    {
        for (int id : m_watched)
            UnregisterFromAppMessage(id, &log);
        gMessageDispatcher->Clear();
        delete gMessageDispatcher;
        gMessageDispatcher = nullptr;
        SetMillisecondSource(nullptr);
        CColorManager::Reset();
    }
    void Watch(int id)
    {
        RegisterForAppMessage(id, &log);
        m_watched.push_back(id);
    }
    void DeliverFrame() { gMessageDispatcher->DeliverPosted(); }

    MessageLog log;

private:
    std::vector<int> m_watched;
};

// A plain widget of a fixed size that paints itself in one colour and records presses.
class Swatch : public CGUIElement {
public:
    Swatch(int width, int height, uint32_t colour = 0xFFFFFF) : m_colour(colour) { SetSize(width, height); }
    Swatch(int width, int height, bool resizableH, bool resizableV) : Swatch(width, height)
    {
        SetResizableHV(resizableH, resizableV);
        m_minWidth = width;
    }
    void Draw() override
    {
        ++draws;
        FillRectWithColour(m_bounds, m_colour);
        SetDirty(false);
    }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Press(bool pressed) override { this->pressed = pressed; }
    bool MouseDown(const GUIPoint*, uint32_t) override
    {
        ++downs;
        return true;
    }
    bool MouseUp(const GUIPoint*, uint32_t modifiers) override
    {
        ++ups;
        lastUpModifiers = modifiers;
        return true;
    }

    uint32_t m_colour;
    int draws = 0;
    int downs = 0;
    int ups = 0;
    uint32_t lastUpModifiers = 0xFFFF;
    bool pressed = false;
};

inline CBigRect Rect(int l, int t, int r, int b) { return CBigRect(l, t, r, b); }

inline void ExpectRect(CGUIElement* e, int l, int t, int w, int h)
{
    const CBigRect b = e->GetBounds();
    EXPECT_EQ(b.left, l);
    EXPECT_EQ(b.top, t);
    EXPECT_EQ(b.Width(), w);
    EXPECT_EQ(b.Height(), h);
}

// Attributes from pairs of literals.
struct Attrs {
    Attrs(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
    {
        for (auto& [n, v] : list) {
            names.push_back(n);
            values.push_back(v);
        }
    }
    int count() const { return int(names.size()); }
    std::vector<const char16_t*> names, values;
};
