// The GUI joystick list (with the joysticks of the GUI joystick input).
#include <veGUI/inputStandIn.h>
#include <veGUI/guiScene.h>
#include <string.h>

namespace vegui
{
namespace
{
Tab<HumanInput::IGenJoystick *> &gui_joysticks()
{
  // The list is allocated once and never deleted, so it stays usable while other static objects
  // are destroyed.
  static Tab<HumanInput::IGenJoystick *> *t = new Tab<HumanInput::IGenJoystick *>(midmem);
  return *t;
}
} // namespace

void register_gui_joystick(HumanInput::IGenJoystick *joy)
{
  // The check below takes the same lock again, so this relies on critSec being re-entrant.
  WinAutoLock lock(ObjScene::critSec);
  if (joy && !is_gui_joystick_registered(joy))
    gui_joysticks().push_back(joy);
}

void unregister_gui_joystick(HumanInput::IGenJoystick *joy)
{
  WinAutoLock lock(ObjScene::critSec);
  Tab<HumanInput::IGenJoystick *> &t = gui_joysticks();
  // Walking backwards keeps an erase from shifting elements not yet visited.
  for (intptr_t i = t.size() - 1; i >= 0; i--)
    if (t[i] == joy)
      t.erase(i);
}

bool is_gui_joystick_registered(HumanInput::IGenJoystick *joy)
{
  // Null skips this lookup because the device table can hold a record with a null joystick.
  if (joy && AccessKey::findJoystick(joy) >= 0)
    return true;
  WinAutoLock lock(ObjScene::critSec);
  for (HumanInput::IGenJoystick *j : gui_joysticks())
    if (j == joy)
      return true;
  return false;
}

} // namespace vegui
