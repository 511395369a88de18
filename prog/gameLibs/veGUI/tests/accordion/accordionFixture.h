#pragma once
// Accordions on a loaded scene with the standard behaviours: three blocks whose sliding parts are 60, 120 and
// 90 pixels high, stepped at a fixed act of 20 ms.
#include "../controls/controlsFixture.h"
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>

#include <string>

namespace vegui_test
{
inline std::string accordion_scene(const char *bhv, const char *part_cls, const char *container_extra = "",
                                   const char *sel_block = "")
{
  std::string blocks;
  const int hts[3] = {60, 120, 90};
  for (int i = 0; i < 3; i++)
  {
    std::string n = std::to_string(i);
    blocks += "  box{ id:t=\"b" + n + "\" value:t=\"blk" + n + "\"" + (sel_block == n ? " selected:t=\"yes\"" : "") +
              " flow:t=\"vertical\"\n    box{ id:t=\"c" + n + "\" class:t=\"caption\" size:t=\"100, 20\"\n      box{ id:t=\"ci" +
              n + "\" size:t=\"10, 10\" } }\n    box{ id:t=\"d" + n + "\" class:t=\"" + part_cls +
              "\" width:t=\"100\" height:t=\"" + std::to_string(hts[i]) + "\" } }\n";
  }
  return std::string("box{ id:t=\"top\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"256, 256\"\n") +
         " box{ id:t=\"acc\" position:t=\"absolute\" pos:t=\"0, 0\" flow:t=\"vertical\" behaviour:t=\"" + bhv + "\" " +
         container_extra + "\n" + blocks + " }\n}\n";
}

struct AccordionFixture : ControlsFixture
{
  static constexpr float act = 0.02f;
  void load(const std::string &scene)
  {
    ASSERT_TRUE(h->load(scene.c_str()));
    settle();
  }
  void settle()
  {
    for (int i = 0; i < 2; i++) h->frame(0);
  }
  void step(int n = 1)
  {
    for (int i = 0; i < n; i++) h->frame(act);
  }
  Object *o(const char *id) { return h->byId(id); }
  int ht(const char *id)
  {
    Object *x = o(id);
    return x && x->rendElem ? x->rendElem->height : -1;
  }
  bool shown(const char *id)
  {
    Object *x = o(id);
    return x && !(x->stProps.stFlags & (OBJFLAG_HIDE | OBJFLAG_NONE));
  }
  std::string raw(const char *id, int pid)
  {
    const char *s = o(id)->props.getProp(pid);
    return s ? s : "(none)";
  }
  int sel(const char *id = "acc") { return (int)o(id)->stProps.getProp(PROPID_SELECTED, -100); }
  bool running(const char *id = "acc") { return (o(id)->stProps.stFlags2 & 0x800000u) != 0; }
  // Centre of a caption, where a click lands.
  IPoint2 centre(const char *id)
  {
    IRenderElem *re = o(id)->rendElem;
    return IPoint2(re->x + re->width / 2, re->y + re->height / 2);
  }
  void clickOn(const char *id)
  {
    IPoint2 p = centre(id);
    click(p.x, p.y);
  }
  // Runs acts until the slide ends (bounded); the first act also runs a pending layout pass.
  int finish(int limit = 100)
  {
    step();
    int n = 1;
    while (running() && n < limit) step(), n++;
    settle();
    return n;
  }
};
} // namespace vegui_test
