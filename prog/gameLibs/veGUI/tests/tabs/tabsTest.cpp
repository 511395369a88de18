#include "../controls/controlsFixture.h"
#include <veGUI/renderElem.h>
#include <stdio.h>

namespace vegui_test
{
namespace
{
const char *const tabs_scene = R"(
box{ id:t="c" position:t="absolute" pos:t="0, 0" size:t="200, 150" flow:t="vertical" behaviour:t="tabs"
  tab_strip{ id:t="s"
    tab{ id:t="h0" panel:t="p0" size:t="40, 20" }
    tab{ id:t="h1" panel:t="p1" size:t="40, 20" selected:t="yes" }
    tab{ id:t="h2" panel:t="p2" size:t="40, 20" }
  }
  page{ id:t="g0" name:t="p0" value:t="v0" width:t="100" height:t="50" }
  page{ id:t="g1" name:t="p1" value:t="v1" width:t="100" height:t="50" }
  page{ id:t="g2" name:t="p2" value:t="v2" width:t="100" height:t="50" }
}
)";

struct Tabs : ControlsFixture
{
  void dump()
  {
    for (const char *id : {"c", "s", "h0", "h1", "h2", "g0", "g1", "g2"})
    {
      Object *o = h->byId(id);
      IRenderElem *re = o->rendElem;
      const char *d = o->props.getProp(PROPID_DISPLAY), *sel = o->props.getProp(PROPID_SELECTED);
      printf("%s: re %d,%d %dx%d display=%s sel=%s flags=%x bhv=%d\n", id, re ? re->x : -1, re ? re->y : -1,
        re ? re->width : -1, re ? re->height : -1, d ? d : "-", sel ? sel : "-", o->stProps.stFlags, (int)o->behaviours.size());
    }
    for (auto &m : h->messages)
      printf("msg %d %s\n", m.type, m.text.c_str());
  }
};

TEST_F(Tabs, Explore)
{
  ASSERT_TRUE(h->load(tabs_scene));
  h->frame();
  dump();
  short a, b;
  printf("tabPos %s st=%d\n", h->byId("c")->props.getProp(PROPID_TABPOS), h->byId("c")->stProps.getProp2x16(PROPID_TABPOS, a, b) ? b : -1);
  click(10, 10);
  h->frame();
  dump();
}
} // namespace
} // namespace vegui_test
