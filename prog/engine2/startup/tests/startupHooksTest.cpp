#include "startupTestUtil.h"
#include <startup/vestaStartupHooks.h>
#include <startup/vestaInitRoutines.h>
#include <vestaTest/inputDoubles.h>
#include <workCycle/vestaWindowLayer.h>
#include <kernel/vestaProcess.h>
#include <kernel/vestaTime.h>
#include <osApiWrappers/critSec.h>

#include <sys/wait.h>
#include <time.h>
#include <thread>

// The box this program shows: recorded instead of drawn (the real FLTK box is covered with the window layer).
namespace
{
struct ShownBox
{
  std::string text, caption;
  int flags;
};
std::vector<ShownBox> shown_boxes;
int box_fd = -1; // also written here when set (from a child process)
} // namespace

int os_message_box(const char *text, const char *caption, int flags)
{
  if (!text || !caption)
    return -1;
  shown_boxes.push_back({text, caption, flags});
  if (box_fd >= 0)
  {
    std::string rec = std::string(caption) + "|" + text;
    ssize_t w = write(box_fd, rec.data(), rec.size());
    (void)w;
  }
  return 1;
}

namespace
{
std::string lines(int n, int width = 10)
{
  std::string s;
  for (int i = 0; i < n; i++)
    s += "line" + std::to_string(i) + std::string(width, '.') + "\n";
  return s;
}

struct FatalBoxTest : testing::Test
{
  void SetUp() override
  {
    shown_boxes.clear();
    vgs_execute_quiet = false;
  }
  void TearDown() override { vgs_execute_quiet = false; }
  std::string show(const char *msg, const char *stack)
  {
    shown_boxes.clear();
    messagebox_report_fatal_error("FATAL ERROR", msg, stack);
    EXPECT_EQ(shown_boxes.size(), 1u);
    if (shown_boxes.empty())
      return "";
    EXPECT_EQ(shown_boxes[0].caption, "FATAL ERROR");
    EXPECT_EQ(shown_boxes[0].flags, 0);
    return shown_boxes[0].text;
  }
};
} // namespace

TEST_F(FatalBoxTest, CallStackIsCut)
{
  std::string s30 = lines(30), s5 = lines(5);
  size_t cut21 = 0;
  for (int i = 0; i < 21; i++)
    cut21 = s30.find('\n', cut21 + 1);
  EXPECT_EQ(show("boom", s30.c_str()), "boom\n" + s30.substr(0, cut21) + "\n...");
  EXPECT_EQ(show("boom", s5.c_str()), "boom\n" + s5);
  std::string s5open = s5.substr(0, s5.size() - 1); // no line feed at the end
  EXPECT_EQ(show("boom", s5open.c_str()), "boom\n" + s5open);

  // long lines: cut at the first line feed at or beyond 4096 bytes
  std::string wide = lines(10, 1000);
  size_t at = wide.find('\n', 4096);
  EXPECT_EQ(show("m", wide.c_str()), "m\n" + wide.substr(0, at) + "\n...");
  std::string oneLine = std::string(5000, 'x') + "\nrest";
  EXPECT_EQ(show("m", oneLine.c_str()), "m\n" + std::string(5000, 'x') + "\n...");

  EXPECT_EQ(show("only message", nullptr), "only message");
  EXPECT_EQ(show("empty stack", ""), "empty stack\n");
  EXPECT_EQ(show("\nleading", "\nsecond\n"), "\nleading\n\nsecond\n");
}

TEST_F(FatalBoxTest, LongMessageFitsTheBuffer)
{
  std::string big(10000, 'M');
  std::string text = show(big.c_str(), "stack\n");
  EXPECT_EQ(text, std::string(8191, 'M'));
}

TEST_F(FatalBoxTest, QuietModeShowsNothing)
{
  vgs_execute_quiet = true;
  messagebox_report_fatal_error("FATAL ERROR", "boom", "stack");
  EXPECT_TRUE(shown_boxes.empty());
}

TEST_F(FatalBoxTest, ReportsTheFatalPath)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    close(fds[0]);
    box_fd = fds[1];
    vgs_fatal_handler = nullptr;
    vgs_report_fatal_error = &messagebox_report_fatal_error;
    VES_FATAL("disk %s is gone", "C");
    _exit(99); // not reached: the fatal path ends the process
  }
  close(fds[1]);
  std::string got;
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    got.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(got.rfind("FATAL ERROR|disk C is gone", 0), 0u) << got;
}

namespace
{
// Input devices that record what they are told, standing where the real drivers will be.
struct Calls
{
  static inline std::vector<std::string> log;
};

struct Kbd : vesta_test::FakeKeyboard, HumanInput::IGenKeyboardClient
{
  HumanInput::KeyboardRawState &rs = state;
  bool hasClient = true;
  std::vector<std::pair<int, bool>> ups; // key, vgs_app_active during the call
  HumanInput::IGenKeyboardClient *getClient() const override { return hasClient ? const_cast<Kbd *>(this) : nullptr; }
  void attached(HumanInput::IGenKeyboard *) override {}
  void detached(HumanInput::IGenKeyboard *) override {}
  void gkcButtonDown(HumanInput::IGenKeyboard *, int, bool, wchar_t) override {}
  void gkcButtonUp(HumanInput::IGenKeyboard *kbd, int k) override
  {
    EXPECT_EQ(kbd, this);
    EXPECT_FALSE(rs.isKeyDown(k)); // cleared before the client hears of it
    ups.push_back({k, vgs_app_active});
  }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
};

struct Mouse : vesta_test::FakePointing, vesta_test::RecordingPointingClient
{
  HumanInput::PointingRawState &rs = state;
  Mouse() { client = this; }
};

struct Joy : vesta_test::FakeJoystick, HumanInput::IGenJoystickClient
{
  HumanInput::JoystickRawState &rs = state;
  std::vector<int> changes;
  uint32_t buttonsSeen = 0xFFFFFFFF;
  int axisSeen = 0, hatSeen = 0;
  Joy() { client = this; }
  void attached(HumanInput::IGenJoystick *) override {}
  void detached(HumanInput::IGenJoystick *) override {}
  void stateChanged(HumanInput::IGenJoystick *, int idx) override
  {
    changes.push_back(idx);
    buttonsSeen = rs.buttons.bits[0] | rs.buttons.bits[7];
    axisSeen = rs.x;
    hatSeen = rs.povValues[1];
  }
};

template <class Drv>
struct ClassDrv : Drv
{
  const char *name;
  ClassDrv(const char *n, int count) : Drv(count), name(n) {}
  void acquireDevices() override
  {
    // the update lock is held: another thread cannot take it now
    bool other = true;
    std::thread([&] {
      other = try_enter_critical_section(global_cls_drv_update_cs);
      if (other)
        leave_critical_section(global_cls_drv_update_cs);
    }).join();
    Calls::log.push_back(std::string("acquire ") + name + (other ? " unlocked" : " locked"));
  }
  void destroy() override { Calls::log.push_back(std::string("destroy ") + name); }
};
using KbdDrv = ClassDrv<vesta_test::FakeKeyboardDrv<Kbd>>;
using MouseDrv = ClassDrv<vesta_test::FakePointingDrv<Mouse>>;
using JoyDrv = ClassDrv<vesta_test::FakeJoystickDrv<Joy>>;

struct InpDevTest : testing::Test
{
  KbdDrv kbd{"kbd", 2};
  MouseDrv mouse{"pnt", 1};
  JoyDrv joy{"joy", 2};
  void SetUp() override
  {
    Calls::log.clear();
    global_cls_drv_kbd = &kbd;
    global_cls_drv_pnt = &mouse;
    global_cls_drv_joy = &joy;
    vgs_app_active = true;
  }
  void TearDown() override
  {
    global_cls_drv_kbd = nullptr;
    global_cls_drv_pnt = nullptr;
    global_cls_drv_joy = nullptr;
    vgs_app_active = true;
  }
  void holdEverything()
  {
    for (Kbd &k : kbd.devs)
    {
      for (int key : {1, 56, 100, 184, 219, 220, 255})
        k.rs.setKeyDown(key);
      k.rs.modifierBits = 7;
    }
    HumanInput::raw_state_kbd.setKeyDown(30);
    HumanInput::raw_state_kbd.modifierBits = 3;
    Mouse &m = mouse.devs[0];
    m.rs.buttons = (1u << 0) | (1u << 2) | (1u << 31);
    m.rs.x = 11, m.rs.y = 12;
    m.rs.deltaX = 3, m.rs.deltaY = 4, m.rs.wheelDelta = 5;
    for (auto &t : m.rs.touches)
      t.x = t.y = 9;
    HumanInput::raw_state_pnt = m.rs;
    for (Joy &j : joy.devs)
    {
      j.rs.buttons.bits[0] = 0x5;
      j.rs.buttons.bits[7] = 0x80000000u;
      j.rs.x = 100;
      j.rs.povValues[1] = 9000;
      j.rs.povValuesLast[0] = 0;
      j.rs.buttonsLast.set(4);
      j.rs.holdTimeMs[4] = 300;
      j.rs.autoRepeat = true;
    }
  }
  void expectAllClear()
  {
    for (Kbd &k : kbd.devs)
    {
      for (int key = 0; key < 256; key++)
        EXPECT_FALSE(k.rs.isKeyDown(key)) << key;
      EXPECT_EQ(k.rs.modifierBits, 0u);
    }
    EXPECT_FALSE(HumanInput::raw_state_kbd.isKeyDown(30));
    EXPECT_EQ(HumanInput::raw_state_kbd.modifierBits, 0u);
    for (const HumanInput::PointingRawState *rs : {&mouse.devs[0].rs, &HumanInput::raw_state_pnt})
    {
      EXPECT_EQ(rs->buttons, 0u);
      EXPECT_EQ(rs->deltaX, 0);
      EXPECT_EQ(rs->deltaY, 0);
      EXPECT_EQ(rs->wheelDelta, 0);
      EXPECT_EQ(rs->x, 11); // the position stays
      for (auto &t : rs->touches)
        EXPECT_TRUE(t.x == 0 && t.y == 0);
    }
    for (Joy &j : joy.devs)
    {
      // cleared, with the hats centred rather than at 0 ("up")
      EXPECT_TRUE(j.rs.x == 0 && j.rs.y == 0 && j.rs.z == 0 && j.rs.rx == 0 && j.rs.ry == 0 && j.rs.rz == 0);
      EXPECT_TRUE(j.rs.slider[0] == 0 && j.rs.slider[1] == 0);
      EXPECT_EQ(j.rs.buttons, HumanInput::ButtonBits::ZERO);
      EXPECT_EQ(j.rs.buttonsLast, HumanInput::ButtonBits::ZERO);
      EXPECT_FALSE(j.rs.autoRepeat);
      for (int16_t t : j.rs.holdTimeMs)
        EXPECT_EQ(t, 0);
      for (int h = 0; h < HumanInput::JoystickRawState::MAX_POV_HATS; h++)
        EXPECT_TRUE(j.rs.povValues[h] == -1 && j.rs.povValuesLast[h] == -1) << h;
    }
  }
};
} // namespace

TEST_F(InpDevTest, AcquireInOrderUnderTheLock)
{
  acquire_all_inpdev();
  EXPECT_EQ(Calls::log, (std::vector<std::string>{"acquire kbd locked", "acquire pnt locked", "acquire joy locked"}));
  EXPECT_TRUE(try_enter_critical_section(global_cls_drv_update_cs));
  leave_critical_section(global_cls_drv_update_cs);
}

TEST_F(InpDevTest, ResetWithoutNotifyCallsNoClient)
{
  holdEverything();
  reset_all_inpdev(false);
  expectAllClear();
  for (Kbd &k : kbd.devs)
    EXPECT_TRUE(k.ups.empty());
  EXPECT_TRUE(mouse.devs[0].calls.empty());
  for (Joy &j : joy.devs)
    EXPECT_TRUE(j.changes.empty());
}

TEST_F(InpDevTest, ResetWithNotifyReleasesEverythingOnce)
{
  holdEverything();
  kbd.devs[1].hasClient = false;
  reset_all_inpdev(true);
  expectAllClear();
  // system keys are released while the application reads as inactive
  EXPECT_EQ(kbd.devs[0].ups, (std::vector<std::pair<int, bool>>{
                               {1, true}, {56, false}, {100, true}, {184, false}, {219, false}, {220, false}, {255, true}}));
  EXPECT_TRUE(kbd.devs[1].ups.empty());
  EXPECT_TRUE(vgs_app_active);
  EXPECT_EQ(mouse.devs[0].calls, (std::vector<std::string>{"up 0", "up 2", "up 31"}));
  for (int i = 0; i < 2; i++)
  {
    EXPECT_EQ(joy.devs[size_t(i)].changes, std::vector<int>{i});
    EXPECT_EQ(joy.devs[size_t(i)].buttonsSeen, 0u); // buttons released before the client hears
    EXPECT_EQ(joy.devs[size_t(i)].axisSeen, 100);   // the rest is cleared afterwards
    EXPECT_EQ(joy.devs[size_t(i)].hatSeen, 9000);
  }

  // an inactive application stays inactive
  kbd.devs[0].ups.clear();
  kbd.devs[0].rs.setKeyDown(56);
  vgs_app_active = false;
  reset_all_inpdev(true);
  EXPECT_EQ(kbd.devs[0].ups, (std::vector<std::pair<int, bool>>{{56, false}}));
  EXPECT_FALSE(vgs_app_active);
}

TEST_F(InpDevTest, DestroyClearsTheGlobals)
{
  destroy_all_inpdev();
  EXPECT_EQ(Calls::log, (std::vector<std::string>{"destroy kbd", "destroy pnt", "destroy joy"}));
  EXPECT_EQ(global_cls_drv_kbd, nullptr);
  EXPECT_EQ(global_cls_drv_pnt, nullptr);
  EXPECT_EQ(global_cls_drv_joy, nullptr);
}

TEST_F(InpDevTest, AbsentDriversAreSkipped)
{
  global_cls_drv_kbd = nullptr;
  global_cls_drv_joy = nullptr;
  acquire_all_inpdev();
  reset_all_inpdev(true);
  destroy_all_inpdev();
  EXPECT_EQ(Calls::log, (std::vector<std::string>{"acquire pnt locked", "destroy pnt"}));
  global_cls_drv_pnt = nullptr;
  acquire_all_inpdev();
  reset_all_inpdev(false);
  destroy_all_inpdev();
  EXPECT_EQ(Calls::log.size(), 2u);
}

TEST(InitRoutines, KernelAndCoreStartUp)
{
  std::thread([] {
    EXPECT_FALSE(is_main_thread());
    default_crt_init_kernel_lib();
    EXPECT_TRUE(is_main_thread());
  }).join();
  default_crt_init_kernel_lib(); // this thread is the main one again
  EXPECT_TRUE(is_main_thread());

  std::vector<unsigned> seeds;
  for (int i = 0; i < 3; i++)
  {
    default_crt_init_core_lib();
    seeds.push_back(vesta_random::g_rnd_seed);
    usleep(1000);
  }
  EXPECT_FALSE(seeds[0] == seeds[1] && seeds[1] == seeds[2]); // the clocks move

  int marker = 0;
  apply_hinstance(&marker, nullptr);
  EXPECT_EQ(win32_get_instance(), &marker);
  apply_hinstance(nullptr, &marker);
  EXPECT_EQ(win32_get_instance(), nullptr);
}

// The seed is the documented scramble of the wall-clock seconds plus the tick counter at the call.
TEST(InitRoutines, SeedScramblesTheClocks)
{
  auto scramble = [](uint32_t x) {
    x *= 1759714724u;
    x ^= x >> 8;
    x -= 1255572915u;
    x ^= x << 8;
    x *= 458671337u;
    x ^= x >> 8;
    return x;
  };
  EXPECT_EQ(scramble(1u), 2179289154u); // worked out separately with Python
  const uint64_t lo = uint64_t(time(nullptr)) + uint64_t(ref_time_ticks());
  default_crt_init_core_lib();
  const uint64_t hi = uint64_t(time(nullptr)) + uint64_t(ref_time_ticks());
  ASSERT_LT(hi - lo, 100000000u);
  bool found = false;
  for (uint64_t s = lo; s <= hi && !found; s++)
    found = scramble(uint32_t(s)) == vesta_random::g_rnd_seed;
  EXPECT_TRUE(found) << vesta_random::g_rnd_seed;
}
