// Option drop boxes under real X input on an X server of the program's own: an XTest click on the box opens its
// popup, a click on an option of the popup's list chooses it, the accept and cancel buttons close it, and the
// Enter key opens it from the keyboard, through the mouse and keyboard drivers.
#include "../support/x11Scene.h"

#include <veGUI/guiUtils.h>

#include <string.h>
#include <vector>

namespace vegui_test
{
namespace
{
const char *const scene_text = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="d" position:t="absolute" pos:t="10, 10" size:t="100, 20" behaviour:t="dropright-select" text:t="pick"
    box{ id:t="o0" text:t="a" size:t="80, 20" } box{ id:t="o1" text:t="b" size:t="80, 20" }
    box{ id:t="o2" text:t="c" size:t="80, 20" } box{ id:t="o3" text:t="e" size:t="80, 20" } }
}
)";
// The popup fills the window; its area starts at the box's right edge (x 110), the list's arrows are 20 high.
const char *const css = "fadePlane { position: absolute; pos: 0, 0; size: 256, 256; }\n"
                        "button { behaviour: button; size: 40, 20; }\n"
                        "SlideListBox { width: 80; }\n"
                        "SlideListBoxButton { behaviour: button; size: 80, 20; }\n";

struct DropBoxX11 : X11SceneTest
{
  void registerBehaviours() override
  {
    register_std_behaviour_button();
    register_std_behaviour_list_box();
    register_std_behaviour_slideList_box();
    register_std_behaviour_option_drop_box();
  }
  const char *sceneText() override { return scene_text; }
  const char *sceneCss() override { return css; }
  Object *d() { return o("d"); }
  Object *billet() { return (Object *)(intptr_t)d()->stProps.getProp(get_prop_name_id(":option_drop_box_elemnt_billet"), 0); }
  Object *popupButton(int i) { return billet()->children[0]->children[i]; }
  int itemSel() { return (int)d()->stProps.getProp(PROPID_ITEM_SEL, -1); }
  static IPoint2 centre(Object *b) { return IPoint2(b->rendElem->x + b->rendElem->width / 2, b->rendElem->y + b->rendElem->height / 2); }
  std::vector<int> boxEvents()
  {
    std::vector<int> r;
    for (auto &e : h->events)
      if (e.uid == d()->uid && e.ev != EVENT_SET_FOCUS && e.ev != EVENT_HOVER && e.ev != EVENT_UNHOVER &&
          e.ev != EVENT_MOUSE_ENTER && e.ev != EVENT_MOUSE_LEAVE)
        r.push_back(e.ev);
    return r;
  }
  // Opens by a click on the box and lets the list settle.
  void openByClick()
  {
    clickAt(IPoint2(40, 20));
    ASSERT_NE(billet(), nullptr);
    for (int i = 0; i < 10; i++) h->frame(0.05f);
    ASSERT_NE(popupButton(1)->rendElem, nullptr);
  }
  void expectClosed()
  {
    EXPECT_EQ(billet(), nullptr);
    EXPECT_EQ(h->scene->modalDepth, 0);
    EXPECT_EQ(h->scene->focusedObj, d());
  }
};

TEST_F(DropBoxX11, OpenChooseAcceptAndCancel)
{
  EXPECT_EQ(itemSel(), -1);
  h->events.clear();
  openByClick();
  EXPECT_EQ(h->scene->modalDepth, 1);
  EXPECT_EQ(boxEvents(), std::vector<int>{EVENT_CLICK});

  // The list's down arrow steps to the next option, the accept button takes it.
  Object *l = popupButton(3);
  Object *down = (Object *)(intptr_t)l->stProps.getProp(get_prop_name_id("slide_list_box_elemnt_button_down"), 0);
  ASSERT_TRUE(down && down->rendElem);
  h->events.clear();
  clickAt(centre(down));
  for (int i = 0; i < 10; i++) h->frame(0.05f);
  ASSERT_NE(billet(), nullptr) << "a step is no choice yet";
  EXPECT_TRUE(boxEvents().empty());
  int listSel = -1;
  EXPECT_TRUE(get_value_int(l, listSel));
  EXPECT_EQ(listSel, 1);
  clickAt(centre(popupButton(1)));
  const int pick = 1;
  expectClosed();
  EXPECT_EQ(itemSel(), pick);
  EXPECT_EQ(boxEvents(), std::vector<int>{EVENT_SELECT});
  Object *copy = (Object *)(intptr_t)d()->stProps.getProp(get_prop_name_id("option_drop_box_elemnt_selected"), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->props.getProp(PROPID_TEXT), "b");

  // The accept button keeps the same option and still reports it.
  openByClick();
  h->events.clear();
  clickAt(centre(popupButton(1)));
  expectClosed();
  EXPECT_EQ(itemSel(), pick);
  EXPECT_EQ(boxEvents(), std::vector<int>{EVENT_SELECT});

  // The cancel button reports the cancel only.
  openByClick();
  h->events.clear();
  clickAt(centre(popupButton(0)));
  expectClosed();
  EXPECT_EQ(itemSel(), pick);
  EXPECT_EQ(boxEvents(), std::vector<int>{EVENT_CANCEL_EDIT});

  // Enter on the focused box opens it; a click outside the popup's objects leaves it open.
  keyStroke(XK_Return, true);
  keyStroke(XK_Return, false);
  ASSERT_NE(billet(), nullptr);
  EXPECT_EQ(h->scene->modalDepth, 1);
  for (int i = 0; i < 10; i++) h->frame(0.05f);
  clickAt(IPoint2(250, 250));
  EXPECT_NE(billet(), nullptr);
  h->events.clear();
  clickAt(centre(popupButton(0)));
  expectClosed();
  EXPECT_EQ(boxEvents(), std::vector<int>{EVENT_CANCEL_EDIT});
}
// A click on an option of the popup's list (clear of the list's arrows) chooses it: the list reports the change
// to the box, which takes the option, reports "select" and closes.
TEST_F(DropBoxX11, AClickOnAnOptionChoosesIt)
{
  openByClick();
  Object *l = popupButton(3);
  Object *up = (Object *)(intptr_t)l->stProps.getProp(get_prop_name_id("slide_list_box_elemnt_button_up"), 0);
  Object *down = (Object *)(intptr_t)l->stProps.getProp(get_prop_name_id("slide_list_box_elemnt_button_down"), 0);
  ASSERT_TRUE(up && up->rendElem && down && down->rendElem && l->rendElem);
  int listSel = -1;
  get_value_int(l, listSel);
  int pick = -1;
  IPoint2 at;
  for (int i = 0; i < (int)d()->children.size() && pick < 0; i++)
  {
    Object *c = d()->children[i];
    if (i == listSel || !c->rendElem) continue;
    at = centre(c);
    if (l->hitTest(at.x, at.y) && !up->hitTest(at.x, at.y) && !down->hitTest(at.x, at.y)) pick = i;
  }
  ASSERT_GE(pick, 0) << "an option other than the list's own lies between the arrows";
  h->events.clear();
  clickAt(at);
  for (int i = 0; i < 10 && billet(); i++) h->frame(0.05f);
  expectClosed();
  EXPECT_EQ(itemSel(), pick);
  EXPECT_EQ(boxEvents(), std::vector<int>{EVENT_SELECT});
  // The list's "change_value" is the box's to answer: it chooses on it and keeps it from the host.
  for (auto &e : h->events)
    EXPECT_NE(e.ev, EVENT_CHANGE_VALUE) << "uid " << e.uid;
  Object *copy = (Object *)(intptr_t)d()->stProps.getProp(get_prop_name_id("option_drop_box_elemnt_selected"), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->props.getProp(PROPID_TEXT), d()->children[pick]->props.getProp(PROPID_TEXT));
}
// An arrow of the popup's list over an option steps the list by one and chooses nothing. With option 2 selected,
// the list slides it under its up arrow.
TEST_F(DropBoxX11, AnArrowOverAnOptionOnlySteps)
{
  set_value_int(d(), 2);
  h->frame(0);
  openByClick();
  Object *l = popupButton(3);
  Object *up = (Object *)(intptr_t)l->stProps.getProp(get_prop_name_id("slide_list_box_elemnt_button_up"), 0);
  ASSERT_TRUE(up && up->rendElem);
  const IPoint2 at = centre(up);
  ASSERT_TRUE(d()->children[2]->rendElem && d()->children[2]->hitTest(at.x, at.y)) << "option 2 lies under the arrow";
  int before = -1, after = -1;
  EXPECT_TRUE(get_value_int(l, before));
  EXPECT_EQ(before, 2);
  h->events.clear();
  clickAt(at);
  for (int i = 0; i < 10; i++) h->frame(0.05f);
  ASSERT_NE(billet(), nullptr) << "a step is no choice";
  EXPECT_TRUE(boxEvents().empty());
  EXPECT_TRUE(get_value_int(l, after));
  EXPECT_EQ(after, 1);
  EXPECT_EQ(itemSel(), 2);
}
} // namespace
} // namespace vegui_test
