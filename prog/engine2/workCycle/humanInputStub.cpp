// Globals of the input devices: the class drivers (none until the drivers create theirs), the global raw
// states and the update lock.
#include <workCycle/vestaHumanInput.h>
#include <osApiWrappers/critSec.h>

IGenKeyboardClassDrv *global_cls_drv_kbd = nullptr;
IGenPointingClassDrv *global_cls_drv_pnt = nullptr;
IGenJoystickClassDrv *global_cls_drv_joy = nullptr;

namespace
{
WinCritSec update_cs("global_cls_drv_update_cs");
}
void *global_cls_drv_update_cs = (void *)update_cs;

HumanInput::KeyboardRawState HumanInput::raw_state_kbd = {};
HumanInput::PointingRawState HumanInput::raw_state_pnt = {};
