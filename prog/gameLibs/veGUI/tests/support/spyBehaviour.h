/*
 * Turns calls on a behaviour into text lines that a test can compare with an expected log. The
 * overrides format their arguments and hand them to rec, which writes the line, runs the test's
 * hook and looks the answer up by slot name. The same answer table decides, once, in the
 * constructor, which slots with a default are claimed as overridden. The log belongs to the caller
 * and must outlive the behaviours that write to it; several may share one, and their lines then
 * stay in call order.
 */
#pragma once
// A behaviour built from a table of slot -> answer that logs every call it gets, with its arguments, as one
// line "<name>.<slot>(<object id>, ...)". Slots that have a default count as overridden only when the table
// names them, so a golden log also shows that the scene never calls a default slot.
#include "testRegistry.h"
#include <veGUI/guiObject.h>
#include <veGUI/propNames.h>

#include <functional>
#include <map>
#include <stdio.h>
#include <string>
#include <vector>

namespace vegui_test
{
struct SpyLog
{
  std::vector<std::string> lines;
  void add(const std::string &s) { lines.push_back(s); }
  // Hands over the lines gathered since the last take and leaves the log empty, so that each step
  // of a test can be checked alone.
  std::vector<std::string> take()
  {
    std::vector<std::string> l;
    l.swap(lines);
    return l;
  }
};

// Objects are named by id and not by address, so a log reads the same in every run. A null object
// gives "null", one without an id "?".
inline std::string spy_id(const Object *o)
{
  if (!o)
    return "null";
  const char *id = o->props.getProp(PROPID_ID);
  return id ? id : "?";
}

// Upper-case hex without a prefix: 26 gives "1A". Callers pass int, so -1 arrives as unsigned and
// gives "FFFFFFFF", which still fits the buffer.
inline std::string spy_hex(unsigned v)
{
  char b[16];
  snprintf(b, sizeof(b), "%X", v);
  return b;
}

struct SpyBehaviour : TestBehaviour
{
  std::string name;
  SpyLog *log;
  // Read at each call but turned into slot bits only at construction: an entry added later changes
  // the answer, not the bits. An entry of 0 answers like a missing one, yet still marks a slot
  // from the constructor's list as overridden.
  std::map<std::string, int> answers;
  // Runs after the call is logged and before it answers (to delete objects, change focus and the like).
  std::function<void(const std::string &slot, Object *)> onCall;

  SpyBehaviour(const char *n, SpyLog *l, uint32_t mask, std::map<std::string, int> table = {}) :
    name(n), log(l), answers(std::move(table))
  {
    eventMask = mask;
    static const std::pair<const char *, uint32_t> slot_bits[] = {{"mouseLBtn", BHV_SLOT_MOUSE_L_BTN},
      {"mouseExtBtn", BHV_SLOT_MOUSE_EXT_BTN}, {"mouseWheel", BHV_SLOT_MOUSE_WHEEL}, {"mouseMove", BHV_SLOT_MOUSE_MOVE},
      {"mouseHover", BHV_SLOT_MOUSE_HOVER}, {"kbdEvent", BHV_SLOT_KBD_EVENT}, {"joystickEvent", BHV_SLOT_JOYSTICK_EVENT},
      {"gestureEvent", BHV_SLOT_GESTURE_EVENT}, {"notifyEvent", BHV_SLOT_NOTIFY_EVENT},
      {"receiveEvent", BHV_SLOT_RECEIVE_EVENT}, {"onAccessKey", BHV_SLOT_ON_ACCESS_KEY},
      {"processAccessKeys", BHV_SLOT_PROCESS_ACCESS_KEYS}, {"processShortcut", BHV_SLOT_PROCESS_SHORTCUT},
      {"onChildEnable", BHV_SLOT_ON_CHILD_ENABLE}, {"onCssApplied", BHV_SLOT_ON_CSS_APPLIED}};
    // The base constructor has set every slot bit, so they are cleared before the named ones are
    // added.
    overriddenSlots = 0;
    for (auto &sb : slot_bits)
      if (answers.count(sb.first))
        overriddenSlots |= sb.second;
  }
  void setMask(uint32_t m) { eventMask = m; }

  int rec(const char *slot, Object *o, const std::string &args = std::string())
  {
    log->add(name + "." + slot + "(" + spy_id(o) + (args.empty() ? "" : ", " + args) + ")");
    // The line is complete before the hook runs, so the hook may delete o: nothing below touches
    // it. The table is searched after the hook, which can therefore still change the answer to
    // this call.
    if (onCall)
      onCall(slot, o);
    auto it = answers.find(slot);
    return it == answers.end() ? 0 : it->second;
  }
  static std::string xy(short x, short y) { return std::to_string(x) + ", " + std::to_string(y); }

  int mouseLBtn(Object *o, short x, short y, bool up, int st) override
  {
    // With the button pressed at 3, 4 and st 1 over an object with id "a", a spy named "s" logs
    // "s.mouseLBtn(a, 3, 4, down, 1)".
    return rec("mouseLBtn", o, xy(x, y) + (up ? ", up, " : ", down, ") + spy_hex(st));
  }
  int mouseExtBtn(Object *o, short x, short y, int bit, bool up, int st) override
  {
    return rec("mouseExtBtn", o, xy(x, y) + ", " + std::to_string(bit) + (up ? ", up, " : ", down, ") + spy_hex(st));
  }
  int mouseWheel(Object *o, short x, short y, bool up, int st) override
  {
    return rec("mouseWheel", o, xy(x, y) + (up ? ", up, " : ", down, ") + spy_hex(st));
  }
  int mouseMove(Object *o, short x, short y, int st) override { return rec("mouseMove", o, xy(x, y) + ", " + spy_hex(st)); }
  int mouseHover(Object *o, bool over) override { return rec("mouseHover", o, over ? "true" : "false"); }
  int kbdEvent(Object *o, int ev, int key) override { return rec("kbdEvent", o, spy_hex(ev) + ", " + std::to_string(key)); }
  int joystickEvent(Object *o, HumanInput::IGenJoystick *, int btn, bool up, const HumanInput::ButtonBits &) override
  {
    // The joystick and its button bits are left out of the line.
    return rec("joystickEvent", o, std::to_string(btn) + (up ? ", up" : ", down"));
  }
  int gestureEvent(Object *o, int kind, int value) override
  {
    return rec("gestureEvent", o, spy_hex(kind) + ", " + std::to_string(value));
  }
  int onAttach(Object *o) override { return rec("onAttach", o); }
  void onDetach(Object *o) override { rec("onDetach", o); }
  void timerEvent(Object *o, float) override { rec("timerEvent", o); }
  int notifyEvent(Object *o, BhvNotifys n, Object *sender, InitializerType init) override
  {
    return rec("notifyEvent", o, std::to_string((int)n) + ", " + spy_id(sender) + ", " + std::to_string((int)init));
  }
  int receiveEvent(Object *o, int ev, Object *sender, void *, InitializerType init) override
  {
    return rec("receiveEvent", o, std::to_string(ev) + ", " + spy_id(sender) + ", " + std::to_string((int)init));
  }
  void afterRecalc(Object *o, int reason) override { rec("afterRecalc", o, spy_hex(reason)); }
  int onAccessKey(Object *o, bool released) override { return rec("onAccessKey", o, released ? "released" : "pressed"); }
  int processAccessKeys(Object *o, int key, bool released) override
  {
    return rec("processAccessKeys", o, std::to_string(key) + (released ? ", released" : ", pressed"));
  }
  void clearHotKeys(Object *o) override { rec("clearHotKeys", o); }
  void regHotKeys(Object *o) override { rec("regHotKeys", o); }
  int processShortcut(Object *o, int sc, bool pressed) override
  {
    return rec("processShortcut", o, std::to_string(sc) + (pressed ? ", pressed" : ", released"));
  }
  int onInsert(Object *o, Object *child, int index) override
  {
    return rec("onInsert", o, spy_id(child) + ", " + std::to_string(index));
  }
  int onRemove(Object *o, int index) override { return rec("onRemove", o, std::to_string(index)); }
  int onCmd(Object *o, int cmd, int type, void *) override
  {
    return rec("onCmd", o, spy_hex(cmd) + ", " + std::to_string(type));
  }
  bool render(Object *o, int alpha, Tab<Object *> &) override { return rec("render", o, std::to_string(alpha)) != 0; }
  int onFocus(Object *o, Object *focus, int ev) override { return rec("onFocus", o, spy_id(focus) + ", " + spy_hex(ev)); }
  void onChildEnable(Object *o) override { rec("onChildEnable", o); }
  void onCssApplied(Object *o) override { rec("onCssApplied", o); }
};

// Lines of the log that name one of the given slots, in order.
inline std::vector<std::string> only_slots(const std::vector<std::string> &lines, std::initializer_list<const char *> slots)
{
  std::vector<std::string> r;
  // The dot and the bracket make the whole slot name match, so an object with the id "render"
  // among the arguments is not taken for the render slot.
  for (const std::string &l : lines)
    for (const char *s : slots)
      if (l.find(std::string(".") + s + "(") != std::string::npos)
      {
        r.push_back(l);
        // A line is kept once even when two of the names match it.
        break;
      }
  return r;
}
} // namespace vegui_test
