// The composite joystick over scripted member drivers: records and ids, names, hot-plug, the merged
// state and the reported misuse.
#include "support/scriptedJoystickDriver.h"

#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoyCreate.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/checkCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace HumanInput;
using hid_test::ScriptedJoystick;
using hid_test::ScriptedJoystickDriver;
using ::testing::ElementsAre;

namespace
{
// Keeps callbacks as text in the order they arrive, so a test can compare the whole list and an
// extra or missing call fails too.
struct RecordingClient final : IGenJoystickClient
{
  std::vector<std::string> calls;
  std::vector<JoystickRawState> seen;
  void attached(IGenJoystick *j) override { calls.push_back(std::string("attached ") + j->getName()); }
  void detached(IGenJoystick *j) override { calls.push_back(std::string("detached ") + j->getName()); }
  void stateChanged(IGenJoystick *j, int ord) override
  {
    calls.push_back(std::string("stateChanged ") + j->getName() + " " + std::to_string(ord));
    seen.push_back(j->getRawState());
  }
};

// Gives each test an empty composite and five scripted member drivers that it may add. The
// composite destroys the drivers it was given, but the fixture owns their storage, so the
// composite has to go first, which TearDown ensures.
class Composite : public ::testing::Test
{
protected:
  CompositeJoystickClassDriver *drv = nullptr;
  ScriptedJoystickDriver a, b, c, d, e;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    // updateDevices refreshes its members only on the main thread, so the hot-plug tests depend on
    // this thread being marked as such.
    init_main_thread_id();
    vd_init_local_conv(); // the case tables that start-up fills
    vesta_test::CheckCapture::clear();
    hooks.install();
    // This state is process-wide, so without the reset a test would start with the buttons and
    // axes left by the one before it.
    raw_state_joy.reset();
    drv = CompositeJoystickClassDriver::create();
  }
  void TearDown() override
  {
    // A test that destroys the composite itself sets the pointer to null, which prevents a second
    // destroy here.
    if (drv)
      drv->destroy();
    // The hooks come off last, so that whatever is reported while the composite is being destroyed
    // is still captured.
    hooks.restore();
  }
  IGenJoystick &joy() { return *drv->getDevice(0); }
  std::vector<std::string> buttonNames()
  {
    std::vector<std::string> r;
    for (int i = 0; i < joy().getButtonCount(); i++)
      r.push_back(joy().getButtonName(i));
    return r;
  }
  std::vector<std::string> axisNames()
  {
    std::vector<std::string> r;
    for (int i = 0; i < joy().getAxisCount(); i++)
      r.push_back(joy().getAxisName(i));
    return r;
  }
  struct Ofs
  {
    int btn, axes, pov;
    bool connected;
  };
  // Reads back where record k sits in the merged id ranges. The hat offset is found by search: it
  // is the lowest absolute hat that maps to hat 0 of record k, or -1 if there is none. With two
  // one-hat pads, record 1 gives 1. The -99 defaults show up as a missing field, since no real
  // offset is negative.
  Ofs ofs(int k)
  {
    DataBlock blk;
    EXPECT_TRUE(drv->getRealDeviceDesc(k, blk));
    int dummy;
    int pov = -1;
    for (int h = 0; h < 4 && pov < 0; h++)
      if (drv->remapAbsPovHatId(h, dummy) == 0 && dummy == k)
        pov = h;
    return {blk.getInt("btnOfs", -99), blk.getInt("axesOfs", -99), pov, !blk.getBool("disconnected", false)};
  }
};

TEST_F(Composite, IsOneDeviceWithDefaults)
{
  EXPECT_EQ(drv->getDeviceCount(), 1);
  EXPECT_STREQ(joy().getName(), "CompositeJoystick");
  EXPECT_STREQ(joy().getDeviceID(), "composite");
  EXPECT_EQ(drv->getDefaultJoystick(), &joy());
  EXPECT_EQ(drv->getDevice(1), nullptr);
  EXPECT_EQ(joy().getUserId(), 0);
  DataBlock blk;
  blk.setInt("keep", 1);
  // The composite has no description of its own: the call returns false and leaves the caller's
  // block as it was, so "keep" survives.
  EXPECT_FALSE(joy().getDeviceDesc(blk));
  EXPECT_EQ(blk.getInt("keep", 0), 1);
  EXPECT_TRUE(drv->isStickDeadZoneSetupSupported());
  // The scales start at 1 for both sticks when the flag is true and at 0 when it is false.
  const float scales[4] = {drv->getStickDeadZoneScale(0, true), drv->getStickDeadZoneScale(1, true),
    drv->getStickDeadZoneScale(0, false), drv->getStickDeadZoneScale(1, false)};
  EXPECT_THAT(scales, ElementsAre(1.0f, 1.0f, 0.0f, 0.0f));
  // Names of ids nobody covers are the constructor's.
  EXPECT_STREQ(joy().getButtonName(0), "Button1");
  EXPECT_STREQ(joy().getButtonName(255), "Button256");
  EXPECT_STREQ(joy().getAxisName(63), "Axis64");
  EXPECT_STREQ(joy().getPovHatName(3), "POV4");
  struct
  {
    int i;
    const char *btn, *axis, *pov;
  } out[] = {{-1, "?", "?", "?"}, {256, "?", "?", "?"}, {64, "Button65", "?", "?"}, {4, "Button5", "Axis5", "?"}};
  for (auto &o : out)
  {
    EXPECT_STREQ(joy().getButtonName(o.i), o.btn) << o.i;
    EXPECT_STREQ(joy().getAxisName(o.i), o.axis) << o.i;
    EXPECT_STREQ(joy().getPovHatName(o.i), o.pov) << o.i;
  }
  // Lookup by name ignores case and returns a zero-based id, so "button7" finds "Button7" at 6.
  // Null and unknown names give -1.
  EXPECT_EQ(joy().getButtonId("button7"), 6);
  EXPECT_EQ(joy().getButtonId(nullptr), -1);
  EXPECT_EQ(joy().getPovHatId("nope"), -1);
  EXPECT_FALSE(drv->isGamepadPresent());
}

// PadA brings 3 buttons, 2 axes and 1 hat, so PadB's ids start at 3, 2 and 1. An absolute id is
// that offset plus the device's own id: button 1 of PadB is 3 + 1 = 4.
TEST_F(Composite, TwoGamepadsTakeIdsInSlotOrderWithPrefixedSecondNames)
{
  a.add("x360", "PadA", 3, 2, 1);
  b.add("ds4", "PadB", 2, 1, 1);
  drv->addClassDrv(&a, true);
  drv->addClassDrv(&b, true);
  EXPECT_TRUE(drv->isDeviceConfigChanged());
  EXPECT_TRUE(drv->isGamepadPresent());
  EXPECT_EQ(joy().getButtonCount(), 5);
  EXPECT_EQ(joy().getAxisCount(), 3);
  EXPECT_EQ(joy().getPovHatCount(), 2);
  EXPECT_THAT(buttonNames(), ElementsAre("PadA.b0", "PadA.b1", "PadA.b2", "C2:PadB.b0", "C2:PadB.b1"));
  // PadB shows up twice because the prefix for axes holds the slot and the device name, while the
  // scripted axis name already begins with the device name.
  EXPECT_THAT(axisNames(), ElementsAre("PadA.a0", "PadA.a1", "C2:PadB:PadB.a0"));
  EXPECT_STREQ(joy().getPovHatName(0), "PadA.h0");
  EXPECT_STREQ(joy().getPovHatName(1), "C2:PadB.h0");
  EXPECT_EQ(joy().getButtonId("c2:padb.B1"), 4);

  struct
  {
    int abs, dev, rel;
  } remap[] = {{0, 0, 0}, {2, 0, 2}, {3, 1, 0}, {4, 1, 1}, {5, -1, -1}, {-1, -1, -1}};
  for (auto &r : remap)
  {
    // Starting from 7 proves that the device index is written even for an id nobody covers, where
    // both results have to be -1.
    int k = 7;
    EXPECT_EQ(drv->remapAbsButtonId(r.abs, k), r.rel) << r.abs;
    EXPECT_EQ(k, r.dev) << r.abs;
  }
  EXPECT_EQ(drv->remapRelButtonId(1, 1), 4);
  EXPECT_EQ(drv->remapRelAxisId(0, 1), 2);
  EXPECT_EQ(drv->remapRelPovHatId(0, 1), 1);
  EXPECT_EQ(drv->remapRelButtonId(0, 2), -1);
  EXPECT_EQ(drv->remapRelButtonId(0, -1), -1);
  EXPECT_EQ(drv->getRealDeviceCount(true), 2);
  EXPECT_EQ(drv->getRealDeviceCount(false), 2);
  EXPECT_STREQ(drv->getRealDeviceName(1), "PadB");
  EXPECT_STREQ(drv->getRealDeviceID(0), "x360");
  // A connected record's block is the member's description plus the record's own fields.
  DataBlock blk;
  // Unlike the composite's own getDeviceDesc, this call clears the block first, so "stale" must be
  // gone afterwards.
  blk.setInt("stale", 1);
  EXPECT_TRUE(drv->getRealDeviceDesc(1, blk));
  EXPECT_STREQ(blk.getStr("scriptedName", ""), "PadB");
  EXPECT_EQ(blk.getInt("stale", 0), 0);
  EXPECT_FALSE(blk.getBool("disconnected", false));
  EXPECT_STREQ(blk.getStr("name", ""), "PadB");
  EXPECT_STREQ(blk.getStr("devId", ""), "ds4");
  EXPECT_EQ(blk.getInt("btnOfs", -1), 3);
  EXPECT_EQ(blk.getInt("btnCnt", -1), 2);
  EXPECT_EQ(blk.getInt("axesOfs", -1), 2);
  EXPECT_EQ(blk.getInt("axesCnt", -1), 1);
  EXPECT_STREQ(drv->getNativeButtonName(4), "PadB.b1");
  EXPECT_STREQ(drv->getNativeAxisName(2), "PadB.a0");
  // Native names come from members only, so an uncovered id gives null here, not the generic name
  // that getAxisName would return.
  EXPECT_EQ(drv->getNativeAxisName(3), nullptr);
  EXPECT_EQ(drv->getNativeButtonName(-1), nullptr);
}

// Devices that are not gamepads get numbered names instead of their own. A lone device has no
// prefix; with two, each gets its slot, and axes also get the device name. Numbers restart per
// device, so absolute button 2 is "C2:Button1", not "Button3".
TEST_F(Composite, NamesOfNonGamepadSlotsAreGeneric)
{
  struct Case
  {
    int devices;
    std::vector<std::string> buttons, axes;
    const char *pov;
  } cases[] = {
    {1, {"Button1", "Button2"}, {"Axis 1"}, "POV1"},
    {2, {"C1:Button1", "C1:Button2", "C2:Button1", "C2:Button2"}, {"C1:Stick0:Axis 1", "C2:Stick1:Axis 1"}, "C1:POV1"},
  };
  for (const Case &cs : cases)
  {
    ScriptedJoystickDriver m;
    for (int i = 0; i < cs.devices; i++)
      m.add("045E:0001", ("Stick" + std::to_string(i)).c_str(), 2, 1, 1);
    // Each case needs its own composite, because slots add up. It is destroyed before the
    // iteration ends, while the member driver it refers to is still alive.
    CompositeJoystickClassDriver *c2 = CompositeJoystickClassDriver::create();
    c2->addClassDrv(&m, false);
    IGenJoystick &j = *c2->getDevice(0);
    for (size_t i = 0; i < cs.buttons.size(); i++)
      EXPECT_EQ(j.getButtonName(int(i)), cs.buttons[i]) << cs.devices;
    for (size_t i = 0; i < cs.axes.size(); i++)
      EXPECT_EQ(j.getAxisName(int(i)), cs.axes[i]) << cs.devices;
    EXPECT_STREQ(j.getPovHatName(0), cs.pov);
    EXPECT_FALSE(c2->isGamepadPresent());
    c2->destroy();
  }
}

TEST_F(Composite, LocalisationReplacesGenericPartsAndWholeNames)
{
  // The kind picks the text: 0 a whole name, 1 a device name, 2 an axis, 3 a hat, 4 a button. The
  // result points into one shared buffer, so it holds only until the next call; a name built from
  // two lookups, such as "C1:Dev:Achse 1", comes out right only if the first text is used before
  // the second is asked for.
  struct Loc final : ICompositeLocalization
  {
    std::vector<std::string> asked;
    std::string buf;
    const char *getLocalizedName(int kind, const char *name) override
    {
      asked.push_back(std::to_string(kind) + ":" + name);
      static const char *texts[] = {"whole", "Dev", "Achse", "Hut", "Knopf"};
      buf = std::string(texts[kind]) + (kind == 0 ? std::string("(") + name + ")" : "");
      return buf.c_str();
    }
  } loc;
  a.add("045E:0001", "Stick", 1, 1, 1);
  b.add("ds4", "Pad", 1);
  drv->addClassDrv(&a, false);
  drv->addClassDrv(&b, true);
  drv->setLocClient(&loc, true);
  EXPECT_STREQ(joy().getButtonName(0), "C1:Knopf1");
  EXPECT_STREQ(joy().getAxisName(0), "C1:Dev:Achse 1");
  EXPECT_STREQ(joy().getPovHatName(0), "C1:Hut1");
  // A gamepad's control name is translated as a whole, and the slot prefix is put in front
  // afterwards.
  EXPECT_STREQ(joy().getButtonName(1), "C2:whole(Pad.b0)");
  EXPECT_THAT(loc.asked, ::testing::Contains("1:Stick"));
  // The localizer is a local of this test and dies before TearDown destroys the composite, so it
  // is detached here.
  drv->setLocClient(nullptr, false);
}

TEST_F(Composite, HotPlugReusesRecords)
{
  ScriptedJoystick &pad = a.add("x360", "PadA", 2);
  drv->addClassDrv(&a, true);
  drv->updateDevices();
  a.unplug(pad);
  drv->updateDevices(); // member refresh and rebuild: the record stays, disconnected
  EXPECT_EQ(drv->getRealDeviceCount(true), 1);
  EXPECT_FALSE(ofs(0).connected);
  EXPECT_FALSE(drv->isGamepadPresent());
  // The new pad has the same device id but another name. It takes over the disconnected record, so
  // the count stays at 1 and the names are the new pad's.
  a.plug("x360", "PadA2", 2);
  drv->updateDevices();
  EXPECT_EQ(drv->getRealDeviceCount(true), 1);
  EXPECT_TRUE(ofs(0).connected);
  EXPECT_STREQ(drv->getRealDeviceName(0), "PadA2");
  EXPECT_STREQ(joy().getButtonName(1), "PadA2.b1");

  // Two gamepads: when the first leaves, the second takes record 0, its plain names and the lowest ids.
  ScriptedJoystick &first = b.add("x360", "First", 3);
  b.add("ds4", "Second", 2);
  CompositeJoystickClassDriver *c2 = CompositeJoystickClassDriver::create();
  c2->addClassDrv(&b, true);
  b.unplug(first);
  c2->updateDevices();
  IGenJoystick &j = *c2->getDevice(0);
  int k = -1;
  // The count includes the disconnected record. Second moved from record 1 at button offset 3 to
  // record 0 at offset 0, and its old record stays behind, still called "Second".
  EXPECT_EQ(c2->getRealDeviceCount(true), 2);
  EXPECT_STREQ(c2->getRealDeviceName(0), "Second");
  EXPECT_EQ(c2->remapAbsButtonId(1, k), 1);
  EXPECT_EQ(k, 0);
  EXPECT_STREQ(j.getButtonName(0), "Second.b0");
  EXPECT_EQ(j.getButtonCount(), 2);
  // The old record keeps its offsets: id 3 still maps to it.
  EXPECT_EQ(c2->remapAbsButtonId(3, k), 0);
  EXPECT_EQ(k, 1);
  DataBlock blk;
  EXPECT_TRUE(c2->getRealDeviceDesc(1, blk));
  EXPECT_TRUE(blk.getBool("disconnected", false));
  EXPECT_STREQ(blk.getStr("name", ""), "Second");
  EXPECT_EQ(blk.getInt("btnOfs", -1), 3);
  // Resetting the list is what drops disconnected records, leaving only the connected pad.
  c2->resetDevicesList();
  EXPECT_EQ(c2->getRealDeviceCount(true), 1);
  c2->destroy();
}

// A plain update only polls the member. Once the member reports a changed config, the composite
// also refreshes and enables it and pushes all four dead zone scales again, including the 0.5 set
// earlier.
TEST_F(Composite, MemberRefreshOnConfigChangePushesDeadZones)
{
  a.add("x360", "PadA", 1);
  drv->addClassDrv(&a, true);
  drv->setStickDeadZoneScale(1, false, 0.5f);
  a.calls.clear();
  drv->updateDevices();
  EXPECT_THAT(a.calls, ElementsAre("updateDevices"));
  a.plug("ds4", "PadB", 1);
  a.calls.clear();
  drv->updateDevices();
  EXPECT_THAT(a.calls, ElementsAre("updateDevices", "refreshDeviceList", "enable(1)", "setStickDeadZoneScale(0,1,1)",
                         "setStickDeadZoneScale(0,0,0)", "setStickDeadZoneScale(1,1,1)", "setStickDeadZoneScale(1,0,0.5)"));
  // The flag stays up after the update that rebuilt the list, so callers can see it, and the next
  // update without a change lowers it.
  EXPECT_TRUE(drv->isDeviceConfigChanged());
  EXPECT_EQ(joy().getButtonCount(), 2);
  drv->updateDevices();
  EXPECT_FALSE(drv->isDeviceConfigChanged());

  // Off the main thread nothing is refreshed.
  a.plug("ds4", "PadC", 1);
  // Clearing the flag makes this thread pass for a worker. The member is still polled, but the
  // third pad adds no button until a refresh. The flag goes back up before the checks, as later
  // calls need it.
  tls_is_main_thread = false;
  a.calls.clear();
  drv->updateDevices();
  tls_is_main_thread = true;
  EXPECT_THAT(a.calls, ElementsAre("updateDevices"));
  EXPECT_EQ(joy().getButtonCount(), 2);
}

// Devices with the id "x360", in any case, lie on top of each other: P1 and P2 both use buttons 0
// and 1, so the total is 2 + 1 = 3 and not 5. Names come from P1, and P3 is "C3" because P2 still
// takes up a slot.
TEST_F(Composite, X360DevicesShareOneIdRange)
{
  a.add("X360", "P1", 2, 1);
  a.add("x360", "P2", 2, 1);
  b.add("ds4", "P3", 1);
  drv->addClassDrv(&a, true);
  drv->addClassDrv(&b, true);
  EXPECT_EQ(joy().getButtonCount(), 3);
  EXPECT_THAT(buttonNames(), ElementsAre("P1.b0", "P1.b1", "C3:P3.b0"));
  // A shared button is down when either pad holds it: first only P2 presses it, then only P1.
  a.dev(1).press(1);
  drv->updateDevices();
  EXPECT_TRUE(joy().getRawState().buttons.get(1));
  EXPECT_TRUE(joy().getButtonState(1));
  a.dev(1).press(1, false);
  a.dev(0).press(1);
  drv->updateDevices();
  EXPECT_TRUE(joy().getRawState().buttons.get(1));
}

TEST_F(Composite, FifthOrRepeatedDriverIsIgnored)
{
  a.add("x360", "A", 1);
  drv->addClassDrv(&a, true);
  // Neither the repeated driver nor the null one may use up one of the four places; otherwise d
  // would already trigger the message.
  drv->addClassDrv(&a, true);
  drv->addClassDrv(nullptr, true);
  drv->addClassDrv(&b, false);
  drv->addClassDrv(&c, false);
  drv->addClassDrv(&d, false);
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "Too many class drivers"), 0);
  // With four buttons, e would raise the count to 5 if it were accepted.
  e.add("x360", "E", 4);
  drv->addClassDrv(&e, true);
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_DEBUG, "[ERROR] CompositeJoystickClassDriver: Too many class drivers."), 1);
  EXPECT_EQ(joy().getButtonCount(), 1);
  drv->updateDevices();
  EXPECT_TRUE(e.calls.empty());
  // One update reaches a once, although it was added twice.
  EXPECT_EQ(a.calls.size(), 1u);
  bool gone = false;
  a.destroyed = &gone;
  drv->destroy();
  drv = nullptr;
  EXPECT_TRUE(gone);
  EXPECT_FALSE(e.calls.size());
}

// Each row is a full input state, not a change to the row before. The pad owns buttons 0 to 2, so
// stick button 1 merges as 3 + 1 = 4. The x axes are added, 100 - 40 = 60, while each device's hat
// keeps its own place.
TEST_F(Composite, MergesStatesOverATimeline)
{
  RecordingClient cli;
  ScriptedJoystick &p = a.add("x360", "P", 3, 2, 1);
  ScriptedJoystick &s = b.add("045E:0002", "S", 2, 2, 1);
  drv->addClassDrv(&a, true);
  drv->addClassDrv(&b, false);
  drv->useDefClient(&cli);
  // A client set after the drivers were added is told at once about the device that already
  // exists.
  EXPECT_THAT(cli.calls, ElementsAre("attached CompositeJoystick"));
  cli.calls.clear();

  struct Frame
  {
    std::vector<int> padBtns, stickBtns;
    int padX, stickX, padHat, stickHat;
    bool stateChanged;
    std::vector<int> merged;
    int x;
    int hat0, hat1;
  } frames[] = {
    {{}, {}, 0, 0, -1, -1, false, {}, 0, -1, -1},
    {{0}, {}, 0, 0, -1, -1, true, {0}, 0, -1, -1},
    {{0}, {1}, 0, 0, -1, -1, true, {0, 4}, 0, -1, -1},
    {{0}, {1}, 0, 0, 9000, -1, false, {0, 4}, 0, 9000, -1}, // a hat alone reports nothing
    {{0}, {1}, 100, -40, 9000, 18000, true, {0, 4}, 60, 9000, 18000},
    {{}, {}, 100, -40, -1, -1, true, {}, 60, -1, -1},
  };
  for (size_t f = 0; f < std::size(frames); f++)
  {
    const Frame &fr = frames[f];
    p.state.buttons.reset();
    s.state.buttons.reset();
    for (int i : fr.padBtns)
      p.press(i);
    for (int i : fr.stickBtns)
      s.press(i);
    p.state.x = fr.padX;
    s.state.x = fr.stickX;
    p.state.povValues[0] = fr.padHat;
    s.state.povValues[0] = fr.stickHat;
    // Copied before the update, so the quiet frames can show that the global hat value did not
    // move.
    const JoystickRawState before = raw_state_joy;
    cli.calls.clear();
    drv->updateDevices();
    const JoystickRawState &st = joy().getRawState();
    std::vector<int> merged;
    for (int bt : st.buttons)
      merged.push_back(bt);
    EXPECT_EQ(merged, fr.merged) << f;
    EXPECT_EQ(st.x, fr.x) << f;
    EXPECT_EQ(st.povValues[0], fr.hat0) << f;
    EXPECT_EQ(st.povValues[1], fr.hat1) << f;
    EXPECT_FALSE(st.autoRepeat);
    if (fr.stateChanged)
    {
      // One update gives one callback, even in the fifth frame, where both members change. That
      // frame also brings the global copy up to the hat value 9000, which the frame before had
      // held back.
      EXPECT_THAT(cli.calls, ElementsAre("stateChanged CompositeJoystick 0")) << f;
      EXPECT_TRUE(raw_state_joy.buttons == st.buttons) << f;
      EXPECT_EQ(raw_state_joy.x, st.x) << f;
      EXPECT_EQ(raw_state_joy.povValues[0], st.povValues[0]) << f;
    }
    else
    {
      EXPECT_TRUE(cli.calls.empty()) << f;
      // Only the hold times go to the global copy.
      EXPECT_EQ(raw_state_joy.povValues[0], before.povValues[0]) << f;
      EXPECT_EQ(memcmp(raw_state_joy.holdTimeMs, st.holdTimeMs, sizeof(st.holdTimeMs)), 0) << f;
    }
  }
}

TEST_F(Composite, HoldTimesGrowByTheInterval)
{
  ScriptedJoystick &p = a.add("x360", "P", 2);
  drv->addClassDrv(&a, true);
  drv->updateDevices();
  p.press(1);
  drv->updateDevices();
  // The update that first sees the press counts from zero and does not add the time since the
  // previous update.
  EXPECT_EQ(joy().getRawState().holdTimeMs[1], 0);
  const int64_t t0 = ref_time_ticks();
  while (get_time_usec(t0) < 30000)
    ; // let the clock move on
  drv->updateDevices();
  const int held = joy().getRawState().holdTimeMs[1];
  // Only a lower bound can be checked, since the clock runs on between the loop and the update:
  // 30000 microseconds make at least 30 ms.
  EXPECT_GE(held, 30);
  EXPECT_EQ(raw_state_joy.holdTimeMs[1], held);
  EXPECT_EQ(joy().getRawState().holdTimeMs[0], 0);
}

// P owns axes 0 and 1, S owns 2 to 5. Axis 4 is therefore axis 2 of S, its z, and axis 3 is axis 1
// of S. Axis 9 belongs to nobody and reads 0.
TEST_F(Composite, ForwardsPerControlQueriesToTheOwningMember)
{
  ScriptedJoystick &p = a.add("x360", "P", 2, 2, 1);
  ScriptedJoystick &s = b.add("045E:0002", "S", 1, 4, 1);
  drv->addClassDrv(&a, true);
  drv->addClassDrv(&b, false);
  p.state.y = 7;
  s.state.z = 5;
  EXPECT_EQ(joy().getAxisPosRaw(1), 7);
  EXPECT_EQ(joy().getAxisPosRaw(4), 5);
  EXPECT_EQ(joy().getAxisPos(4), 5.0f);
  EXPECT_EQ(joy().getAxisPosRaw(9), 0);
  joy().setAxisLimits(3, -1, 1);
  EXPECT_THAT(b.calls, ElementsAre("S.setAxisLimits(1,-1,1)"));
  // The last 2 x povCnt axes of a record are digital.
  struct
  {
    int axis;
    bool digital;
  } dig[] = {{-1, false}, {0, true}, {1, true}, {2, false}, {3, false}, {4, true}, {5, true}, {6, false}};
  for (auto &dg : dig)
    EXPECT_EQ(drv->isAxisDigital(dg.axis), dg.digital) << dg.axis;

  // With no target chosen, rumble goes to record 0. Target 1 sends rumble and light to S, and
  // target 5, which has no record, sends the last rumble nowhere.
  joy().doRumble(1, 0.5f);
  drv->setRumbleTargetRealDevIdx(1);
  joy().setLight(true, 1, 2, 3);
  drv->setRumbleTargetRealDevIdx(5);
  joy().doRumble(0, 0);
  EXPECT_THAT(a.calls, ElementsAre("P.doRumble(1,0.5)"));
  EXPECT_THAT(b.calls, ElementsAre("S.setAxisLimits(1,-1,1)", "S.doRumble(1,0.5)", "S.setLight(1,1,2,3)"));
  EXPECT_TRUE(joy().isConnected());
  p.connected = s.connected = false;
  EXPECT_FALSE(joy().isConnected());
}

TEST_F(Composite, DeadZonesReachMatchingDevicesOfSupportingMembers)
{
  a.add("x360", "P", 1).userId = 0;
  a.add("045E:0003", "W", 1).userId = 1;
  a.add("ds4", "D", 1).userId = 2;
  a.deadZones = true;
  b.add("x360", "Q", 1);
  c.deadZones = true; // supports dead zones, has no devices
  drv->addClassDrv(&a, true);
  drv->addClassDrv(&b, true);
  drv->setStickDeadZoneScale(0, true, 0.25f);
  drv->setStickDeadZoneScale(1, false, 0.75f);
  EXPECT_EQ(drv->getStickDeadZoneScale(0, true), 0.25f);
  EXPECT_EQ(drv->getStickDeadZoneScale(1, false), 0.75f);
  // The flag chooses the kind of device: true reaches the x360 and ds4 pads P and D, false reaches
  // W. Each gets the scale for the given stick only.
  EXPECT_THAT(a.calls, ElementsAre("P.setStickDeadZoneScale(0,0.25)", "D.setStickDeadZoneScale(0,0.25)",
                         "W.setStickDeadZoneScale(1,0.75)"));
  EXPECT_TRUE(b.calls.empty()); // not a supporting member
  // With no device given, the first match in a supporting member answers: P here, as D returns 31
  // when named. A device of a member without dead zone support gives 0.
  EXPECT_EQ(drv->getStickDeadZoneAbs(1, true, nullptr), 11.0f);
  EXPECT_EQ(drv->getStickDeadZoneAbs(1, true, a.getDevice(2)), 31.0f);
  EXPECT_EQ(drv->getStickDeadZoneAbs(0, false, nullptr), 20.0f);
  EXPECT_EQ(drv->getStickDeadZoneAbs(0, false, b.getDevice(0)), 0.0f);
}

// The hooks capture failed checks and let the call go on, so the fallback results can be tested
// too: -1 for the hat, the only device for a wrong user id, null for the secondary driver.
TEST_F(Composite, MisuseIsReportedWithTheCheckTexts)
{
  using vesta_test::CheckCapture;
  EXPECT_EQ(joy().getPovHatAngle(4), -1);
  EXPECT_TRUE(CheckCapture::hasAssert("axis_id >= 0 && axis_id < JoystickRawState::MAX_POV_HATS"));
  EXPECT_EQ(drv->getDeviceByUserId(1), &joy());
  EXPECT_TRUE(CheckCapture::hasAssert("userId == 0"));
  EXPECT_EQ(drv->setSecondaryClassDrv(&a), nullptr);
  EXPECT_TRUE(CheckCapture::hasAssert("0"));
  drv->setStickDeadZoneScale(2, true, 3.0f);
  EXPECT_EQ(drv->getStickDeadZoneScale(-1, true), 0.0f);
  // Captured checks pile up over the whole test, so they are counted by their text: one from
  // setting stick 2, one from reading stick -1.
  int n = 0;
  for (auto &as : CheckCapture::asserts)
    n += as.cond == "stick_idx>=0 && stick_idx<2";
  EXPECT_EQ(n, 2);
  DataBlock blk;
  // No driver was added, so there are no records and even index 0 is out of range; each of the
  // three calls reports once.
  drv->getRealDeviceName(0);
  drv->getRealDeviceID(-1);
  drv->getRealDeviceDesc(3, blk);
  n = 0;
  for (auto &as : CheckCapture::asserts)
    n += as.cond == "real_dev_idx >= 0 && real_dev_idx < compositeDevice->getNumDevices()";
  EXPECT_EQ(n, 3);
}
} // namespace
