#pragma once
// A gamepad as the launcher sees one: the composite joystick driver with a scripted joystick driver as its
// gamepad member, registered as the GUI joystick input, its state changes handed to a scene as the host does.
#include <veGUI/accessKey.h>
#include <veGUI/guiScene.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoyCreate.h>
#include <support/scriptedJoystickDriver.h>

namespace vegui_test
{
struct GamepadRig : HumanInput::IGenJoystickClient
{
  hid_test::ScriptedJoystickDriver member;
  HumanInput::CompositeJoystickClassDriver *comp = nullptr;
  HumanInput::IGenJoystickClassDrv *prevJoy = nullptr;
  vegui::ObjScene *scene = nullptr;

  explicit GamepadRig(vegui::ObjScene *s, int buttons = 16) : scene(s)
  {
    member.add("x360", "Pad", buttons, 4, 1);
    comp = HumanInput::CompositeJoystickClassDriver::create();
    comp->addClassDrv(&member, true);
    comp->updateDevices();
    prevJoy = global_cls_drv_joy;
    global_cls_drv_joy = comp;
    vegui::register_device_joystick(true, nullptr);
    comp->useDefClient(this);
  }
  ~GamepadRig()
  {
    comp->useDefClient(nullptr);
    vegui::clear_devices();
    comp->destroy();
    global_cls_drv_joy = prevJoy;
  }
  GamepadRig(const GamepadRig &) = delete;
  GamepadRig &operator=(const GamepadRig &) = delete;

  HumanInput::IGenJoystick *joy() { return comp->getDevice(0); }
  // Presses or releases a button of the pad and lets the drivers read it.
  void button(int b, bool down)
  {
    member.dev(0).press(b, down);
    comp->updateDevices();
  }

  void attached(HumanInput::IGenJoystick *) override {}
  void detached(HumanInput::IGenJoystick *) override {}
  void stateChanged(HumanInput::IGenJoystick *j, int) override
  {
    if (scene)
      scene->onJoystickStateChanged(j);
  }
};
} // namespace vegui_test
