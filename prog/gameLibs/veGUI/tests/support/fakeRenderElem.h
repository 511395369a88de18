#pragma once
// A render element under a test type name whose box, margins, paddings, sizes, track rectangles and
// specDataIo answers the test sets, and which records its blend-snapshot calls. Layout leaves a set box
// alone; a test that wants the base sizing clears keepBox.
#include "testRegistry.h"
#include <veGUI/renderElem.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vegui_test
{
struct FakeRenderElem : IRenderElem
{
  struct Snapshot
  {
    int serial;
  };

  bool keepBox = true;
  IPoint2 innerSize = IPoint2(-1, -1), boxSize = IPoint2(-1, -1); // (-1, -1): the base answers
  std::vector<IPoint2> trackRects;                                  // left-top, right-bottom pairs
  // Answers of specDataIo by code: the function writes out and gives the result.
  std::map<int, std::function<bool(const void *in, void *out)>> specData;
  std::vector<std::string> calls; // getBlendBuffer, blendBuffers, delBlendBuffer
  int snapshots = 0;

  void setBox(int ax, int ay, int w, int h)
  {
    x = ax, y = ay, width = w, height = h;
  }
  void setMargins(int l, int t, int r, int b)
  {
    marginL = (int16_t)l, marginT = (int16_t)t, marginR = (int16_t)r, marginB = (int16_t)b;
  }
  void setPaddings(int l, int t, int r, int b)
  {
    paddingL = (int16_t)l, paddingT = (int16_t)t, paddingR = (int16_t)r, paddingB = (int16_t)b;
  }

  bool updateData(Object *o) override
  {
    if (!keepBox)
      return IRenderElem::updateData(o);
    flags = (flags & ~(RE_AUTO_W | RE_AUTO_H)) | RE_FIXED_W | RE_FIXED_H;
    return false;
  }
  bool updatePos(const IPoint2 &origin, Object *o, int mx, int my) override
  {
    return keepBox ? false : IRenderElem::updatePos(origin, o, mx, my);
  }
  IPoint2 getSize() override { return innerSize.x >= 0 ? innerSize : IRenderElem::getSize(); }
  IPoint2 getBoxSize() override { return boxSize.x >= 0 ? boxSize : IRenderElem::getBoxSize(); }
  bool specDataIo(int code, const void *in, void *out) override
  {
    auto it = specData.find(code);
    return it != specData.end() && it->second(in, out);
  }
  void *getBlendBuffer() override
  {
    calls.push_back("getBlendBuffer");
    return new Snapshot{++snapshots};
  }
  void blendBuffers(Object *, void *begin, void *end, float t) override
  {
    char b[96];
    snprintf(b, sizeof(b), "blendBuffers(%d, %d, %.3g)", begin ? ((Snapshot *)begin)->serial : 0,
      end ? ((Snapshot *)end)->serial : 0, t);
    calls.push_back(b);
  }
  void delBlendBuffer(void *buf) override
  {
    calls.push_back("delBlendBuffer(" + std::to_string(buf ? ((Snapshot *)buf)->serial : 0) + ")");
    delete (Snapshot *)buf;
  }

  // Every fake element alive, newest last.
  static std::vector<FakeRenderElem *> &live()
  {
    static std::vector<FakeRenderElem *> l;
    return l;
  }
  FakeRenderElem() { live().push_back(this); }
  ~FakeRenderElem() override
  {
    auto &l = live();
    for (size_t i = 0; i < l.size(); i++)
      if (l[i] == this)
      {
        l.erase(l.begin() + i);
        break;
      }
  }
};

// Registers the fake element under name; its type id.
inline int register_fake_render_elem(const char *name)
{
  return register_test_rendelem_type(name, [] { return (IRenderElem *)new FakeRenderElem; });
}
} // namespace vegui_test
