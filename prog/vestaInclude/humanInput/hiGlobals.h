#pragma once

// The process-wide class drivers (null until a driver is created) and the lock that guards their
// acquisition and polling.

#include <humanInput/hiDecl.h>

class WinCritSec;

extern HumanInput::IGenPointingClassDrv *global_cls_drv_pnt;
extern HumanInput::IGenKeyboardClassDrv *global_cls_drv_kbd;
extern HumanInput::IGenJoystickClassDrv *global_cls_drv_joy;
extern HumanInput::CompositeJoystickClassDriver *global_cls_composite_drv_joy;
// Recursive; held while class drivers are acquired, polled or their joysticks reset.
extern WinCritSec global_cls_drv_update_cs;
