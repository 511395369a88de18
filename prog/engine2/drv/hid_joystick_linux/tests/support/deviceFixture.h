/*
 * Builds joystick devices over in-memory evdev nodes and turns their state into short strings that
 * a test can compare in one line. SetUp() routes the global evdev_io table to the fixture's nodes
 * and clears the state shared between tests, so it must run before open(). open() stores a node,
 * describes it with make_desc() and hands the device to the test, which should drop it before the
 * fixture goes.
 */
#pragma once
// Devices over fake nodes on the hand-driven clock, with captured checks and log lines.
#include "fakeEvdevNode.h"
#include "joystickDevice.h"
#include "pads.h"

#include <memory/vestaMem.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace hid_test
{
inline HumanInput::UDev::Device make_desc(const FakeEvdevNode &n, const char *model = "Pad")
{
  HumanInput::UDev::Device d;
  d.inputId[0] = n.id.bustype, d.inputId[1] = n.id.vendor, d.inputId[2] = n.id.product, d.inputId[3] = n.id.version;
  // An empty node name becomes a null pointer, not an empty string.
  d.name = n.name.empty() ? nullptr : str_dup(n.name.c_str(), strmem);
  d.devnode = str_dup(n.path.c_str(), strmem);
  d.model = model ? str_dup(model, strmem) : nullptr;
  d.type = HumanInput::UDev::JOYSTICK;
  return d;
}

class DeviceFixture : public ::testing::Test
{
protected:
  FakeEvdevNodes nodes;
  ManualClock clock;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    nodes.install();
    vesta_test::CheckCapture::clear();
    hooks.install();
    HumanInput::HidJoystickDevice::lastKeyPressedTime = 0;
    HumanInput::raw_state_joy.reset();
  }
  // evdev_io is put back later, by the destructor of nodes.
  void TearDown() override { hooks.restore(); }

  std::unique_ptr<HumanInput::HidJoystickDevice> open(FakeEvdevNode n, bool remap = true)
  {
    // Adding a path again destroys the earlier node, so devices alive together need different
    // paths.
    FakeEvdevNode &node = nodes.add(std::move(n));
    return std::make_unique<HumanInput::HidJoystickDevice>(make_desc(node), remap);
  }
  // The path must have been added before, as find() gives null otherwise.
  FakeEvdevNode &node(const char *path) { return *nodes.find(path); }

  // {"A", "B"} gives "A,B" and an empty list gives "".
  static std::string join(std::vector<std::string> v)
  {
    std::string r;
    for (auto &s : v)
      r += (r.empty() ? "" : ",") + s;
    return r;
  }
  static std::string buttonNames(const HumanInput::IGenJoystick &j)
  {
    std::vector<std::string> v;
    for (int i = 0; i < j.getButtonCount(); i++)
      v.push_back(j.getButtonName(i));
    return join(v);
  }
  static std::string axisNames(const HumanInput::IGenJoystick &j)
  {
    std::vector<std::string> v;
    for (int i = 0; i < j.getAxisCount(); i++)
      v.push_back(j.getAxisName(i));
    return join(v);
  }
  static std::string hatNames(const HumanInput::IGenJoystick &j)
  {
    std::vector<std::string> v;
    for (int i = 0; i < j.getPovHatCount(); i++)
      v.push_back(j.getPovHatName(i));
    return join(v);
  }
  // The set buttons of a state, as names.
  static std::string pressed(const HumanInput::IGenJoystick &j)
  {
    std::vector<std::string> v;
    // An index past the button count has no name and is shown as its number.
    for (int i : j.getRawState().buttons)
      v.push_back(i < j.getButtonCount() ? j.getButtonName(i) : std::to_string(i));
    return join(v);
  }
};
} // namespace hid_test
