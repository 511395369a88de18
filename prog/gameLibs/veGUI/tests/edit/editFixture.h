#pragma once
// Edit fields on loaded scenes with the standard elements and behaviours, DejaVu Sans as the font "dv" and a
// keyboard driver whose device names the letters the default hot keys use.
#include "../support/sceneHarness.h"
#include "../support/queueInjector.h"
#include "../support/testRegistry.h"
#include <veGUI/bhvEdit.h>
#include <veGUI/reEdit.h>
#include <veGUI/guiUtils.h>
#include <veGUI/gamepadCursor.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stdRendElems.h>
#include <gui/ves_font.h>
#include <humanInput/hiGlobals.h>
#include <humanInput/hiIme.h>
#include <ioSys/dataBlock.h>
#include <vestaTest/inputDoubles.h>

#include <gtest/gtest.h>

#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace vegui_test
{
// Key codes of the keyboard driver.
enum
{
  K_ESC = 1,
  K_BACK = 14,
  K_ENTER = 28,
  K_LCTRL = 29,
  K_A = 30,
  K_C = 46,
  K_V = 47,
  K_SPACE = 57,
  K_HOME = 199,
  K_UP = 200,
  K_LEFT = 203,
  K_RIGHT = 205,
  K_END = 207,
  K_DOWN = 208,
  K_INS = 210,
  K_DEL = 211,
};

struct EditKeyboard : vesta_test::FakeKeyboard
{
  std::vector<std::string> ime;
  const char *getKeyName(int k) const override
  {
    static const std::map<int, const char *> names = {{K_A, "A"}, {K_C, "C"}, {K_V, "V"}, {48, "B"}};
    auto it = names.find(k);
    return it == names.end() ? nullptr : it->second;
  }
  void enableIme(bool on) override { ime.push_back(on ? "on" : "off"); }
};

// The on-screen keyboard of the platform: keeps the request and answers when told.
struct FakeIme
{
  static inline std::vector<std::string> requests;
  static inline HumanInput::ime_finish_cb_t finish = nullptr;
  static inline void *userData = nullptr;
  static bool show(const DataBlock &params, HumanInput::ime_finish_cb_t cb, void *ud)
  {
    std::string r;
    for (int i = 0; i < params.paramCount(); i++)
    {
      r += params.getParamName(i);
      r += "=";
      switch (params.getParamType(i))
      {
      case DataBlock::TYPE_STRING:
        r += params.getStr(i);
        break;
      case DataBlock::TYPE_INT:
        r += std::to_string(params.getInt(i));
        break;
      case DataBlock::TYPE_BOOL:
        r += params.getBool(i) ? "yes" : "no";
        break;
      default:
        r += "?";
      }
      r += ";";
    }
    requests.push_back(r);
    finish = cb;
    userData = ud;
    return true;
  }
  static void answer(const char *text, int status)
  {
    if (finish) finish(userData, text, status);
  }
};

// A harness whose listener may refuse the events that senders act on.
struct EditHarness : SceneHarness
{
  bool refuse = false;
  bool onGuiEvent(int ev, Object *obj, void *data, InitializerType init) override
  {
    SceneHarness::onGuiEvent(ev, obj, data, init);
    return !refuse;
  }
};

struct EditFixture : testing::Test
{
  static inline std::string fontDir;
  static void SetUpTestSuite()
  {
    char tmpl[] = "/tmp/vegui_edit_XXXXXX";
    fontDir = mkdtemp(tmpl);
    FILE *f = fopen((fontDir + "/dv.dynFont.blk").c_str(), "wt");
    ASSERT_TRUE(f);
    fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv\"; ht:i=16; baseFontData:i=0; }\n", f);
    fclose(f);
    std::string text = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=256; texCount:i=1; }\n"
                       "fontbins{ font:t=\"" +
                       fontDir + "/dv\"; }\n";
    DataBlock blk;
    ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size(), "fonts.blk"));
    StdGuiRender::init_fonts(blk);
    ASSERT_GE(StdGuiRender::get_font_id("dv"), 0);
  }
  static void TearDownTestSuite() { StdGuiRender::close_fonts(); }

  vesta_test::FakeKeyboardDrv<EditKeyboard> kbd{1};
  HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;
  std::unique_ptr<EditHarness> h;

  void SetUp() override
  {
    reset_test_registries();
    add_std_rendelem_creator_factory();
    h.reset(new EditHarness); // the property names start afresh here, before the behaviours cache theirs
    prevKbd = global_cls_drv_kbd;
    global_cls_drv_kbd = &kbd;
    register_device_keyboard();
    register_all_std_behaviours();
    FakeIme::requests.clear();
    FakeIme::finish = nullptr;
    HumanInput::reg_cb_show_ime_steam(nullptr);
  }
  void TearDown() override
  {
    HumanInput::reg_cb_show_ime_steam(nullptr);
    h.reset();
    clear_devices();
    AccessKey::resetState();
    global_cls_drv_kbd = prevKbd;
    reset_test_registries();
  }

  // Edit fields get the font and left-aligned text unless the test's style says otherwise.
  void load(const char *blk, const char *css = "")
  {
    std::string style = std::string("edit { font: dv; text-align: left; }\n") + css;
    ASSERT_TRUE(h->load(blk, style.c_str()));
    h->frame();
  }
  Object *obj(const char *id) { return h->byId(id); }
  RendElemEdit *re(const char *id)
  {
    Object *o = obj(id);
    return o ? dynamic_cast<RendElemEdit *>(o->rendElem) : nullptr;
  }
  std::string text(const char *id)
  {
    Object *o = obj(id);
    const char *t = o ? o->props.getProp(PROPID_TEXT) : nullptr;
    return t ? t : "<none>";
  }
  int cursor(const char *id) { return (int)obj(id)->stProps.getProp(get_prop_name_id(":behaviour_edit_position_pos"), 0); }
  void focus(const char *id)
  {
    h->scene->selectTrg(id ? obj(id) : nullptr, false, false);
    h->frame();
    h->events.clear();
  }
  // One of the scene's key combinations of a field's hot key.
  int shortcut(Object *o, int sc)
  {
    const int group = (int)o->stProps.getProp(edit_behaviour().shortcutId(sc), -1);
    return h->scene->getOneShortcutInGroup(group);
  }
  QueueInjector inj() { return QueueInjector{h->scene.get()}; }
  // A key pressed and released through the scene's input queue, then one frame.
  void type(int key, wchar_t ch = 0, int shifts = 0)
  {
    inj().keyDown(key, shifts, ch);
    inj().keyUp(key, shifts);
    h->frame();
  }
  std::vector<UserEventRec> events(unsigned uid)
  {
    std::vector<UserEventRec> r;
    for (const UserEventRec &e : h->events)
      if (e.uid == uid) r.push_back(e);
    return r;
  }
};
} // namespace vegui_test
