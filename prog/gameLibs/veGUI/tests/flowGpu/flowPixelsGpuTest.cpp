// Twelve flat boxes in a 240 px flowing panel drawn on the software driver (one driver start) into a 256 x 256
// target; the drawn boxes sit where headless Chromium puts the same boxes in a wrapping flexbox. Then grids
// under real xdotool clicks with held Shift and Ctrl.
#include "../support/sceneHarness.h"
#include "../support/scenePixels.h"
#include <vestaTest/textFiles.h>
#include <vestaTest/headlessBrowser.h>
#include <vestaTest/tempDir.h>

#include <gui/ves_stdGuiRender.h>
#include <humanInput/hiPointing.h>
#include <vestaTest/privateXServer.h>
#include <X11/Xlib.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElems.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
using namespace vegui;

constexpr int W = 256, H = 256, PANEL = 240, N = 12;

struct Box
{
  int w, h, ml;
  uint32_t rgb;
};
// Only left margins: the flow's collapsed gap (the larger of the two margins) is then the CSS sum.
const Box BOXES[N] = {{50, 20, 0, 0xFF0000}, {30, 20, 6, 0x00FF00}, {70, 20, 4, 0x0000FF}, {40, 20, 10, 0xFFFF00},
  {60, 20, 2, 0xFF00FF}, {20, 20, 8, 0x00FFFF}, {80, 20, 5, 0x800000}, {35, 20, 3, 0x008000}, {45, 20, 12, 0x000080},
  {55, 20, 1, 0x808000}, {25, 20, 7, 0x800080}, {65, 20, 9, 0x008080}};

std::string scene_text()
{
  std::string s = "root{ re-type:t=\"root\" background-color:t=\"#FF000000\" position:t=\"absolute\" pos:t=\"0, 0\" "
                  "size:t=\"256, 256\"\n panel{ id:t=\"p\" behaviour:t=\"flow\" flow:t=\"h-flow\" position:t=\"absolute\" "
                  "pos:t=\"0, 0\" size:t=\"240, 200\"\n";
  for (const Box &b : BOXES)
  {
    char line[200];
    snprintf(line, sizeof(line), "  b{ size:t=\"%d, %d\" margin:t=\"%d, 0, 0, 0\" background-color:t=\"#FF%06X\" }\n", b.w, b.h,
      b.ml, b.rgb);
    s += line;
  }
  return s + "} }";
}

// The same boxes in a wrapping flexbox, laid out by the browser: "x,y" per box.
std::string flexbox_script()
{
  std::string kids;
  for (const Box &b : BOXES)
    kids += "<div style=\"flex:none;box-sizing:border-box;width:" + std::to_string(b.w) + "px;height:" + std::to_string(b.h) +
            "px;margin:0 0 0 " + std::to_string(b.ml) + "px\"></div>";
  return "(function(){document.body.style.margin='0';document.body.innerHTML='<div id=\"p\" style=\"display:flex;"
         "flex-wrap:wrap;align-items:flex-start;width:" +
         std::to_string(PANEL) + "px;margin:0;padding:0\">" + kids +
         "</div>';return Array.from(document.getElementById('p').children).map(function(e){var r=e.getBoundingClientRect();"
         "return Math.round(r.left)+','+Math.round(r.top);}).join(' ');})()";
}

// A window on an X server of the program's own; xdotool clicks in it go to the scene at their coordinates, and
// the modifier state the server reports with each press becomes the raw keyboard state the grid reads.
struct XClicks
{
  vesta_test::PrivateXServer server;
  std::string prevDisplay;
  Display *dpy = nullptr;
  Window win = 0;
  ObjScene *scene = nullptr;

  bool open()
  {
    if (const char *d = getenv("DISPLAY"))
      prevDisplay = d;
    if (!server.start("256x256x24") || !(dpy = XOpenDisplay(nullptr)))
      return false;
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, W, H, 0, 0, 0);
    XSelectInput(dpy, win, StructureNotifyMask | ButtonPressMask | ButtonReleaseMask);
    XMapRaised(dpy, win);
    XEvent ev;
    do
      XNextEvent(dpy, &ev);
    while (ev.type != MapNotify);
    return true;
  }
  ~XClicks()
  {
    if (dpy)
      XCloseDisplay(dpy);
    server.stop();
    if (!prevDisplay.empty())
      setenv("DISPLAY", prevDisplay.c_str(), 1);
  }
  static bool xdotool(const std::string &args) { return system(("xdotool " + args).c_str()) == 0; }
  // A left click at (x, y) with the keys ("ctrl", "shift" or "") held through xdotool, handed to the scene.
  bool click(int x, int y, const char *keys)
  {
    const std::string k = keys;
    if (!xdotool("mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " + std::to_string(y)))
      return false;
    if (!k.empty() && !xdotool("keydown " + k))
      return false;
    const bool ok = xdotool("click 1");
    if (ok)
      for (bool released = false; !released;)
      {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if ((ev.type != ButtonPress && ev.type != ButtonRelease) || ev.xbutton.button != Button1)
          continue;
        const XButtonEvent &b = ev.xbutton;
        HumanInput::raw_state_kbd.reset();
        if (b.state & ShiftMask)
          HumanInput::raw_state_kbd.setKeyDown(42);
        if (b.state & ControlMask)
          HumanInput::raw_state_kbd.setKeyDown(29);
        scene->onMouseEvent(IEV_MOUSE_MOVE, -1, (short)b.x, (short)b.y, ev.type == ButtonPress ? 0 : 1);
        if (ev.type == ButtonPress)
          scene->onMouseEvent(IEV_MOUSE_DOWN, 0, (short)b.x, (short)b.y, 1);
        else
          scene->onMouseEvent(IEV_MOUSE_UP, 0, (short)b.x, (short)b.y, 0), released = true;
      }
    if (!k.empty())
      xdotool("keyup " + k);
    return ok;
  }
};

// Two grids of six 10 px rows of two 50 px cells at (130, 10) and (130, 100); only the first has "multiple".
std::string grid_scene()
{
  std::string rows;
  for (int i = 0; i < 6; i++)
    rows += "  row{ size:t=\"100, 10\" flow:t=\"horizontal\" cell{ size:t=\"50, 10\" } cell{ size:t=\"50, 10\" } }\n";
  return "root{ re-type:t=\"root\" background-color:t=\"#FF000000\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"256, 256\"\n"
         " g{ id:t=\"g\" behaviour:t=\"grid\" multiple:t=\"yes\" position:t=\"absolute\" pos:t=\"130, 10\" size:t=\"100, 80\" "
         "flow:t=\"vertical\"\n" + rows + " }\n"
         " g{ id:t=\"one\" behaviour:t=\"grid\" position:t=\"absolute\" pos:t=\"130, 100\" size:t=\"100, 80\" "
         "flow:t=\"vertical\"\n" + rows + " } }";
}

// Per row: checked bit, "selected", then the cells' "selected".
std::string grid_dump(Object *g)
{
  std::string r;
  for (Object *row : g->children)
  {
    if (!r.empty())
      r += " ";
    r += (row->stProps.stFlags2 & 0x10000000u) ? 'c' : '-';
    r += row->props.cmpProp(PROPID_SELECTED, "yes") ? 's' : '-';
    r += ':';
    for (Object *cell : row->children)
      r += cell->props.cmpProp(PROPID_SELECTED, "yes") ? 's' : '-';
  }
  return r;
}

struct FlowPixels : vegui_test::ScenePixels<FlowPixels>
{
  static void SetUpTestSuite()
  {
    // The scenes carry the standard tooltip, whose text area formats text at load: fonts start.
    if (!startSuite("veGUI flow pixel test", W, H, "text"))
      return;
    add_std_rendelem_creator_factory();
    register_all_std_behaviours();
    set_gui_renderer(std_gui_renderer());
  }
  static void TearDownTestSuite() { finishSuite(); }

  static std::vector<uint32_t> frame(ObjScene &scene)
  {
    scene.act(0.01f);
    scene.beforeRender();
    if (vegui_test::SceneHarness::createElems(scene.root))
    {
      scene.markChanged();
      scene.beforeRender();
    }
    StdGuiRender::reset_per_frame_dynamic_buffer_pos();
    EXPECT_TRUE(d3d::set_render_target(0, target, 0, false));
    EXPECT_TRUE(d3d::clearview(CLEAR_TARGET, E3DCOLOR(0xFF000000u), 0.f, 0));
    StdGuiRender::start_render();
    StdGuiRender::GuiVertex::resetViewTm();
    setViewportSimple(true);
    scene.rendObjs.clear();
    Tab<Object *> popups(uimem);
    scene.root->render(popups, RENDER_STAGE_NORMAL);
    StdGuiRender::end_render();
    d3d::set_render_target();
    return readTarget();
  }
  // "x,y" of the top-left texel of each box's colour, "-" for a box not drawn.
  static std::string drawnBoxes(const std::vector<uint32_t> &img)
  {
    std::string r;
    for (const Box &b : BOXES)
    {
      std::string at = "-";
      for (int i = 0; i < W * H && at == "-"; i++)
        if ((img[i] & 0xFFFFFF) == b.rgb)
          at = std::to_string(i % W) + "," + std::to_string(i / W);
      r += (r.empty() ? "" : " ") + at;
    }
    return r;
  }
  void flowMatchesFlexbox();
  void gridUnderXClicks();
};

void FlowPixels::flowMatchesFlexbox()
{
  ObjScene scene(nullptr, 1 << 18);
  scene.calc->rootWidth = W, scene.calc->rootHeight = H;
  const std::string text = scene_text();
  DataBlock blk;
  const bool prev = DataBlock::allowSimpleString;
  DataBlock::allowSimpleString = true;
  ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size()));
  DataBlock::allowSimpleString = prev;
  ASSERT_TRUE(scene.loadScene(blk, nullptr, ""));
  std::vector<uint32_t> img;
  // The flow writes the breaks after a layout; the next one places the boxes (bounded).
  for (int i = 0; i < 6; i++)
    img = frame(scene);
  ASSERT_FALSE(scene.isChanged) << "the layout settles";
  const std::string drawn = drawnBoxes(img);

  // The boxes in rows, from the layout as drawn: the first of each row at its left margin.
  Object *p = scene.findObject("p", scene.root, PROPID_ID);
  ASSERT_NE(p, nullptr);
  std::string placed;
  for (Object *c : p->children)
    placed += (placed.empty() ? "" : " ") + std::to_string(c->rendElem->x) + "," + std::to_string(c->rendElem->y);
  EXPECT_EQ(drawn, placed) << "drawn where laid out";

  if (!HeadlessBrowser::available())
  {
    ADD_FAILURE() << "no headless browser at " << HeadlessBrowser::BROWSER;
    return;
  }
  vesta_test::TempDir profile("flowPixelsBrowser");
  HeadlessBrowser browser(profile.path("profile"));
  ASSERT_NE(browser.devtoolsPort, 0) << "the browser did not open its DevTools socket";
  Json::Value v;
  for (int i = 0; i < 50 && !v.isString(); i++) // the page may still be loading: ask again, bounded
  {
    v = browser.evaluate(flexbox_script());
    if (!v.isString())
      usleep(100000);
  }
  ASSERT_TRUE(v.isString()) << "no answer from the page";
  EXPECT_EQ(drawn, v.asString()) << "the flexbox layout";
}

void FlowPixels::gridUnderXClicks()
{
  if (system("command -v xdotool >/dev/null 2>&1") != 0)
  {
    ADD_FAILURE() << "no xdotool";
    return;
  }
  XClicks x;
  ASSERT_TRUE(x.open()) << "no X server of our own";
  ObjScene scene(nullptr, 1 << 18);
  scene.dblClickTime = 0;
  scene.isObjectsInputTransparent = false;
  scene.calc->rootWidth = W, scene.calc->rootHeight = H;
  x.scene = &scene;
  const std::string text = grid_scene();
  DataBlock blk;
  const bool prev = DataBlock::allowSimpleString;
  DataBlock::allowSimpleString = true;
  ASSERT_TRUE(blk.loadText(text.c_str(), (int)text.size()));
  DataBlock::allowSimpleString = prev;
  ASSERT_TRUE(scene.loadScene(blk, nullptr, ""));
  for (int i = 0; i < 3; i++)
    frame(scene);
  Object *g = scene.findObject("g", scene.root, PROPID_ID), *one = scene.findObject("one", scene.root, PROPID_ID);
  ASSERT_TRUE(g && one);
  auto cx = [](int cell) { return 130 + 25 + 50 * cell; };
  auto cy = [](Object *grid, int row) { return grid->rendElem->y + 5 + 10 * row; };
  const struct
  {
    const char *name;
    bool multiple;
    int row, cell;
    const char *keys;
    const char *after;
  } steps[] = {
    {"plain click", true, 1, 0, "", "--:-- cs:s- --:-- --:-- --:-- --:--"},
    {"ctrl keeps the rows, clears their cells", true, 3, 1, "ctrl", "--:-- cs:-- --:-- cs:-s --:-- --:--"},
    {"ctrl on a selected cell", true, 3, 1, "ctrl", "--:-- cs:-- --:-- --:-- --:-- --:--"},
    {"plain click on row 2", true, 2, 0, "", "--:-- --:-- cs:s- --:-- --:-- --:--"},
    {"shift on row 5", true, 5, 1, "shift", "--:-- --:-- cs:-- c-:-- c-:-- cs:-s"},
    {"shift without multiple", false, 4, 0, "shift", "--:-- --:-- --:-- --:-- cs:s- --:--"},
  };
  for (const auto &st : steps)
  {
    SCOPED_TRACE(st.name);
    Object *grid = st.multiple ? g : one;
    ASSERT_TRUE(x.click(cx(st.cell), cy(grid, st.row), st.keys));
    frame(scene);
    EXPECT_EQ(grid_dump(grid), st.after);
  }
  // Below the rows the grid itself is under the pointer: not routed from inside, ignored.
  ASSERT_TRUE(x.click(cx(0), cy(g, 7), ""));
  frame(scene);
  EXPECT_EQ(grid_dump(g), "--:-- --:-- cs:-- c-:-- c-:-- cs:-s");
  HumanInput::raw_state_kbd.reset();
}

TEST_F(FlowPixels, Rows)
{
  {
    SCOPED_TRACE("flow matches a wrapping flexbox");
    flowMatchesFlexbox();
  }
  {
    SCOPED_TRACE("grid under real clicks with held keys");
    gridUnderXClicks();
  }
}
} // namespace
