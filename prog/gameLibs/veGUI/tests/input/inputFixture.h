/*
 * Runs GUI input against a real scene and turns what happens into lines of text that a test can
 * compare. InputScene creates the scene and installs one InputHost as its input callback, error
 * handler and event receiver. Tests add objects with obj() and attach behaviours from bhv(); these
 * and the host write to one shared InputLog, so the order of calls between them can be checked.
 * SetUp puts a scripted clock and a capturing assertion handler in place before the scene exists,
 * and TearDown destroys the scene before putting the real ones back.
 */
#pragma once
// A scene with a root and hand-placed drawn objects, recording behaviours for every input operation, a host
// that records the input callback, GUI events and messages, and a scripted millisecond clock.
#include "../support/testRegistry.h"
#include "../veguiTestEnv.h"
#include "sceneMsgLine.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/inputStandIn.h>
#include <veGUI/keyRepeater.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/stringHashTable.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaTime.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string.h>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vegui_test
{
using namespace vegui;
using Lines = std::vector<std::string>;

// Inline, so the test sources that include this header share one clock value; time passes when a
// test changes it.
inline int fake_now = 0;
inline int fake_clock()
{
  return fake_now;
}

// Accepts null and objects without an id, so a log line can be written for either.
inline std::string id_of(const Object *o)
{
  if (!o) return "null";
  const char *id = o->props.getProp(PROPID_ID);
  return id ? id : "?";
}

struct InputLog
{
  Lines lines;
  void add(const std::string &s) { lines.push_back(s); }
  // Empties the log as it returns it, so each check sees what was logged since the previous one.
  Lines take()
  {
    Lines l;
    l.swap(lines);
    return l;
  }
};

// Answers are per operation name; unset ones answer 0.
struct InputBhv : vegui_test::TestBehaviour
{
  std::string name;
  InputLog *log;
  std::map<std::string, int> answers;
  // Runs after the line is logged and before the answer is looked up, so it can still change the
  // answer to the call in progress.
  std::function<void(const std::string &, Object *)> onCall;

  InputBhv(const char *n, InputLog *l, uint32_t mask) : name(n), log(l) { eventMask = mask; }
  void setMask(uint32_t m) { eventMask = m; }
  // Builds lines such as "b.lbtn(box, 10, 20, down, 00000001)", leaving out the separator when
  // there are no arguments. The answer is looked up by operation name alone, so it is the same for
  // whichever object is passed.
  int rec(const std::string &op, Object *o, const std::string &args)
  {
    log->add(name + "." + op + "(" + id_of(o) + (args.empty() ? "" : ", " + args) + ")");
    if (onCall) onCall(op, o);
    auto it = answers.find(op);
    return it == answers.end() ? 0 : it->second;
  }
  static std::string xy(short x, short y) { return std::to_string(x) + ", " + std::to_string(y); }
  static std::string hex(int v)
  {
    // Eight hex digits and the terminator fit with room to spare.
    char b[16];
    snprintf(b, sizeof(b), "%08X", (unsigned)v);
    return b;
  }
  int mouseLBtn(Object *o, short x, short y, bool up, int btns) override
  {
    return rec("lbtn", o, xy(x, y) + (up ? ", up, " : ", down, ") + hex(btns));
  }
  int mouseExtBtn(Object *o, short x, short y, int bit, bool up, int btns) override
  {
    return rec("ext", o, xy(x, y) + ", " + std::to_string(bit) + (up ? ", up, " : ", down, ") + hex(btns));
  }
  int mouseWheel(Object *o, short x, short y, bool up, int btns) override
  {
    // The buttons are written in decimal here, unlike the eight hex digits of the button and move
    // lines.
    return rec("wheel", o, xy(x, y) + (up ? ", up, " : ", down, ") + std::to_string(btns));
  }
  int mouseMove(Object *o, short x, short y, int btns) override { return rec("move", o, xy(x, y) + ", " + hex(btns)); }
  int mouseHover(Object *o, bool over) override { return rec("hover", o, over ? "true" : "false"); }
  int kbdEvent(Object *o, int mask, int key) override { return rec("kbd", o, hex(mask) + ", " + std::to_string(key)); }
  int joystickEvent(Object *o, HumanInput::IGenJoystick *, int btn, bool up, const HumanInput::ButtonBits &b) override
  {
    // Logs the first word of the button state alone.
    return rec("joy", o, std::to_string(btn) + (up ? ", up, " : ", down, ") + hex((int)b.bits[0]));
  }
  int gestureEvent(Object *o, int mask, int value) override
  {
    return rec("gesture", o, hex(mask) + ", " + std::to_string(value));
  }
  int processShortcut(Object *o, int idx, bool pressed) override
  {
    return rec("shortcut", o, std::to_string(idx) + (pressed ? ", pressed" : ", released"));
  }
  // The flag means released here, the reverse of the one in processShortcut, so the two texts are
  // chosen the opposite way round.
  int processAccessKeys(Object *o, int idx, bool released) override
  {
    return rec("access", o, std::to_string(idx) + (released ? ", released" : ", pressed"));
  }
  int onFocus(Object *o, Object *f, int bit) override { return rec("focus", o, id_of(f) + ", " + hex(bit)); }
  void onChildEnable(Object *o) override { rec("childEnable", o, ""); }
  // The line holds the event number; the source object and the data are left out.
  int receiveEvent(Object *o, int ev, Object *, void *, InitializerType) override
  {
    return rec("receive", o, std::to_string(ev));
  }
  void timerEvent(Object *o, float) override { rec("timer", o, ""); }
};

// One object plays three roles, so callbacks and GUI events fall into the same log in the order
// they happen. Error messages are kept apart in their own list and do not disturb comparisons of
// the log.
struct InputHost : ObjScene::IInputCallback, ObjScene::IErrorHandler, ObjScene::IUserEventNotify
{
  InputLog *log;
  Lines messages;
  explicit InputHost(InputLog *l) : log(l) {}
  void onMouseCallback(InputEvent ev, int btn, short x, short y, int btns) override
  {
    log->add("cb.mouse(" + std::to_string((int)ev) + ", " + std::to_string(btn) + ", " + std::to_string(x) + ", " +
             std::to_string(y) + ", " + std::to_string(btns) + ")");
  }
  void onKbdCallback(InputEvent ev, int key, int shifts, wchar_t ch) override
  {
    log->add("cb.kbd(" + std::to_string((int)ev) + ", " + std::to_string(key) + ", " + std::to_string(shifts) + ", " +
             std::to_string((int)ch) + ")");
  }
  void onJoystickCallback(HumanInput::IGenJoystick *, int joy, int ev, int btn, const HumanInput::ButtonBits &, bool gui) override
  {
    log->add("cb.joy(" + std::to_string(joy) + ", " + std::to_string(ev) + ", " + std::to_string(btn) + ", " +
             (gui ? "gui" : "raw") + ")");
  }
  void onGestureCallback(InputEvent ev, int value) override
  {
    log->add("cb.gesture(" + std::to_string((int)ev) + ", " + std::to_string(value) + ")");
  }
  // Stored as the type number, a colon and the text, which is the form the prefixes in notable()
  // match.
  void onMessage(const char *text, ObjScene::MessageType t) override { messages.push_back(std::to_string((int)t) + ":" + text); }
  bool onGuiEvent(int ev, Object *o, void *data, InitializerType) override
  {
    // Notes that data came along but not its address, which would differ from run to run.
    log->add("ev(" + std::to_string(ev) + ", " + id_of(o) + (data ? ", data" : "") + ")");
    return true;
  }
  void onUserDataDelete(Object *) override {}
  // Messages other than the per-object change traces.
  Lines notable() const
  {
    Lines r;
    for (const std::string &m : messages)
      if (m.rfind("0:isChanged:", 0) != 0 && m.rfind("0:EXT:", 0) != 0) r.push_back(m);
    return r;
  }
};

// Looked up each time: a test that resets the registries (or binds the standard names) rebinds them.
inline int transparent_type()
{
  // A negative id means the name is not registered at the moment, and then it is registered here.
  int t = IRenderElemFactory::getReNameId("transparent");
  return t >= 0 ? t : vegui_test::register_test_rendelem_type("transparent", []() -> IRenderElem * { return new IRenderElem; });
}

inline int plain_type()
{
  int t = IRenderElemFactory::getReNameId("plain");
  return t >= 0 ? t : vegui_test::register_test_rendelem_type("plain", []() -> IRenderElem * { return new IRenderElem; });
}

struct InputScene : testing::Test
{
  std::unique_ptr<ObjScene> scenePtr;
  ObjScene *s = nullptr;
  InputLog log;
  InputHost host{&log};
  // Members are destroyed in reverse order, so these would go before the scene that points to them
  // if TearDown did not reset the scene first.
  std::vector<std::unique_ptr<InputBhv>> bhvs;
  vgs_assertion_handler_t prevAssert = nullptr;

  void SetUp() override
  {
    // Types and property names must be in place before makeScene, which looks up both.
    transparent_type();
    plain_type();
    init_prop_names();
    AccessKey::resetState();
    fake_now = 100000;
    input_clock_msec = &fake_clock;
    vesta_test::CheckCapture::clear();
    // Saved so that TearDown can hand failed checks back to the previous handler.
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
    makeScene(nullptr);
  }
  void TearDown() override
  {
    scenePtr.reset();
    input_clock_msec = &get_time_msec;
    vgs_assertion_handler = prevAssert;
    GamepadCursorController::isDirPadProcessed = false;
    ObjScene::useRightStickForScroll = false;
  }
  void makeScene(const DataBlock *settings)
  {
    // Destroys the old scene before the new one is built; a single reset would construct the new
    // one while the old still existed.
    scenePtr.reset();
    scenePtr.reset(new ObjScene(settings, 1 << 20));
    s = scenePtr.get();
    // The host is connected before the empty scene is created, so messages from that step reach
    // it.
    s->inputCallback = &host;
    s->errorHandler = &host;
    s->userEventNotify = &host;
    s->createEmptyScene();
    s->root->props.setProp(PROPID_ID, "root");
    s->root->props.setProp(PROPID_RE_TYPE, "plain");
    s->root->rendElem->typeId = plain_type();
    // Building the root counts as a change; clearing the flag lets a test see the changes it makes
    // itself.
    s->isChanged = false;
  }

  // A scene from "gui-settings" text.
  void makeSceneText(const char *text)
  {
    DataBlock blk;
    // A failed parse leaves this helper alone: the test goes on with the scene it had.
    ASSERT_TRUE(blk.loadText(text, (int)strlen(text)));
    makeScene(&blk);
  }

  InputBhv *bhv(const char *name, uint32_t mask)
  {
    // Held by pointer, so the address handed out stays valid when the vector grows. The behaviour
    // lives as long as the fixture.
    bhvs.emplace_back(new InputBhv(name, &log, mask));
    return bhvs.back().get();
  }
  // A drawn object with a box; its behaviours are attached in order.
  Object *obj(Object *parent, const char *id, int x, int y, int w, int h, std::vector<InputBhv *> bs = {}, bool drawn = true)
  {
    Object *o = new Object(*s, parent, -1, -1);
    // The parent's list is filled by hand, as is the rest of the object, so no layout pass is
    // needed to place it.
    parent->children.push_back(o);
    o->props.setProp(PROPID_ID, id);
    o->props.setProp(PROPID_RE_TYPE, "plain");
    IRenderElem *re = new IRenderElem;
    re->typeId = plain_type();
    re->addRef();
    re->x = x;
    re->y = y;
    re->width = w;
    re->height = h;
    o->rendElem = re;
    for (InputBhv *b : bs)
    {
      o->behaviours.push_back(b);
      // Follows the attachment, so that the object's events take in the behaviour just added.
      b->setEvents(o);
    }
    // A new object would otherwise look changed before the test has touched it.
    o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    // Objects enter the drawn list in the order they are created; passing false keeps one in the
    // tree but out of that list.
    if (drawn) s->rendObjs.push_back(o);
    return o;
  }

  // The bodies of the queued messages, oldest first; the queue is emptied.
  std::vector<std::vector<uint8_t>> drain()
  {
    std::vector<std::vector<uint8_t>> out;
    int n = 0;
    IGenLoad *r = s->msg_line->startRead(n);
    // No reader means there is nothing to read, and endRead is not called in that case.
    if (!r) return out;
    for (int i = 0; i < n; i++)
    {
      // Each message is a block of its own length, which gives the size of the buffer.
      int len = r->beginBlock();
      std::vector<uint8_t> b(len);
      r->read(b.data(), len);
      r->endBlock();
      out.push_back(b);
    }
    s->msg_line->endRead();
    return out;
  }
  std::vector<int> drainEvents()
  {
    std::vector<int> ev;
    // The first four bytes hold the event number, lowest byte first: 44, 1, 0, 0 gives 44 + 256 =
    // 300. A body must therefore be at least four bytes long.
    for (auto &m : drain()) ev.push_back(m[0] | (m[1] << 8) | (m[2] << 16) | (m[3] << 24));
    return ev;
  }
};
} // namespace vegui_test
