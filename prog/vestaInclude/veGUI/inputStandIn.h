#pragma once
// The GUI joystick list that the scene's input dispatch checks queued joysticks against.

#include <veGUI/accessKey.h>
#include <veGUI/gamepadCursor.h>
#include <math/ipoint2.h>
#include <stdint.h>
#include <wchar.h>

class DataBlock;

// Switch of the input trace lines; nothing in this system turns it on.
extern bool vgs_trace_inpdev_line;

namespace vegui
{
class ObjScene;
class Object;

// The joysticks the GUI joystick input reads; a queued pointer is used only while it is listed here.
void register_gui_joystick(HumanInput::IGenJoystick *joy);
void unregister_gui_joystick(HumanInput::IGenJoystick *joy);
bool is_gui_joystick_registered(HumanInput::IGenJoystick *joy);

} // namespace vegui
