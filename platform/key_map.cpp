/*
 * Translates SDL keyboard input into Mac virtual key codes and modifier bits. The list of key
 * pairs is expanded at compile time into an array indexed by scancode, so looking up a key is one
 * bounds check and one read. Modifiers are converted separately by testing masks. Both routes must
 * agree on the roles of the keys: Ctrl acts as Command, Alt as Option and the GUI key as Control.
 */
#include "platform/key_map.h"

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

namespace platform {

namespace {

// One pair of the list. Two scancodes may share a Mac code, as Insert and Help share 114, but a
// scancode should appear once, since a later entry would overwrite an earlier one.
struct KeyEntry {
    SDL_Scancode scancode;
    int macKey;
};

// Scancodes name physical positions, so the table holds on any layout the way the virtual key
// codes do.
constexpr KeyEntry kKeys[] = {
    {SDL_SCANCODE_A, 0},
    {SDL_SCANCODE_S, 1},
    {SDL_SCANCODE_D, 2},
    {SDL_SCANCODE_F, 3},
    {SDL_SCANCODE_H, 4},
    {SDL_SCANCODE_G, 5},
    {SDL_SCANCODE_Z, 6},
    {SDL_SCANCODE_X, 7},
    {SDL_SCANCODE_C, 8},
    {SDL_SCANCODE_V, 9},
    {SDL_SCANCODE_NONUSBACKSLASH, 10},
    {SDL_SCANCODE_B, 11},
    {SDL_SCANCODE_Q, 12},
    {SDL_SCANCODE_W, 13},
    {SDL_SCANCODE_E, 14},
    {SDL_SCANCODE_R, 15},
    {SDL_SCANCODE_Y, 16},
    {SDL_SCANCODE_T, 17},
    {SDL_SCANCODE_1, 18},
    {SDL_SCANCODE_2, 19},
    {SDL_SCANCODE_3, 20},
    {SDL_SCANCODE_4, 21},
    {SDL_SCANCODE_6, 22},
    {SDL_SCANCODE_5, 23},
    {SDL_SCANCODE_EQUALS, 24},
    {SDL_SCANCODE_9, 25},
    {SDL_SCANCODE_7, 26},
    {SDL_SCANCODE_MINUS, 27},
    {SDL_SCANCODE_8, 28},
    {SDL_SCANCODE_0, 29},
    {SDL_SCANCODE_RIGHTBRACKET, 30},
    {SDL_SCANCODE_O, 31},
    {SDL_SCANCODE_U, 32},
    {SDL_SCANCODE_LEFTBRACKET, 33},
    {SDL_SCANCODE_I, 34},
    {SDL_SCANCODE_P, 35},
    {SDL_SCANCODE_RETURN, 36},
    {SDL_SCANCODE_L, 37},
    {SDL_SCANCODE_J, 38},
    {SDL_SCANCODE_APOSTROPHE, 39},
    {SDL_SCANCODE_K, 40},
    {SDL_SCANCODE_SEMICOLON, 41},
    {SDL_SCANCODE_BACKSLASH, 42},
    {SDL_SCANCODE_COMMA, 43},
    {SDL_SCANCODE_SLASH, 44},
    {SDL_SCANCODE_N, 45},
    {SDL_SCANCODE_M, 46},
    {SDL_SCANCODE_PERIOD, 47},
    {SDL_SCANCODE_TAB, 48},
    {SDL_SCANCODE_SPACE, 49},
    {SDL_SCANCODE_GRAVE, 50},
    {SDL_SCANCODE_BACKSPACE, 51},
    {SDL_SCANCODE_RETURN2, 52},
    {SDL_SCANCODE_ESCAPE, 53},
    {SDL_SCANCODE_RCTRL, 54},
    {SDL_SCANCODE_LCTRL, 55},  // command
    {SDL_SCANCODE_LSHIFT, 56},
    {SDL_SCANCODE_CAPSLOCK, 57},
    {SDL_SCANCODE_LALT, 58},
    {SDL_SCANCODE_LGUI, 59},
    {SDL_SCANCODE_RSHIFT, 60},
    {SDL_SCANCODE_RALT, 61},
    {SDL_SCANCODE_RGUI, 62},
    {SDL_SCANCODE_F17, 64},
    {SDL_SCANCODE_KP_PERIOD, 65},
    {SDL_SCANCODE_KP_MULTIPLY, 67},
    {SDL_SCANCODE_KP_PLUS, 69},
    {SDL_SCANCODE_NUMLOCKCLEAR, 71},
    {SDL_SCANCODE_VOLUMEUP, 72},
    {SDL_SCANCODE_VOLUMEDOWN, 73},
    {SDL_SCANCODE_MUTE, 74},
    {SDL_SCANCODE_KP_DIVIDE, 75},
    {SDL_SCANCODE_KP_ENTER, 76},
    {SDL_SCANCODE_KP_MINUS, 78},
    {SDL_SCANCODE_F18, 79},
    {SDL_SCANCODE_F19, 80},
    {SDL_SCANCODE_KP_EQUALS, 81},
    {SDL_SCANCODE_KP_0, 82},
    {SDL_SCANCODE_KP_1, 83},
    {SDL_SCANCODE_KP_2, 84},
    {SDL_SCANCODE_KP_3, 85},
    {SDL_SCANCODE_KP_4, 86},
    {SDL_SCANCODE_KP_5, 87},
    {SDL_SCANCODE_KP_6, 88},
    {SDL_SCANCODE_KP_7, 89},
    {SDL_SCANCODE_F20, 90},
    {SDL_SCANCODE_KP_8, 91},
    {SDL_SCANCODE_KP_9, 92},
    {SDL_SCANCODE_F5, 96},
    {SDL_SCANCODE_F6, 97},
    {SDL_SCANCODE_F7, 98},
    {SDL_SCANCODE_F3, 99},
    {SDL_SCANCODE_F8, 100},
    {SDL_SCANCODE_F9, 101},
    {SDL_SCANCODE_F11, 103},
    {SDL_SCANCODE_F13, 105},
    {SDL_SCANCODE_F16, 106},
    {SDL_SCANCODE_F14, 107},
    {SDL_SCANCODE_F10, 109},
    {SDL_SCANCODE_F12, 111},
    {SDL_SCANCODE_F15, 113},
    {SDL_SCANCODE_INSERT, 114},
    {SDL_SCANCODE_HELP, 114},
    {SDL_SCANCODE_HOME, 115},
    {SDL_SCANCODE_PAGEUP, 116},
    {SDL_SCANCODE_DELETE, 117},
    {SDL_SCANCODE_F4, 118},
    {SDL_SCANCODE_END, 119},
    {SDL_SCANCODE_F2, 120},
    {SDL_SCANCODE_PAGEDOWN, 121},
    {SDL_SCANCODE_F1, 122},
    {SDL_SCANCODE_LEFT, 123},
    {SDL_SCANCODE_RIGHT, 124},
    {SDL_SCANCODE_DOWN, 125},
    {SDL_SCANCODE_UP, 126},
};

// The list turned into a direct index. It is built in a constant expression, so an entry whose
// scancode lies outside the array stops the build instead of writing out of bounds.
struct KeyTable {
    int codes[SDL_NUM_SCANCODES];
    constexpr KeyTable() : codes()
    {
        // Unlisted keys need a mark that is no key code; 0 will not do because it is the code of
        // the A key.
        for (int& c : codes)
            c = -1;
        for (const KeyEntry& e : kKeys)
            codes[e.scancode] = e.macKey;
    }
};

// Being constexpr, it is ready before any code runs and is never written, so threads can read it
// without a lock.
constexpr KeyTable kTable;

}  // namespace

int MacKeyCodeFromScancode(int sdlScancode)
{
    // The argument is a plain int, so both ends are checked before it is used as an index. An
    // out-of-range scancode and an unlisted one, such as F21, both give -1.
    if (sdlScancode < 0 || sdlScancode >= SDL_NUM_SCANCODES)
        return -1;
    return kTable.codes[sdlScancode];
}

// Each SDL mask covers the left and right key, so either side sets the same bit. Left Ctrl with
// right Shift gives the Command and Shift bits together; modifiers not tested here, such as Num
// Lock, are dropped.
uint16_t MacModifiersFromKeymod(unsigned sdlKeymod)
{
    uint16_t bits = 0;
    if (sdlKeymod & KMOD_CTRL)
        bits |= kMacCommandKeyBit;
    if (sdlKeymod & KMOD_SHIFT)
        bits |= kMacShiftKeyBit;
    // This reflects the lock being on, not the key being held down.
    if (sdlKeymod & KMOD_CAPS)
        bits |= kMacCapsLockBit;
    if (sdlKeymod & KMOD_ALT)
        bits |= kMacOptionKeyBit;
    // GUI takes the Control role because Ctrl already stands for Command; changing one means
    // changing the other, and the Ctrl and GUI entries in the key list too.
    if (sdlKeymod & KMOD_GUI)
        bits |= kMacControlKeyBit;
    return bits;
}

}  // namespace platform
