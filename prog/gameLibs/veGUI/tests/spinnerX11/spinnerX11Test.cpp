// Spinner list boxes under real X input on an X server of the program's own: XTest clicks on both arrow
// buttons, the Up key pressed and released on a vertical spinner, Home, and wheel steps with and without
// "disable_wheel", through the mouse and keyboard drivers.
#include "../support/x11Scene.h"

namespace vegui_test
{
namespace
{
// hs: horizontal, vs: vertical with its second child marked, ws: the wheel switched off.
const char *const scene_text = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="hs" position:t="absolute" pos:t="10, 10" size:t="120, 40" flow:t="horizontal" behaviour:t="spinnerListBox"
    box{ id:t="h0" text:t="a" size:t="40, 20" } box{ id:t="h1" text:t="b" size:t="40, 20" }
    box{ id:t="h2" text:t="c" size:t="40, 20" } }
  box{ id:t="vs" position:t="absolute" pos:t="150, 10" size:t="40, 120" flow:t="vertical" behaviour:t="spinnerListBox"
    box{ id:t="v0" text:t="a" size:t="40, 20" } box{ id:t="v1" text:t="b" size:t="40, 20" selected:t="yes" }
    box{ id:t="v2" text:t="c" size:t="40, 20" } }
  box{ id:t="ws" position:t="absolute" pos:t="10, 150" size:t="120, 40" flow:t="horizontal" disable_wheel:t="yes"
    behaviour:t="spinnerListBox"
    box{ id:t="w0" text:t="a" size:t="40, 20" } box{ id:t="w1" text:t="b" size:t="40, 20" } }
}
)";
const char *const css = ".next { size: 16, 20; }\n.prev { size: 16, 20; }\n";

struct SpinnerX11 : X11SceneTest
{
  void registerBehaviours() override
  {
    register_std_behaviour_button();
    register_std_behaviour_spiiner_listbox();
  }
  const char *sceneText() override { return scene_text; }
  const char *sceneCss() override { return css; }
  Object *btn(const char *sp, bool next)
  {
    return (Object *)(intptr_t)o(sp)->stProps.getProp(
        get_prop_name_id(next ? ":spinner_listbox_button_inc" : ":spinner_listbox_button_dec"), 0);
  }
  IPoint2 centre(Object *b) { return IPoint2(b->rendElem->x + b->rendElem->width / 2, b->rendElem->y + b->rendElem->height / 2); }
  bool enabled(const char *sp, bool next)
  {
    return !(btn(sp, next)->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED));
  }
  int sel(const char *sp) { return (int)o(sp)->stProps.getProp(PROPID_ITEM_SEL, -100); }
  int selects(const char *sp)
  {
    int n = 0;
    for (auto &e : h->events) n += e.ev == EVENT_SELECT && e.uid == o(sp)->uid;
    return n;
  }
};

TEST_F(SpinnerX11, ButtonsKeysAndWheel)
{
  // Attach and the first layout: child 0, "next" off and "prev" on; the marked child of vs.
  EXPECT_EQ(sel("hs"), 0);
  EXPECT_FALSE(enabled("hs", true));
  EXPECT_TRUE(enabled("hs", false));
  EXPECT_EQ(sel("vs"), 1);
  EXPECT_EQ(selects("hs"), 0);

  clickAt(centre(btn("hs", false)));
  EXPECT_EQ(sel("hs"), 1) << "prev steps forward";
  EXPECT_EQ(selects("hs"), 1);
  EXPECT_EQ(h->scene->focusedObj, o("hs")) << "a pushed button gives the spinner the focus";
  clickAt(centre(btn("hs", false)));
  EXPECT_EQ(sel("hs"), 2);
  EXPECT_FALSE(enabled("hs", false));
  clickAt(centre(btn("hs", true)));
  EXPECT_EQ(sel("hs"), 1) << "next steps back";

  // Up on the vertical spinner: the press pushes "next" and changes nothing, the release steps and focuses.
  h->scene->selectTrg(o("vs"), false, false);
  h->events.clear();
  keyStroke(XK_Up, true);
  EXPECT_EQ(sel("vs"), 1);
  EXPECT_TRUE(btn("vs", true)->stProps.stFlags2 & OBJFLAG2_PRESSED);
  keyStroke(XK_Up, false);
  EXPECT_EQ(sel("vs"), 0);
  EXPECT_FALSE(btn("vs", true)->stProps.stFlags2 & OBJFLAG2_PRESSED);
  EXPECT_EQ(h->scene->focusedObj, o("vs"));
  EXPECT_EQ(selects("vs"), 1);
  // Home at 0 changes nothing.
  keyStroke(XK_Home, true);
  keyStroke(XK_Home, false);
  EXPECT_EQ(sel("vs"), 0);
  EXPECT_EQ(selects("vs"), 1);
  keyStroke(XK_End, true);
  keyStroke(XK_End, false);
  EXPECT_EQ(sel("vs"), 2);

  // Wheel down over the spinners: a step on hs, nothing on ws.
  clickAt(centre(o("hs")), Button5);
  EXPECT_EQ(sel("hs"), 2);
  clickAt(centre(o("hs")), Button4);
  EXPECT_EQ(sel("hs"), 1);
  clickAt(centre(o("ws")), Button5);
  EXPECT_EQ(sel("ws"), 0);
  EXPECT_EQ(selects("ws"), 0);
}
} // namespace
} // namespace vegui_test
