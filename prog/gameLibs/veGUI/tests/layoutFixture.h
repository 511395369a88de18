/*
 * Builds small object trees on a real scene with a 1000 by 800 root area and reads back where the
 * layout put them. A test makes the root first and children under it, calls layout(), which works
 * out sizes before the positions that depend on them, and compares Box values. Assertions raised
 * meanwhile go to the capture until TearDown puts the earlier handler back.
 */
#pragma once
// A scene whose objects carry the layout test elements, with helpers to set properties and read boxes.
#include "layoutTestElem.h"
#include "veguiTestEnv.h"
#include <veGUI/stringHashTable.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace vegui_test
{
struct Box
{
  int x, y, w, h;
  bool operator==(const Box &b) const { return x == b.x && y == b.y && w == b.w && h == b.h; }
};
inline std::ostream &operator<<(std::ostream &os, const Box &b)
{
  return os << "{" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << "}";
}

using Props = std::vector<std::pair<int, const char *>>;

struct LayoutScene : testing::Test
{
  ObjScene scene{nullptr, 1 << 22};
  vgs_assertion_handler_t prevAssert = nullptr;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
    scene.calc->rootWidth = 1000;
    scene.calc->rootHeight = 800;
  }
  void TearDown() override { vgs_assertion_handler = prevAssert; }

  // A null parent makes the new object the scene's root. Properties go into finalProps directly,
  // so no style sheet takes part and the values are read at the next layout().
  template <class E = LayoutElem>
  Object *make(Object *parent, const Props &props, int line_n = -1, int col_n = -1)
  {
    Object *o = new Object(scene, parent, line_n, col_n);
    if (parent)
      parent->children.push_back(o);
    else
      scene.root = o;
    o->rendElem = new E;
    o->rendElem->addRef();
    for (auto &p : props)
      o->finalProps.setProp(p.first, p.second);
    return o;
  }
  static void setPosition(Object *o, int pos) { o->stProps.setProp(PROPID_POSITION, pos); }
  static Box box(Object *o) { return Box{o->rendElem->x, o->rendElem->y, o->rendElem->width, o->rendElem->height}; }
  void layout(Object *root = nullptr)
  {
    Object *r = root ? root : scene.root;
    r->recalcSize(false);
    r->recalcPos(IPoint2(0, 0), -1, -1, false);
  }
};
} // namespace vegui_test
