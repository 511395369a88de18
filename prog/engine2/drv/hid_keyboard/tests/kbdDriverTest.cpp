// The keyboard tables against a table written independently from the mapping rows, and the device's
// key events, fed window pseudo-messages directly.
#include "kbdDevice.h"
#include <humanInput/hiKeyboard.h>
#include <workCycle/vestaWindowLayer.h>
#include <vestaTest/inputDoubles.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace HumanInput;

namespace
{
struct KbdClient : IGenKeyboardClient, vesta_test::InputTrace
{
  IGenKeyboard *lastDevice = nullptr;
  void attached(IGenKeyboard *k) override { lastDevice = k, note("attached"); }
  void detached(IGenKeyboard *k) override { lastDevice = k, note("detached"); }
  void gkcButtonDown(IGenKeyboard *k, int key, bool repeat, wchar_t c) override
  {
    lastDevice = k;
    note("down " + std::to_string(key) + (repeat ? " repeat " : " ") + std::to_string(int(c)));
  }
  void gkcButtonUp(IGenKeyboard *k, int key) override { lastDevice = k, note("up " + std::to_string(key)); }
  void gkcLayoutChanged(IGenKeyboard *, const char *l) override { note(std::string("layout ") + l); }
  void gkcLocksChanged(IGenKeyboard *, unsigned v) override { note("locks " + std::to_string(v)); }
  void gkcMagicCtrlAltEnd() override {}
  void gkcMagicCtrlAltF() override {}
};

std::string run(const std::string &cmd)
{
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

struct Keyboard : testing::Test
{
  IGenKeyboardClassDrv *drv = nullptr;
  WinKeyboardDevice *dev = nullptr;
  KbdClient cli;
  void SetUp() override
  {
    drv = createWinKeyboardClassDriver();
    ASSERT_NE(drv, nullptr);
    dev = static_cast<WinKeyboardDevice *>(drv->getDevice(0));
    drv->useDefClient(&cli);
    cli.calls.clear();
  }
  void TearDown() override
  {
    if (drv)
      drv->destroy();
    xkbfile_lib_names = saved_names;
  }
  void send(unsigned msg, uintptr_t wparam, intptr_t lparam = 0)
  {
    intptr_t result = 0;
    perform_wnd_proc_components(nullptr, msg, wparam, lparam, result);
  }
  const char *const *saved_names = xkbfile_lib_names;
};
} // namespace

TEST_F(Keyboard, TablesAndNamesMatchTheOracle)
{
  std::string dump;
  for (int i = 0; i < 256; i++)
    dump += "k2s " + std::to_string(i) + " " + std::to_string(unix_hid_key_to_scancode[i]) + "\n";
  for (int i = 0; i < 256; i++)
    dump += "s2k " + std::to_string(i) + " " + std::to_string(unix_hid_scancode_to_key[i]) + "\n";
  for (int j = 0; j < 256; j++)
  {
    ASSERT_NE(dev->getKeyName(j), nullptr) << j;
    dump += "name " + std::to_string(j) + " " + dev->getKeyName(j) + "\n";
  }
  const std::string expected = run(std::string("python3 ") + KBD_TABLE_ORACLE);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(dump, expected);

  // inverse pairs everywhere but the X key code 0 row, which reserves nothing
  for (int x = 1; x < 256; x++)
    EXPECT_EQ(unix_hid_scancode_to_key[unix_hid_key_to_scancode[x]], x) << x;
  EXPECT_EQ(unix_hid_key_to_scancode[0], 0xFF);
  EXPECT_EQ(unix_hid_key_to_scancode[255], 0xFF);
  EXPECT_EQ(unix_hid_scancode_to_key[0xFF], 255);
}

TEST_F(Keyboard, NamesAndCounts)
{
  struct Case
  {
    int key;
    const char *name;
  } cases[] = {{0x01, "Esc"}, {0xC8, "Up"}, {0xFF, "Section-\u00a7"}, {92, "K092"}, {0, "K001"}, {0x1C8, "Up"},
    {-1, "Section-\u00a7"}, {0x9D, "R.Ctrl"}, {28, "Enter"}};
  for (const Case &c : cases)
    EXPECT_STREQ(dev->getKeyName(c.key), c.name) << c.key;
  EXPECT_EQ(unix_hid_key_to_scancode[92], 92);
  EXPECT_EQ(unix_hid_key_to_scancode[1], 0);
  EXPECT_EQ(dev->getKeyCount(), 238);
  EXPECT_STREQ(dev->getName(), "Keyboard@RawInput");
}

TEST_F(Keyboard, ShiftBits)
{
  for (int k = 0; k < 256; k++)
  {
    const int expected = k == 0x2A ? 0 : k == 0x36 ? 1 : k == 0x1D ? 2 : k == 0x9D ? 3 : k == 0x38 ? 4 : k == 0xB8 ? 5 : 31;
    EXPECT_EQ(key_to_shift_bit[k], expected) << k;
  }
}

TEST_F(Keyboard, MessagesBecomeClientCalls)
{
  struct Msg
  {
    unsigned msg;
    uintptr_t w;
    intptr_t l;
  };
  struct Case
  {
    const char *what;
    std::vector<Msg> msgs;
    std::vector<std::string> calls;
  } cases[] = {
    {"a held and released", {{VWM_KEYDOWN, 38, 'a'}, {VWM_KEYDOWN, 38, 'a'}, {VWM_KEYDOWN, 38, 'a'}, {VWM_KEYUP, 38, 0}},
      {"down 30 97", "down 30 repeat 97", "down 30 repeat 97", "up 30"}},
    {"control characters and DEL give 0", {{VWM_KEYDOWN, 36, 13}, {VWM_KEYDOWN, 119, 127}, {VWM_KEYDOWN, 23, 9}},
      {"down 28 0", "down 211 0", "down 15 0"}},
    // key 0 stays down: the following ones are repeats
    {"character only", {{VWM_CHAR, 'x', 0}, {VWM_CHAR, 27, 0}, {VWM_CHAR, 0x44F, 0}},
      {"down 0 120", "down 0 repeat 0", "down 0 repeat 1103"}},
    {"key code above 255 is masked", {{VWM_KEYDOWN, 0x100 + 38, 'a'}}, {"down 30 97"}},
    {"deactivation releases Tab and both Alts", {{VWM_KEYDOWN, 108, 0}, {VWM_KEYDOWN, 23, 0}, {VWM_KEYDOWN, 64, 0},
      {VWM_KEYDOWN, 38, 'a'}, {VWM_ACTIVATE, 0, 0}}, {"down 184 0", "down 15 0", "down 56 0", "down 30 97", "up 15", "up 56", "up 184"}},
    {"activation sends nothing without tracking", {{VWM_ACTIVATE, 1, 0}}, {}},
  };
  for (const Case &c : cases)
  {
    dev->resetKeys();
    cli.calls.clear();
    for (const Msg &m : c.msgs)
      send(m.msg, m.w, m.l);
    EXPECT_EQ(cli.calls, c.calls) << c.what;
  }
  EXPECT_EQ(cli.lastDevice, dev);
}

TEST_F(Keyboard, ModifierBitsInDeviceAndGlobalState)
{
  send(VWM_KEYDOWN, 105, 0); // right Ctrl
  EXPECT_TRUE(dev->getRawState().isKeyDown(0x9D));
  EXPECT_TRUE(raw_state_kbd.isKeyDown(0x9D));
  EXPECT_EQ(dev->getRawState().modifierBits, KeyboardRawState::RCTRL_BIT);
  EXPECT_EQ(raw_state_kbd.modifierBits, KeyboardRawState::RCTRL_BIT);
  send(VWM_KEYDOWN, 38, 'a');
  EXPECT_EQ(raw_state_kbd.modifierBits, KeyboardRawState::RCTRL_BIT | KeyboardRawState::OTHER_KEY_BIT);
  send(VWM_KEYUP, 38);
  EXPECT_EQ(dev->getRawState().modifierBits, KeyboardRawState::RCTRL_BIT);
  send(VWM_KEYUP, 105);
  EXPECT_EQ(raw_state_kbd.modifierBits, 0u);
  EXPECT_FALSE(raw_state_kbd.isKeyDown(0x9D));

  send(VWM_KEYDOWN, 50, 0);
  send(VWM_KEYDOWN, 38, 'A');
  cli.calls.clear();
  dev->resetKeys();
  EXPECT_TRUE(cli.calls.empty()) << "a reset sends nothing";
  EXPECT_EQ(dev->getRawState().modifierBits, 0u);
  EXPECT_FALSE(dev->getRawState().isKeyDown(30));
  EXPECT_EQ(raw_state_kbd.modifierBits, 0u);
  EXPECT_FALSE(raw_state_kbd.isKeyDown(0x2A));
}

TEST_F(Keyboard, ClassDriverLifetime)
{
  EXPECT_TRUE(stg_kbd.hasDevice);
  EXPECT_TRUE(stg_kbd.isEnabled);
  EXPECT_EQ(drv->getDeviceCount(), 1);
  EXPECT_EQ(drv->getDevice(1), nullptr);
  EXPECT_FALSE(drv->isDeviceConfigChanged());
  EXPECT_EQ(dev->getClient(), &cli);

  // the default client goes to the new device
  drv->refreshDeviceList();
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"detached", "attached"}));
  EXPECT_NE(drv->getDevice(0), nullptr);
  EXPECT_EQ(drv->getDevice(0)->getClient(), &cli);
  EXPECT_TRUE(stg_kbd.isEnabled);

  drv->enable(false);
  EXPECT_FALSE(stg_kbd.isEnabled);
  cli.calls.clear();
  dev = static_cast<WinKeyboardDevice *>(drv->getDevice(0));
  send(VWM_KEYDOWN, 38, 'a');
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"down 30 97"})) << "the device does not consult the flag";

  drv->destroy();
  drv = nullptr;
  EXPECT_EQ(cli.calls.back(), "detached");
  EXPECT_FALSE(stg_kbd.hasDevice);
  send(VWM_KEYUP, 38);
  EXPECT_EQ(cli.calls.back(), "detached") << "the component went with the device";
}

TEST_F(Keyboard, WithoutTheLayoutLibraryKeysStillWork)
{
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "the library is looked for only with a display connection";
  struct Case
  {
    std::vector<const char *> names;
    const char *line;
  } cases[] = {
    {{"/nonexistent/libxkbfile.so.1", "/nonexistent/libxkbfile.so", nullptr}, "Library libxkbfile.so not found. Layout/locks handlers disabled"},
    {{"libX11.so.6", nullptr}, "Function XkbRF_GetNamesProp not found. Layout/locks handlers disabled"},
  };
  for (const Case &c : cases)
  {
    drv->destroy();
    drv = nullptr;
    xkbfile_lib_names = c.names.data();
    LogCapture log;
    drv = createWinKeyboardClassDriver();
    dev = static_cast<WinKeyboardDevice *>(drv->getDevice(0));
    drv->useDefClient(&cli);
    EXPECT_EQ(log.count(c.line), 1) << c.line;
    EXPECT_EQ(log.countPrefix("Library"), c.line[0] == 'L' ? 1 : 0);
    cli.calls.clear();
    dev->enableLayoutChangeTracking(true);
    EXPECT_TRUE(cli.only("layout").empty()) << "layout tracking stays silent";
    send(VWM_KEYDOWN, 38, 'a');
    send(VWM_KEYUP, 38);
    EXPECT_EQ(cli.only("down"), (std::vector<std::string>{"down 30 97"}));
    EXPECT_EQ(cli.only("up"), (std::vector<std::string>{"up 30"}));
  }
}

TEST_F(Keyboard, WithoutADisplayOnlyTheLogLineSaysSo)
{
  drv->destroy();
  drv = nullptr;
  const char *prev = getenv("DISPLAY");
  const std::string saved = prev ? prev : "";
  unsetenv("DISPLAY");
  LogCapture log;
  drv = createWinKeyboardClassDriver();
  if (prev)
    setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(log.count("Can't open display. Layout/locks handlers disabled"), 1);
  EXPECT_EQ(log.countPrefix("Library"), 0);
  dev = static_cast<WinKeyboardDevice *>(drv->getDevice(0));
  drv->useDefClient(&cli);
  cli.calls.clear();
  dev->enableLayoutChangeTracking(true);
  dev->enableLocksChangeTracking(true);
  dev->updateLocks(true);
  send(VWM_KEYDOWN, 66, 0);
  send(VWM_KEYUP, 66);
  EXPECT_EQ(cli.calls, (std::vector<std::string>{"down 58 0", "up 58"}));
}
