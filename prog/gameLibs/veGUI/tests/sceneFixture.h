#pragma once
// A scene with a root over a recording call log, and behaviours whose answers the tests set.
#include "support/recorders.h"
#include "veguiTestEnv.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/tooltip.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace vegui_test
{
using Lines = std::vector<std::string>;

// A recording behaviour with settable answers for attachment, insertion, removal and child queries.
struct TreeBhv : RecordingBehaviour
{
  int attachResult = 0;
  bool insertAnswer = false, removeAnswer = false;
  int countAnswer = -1;       // command 3 answered when >= 0
  Object *childAnswer = nullptr; // command 4 and 23 answered when set

  TreeBhv(const char *n, CallLog *l, uint32_t mask = 0) : RecordingBehaviour(n, l, mask) {}
  int onAttach(Object *o) override
  {
    add("onAttach(" + obj_name(o) + ")");
    return attachResult;
  }
  int onInsert(Object *o, Object *child, int index) override
  {
    add("onInsert(" + obj_name(o) + ", " + obj_name(child) + ", " + std::to_string(index) + ")");
    return insertAnswer;
  }
  int onRemove(Object *o, int index) override
  {
    add("onRemove(" + obj_name(o) + ", " + std::to_string(index) + ")");
    return removeAnswer;
  }
  int onCmd(Object *o, int cmd, int type, void *data) override
  {
    if (cmd == 3 && countAnswer >= 0)
    {
      add("cmd3(" + obj_name(o) + ")");
      *(int *)data = countAnswer;
      return true;
    }
    if ((cmd == 4 || cmd == 23) && childAnswer)
    {
      add("cmd" + std::to_string(cmd) + "(" + obj_name(o) + ", " + std::to_string(**(int **)data) + ")");
      *(void **)data = childAnswer;
      return true;
    }
    return RecordingBehaviour::onCmd(o, cmd, type, data);
  }
};

struct Messages : ObjScene::IErrorHandler
{
  std::vector<std::pair<std::string, int>> got;
  void onMessage(const char *text, ObjScene::MessageType t) override { got.push_back({text, (int)t}); }
  int count(const std::string &part, int type) const
  {
    int n = 0;
    for (auto &m : got)
      if (m.second == type && m.first.find(part) != std::string::npos)
        n++;
    return n;
  }
};

struct SceneFixture : testing::Test
{
  CallLog log;
  SliceLog slices{&log};
  Messages msgs;
  vesta_test::CheckCaptureHooks hooks;
  std::unique_ptr<ObjScene> scenePtr;
  ObjScene *scene = nullptr;

  void SetUp() override
  {
    init_prop_names();
    vesta_test::CheckCapture::clear();
    hooks.install();
    scenePtr.reset(new ObjScene(nullptr, 1 << 16));
    scene = scenePtr.get();
    scene->errorHandler = &msgs;
    scene->createEmptyScene();
    scene->root->props.setProp(PROPID_ID, "root");
  }
  void TearDown() override
  {
    scenePtr.reset();
    hooks.restore();
    vegui_test::reset_test_registries();
  }

  // A child with an id appended to parent through the scene, with the behaviours named (registered by the test).
  Object *add(Object *parent, const char *id, const char *bhv = nullptr, const char *bhv2 = nullptr)
  {
    Object *o = scene->createObject(parent, -1, -1);
    o->props.setProp(PROPID_ID, id);
    if (bhv)
      o->props.setAnyProp(PROPID_BEHAVIOUR, bhv);
    if (bhv2)
      o->props.setAnyProp(PROPID_BEHAVIOUR, bhv2);
    scene->addObject(parent, o, -1);
    return o;
  }
  // Restyles the whole tree so that every object has its behaviours again.
  void restyle()
  {
    scene->root->markFullChanged();
    scene->applyCss(true);
  }
};
} // namespace vegui_test
