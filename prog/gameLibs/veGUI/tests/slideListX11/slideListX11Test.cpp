// Slide list boxes under real X input on an X server of the program's own: XTest clicks on the arrows of a
// plain and a circular box, the arrow keys, Home, End and Enter on a horizontal and a vertical box, the wheel
// with and without "disable_wheel", clicks on items between the arrows and on arrows over items, and clicks that
// begin or end outside the box, through the mouse and keyboard drivers.
#include "../support/x11Scene.h"

#include <algorithm>

namespace vegui_test
{
namespace
{
// hs: horizontal, cs: circular, vs: vertical, ws: the wheel switched off; their items stay clear of the arrows'
// centres. os: narrow items whose row runs on under both arrows.
const char *const scene_text = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="hs" position:t="absolute" pos:t="10, 10" size:t="120, 40" flow:t="horizontal" behaviour:t="listbox+slide"
    slide-time:t="100"
    box{ id:t="h0" text:t="a" size:t="10, 20" } box{ id:t="h1" text:t="b" size:t="10, 20" }
    box{ id:t="h2" text:t="c" size:t="10, 20" } }
  box{ id:t="cs" position:t="absolute" pos:t="10, 60" size:t="120, 40" flow:t="horizontal" behaviour:t="listbox+slide"
    slide-time:t="100" circular:t="yes"
    box{ id:t="c0" text:t="a" size:t="10, 20" position:t="relative" } box{ id:t="c1" text:t="b" size:t="10, 20" position:t="relative" }
    box{ id:t="c2" text:t="c" size:t="10, 20" position:t="relative" } }
  box{ id:t="vs" position:t="absolute" pos:t="150, 10" size:t="40, 120" flow:t="vertical" behaviour:t="listbox+slide"
    slide-time:t="100"
    box{ id:t="v0" text:t="a" size:t="40, 20" } box{ id:t="v1" text:t="b" size:t="40, 20" }
    box{ id:t="v2" text:t="c" size:t="40, 20" } }
  box{ id:t="ws" position:t="absolute" pos:t="10, 150" size:t="120, 40" flow:t="horizontal" disable_wheel:t="yes"
    behaviour:t="listbox+slide"
    box{ id:t="w0" text:t="a" size:t="40, 20" } box{ id:t="w1" text:t="b" size:t="40, 20" } }
  box{ id:t="os" position:t="absolute" pos:t="10, 200" size:t="120, 40" flow:t="horizontal" behaviour:t="listbox+slide"
    slide-time:t="100"
    box{ id:t="o0" text:t="a" size:t="16, 20" } box{ id:t="o1" text:t="b" size:t="16, 20" }
    box{ id:t="o2" text:t="c" size:t="16, 20" } box{ id:t="o3" text:t="d" size:t="16, 20" }
    box{ id:t="o4" text:t="e" size:t="16, 20" } }
}
)";
const char *const css = "SlideListBoxButton { behaviour: button; }\n";

struct SlideListX11 : X11SceneTest
{
  void registerBehaviours() override
  {
    register_std_behaviour_button();
    register_std_behaviour_list_box();
    register_std_behaviour_slideList_box();
  }
  const char *sceneText() override { return scene_text; }
  const char *sceneCss() override { return css; }
  void SetUp() override
  {
    X11SceneTest::SetUp();
  }
  Object *aux(const char *sp, const char *name) { return (Object *)(intptr_t)o(sp)->stProps.getProp(get_prop_name_id(name), 0); }
  Object *btn(const char *sp, bool down)
  {
    return aux(sp, down ? "slide_list_box_elemnt_button_down" : "slide_list_box_elemnt_button_up");
  }
  IPoint2 centre(Object *b) { return IPoint2(b->rendElem->x + b->rendElem->width / 2, b->rendElem->y + b->rendElem->height / 2); }
  bool enabled(const char *sp, bool next)
  {
    return !(btn(sp, next)->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED));
  }
  int sel(const char *sp) { return (int)aux(sp, "slide_list_box_elemnt_list")->stProps.getProp(PROPID_ITEM_SEL, -100); }
  bool sliding(const char *sp) { return (o(sp)->stProps.stFlags2 & 0x800000u) != 0; }
  void finish(const char *sp)
  {
    for (int i = 0; i < 100 && sliding(sp); i++) h->frame(0.05f);
  }
  std::vector<int> userEvents(const char *sp)
  {
    std::vector<int> r;
    for (auto &e : h->events)
      if (e.uid == o(sp)->uid) r.push_back(e.ev);
    return r;
  }
  // One half of a click, after the pointer moved to p.
  void buttonAt(IPoint2 p, bool down)
  {
    if (down) clock_now += 1000;
    XTestFakeMotionEvent(peer, -1, p.x, p.y, CurrentTime);
    XTestFakeButtonEvent(peer, Button1, down ? True : False, CurrentTime);
    XSync(peer, False);
    settle();
    h->frame(0.02f);
  }
  int selects(const char *sp)
  {
    int n = 0;
    for (auto &e : h->events) n += e.ev == EVENT_SELECT && e.uid == o(sp)->uid;
    return n;
  }
};

TEST_F(SlideListX11, ArrowsKeysAndWheel)
{
  // Arrow clicks, plain: no step before 0 or past the end.
  EXPECT_EQ(sel("hs"), 0);
  EXPECT_FALSE(enabled("hs", false));
  clickAt(centre(btn("hs", true)));
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);
  clickAt(centre(btn("hs", true)));
  finish("hs");
  EXPECT_EQ(sel("hs"), 2);
  EXPECT_FALSE(enabled("hs", true)) << "at the end";
  clickAt(centre(btn("hs", true)));
  EXPECT_EQ(sel("hs"), 2);
  clickAt(centre(btn("hs", false)));
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);

  // Circular: the up arrow wraps from 0 to the last item, the down arrow back to 0.
  EXPECT_TRUE(enabled("cs", false));
  clickAt(centre(btn("cs", false)));
  EXPECT_EQ(sel("cs"), 2);
  finish("cs");
  clickAt(centre(btn("cs", true)));
  EXPECT_EQ(sel("cs"), 0);
  finish("cs");

  // Keys on the vertical box: Up/Down step, Left/Right do not, End, Home, then Enter reports to the host.
  h->scene->selectTrg(o("vs"), false, false);
  h->frame(0);
  keyStroke(XK_Down, true);
  keyStroke(XK_Down, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 1);
  keyStroke(XK_Right, true);
  keyStroke(XK_Right, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 1) << "a vertical box takes no Right";
  keyStroke(XK_End, true);
  keyStroke(XK_End, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 2);
  keyStroke(XK_Home, true);
  keyStroke(XK_Home, false);
  finish("vs");
  EXPECT_EQ(sel("vs"), 0);
  h->events.clear();
  keyStroke(XK_Return, true);
  keyStroke(XK_Return, false);
  EXPECT_EQ(userEvents("vs"), std::vector<int>({EVENT_SELECT, EVENT_DBL_CLICK}));

  // Keys on the horizontal box: Right steps.
  h->scene->selectTrg(o("hs"), false, false);
  h->frame(0);
  keyStroke(XK_Right, true);
  keyStroke(XK_Right, false);
  finish("hs");
  EXPECT_EQ(sel("hs"), 2);
  keyStroke(XK_Left, true);
  keyStroke(XK_Left, false);
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);

  // The wheel: a step on hs, nothing on ws.
  clickAt(centre(o("hs")), Button5);
  finish("hs");
  EXPECT_EQ(sel("hs"), 2);
  clickAt(centre(o("hs")), Button4);
  finish("hs");
  EXPECT_EQ(sel("hs"), 1);
  clickAt(centre(o("ws")), Button5);
  EXPECT_EQ(sel("ws"), 0);
}
// The row runs under both arrows: a click on an arrow steps once, whatever item lies beneath it, and a click on
// an item between the arrows picks that item.
TEST_F(SlideListX11, ArrowsOverItemsTakeTheirClicksAndItemsBetweenThemArePicked)
{
  Object *down = btn("os", true), *up = btn("os", false);
  auto centreOf = [](Object *x) { return IPoint2(x->rendElem->x + x->rendElem->width / 2, x->rendElem->y + x->rendElem->height / 2); };
  auto under = [&](IPoint2 p) {
    std::string r;
    for (Object *c : o("os")->children)
      if (c->rendElem && c->hitTest(p.x, p.y)) r += c->props.getProp(PROPID_ID);
    return r;
  };
  finish("os");
  EXPECT_EQ(sel("os"), 0);

  // A pick between the arrows: press and release on the item select it, report it and start the slide.
  const IPoint2 at = centreOf(o("o1"));
  ASSERT_FALSE(down->hitTest(at.x, at.y) || up->hitTest(at.x, at.y));
  h->events.clear();
  clickAt(at);
  EXPECT_EQ(sel("os"), 1) << "the item under the pointer";
  EXPECT_TRUE(sliding("os"));
  std::vector<int> heard = userEvents("os");
  EXPECT_NE(std::find(heard.begin(), heard.end(), EVENT_CHANGE_VALUE), heard.end());
  finish("os");
  EXPECT_EQ(selects("os"), 1);

  // Arrows over items: one step each way, not a pick of the item beneath.
  const std::string beneathDown = under(centre(down));
  ASSERT_FALSE(beneathDown.empty()) << "an item lies under the down arrow";
  clickAt(centre(down));
  EXPECT_EQ(sel("os"), 2) << "one step, not the item " << beneathDown << " under the arrow";
  finish("os");
  const std::string beneathUp = under(centre(up));
  ASSERT_FALSE(beneathUp.empty()) << "an item lies under the up arrow";
  clickAt(centre(up));
  EXPECT_EQ(sel("os"), 1) << "one step, not the item " << beneathUp << " under the arrow";
  finish("os");
}
// The box hears left-button events outside it too. The list's own hit test ignores the box's clipping, so such
// a click must never reach an item: not one slid past the box's edge, nor as the end of a press begun on an item.
TEST_F(SlideListX11, ClicksOutsideTheBoxPickNothing)
{
  finish("os");
  ASSERT_EQ(sel("os"), 0);
  IRenderElem *box = o("os")->rendElem;
  Object *down = btn("os", true), *up = btn("os", false);
  const IPoint2 mid = centre(o("o1"));
  ASSERT_FALSE(down->hitTest(mid.x, mid.y) || up->hitTest(mid.x, mid.y)) << "o1 shows between the arrows";

  // A point beside the box's right edge that an item slid out of sight covers.
  IPoint2 beside(-1, -1);
  std::string item;
  for (Object *c : o("os")->children)
  {
    IRenderElem *re = c->rendElem;
    if (!re || re->x + re->width <= box->x + box->width + 2) continue;
    beside = IPoint2(re->x + re->width - 2, re->y + re->height / 2);
    item = c->props.getProp(PROPID_ID);
  }
  ASSERT_GE(beside.x, 0) << "an item reaches past the box's right edge";
  ASSERT_FALSE(o("os")->hitTest(beside.x, beside.y));
  ASSERT_TRUE(h->byId(item.c_str())->hitTest(beside.x, beside.y));

  struct Case
  {
    const char *what;
    IPoint2 press, release;
  };
  const Case cases[] = {
      {"press and release beside the box, on the hidden item", beside, beside},
      {"press on o1, release beside the box", mid, beside},
      {"press on o1, release below the box", mid, IPoint2(mid.x, box->y + box->height + 5)},
      {"press on o1, release on the down arrow", mid, centre(down)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    h->events.clear();
    buttonAt(c.press, true);
    buttonAt(c.release, false);
    EXPECT_EQ(sel("os"), 0);
    EXPECT_FALSE(sliding("os"));
    std::vector<int> heard;
    for (int e : userEvents("os"))
      if (e != EVENT_MOUSE_ENTER && e != EVENT_MOUSE_LEAVE && e != EVENT_HOVER && e != EVENT_UNHOVER) heard.push_back(e);
    EXPECT_TRUE(heard.empty()) << "the pointer's coming and going only, got " << ::testing::PrintToString(heard);
    // The press is gone too: a release on o1 that follows a press elsewhere (outside) picks nothing.
    buttonAt(IPoint2(mid.x, box->y + box->height + 5), true);
    buttonAt(mid, false);
    EXPECT_EQ(sel("os"), 0) << "a press begun on o1 was kept";
    EXPECT_FALSE(sliding("os"));
    if (HasFailure()) return; // the next cases start from the box's first state
  }

  // A whole click on o1 still picks it.
  clickAt(mid);
  EXPECT_EQ(sel("os"), 1);
  EXPECT_TRUE(sliding("os"));
  finish("os");
}
} // namespace
} // namespace vegui_test
