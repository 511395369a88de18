/*
 * Sets the effects flag on the joysticks present at the call; null slots are skipped.
 */
#include <humanInput/hiJoystick.h>

void HumanInput::enableJoyFx(bool on)
{
  if (!global_cls_drv_joy)
    return;
  for (int i = 0, n = global_cls_drv_joy->getDeviceCount(); i < n; i++)
    if (IGenJoystick *joy = global_cls_drv_joy->getDevice(i))
      joy->fxEnabled = on;
}
