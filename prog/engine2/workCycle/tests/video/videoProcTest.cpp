// The video start-up over the recording d3d double (settings, log lines, globals, the first frame, fatal or
// logged failures), the driver's initialisation callback and the keyboard and mouse procedures.
#include "initVideo.h"

#include <workCycle/vestaWindowLayer.h>
#include <workCycle/vestaWorkCycle.h>

#include <3d/texMetaData.h>
#include <3d/ves_textureIDHolder.h>
#include <baseUtil/delayedAction.h>
#include <d3dDouble.h>
#include <drv3d/d3dDriverInfo.h>
#include <drv3d/driverDesc.h>
#include <humanInput/hiKeyboard.h>
#include <humanInput/hiMouse.h>
#include <ioSys/dataBlock.h>
#include <kernel/restartProc.h>
#include <vestaTest/checkCapture.h>
#include <mouseDevice.h>

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

// The driver calls it after every present.
extern void (*vgs_on_swap_callback)();
extern float visibility_range_multiplier;

using workcycle_test::d3d_double;
using vesta_test::CheckCapture;

namespace
{
DataBlock &settings()
{
  static DataBlock blk;
  return blk;
}
DataBlock *get_settings() { return &settings(); }

// The procedures started since the capture was last cleared, from the kernel's log lines.
std::vector<std::string> started()
{
  // A matching line is "  * ", the name, then " initialized", so 4 + 12 = 16 characters surround
  // the name. "  * video initialized" has 21 characters and yields the 5 from position 4, "video".
  // The size test keeps the subtractions from wrapping on short lines.
  std::vector<std::string> names;
  for (auto &l : CheckCapture::logs)
    if (l.second.rfind("  * ", 0) == 0 && l.second.size() > 16 &&
        l.second.compare(l.second.size() - 12, 12, " initialized") == 0)
      names.push_back(l.second.substr(4, l.second.size() - 16));
  return names;
}
// Puts the idle cycle into the driver log, so that its place among the driver calls can be
// checked.
void note_idle(void *) { d3d_double().note("idle"); }

// Reads the clip rectangle the procedures gave the mouse device.
struct ClipPeek : HumanInput::GenericMouseDevice
{
  // Naming the members through ClipPeek gives access to protected fields, while the resulting
  // pointers have the base class type and so work on a device that is no ClipPeek. The device must
  // really derive from GenericMouseDevice, as the cast does not check it.
  static std::vector<int> of(HumanInput::IGenPointing *dev)
  {
    auto *m = static_cast<HumanInput::GenericMouseDevice *>(dev);
    return {m->*(&ClipPeek::clipLeft), m->*(&ClipPeek::clipTop), m->*(&ClipPeek::clipRight), m->*(&ClipPeek::clipBottom)};
  }
};

struct RecordingScene : VestaGameScene
{
  void actScene() override {}
  void drawScene() override { d3d_double().note("drawScene"); }
  void beforeDrawScene(int dt, float gt) override
  {
    // std::to_string writes a float with six decimals, hence "0.000000" in the expected lines.
    d3d_double().note("beforeDrawScene " + std::to_string(dt) + " " + std::to_string(gt));
  }
};

struct VideoProc : testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  DataBlock *(*prevSettings)() = nullptr;
  RecordingScene scene; // outlives its deselection in end()
  void SetUp() override
  {
    hooks.install();
    prevSettings = vgs_get_settings;
    vgs_get_settings = &get_settings;
    register_regular_action_to_idle_cycle(&note_idle, nullptr);
    begin();
  }
  void TearDown() override
  {
    // The shutdown comes first, while the test's settings, idle action and log capture are still
    // installed.
    end();
    unregister_regular_action_to_idle_cycle(&note_idle, nullptr);
    vgs_get_settings = prevSettings;
    hooks.restore();
  }
  // Each case of a table starts from here and ends with end().
  void begin()
  {
    CheckCapture::clear();
    d3d_double().reset();
    // reset() leaves the double initialised, but the start-up has to begin without a driver.
    d3d_double().inited = false;
    settings().reset();
    vesta_set_game_act_rate(100);
    workcycle_internal::fixedActPerfFrame = 0;
    // A marker value: it stays 5 unless the start-up writes the variable, which the settings test
    // expects only with fixed acts.
    workcycle_internal::curFrameActs = 5;
    workcycle_internal::window_initing = false;
    // Several of these globals start with a value that the default settings do not produce, true
    // here and 7 for the anisotropy, so that a start-up which fails to write them is noticed.
    vgs_limit_fps = true;
    vgs_windowed_d3d = false;
    vgs_tex_quality = 2;
    vgs_tex_anisotropy = 7;
    visibility_range_multiplier = 1.0f;
    vgs_on_swap_callback = nullptr;
  }
  void end()
  {
    // Removing the procedures as well lets the next case register its own from nothing. The scene
    // is deselected after the shutdown and before the fixture destroys it.
    shutdown_game(RESTART_ALL | RESTART_REMOVE_PROCS);
    vesta_select_game_scene(nullptr);
  }
  // A failed assertion leaves this helper only. The failure is recorded, but the calling test goes
  // on.
  void load(const char *text) { ASSERT_TRUE(settings().loadText(text, int(strlen(text)))) << text; }
  void start(int windowed_mode = 1, const char *title = "t")
  {
    // This call only registers the procedure with its arguments; the driver calls come from
    // startup_game.
    vesta_init_video("cls", 3, nullptr, title, windowed_mode, nullptr, "", 0);
    startup_game(RESTART_ALL);
  }
};
} // namespace

TEST_F(VideoProc, SettingsBecomeLogLinesAndGlobals)
{
  struct Case
  {
    const char *what;
    const char *blk;
    // 1 asks for a window, 0 for full screen, and -1 leaves the choice to video.mode in the
    // settings.
    int windowedMode;
    std::vector<std::string> debugLines; // "workcycle setup" lines, in order
    std::vector<std::string> errors;
    int fixedActs;
    bool variable;
    bool limitFps;
    bool windowed;
  } cases[] = {
    {"no settings", "", 1, {}, {}, 0, false, false, true},
    {"fixed rate", "workcycle{act_rate:i=50;}", 1, {"workcycle setup: 50 acts/sec"}, {}, 0, false, false, true},
    {"variable rate", "workcycle{act_rate:i=-60;}", 1, {"workcycle setup: variable act rate, target 60 frames/sec"}, {},
      0, true, false, true},
    {"fixed acts in variable mode", "workcycle{act_rate:i=-60; fixed_act_per_frame:i=3;}", 1,
      {"workcycle setup: variable act rate, target 60 frames/sec", "workcycle setup: fixed 1 acts/frame"},
      {"workcycle setup: fixed_act_per_frame is incompatible with variable act rate"}, 1, true, false, true},
    {"fixed acts at a fixed rate", "workcycle{fixed_act_per_frame:i=3;} graphics{limitfps:b=yes;}", 1,
      {"workcycle setup: fixed 3 acts/frame"}, {}, 3, false, true, true},
    {"mode from settings, missing", "", -1, {}, {}, 0, false, false, false},
    {"mode from settings, fullscreen", "video{mode:t=\"fullscreen\";}", -1, {}, {}, 0, false, false, false},
    {"mode from settings, windowed", "video{mode:t=\"windowed\";}", -1, {}, {}, 0, false, false, true},
    {"mode from settings, other case", "video{mode:t=\"FullScreen\";}", -1, {}, {}, 0, false, false, true},
    {"full screen asked", "video{mode:t=\"windowed\";}", 0, {}, {}, 0, false, false, false},
    {"VR asked, no VR device in this build", "gameplay{enableVR:b=yes;}", 1, {}, {}, 0, false, false, true},
  };
  for (const Case &c : cases)
  {
    begin();
    load(c.blk);
    start(c.windowedMode);
    std::vector<std::string> lines, errors;
    // Errors are split from the other lines, because the case with a variable rate and fixed acts
    // expects both kinds: the setting of 3 is reported as an error and 1 act per frame is used.
    for (auto &l : CheckCapture::logs)
      if (l.second.rfind("workcycle setup", 0) == 0)
        (l.first == LOGLEVEL_ERR ? errors : lines).push_back(l.second);
    EXPECT_EQ(lines, c.debugLines) << c.what;
    EXPECT_EQ(errors, c.errors) << c.what;
    EXPECT_EQ(workcycle_internal::fixedActPerfFrame, c.fixedActs) << c.what;
    // Fixed acts reset the counter to 0; otherwise the 5 from begin() must survive.
    EXPECT_EQ(workcycle_internal::curFrameActs, c.fixedActs ? 0 : 5) << c.what;
    EXPECT_EQ(workcycle_internal::minVariableRateActTimeUsec != 0, c.variable) << c.what;
    EXPECT_EQ(vgs_limit_fps, c.limitFps) << c.what;
    // This is the value the driver was asked for, taken before the double overwrites the argument.
    // With mode -1, a missing mode means full screen and the comparison is case-sensitive:
    // "FullScreen" gives a window.
    EXPECT_EQ(d3d_double().windowedArg, c.windowed) << c.what;
    EXPECT_FALSE(workcycle_internal::window_initing) << c.what;
    EXPECT_TRUE(CheckCapture::fatals.empty()) << c.what;
    end();
  }
}

TEST_F(VideoProc, TheDriverStartsWithTheCallersWindowValuesAndShowsAFirstFrame)
{
  // Registered twice before anything runs: one procedure must result, and it must use the
  // arguments of the later call.
  vesta_init_video("first", 1, nullptr, "first", 1, nullptr, "", 0);
  start(1, "second"); // the same procedure, with the values of the later call
  EXPECT_EQ(started(), (std::vector<std::string>{"video"}));
  // With no scene selected the first frame is a plain clear, presented before the idle cycle runs.
  // The gamma is set last.
  EXPECT_EQ(d3d_double().joined(", "),
    "init_driver, init_video second, begin_scene, clearview 7 00404040 1 0, end_scene, update_screen 1, idle, set_gamma 1");
  EXPECT_EQ(d3d_double().windowClassArg, "cls");
  EXPECT_EQ(d3d_double().showCommandArg, 3);
  EXPECT_NE(d3d_double().initCallbackArg, nullptr);
  EXPECT_EQ(vgs_on_swap_callback, &workcycle_internal::default_on_swap_callback);
  EXPECT_TRUE(d3d::is_inited());

  // Clears the start-up's calls, so that the log holds just what the shutdown does.
  d3d_double().clear();
  shutdown_game(RESTART_ALL);
  EXPECT_EQ(d3d_double().joined(", "), "release_driver");
  EXPECT_EQ(win32_get_main_wnd(), nullptr);
}

TEST_F(VideoProc, ACurrentSceneDrawsTheFirstFrame)
{
  vesta_select_game_scene(&scene);
  ASSERT_EQ(vesta_get_current_game_scene(), &scene);
  // Drops whatever selecting the scene may have recorded before the start-up is measured.
  d3d_double().clear();
  start();
  EXPECT_EQ(d3d_double().joined(", "), "init_driver, init_video t, beforeDrawScene 0 0.000000, begin_scene, drawScene, "
                                       "end_scene, update_screen 1, idle, set_gamma 1");

  shutdown_game(RESTART_ALL);
  d3d_double().reset();
  // Has to follow the reset, which would put the answer back to true.
  d3d_double().beginSceneResult = false;
  start();
  EXPECT_EQ(d3d_double().joined(", "),
    "init_driver, init_video t, beforeDrawScene 0 0.000000, begin_scene, end_scene, idle, set_gamma 1")
    << "a refused begin still ends the scene, and nothing is presented";
}

TEST_F(VideoProc, DisplaySettings)
{
  struct Case
  {
    // The cases show the rules: graphics.gamma wins over video.gamma, an anisotropy of 0 is raised
    // to 1, and a real 4.9 is cut to 4. Quality names ignore case, and an unknown name such as
    // "best" leaves the 2 set by begin().
    const char *blk;
    const char *gamma;
    int anisotropy;
    int texQuality;
    float visRange;
  } cases[] = {
    {"", "set_gamma 1", 1, 2, 1.0f},
    {"video{gamma:r=1.5;}", "set_gamma 1.5", 1, 2, 1.0f},
    {"video{gamma:r=1.5;} graphics{gamma:r=0.8;}", "set_gamma 0.8", 1, 2, 1.0f},
    {"graphics{anisotropy:i=8;}", "set_gamma 1", 8, 2, 1.0f},
    {"graphics{anisotropy:i=0;}", "set_gamma 1", 1, 2, 1.0f},
    {"graphics{anisotropy:r=4.9;}", "set_gamma 1", 4, 2, 1.0f},
    {"graphics{texquality:t=\"ULTRALOW\";}", "set_gamma 1", 1, 3, 1.0f},
    {"graphics{texquality:t=\"High\";}", "set_gamma 1", 1, 0, 1.0f},
    {"graphics{texquality:t=\"medium\";}", "set_gamma 1", 1, 1, 1.0f},
    {"graphics{texquality:t=\"best\";}", "set_gamma 1", 1, 2, 1.0f},
    {"graphics{vis_range_mul:r=2.5;}", "set_gamma 1", 1, 2, 2.5f},
  };
  for (const auto &c : cases)
  {
    begin();
    load(c.blk);
    start();
    // The count of one also shows that the gamma is not set a second time with another source's
    // value equal to it.
    EXPECT_EQ(d3d_double().count(c.gamma), 1) << c.blk << "\n" << d3d_double().joined();
    EXPECT_EQ(vgs_tex_anisotropy, c.anisotropy) << c.blk;
    EXPECT_EQ(vgs_tex_quality, c.texQuality) << c.blk;
    EXPECT_FLOAT_EQ(visibility_range_multiplier, c.visRange) << c.blk;
    end();
  }
}

TEST_F(VideoProc, FailuresAreFatalOrLoggedAndLeaveTheWindowIniting)
{
  struct Case
  {
    const char *what;
    const char *blk;
    bool driverOk, videoOk;
    const char *message;
    bool fatal;
    const char *lastCall;
  } cases[] = {
    {"driver, default", "", false, true, "Error initializing 3D driver:\ndouble error", true, "init_driver"},
    {"driver, logged", "video{fatalOnInitFailure:b=no;}", false, true, "Error initializing 3D driver:\ndouble error", false,
      "init_driver"},
    {"video, fatal", "video{fatalOnInitFailure:b=yes;}", true, false, "Error initializing video (double):\ndouble error",
      true, "init_video t"},
    {"video, logged", "video{fatalOnInitFailure:b=no;}", true, false, "Error initializing video (double):\ndouble error",
      false, "init_video t"},
  };
  for (const Case &c : cases)
  {
    begin();
    load(c.blk);
    // The failures are scripted after begin(), whose reset would undo them.
    d3d_double().initDriverResult = c.driverOk;
    d3d_double().initVideoResult = c.videoOk;
    start();
    if (c.fatal)
    {
      // The size must be asserted before element 0 is read.
      ASSERT_EQ(CheckCapture::fatals.size(), 1u) << c.what;
      EXPECT_EQ(CheckCapture::fatals[0], c.message) << c.what;
    }
    else
    {
      EXPECT_TRUE(CheckCapture::fatals.empty()) << c.what;
      EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, c.message), 1) << c.what;
    }
    // The failing step has to be the last entry, so neither a frame nor the idle cycle nor the
    // gamma follows it.
    EXPECT_EQ(d3d_double().calls.back(), c.lastCall) << "no first frame: " << c.what;
    // begin() cleared the flag, so true here means that the start-up set it and gave up before
    // clearing it.
    EXPECT_TRUE(workcycle_internal::window_initing) << c.what;
    EXPECT_FALSE(d3d::is_inited()) << c.what;
    end();
  }
}

TEST_F(VideoProc, InitCallbackAnswers)
{
  MyD3dInitCB cb;
  Driver3dDesc desc;
  struct Valid
  {
    // Each of the bits 0x1, 0x100 and 0x20000000 is enough alone. The last word, 0xDFFFFEFE, has
    // every bit except these three and must be refused.
    uint32_t word;
    bool ok;
  } valid[] = {{0, false}, {0x1, true}, {0x100, true}, {0x20000000, true}, {0x4000000, false}, {0xDFFFFEFE, false}};
  for (const Valid &v : valid)
  {
    desc.word(1) = v.word;
    EXPECT_EQ(cb.validate_desc(desc), v.ok) << std::hex << v.word;
  }
  desc.word(2) = 0x20000101; // only the first word counts
  desc.word(1) = 0;
  EXPECT_FALSE(cb.validate_desc(desc));

  Driver3dDesc a, b;
  struct Cmp
  {
    uint32_t a, b;
    // Bit 0x4000000 alone decides: the description that has it comes first (-1), and when both or
    // neither have it the result is 0, whatever the other bits are.
    int r;
  } cmps[] = {{0x4000000, 0, -1}, {0, 0x4000000, 1}, {0x4000000, 0x4000001, 0}, {0x1, 0x20000000, 0}};
  for (const Cmp &c : cmps)
  {
    a.word(1) = c.a, b.word(1) = c.b;
    EXPECT_EQ(cb.compare_desc(a, b), c.r) << std::hex << c.a << " " << c.b;
  }

  // (format, bits) offered in turn, with the answers and the best format afterwards
  struct Z
  {
    int format, bits;
    bool taken;
    int best;
  };
  // More bits do not simply win: 16 replaces 24 in the first run and 8 replaces 24 in the second,
  // while 32 is refused after 24. With equal bits a higher format number is taken, as 6 after 5 at
  // 4 bits, and a lower one refused, as 9 after 16 at 16 bits.
  const std::vector<std::vector<Z>> runs = {
    {{10, 0, true, 10}, {11, 7, true, 11}, {12, 24, true, 12}, {13, 32, false, 12}, {14, 16, true, 14}, {15, 7, false, 14},
      {16, 16, true, 16}, {9, 16, false, 16}},
    {{5, 24, true, 5}, {6, 8, true, 6}, {4, 8, false, 6}, {3, 4, false, 6}},
    {{5, 4, true, 5}, {6, 4, true, 6}, {7, 2, false, 6}},
  };
  for (const auto &run : runs)
  {
    // Each run must begin by forgetting the last one. The first run ends with format 16 at 16
    // bits, yet format 5 must be accepted at the start of the second.
    cb.start_zbuf_enum();
    for (const Z &z : run)
    {
      EXPECT_EQ(cb.zbuf_enum(z.format, z.bits), z.taken) << z.format << " " << z.bits;
      EXPECT_EQ(cb.bestFormat, z.best) << z.format << " " << z.bits;
    }
  }
  cb.start_zbuf_enum();
  EXPECT_EQ(cb.bestFormat, 0);
  EXPECT_EQ(cb.bestBits, 0);
  EXPECT_EQ(cb.desired_adapter(), nullptr);
  EXPECT_EQ(cb.desired_window_width(), 0);
  EXPECT_EQ(cb.desired_renderer_height(), 0);
  // Starting from 1 shows that the callback itself writes the zeros.
  uint64_t lo = 1, hi = 1;
  cb.desired_renderer_version_range(lo, hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  // Having no extensions is expressed by an empty string, not by a null pointer.
  ASSERT_NE(cb.desired_renderer_device_extensions(), nullptr);
  EXPECT_STREQ(cb.desired_renderer_device_extensions(), "");
  EXPECT_STREQ(cb.desired_renderer_instance_extensions(), "");
}

TEST_F(VideoProc, InputProceduresMakeTheDriversAndTheClipFollowsTheScreen)
{
  // Set before the start-up, because the mouse clip rectangle is taken from the screen size when
  // the procedures run.
  d3d_double().screenWidth = 320;
  d3d_double().screenHeight = 200;
  vesta_init_video("cls", 0, nullptr, "t", 1, nullptr, "", 0);
  vesta_init_keyboard_win();
  vesta_init_keyboard_win(); // made once, registered once
  vesta_init_mouse_win();
  startup_game(RESTART_ALL);
  // Three kinds of init call give four procedures, since the mouse registers two: one for its
  // driver and one that follows the video mode.
  EXPECT_EQ(started(), (std::vector<std::string>{"video", "keyboard@WindMsg", "mouse@Windows", "mouseMode@Windows"}));
  ASSERT_NE(global_cls_drv_kbd, nullptr);
  ASSERT_NE(global_cls_drv_kbd->getDevice(0), nullptr);
  EXPECT_STREQ(global_cls_drv_kbd->getDevice(0)->getName(), "Keyboard@RawInput");
  ASSERT_NE(global_cls_drv_pnt, nullptr);
  ASSERT_NE(global_cls_drv_pnt->getDevice(0), nullptr);
  EXPECT_EQ(ClipPeek::of(global_cls_drv_pnt->getDevice(0)), (std::vector<int>{0, 0, 320, 200}));
  HumanInput::IGenKeyboardClassDrv *kbd = global_cls_drv_kbd;
  HumanInput::IGenPointingClassDrv *pnt = global_cls_drv_pnt;

  // which procedures a restart with given flags runs, and whether the drivers are made anew
  struct Case
  {
    int flags;
    std::vector<std::string> procs;
    bool newDrivers;
  } cases[] = {
    {0x100, {"mouseMode@Windows"}, false},
    {0x200, {"mouseMode@Windows"}, false},
    {1, {"video", "keyboard@WindMsg", "mouse@Windows"}, true}, // flags 5 share bit 1 with the video
    {4, {"keyboard@WindMsg", "mouse@Windows"}, true},
  };
  int w = 320;
  for (const Case &c : cases)
  {
    // A new width for each case, 321 to 324, makes a clip rectangle left over from the case before
    // show up.
    d3d_double().screenWidth = ++w;
    shutdown_game(c.flags);
    CheckCapture::clear();
    startup_game(c.flags);
    EXPECT_EQ(started(), c.procs) << c.flags;
    ASSERT_NE(global_cls_drv_pnt, nullptr);
    // Only kept drivers are compared. Drivers made anew might get the old address again, so a
    // different pointer cannot be demanded.
    if (!c.newDrivers)
    {
      EXPECT_EQ(global_cls_drv_kbd, kbd) << c.flags;
      EXPECT_EQ(global_cls_drv_pnt, pnt) << c.flags;
    }
    // Must hold for every case, also where mouseMode@Windows does not run: there the mouse driver
    // is made anew and takes the current size.
    EXPECT_EQ(ClipPeek::of(global_cls_drv_pnt->getDevice(0)), (std::vector<int>{0, 0, w, 200})) << c.flags;
    // The next case compares against the drivers that exist now, as the earlier pointers may
    // belong to destroyed ones.
    kbd = global_cls_drv_kbd, pnt = global_cls_drv_pnt;
  }

  shutdown_game(RESTART_ALL);
  // The shutdown has to clear the globals too, or later code would see pointers to destroyed
  // drivers.
  EXPECT_EQ(global_cls_drv_kbd, nullptr);
  EXPECT_EQ(global_cls_drv_pnt, nullptr);
  EXPECT_FALSE(d3d::is_inited());
}

TEST_F(VideoProc, CommonStartupStartsEveryProcedure)
{
  vesta_init_video("cls", 0, nullptr, "t", 1, nullptr, "", 0);
  vesta_init_keyboard_win();
  vesta_init_mouse_win();
  // Runs the registered procedures without a call to startup_game here. The fixture's end() shuts
  // them down again.
  vesta_common_startup();
  EXPECT_TRUE(d3d::is_inited());
  EXPECT_NE(global_cls_drv_kbd, nullptr);
  EXPECT_NE(global_cls_drv_pnt, nullptr);
}
