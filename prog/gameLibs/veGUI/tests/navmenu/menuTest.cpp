// The hierarchical menu stepped at a fixed 0.1 s act: what each act draws (every option's position and
// opacity, the mark bar), the keys, the columns opening and closing, a long menu, and the option objects
// given back on detach.
#include "../support/sceneHarness.h"
#include "../support/spyBehaviour.h"
#include "../support/queueInjector.h"
#include "bhvMenu.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/inputDoubles.h>
#include <humanInput/hiGlobals.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;
using Lines = std::vector<std::string>;

CallLog *draw_log = nullptr;

// The standard text element, writing each background pass as "<id> <opacity> @x,y".
struct LoggedText : RendElemText
{
  std::string id;
  void afterCreate(Object *obj) override
  {
    const char *s = obj->props.getProp(PROPID_ID);
    id = s ? s : "?";
    RendElemText::afterCreate(obj);
  }
  void renderBg(int opacity) override
  {
    if (draw_log)
      draw_log->add(id + " " + std::to_string(opacity) + " @" + std::to_string(x) + "," + std::to_string(y));
    RendElemText::renderBg(opacity);
  }
};

// Root options o0..o11; o2 opens o2a, o2b, o2c, and o2b opens o2b1, o2b2 (three levels).
std::string menu_text(const std::string &menu_props, int options = 12)
{
  std::string t = "host{ id:t='host' behaviour:t='spy' position:t='absolute' pos:t='0, 0' size:t='256, 256'\n"
                  "  menu{ id:t='m' behaviour:t='menu' position:t='absolute' pos:t='10, 10' size:t='200, 200' " +
                  menu_props + "\n";
  const std::string opt = " width:t='60' height:t='20'";
  for (int i = 0; i < options; i++)
  {
    const std::string id = "o" + std::to_string(i);
    t += "    opt{ id:t='" + id + "'" + opt + (i == 2 ? "" : " }") + "\n";
    if (i == 2)
      t += "      opt{ id:t='o2a'" + opt + " }\n      opt{ id:t='o2b'" + opt + "\n        opt{ id:t='o2b1'" + opt +
           " }\n        opt{ id:t='o2b2'" + opt + " } }\n      opt{ id:t='o2c'" + opt + " } }\n";
  }
  return t + "  } }\n";
}

enum
{
  K_ENTER = 28,
  K_ESC = 1,
  K_RIGHT = 205,
  K_LEFT = 203,
  K_UP = 200,
  K_DOWN = 208,
  K_HOME = 199,
  K_END = 207
};

struct MenuFixture : testing::Test
{
  CallLog log;
  SpyLog spyLog;
  std::unique_ptr<SpyBehaviour> spy;
  std::unique_ptr<SceneHarness> h;
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::FakeKeyboardDrv<> kbd{1};
  HumanInput::IGenKeyboardClassDrv *prevKbd = nullptr;
  MenuBhv *bhv = nullptr;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    reset_test_registries();
    add_std_rendelem_creator_factory();
    override_rendelem_type("text", [] { return (IRenderElem *)new LoggedText; });
    prevKbd = global_cls_drv_kbd;
    global_cls_drv_kbd = &kbd;
    register_device_keyboard();
    draw_log = &log;
  }
  void TearDown() override
  {
    h.reset();
    draw_log = nullptr;
    clear_devices();
    global_cls_drv_kbd = prevKbd;
    reset_test_registries();
    hooks.restore();
  }
  void load(const std::string &text)
  {
    h.reset(new SceneHarness);
    // After the harness, which starts the property names afresh.
    register_std_behaviour_menu();
    bhv = static_cast<MenuBhv *>(get_gui_behaviour(get_gui_behaviour_id("menu")));
    ASSERT_NE(bhv, nullptr);
    spy.reset(new SpyBehaviour("spy", &spyLog, EV_SHORTCUT, {{"processShortcut", 0}}));
    register_test_behaviour("spy", spy.get());
    ASSERT_TRUE(h->load(text.c_str()));
    h->scene->selectTrg(h->byId("m"), false, false);
    h->frame(0.f);
  }
  Object *menu() { return h->byId("m"); }
  MenuBhv::Menu *rec() { return bhv->getMenu(menu()); }
  void key(int k)
  {
    QueueInjector q{h->scene.get()};
    q.keyDown(k);
    q.keyUp(k);
  }
  // One act of 0.1 s and its frame: what the options drew, and the mark bar as "bar x,y w".
  Lines act(int k = -1)
  {
    if (k >= 0)
      key(k);
    const size_t from = log.lines.size();
    h->frame(0.1f);
    Lines r = log.since(from);
    if (MenuBhv::Menu *m = rec())
      if (IRenderElem *re = m->markBar->rendElem)
        r.push_back("bar " + std::to_string(re->x) + "," + std::to_string(re->y) + " " + std::to_string(re->width));
    return r;
  }
  std::string state()
  {
    MenuBhv::Menu *m = rec();
    if (!m)
      return "none";
    auto id = [](const MenuBhv::Menu::MenuOption *o) { return o ? spy_id(o->object) : std::string("-"); };
    std::string s = "cur " + id(m->current) + " prev " + id(m->previous) + " hiding " + id(m->hiding) + " sel " +
                    std::to_string(m->selected) + " mark " + std::to_string(m->markPos) + " x " + std::to_string(m->columnX) +
                    " expand " + std::to_string(m->expand) + " stack";
    for (const MenuBhv::Menu::LevelRec &r : m->stack)
      s += " [" + std::to_string(r.markPos) + " " + std::to_string(r.selected) + " " + std::to_string(r.columnX) + " " +
           std::to_string(r.expand) + "]";
    return s;
  }
};

TEST_F(MenuFixture, ScrollUnderTheMarkBarAtSlideRate)
{
  load(menu_text("slide-rate:t='50' item-height:t='30'"));
  EXPECT_EQ(state(), "cur m prev - hiding - sel 0 mark 0 x 0 expand 65536 stack");
  // At rest: option i stands 30 i below option 0, which is on the mark bar's row 40 below the menu's top.
  Lines rest = act();
  ASSERT_EQ(rest.size(), 13u);
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(rest[i], "o" + std::to_string(i) + " 100 @10," + std::to_string(50 + 30 * i));
  EXPECT_EQ(rest[12], "bar 10,50 60") << "the bar takes the selected option's width at once when the scroll is at rest";

  // Down: the column moves 5 pixels an act until option 1 is on the bar; the bar's width eases meanwhile.
  const Lines goldens[] = {
    {"o0 100 @10,45", "o1 100 @10,75", "o11 100 @10,375", "bar 10,50 60"},
    {"o0 100 @10,40", "o1 100 @10,70", "o11 100 @10,370", "bar 10,50 60"},
    {"o0 100 @10,35", "o1 100 @10,65", "o11 100 @10,365", "bar 10,50 60"},
    {"o0 100 @10,30", "o1 100 @10,60", "o11 100 @10,360", "bar 10,50 60"},
    {"o0 100 @10,25", "o1 100 @10,55", "o11 100 @10,355", "bar 10,50 60"},
    {"o0 100 @10,20", "o1 100 @10,50", "o11 100 @10,350", "bar 10,50 60"},
    {"o0 100 @10,20", "o1 100 @10,50", "o11 100 @10,350", "bar 10,50 60"},
  };
  for (size_t a = 0; a < std::size(goldens); a++)
  {
    Lines l = act(a == 0 ? K_DOWN : -1);
    ASSERT_EQ(l.size(), 13u) << a;
    EXPECT_EQ((Lines{l[0], l[1], l[11], l[12]}), goldens[a]) << "act " << a;
  }
  EXPECT_EQ(state(), "cur m prev - hiding - sel 1 mark 30 x 0 expand 65536 stack");
}

TEST_F(MenuFixture, TheLastStepSnapsAndTheBarEasesToTheOptionWidth)
{
  load(menu_text("slide-rate:t='50' item-height:t='22'"));
  act();
  menu(); // the bar starts at the option's width; make it wide again to watch it ease
  rec()->markBar->rendElem->width = 100;
  std::vector<int> marks, widths;
  for (int a = 0; a < 6; a++)
  {
    act(a == 0 ? K_DOWN : -1);
    marks.push_back(rec()->markPos);
    widths.push_back(rec()->markBar->rendElem->width);
  }
  EXPECT_EQ(marks, (std::vector<int>{5, 10, 15, 20, 22, 22})) << "2 pixels left: the step snaps onto the target";
  // trunc((60 - w) * min(0.5 / |distance at the start of the act|, 1)): 22, 17, 12, 7, 2 pixels away, then at rest.
  EXPECT_EQ(widths, (std::vector<int>{100, 99, 98, 96, 87, 60}));
}

TEST_F(MenuFixture, ActivateOpensTheChildColumnAndBackClosesIt)
{
  load(menu_text(""));
  act(K_DOWN);
  act(K_DOWN);
  for (int i = 0; i < 10; i++)
    act();
  ASSERT_EQ(state(), "cur m prev - hiding - sel 2 mark 40 x 0 expand 65536 stack");

  // Activate: the parent's state is pushed, the child column starts collapsed at 60 + 20 to the right.
  Lines l = act(K_RIGHT);
  EXPECT_EQ(state(), "cur o2 prev m hiding - sel 0 mark 0 x 80 expand 9830 stack [40 2 0 39322]");
  // The active column at expand 9830 (opacity 14), the parent at 39322 collapsing onto its selected option o2
  // (offsets above it round down). The bar keeps its width: o2a had no element yet when the act ran.
  EXPECT_EQ(l, (Lines{"o2a 14 @90,50", "o2b 14 @90,52", "o2c 14 @90,55", "o0 60 @10,25", "o1 60 @10,37", "o2 100 @10,50",
                  "o3 60 @10,62", "o4 60 @10,74", "o5 60 @10,86", "o6 60 @10,98", "o7 60 @10,110", "o8 60 @10,122",
                  "o9 60 @10,134", "o10 60 @10,146", "o11 60 @10,158", "bar 10,50 60"}));
  std::vector<int> expand{rec()->expand};
  for (int a = 0; a < 7; a++)
  {
    l = act();
    expand.push_back(rec()->expand);
  }
  EXPECT_EQ(expand, (std::vector<int>{9830, 19660, 29490, 39320, 49150, 58980, 65536, 65536})) << "at expand-rate 1.5";
  EXPECT_EQ(l, (Lines{"o2a 100 @90,50", "o2b 100 @90,70", "o2c 100 @90,90", "o2 100 @10,50", "bar 10,50 140"}))
    << "a collapsed parent shows only its selected option";

  // Activate on a leaf changes nothing.
  const std::string before = state();
  act(K_ENTER);
  EXPECT_EQ(state(), before);

  // Back restores the parent's selection; the closed column fades out at hide-rate.
  act(K_DOWN);
  for (int i = 0; i < 5; i++)
    act();
  ASSERT_EQ(state(), "cur o2 prev m hiding - sel 1 mark 20 x 80 expand 65536 stack [40 2 0 0]");
  l = act(K_LEFT);
  EXPECT_EQ(state(), "cur m prev - hiding o2 sel 2 mark 0 x 0 expand 9830 stack");
  // The parent re-expands from the 0 it had reached (the scroll follows it); the closed column fades at 80.
  EXPECT_EQ(l, (Lines{"o0 14 @10,50", "o1 14 @10,52", "o2 14 @10,55", "o3 14 @10,58", "o4 14 @10,61", "o5 14 @10,64",
                  "o6 14 @10,67", "o7 14 @10,70", "o8 14 @10,73", "o9 14 @10,76", "o10 14 @10,79", "o11 14 @10,82",
                  "o2a 60 @90,37", "o2b 100 @90,50", "o2c 60 @90,62", "bar 10,50 60"}));
  for (int i = 0; i < 20; i++)
    act();
  EXPECT_EQ(state(), "cur m prev - hiding - sel 2 mark 40 x 0 expand 65536 stack");

  // Back at the root changes nothing.
  act(K_ESC);
  EXPECT_EQ(state(), "cur m prev - hiding - sel 2 mark 40 x 0 expand 65536 stack");
}

TEST_F(MenuFixture, ThirdLevelSlidesThePreviousColumnToTheLeftEdge)
{
  load(menu_text(""));
  act(K_END);
  act(K_HOME);
  act(K_DOWN);
  act(K_DOWN);
  for (int i = 0; i < 10; i++)
    act();
  act(K_RIGHT);
  act(K_DOWN);
  for (int i = 0; i < 10; i++)
    act();
  ASSERT_EQ(state(), "cur o2 prev m hiding - sel 1 mark 20 x 80 expand 65536 stack [40 2 0 0]");
  std::vector<std::string> cols;
  act(K_RIGHT);
  for (int a = 0; a < 5; a++)
  {
    MenuBhv::Menu *m = rec();
    cols.push_back(std::to_string(m->stack.back().columnX) + "/" + std::to_string(m->columnX));
    act();
  }
  EXPECT_EQ(cols, (Lines{"60/140", "40/120", "20/100", "0/80", "0/80"})) << "200 pixels a second";
  EXPECT_EQ(rec()->stack.size(), 2u);
}

TEST_F(MenuFixture, KeysAreNeverConsumedAndHomeEndJump)
{
  load(menu_text(""));
  spyLog.take();
  for (int k : {K_END, K_UP, K_HOME, K_DOWN, K_RIGHT, K_LEFT, K_ENTER, K_ESC})
  {
    h->unconsumed.clear();
    act(k);
    EXPECT_EQ(only_slots(spyLog.take(), {"processShortcut"}).size(), 2u) << "press and release reach the parent: " << k;
    EXPECT_EQ(h->unconsumed.size(), 2u) << k;
    if (k == K_END)
    {
      EXPECT_EQ(rec()->selected, 11);
    }
    else if (k == K_UP)
    {
      EXPECT_EQ(rec()->selected, 10);
    }
    else if (k == K_HOME)
    {
      EXPECT_EQ(rec()->selected, 0);
    }
  }
  act(K_UP);
  EXPECT_EQ(rec()->selected, 0) << "Up at the first option";
  act(K_END);
  act(K_DOWN);
  EXPECT_EQ(rec()->selected, 11) << "Down at the last";
}

TEST_F(MenuFixture, AClickSelectsTheOptionUnderThePointer)
{
  load(menu_text("item-height:t='30'"));
  act();
  QueueInjector q{h->scene.get()};
  q.button(IEV_MOUSE_DOWN, 20, 50 + 30 * 3 + 5, 0, 1);
  act();
  EXPECT_EQ(rec()->selected, 3);
  q.button(IEV_MOUSE_UP, 20, 50 + 30 * 2 + 5, 0, 0);
  act();
  EXPECT_EQ(rec()->selected, 2) << "any left-button event";
}

TEST_F(MenuFixture, EmptyMenuDrawsAsAPlainObject)
{
  load("menu{ id:t='m' behaviour:t='menu' position:t='absolute' pos:t='10, 10' size:t='200, 200' }");
  Lines l = act(K_END);
  EXPECT_EQ(l, (Lines{"bar -777,-777 100"})) << "render answers false: the bar is never placed";
  EXPECT_EQ(state(), "cur m prev - hiding - sel 0 mark 0 x 0 expand 65536 stack");
  act(K_RIGHT);
  act(K_DOWN);
  EXPECT_EQ(state(), "cur m prev - hiding - sel 0 mark 0 x 0 expand 65536 stack");
}

TEST_F(MenuFixture, TwoThousandOptionsStayOnTheBarPast32Bits)
{
  load(menu_text("slide-rate:t='1000000'", 2000));
  act(K_END);
  Lines l = act();
  // 1999 x 20 x 65536 passes 2^31; in 64 bits the scroll is 39980 and the last option sits on the bar.
  EXPECT_EQ(rec()->markPos, 39980);
  ASSERT_GE(l.size(), 2000u);
  EXPECT_EQ(l[1999], "o1999 100 @10,50");
  EXPECT_EQ(l[1638], "o1638 100 @10,-7170");
  EXPECT_EQ(l[1639], "o1639 100 @10,-7150");
  EXPECT_EQ(l[0], "o0 100 @10,-39930");
}

// Raw properties and static rows of every object under the menu, with the tree shape.
std::string dump(Object *o, int depth = 0)
{
  std::string s(depth * 2, ' ');
  s += spy_id(o) + ":";
  for (const ObjDynProps::Row &r : o->props.props)
    s += std::string(" ") + get_prop_name_by_id(r.propId) + "=" + r.str;
  for (const ObjStProps::Row &r : o->stProps.props)
    s += " #" + std::to_string(r.propId) + "=" + std::to_string(r.value);
  s += " parent=" + spy_id(o->parent) + "\n";
  for (Object *c : o->children)
    s += dump(c, depth + 1);
  return s;
}

TEST_F(MenuFixture, DetachGivesEveryOptionBackInOrderWithItsProperties)
{
  std::string text = menu_text("");
  text.replace(text.find("behaviour:t='menu' "), 19, "");
  load(text);
  Object *m = menu();
  std::string before;
  for (Object *c : m->children)
    before += dump(c);
  ASSERT_EQ(m->children.size(), 12);

  m->props.setSingleBehaviour("menu");
  m->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  act();
  ASSERT_NE(rec(), nullptr);
  EXPECT_EQ(m->children.size(), 0);
  // The options had elements of their own type before; they are styled again and drawn as text.
  Lines l = act();
  ASSERT_EQ(l.size(), 13u);
  EXPECT_EQ(l[0], "o0 100 @10,50");
  EXPECT_EQ(l[11], "o11 100 @10,270");
  act(K_DOWN);
  act(K_DOWN);
  act(K_RIGHT);
  act();
  Object *o2a = h->scene->findObject("o2a", nullptr, PROPID_ID);
  EXPECT_EQ(o2a, nullptr) << "the options are out of the tree";
  MenuBhv::Menu::MenuOption *o2 = rec()->root.children[2];
  EXPECT_EQ(o2->children[1]->object->finalProps.getProp(get_prop_name_id("hierLevel")), std::string("1"));
  EXPECT_EQ(o2->children[1]->children[0]->object->props.getProp(get_prop_name_id("hierLevel")), std::string("2"));
  EXPECT_EQ(o2->object->finalProps.getProp(PROPID_RE_TYPE), std::string("text"));

  m->props.bhvIds.clear();
  m->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  h->scene->markChanged();
  act();
  EXPECT_EQ(rec(), nullptr);
  std::string after;
  for (Object *c : m->children)
    after += dump(c);
  EXPECT_EQ(after, before);
  // Styled again from their own properties: no level, their own element type.
  act();
  for (Object *c : m->children)
  {
    EXPECT_EQ(c->finalProps.getProp(get_prop_name_id("hierLevel")), nullptr) << spy_id(c);
    EXPECT_EQ(c->finalProps.getProp(PROPID_RE_TYPE), nullptr) << spy_id(c);
    EXPECT_EQ(dynamic_cast<LoggedText *>(c->rendElem), nullptr) << spy_id(c);
  }
  EXPECT_EQ(m->props.getProp(PROPID_INTERACTIVE), std::string("no"));
  EXPECT_LT(m->stProps.findRow(get_prop_name_id("menu~ptr")), 0);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());
}

TEST_F(MenuFixture, ACloneOfTheMenuObjectKeepsARecordOfItsOwn)
{
  load(menu_text(""));
  Object *m = menu();
  Object *host = h->byId("host");
  // Properties and integer properties copied: the clone carries the record's mark, not the record.
  Object *clone = h->scene->cloneObject(m, host, 1 | 2);
  clone->props.setProp(PROPID_ID, "clone");
  h->scene->addObject(host, clone, -1);
  act();
  MenuBhv::Menu *mine = bhv->getMenu(clone);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(mine, rec());
  EXPECT_EQ(mine->root.count, 0);
  EXPECT_TRUE(vesta_test::CheckCapture::asserts.empty());

  // Deleting the clone frees its record only; the menu goes on working and is freed once at the end.
  ASSERT_TRUE(h->scene->delObject(host, clone, true));
  act(K_DOWN);
  EXPECT_EQ(rec()->selected, 1);
  EXPECT_EQ(rec()->root.count, 12);
}

TEST_F(MenuFixture, AttachingTwiceAndDetachingWithoutARecordAreReported)
{
  load(menu_text(""));
  Object *m = menu();
  const std::string before = state();
  EXPECT_EQ(bhv->onAttach(m), 0);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("obj->stProps.getPropVoidPtr(menuPtrId)==NULL"));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(rec()->root.count, 12);

  vesta_test::CheckCapture::clear();
  Object *host = h->byId("host");
  bhv->onDetach(host);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("obj->stProps.getPropVoidPtr(menuPtrId)!=NULL"));
  EXPECT_EQ(host->children.size(), 1);
}

TEST_F(MenuFixture, DefaultsAndParsing)
{
  load(menu_text("item-height:t='25px' selection-top-ofs:t='12' expand-rate:t='2.5e0' hide-rate:t=''"));
  MenuBhv::Menu *m = rec();
  EXPECT_EQ(m->itemHeight, 25) << "strtol stops at the unit";
  EXPECT_EQ(m->selectionTop, 12);
  EXPECT_FLOAT_EQ(m->markSpeed, 50.f);
  EXPECT_FLOAT_EQ(m->columnSpeed, 200.f);
  EXPECT_FLOAT_EQ(m->expandRate, 2.5f);
  EXPECT_FLOAT_EQ(m->hideRate, 4.f) << "an empty text takes the default";
  EXPECT_EQ(bhv->getEventMask(), 0x388080ffu);
  EXPECT_EQ(spy_id(m->markBar->parent), "m");
  EXPECT_EQ(m->markBar->props.getProp(PROPID_TAG), std::string("markBar"));
  EXPECT_EQ(m->markBar->props.getProp(PROPID_HEIGHT), std::string("25"));
  EXPECT_EQ(menu()->props.getProp(PROPID_INTERACTIVE), std::string("yes"));
}
} // namespace
