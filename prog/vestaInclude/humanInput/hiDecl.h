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
} // namespace HumanInput
