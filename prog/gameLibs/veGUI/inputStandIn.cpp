// Held-key state, the GUI joystick list, and the gamepad cursor's process-wide instance.
#include <veGUI/inputStandIn.h>
#include <veGUI/guiScene.h>
#include <string.h>

namespace vegui
{
namespace
{
struct KeyState
{
  int mouseBtns = 0;
  uint8_t kbdDown[256] = {};
  wchar_t kbdChar[256] = {};
};
KeyState &key_state()
{
  static KeyState s;
  return s;
}
Tab<HumanInput::IGenJoystick *> &gui_joysticks()
{
  static Tab<HumanInput::IGenJoystick *> *t = new Tab<HumanInput::IGenJoystick *>(midmem);
  return *t;
}
} // namespace

int AccessKey::count() const
{
  int n = 0;
  while (n < MAX_CODES && (codes[n] >> 8) != 0xFF) n++;
  return n;
}

void AccessKey::setMouseState(int btns)
{
  key_state().mouseBtns = btns;
}
int AccessKey::getMouseState()
{
  return key_state().mouseBtns;
}
bool AccessKey::isMouseBtnDown(int btn)
{
  return btn >= 0 && btn < 32 && ((key_state().mouseBtns >> btn) & 1);
}
void AccessKey::onKbdKeyDown(int key, int, wchar_t ch)
{
  key_state().kbdDown[key & 0xFF] = 1;
  key_state().kbdChar[key & 0xFF] = ch;
}
void AccessKey::onKbdKeyUp(int key, int)
{
  key_state().kbdDown[key & 0xFF] = 0;
}
wchar_t AccessKey::getKeyChar(int key)
{
  return key_state().kbdChar[key & 0xFF];
}
void AccessKey::onKbdClrSymbol(int key)
{
  key_state().kbdChar[key & 0xFF] = 0;
}
bool AccessKey::isKbdKeyDown(int key)
{
  return key_state().kbdDown[key & 0xFF] != 0;
}
bool AccessKey::cmpKbdKeyInternal(int, int)
{
  return false;
}
void AccessKey::onJoyKeyDown(int, int) {}
void AccessKey::onJoyKeyUp(int, int) {}
HumanInput::ButtonBits AccessKey::getKeys(int)
{
  return HumanInput::ButtonBits();
}
HumanInput::ButtonBits AccessKey::getJoyRealKeys(int, int)
{
  return HumanInput::ButtonBits();
}
bool AccessKey::isJoyVirtualKeyPressed(int, int)
{
  return false;
}
void AccessKey::resetState()
{
  key_state() = KeyState();
}

void register_gui_joystick(HumanInput::IGenJoystick *joy)
{
  WinAutoLock lock(ObjScene::critSec);
  if (joy && !is_gui_joystick_registered(joy)) gui_joysticks().push_back(joy);
}

void unregister_gui_joystick(HumanInput::IGenJoystick *joy)
{
  WinAutoLock lock(ObjScene::critSec);
  Tab<HumanInput::IGenJoystick *> &t = gui_joysticks();
  for (intptr_t i = t.size() - 1; i >= 0; i--)
    if (t[i] == joy) t.erase(i);
}

bool is_gui_joystick_registered(HumanInput::IGenJoystick *joy)
{
  WinAutoLock lock(ObjScene::critSec);
  for (HumanInput::IGenJoystick *j : gui_joysticks())
    if (j == joy) return true;
  return false;
}

bool GamepadCursorController::isDirPadProcessed = false;
bool GamepadCursorController::canControlMouse = false;

GamepadCursorController &GamepadCursorController::get()
{
  static GamepadCursorController c;
  return c;
}
} // namespace vegui
