/*
 * Checks how SDL keyboard input turns into Macintosh values. One test compares scancodes with
 * expected virtual key codes, first by a table of samples and then by a sweep over the keypad
 * digits; the other compares SDL modifier masks with combined modifier bits.
 */
#include "platform/key_map.h"

#include <SDL_keyboard.h>
#include <SDL_scancode.h>
#include <gtest/gtest.h>

namespace {

TEST(KeyMap, VirtualKeyCodesOfAUSKeyboard)
{
    // Codes follow no rule that a loop could compute: 5 is 23 while 6 is 22, and F1 is 122 while
    // F2 is 120. Hence the pairs are spelled out.
    const struct {
        SDL_Scancode scancode;
        int mac;
    } cases[] = {
        {SDL_SCANCODE_A, 0},         {SDL_SCANCODE_S, 1},          {SDL_SCANCODE_Z, 6},
        {SDL_SCANCODE_B, 11},        {SDL_SCANCODE_Q, 12},         {SDL_SCANCODE_1, 18},
        {SDL_SCANCODE_5, 23},        {SDL_SCANCODE_6, 22},         {SDL_SCANCODE_EQUALS, 24},
        {SDL_SCANCODE_MINUS, 27},    {SDL_SCANCODE_0, 29},         {SDL_SCANCODE_RETURN, 36},
        {SDL_SCANCODE_COMMA, 43},    {SDL_SCANCODE_SLASH, 44},     {SDL_SCANCODE_TAB, 48},
        {SDL_SCANCODE_SPACE, 49},    {SDL_SCANCODE_BACKSPACE, 51}, {SDL_SCANCODE_ESCAPE, 53},
        {SDL_SCANCODE_KP_ENTER, 76}, {SDL_SCANCODE_KP_0, 82},      {SDL_SCANCODE_KP_7, 89},
        {SDL_SCANCODE_KP_8, 91},     {SDL_SCANCODE_KP_9, 92},      {SDL_SCANCODE_F1, 122},
        {SDL_SCANCODE_F2, 120},      {SDL_SCANCODE_F3, 99},        {SDL_SCANCODE_F4, 118},
        {SDL_SCANCODE_F5, 96},       {SDL_SCANCODE_F10, 109},      {SDL_SCANCODE_F12, 111},
        {SDL_SCANCODE_HOME, 115},    {SDL_SCANCODE_PAGEUP, 116},   {SDL_SCANCODE_DELETE, 117},
        {SDL_SCANCODE_END, 119},     {SDL_SCANCODE_PAGEDOWN, 121}, {SDL_SCANCODE_LEFT, 123},
        {SDL_SCANCODE_RIGHT, 124},   {SDL_SCANCODE_DOWN, 125},     {SDL_SCANCODE_UP, 126},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::MacKeyCodeFromScancode(c.scancode), c.mac) << SDL_GetScancodeName(c.scancode);
    // The keypad digits are 82 to 92 without 90.
    int previous = 81;
    for (int digit = 0; digit <= 9; ++digit) {
        // SDL places keypad 0 after keypad 9, so 0 needs its own case; digit 7 becomes KP_1 + 6.
        const SDL_Scancode sc = digit == 0 ? SDL_SCANCODE_KP_0 : SDL_Scancode(SDL_SCANCODE_KP_1 + digit - 1);
        const int code = platform::MacKeyCodeFromScancode(sc);
        EXPECT_GT(code, previous);
        EXPECT_NE(code, 90);
        previous = code;
    }
    // Ten strictly rising codes above 81 that skip 90 and end at 92 leave one solution: digits 0
    // to 7 are 82 to 89, 8 is 91 and 9 is 92.
    EXPECT_EQ(previous, 92);
    // Failure has to be -1 because 0 is the valid code of the A key. The next two inputs lie just
    // outside SDL's range on either side.
    EXPECT_EQ(platform::MacKeyCodeFromScancode(SDL_SCANCODE_UNKNOWN), -1);
    EXPECT_EQ(platform::MacKeyCodeFromScancode(-3), -1);
    EXPECT_EQ(platform::MacKeyCodeFromScancode(SDL_NUM_SCANCODES), -1);
}

TEST(KeyMap, Modifiers)
{
    EXPECT_EQ(platform::MacModifiersFromKeymod(KMOD_NONE), 0);
    // Ctrl maps to Command and, further down, the GUI key to Control, so the two trade places.
    EXPECT_EQ(platform::MacModifiersFromKeymod(KMOD_LCTRL), platform::kMacCommandKeyBit);
    EXPECT_EQ(platform::MacModifiersFromKeymod(KMOD_RCTRL), platform::kMacCommandKeyBit);
    EXPECT_EQ(platform::MacModifiersFromKeymod(KMOD_LSHIFT | KMOD_RALT),
              platform::kMacShiftKeyBit | platform::kMacOptionKeyBit);
    EXPECT_EQ(platform::MacModifiersFromKeymod(KMOD_CAPS), platform::kMacCapsLockBit);
    EXPECT_EQ(platform::MacModifiersFromKeymod(KMOD_LGUI), platform::kMacControlKeyBit);
    EXPECT_EQ(platform::MacModifiersFromKeymod(KMOD_NUM), 0);  // num lock has no bit
}

}  // namespace
