#pragma once

// Forward declarations of the input layer, for headers that only pass its objects around.

namespace HumanInput
{
class IGenHidClassDrv;
class IGenPointingClassDrv;
class IGenKeyboardClassDrv;
class IGenJoystickClassDrv;
class IGenPointing;
class IGenKeyboard;
class IGenJoystick;
class IGenPointingClient;
class IGenKeyboardClient;
class IGenJoystickClient;
struct PointingRawState;
struct KeyboardRawState;
struct JoystickRawState;
struct ButtonBits;
struct PointingSettings;
struct KeyboardSettings;
struct JoystickSettings;
struct JoyFfCreateParams;
class CompositeJoystickClassDriver;

// Hands a device to another client: the old client hears detached, the new one attached; the same
// client again changes nothing.
template <class Client, class Device>
inline void swap_device_client(Client *&slot, Client *cli, Device *dev)
{
  if (cli == slot)
    return;
  if (slot)
    slot->detached(dev);
  slot = cli;
  if (slot)
    slot->attached(dev);
}
} // namespace HumanInput
