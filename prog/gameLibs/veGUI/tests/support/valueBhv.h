/*
 * Gives tests a behaviour and an effect that log what they are asked and answer by script. The
 * behaviour's onCmd logs a command, then looks up whether the test accepts it and, if so, may
 * write one of the out fields through the data pointer. The effect logs each call before it runs a
 * hook or picks an answer.
 */
#pragma once
// A value-protocol behaviour that logs every command with its type and data, and answers as the test sets;
// and an effect whose answers the test scripts.
#include "recorders.h"
#include <veGUI/guiUtils.h>

#include <deque>
#include <map>

namespace vegui_test
{
struct ValueBhv : RecordingBehaviour
{
  std::map<int, bool> answers; // per command; absent: false
  int intOut = 0;
  bool boolOut = false;
  // Handed out as a pointer, not copied, so the text must live as long as the receiver uses it.
  const char *strOut = nullptr;
  Object *childOut = nullptr;
  std::map<int, int> intOuts; // per command, over intOut

  ValueBhv(const char *n, CallLog *l, uint32_t mask = BHV_EV_VALUE_PROTOCOL) : RecordingBehaviour(n, l, mask) {}

  static std::string describe(int cmd, int type, void *data)
  {
    if (!data)
      return "null";
    // For these two commands the data pointer is the object itself.
    if (cmd == 16 || cmd == 17)
      return obj_name((Object *)data);
    if (cmd == 3 || cmd == 4 || cmd == 23 || cmd == 18)
      return "?";
    switch (type)
    {
      case VALUE_TYPE_INT: return std::to_string(*(int *)data);
      case VALUE_TYPE_BOOL: return *(bool *)data ? "true" : "false";
      // Command 1 passes the address of a string pointer to be filled, so data is not text there;
      // with other commands it is the text.
      case VALUE_TYPE_STR: return cmd == 1 ? "out" : std::string("\"") + (const char *)data + "\"";
      default: return "raw";
    }
  }
  int onCmd(Object *o, int cmd, int type, void *data) override
  {
    // These two bypass the answers and the log line below.
    if (cmd == GUI_CMD_FULL_CHANGE_QUERY || cmd == GUI_CMD_MODAL_DISABLE)
      return RecordingBehaviour::onCmd(o, cmd, type, data);
    add("cmd" + std::to_string(cmd) + "(" + obj_name(o) + ", " + std::to_string(type) + ", " + describe(cmd, type, data) + ")");
    auto it = answers.find(cmd);
    bool yes = it != answers.end() && it->second;
    // An accepted command with null data still answers true, but there is nowhere to write.
    if (!yes || !data)
      return yes;
    // Command 1 with a type other than string or bool ends in the int branch. Commands 4 and 23
    // without a childOut write nothing and still answer true.
    if (cmd == 1 && type == VALUE_TYPE_STR)
      *(const char **)data = strOut;
    else if (cmd == 1 && type == VALUE_TYPE_BOOL)
      *(bool *)data = boolOut;
    else if ((cmd == 4 || cmd == 23) && childOut)
      *(void **)data = childOut;
    else if (cmd == 1 || (cmd >= 8 && cmd <= 15) || cmd == 3)
      *(int *)data = intOuts.count(cmd) ? intOuts[cmd] : intOut;
    return true;
  }
};

// start answers come from a queue (START_OK when empty); act answers from a function of the call.
struct ScriptEffect : vegui_test::TestEffect
{
  std::string name;
  CallLog *log;
  std::deque<int> startAnswers;
  std::function<int(Object *, int full, int act)> onAct;
  std::function<void(Object *)> onStart;
  bool saveAnswer = true;
  int actCalls = 0;
  long long actMsSum = 0;

  ScriptEffect(const char *n, CallLog *l) : name(n), log(l) {}
  int start(Object *o, bool retry) override
  {
    log->add(name + ".start(" + obj_name(o) + ", " + (retry ? "retry" : "first") + ")");
    if (onStart)
      onStart(o);
    // Looked at after onStart, so the hook can queue the answer to this very start.
    if (startAnswers.empty())
      return START_OK;
    int r = startAnswers.front();
    startAnswers.pop_front();
    return r;
  }
  int act(Object *o, int full, int act_ms) override
  {
    actCalls++;
    actMsSum += act_ms;
    log->add(name + ".act(" + obj_name(o) + ", " + std::to_string(full) + ", " + std::to_string(act_ms) + ")");
    return onAct ? onAct(o, full, act_ms) : 0;
  }
  void stop(Object *o, int mode) override { log->add(name + ".stop(" + obj_name(o) + ", " + std::to_string(mode) + ")"); }
  bool saveTo(Object *o, ObjStProps &, ObjDynProps &) override
  {
    log->add(name + ".saveTo(" + obj_name(o) + ")");
    return saveAnswer;
  }
};
} // namespace vegui_test
