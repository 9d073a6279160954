#include "gui/gui_password_box.h"

#include <algorithm>
#include <cstring>

namespace {

// Room for any password typed by hand, so that the text is not moved (leaving a copy in freed memory)
// while it grows.
constexpr size_t kReserved = 256;

constexpr char16_t kDot = 0x25CF;

}  // namespace

CGUIPasswordBox::CGUIPasswordBox() { ReserveBuffers(); }

CGUIPasswordBox::CGUIPasswordBox(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIEditBox(count, names, values)
{
    ReserveBuffers();
}

CGUIPasswordBox::~CGUIPasswordBox()
{
    Wipe(m_text);
    Wipe(m_returned);
}

void CGUIPasswordBox::ReserveBuffers()
{
    m_text.reserve(kReserved);
    m_returned.reserve(kReserved);
}

void CGUIPasswordBox::Wipe(std::u16string& text)
{
    // Growing to the capacity does not move the buffer and makes the spare part (where erased
    // characters may linger) addressable; explicit_bzero is not optimised away.
    text.resize(text.capacity());
    explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

std::u16string CGUIPasswordBox::GetDisplayText(const std::u16string& part) { return std::u16string(part.size(), kDot); }

std::u16string CGUIPasswordBox::GetDisplayPart(size_t start, size_t count)
{
    return std::u16string(start < m_text.size() ? std::min(count, m_text.size() - start) : 0, kDot);
}

bool CGUIPasswordBox::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    if (key == kKeyCopy || key == kKeyCut)
        return true;
    return CGUIEditBox::KeyDown(key, modifiers, text);
}
