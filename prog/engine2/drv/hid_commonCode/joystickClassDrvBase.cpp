/*
 * Passes the default joystick and the automatic choice down the chain of secondary drivers, and
 * reports a config change when any driver in the chain has one.
 */
#include "joystickClassDrvBase.h"

namespace HumanInput
{
bool JoystickClassDrvBase::isDeviceConfigChanged() const
{
  return deviceConfigChanged || (secondary && secondary->isDeviceConfigChanged());
}

void JoystickClassDrvBase::setDefaultJoystick(IGenJoystick *joy)
{
  // Setting the same joystick again leaves the global state alone; a null joystick clears it.
  if (joy != defaultJoystick)
  {
    if (joy)
      raw_state_joy = joy->getRawState();
    else
      raw_state_joy.reset();
    defaultJoystick = joy;
  }
  if (secondary)
    secondary->setDefaultJoystick(joy);
}

void JoystickClassDrvBase::enableAutoDefaultJoystick(bool on)
{
  autoDefault = on;
  if (secondary)
    secondary->enableAutoDefaultJoystick(on);
}

IGenJoystickClassDrv *JoystickClassDrvBase::setSecondaryClassDrv(IGenJoystickClassDrv *drv)
{
  IGenJoystickClassDrv *prev = secondary;
  secondary = drv;
  if (drv)
    drv->setDefaultJoystick(defaultJoystick);
  return prev;
}
} // namespace HumanInput
