/*
 * Turns calls into text lines in one CallLog, so calls made to different recorders can be checked
 * in the order they happened. Behaviours, effects and elements prefix a line with their own name,
 * scene operations with "scene.", and objects appear by id. The answer fields let a test choose
 * what some of the calls return. Recorders hold the log by plain pointer, and an element writes to
 * it even from its destructor, so the log must outlive them all.
 */
#pragma once
// Behaviours, render elements and scene-operation hooks that write every call they get as one line of a
// shared call log, so that tests can compare whole call orders.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/renderElem.h>
#include <veGUI/effect.h>
#include "testRegistry.h"
#include <veGUI/propNames.h>

#include <functional>
#include <string>
#include <vector>

namespace vegui_test
{
using namespace vegui;

// Take lines.size() before an action and pass it to since() afterwards to get just the lines that
// action caused.
struct CallLog
{
  std::vector<std::string> lines;
  void add(const std::string &s) { lines.push_back(s); }
  // Lines from index from on.
  std::vector<std::string> since(size_t from) const
  {
    // An index past the end is cut to the size: with 3 lines, since(1) gives the last two and
    // since(5) gives none.
    return std::vector<std::string>(lines.begin() + (from < lines.size() ? from : lines.size()), lines.end());
  }
};

// An object's "id" property, "null" for none.
inline std::string obj_name(const Object *o)
{
  if (!o)
    return "null";
  // An object without an id is logged as "?", which keeps it apart from a null pointer.
  const char *id = o->props.getProp(PROPID_ID);
  return id ? id : "?";
}

// With the default answers it lets a full change go ahead and otherwise returns 0 or false. A test
// changes the fields to play another part.
struct RecordingBehaviour : vegui_test::TestBehaviour
{
  std::string name;
  CallLog *log;
  bool fullChangeAnswer = true;    // command 19
  bool modalCmdAnswer = false;     // command 20
  bool renderAnswer = false;
  int notifyAnswer = 0, receiveAnswer = 0;
  // May stay empty; it is checked before the call.
  std::function<void(Object *, int)> onModalCmd; // extra work on command 20

  RecordingBehaviour(const char *n, CallLog *l, uint32_t mask = 0) : name(n), log(l) { eventMask = mask; }
  // Just stores the mask; setEvents is called from onAttach, not from here.
  void setMask(uint32_t m) { eventMask = m; }
  void add(const std::string &s) { log->add(name + "." + s); }

  int onAttach(Object *o) override
  {
    add("onAttach(" + obj_name(o) + ")");
    setEvents(o);
    return 0;
  }
  void onDetach(Object *o) override { add("onDetach(" + obj_name(o) + ")"); }
  void onCssApplied(Object *o) override { add("onCssApplied(" + obj_name(o) + ")"); }
  int onCmd(Object *o, int cmd, int type, void *data) override
  {
    // data points to a bool that is combined with the answer, so a false already there stays
    // false: true with fullChangeAnswer false becomes false, and false with true remains false.
    // The answer travels through data, not the return value.
    if (cmd == GUI_CMD_FULL_CHANGE_QUERY)
    {
      add("cmd19(" + obj_name(o) + ")");
      *(bool *)data = *(bool *)data && fullChangeAnswer;
      return false;
    }
    if (cmd == GUI_CMD_MODAL_DISABLE)
    {
      // Here data points to an int. The line is written before onModalCmd runs, so whatever that
      // callback causes is logged after it.
      add("cmd20(" + obj_name(o) + ", " + std::to_string(type) + ", " + std::to_string(*(int *)data) + ")");
      if (onModalCmd)
        onModalCmd(o, *(int *)data);
      return modalCmdAnswer;
    }
    // Other commands are logged by number alone; type and data are left out, as the type behind
    // data is not known here.
    add("cmd" + std::to_string(cmd) + "(" + obj_name(o) + ")");
    return false;
  }
  bool render(Object *o, int opacity, Tab<Object *> &) override
  {
    add("render(" + obj_name(o) + ", " + std::to_string(opacity) + ")");
    return renderAnswer;
  }
  // sender may be null and is then logged as "null". The notification and init appear as their
  // enum numbers, so expected lines depend on those values.
  int notifyEvent(Object *o, BhvNotifys n, Object *sender, InitializerType init) override
  {
    add("notify(" + obj_name(o) + ", " + std::to_string((int)n) + ", " + obj_name(sender) + ", " + std::to_string((int)init) +
        ")");
    return notifyAnswer;
  }
  // The data pointer is ignored and does not show in the line.
  int receiveEvent(Object *o, int ev, Object *sender, void *, InitializerType init) override
  {
    add("receive(" + obj_name(o) + ", " + std::to_string(ev) + ", " + obj_name(sender) + ", " + std::to_string((int)init) +
        ")");
    return receiveAnswer;
  }
  // For a behaviour named b and an object ok, a press at 10, 20 with btns 1 gives "b.mouseLBtn(ok,
  // 10, 20, down, 1)".
  int mouseLBtn(Object *o, short x, short y, bool up, int btns) override
  {
    add("mouseLBtn(" + obj_name(o) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " + (up ? "up" : "down") +
        ", " + std::to_string(btns) + ")");
    return 0;
  }
  void clearHotKeys(Object *o) override { add("clearHotKeys(" + obj_name(o) + ")"); }
  void regHotKeys(Object *o) override { add("regHotKeys(" + obj_name(o) + ")"); }
};

// Logs start and stop but not act, so the number of frames an effect runs does not alter the log.
struct RecordingEffect : vegui_test::TestEffect
{
  std::string name;
  CallLog *log;
  RecordingEffect(const char *n, CallLog *l) : name(n), log(l) {}
  int start(Object *o, bool) override
  {
    log->add(name + ".start(" + obj_name(o) + ")");
    return START_OK;
  }
  int act(Object *, int, int) override { return 0; }
  void stop(Object *o, int mode) override { log->add(name + ".stop(" + obj_name(o) + ", " + std::to_string(mode) + ")"); }
};

// Logs its passes as "<name>.bg(opacity)" and the like; "<name>.released" when the last reference goes.
struct RecordingElem : IRenderElem
{
  std::string name;
  CallLog *log;
  // Answers both forms of testViewPort, and the answer is part of the logged line.
  bool viewPortVisible = true;

  RecordingElem(const std::string &n, CallLog *l) : name(n), log(l) {}
  ~RecordingElem() override { log->add(name + ".released"); }
  void add(const std::string &s) { log->add(name + "." + s); }

  bool testViewPort() override
  {
    add(viewPortVisible ? "testViewPort:yes" : "testViewPort:no");
    return viewPortVisible;
  }
  // For an element e and the box 0, 0, 10, 5 the line is "e.testViewPort(0,0,10,5):yes", or ":no"
  // when not visible.
  bool testViewPort(int x0, int y0, int x1, int y1) override
  {
    add("testViewPort(" + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," +
        std::to_string(y1) + (viewPortVisible ? "):yes" : "):no"));
    return viewPortVisible;
  }
  // Of the three passes this one also logs the element's place and size, so a layout change shows
  // up in its line.
  void renderBg(int op) override { add("bg(" + std::to_string(op) + at() + ")"); }
  void renderText(int op) override { add("text(" + std::to_string(op) + ")"); }
  void renderFg(int op) override { add("fg(" + std::to_string(op) + ")"); }
  void setViewPort() override { add("setViewPort"); }
  void restoreViewPort() override { add("restoreViewPort"); }
  // Returns false whatever the object.
  bool update(Object *o) override
  {
    add("update(" + obj_name(o) + ")");
    return false;
  }

  // Begins with a space because it follows the opacity inside the brackets of bg.
  std::string at() const
  {
    return " @" + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height);
  }
};

// Writes the recorded scene operations into the call log.
struct SliceLog : ObjScene::ISliceRecorder
{
  CallLog *log;
  explicit SliceLog(CallLog *l) : log(l) {}
  void onSliceOp(ObjScene::SliceOp op, Object *obj, const void *bhv, int a, int b) override
  {
    std::string o = obj_name(obj), s;
    // a and b mean something different for each operation, so each case prints just the ones it
    // uses; b appears for setEnable and selectTrg.
    switch (op)
    {
      case ObjScene::SLICE_RUN_BEH_ATTACH:
        // The void pointer has to go back through IBehaviour first, since a direct cast to the
        // derived type would skip any base offset. It also means that every behaviour attached
        // while this recorder listens must be a RecordingBehaviour.
        s = "runBehAttach(" + o + ", " + static_cast<const RecordingBehaviour *>(static_cast<const IBehaviour *>(bhv))->name + ")";
        break;
      case ObjScene::SLICE_CHILD_PREPARE_FOR_DEL: s = "childPrepareForDel(" + o + ", " + std::to_string(a) + ")"; break;
      case ObjScene::SLICE_SET_ENABLE: s = "setEnable(" + o + ", " + std::to_string(a) + ", " + std::to_string(b) + ")"; break;
      case ObjScene::SLICE_SET_ENABLE_CHILD: s = "setEnableChild(" + o + ", " + std::to_string(a) + ")"; break;
      case ObjScene::SLICE_SELECT_TRG: s = "selectTrg(" + o + ", " + std::to_string(a) + ", " + std::to_string(b) + ")"; break;
      case ObjScene::SLICE_REG_EFFECT_OBJ: s = "regEffectObj(" + o + ", " + std::to_string(a) + ")"; break;
      case ObjScene::SLICE_RESET_EFFECT: s = "resetEffect(" + o + ", " + std::to_string(a) + ")"; break;
      case ObjScene::SLICE_HIDE_TOOLTIP_FOR_OBJ: s = "hideTooltipForObj(" + o + ")"; break;
    }
    log->add("scene." + s);
  }
};
} // namespace vegui_test
