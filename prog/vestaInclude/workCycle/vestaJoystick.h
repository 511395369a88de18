#pragma once

// Joystick class drivers as the application creates them. A small stand-in: no device is found, the
// composite's default joystick always exists and is never connected.

#include <workCycle/vestaHumanInput.h>

namespace HumanInput
{
class CompositeJoystickClassDriver : public IGenJoystickClassDrv
{
public:
  static CompositeJoystickClassDriver *create();
  virtual bool addClassDrv(IGenJoystickClassDrv *drv, bool is_default) = 0;
};

IGenJoystickClassDrv *createSteamJoystickClassDriver(const char *config_file_name);
IGenJoystickClassDrv *createJoystickClassDriver(bool exclude_xinput, bool remap_360);
} // namespace HumanInput

extern HumanInput::CompositeJoystickClassDriver *global_cls_composite_drv_joy;
