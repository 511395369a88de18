#pragma once
// A Steam controller's state in the pad layout of the Steam gamepad driver, read through the Steam
// layer's raw query.

#include <stdint.h>

namespace HumanInput
{
struct JoystickRawState;
}

namespace steamapi
{
// Whether the controller answers. With a state, fills it in the pad layout of the Steam gamepad driver
// unless *packet (when given) already holds the answer's packet number; *packet then gets the new one.
bool get_controller_state(unsigned controller, HumanInput::JoystickRawState *state, unsigned *packet);
// The Steam button mask of each of the pad's 28 buttons; 0 for the virtual ones.
extern const uint32_t keyMap[28];
} // namespace steamapi
