#include "../controls/controlsFixture.h"
#include <veGUI/renderElem.h>
#include <stdio.h>

namespace vegui_test
{
namespace
{
const char *const accordion = R"(
box{ id:t="c" position:t="absolute" pos:t="0, 0" size:t="200, 200" behaviour:t="tabs"
  bar_strip{ id:t="s"
    p0{ id:t="b0" height:t="20" }
    p1{ id:t="b1" height:t="20" selected:t="yes" }
    p2{ id:t="b2" height:t="20" }
  }
  page{ id:t="g0" name:t="p0" value:t="v0" }
  page{ id:t="g1" name:t="p1" value:t="v1" }
  page{ id:t="g2" name:t="p2" value:t="v2" }
}
)";

struct Bars : ControlsFixture
{
  void dump()
  {
    for (const char *id : {"c", "s", "b0", "b1", "b2", "g0", "g1", "g2"})
    {
      Object *o = h->byId(id);
      IRenderElem *re = o->rendElem;
      const char *d = o->props.getProp(PROPID_DISPLAY), *sel = o->props.getProp(PROPID_SELECTED), *pos = o->finalProps.getProp(PROPID_POS);
      printf("%s: re %d,%d %dx%d pos=%s display=%s sel=%s flags=%x bhv=%d\n", id, re ? re->x : -1, re ? re->y : -1,
        re ? re->width : -1, re ? re->height : -1, pos ? pos : "-", d ? d : "-", sel ? sel : "-", o->stProps.stFlags, (int)o->behaviours.size());
    }
    for (auto &m : h->messages)
      printf("msg %d %s\n", m.type, m.text.c_str());
    h->messages.clear();
  }
};

TEST_F(Bars, Explore)
{
  ASSERT_TRUE(h->load(accordion));
  h->frame(0.02f);
  h->frame(0.02f);
  dump();
  click(10, 5);
  for (int i = 0; i < 20; i++)
  {
    h->frame(0.02f);
    printf("-- act %d\n", i);
    dump();
  }
}
} // namespace
} // namespace vegui_test
