// The udev monitor over the stand-in libudev and fake nodes: binding, classification, the device
// records of enumeration and hot-plug, and the failures of each step.
#include "fakeEvdevNode.h"
#include "pads.h"
#include "stubUdevEnv.h"
#include "udevMonitor.h"

#include <memory/vestaMem.h>
#include <vestaTest/checkCapture.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace HumanInput;
using hid_test::FakeEvdevNode;
using hid_test::FakeEvdevNodes;
using hid_test::Pad;
using hid_test::StubUdev;
using vesta_test::CheckCapture;

namespace
{
// A copy of one callback's data, independent of the Device passed in. Null texts are stored as "",
// so nameNull and modelNull keep the difference between null and empty.
struct Seen
{
  int action;
  int type;
  std::string name, devnode, model;
  bool nameNull, modelNull;
  // In the order bus type, vendor, product, version, as the identity test below expects.
  uint16_t id[4];
};

struct Recorder
{
  std::vector<Seen> seen;
  // Static so that it fits a plain function pointer; the recorder itself travels in the user
  // argument.
  static void cb(const UDev::Device &d, UDev::Action a, void *user)
  {
    auto *r = static_cast<Recorder *>(user);
    r->seen.push_back({int(a), d.type, d.name ? d.name : "", d.devnode ? d.devnode : "", d.model ? d.model : "", !d.name,
      !d.model, {d.inputId[0], d.inputId[1], d.inputId[2], d.inputId[3]}});
  }
};

class UDevTest : public ::testing::Test
{
protected:
  FakeEvdevNodes nodes;
  vesta_test::CheckCaptureHooks hooks;
  Recorder rec;
  int baseline = 0;

  void SetUp() override
  {
    StubUdev::get().reset();
    baseline = StubUdev::get().liveObjects();
    nodes.install();
    CheckCapture::clear();
    hooks.install();
  }
  void TearDown() override
  {
    hooks.restore();
    StubUdev::get().reset();
  }
};

// The first two rows fix the precedence: joystick wins over keyboard, and mouse wins over
// keyboard. When no property decides, a node with absolute axes counts as a joystick.
TEST_F(UDevTest, ClassifiesByPropertiesThenByAbsoluteAxes)
{
  nodes.add(hid_test::make_pad(Pad::X360, "/dev/input/event1"));
  nodes.add(hid_test::make_pad(Pad::TOUCHPAD, "/dev/input/event2"));
  // Has a key but no axis, so a type reported for event3 can come only from the properties.
  FakeEvdevNode keys("/dev/input/event3", 1, 1, "Keys");
  keys.addKey(KEY_A);
  nodes.add(keys);
  FakeEvdevNode locked = hid_test::make_pad(Pad::TOUCHPAD, "/dev/input/event4");
  // Has axes like event2 but refuses to open, which separates a failed probe from a probe that
  // finds nothing.
  locked.readable = false;
  nodes.add(locked);

  struct Case
  {
    const char *devnode, *props;
    int type; // -1: no callback
  } cases[] = {
    {"/dev/input/event3", "ID_INPUT_JOYSTICK=1\nID_INPUT_KEYBOARD=1", UDev::JOYSTICK},
    {"/dev/input/event3", "ID_INPUT_MOUSE=1\nID_INPUT_KEYBOARD=1", UDev::MOUSE},
    {"/dev/input/event3", "ID_INPUT_KEYBOARD=1", UDev::KEYBOARD},
    {"/dev/input/event3", "ID_INPUT_JOYSTICK=1 ", -1},  // not exactly "1", and the node has no axis
    {"/dev/input/event3", "ID_INPUT_JOYSTICK=yes", -1},
    {"/dev/input/event1", "ID_INPUT_JOYSTICK=0", UDev::JOYSTICK}, // falls through to the axis probe
    {"/dev/input/event2", "", UDev::JOYSTICK},                    // a touch pad without properties
    {"/dev/input/event3", "", -1},
    {nullptr, "ID_INPUT_JOYSTICK=1", -1}, // the parent input device has no node
    {"/dev/input/event4", "", -1},        // the probe cannot open it
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::string(c.devnode ? c.devnode : "(none)") + " " + c.props);
    // The rows share one syspath and lookup takes the first match, so without this reset later
    // rounds would still see the first row's record.
    StubUdev::get().reset();
    StubUdev::get().enumAdd("/sys/devices/x/input/input9/event9", c.devnode, c.props);
    UDev u(&Recorder::cb, &rec);
    ASSERT_TRUE(u.init());
    // The recorder outlives the round; earlier entries would break the size checks below.
    rec.seen.clear();
    u.enumerateDevices();
    if (c.type < 0)
      EXPECT_TRUE(rec.seen.empty());
    else
    {
      ASSERT_EQ(rec.seen.size(), 1u);
      EXPECT_EQ(rec.seen[0].type, c.type);
      EXPECT_EQ(rec.seen[0].action, UDev::ADD);
    }
  }
  // Probing must close the node again, whether or not it found axes.
  EXPECT_EQ(nodes.openCount(), 0);
}

// Six devices are enumerated under distinct syspaths, and four are reported. event8 drops out
// because it has neither a device name nor ID_MODEL_ENC, and event9 because no such node exists.
TEST_F(UDevTest, AddRecordCarriesIdentityNameNodeAndModel)
{
  nodes.add(hid_test::make_pad(Pad::X360, "/dev/input/event5", 0x054c, 0x09cc));
  FakeEvdevNode unnamed = hid_test::make_pad(Pad::X360, "/dev/input/event6");
  unnamed.hasName = false;
  nodes.add(unnamed);
  FakeEvdevNode empty = hid_test::make_pad(Pad::X360, "/dev/input/event7");
  empty.name = "";
  nodes.add(empty);
  FakeEvdevNode nameless = hid_test::make_pad(Pad::X360, "/dev/input/event8");
  nameless.hasName = false;
  nodes.add(nameless);
  FakeEvdevNode longName = hid_test::make_pad(Pad::X360, "/dev/input/event10");
  // Longer than the name buffer: of these 300 characters 255 should arrive, leaving one byte of
  // 256 for the terminator.
  longName.name = std::string(300, 'n');
  nodes.add(longName);

  auto &s = StubUdev::get();
  s.enumAdd("/sys/a", "/dev/input/event5", "ID_INPUT_JOYSTICK=1\nID_MODEL=Wireless_Controller");
  s.enumAdd("/sys/b", "/dev/input/event6", "ID_INPUT_JOYSTICK=1\nID_MODEL=Pad\nID_MODEL_ENC=Pad\\x20Encoded");
  s.enumAdd("/sys/c", "/dev/input/event7", "ID_INPUT_JOYSTICK=1\nID_MODEL=");
  s.enumAdd("/sys/d", "/dev/input/event8", "ID_INPUT_JOYSTICK=1\nID_MODEL=NoName");
  s.enumAdd("/sys/e", "/dev/input/event9", "ID_INPUT_JOYSTICK=1"); // udev knows it, the node is gone
  s.enumAdd("/sys/f", "/dev/input/event10", "ID_INPUT_JOYSTICK=1");
  UDev u(&Recorder::cb, &rec);
  ASSERT_TRUE(u.init());
  u.enumerateDevices();

  ASSERT_EQ(rec.seen.size(), 4u);
  // Reports keep the order of enumeration, so indexes 0 to 3 are event5, event6, event7 and
  // event10.
  const Seen &a = rec.seen[0];
  EXPECT_EQ(a.name, "Fake Pad");
  EXPECT_EQ(a.devnode, "/dev/input/event5");
  EXPECT_EQ(a.model, "Wireless_Controller");
  EXPECT_THAT(a.id, ::testing::ElementsAre(BUS_USB, 0x054c, 0x09cc, 0x110));
  // The fallback is ID_MODEL_ENC, taken undecoded: the doubled backslash in this literal stands
  // for one backslash in the text. ID_MODEL alone does not serve as a name, as event8 shows.
  EXPECT_EQ(rec.seen[1].name, "Pad\\x20Encoded"); // the name query failed
  EXPECT_TRUE(rec.seen[2].nameNull);             // empty texts are kept as null
  EXPECT_TRUE(rec.seen[2].modelNull);
  EXPECT_EQ(rec.seen[3].name, std::string(255, 'n')); // cut to the 256-byte buffer, terminated
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[UDEV] failed to get device name NoName"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[UDEV] device added Wireless_Controller (/dev/input/event5)"), 1);
  // This prefix matches the line of any added device, hence one hit for each of the four reports.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[UDEV] device added"), 4);
  EXPECT_EQ(nodes.openCount(), 0);
  EXPECT_EQ(s.liveObjects(), baseline + 2); // context and monitor; every device was released
}

// The property settles the type here, so the failure comes from opening the node to read its
// identity. The device is then logged and not reported.
TEST_F(UDevTest, UnreadableNodeLogsTheOpenFailure)
{
  FakeEvdevNode n = hid_test::make_pad(Pad::X360, "/dev/input/event3");
  n.readable = false;
  nodes.add(n);
  StubUdev::get().enumAdd("/sys/a", "/dev/input/event3", "ID_INPUT_JOYSTICK=1");
  UDev u(&Recorder::cb, &rec);
  ASSERT_TRUE(u.init());
  u.enumerateDevices();
  EXPECT_TRUE(rec.seen.empty());
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "failed to open device node: Permission denied"), 1);
}

TEST_F(UDevTest, MonitorReportsAddAndRemoveAndIgnoresOtherActions)
{
  nodes.add(hid_test::make_pad(Pad::X360, "/dev/input/event4"));
  UDev u(&Recorder::cb, &rec);
  EXPECT_EQ(u.poll(), 0); // no monitor yet
  ASSERT_TRUE(u.init());
  auto &s = StubUdev::get();
  const char *props = "ID_INPUT_JOYSTICK=1\nID_MODEL=Pad";
  // All six records are queued before polling, so the single poll() below has to drain them;
  // pending() being 0 confirms it.
  ASSERT_EQ(s.monitorPush("add", "/sys/a", "/dev/input/event4", props), 0);
  ASSERT_EQ(s.monitorPush("change", "/sys/a", "/dev/input/event4", props), 0);
  ASSERT_EQ(s.monitorPush(nullptr, "/sys/a", "/dev/input/event4", props), 0);
  ASSERT_EQ(s.monitorPush("bind", "/sys/a", "/dev/input/event4", props), 0);
  ASSERT_EQ(s.monitorPush("remove", "/sys/a", "/dev/input/event4", props), 0);
  // With no property to go by and no node to probe, this device cannot be classified, so its
  // removal is not reported.
  ASSERT_EQ(s.monitorPush("remove", "/sys/b", "/dev/input/event5", ""), 0); // no properties, node gone
  EXPECT_EQ(u.poll(), 0);
  EXPECT_EQ(s.pending(), 0);

  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].action, UDev::ADD);
  const Seen &r = rec.seen[1];
  EXPECT_EQ(r.action, UDev::REMOVE);
  EXPECT_EQ(r.type, UDev::JOYSTICK);
  EXPECT_EQ(r.devnode, "/dev/input/event4");
  EXPECT_EQ(r.model, "Pad");
  // event4 can still be opened at this point, so the null name and zero id show that a removal is
  // built from the udev record without querying the node.
  EXPECT_TRUE(r.nameNull);
  EXPECT_THAT(r.id, ::testing::ElementsAre(0, 0, 0, 0));
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "[UDEV] removed added Pad (/dev/input/event4)"), 1);
  EXPECT_EQ(s.liveObjects(), baseline + 2);
  EXPECT_EQ(u.poll(), 0); // nothing pending, nothing reported
  EXPECT_EQ(rec.seen.size(), 2u);
}

// Steps 1 to 4 are creating the context, creating the monitor, adding the filter and enabling
// reception. A failure is remembered by the UDev object.
TEST_F(UDevTest, EachFailingStepOfInitAnswersFalseAndIsNotRetried)
{
  for (int step = 1; step <= 4; step++)
  {
    SCOPED_TRACE(step);
    StubUdev::get().failAt(step);
    UDev u(&Recorder::cb, &rec);
    EXPECT_FALSE(u.init());
    // With the fault lifted a real retry would succeed, so the false answers below prove that none
    // is made.
    StubUdev::get().failAt(0);
    EXPECT_FALSE(u.init()); // the library is loaded but has no context
    EXPECT_FALSE(u.loadLibrary());
  }
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_DEBUG, "UDEV library not-found"), 0);
  // Steps 3 and 4 fail with both a context and a monitor already made, step 2 with a context
  // alone. The loop's UDev objects are destroyed by now, so their destructors are covered too.
  EXPECT_EQ(StubUdev::get().liveObjects(), baseline); // every failed attempt released what it made

  // A new object succeeds in the same process, so the remembered failure belongs to the object.
  // Calling init() again after success answers true.
  UDev ok(&Recorder::cb, &rec);
  EXPECT_TRUE(ok.init());
  EXPECT_TRUE(ok.init());
}

TEST_F(UDevTest, DeviceCopiesOwnTheirStrings)
{
  UDev::Device a;
  // A non-null empty string, which the copy below must turn into null.
  a.name = str_dup("", strmem);
  a.devnode = str_dup("/dev/input/event1", strmem);
  a.model = str_dup("M", strmem);
  a.inputId[1] = 7;
  UDev::Device b(a);
  EXPECT_EQ(b.name, nullptr);
  ASSERT_NE(b.devnode, nullptr);
  // The pointers must differ: with a shared buffer, two devices would own the same string.
  EXPECT_NE(b.devnode, a.devnode);
  EXPECT_STREQ(b.devnode, "/dev/input/event1");
  EXPECT_EQ(b.inputId[1], 7);
  UDev::Device c;
  c = b;
  // Self-assignment: an operator that freed its old strings before copying would lose the model
  // checked next.
  c = c;
  EXPECT_STREQ(c.model, "M");
}

// Calls the probe directly: axes present, keys only, a path that was not added, and null. The last
// two must answer false rather than fail.
TEST_F(UDevTest, IsDeviceJoystickProbesAbsoluteAxes)
{
  nodes.add(hid_test::make_pad(Pad::TOUCHPAD, "/dev/input/event1"));
  FakeEvdevNode keys("/dev/input/event2");
  keys.addKey(KEY_A);
  nodes.add(keys);
  EXPECT_TRUE(is_device_joystick("/dev/input/event1"));
  EXPECT_FALSE(is_device_joystick("/dev/input/event2"));
  EXPECT_FALSE(is_device_joystick("/dev/input/event3"));
  EXPECT_FALSE(is_device_joystick(nullptr));
  EXPECT_EQ(nodes.openCount(), 0);
}
} // namespace
