#pragma once

// The X11 keyboard driver and the engine key codes: set-1 scan codes, extended keys with bit 7 set.

#include <humanInput/hiPointing.h>

#include <stdint.h>

// X key code to engine key code and back; filled by the class driver's init.
extern uint8_t unix_hid_key_to_scancode[256];
extern uint8_t unix_hid_scancode_to_key[256];

namespace HumanInput
{
// Display name of every engine key code.
extern const char *key_name[256];
// The modifierBits bit each engine key code drives (31: any other key).
extern uint8_t key_to_shift_bit[256];
void init_key_to_shift_bit();

// Clears raw_state_kbd and makes the driver with its one device, enabled.
IGenKeyboardClassDrv *createWinKeyboardClassDriver();
} // namespace HumanInput
