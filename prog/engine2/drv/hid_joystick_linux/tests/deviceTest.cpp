// The evdev device over fake nodes: layouts and names, normalisation, hats, virtual buttons, repeat,
// hold times, what it reports, and the queries each update makes.
#include "deviceFixture.h"

#include <ioSys/dataBlock.h>

#include <gmock/gmock.h>
#include <stdio.h>
#include <stdlib.h>
#include <random>
#include <string>
#include <vector>

using namespace HumanInput;
using hid_test::ev;
using hid_test::FakeEvdevNode;
using hid_test::frame;
using hid_test::Pad;
using vesta_test::CheckCapture;

namespace
{
// The last two entries are the hat's virtual axes, which follow the real ones: getAxisCount()
// gives 7 axes + 2 * 1 hat = 9, so POV1_H is axis 7 and POV1_V axis 8.
const char *const X360_AXES = "L.Thumb.h,L.Thumb.v,R.Thumb.h,R.Thumb.v,L.Trigger,R.Trigger,R+L.Trigger,POV1_H,POV1_V";
// Position in this list is the button index the tests use: CROSS is 12, L2 to RS.Down are 16 to
// 25, the centred clicks 26 and 27. Button29, at index 28, follows the 28 named entries of the
// layout.
const char *const X360_BUTTONS = "D.Up,D.Down,D.Left,D.Right,Start,Select,L3,R3,L1,R1,0x0400,0x0800,CROSS,CIRCLE,SQUARE,"
                                 "TRIANGLE,L2,R2,LS.Right,LS.Left,LS.Up,LS.Down,RS.Right,RS.Left,RS.Up,RS.Down,L3.Centered,"
                                 "R3.Centered,Button29";

using Device = hid_test::DeviceFixture;

// Asking for the remap is not enough to get it: the pad without a hat, the flight stick, the touch
// pad and the unreadable node keep the plain layout, where buttons are numbered from 1 in list
// order.
TEST_F(Device, PadsGetTheirLayoutCountsAndNames)
{
  // Built ahead of the table because the flag has to be cleared before the node is copied into its
  // row.
  FakeEvdevNode locked = hid_test::make_pad(Pad::X360, "/dev/input/locked");
  locked.readable = false;
  struct Case
  {
    const char *what;
    FakeEvdevNode node;
    bool remap, remapped;
    const char *axes, *buttons, *hats;
  } cases[] = {
    {"x360", hid_test::make_pad(Pad::X360, "/dev/input/event1"), true, true, X360_AXES, X360_BUTTONS, "POV1"},
    {"no hat", hid_test::make_pad(Pad::X360_NO_HAT, "/dev/input/event2"), true, false,
      "X Axis,Y Axis,Z Axis,Rx Axis,Ry Axis,Rz Axis",
      "Button1,Button2,Button3,Button4,Button5,Button6,Button7,Button8,Button9,Button10,Button11", ""},
    {"brake/gas", hid_test::make_pad(Pad::BRAKE_GAS, "/dev/input/event3"), true, true, X360_AXES, X360_BUTTONS, "POV1"},
    {"no remap asked", hid_test::make_pad(Pad::X360, "/dev/input/event4"), false, false,
      "X Axis,Y Axis,Z Axis,Rx Axis,Ry Axis,Rz Axis,POV1_H,POV1_V",
      "Button1,Button2,Button3,Button4,Button5,Button6,Button7,Button8,Button9,Button10,Button11", "POV1"},
    {"flight stick", hid_test::make_pad(Pad::GENERIC, "/dev/input/event5"), true, false, "X Axis,Y Axis,Axis3",
      "Button1,Button2,Button3", ""},
    {"unreadable", locked, true, false, "", "", ""},
    {"touch pad", hid_test::make_pad(Pad::TOUCHPAD, "/dev/input/event6"), true, false, "X Axis,Y Axis", "Button1", ""},
  };
  for (Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Clearing per row ties the assert check at the end of the loop body to this row's open alone.
    CheckCapture::clear();
    auto d = open(c.node, c.remap);
    EXPECT_EQ(d->isRemappedAsX360(), c.remapped);
    EXPECT_EQ(axisNames(*d), c.axes);
    EXPECT_EQ(buttonNames(*d), c.buttons);
    EXPECT_EQ(hatNames(*d), c.hats);
    EXPECT_TRUE(d->isConnected());
    EXPECT_STREQ(d->getDeviceID(), "045E:028E");
    // Compared both ways: an unreadable node must raise the assert and a readable one must not.
    EXPECT_EQ(CheckCapture::hasAssert("jfd >= 0"), !c.node.readable);
  }
  // The capture now holds only what the touch pad logged, since each row starts with a clear. The
  // flight stick does log a relative axis.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "joystick has relative axis"), 0);
}

TEST_F(Device, TriggersFromBrakeAndGasAndRelativeAxesOnlyLogged)
{
  auto d = open(hid_test::make_pad(Pad::BRAKE_GAS, "/dev/input/event1"));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "joystick has 7 axes"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "joystick has 1 pov hats"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "joystick has 29 buttons"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "added joystick: <Fake Pad> 045E:028E (/dev/input/event1)"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG,
              "joystick has povHat 'POV1'. val: 0 min: -1 max: 1 fuzz: 0 flat: 0 res: 0"),
    1);
  // Without this clear the hat line logged for the first pad would still be counted by the zero
  // check on "pov hats" below.
  CheckCapture::clear();
  // The short vendor number shows the padding: 0x46d prints as 046D. Two groups of four upper-case
  // digits, the colon and the terminator fill the ten bytes of deviceId exactly.
  auto s = open(hid_test::make_pad(Pad::GENERIC, "/dev/input/event2", 0x46d, 0xc215));
  EXPECT_STREQ(s->getDeviceID(), "046D:C215");
  // This 8 is a relative code and has nothing to do with the absolute axis of code 8, which is the
  // stick's third axis and so gets the name Axis3. The relative one adds nothing to the axis list.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "joystick has relative axis 8"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "joystick has axis 'Axis3'. val: 0 min: 0 max: 255"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "pov hats"), 0);
}

// A failed open for reading still leaves a device that counts as connected, so callers cannot take
// isConnected() as a sign that there are controls. With empty tables an update finds no change,
// returns false and tells the client nothing.
TEST_F(Device, UnreadableNodeIsConnectedWithoutControlsAndNeverChanges)
{
  FakeEvdevNode n = hid_test::make_pad(Pad::X360, "/dev/input/event1");
  n.readable = false;
  auto d = open(n);
  hid_test::RecordingClient cli;
  d->setClient(&cli);
  EXPECT_TRUE(d->isConnected());
  EXPECT_EQ(d->getAxisCount() + d->getButtonCount() + d->getPovHatCount(), 0);
  EXPECT_FALSE(d->updateState(16, false));
  EXPECT_THAT(cli.calls, ::testing::ElementsAre("attached Fake Pad"));
}

// Sticks span -32000..32000, so a stick's normalised value is the raw one before the dead zone.
TEST_F(Device, NormalisationDeadZonesAndThresholds)
{
  // Most rows come in pairs that straddle a limit. For ABS_Z, 130 * 32000 / 255 gives 16313 and
  // 131 gives 16439, so L2 switches on between them, at 16384. The same step on the full range of
  // the brake axis lies between 192 (-32000 + 64000 * 192 / 255 = 16188) and 193 (16439).
  struct Case
  {
    Pad pad;
    // code is the evdev axis that is written, axis the index in the device's own list that is read
    // back. They differ: ABS_RX is axis 2 and ABS_Z axis 4 in the X360 layout.
    int code, value, axis, expect;
    const char *virtualButtons; // set buttons among L2 .. RS.Down
  } cases[] = {
    {Pad::X360, ABS_X, 7848, 0, 0, ""},
    {Pad::X360, ABS_X, 7849, 0, 7849, ""},
    {Pad::X360, ABS_X, -7848, 0, 0, ""},
    {Pad::X360, ABS_X, -7849, 0, -7849, ""},
    {Pad::X360, ABS_X, 16383, 0, 16383, ""},
    {Pad::X360, ABS_X, 16384, 0, 16384, "LS.Right"},
    {Pad::X360, ABS_X, -16383, 0, -16383, ""},
    {Pad::X360, ABS_X, -16384, 0, -16384, "LS.Left"},
    {Pad::X360, ABS_X, -32000, 0, -32000, "LS.Left"},
    {Pad::X360, ABS_X, 32000, 0, 32000, "LS.Right"},
    {Pad::X360, ABS_X, 99999, 0, 32000, "LS.Right"},
    {Pad::X360, ABS_X, -99999, 0, -32000, "LS.Left"},
    {Pad::X360, ABS_X, 5000, 6, 5000, ""}, // R+L.Trigger reads ABS_X without a dead zone
    {Pad::X360, ABS_Y, -16384, 1, 16384, "LS.Up"}, // inverted: up is positive
    {Pad::X360, ABS_Y, 16384, 1, -16384, "LS.Down"},
    {Pad::X360, ABS_Y, 7848, 1, 0, ""},
    {Pad::X360, ABS_RX, 8688, 2, 0, ""},
    {Pad::X360, ABS_RX, 8689, 2, 8689, ""},
    {Pad::X360, ABS_RX, 16384, 2, 16384, "RS.Right"},
    {Pad::X360, ABS_RY, -8689, 3, 8689, ""},
    {Pad::X360, ABS_RY, 20000, 3, -20000, "RS.Down"},
    {Pad::X360, ABS_Z, 23, 4, 0, ""},      // 2886 is inside the dead zone
    {Pad::X360, ABS_Z, 24, 4, 3011, ""},   // 0..255 onto 0..32000
    {Pad::X360, ABS_Z, 130, 4, 16313, ""},
    {Pad::X360, ABS_Z, 131, 4, 16439, "L2"},
    {Pad::X360, ABS_RZ, 255, 5, 32000, "R2"},
    {Pad::X360, ABS_RZ, 300, 5, 32000, "R2"},
    {Pad::BRAKE_GAS, ABS_BRAKE, 0, 4, -32000, ""}, // the full range: L2 needs three quarters of travel
    {Pad::BRAKE_GAS, ABS_BRAKE, 127, 4, 0, ""},
    {Pad::BRAKE_GAS, ABS_BRAKE, 192, 4, 16188, ""},
    {Pad::BRAKE_GAS, ABS_BRAKE, 193, 4, 16439, "L2"},
    {Pad::BRAKE_GAS, ABS_GAS, 255, 5, 32000, "R2"},
    {Pad::GENERIC, ABS_X, 0, 0, -32000, ""}, // 0..1023 onto the full range, no dead zone
    {Pad::GENERIC, ABS_X, 512, 0, 31, ""},
    {Pad::GENERIC, ABS_X, 511, 0, -31, ""}, // -31.28 truncated toward zero
    {Pad::GENERIC, ABS_X, 1023, 0, 32000, ""},
    {Pad::GENERIC, 8, 128, 2, 125, ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.code) + "=" + std::to_string(c.value));
    // A new pad at the same path for each row, so that no axis value written by the previous row
    // is left over.
    nodes.remove("/dev/input/event1");
    auto d = open(hid_test::make_pad(c.pad, "/dev/input/event1"));
    node("/dev/input/event1").write(frame({ev(EV_ABS, c.code, c.value)}));
    d->updateState(16, false);
    // Raw here means before setAxisLimits() scaling: the value is already normalised, inverted
    // where the layout asks for it and cut by the dead zone.
    EXPECT_EQ(d->getAxisPosRaw(c.axis), c.expect);
    std::vector<std::string> virt;
    // Indices 16 to 25 are the buttons derived from triggers and sticks. In a plain layout the
    // same indices would be ordinary keys, so the loop is skipped there and the row expects an
    // empty string.
    for (int i = 16; i <= 25 && d->isRemappedAsX360(); i++)
      if (d->getButtonState(i))
        virt.push_back(d->getButtonName(i));
    EXPECT_EQ(join(virt), c.virtualButtons);
    if (d->isRemappedAsX360())
    {
      const JoystickRawState &s = d->getRawState();
      const int fields[6] = {s.x, s.y, s.rx, s.ry, s.slider[0], s.slider[1]};
      // R+L.Trigger, axis 6, has no entry in the field list above and is checked through
      // getAxisPosRaw() alone.
      if (c.axis < 6)
      {
        EXPECT_EQ(fields[c.axis], c.expect);
      }
      EXPECT_EQ(s.z, 0); // z and rz are left alone in the layout
      EXPECT_EQ(s.rz, 0);
    }
  }
}

// Random ranges and values against exact rational arithmetic, truncated toward zero.
TEST_F(Device, NormalisationMatchesExactArithmetic)
{
  // The seed is fixed so that a failing sample comes back on the next run of the same build.
  std::mt19937 rng(20261218);
  struct Sample
  {
    const char *kind; // full: a generic axis; inv: the layout's ABS_Y; half: the layout's ABS_Z
    int minimum, maximum, value, got;
  };
  // Results are collected first and compared in bulk, so that the script is started once and not
  // 900 times.
  std::vector<Sample> samples;
  // Opened without the remap, so this axis has no dead zone; the X360 pad below supplies the
  // inverted and the half-range axis.
  auto generic = open(hid_test::make_pad(Pad::GENERIC, "/dev/input/event1"), false);
  auto pad = open(hid_test::make_pad(Pad::X360, "/dev/input/event2"));
  const int64_t lim = INT32_MAX;
  for (int i = 0; i < 900; i++)
  {
    const int k = i % 3;
    // Every fourth width is tiny, 1 to 16; the others draw their magnitude first, so small and
    // huge ranges both occur. The width is at least 1, which keeps the division defined, and at
    // most UINT32_MAX, the distance from the lowest to the highest int.
    const int64_t width = std::min<int64_t>(UINT32_MAX,
      i % 4 == 0 ? int64_t(rng() % 16) + 1 : int64_t(rng()) % (int64_t(1) << (1 + rng() % 32)) + 1);
    // Capped at lim - width so that the maximum still fits an int. At the largest width this
    // leaves exactly one minimum, the lowest int.
    const int64_t mn = std::max<int64_t>(-lim - 1, std::min<int64_t>(lim - width, int64_t(int32_t(rng())) / (1 + rng() % 4)));
    const int64_t mx = mn + width;
    // Reaches about a quarter of the width past either end to exercise the clamping: with a width
    // of 100 the value lies between mn - 25 and mn + 125.
    int64_t v = mn - width / 4 + int64_t(rng() % uint64_t(width + width / 2 + 1));
    // Every seventh sample sits exactly on an end of the range, which random values would seldom
    // hit on wide ranges.
    if (i % 7 == 0)
      v = i % 2 ? mn : mx;
    v = std::max<int64_t>(-lim - 1, std::min<int64_t>(lim, v));
    FakeEvdevNode &n = node(k == 0 ? "/dev/input/event1" : "/dev/input/event2");
    const int code = k == 0 ? ABS_X : k == 1 ? ABS_Y : ABS_Z;
    // The range changes under a device that is already open. This works because an update asks the
    // node for the range again; a device that cached it at opening would fail here.
    n.setRange(code, int(mn), int(mx));
    n.write(frame({ev(EV_ABS, code, int(v))}));
    HidJoystickDevice &d = k == 0 ? *generic : *pad;
    d.updateState(1, false);
    samples.push_back({k == 0 ? "full" : k == 1 ? "inv" : "half", int(mn), int(mx), int(v), d.getAxisPosRaw(k == 0 ? 0 : k == 1 ? 1 : 4)});
  }

  // mkdtemp() writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/evdev_norm_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cases = std::string(dir) + "/cases", script = std::string(dir) + "/oracle.py";
  FILE *f = fopen(cases.c_str(), "w");
  for (const Sample &s : samples)
    fprintf(f, "%s %d %d %d\n", s.kind, s.minimum, s.maximum, s.value);
  fclose(f);
  f = fopen(script.c_str(), "w");
  // Fractions keep the division exact, and int() truncates toward zero. For the inverted kind the
  // ends are swapped: -16384 in -32000..32000 gives t = 0.756 and r = 16384. The dead-zone test is
  // strict, so 7849 survives and 7848 becomes 0; with a threshold of 0 it changes nothing. A
  // half-range axis clamps to 0 at its low end, not to -32000.
  fputs("import sys\n"
        "from fractions import Fraction\n"
        "for line in open(sys.argv[1]):\n"
        "    kind, mn, mx, v = line.split()\n"
        "    mn, mx, v = int(mn), int(mx), int(v)\n"
        "    lo, hi = (0 if kind == 'half' else -32000), 32000\n"
        "    a, b = (mx, mn) if kind == 'inv' else (mn, mx)\n"
        "    t = Fraction(v - a, b - a)\n"
        "    r = lo if t <= 0 else hi if t >= 1 else int(lo + (hi - lo) * t)\n"
        "    thr = {'full': 0, 'inv': 7849, 'half': 3000}[kind]\n"
        "    print(0 if -thr < r < thr else r)\n",
    f);
  fclose(f);
  // Needs python3 on the search path. The script prints one integer for each line of the cases
  // file, in the same order, so results are matched by index.
  FILE *p = popen(("python3 " + script + " " + cases).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<int> expect;
  int x;
  while (fscanf(p, "%d", &x) == 1)
    expect.push_back(x);
  EXPECT_EQ(pclose(p), 0);
  // Must hold before the loop below indexes both vectors together; a script that stopped early
  // would give fewer numbers.
  ASSERT_EQ(expect.size(), samples.size());
  int bad = 0;
  for (size_t i = 0; i < samples.size(); i++)
    if (samples[i].got != expect[i] && bad++ < 10)
      ADD_FAILURE() << samples[i].kind << " [" << samples[i].minimum << ", " << samples[i].maximum << "] "
                    << samples[i].value << ": " << samples[i].got << " != " << expect[i];
  EXPECT_EQ(bad, 0);
  remove(cases.c_str());
  remove(script.c_str());
  // rmdir() takes only an empty directory, hence after both files are gone.
  rmdir(dir);
}

// Kernel hats: X grows rightwards, Y downwards (-1 is up). Both layouts read them alike.
TEST_F(Device, HatsInAllNinePositions)
{
  // Angles are hundredths of a degree clockwise from up, with -1 for centred. The virtual axes lie
  // on a circle of radius 32000: a diagonal gives 32000 * cos 45 = 22627 on each. The vertical one
  // is positive upwards, the opposite of the kernel's sign.
  struct Case
  {
    int h, v, angle;
    const char *dpad;
    int axisH, axisV;
  } cases[] = {
    {0, 0, -1, "", 0, 0},
    {0, -1, 0, "D.Up", 0, 32000},
    {1, -1, 4500, "D.Up,D.Right", 22627, 22627},
    {1, 0, 9000, "D.Right", 32000, 0},
    {1, 1, 13500, "D.Down,D.Right", 22627, -22627},
    {0, 1, 18000, "D.Down", 0, -32000},
    {-1, 1, 22500, "D.Down,D.Left", -22627, -22627},
    {-1, 0, 27000, "D.Left", -32000, 0},
    {-1, -1, 31500, "D.Up,D.Left", -22627, 22627},
  };
  auto pad = open(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  auto plain = open(hid_test::make_pad(Pad::X360, "/dev/input/event2"), false);
  hid_test::RecordingClient cli;
  plain->setClient(&cli);
  // A new device starts centred, so the first row, also centred, must produce no client call.
  int last = -1;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.h) + "," + std::to_string(c.v));
    for (const char *path : {"/dev/input/event1", "/dev/input/event2"})
      node(path).write(frame({ev(EV_ABS, ABS_HAT0X, c.h), ev(EV_ABS, ABS_HAT0Y, c.v)}));
    cli.calls.clear();
    pad->updateState(16, false);
    EXPECT_FALSE(plain->updateState(16, false)); // hats alone change no button of the plain layout
    for (HidJoystickDevice *d : {pad.get(), plain.get()})
    {
      EXPECT_EQ(d->getPovHatAngle(0), c.angle);
      // The last value is the angle of the update before, which lets a client see the transition.
      // It holds in both layouts.
      EXPECT_EQ(d->getRawState().povValuesLast[0], last);
      // The index depends on the layout, 7 when remapped and 6 when plain, so it is looked up by
      // name; the vertical axis follows the horizontal one directly.
      const int ax = d->getAxisId("POV1_H");
      // A hat's axis is returned unscaled, unlike a stick, whose position goes through its limits.
      EXPECT_EQ(d->getAxisPos(ax), float(c.axisH));
      EXPECT_EQ(d->getAxisPos(ax + 1), float(c.axisV));
      EXPECT_EQ(d->getAxisPosRaw(ax + 1), c.axisV);
    }
    EXPECT_EQ(pressed(*pad), c.dpad);
    // The client hears of a changed angle even though updateState() returned false, because that
    // result speaks of buttons alone.
    EXPECT_EQ(cli.calls.size(), c.angle != last ? 1u : 0u);
    last = c.angle;
  }
  // The last row left the hat at 31500 with both axes non-zero, so the -1 and 0 expected here can
  // only come from the range checks.
  EXPECT_EQ(pad->getPovHatAngle(1), -1);
  EXPECT_EQ(pad->getPovHatAngle(-1), -1);
  EXPECT_EQ(pad->getVirtualPOVAxis(0, 2), 0);
  EXPECT_EQ(pad->getVirtualPOVAxis(1, 0), 0);
}

// Which of the two click buttons is set is decided at the moment of the press and kept until
// release, whatever the stick does meanwhile. The steps share one device and build on each other,
// so their order matters.
TEST_F(Device, StickClicksStartingAtRestReportAsCentred)
{
  auto d = open(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  FakeEvdevNode &n = node("/dev/input/event1");
  // Axis and key order within a frame makes no difference: the update reads the resulting state,
  // so in the last step the stick at -17000 already counts as pushed when the click is judged.
  struct Step
  {
    std::vector<input_event> evs;
    const char *buttons;
    bool result;
  } steps[] = {
    {{ev(EV_KEY, BTN_THUMBL, 1)}, "L3.Centered", true},
    {{ev(EV_ABS, ABS_X, 20000)}, "LS.Right,L3.Centered", true}, // moving keeps the centred click
    {{ev(EV_KEY, BTN_THUMBL, 0)}, "LS.Right", true},
    {{ev(EV_KEY, BTN_THUMBL, 1)}, "L3,LS.Right", true}, // pushed stick: the plain click
    {{ev(EV_ABS, ABS_X, 0)}, "L3", true},
    {{}, "L3", false},
    {{ev(EV_KEY, BTN_THUMBL, 0)}, "", true},
    {{ev(EV_KEY, BTN_THUMBR, 1), ev(EV_ABS, ABS_RY, 16000)}, "R3.Centered", true}, // below the threshold: at rest
    {{ev(EV_KEY, BTN_THUMBR, 0), ev(EV_ABS, ABS_RY, 0)}, "", true},
    {{ev(EV_ABS, ABS_RX, -17000), ev(EV_KEY, BTN_THUMBR, 1)}, "R3,RS.Left", true},
  };
  int i = 0;
  for (Step &s : steps)
  {
    SCOPED_TRACE(i++);
    n.write(frame(s.evs));
    EXPECT_EQ(d->updateState(16, false), s.result);
    EXPECT_EQ(pressed(*d), s.buttons);
  }
}

// Repeat runs on the clock and not on the interval passed in, which stays at 16 throughout. The
// first repeat needs more than 500 ms since the press (1500 no, 1501 yes), later ones more than
// 200 ms since the previous repeat (1701 no, 1702 yes).
TEST_F(Device, AutoRepeatAfterDelayThenEveryPeriodSharedByAllDevices)
{
  auto a = open(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  auto b = open(hid_test::make_pad(Pad::X360, "/dev/input/event2"));
  auto at = [&](int ms) { hid_test::ManualClock::usec = int64_t(ms) * 1000; };
  at(1000);
  node("/dev/input/event1").write(frame({ev(EV_KEY, BTN_SOUTH, 1)}));
  EXPECT_TRUE(a->updateState(16, true));
  EXPECT_FALSE(a->getRawState().autoRepeat);
  struct Tick
  {
    int ms;
    bool repeat;
  } ticks[] = {{1300, false}, {1500, false}, {1501, true}, {1600, false}, {1701, false}, {1702, true}};
  for (const Tick &t : ticks)
  {
    SCOPED_TRACE(t.ms);
    at(t.ms);
    // A repeat is not a button change, so the result stays false and callers have to look at
    // autoRepeat. The flag lasts for one update: it is down again at 1600.
    EXPECT_FALSE(a->updateState(16, true));
    EXPECT_EQ(a->getRawState().autoRepeat, t.repeat);
    EXPECT_EQ(raw_state_joy.autoRepeat, t.repeat);
  }
  // A press on another device restarts the shared delay.
  at(1800);
  // At 1950 the last repeat of the first pad is 248 ms old, which would be enough for another. The
  // press at 1800 moved the shared time, so the next repeat has to wait until after 2300.
  node("/dev/input/event2").write(frame({ev(EV_KEY, BTN_EAST, 1)}));
  b->updateState(16, false);
  at(1950);
  a->updateState(16, true);
  EXPECT_FALSE(a->getRawState().autoRepeat);
  at(2301);
  a->updateState(16, true);
  EXPECT_TRUE(a->getRawState().autoRepeat);
  // Nothing held: no repeat.
  node("/dev/input/event1").write(frame({ev(EV_KEY, BTN_SOUTH, 0)}));
  // The release has to be seen by an update first; 2900 is then well past the delay, so only the
  // lack of a held button keeps the repeat off.
  at(2302);
  a->updateState(16, true);
  at(2900);
  a->updateState(16, true);
  EXPECT_FALSE(a->getRawState().autoRepeat);
}

TEST_F(Device, HoldTimesAndWhatAnUpdateReports)
{
  auto d = open(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  FakeEvdevNode &n = node("/dev/input/event1");
  hid_test::RecordingClient cli;
  d->setClient(&cli);
  // Setting the client it already has is ignored: no second attach, and no detach in between.
  d->setClient(&cli);
  EXPECT_THAT(cli.calls, ::testing::ElementsAre("attached Fake Pad"));
  cli.calls.clear();
  const int cross = d->getButtonId("CROSS");
  ASSERT_EQ(cross, 12);

  // Hold time restarts at 0 on a press, grows by the interval while the button is down, includes
  // the update that sees the release and then stands still: 0, 16, 36, 46, 46. After the second
  // press 30000 + 30000 = 60000 does not fit 16 bits and reads as 60000 - 65536 = -5536.
  struct Step
  {
    std::vector<input_event> evs;
    int dt;
    bool result;
    int calls;    // stateChanged calls
    int hold;     // holdTimeMs of CROSS afterwards
    bool down;
  } steps[] = {
    {{}, 16, false, 0, 0, false},                          // nothing at all
    {{ev(EV_KEY, BTN_SOUTH, 1)}, 16, true, 1, 0, true},    // the press: held for 0
    {{}, 16, false, 0, 16, true},                          // no change, time still counts
    {{ev(EV_ABS, ABS_X, 9000)}, 20, false, 1, 36, true},   // an axis alone: reported, but false
    {{ev(EV_KEY, BTN_SOUTH, 0)}, 10, true, 1, 46, false},  // the release update still counts
    {{}, 10, false, 0, 46, false},
    {{ev(EV_KEY, BTN_SOUTH, 1)}, 30000, true, 1, 0, true},
    {{}, 30000, false, 0, 30000, true},
    {{}, 30000, false, 0, -5536, true}, // 16-bit wrap
  };
  int i = 0;
  for (Step &s : steps)
  {
    SCOPED_TRACE(i++);
    n.write(frame(s.evs));
    // A marker value no step produces on this axis; it shows whether the default joystick's state
    // was copied as a whole.
    raw_state_joy.x = 12345; // a full copy would overwrite it
    EXPECT_EQ(d->updateState(s.dt, true), s.result);
    EXPECT_EQ(int(cli.calls.size()), s.calls);
    EXPECT_EQ(d->getRawState().holdTimeMs[cross], s.hold);
    // Hold times reach the global state even when nothing else changed and the full copy was
    // skipped.
    EXPECT_EQ(raw_state_joy.holdTimeMs[cross], s.hold);
    EXPECT_EQ(d->getButtonState(cross), s.down);
    EXPECT_EQ(raw_state_joy.x == 12345, s.calls == 0);
    cli.calls.clear();
  }
  d->setClient(nullptr);
  EXPECT_THAT(cli.calls, ::testing::ElementsAre("detached Fake Pad"));
}

// The count is one query for each axis entry, two for each hat and one for the key bitmap: 7 + 2 +
// 1 = 10 for the remapped pad, 9 for the same pad unmapped, 4 for the flight stick. In the layout
// R+L.Trigger is an entry of its own, so ABS_X is asked twice.
TEST_F(Device, EachUpdateQueriesEveryAxisEveryHatAndTheKeysOnce)
{
  struct Case
  {
    Pad pad;
    bool remap;
    int axes, hats;
  } cases[] = {{Pad::X360, true, 7, 1}, {Pad::X360, false, 6, 1}, {Pad::GENERIC, true, 3, 0}, {Pad::BRAKE_GAS, true, 7, 1}};
  for (const Case &c : cases)
  {
    nodes.remove("/dev/input/event1");
    auto d = open(hid_test::make_pad(c.pad, "/dev/input/event1"), c.remap);
    FakeEvdevNode &n = node("/dev/input/event1");
    for (int frameNo = 0; frameNo < 3; frameNo++)
    {
      n.write(frame({ev(EV_ABS, ABS_X, frameNo * 100), ev(EV_KEY, BTN_SOUTH, frameNo & 1)}));
      // Taken after opening, which makes queries of its own that must not be counted.
      const int before = n.ioctlCalls;
      d->updateState(16, false);
      EXPECT_EQ(n.ioctlCalls - before, c.axes + 2 * c.hats + 1);
    }
  }
}

TEST_F(Device, DisconnectClosesTheNodeAndReconnectReopensIt)
{
  auto d = open(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  FakeEvdevNode &n = node("/dev/input/event1");
  n.write(frame({ev(EV_KEY, BTN_SOUTH, 1), ev(EV_ABS, ABS_X, 20000)}));
  d->updateState(16, false);
  EXPECT_EQ(nodes.openCount(), 1);
  d->setConnected(false);
  EXPECT_EQ(nodes.openCount(), 0);
  EXPECT_FALSE(d->isConnected());
  // Written while the node is closed, so the release goes unnoticed until the reconnect. The first
  // update after it reads the current key bitmap, finds the button up and reports the change.
  n.write(frame({ev(EV_KEY, BTN_SOUTH, 0)}));
  EXPECT_FALSE(d->updateState(16, false));
  EXPECT_TRUE(d->getButtonState(12)); // the last state stays
  d->setConnected(true);
  EXPECT_EQ(nodes.openCount(), 1);
  EXPECT_TRUE(d->updateState(16, false));
  EXPECT_FALSE(d->getButtonState(12));

  // The node goes away under an open descriptor: queries fail, the axes keep their values and the
  // buttons read as released.
  n.write(frame({ev(EV_KEY, BTN_SOUTH, 1)}));
  d->updateState(16, false);
  nodes.remove("/dev/input/event1");
  EXPECT_TRUE(d->updateState(16, false));
  // CROSS is dropped with the failed key query, but LS.Right is derived from the stick, and that
  // axis still holds 20000.
  EXPECT_EQ(pressed(*d), "LS.Right");
  EXPECT_EQ(d->getAxisPosRaw(0), 20000);
  d->setConnected(false);
  // Asking for a connection does not guarantee one: the path no longer opens, so the device stays
  // disconnected and logs the failure.
  d->setConnected(true);
  EXPECT_FALSE(d->isConnected());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "failed to open joystick device /dev/input/event1"), 1);
}

TEST_F(Device, QueriesAndLimits)
{
  auto d = open(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  EXPECT_EQ(d->getButtonName(-1), nullptr);
  EXPECT_EQ(d->getButtonName(d->getButtonCount()), nullptr);
  EXPECT_EQ(d->getAxisName(d->getAxisCount()), nullptr);
  EXPECT_EQ(d->getPovHatName(1), nullptr);
  EXPECT_EQ(d->getAxisId("POV1_V"), 8);
  EXPECT_EQ(d->getAxisId("R+L.Trigger"), 6);
  EXPECT_EQ(d->getAxisId("nope"), -1);
  EXPECT_EQ(d->getButtonId("Button29"), 28);
  EXPECT_EQ(d->getButtonId(nullptr), -1);
  EXPECT_EQ(d->getPovHatId("POV1"), 0);
  EXPECT_FALSE(d->getButtonState(-1));
  // 256 is the first index beyond the state bits, so it reads as released rather than running past
  // them.
  EXPECT_FALSE(d->getButtonState(256));
  EXPECT_EQ(d->getUserId(), 0);
  DataBlock blk;
  EXPECT_FALSE(d->getDeviceDesc(blk));

  FakeEvdevNode &n = node("/dev/input/event1");
  // The position maps -32000..32000 linearly onto the limits: 16000 is three quarters of the way,
  // (16000 + 32000) / 64000 * 100 = 75.
  d->setAxisLimits(0, 0.0f, 100.0f);
  d->setAxisLimits(7, 0.0f, 100.0f); // a hat's axis: ignored
  struct
  {
    int x;
    float pos;
  } cases[] = {{0, 50.0f}, {-32000, 0.0f}, {32000, 100.0f}, {16000, 75.0f}, {-16000, 25.0f}};
  for (auto &c : cases)
  {
    n.write(frame({ev(EV_ABS, ABS_X, c.x)}));
    d->updateState(16, false);
    EXPECT_FLOAT_EQ(d->getAxisPos(0), c.pos);
  }
  EXPECT_FLOAT_EQ(d->getAxisPos(1), 0.0f); // the default limits -1..1
  EXPECT_EQ(d->getAxisPos(99), 0.0f);
  EXPECT_EQ(d->getAxisPosRaw(-1), 0);
}

// Buttons past the 256th are still listed and named, but cannot be read as pressed. The loop adds
// keys from 256 up to, but not including, KEY_MAX, so a button's index is its key code minus 256
// and its name is one higher.
TEST_F(Device, OnlyTheFirst256ButtonsHaveStateBits)
{
  FakeEvdevNode n("/dev/input/event1", 1, 2, "Keypad");
  for (int k = 256; k < KEY_MAX; k++)
    n.addKey(k);
  n.addAbs(ABS_X, 0, 10);
  auto d = open(n);
  ASSERT_EQ(d->getButtonCount(), KEY_MAX - 256);
  EXPECT_STREQ(d->getButtonName(510), "Button511");
  // this-> is needed because the new variable already hides the fixture's function of the same
  // name within its own initialiser.
  FakeEvdevNode &node = this->node("/dev/input/event1");
  // These are indices 300 and 255, one on each side of the limit; the change of 255 alone makes
  // the update return true.
  node.write(frame({ev(EV_KEY, 256 + 300, 1), ev(EV_KEY, 256 + 255, 1)}));
  EXPECT_TRUE(d->updateState(16, false));
  EXPECT_TRUE(d->getButtonState(255));
  EXPECT_FALSE(d->getButtonState(300));
  EXPECT_EQ(pressed(*d), "Button256");
}

// A new description replaces the name but leaves the button tables and the ID string as they were
// built at construction, even though inputId differs here.
TEST_F(Device, UpdateDeviceKeepsTheTables)
{
  auto d = open(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  UDev::Device other;
  other.name = str_dup("Renamed", strmem);
  other.devnode = str_dup("/dev/input/event1", strmem);
  other.inputId[1] = 1;
  d->updateDevice(other);
  EXPECT_STREQ(d->getName(), "Renamed");
  EXPECT_EQ(d->getButtonCount(), 29);
  EXPECT_STREQ(d->getDeviceID(), "045E:028E");
  UDev::Device unnamed;
  // getName() turns a missing name into an empty string, so callers can use the result without a
  // null check.
  d->updateDevice(unnamed);
  EXPECT_STREQ(d->getName(), "");
}
} // namespace
