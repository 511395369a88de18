// Lists and combos with the standard elements drawn through the GUI renderer on the software driver (one driver
// start): the common item width of a vertical list against the CPU rasteriser, and a combo's list opened
// below or above it in the 256 x 256 root, read back at the places the placement rule gives.
#include "../support/stdScenePixels.h"

#include <veGUI/factoryRendElem.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace vegui;
constexpr int W = 256, H = 256;
const E3DCOLOR GREY(0xFF787878u), RED(0xFFFA1414u), BLUE(0xFF1E3CF0u), GREEN(0xFF14E628u);

struct ListPixels : vegui_test::StdScenePixels<ListPixels>
{
  static void SetUpTestSuite() { startStdSuite("veGUI list pixel test", W, H); }
};

// Three items of 80, 120 and 60 (their content's width, so not fixed) in a list with "min-width" 150 and
// padding 5: all 140 wide.
const char *const list_scene = R"(
box{ id:t="root" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="lb" behaviour:t="select" position:t="absolute" pos:t="20, 20" min-width:t="150" padding:t="5"
    box{ id:t="a" class:t="r" height:t="20" box{ size:t="80, 20" } }
    box{ id:t="b" class:t="g" height:t="20" box{ size:t="120, 20" } }
    box{ id:t="c" class:t="u" height:t="20" box{ size:t="60, 20" } } } }
)";
// A combo of 80 x 30 whose list of three 50-pixel options is 150 high; the top comes from the case.
std::string combo_scene(int top)
{
  return R"(
box{ id:t="root" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="cb" behaviour:t="dropdown-select" position:t="absolute" pos:t="20, )" +
         std::to_string(top) + R"(" size:t="80, 30"
    box{ class:t="r" size:t="80, 50" }
    box{ class:t="g" size:t="80, 50" }
    box{ class:t="u" size:t="80, 50" } } }
)";
}
const char *const css = "#root { background-color: #FF787878; }\n"
                        ".r { background-color: #FFFA1414; }\n"
                        ".g { background-color: #FF14E628; }\n"
                        ".u { background-color: #FF1E3CF0; }\n";
} // namespace

TEST_F(ListPixels, Rows)
{
  struct Row
  {
    const char *name;
    std::function<void()> run;
  } rows[] = {
    {"common item width",
      [] {
        std::unique_ptr<ObjScene> s = loadScene(list_scene, css);
        hostFrame(*s);
        std::vector<uint32_t> got = hostFrame(*s);
        Boxes o;
        o.box(0, 0, W, H, GREY);
        const E3DCOLOR colours[3] = {RED, GREEN, BLUE};
        Object *lb = s->findObject("lb", nullptr, PROPID_ID);
        ASSERT_NE(lb, nullptr);
        for (int i = 0; i < 3; i++)
        {
          IRenderElem *re = lb->children[i]->rendElem;
          ASSERT_NE(re, nullptr);
          EXPECT_EQ(re->width, 140) << i;
          EXPECT_EQ(re->x, 25) << "inside the padding";
          o.box(25, float(25 + 20 * i), 165, float(45 + 20 * i), colours[i]);
        }
        EXPECT_EQ(o.cpu.compare(got), "") << "pixels off the rasteriser's";
      }},
    {"combo opens below and above",
      [] {
        struct Case
        {
          int top;
          const char *where;
          int maxH;
          int firstTop;
        } cases[] = {{100, "ph+1", 126, 131}, {190, "-h-1", 190, 39}};
        IBehaviour *cbb = get_gui_behaviour(get_gui_behaviour_id("dropdown-select"));
        ASSERT_NE(cbb, nullptr);
        for (const Case &c : cases)
        {
          SCOPED_TRACE(c.top);
          std::unique_ptr<ObjScene> s = loadScene(combo_scene(c.top).c_str(), css);
          hostFrame(*s);
          Object *cb = s->findObject("cb", nullptr, PROPID_ID);
          ASSERT_NE(cb, nullptr);
          cbb->onAccessKey(cb, true);
          Object *l = (Object *)(intptr_t)cb->stProps.getProp(get_prop_name_id("combo_box_elemnt_listbox"), 0);
          ASSERT_NE(l, nullptr);
          const char *top = l->props.getProp(PROPID_TOP);
          EXPECT_STREQ(top ? top : "", c.where);
          EXPECT_EQ(l->stProps.getProp(PROPID_MAX_HEIGHT, -1), c.maxH);
          std::vector<uint32_t> got = hostFrame(*s);
          ASSERT_NE(l->rendElem, nullptr);
          EXPECT_EQ(l->rendElem->y, c.firstTop);
          // The options' colours at their middles, wherever they are on the target.
          const uint32_t colours[3] = {RED.u, GREEN.u, BLUE.u};
          for (int i = 0; i < 3; i++)
          {
            const int y = c.firstTop + 50 * i + 25;
            if (y < H)
            {
              EXPECT_EQ(got[size_t(y) * W + 60], colours[i]) << "option " << i;
            }
          }
          EXPECT_EQ(got[size_t(c.firstTop > c.top ? 10 : 250) * W + 60], GREY.u) << "nothing on the other side";
          cbb->onAccessKey(cb, true);
          hostFrame(*s);
        }
      }},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.name);
    r.run();
  }
}
