#pragma once

// The joystick class drivers as the application creates them.

#include <humanInput/hiJoystick.h>

namespace HumanInput
{
// Merges the devices of other joystick drivers into one.
class CompositeJoystickClassDriver : public IGenJoystickClassDrv
{
public:
  static CompositeJoystickClassDriver *create();
  virtual bool addClassDrv(IGenJoystickClassDrv *drv, bool is_default) = 0;
};

IGenJoystickClassDrv *createSteamJoystickClassDriver(const char *vdf_path);
// The evdev driver; null when it cannot start.
IGenJoystickClassDrv *createJoystickClassDriver(bool exclude_xinput, bool remap_360);
} // namespace HumanInput
