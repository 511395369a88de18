// Drop-downs, popups and context menus on a loaded scene: attach, opening below the object, at the pointer
// and at the focused object, placement inside the root, closing by outside clicks, items, shortcuts and the
// hide-popup request, focus return, and the popup index across inserts and removes.
#include "controlsFixture.h"

namespace vegui_test
{
namespace
{
// dd's last child of class "popup" is pp (the earlier "first" is not); dd2 opens pp2 below pp's bottom edge.
const char *const dropdown_scene = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="dd" position:t="absolute" pos:t="20, 20" size:t="60, 20" behaviour:t="dropdown"
    box{ id:t="first" class:t="popup" position:t="absolute" pos:t="0, 0" size:t="10, 10" }
    box{ id:t="pp" class:t="Popup" size:t="80, 60" behaviour:t="popup"
      box{ id:t="item" position:t="absolute" pos:t="0, 0" size:t="80, 20" behaviour:t="button" }
      box{ id:t="dd2" position:t="absolute" pos:t="0, 40" size:t="80, 20" behaviour:t="dropdown"
        box{ id:t="pp2" class:t="popup" size:t="60, 40" behaviour:t="popup"
          box{ id:t="item2" position:t="absolute" pos:t="0, 0" size:t="60, 20" behaviour:t="button" } } } } }
  box{ id:t="bare" position:t="absolute" pos:t="150, 20" size:t="60, 20" behaviour:t="dropdown"
    box{ id:t="x" position:t="absolute" pos:t="0, 0" size:t="10, 10" } }
}
)";

struct Popups : ControlsFixture
{
  std::string str(const char *s) { return s ? s : "(none)"; }
  std::string raw(const char *id, int pid) { return str(h->byId(id)->props.getProp(pid)); }
  IPoint2 at(const char *id)
  {
    IRenderElem *re = h->byId(id)->rendElem;
    return re ? IPoint2(re->x, re->y) : IPoint2(-9999, -9999);
  }
  bool open(const char *id) { return h->byId(id) && !hiddenFlag(id); }
  void settle()
  {
    for (int i = 0; i < 3; i++)
      h->frame();
  }
};

struct DropDown : Popups
{
  void SetUp() override
  {
    Popups::SetUp();
    ASSERT_TRUE(h->load(dropdown_scene));
    settle();
  }
  int popupIndex(const char *id)
  {
    int v = -100;
    h->byId(id)->stProps.getPropEx(get_prop_name_id("dropdown_behaviour_popup_obj_index"), v);
    return v;
  }
  std::string childIds(const char *id)
  {
    std::string s;
    for (Object *c : h->byId(id)->children)
      s += (s.empty() ? "" : ",") + str(c->props.getProp(PROPID_ID));
    return s;
  }
};

TEST_F(DropDown, AttachPreparesTheLastPopupChildHidden)
{
  Object *pp = h->byId("pp");
  EXPECT_EQ(popupIndex("dd"), 1);
  EXPECT_EQ(popupIndex("bare"), -100) << "no popup child: no index";
  EXPECT_EQ(raw("pp", PROPID_DISPLAY), "none");
  EXPECT_EQ(str(pp->finalProps.getProp(PROPID_DISPLAY)), "none");
  EXPECT_EQ(raw("pp", PROPID_POSITION), "absolute");
  EXPECT_EQ(raw("pp", PROPID_ORDER_POPUP), "yes");
  EXPECT_TRUE(pp->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_FALSE(h->byId("first")->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_FALSE(open("pp"));
  EXPECT_TRUE(open("first"));
}

TEST_F(DropDown, OpensBelowAndClosesOnOutsideRelease)
{
  click(30, 30);
  settle();
  ASSERT_TRUE(open("pp"));
  EXPECT_EQ(raw("pp", PROPID_TOP), "20");
  EXPECT_EQ(raw("pp", PROPID_DISPLAY), "(none)");
  EXPECT_EQ(at("pp"), IPoint2(20, 40)) << "just below the drop-down";

  IBehaviour *dd = bhv("dropdown");
  EXPECT_EQ(dd->mouseLBtn(h->byId("dd"), 30, 30, false, 0), 6) << "a press while open";
  settle();
  EXPECT_TRUE(open("pp")) << "never toggles";

  press(30, 30);
  release(90, 95); // on the popup, off the drop-down
  settle();
  EXPECT_TRUE(open("pp"));
  click(200, 200);
  settle();
  EXPECT_FALSE(open("pp"));
  EXPECT_EQ(raw("pp", PROPID_DISPLAY), "none");
}

TEST_F(DropDown, SlotAnswers)
{
  IBehaviour *dd = bhv("dropdown");
  Object *o = h->byId("dd"), *bare = h->byId("bare");
  struct Row
  {
    Object *obj;
    short x, y;
    bool up;
    int state, answer;
  } rows[] = {
    {o, 30, 30, true, 0, 0},                 // own release
    {o, 200, 200, false, 0x40000000, 0},     // outside press
    {o, 200, 200, true, 0x40000000, 6},      // outside release
    {o, -5, 50, true, 0x20000000, 6},        // negative: outside the popup
    {bare, 200, 200, true, 0x40000000, 6},   // also without a popup
    {bare, 160, 30, false, 0, 6},
  };
  for (const Row &r : rows)
    EXPECT_EQ(dd->mouseLBtn(r.obj, r.x, r.y, r.up, r.state), r.answer) << r.x << "," << r.y << " up " << r.up;
  EXPECT_EQ(dd->onAccessKey(o, false), 10);
  settle();
  EXPECT_TRUE(open("pp")) << "the access key's press opens";
  EXPECT_EQ(dd->onAccessKey(o, true), 10);
  EXPECT_TRUE(open("pp"));
  EXPECT_EQ(dd->receiveEvent(o, BHV_EVENT_HIDE_POPUP, nullptr, nullptr, INITIALIZER_INPUT), 2);
  settle();
  EXPECT_FALSE(open("pp"));
  EXPECT_EQ(dd->receiveEvent(bare, BHV_EVENT_HIDE_POPUP, nullptr, nullptr, INITIALIZER_INPUT), 2) << "no popup";
  EXPECT_EQ(dd->receiveEvent(o, BHV_EVENT_SET_VALUE, nullptr, nullptr, INITIALIZER_INPUT), 0);
}

TEST_F(DropDown, ItemClickClosesTheNearestOwnerOnly)
{
  click(30, 30);
  settle();
  ASSERT_TRUE(open("pp"));
  click(40, 45); // "item"
  settle();
  EXPECT_FALSE(open("pp"));

  // Both open: the request from an item of the inner popup stops at the inner drop-down.
  click(30, 30);
  bhv("dropdown")->onAccessKey(h->byId("dd2"), false);
  settle();
  ASSERT_TRUE(open("pp") && open("pp2"));
  EXPECT_EQ(at("pp2"), IPoint2(20, 100));
  h->scene->hidePopupForObj(h->byId("item2"), INITIALIZER_INPUT, false);
  settle();
  EXPECT_FALSE(open("pp2"));
  EXPECT_TRUE(open("pp"));

  // A click on that item closes the inner popup through its drop-down, and the outer one as well, since the
  // release lies outside the outer popup.
  bhv("dropdown")->onAccessKey(h->byId("dd2"), false);
  settle();
  ASSERT_TRUE(open("pp2"));
  click(30, 105); // "item2"
  settle();
  EXPECT_FALSE(open("pp2"));
  EXPECT_FALSE(open("pp"));

  // A press on the inner popup's item and a release on the outer popup's item: the outer popup stays.
  click(30, 30);
  bhv("dropdown")->onAccessKey(h->byId("dd2"), false);
  settle();
  press(30, 105);
  release(40, 45);
  settle();
  EXPECT_TRUE(open("pp"));

  // A hide request from an object under a drop-down without popup stops there.
  h->scene->hidePopupForObj(h->byId("x"), INITIALIZER_INPUT, false);
  settle();
  EXPECT_TRUE(open("pp"));
  h->scene->hidePopupForObj(h->byId("item"), INITIALIZER_INPUT, false);
  settle();
  EXPECT_FALSE(open("pp"));
}

TEST_F(DropDown, PopupIndexAcrossInsertAndRemove)
{
  auto add = [&](const char *id, int index) {
    Object *o = h->scene->createObject(h->byId("dd"), -1, -1);
    o->props.setProp(PROPID_ID, id);
    h->scene->addObject(h->byId("dd"), o, index);
    h->frame();
  };
  auto del = [&](int index) {
    bool r = h->scene->delObject(h->byId("dd"), index);
    h->frame();
    return r;
  };
  struct Step
  {
    const char *what;
    std::function<void()> op;
    int index;
    const char *children;
  } steps[] = {
    {"insert before", [&] { add("a", 0); }, 2, "a,first,pp"},
    {"insert at the popup", [&] { add("b", 2); }, 3, "a,first,b,pp"},
    {"append", [&] { add("c", -1); }, 3, "a,first,b,pp,c"},
    {"insert after", [&] { add("d", 4); }, 3, "a,first,b,pp,d,c"},
    {"remove before", [&] { EXPECT_TRUE(del(0)); }, 2, "first,b,pp,d,c"},
    {"remove after", [&] { EXPECT_TRUE(del(4)); }, 2, "first,b,pp,d"},
    {"remove out of range", [&] { EXPECT_TRUE(del(7)); }, 2, "first,b,pp,d"},
    {"remove the popup", [&] { EXPECT_TRUE(del(2)); }, -100, "first,b,d"},
    // The scene's own insert attaches the behaviours again, and "first" is now the last of class popup.
    {"no popup: the scene inserts", [&] { add("e", 0); }, 1, "e,first,b,d"},
  };
  for (const Step &s : steps)
  {
    SCOPED_TRACE(s.what);
    h->messages.clear();
    s.op();
    EXPECT_EQ(popupIndex("dd"), s.index);
    EXPECT_EQ(childIds("dd"), s.children);
    if (std::string(s.what) == "remove out of range")
    {
      EXPECT_EQ(h->messageTexts(1), Lines{"behaviour: 'dropdown' error in removing children index"});
    }
  }
  EXPECT_TRUE(h->byId("first")->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_FALSE(h->byId("d")->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_EQ(raw("d", PROPID_TOP), "(none)");
}

TEST_F(DropDown, DetachRestoresThePopup)
{
  Object *dd = h->byId("dd");
  bhv("dropdown")->onDetach(dd);
  Object *pp = h->byId("pp");
  EXPECT_EQ(raw("pp", PROPID_DISPLAY), "(none)");
  EXPECT_EQ(raw("pp", PROPID_POSITION), "(none)");
  EXPECT_FALSE(pp->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_EQ(popupIndex("dd"), -100);
}

// cm fills the root; f1 is a focusable spot inside it, "menu" its popup.
const char *const contex_scene = R"(
box{ id:t="cm" position:t="absolute" pos:t="0, 0" size:t="256, 256" behaviour:t="contex-menu" behaviour:t="accesskey"
  accesskey:t="F5"
  box{ id:t="f1" position:t="absolute" pos:t="40, 60" size:t="20, 20" }
  box{ id:t="menu" class:t="popup" size:t="80, 60" shortcutActivate:t="F8" behaviour:t="popup"
    box{ id:t="mi" position:t="absolute" pos:t="0, 0" size:t="80, 20" behaviour:t="button" } }
}
box{ id:t="away" position:t="absolute" pos:t="200, 200" size:t="10, 10" }
)";

struct ContexMenu : Popups
{
  void SetUp() override
  {
    Popups::SetUp();
    ASSERT_TRUE(h->load(contex_scene));
    settle();
    clear();
  }
  std::vector<std::string> focusTrail()
  {
    std::vector<std::string> r;
    for (auto &e : events)
      if (e.first == EVENT_SET_FOCUS)
        if (Object *o = h->byUid(e.second))
          r.push_back(str(o->props.getProp(PROPID_ID)));
    return r;
  }
  std::string focused() { return h->scene->focusedObj ? str(h->scene->focusedObj->props.getProp(PROPID_ID)) : "null"; }
  int shortcutKey() { return h->scene->getOneShortcutInGroup((int)h->byId("cm")->stProps.getProp(get_prop_name_id("shortcutActivate"), -1)); }
};

TEST_F(ContexMenu, RightPressOpensAtThePointerInsideTheRoot)
{
  struct Case
  {
    int x, y;
    IPoint2 placed;
  } cases[] = {
    {30, 40, {30, 40}},
    {240, 40, {160, 40}},  // right edge: to the left of the pointer
    {30, 230, {30, 170}},  // bottom edge: above it
    {240, 230, {160, 170}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    press(c.x, c.y, 1);
    release(c.x, c.y, 1);
    settle();
    ASSERT_TRUE(open("menu"));
    EXPECT_EQ(at("menu"), c.placed);
    EXPECT_EQ(focused(), "menu");
    click(250, 5); // a left press outside the popup closes it
    settle();
    EXPECT_FALSE(open("menu"));
  }
}

TEST_F(ContexMenu, FocusReturnTrails)
{
  struct Case
  {
    const char *what;
    std::function<void(ContexMenu &)> close;
    std::vector<std::string> trail; // set_focus events after the opening
    const char *focusAfter;
  } cases[] = {
    {"hide request", [](ContexMenu &t) { t.h->scene->hidePopupForObj(t.h->byId("mi"), INITIALIZER_INPUT, false); },
      {"menu", "f1"}, "f1"},
    {"shortcut", [](ContexMenu &t) { EXPECT_EQ(t.bhv("contex-menu")->processShortcut(t.h->byId("cm"), t.shortcutKey(), true), 10); },
      {"menu", "f1"}, "f1"},
    {"item click", [](ContexMenu &t) { t.click(40, 45); }, {"menu", "f1"}, "f1"},
    {"left press without a position",
      [](ContexMenu &t) { EXPECT_EQ(t.bhv("contex-menu")->mouseLBtn(t.h->byId("cm"), -1, -1, false, 0), 0); }, {"menu", "f1"},
      "f1"},
    // The scene lets the hidden popup lose the focus.
    {"left press outside the popup", [](ContexMenu &t) { t.click(250, 5); }, {"menu"}, "null"},
    {"right release outside", [](ContexMenu &t) {
       EXPECT_EQ(t.bhv("contex-menu")->mouseExtBtn(t.h->byId("cm"), 250, 5, 2, true, 0x40000000), 6);
     }, {"menu"}, "null"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    h->scene->selectTrg(h->byId("f1"), false, false);
    clear();
    click(30, 40, 1);
    settle();
    ASSERT_TRUE(open("menu"));
    c.close(*this);
    settle();
    EXPECT_FALSE(open("menu"));
    EXPECT_EQ(focusTrail(), c.trail);
    EXPECT_EQ(focused(), c.focusAfter);
  }
  // After a close by pointer the remembered focus is gone: a later request gives the focus to nothing.
  h->scene->selectTrg(h->byId("f1"), false, false);
  click(30, 40, 1);
  click(250, 5);
  bhv("contex-menu")->receiveEvent(h->byId("cm"), BHV_EVENT_HIDE_POPUP, nullptr, nullptr, INITIALIZER_INPUT);
  EXPECT_EQ(focused(), "null");
}

TEST_F(ContexMenu, KeyboardOpeningsAtTheFocusedObject)
{
  IBehaviour *cm = bhv("contex-menu");
  Object *o = h->byId("cm");
  h->scene->selectTrg(h->byId("f1"), false, false);
  EXPECT_EQ(cm->onAccessKey(o, false), 2);
  settle();
  EXPECT_FALSE(open("menu")) << "nothing on the press";
  EXPECT_EQ(cm->onAccessKey(o, true), 10);
  settle();
  EXPECT_TRUE(open("menu"));
  EXPECT_EQ(at("menu"), IPoint2(40, 60));

  // The shortcut toggles on its press; its release answers 2 and changes nothing.
  const int k = shortcutKey();
  ASSERT_GE(k, 0);
  EXPECT_EQ(cm->processShortcut(o, k, false), 2);
  settle();
  EXPECT_TRUE(open("menu"));
  EXPECT_EQ(cm->processShortcut(o, k, true), 10);
  settle();
  EXPECT_FALSE(open("menu"));
  EXPECT_EQ(focused(), "f1");
  EXPECT_EQ(cm->processShortcut(o, k + 1000, true), 0);

  // Nothing focused: the object's own corner, and nothing focused after.
  h->scene->selectTrg(nullptr, false, false);
  EXPECT_EQ(cm->processShortcut(o, k, true), 10);
  settle();
  EXPECT_TRUE(open("menu"));
  EXPECT_EQ(at("menu"), IPoint2(0, 0));
  EXPECT_EQ(focused(), "menu");
  EXPECT_EQ(cm->processShortcut(o, k, true), 10);
  settle();
  EXPECT_FALSE(open("menu"));
  EXPECT_EQ(focused(), "null");

  // A right press at -1 on an axis, relative to the menu, is placed as a keyboard opening.
  h->scene->selectTrg(h->byId("f1"), false, false);
  EXPECT_EQ(cm->mouseExtBtn(o, -1, 50, 2, false, 0), 6);
  settle();
  EXPECT_TRUE(open("menu"));
  EXPECT_EQ(at("menu"), IPoint2(40, 60));
  cm->receiveEvent(o, BHV_EVENT_HIDE_POPUP, nullptr, nullptr, INITIALIZER_INPUT);
  settle();
  EXPECT_FALSE(open("menu"));

  // Through the scene: the access key's release opens.
  key(63, true);
  key(63, false);
  settle();
  EXPECT_TRUE(open("menu"));
}

TEST_F(ContexMenu, SlotAnswersWithoutAPopup)
{
  Object *o = h->byId("cm");
  IBehaviour *cm = bhv("contex-menu");
  ASSERT_TRUE(h->scene->delObject(o, 1)); // the popup itself
  h->frame();
  EXPECT_LT(o->stProps.findRow(get_prop_name_id("contex_menu_behaviour_popup_obj_index")), 0);
  EXPECT_EQ(cm->mouseExtBtn(o, 30, 40, 2, false, 0), 6);
  EXPECT_EQ(cm->mouseExtBtn(o, 30, 40, 2, true, 0), 0);
  EXPECT_EQ(cm->mouseExtBtn(o, 30, 40, 2, false, 0x40000000), 0);
  EXPECT_EQ(cm->mouseExtBtn(o, 30, 40, 1, false, 0), 0) << "not the right button";
  EXPECT_EQ(cm->mouseLBtn(o, 30, 40, false, 0), 0);
  EXPECT_EQ(cm->onAccessKey(o, true), 10);
  EXPECT_EQ(cm->receiveEvent(o, BHV_EVENT_HIDE_POPUP, nullptr, nullptr, INITIALIZER_INPUT), 2);
  EXPECT_EQ(h->byId("f1")->stProps.stFlags & OBJFLAG_POPUP, 0u) << "no child takes the popup's place";
}
TEST_F(ContexMenu, LayoutPullsAnOpenPopupBackInside)
{
  click(30, 40, 1);
  settle();
  ASSERT_EQ(at("menu"), IPoint2(30, 40));
  struct Case
  {
    const char *pos;
    IPoint2 placed;
  } cases[] = {{"200,40", {120, 40}}, {"30,220", {30, 160}}, {"200,220", {120, 160}}, {"100,100", {100, 100}}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.pos);
    Object *m = h->byId("menu");
    m->props.setProp(PROPID_POS, c.pos);
    m->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
    h->scene->markChanged();
    settle();
    EXPECT_EQ(at("menu"), c.placed);
  }
  // A hidden popup is left where it is.
  click(250, 5);
  settle();
  ASSERT_FALSE(open("menu"));
  h->byId("menu")->props.setProp(PROPID_POS, "200,220");
  bhv("contex-menu")->afterRecalc(h->byId("cm"), 0x10000);
  EXPECT_EQ(raw("menu", PROPID_POS), "200,220");
}
} // namespace
} // namespace vegui_test
