#pragma once
// CGUIKeyInfoDisplay: the musical key of the song on a deck: a box headed "KEY" with the key text
// (library field 51). It takes no width while the song has no key and 60 px while it has one, and
// asks its parent to lay out again when that changes.
// Thread: main thread only.

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_task_element.h"

#include <string>

class CSongInfo;

// The key as shown: at most its first three characters ("Dbmaj" -> "Dbm").
std::u16string KeyDisplayText(const char16_t* key);

class CGUIKeyInfoDisplay : public CGUITaskElement, public CDeckComponent, public CMessageReceiver {
public:
    static constexpr int kWidth = 60;

    CGUIKeyInfoDisplay();
    CGUIKeyInfoDisplay(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIKeyInfoDisplay() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    void Update() override;
    int32_t GetLayoutWidth() override { return m_bounds.Width(); }
    int32_t GetLayoutHeight() override { return m_bounds.Height(); }
    bool Receive(int message, intptr_t value, void* sender) override;
    bool HasSong() const { return m_song != nullptr; }
    bool HasKey() const { return m_hasKey; }
    const std::u16string& GetKeyText() const { return m_key; }

private:
    void KeyTest();
    CSongInfo* m_song = nullptr;
    std::u16string m_key;
    bool m_hasKey = false;
    bool m_updatePending = false;
    uint32_t m_textColour = 0;
    int m_textIndex = -1;
};
