// The Steam gamepad driver over the Steam layer's stand-in libsteam_api.so, whose controllers the tests
// script: which indexes answer, their states and packet numbers.
#include "steamGamepad.h"
#include "steamControllerState.h"
#include "fakeSteamState.h"

#include <baseUtil/watchdog.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiJoyCreate.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <steam/steamapi.h>
#include <vestaTest/checkCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

using namespace HumanInput;
using ::testing::ElementsAre;
using vesta_test::CheckCapture;

namespace
{
// Steam button masks.
constexpr uint64_t M_L3 = 0x20000, M_R3 = 0x40000, M_LPAD = 0x80000, M_RPAD = 0x100000;

// The state reader keeps its own list of these numbers private to its source file, so the two have
// to change together.
enum
{
  L3 = 6,
  R3 = 7,
  LS_RIGHT = 18,
  LS_LEFT,
  LS_UP,
  LS_DOWN,
  RS_RIGHT,
  RS_LEFT,
  RS_UP,
  RS_DOWN,
  L3_CENTERED,
  R3_CENTERED
};

// The bits come out in ascending order, so expected lists in the tests must be sorted by button
// index.
std::vector<int> pressed(const ButtonBits &b)
{
  std::vector<int> r;
  for (int i : b)
    r.push_back(i);
  return r;
}

// Records each callback as text with the pad's name, so a test can compare both the calls and
// their order.
struct RecordingClient final : IGenJoystickClient
{
  std::vector<std::string> calls;
  void attached(IGenJoystick *j) override { calls.push_back(std::string("attached ") + j->getName()); }
  void detached(IGenJoystick *j) override { calls.push_back(std::string("detached ") + j->getName()); }
  void stateChanged(IGenJoystick *j, int ord) override
  {
    calls.push_back(std::string("stateChanged ") + j->getName() + " " + std::to_string(ord));
  }
};

// Calls that a class driver gets, and a look at the watchdog while it is being updated.
struct ProbeDriver final : IGenJoystickClassDrv
{
  std::vector<std::string> calls;
  // Starts at a value that the tests expect from neither case: -1 is read without a watchdog and 0
  // while it is paused.
  int64_t thresholdSeen = -2;
  void enable(bool on) override { calls.push_back(on ? "enable(1)" : "enable(0)"); }
  void acquireDevices() override { calls.push_back("acquireDevices"); }
  void unacquireDevices() override { calls.push_back("unacquireDevices"); }
  void destroy() override { calls.push_back("destroy"); }
  void refreshDeviceList() override { calls.push_back("refreshDeviceList"); }
  int getDeviceCount() const override { return 0; }
  void updateDevices() override
  {
    calls.push_back("updateDevices");
    // Setting the value it already has reads it.
    thresholdSeen = watchdog_set_option(WATCHDOG_OPTION_TRIG_THRESHOLD, 0, 1);
  }
  IGenJoystick *getDevice(int) const override { return nullptr; }
  IGenJoystick *getDeviceByUserId(unsigned short) const override { return nullptr; }
  bool isDeviceConfigChanged() const override { return false; }
  void useDefClient(IGenJoystickClient *) override { calls.push_back("useDefClient"); }
  IGenJoystick *getDefaultJoystick() override { return nullptr; }
  void setDefaultJoystick(IGenJoystick *j) override { calls.push_back(j ? "setDefaultJoystick(pad)" : "setDefaultJoystick(null)"); }
  void enableAutoDefaultJoystick(bool) override {}
  IGenJoystickClassDrv *setSecondaryClassDrv(IGenJoystickClassDrv *) override { return nullptr; }
};

class SteamGamepad : public ::testing::Test
{
protected:
  FakeSteamState *st = nullptr;
  RecordingClient cli; // outlives the driver, which detaches its pads from it
  IGenJoystickClassDrv *drv = nullptr;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    init_main_thread_id();
    vd_init_local_conv();
    // Held open by the test so that the stand-in's state survives the Steam layer's own load and close.
    static void *lib = dlopen("libsteam_api.so", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reset = (void (*)())dlsym(lib, "fakesteam_reset");
    auto get = (FakeSteamState * (*)()) dlsym(lib, "fakesteam_state");
    ASSERT_TRUE(reset && get);
    // The library stays loaded between tests, so its scripted controllers are cleared before the
    // Steam layer starts.
    reset();
    st = get();
    // The settings and the raw state are globals, which would otherwise carry over from the test
    // before.
    stg_joy = JoystickSettings();
    raw_state_joy.reset();
    CheckCapture::clear();
    hooks.install();
    steamapi::init(0);
    ASSERT_TRUE(steamapi::is_running());
  }
  void TearDown() override
  {
    // The driver goes first, because destroying it still uses the controller interface. A test
    // that hands the driver over or destroys it itself sets drv to null, so it is not destroyed
    // twice.
    if (drv)
      drv->destroy();
    steamapi::shutdown();
    hooks.restore();
  }

  void answer(int idx, bool on = true) { st->controllers[idx].answers = on; }
  // A new packet of controller idx.
  void send(int idx, uint64_t buttons, int lx = 0, int ly = 0, int rx = 0, int ry = 0)
  {
    steamworks::SteamControllerState001_t &s = st->controllers[idx].st;
    // Without a new number the driver takes the record for a repeat and ignores the rest.
    s.unPacketNum++;
    s.ulButtons = buttons;
    s.sLeftPadX = int16_t(lx);
    s.sLeftPadY = int16_t(ly);
    s.sRightPadX = int16_t(rx);
    s.sRightPadY = int16_t(ry);
  }
  void create()
  {
    drv = createSteamJoystickClassDriver("launcher_steam_controller.vdf");
    ASSERT_NE(drv, nullptr);
  }
  // The index is the place in the driver's list, not the controller index that answer and send
  // take. The cast holds just for the driver's own pads, not for those of a secondary driver.
  SteamGamepadDevice &pad(int i) { return *static_cast<SteamGamepadDevice *>(drv->getDevice(i)); }
  // Counts refreshes by the line that refreshDeviceList logs, so changing that text breaks the
  // tests that use this.
  int refreshes() { return CheckCapture::logsWith(LOGLEVEL_DEBUG, "SteamGamepadClassDriver::refreshDeviceList"); }
};

TEST_F(SteamGamepad, FactoryAnswersNullWithoutSteamOrController)
{
  struct Case
  {
    const char *what;
    bool running, controllerNull, initOk;
    // What the controller interface is expected to log. A refused config still shows its init
    // call, while the two earlier failures do not get that far.
    std::vector<std::string> log;
  } cases[] = {
    {"steam not running", false, false, true, {}},
    {"no controller interface", true, true, true, {}},
    {"config refused", true, false, false, {"init cfg.vdf"}},
  };
  for (const Case &c : cases)
  {
    // Steam is stopped for this case alone and started again at the end of the loop, so that the
    // later cases fail for their own reasons.
    if (!c.running)
      steamapi::shutdown();
    st->controllerNull = c.controllerNull;
    st->controllerInitResult = c.initOk;
    st->controllerLog.clear();
    // Set to true first, so that the false below must come from the factory.
    stg_joy.enabled = true;
    EXPECT_EQ(createSteamJoystickClassDriver("cfg.vdf"), nullptr) << c.what;
    EXPECT_EQ(st->controllerLog, c.log) << c.what; // no shutdown of what was not started
    EXPECT_FALSE(stg_joy.enabled) << c.what;
    if (!c.running)
      steamapi::init(0);
  }
}

TEST_F(SteamGamepad, AnsweringControllersBecomePads)
{
  answer(0);
  answer(2);
  create();
  EXPECT_THAT(st->controllerLog, ElementsAre("init launcher_steam_controller.vdf"));
  ASSERT_EQ(drv->getDeviceCount(), 2);
  EXPECT_TRUE(stg_joy.enabled);
  EXPECT_TRUE(stg_joy.devicesPresent);
  EXPECT_STREQ(pad(0).getName(), "Controller 1");
  // Controller 1 does not answer, so controller 2 moves up to place 1 but keeps the name and user
  // id of its index.
  EXPECT_STREQ(pad(1).getName(), "Controller 3");
  EXPECT_EQ(pad(0).getUserId(), 0);
  EXPECT_EQ(pad(1).getUserId(), 2);
  EXPECT_EQ(drv->getDeviceByUserId(2), &pad(1));
  EXPECT_EQ(drv->getDeviceByUserId(1), nullptr);
  EXPECT_EQ(drv->getDevice(2), nullptr);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "inited gamepad Controller 3"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "deviceNum=2"), 1);

  drv->useDefClient(&cli);
  EXPECT_THAT(cli.calls, ElementsAre("attached Controller 1", "attached Controller 3"));
  cli.calls.clear();
  send(2, 0x80); // CROSS on the second pad: ord 1
  drv->updateDevices();
  // Controller 0 sent nothing after creation, when its first packet was already read, so just the
  // second pad calls its client.
  EXPECT_THAT(cli.calls, ElementsAre("stateChanged Controller 3 1"));
  EXPECT_TRUE(pad(1).getButtonState(12));
  EXPECT_TRUE(pad(0).isConnected());
  answer(0, false);
  // The question goes to the controller directly, so the answer changes without an update or a
  // refresh.
  EXPECT_FALSE(pad(0).isConnected());
}

TEST_F(SteamGamepad, PadDescribesItsLayout)
{
  answer(0);
  create();
  SteamGamepadDevice &p = pad(0);
  EXPECT_STREQ(p.getDeviceID(), "steam");
  DataBlock blk;
  // This entry must be gone afterwards: the count of 2 below shows that the block was cleared
  // before it was filled.
  blk.setInt("old", 1);
  EXPECT_TRUE(p.getDeviceDesc(blk));
  EXPECT_EQ(blk.paramCount(), 2);
  EXPECT_TRUE(blk.getBool("xinputDev", false));
  EXPECT_TRUE(blk.getBool("steamDev", false));
  EXPECT_EQ(p.getButtonCount(), 28);
  EXPECT_EQ(p.getAxisCount(), 6);
  EXPECT_EQ(p.getPovHatCount(), 0);
  EXPECT_EQ(p.getPovHatName(0), nullptr);
  EXPECT_EQ(p.getPovHatAngle(0), -1);
  EXPECT_STREQ(p.getButtonName(10), "0x0400");
  EXPECT_STREQ(p.getButtonName(27), "R3.Centered");
  EXPECT_EQ(p.getButtonName(28), nullptr);
  EXPECT_STREQ(p.getAxisName(5), "R.Trigger");
  EXPECT_EQ(p.getButtonId("TRIANGLE"), 15);
  EXPECT_EQ(p.getButtonId("triangle"), -1); // case-sensitive
  EXPECT_EQ(p.getAxisId("R.Thumb.v"), 3);
  EXPECT_EQ(p.getAxisId("r.thumb.v"), -1);
  EXPECT_EQ(p.getPovHatId("POV1"), -1);
  stg_joy.disableVirtualButtons = true;
  EXPECT_EQ(p.getButtonCount(), 18);
  // Turning the virtual buttons off shortens the count, but a name past it can still be looked up.
  EXPECT_STREQ(p.getButtonName(20), "LS.Up");
}

TEST_F(SteamGamepad, ControllerStatesMapOntoPadStates)
{
  struct Case
  {
    uint64_t mask;
    int lx, ly, rx, ry;
    bool noVirtual;
    std::vector<int> buttons;
    // The expected raw axes in axis order: left pad, right pad, then the two triggers, which read
    // 0 or 128.
    int x, y, rxv, ryv, lt, rt;
  } cases[] = {
    {0x100 | 0x800 | 0x400 | 0x200, 0, 0, 0, 0, false, {0, 1, 2, 3}, 0, 0, 0, 0, 0, 0},
    {0x1000 | 0x4000 | 0x8 | 0x4, 0, 0, 0, 0, false, {4, 5, 8, 9}, 0, 0, 0, 0, 0, 0},
    {0x8000 | 0x10000 | 0x80 | 0x20 | 0x40 | 0x10, 0, 0, 0, 0, false, {10, 11, 12, 13, 14, 15}, 0, 0, 0, 0, 0, 0},
    {0x2, 0, 0, 0, 0, false, {16}, 0, 0, 0, 0, 128, 0},
    {0x1, 0, 0, 0, 0, false, {17}, 0, 0, 0, 0, 0, 128},
    {uint64_t(1) << 40, 0, 0, 0, 0, false, {}, 0, 0, 0, 0, 0, 0}, // high half unused
    // Left pad: half range and more is a direction.
    {M_LPAD, 16384, 0, 0, 0, false, {LS_RIGHT}, 16384, 0, 0, 0, 0, 0},
    {M_LPAD, 16383, -16383, 0, 0, false, {}, 16383, -16383, 0, 0, 0, 0},
    {M_LPAD, -16384, 16384, 0, 0, false, {LS_LEFT, LS_UP}, -16384, 16384, 0, 0, 0, 0},
    {M_LPAD, 0, -16384, 0, 0, false, {LS_DOWN}, 0, -16384, 0, 0, 0, 0},
    {0, 20000, 20000, 5, 5, false, {}, 0, 0, 0, 0, 0, 0}, // pads not touched: values ignored
    // Right pad: any value is a direction.
    {M_RPAD, 0, 0, 1, 0, false, {RS_RIGHT}, 0, 0, 1, 0, 0, 0},
    {M_RPAD, 0, 0, -1, 1, false, {RS_LEFT, RS_UP}, 0, 0, -1, 1, 0, 0},
    {M_RPAD, 0, 0, 0, -1, false, {RS_DOWN}, 0, 0, 0, -1, 0, 0},
    {M_RPAD, 0, 0, 0, 0, false, {}, 0, 0, 0, 0, 0, 0},
    // Without virtual buttons only the values remain.
    {M_LPAD | M_RPAD | 0x20000, 30000, 0, 100, 0, true, {L3}, 30000, 0, 100, 0, 0, 0},
  };
  // Controller 1 is the sole pad, so the states go to index 1 and are read back from place 0.
  answer(1);
  create();
  SteamGamepadDevice &p = pad(0);
  for (const Case &c : cases)
  {
    // The switch is read at every update, so it can change between cases without a new driver.
    stg_joy.disableVirtualButtons = c.noVirtual;
    send(1, c.mask, c.lx, c.ly, c.rx, c.ry);
    drv->updateDevices();
    const JoystickRawState &s = p.getRawState();
    // The cases share one pad, so buttons from the case before must be gone as well, not just the
    // new ones set.
    EXPECT_EQ(pressed(s.buttons), c.buttons) << std::hex << c.mask;
    const int raw[6] = {c.x, c.y, c.rxv, c.ryv, c.lt, c.rt};
    for (int a = 0; a < 6; a++)
      EXPECT_EQ(p.getAxisPosRaw(a), raw[a]) << std::hex << c.mask << " axis " << a;
  }
}

// The centred-click rule looks at the buttonsLast the pad held before this update (the buttons of two
// updates ago), not at the buttons of the last update.
TEST_F(SteamGamepad, CentredClickSequences)
{
  struct Frame
  {
    uint64_t mask;
    int lx, rx;
    std::vector<int> buttons;
  };
  struct Case
  {
    const char *what;
    // In the fourth case frame 2 reads an empty buttonsLast and a direction, so the click is
    // plain. The read stores frame 1's centred click there, so frame 3 turns centred although the
    // stick is still pushed.
    std::vector<Frame> frames;
  } cases[] = {
    {"click without direction is centred",
      {{M_L3, 0, 0, {L3_CENTERED}}, {M_L3, 0, 0, {L3_CENTERED}}, {0, 0, 0, {}}}},
    {"click with the stick pushed is plain",
      {{M_L3 | M_LPAD, 20000, 0, {L3, LS_RIGHT}}, {M_L3 | M_LPAD, 20000, 0, {L3, LS_RIGHT}}}},
    {"a small push is no direction", {{M_L3 | M_LPAD, 16383, 0, {L3_CENTERED}}}},
    {"centred, then pushed: plain until centred shows in buttonsLast",
      {{M_L3, 0, 0, {L3_CENTERED}}, {M_L3 | M_LPAD, 20000, 0, {L3, LS_RIGHT}}, {M_L3 | M_LPAD, 20000, 0, {LS_RIGHT, L3_CENTERED}}}},
    {"plain click held, direction let go: stays plain while L3 is in buttonsLast",
      {{M_L3 | M_LPAD, 20000, 0, {L3, LS_RIGHT}}, {M_L3 | M_LPAD, 20000, 0, {L3, LS_RIGHT}}, {M_L3, 0, 0, {L3}}}},
    {"right pad alike", {{M_R3, 0, 0, {R3_CENTERED}}, {M_R3 | M_RPAD, 0, 1, {R3, RS_RIGHT}}}},
  };
  answer(0);
  create();
  for (const Case &c : cases)
  {
    // Two empty packets clear both button sets.
    send(0, 0);
    // The first empty packet still moves the last case's buttons into buttonsLast; the second
    // moves the empty set there.
    drv->updateDevices();
    send(0, 0);
    drv->updateDevices();
    for (size_t f = 0; f < c.frames.size(); f++)
    {
      // In the fifth case the plain click needs two pushed frames: after the second, buttonsLast
      // holds L3, and the third frame stays plain without a direction. With one pushed frame it
      // would turn centred.
      send(0, c.frames[f].mask, c.frames[f].lx, 0, c.frames[f].rx);
      drv->updateDevices();
      EXPECT_EQ(pressed(pad(0).getRawState().buttons), c.frames[f].buttons) << c.what << ", frame " << f;
    }
  }
}

TEST_F(SteamGamepad, RepeatedPacketLeavesTheStateAlone)
{
  answer(0);
  create();
  SteamGamepadDevice &p = pad(0);
  drv->useDefClient(&cli);
  drv->setDefaultJoystick(&p);
  cli.calls.clear();

  // A left value of 1000 is well below the direction limit, so the button set holds just button
  // 12.
  send(0, 0x80 | M_LPAD, 1000);
  EXPECT_TRUE(p.updateState(10, true, true));
  EXPECT_THAT(cli.calls, ElementsAre("stateChanged Controller 1 0"));
  // A new press starts at 0; the 10 ms of its own update are not counted.
  EXPECT_EQ(p.getRawState().holdTimeMs[12], 0);

  // The same packet number with other contents: nothing is read.
  st->controllers[0].st.ulButtons = 0x20;
  // Contents change but the number does not, so neither the new button nor the value 5 may show up
  // below.
  st->controllers[0].st.sLeftPadX = 5;
  cli.calls.clear();
  EXPECT_FALSE(p.updateState(25, true, true));
  const JoystickRawState &s = p.getRawState();
  EXPECT_THAT(pressed(s.buttons), ElementsAre(12));
  // The previous set catches up with the current one, so the same press is not reported as new a
  // second time.
  EXPECT_THAT(pressed(s.buttonsLast), ElementsAre(12));
  EXPECT_EQ(s.x, 1000);
  EXPECT_EQ(s.holdTimeMs[12], 25);
  // The pad is the default, so the global copy has to follow even when just the hold times change.
  EXPECT_EQ(raw_state_joy.holdTimeMs[12], 25);
  EXPECT_TRUE(cli.calls.empty());

  // A controller that stops answering leaves everything as it was.
  answer(0, false);
  EXPECT_FALSE(p.updateState(40, true, true));
  // The failed read returns before the hold times are touched, so these 40 ms are not added.
  EXPECT_EQ(s.holdTimeMs[12], 25);

  answer(0);
  send(0, 0x80);
  EXPECT_FALSE(p.updateState(15, true, true)); // held: no change of buttons
  // 25 from before plus the 15 of this update; the 40 ms of the failed read stay out.
  EXPECT_EQ(s.holdTimeMs[12], 40);
  // The packet no longer has the touched bit of the left pad, so its axis returns to 0.
  EXPECT_EQ(s.x, 0);
  // The client is called for a new packet even though updateState returns false for unchanged
  // buttons.
  EXPECT_EQ(cli.calls.size(), 1u);
  EXPECT_EQ(raw_state_joy.x, 0);
}

TEST_F(SteamGamepad, AutoRepeatStartsAfterTheDelay)
{
  stg_joy.repeatDelayMs = 300;
  stg_joy.repeatPeriodMs = 100;
  answer(0);
  create();
  SteamGamepadDevice &p = pad(0);
  send(0, 0x80);
  // Taken before the update, so the time the pad uses lies between this and the clock read after
  // it. The bounds add 300 - 100, since the pad sets its clock that far ahead.
  const int pressedAt = get_time_msec();
  p.updateState(0, false, false);
  EXPECT_GE(SteamGamepadDevice::lastKeyPressedTime, pressedAt + 300 - 100);
  EXPECT_LE(SteamGamepadDevice::lastKeyPressedTime, get_time_msec() + 300 - 100);
  // Held: the flag comes once the delay has passed, then once per period.
  int repeats = 0, firstAt = -1;
  // No new packet is sent, so the loop also shows that repeats come while the controller keeps
  // giving the same one. It runs on the real clock until two have been seen.
  while (repeats < 2)
  {
    const int t0 = get_time_msec();
    p.updateState(1, false, false);
    if (p.getRawState().autoRepeat)
    {
      repeats++;
      if (firstAt < 0)
        firstAt = get_time_msec();
      // At a repeat the shared clock moves to the present, so the next one is a full period away.
      EXPECT_GE(SteamGamepadDevice::lastKeyPressedTime, t0);
      EXPECT_LE(SteamGamepadDevice::lastKeyPressedTime, get_time_msec());
    }
  }
  // The delay counts from the press: the clock stands at press + 200, and the period of 100 must
  // pass after that.
  EXPECT_GE(firstAt - pressedAt, 300);
  send(0, 0);
  p.updateState(1, false, false); // the release update still sees the held button
  p.updateState(1, false, false);
  EXPECT_FALSE(p.getRawState().autoRepeat);
}

TEST_F(SteamGamepad, AxisLimits)
{
  answer(0);
  create();
  SteamGamepadDevice &p = pad(0);
  struct Case
  {
    int axis;
    float lo, hi;
    uint64_t mask;
    int lx;
    // The expected position by the scale of each axis: trigger 5 with -1..1 gives 128 * 2/128 - 1
    // = 1, and stick 0 with 0..100 at rest gives 50.
    float pos;
  } cases[] = {
    {4, 0, 1, 0x2, 0, 1.0f}, // a pulled trigger reaches the upper limit
    {4, 0, 1, 0, 0, 0.0f},
    {5, -1, 1, 0x1, 0, 1.0f},
    {0, -1, 1, M_LPAD, 32000, 1.0f},
    {0, -1, 1, M_LPAD, -32000, -1.0f},
    {0, 0, 100, M_LPAD, 0, 50.0f},
  };
  for (const Case &c : cases)
  {
    p.setAxisLimits(c.axis, c.lo, c.hi);
    send(0, c.mask, c.lx);
    drv->updateDevices();
    EXPECT_NEAR(p.getAxisPos(c.axis), c.pos, 1e-4f) << c.axis << " " << c.lx;
  }
  // Before any limits an axis reads its raw value.
  drv->refreshDeviceList();
  // The refresh has deleted the pad behind p and built a new one with scale 1 and offset 0. That
  // is why the check below asks for pad(0) again.
  send(0, M_LPAD, 1234);
  drv->updateDevices();
  EXPECT_EQ(pad(0).getAxisPos(0), 1234.0f);
}

TEST_F(SteamGamepad, MisuseIsReportedWithTheCheckTexts)
{
  answer(0);
  create();
  SteamGamepadDevice &p = pad(0);
  // The first index past the end and the last one before the start, each answered with false after
  // the check has reported it.
  EXPECT_FALSE(p.getButtonState(28));
  EXPECT_FALSE(p.getButtonState(-1));
  EXPECT_EQ(p.getAxisPos(6), 0.0f);
  EXPECT_EQ(p.getAxisPosRaw(-1), 0);
  p.setAxisLimits(6, 0, 1);
  int btn = 0, axis = 0;
  for (auto &a : CheckCapture::asserts)
  {
    // The conditions are compared as text, so even a changed space in the driver's checks breaks
    // these counts.
    btn += a.cond == "btn_id>=0 && btn_id<BUTTONS_NUM";
    axis += a.cond == "axis_id>=0 && axis_id<AXES_NUM";
  }
  EXPECT_EQ(btn, 2);
  // One each from getAxisPos, getAxisPosRaw and setAxisLimits.
  EXPECT_EQ(axis, 3);
}

TEST_F(SteamGamepad, RumbleSendsOnePulsePerUpdate)
{
  answer(0);
  create();
  SteamGamepadDevice &p = pad(0);
  // doRumble just stores the strengths, so the log grows with updates and not with this call.
  p.doRumble(1, 0);
  for (int i = 0; i < 3; i++)
    drv->updateDevices();
  p.doRumble(0, 0.5f);
  drv->updateDevices();
  p.doRumble(0, 0);
  drv->updateDevices();
  drv->updateDevices();
  // The numbers are controller, pad and strength. Three updates give three left pulses, half
  // strength is cut from 32767.5 to 32767, and the two updates after the stop add nothing.
  EXPECT_THAT(st->controllerLog,
    ElementsAre("init launcher_steam_controller.vdf", "pulse 0 0 65535", "pulse 0 0 65535", "pulse 0 0 65535", "pulse 0 1 32767"));
}

TEST_F(SteamGamepad, HotPlugUnderTheCompositeRefreshesOnce)
{
  answer(0);
  create();
  CompositeJoystickClassDriver *comp = CompositeJoystickClassDriver::create();
  comp->addClassDrv(drv, true);
  IGenJoystickClassDrv *steam = drv;
  drv = nullptr; // the composite owns it now
  comp->useDefClient(&cli);
  // Taken after the composite is set up, so refreshes made on the way there do not count.
  const int before = refreshes();
  comp->updateDevices();
  // The same controller answers as before, so the mask is equal and no refresh is asked for.
  EXPECT_FALSE(steam->isDeviceConfigChanged());

  answer(2);
  comp->updateDevices();
  // The mask goes from binary 1000 to 1010, which asks for one refresh. That refresh rebuilds the
  // stored mask, so the polls after it find no change.
  EXPECT_EQ(refreshes(), before + 1);
  EXPECT_EQ(steam->getDeviceCount(), 2);
  // Two pads of 28 buttons each, so the second pad starts at index 28.
  EXPECT_EQ(comp->getDevice(0)->getButtonCount(), 56);
  EXPECT_STREQ(comp->getDevice(0)->getButtonName(28), "C2:D.Up");
  for (int i = 0; i < 5; i++)
    comp->updateDevices();
  EXPECT_EQ(refreshes(), before + 1); // the pads stay as they are

  // Pressing on the new pad reaches the composite's client.
  send(2, 0x100);
  // The packet just sent has not been read yet, so clearing here keeps its callback and drops
  // those of the refresh.
  cli.calls.clear();
  comp->updateDevices();
  EXPECT_THAT(cli.calls, ElementsAre("stateChanged CompositeJoystick 0"));
  // Mask 0x100 is button 0 of the second pad, which is 28 + 0 in the composite.
  EXPECT_TRUE(comp->getDevice(0)->getButtonState(28));
  comp->destroy();
}

TEST_F(SteamGamepad, ControllerInterfaceLivesAsLongAsTheDriver)
{
  answer(0);
  create();
  CompositeJoystickClassDriver *comp = CompositeJoystickClassDriver::create();
  comp->addClassDrv(drv, true);
  drv = nullptr;
  // Pairs of controller index and whether it answers: 1 comes, 1 goes, 3 comes. Controllers 0 and
  // 3 are left, hence the two devices below.
  const int hotplugs[][2] = {{1, 1}, {1, 0}, {3, 1}};
  for (auto &h : hotplugs)
  {
    answer(h[0], h[1] != 0);
    comp->updateDevices();
  }
  EXPECT_EQ(comp->getRealDeviceCount(false), 2);
  send(3, 0x80);
  comp->updateDevices();
  EXPECT_TRUE(comp->getDevice(0)->getButtonState(12 + 28)); // the pad of index 3 still answers
  // Each refresh deletes and rebuilds the pads but leaves the interface alone. Shutting it down
  // there would stop controller 3 from being read.
  EXPECT_EQ(st->controllerInits, 1);
  EXPECT_EQ(st->controllerShutdowns, 0);
  comp->destroy();
  EXPECT_EQ(st->controllerInits, 1);
  // destroy() and the destructor both ask for the shutdown, and the driver's flag lets one of them
  // through.
  EXPECT_EQ(st->controllerShutdowns, 1);
  EXPECT_THAT(st->controllerLog, ElementsAre("init launcher_steam_controller.vdf", "shutdown"));
}

TEST_F(SteamGamepad, PadsLeaveTheirClientOnRefreshAndDestroy)
{
  answer(0);
  create();
  drv->useDefClient(&cli);
  drv->refreshDeviceList();
  // The new pad reads its first packet at once.
  EXPECT_THAT(cli.calls, ElementsAre("attached Controller 1", "detached Controller 1", "attached Controller 1",
                           "stateChanged Controller 1 0"));
  cli.calls.clear();
  drv->destroy();
  drv = nullptr;
  EXPECT_THAT(cli.calls, ElementsAre("detached Controller 1"));
  EXPECT_FALSE(stg_joy.devicesPresent);
}

TEST_F(SteamGamepad, RefreshWithoutControllersDisables)
{
  answer(0);
  create();
  EXPECT_TRUE(stg_joy.enabled);
  answer(0, false);
  drv->updateDevices();
  // The update just raises the flag; the pad that no longer answers stays in the list until the
  // refresh.
  EXPECT_TRUE(drv->isDeviceConfigChanged());
  drv->refreshDeviceList();
  EXPECT_FALSE(drv->isDeviceConfigChanged());
  EXPECT_EQ(drv->getDeviceCount(), 0);
  // With no device left, the refresh does not enable the driver again and clears both global
  // flags.
  EXPECT_FALSE(stg_joy.enabled);
  EXPECT_FALSE(stg_joy.devicesPresent);
  answer(1);
  drv->updateDevices();
  EXPECT_TRUE(drv->isDeviceConfigChanged());
  drv->refreshDeviceList();
  EXPECT_EQ(drv->getDeviceCount(), 1);
  EXPECT_EQ(pad(0).getUserId(), 1);
  // Controllers came and went, but the interface was kept up all along.
  EXPECT_EQ(st->controllerShutdowns, 0);
}

TEST_F(SteamGamepad, FirstChangingPadBecomesTheDefault)
{
  answer(0);
  answer(1);
  create();
  drv->useDefClient(&cli);
  drv->enableAutoDefaultJoystick(true);
  cli.calls.clear();
  drv->updateDevices();
  // Both pads repeat the packet read at creation, so no buttons changed and none of them is
  // chosen.
  EXPECT_EQ(drv->getDefaultJoystick(), nullptr);
  send(1, 0x1000);
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), &pad(1));
  // The first call comes from the pad's own update; the second from the driver, after it has made
  // the pad the default.
  EXPECT_THAT(cli.calls, ElementsAre("stateChanged Controller 2 1", "stateChanged Controller 2 1"));
  // The pad was not yet the default during its own update, so this button reaches the global state
  // when the default is set.
  EXPECT_TRUE(raw_state_joy.buttons.get(4));
  // From now on the default's state is mirrored.
  send(1, 0x1000 | 0x4000);
  drv->updateDevices();
  EXPECT_TRUE(raw_state_joy.buttons.get(5));
  send(0, 0x80);
  drv->updateDevices();
  // Pad 0 did press button 12, but just the default pad's state is copied.
  EXPECT_FALSE(raw_state_joy.buttons.get(12));
  drv->setDefaultJoystick(nullptr);
  // Dropping the default also resets the global state, so no button stays held there.
  EXPECT_TRUE(raw_state_joy.buttons == ButtonBits::ZERO);
  EXPECT_EQ(raw_state_joy.povValues[0], -1);
}

TEST_F(SteamGamepad, SecondaryDriverFollowsTheChain)
{
  answer(0);
  create();
  ProbeDriver sec;
  EXPECT_EQ(drv->setSecondaryClassDrv(&sec), nullptr);
  drv->enable(false);
  drv->acquireDevices();
  drv->unacquireDevices();
  drv->enableAutoDefaultJoystick(false);
  drv->useDefClient(&cli);
  drv->updateDevices();
  // enableAutoDefaultJoystick leaves no entry because the probe does not record it. The last entry
  // comes from updateDevices, which asks the secondary driver for a default and passes its null
  // answer back down.
  EXPECT_THAT(sec.calls, ElementsAre("setDefaultJoystick(null)", "enable(0)", "acquireDevices", "unacquireDevices",
                           "useDefClient", "updateDevices", "setDefaultJoystick(null)"));
  EXPECT_EQ(drv->getDeviceCount(), 1);
  // Index 1 lies past the own pad and goes to the secondary driver, which has no device.
  EXPECT_EQ(drv->getDevice(1), nullptr);
  EXPECT_EQ(sec.thresholdSeen, -1); // no watchdog

  // The watchdog is paused while the members are polled, and restored afterwards.
  WatchdogConfig cfg;
  cfg.flags = WATCHDOG_FLAG_DISABLE | WATCHDOG_FLAG_DONT_TERMINATE;
  cfg.triggering_threshold_ms = 60000;
  watchdog_init(&cfg);
  drv->updateDevices();
  // The probe looks in the middle of the update, when the driver has set the threshold to 0.
  EXPECT_EQ(sec.thresholdSeen, 0);
  // Setting an option returns the value it had, so 60000 shows that the driver put the threshold
  // back.
  EXPECT_EQ(watchdog_set_option(WATCHDOG_OPTION_TRIG_THRESHOLD, 60000, 1), 60000);
  watchdog_shutdown();

  sec.calls.clear();
  drv->destroy();
  drv = nullptr;
  // One null comes from destroy() and one from destroyDevices. The destructor's own call no longer
  // reaches the probe, since the pointer to it has been cleared by then.
  EXPECT_THAT(sec.calls, ElementsAre("setDefaultJoystick(null)", "setDefaultJoystick(null)", "destroy"));
}

TEST_F(SteamGamepad, ButtonChangesResetTheDemoIdleTimer)
{
  answer(0);
  answer(1);
  create();
  drv->setDefaultJoystick(&pad(0));
  vesta_force_demo_mode(true, 300);
  // Waits until the time-out has passed, so that a false answer after the update can just come
  // from a reset.
  auto idle = []() {
    while (!vesta_demo_check_idle_timeout())
      ; // the clock runs out the time-out
  };
  struct Case
  {
    const char *what;
    int idx;
    uint64_t mask;
    bool resets;
  } cases[] = {
    {"no new packet", -1, 0, false},
    {"the default pad's new packet", 0, 0x80, true},
    {"another pad's physical button let go", 1, 0, true},
    {"another pad's virtual button only", 1, M_RPAD, false}, // RS.Right
  };
  // Controller 1 presses a button before the cases start, so that the third case has one to let
  // go.
  send(1, 0x80);
  drv->updateDevices();
  for (const Case &c : cases)
  {
    idle();
    // Controller 1 gets a right value of 1 in both of its cases. With mask 0 the pad is not
    // touched and the value is ignored; with M_RPAD it becomes button 22, a virtual one.
    if (c.idx >= 0)
      send(c.idx, c.mask, 0, 0, c.idx == 1 ? 1 : 0);
    drv->updateDevices();
    EXPECT_EQ(!vesta_demo_check_idle_timeout(), c.resets) << c.what;
  }
  // Demo mode is global, so it is switched off for the tests that follow.
  vesta_force_demo_mode(false, 0);
}

TEST_F(SteamGamepad, ControllerStateQueryAnswersAndPacketNumbers)
{
  // The state query: who answers, and whether the packet number is new.
  JoystickRawState js;
  // The same number as the controller's packet below, so passing it makes that packet a repeat.
  unsigned packet = 7;
  st->controllers[1].answers = true;
  st->controllers[1].st.unPacketNum = 7;
  st->controllers[1].st.ulButtons = 0x80;
  struct Case
  {
    const char *what;
    unsigned idx;
    JoystickRawState *state;
    unsigned *packet;
    bool answer;
    // The number stays 7 in all four cases: there is no answer, no state, an equal number or no
    // packet given.
    unsigned packetAfter;
    bool crossSet;
  } cases[] = {
    {"not answering", 0, &js, &packet, false, 7, false},
    {"no state: only the answer", 1, nullptr, &packet, true, 7, false},
    {"same packet: nothing read", 1, &js, &packet, true, 7, false},
    {"no packet given: always read", 1, &js, nullptr, true, 7, true},
  };
  for (const Case &c : cases)
  {
    // Cleared for each case, so a set button 12 can just come from the read being tested.
    js.reset();
    EXPECT_EQ(steamapi::get_controller_state(c.idx, c.state, c.packet), c.answer) << c.what;
    EXPECT_EQ(packet, c.packetAfter) << c.what;
    EXPECT_EQ(js.buttons.get(12), c.crossSet) << c.what;
  }
  st->controllers[1].st.unPacketNum = 8;
  EXPECT_TRUE(steamapi::get_controller_state(1, &js, &packet));
  // 8 differs from the stored 7, so the state is read and the caller's number moves on.
  EXPECT_EQ(packet, 8u);
  EXPECT_TRUE(js.buttons.get(12));

  // Without the interface the query answers nothing.
  st->controllerNull = true;
  EXPECT_FALSE(steamapi::get_controller_state(1, nullptr, nullptr));
}
} // namespace
