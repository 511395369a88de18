#pragma once
// What the joystick class drivers do alike: calls handed on to the secondary driver, the default joystick
// whose raw state the global one mirrors, the automatic default choice and the config-change flag.
#include <humanInput/hiJoystick.h>

namespace HumanInput
{
class JoystickClassDrvBase : public IGenJoystickClassDrv
{
public:
  bool isDeviceConfigChanged() const override;
  IGenJoystick *getDefaultJoystick() override { return defaultJoystick; }
  void setDefaultJoystick(IGenJoystick *joy) override;
  void enableAutoDefaultJoystick(bool on) override;
  IGenJoystickClassDrv *setSecondaryClassDrv(IGenJoystickClassDrv *drv) override;

protected:
  explicit JoystickClassDrvBase(bool auto_default) : autoDefault(auto_default) {}

  IGenJoystickClassDrv *secondary = nullptr;
  IGenJoystick *defaultJoystick = nullptr;
  bool deviceConfigChanged = false;
  bool autoDefault;
};
} // namespace HumanInput
