#pragma once
// A scene loaded from DataBlock text plus CSS text through the scene loader, laid out and drawn through a
// quiet GUI renderer, with a recording user-event listener (event, uid, data, initializer) and a message
// recorder (type, text). Objects are found again by id or uid after every call that can delete them.
#include "recordingGuiRender.h"
#include "testRegistry.h"
#include "../layoutTestElem.h"
#include "../veguiTestEnv.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/guiRenderSeam.h>
#include <veGUI/accessKey.h>
#include <ioSys/dataBlock.h>

#include <memory>
#include <string.h>
#include <string>
#include <vector>

namespace vegui_test
{
struct UserEventRec
{
  int ev;
  unsigned uid;
  bool data;
  int init;
  bool operator==(const UserEventRec &o) const { return ev == o.ev && uid == o.uid && data == o.data && init == o.init; }
};

struct MessageRec
{
  int type;
  std::string text;
  bool operator==(const MessageRec &o) const { return type == o.type && text == o.text; }
};

struct SceneHarness : ObjScene::IUserEventNotify, ObjScene::IErrorHandler, ObjScene::IInputCallback
{
  CallLog renderLog; // what the renderer is asked; rarely looked at
  RecordingGuiRender gui{&renderLog, 256, 256};
  std::unique_ptr<ObjScene> scene;
  std::vector<UserEventRec> events;
  std::vector<MessageRec> messages;
  // Input that no object consumed, as "mouse(ev, btn)" and "kbd(ev, key)".
  std::vector<std::string> unconsumed;

  // Every object draws with the layout test element under the type name "root".
  SceneHarness()
  {
    init_prop_names();
    AccessKey::resetState(); // held buttons and keys are process-wide
    if (IRenderElemFactory::getReNameId("root") < 0)
      register_test_rendelem_type("root", []() -> IRenderElem * { return new LayoutElem; });
    set_gui_renderer(&gui);
    scene.reset(new ObjScene(nullptr, 1 << 18));
    scene->userEventNotify = this;
    scene->errorHandler = this;
    scene->inputCallback = this;
    scene->calc->rootWidth = 256;
    scene->calc->rootHeight = 256;
  }
  ~SceneHarness()
  {
    scene.reset();
    set_gui_renderer(nullptr);
  }

  bool onGuiEvent(int ev, Object *obj, void *data, InitializerType init) override
  {
    events.push_back({ev, obj ? obj->uid : 0u, data != nullptr, (int)init});
    return true;
  }
  void onUserDataDelete(Object *) override {}
  void onMouseCallback(InputEvent ev, int btn, short, short, int) override
  {
    unconsumed.push_back("mouse(" + std::to_string((int)ev) + ", " + std::to_string(btn) + ")");
  }
  void onKbdCallback(InputEvent ev, int key, int, wchar_t) override
  {
    unconsumed.push_back("kbd(" + std::to_string((int)ev) + ", " + std::to_string(key) + ")");
  }
  void onJoystickCallback(HumanInput::IGenJoystick *, int, int ev, int btn, const HumanInput::ButtonBits &, bool) override
  {
    unconsumed.push_back("joy(" + std::to_string(ev) + ", " + std::to_string(btn) + ")");
  }
  void onMessage(const char *text, ObjScene::MessageType t) override { messages.push_back({(int)t, text ? text : ""}); }

  // Loads the scene text with the style text as its inline sheet and runs one frame.
  bool load(const char *blk_text, const char *css = nullptr)
  {
    DataBlock blk;
    bool prev = DataBlock::allowSimpleString;
    DataBlock::allowSimpleString = true;
    bool ok = blk.loadText(blk_text, (int)strlen(blk_text));
    DataBlock::allowSimpleString = prev;
    if (!ok)
      return false;
    if (css)
      blk.setStr("cssText", css);
    if (!scene->loadScene(blk, nullptr, ""))
      return false;
    frame();
    return scene->root != nullptr;
  }
  // One pass of the host: act (input, attaches, layout), then drawing.
  void frame(float dt = 0.01f)
  {
    scene->act(dt);
    scene->beforeRender();
    if (createElems(scene->root))
    {
      scene->markChanged();
      scene->beforeRender();
    }
    scene->render();
  }
  // Elements of objects that the style pass asked for and nothing in the frame pass created yet.
  static bool createElems(Object *o)
  {
    if (!o)
      return false;
    bool made = false;
    if (o->stProps.stFlags & OBJFLAG_NEED_RENDELEM)
    {
      o->renderCreate();
      made = true;
    }
    for (Object *c : o->children)
      made |= createElems(c);
    return made;
  }

  Object *byId(const char *id) { return scene->root ? scene->findObject(id, scene->root, PROPID_ID) : nullptr; }
  unsigned uid(const char *id)
  {
    Object *o = byId(id);
    return o ? o->uid : 0u;
  }
  Object *byUid(unsigned uid) { return scene->root ? scene->findObjByUid(uid, scene->root) : nullptr; }

  std::vector<std::string> messageTexts(int type) const
  {
    std::vector<std::string> r;
    for (const MessageRec &m : messages)
      if (m.type == type)
        r.push_back(m.text);
    return r;
  }
};
} // namespace vegui_test
