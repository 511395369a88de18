#pragma once
// Fake nodes of the pads the tests use, the room's clock driven by hand, and a recording client.
#include "evdevIo.h"
#include "fakeEvdevNode.h"

#include <humanInput/hiJoystick.h>

#include <string>
#include <vector>

namespace hid_test
{
enum class Pad
{
  X360,        // sticks, triggers on ABS_Z/ABS_RZ, a D-pad hat, face, shoulder, start, select, thumbs, mode
  X360_NO_HAT, // the same without the hat
  BRAKE_GAS,   // triggers on ABS_BRAKE/ABS_GAS
  GENERIC,     // a flight stick: X, Y, an axis of code 8, trigger buttons and a relative wheel
  TOUCHPAD,    // absolute X/Y and BTN_TOUCH
};

// Sticks span -32000..32000 so that their normalised values are the raw ones.
inline FakeEvdevNode make_pad(Pad kind, const std::string &path, uint16_t vendor = 0x045e, uint16_t product = 0x028e)
{
  FakeEvdevNode n(path, vendor, product, kind == Pad::GENERIC ? "Logi Flight Stick" : "Fake Pad");
  switch (kind)
  {
    case Pad::X360:
    case Pad::X360_NO_HAT:
    case Pad::BRAKE_GAS:
      for (int k : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL,
             BTN_THUMBR})
        n.addKey(k);
      for (int a : {ABS_X, ABS_Y, ABS_RX, ABS_RY})
        n.addAbs(a, -32000, 32000);
      if (kind == Pad::BRAKE_GAS)
        n.addAbs(ABS_BRAKE, 0, 255), n.addAbs(ABS_GAS, 0, 255);
      else
        n.addAbs(ABS_Z, 0, 255), n.addAbs(ABS_RZ, 0, 255);
      if (kind != Pad::X360_NO_HAT)
        n.addAbs(ABS_HAT0X, -1, 1), n.addAbs(ABS_HAT0Y, -1, 1);
      break;
    case Pad::GENERIC:
      n.addAbs(ABS_X, 0, 1023), n.addAbs(ABS_Y, 0, 1023), n.addAbs(8, 0, 255);
      for (int k : {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2})
        n.addKey(k);
      n.addRel(REL_WHEEL);
      break;
    case Pad::TOUCHPAD:
      n.addAbs(ABS_X, 0, 1000), n.addAbs(ABS_Y, 0, 800);
      n.addKey(BTN_TOUCH);
      break;
  }
  return n;
}

// The room's clock, moved by the test.
struct ManualClock
{
  static inline int64_t usec = 0;
  static int msec() { return int(usec / 1000); }
  static int64_t now() { return usec; }
  ManualClock(int64_t start_usec = 1000000)
  {
    usec = start_usec;
    HumanInput::evdev_clock = HumanInput::EvdevClock{&msec, &now};
  }
  ~ManualClock() { HumanInput::evdev_clock = HumanInput::evdev_system_clock; }
  void advanceMs(int ms) { usec += int64_t(ms) * 1000; }
};

struct RecordingClient final : HumanInput::IGenJoystickClient
{
  std::vector<std::string> calls;
  void attached(HumanInput::IGenJoystick *j) override { calls.push_back(std::string("attached ") + j->getName()); }
  void detached(HumanInput::IGenJoystick *j) override { calls.push_back(std::string("detached ") + j->getName()); }
  void stateChanged(HumanInput::IGenJoystick *j, int ord) override
  {
    calls.push_back(std::string("stateChanged ") + j->getName() + " " + std::to_string(ord));
  }
};
} // namespace hid_test
