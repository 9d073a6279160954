#pragma once
// CGUIPasswordBox: the edit box for secrets (account passwords). It draws a black circle for every
// character it holds while its text operations return the real text. The text never leaves the box
// any other way: copy and cut put nothing on the clipboard, and the box's buffers are overwritten with
// zeros when they are replaced or the box goes.
// Thread: main thread only.

#include "gui/gui_edit_box.h"

class CGUIPasswordBox : public CGUIEditBox {
public:
    CGUIPasswordBox();
    CGUIPasswordBox(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPasswordBox() override;

    // Every code unit becomes U+25CF; the content itself is unchanged.
    std::u16string GetDisplayText(const std::u16string& part) override;
    // The dots for a part of the content, made without copying the content.
    std::u16string GetDisplayPart(size_t start, size_t count) override;
    // Copy and cut are refused (nothing reaches the clipboard); the other keys are the edit box's.
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;

    // Overwrites a text's whole buffer (its spare capacity too) with zeros and empties it.
    static void Wipe(std::u16string& text);

private:
    void ReserveBuffers();
};
