// The input layer's process-wide state. The start-up room reaches these through weak references, so one
// of them being linked brings all of them.
#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoyCreate.h>
#include <humanInput/hiJoystick.h>
#include <osApiWrappers/critSec.h>

HumanInput::IGenPointingClassDrv *global_cls_drv_pnt = nullptr;
HumanInput::IGenKeyboardClassDrv *global_cls_drv_kbd = nullptr;
HumanInput::IGenJoystickClassDrv *global_cls_drv_joy = nullptr;
HumanInput::CompositeJoystickClassDriver *global_cls_composite_drv_joy = nullptr;
WinCritSec global_cls_drv_update_cs("global_cls_drv_update_cs");

namespace HumanInput
{
PointingRawState raw_state_pnt = {};
KeyboardRawState raw_state_kbd = {};
JoystickRawState raw_state_joy;
PointingSettings stg_pnt;
KeyboardSettings stg_kbd;
JoystickSettings stg_joy;

const ButtonBits ButtonBits::ZERO;
ButtonBits JoystickRawState::btmp[2];
} // namespace HumanInput
