#pragma once
// Keyboard codes as the program's key handling sees them: the virtual key codes of a US Apple
// keyboard and its modifier bits, translated from SDL scancodes and key modifiers by one table.
// On Linux the Ctrl keys act as command (the Super keys belong to the desktop); Alt is option;
// a Super key that reaches the program counts as control. Thread: any.

#include <cstdint>

namespace platform {

constexpr uint16_t kMacCommandKeyBit = 0x100;
constexpr uint16_t kMacShiftKeyBit = 0x200;
constexpr uint16_t kMacCapsLockBit = 0x400;
constexpr uint16_t kMacOptionKeyBit = 0x800;
constexpr uint16_t kMacControlKeyBit = 0x1000;

// Returns: the virtual key code for an SDL scancode, -1 for keys the table does not know.
int MacKeyCodeFromScancode(int sdlScancode);
// Returns: the modifier bits for an SDL key modifier state (SDL_Keymod).
uint16_t MacModifiersFromKeymod(unsigned sdlKeymod);

}  // namespace platform
