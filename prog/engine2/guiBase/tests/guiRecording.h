/*
 * Swaps the entries of the renderer's driver table for lambdas that append to one global log and
 * hand out buffers backed by plain memory, so a test can compare strings. The log, the list of
 * created buffers and the failure switch are shared state that install_recording_driver() resets
 * before it fills the table. RendererTest saves the table, installs the recorder and puts the
 * table back in TearDown. Its helpers go in order: makeBuffer(), begin(), whatever the test
 * records, then play(), which empties the log first so that what remains comes from the playback
 * alone.
 */
#pragma once
// The buffered renderer without a device: driver calls and buffer locks written as text lines, buffers that
// keep what is written into them, and a GUI shader that records what it is asked.
#include "guiRenderCache.h"

#include <drv3d/sbuffer.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace gui_test
{
inline std::vector<std::string> calls;
inline int failCreate = 0; // 1: the vertex buffer, 2: the index buffer
inline int driverView[4] = {0, 0, 256, 256}; // what getview answers

// Has to come from new, because destroy() logs its line and then deletes the object.
struct RecBuffer final : Sbuffer
{
  std::string name;
  std::vector<uint8_t> bytes;
  bool locked = false, failLock = false;
  RecBuffer(std::string n, int size) : name(std::move(n)), bytes(size) {}
  void destroy() override
  {
    calls.push_back("destroy " + name);
    delete this;
  }
  int ressize() const override { return (int)bytes.size(); }
  int discardReadableFlag() override { return 0; }
  int lock(uint32_t ofs, uint32_t size, void **p, int flags) override
  {
    char buf[64];
    snprintf(buf, sizeof(buf), "lock %s %u %u 0x%X", name.c_str(), ofs, size, flags);
    calls.push_back(buf);
    // The attempt is already logged at this point, so a refused lock shows up too; locked stays
    // false and *p is left untouched.
    if (failLock) return 0;
    locked = true;
    *p = bytes.data();
    return 1;
  }
  int unlock() override
  {
    calls.push_back("unlock " + name);
    locked = false;
    return 1;
  }
  int getFlags() const override { return 0; }
  int getElementSize() const override { return 1; }
  int getNumElements() const override { return (int)bytes.size(); }
  bool copyTo(Sbuffer *) override { return false; }
  bool copyTo(Sbuffer *, uint32_t, uint32_t, uint32_t) override { return false; }
  bool updateData(uint32_t, uint32_t, const void *, uint32_t) override { return false; }
};
// Vertex and index buffers together, in creation order. The list owns nothing and keeps its entry
// after destroy() has deleted the buffer, so use an entry only while its buffer lives.
inline std::vector<RecBuffer *> made;

// The cast is unchecked: a buffer that reaches the recorder must be a RecBuffer. Unbinding stays
// visible, as setInd(nullptr) logs "setind null".
inline std::string name_of(Sbuffer *b)
{
  return b ? static_cast<RecBuffer *>(b)->name : "null";
}

inline void install_recording_driver()
{
  calls.clear();
  made.clear();
  failCreate = 0;
  StdGuiRender::GuiDriverCalls &d = StdGuiRender::gui_driver;
  d.createVb = [](int size, int flags, const char *name) -> Sbuffer *
  {
    calls.push_back("create_vb " + std::to_string(size) + " " + std::to_string(flags) + " " + name);
    if (failCreate == 1) return nullptr;
    // The number is the position in made, counted over both kinds: a vertex buffer made first is
    // vb0 and an index buffer made next is ib1, not ib0.
    made.push_back(new RecBuffer("vb" + std::to_string(made.size()), size));
    return made.back();
  };
  d.createIb = [](int size, int flags) -> Sbuffer *
  {
    calls.push_back("create_ib " + std::to_string(size) + " " + std::to_string(flags));
    if (failCreate == 2) return nullptr;
    made.push_back(new RecBuffer("ib" + std::to_string(made.size()), size));
    return made.back();
  };
  // The depth range is dropped, so the line holds the rectangle only.
  d.setView = [](int x, int y, int w, int h, float, float)
  {
    calls.push_back("setview " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
    return true;
  };
  d.setVsrc = [](int s, Sbuffer *vb, int stride)
  {
    calls.push_back("setvsrc " + std::to_string(s) + " " + name_of(vb) + " " + std::to_string(stride));
    return true;
  };
  d.setInd = [](Sbuffer *ib)
  {
    calls.push_back("setind " + name_of(ib));
    return true;
  };
  d.drawInd = [](int prim, int start, int n, int base)
  {
    calls.push_back("drawind " + std::to_string(prim) + " " + std::to_string(start) + " " + std::to_string(n) + " " +
                    std::to_string(base));
    return true;
  };
  d.draw = [](int prim, int start, int n)
  {
    calls.push_back("draw " + std::to_string(prim) + " " + std::to_string(start) + " " + std::to_string(n));
    return true;
  };
  d.setConst = [](unsigned stage, unsigned reg, const void *data, unsigned n)
  {
    std::string s = "set_const " + std::to_string(stage) + " " + std::to_string(reg);
    // n counts registers of four floats. One register holding 1, 0.5, 0, 1 at stage 0, register 5
    // gives "set_const 0 5 1 0.5 0 1".
    for (unsigned i = 0; i < n * 4; i++)
    {
      char buf[32];
      snprintf(buf, sizeof(buf), " %g", ((const float *)data)[i]);
      s += buf;
    }
    calls.push_back(s);
    return true;
  };
  // The one entry that logs nothing; it answers from driverView, with a depth range of 0 to 1.
  d.getView = [](int &x, int &y, int &w, int &h, float &minz, float &maxz)
  {
    x = driverView[0], y = driverView[1], w = driverView[2], h = driverView[3], minz = 0.f, maxz = 1.f;
    return true;
  };
  d.beginScene = []
  {
    calls.push_back("begin_scene");
    return true;
  };
  d.endScene = []
  {
    calls.push_back("end_scene");
    return true;
  };
}

// Lines starting with the prefix, in order.
inline std::vector<std::string> calls_with(const std::string &prefix)
{
  // The prefix "draw" also matches the "drawind" lines; pass "draw " with its space to get the
  // non-indexed draws alone.
  std::vector<std::string> r;
  for (auto &c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) r.push_back(c);
  return r;
}

// Records setStates as "states <name> vp=x,y,w,h tex=<texture> ch=<viewport><state><ext>" and cleanup.
struct RecShader final : StdGuiRender::GuiShader
{
  std::string name;
  explicit RecShader(std::string n) : name(std::move(n)) {}
  void channels(const CompiledShaderChannelId *&out, int &count) override
  {
    out = StdGuiRender::stdgui_channels;
    count = StdGuiRender::STDGUI_CHANNEL_COUNT;
  }
  void link() override {}
  void cleanup() override { calls.push_back("cleanup " + name); }
  void setStates(const float vp[4], const StdGuiRender::GuiState &s, const StdGuiRender::ExtState *, bool vc, bool sc, bool ec,
                 ShaderMaterial *, ScriptedShaderElement *, int, int) override
  {
    char buf[160];
    snprintf(buf, sizeof(buf), "states %s vp=%g,%g,%g,%g tex=%d tex2=%d ch=%d%d%d", name.c_str(), vp[0], vp[1], vp[2], vp[3],
             s.params.texId, s.fontAttr.tex2Id, vc, sc, ec);
    calls.push_back(buf);
  }
};

// A renderer with buffer 0 of the standard format, its shader current, and one viewport, GUI state and
// extended state recorded.
struct RendererTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  // Copied while the fixture is constructed, before SetUp() overwrites the table; taken any later
  // it would hold the recorder itself.
  StdGuiRender::GuiDriverCalls saved = StdGuiRender::gui_driver;
  StdGuiRender::BufferedRenderer *r = nullptr;
  RecShader shader{"gui"};
  StdGuiRender::ExtState ext{};

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    install_recording_driver();
    r = new StdGuiRender::BufferedRenderer;
    r->extStateLocation[0] = &ext;
  }
  void TearDown() override
  {
    // A test may leave its chunk open, or stop at a failed assertion inside one, so it is closed
    // before the renderer goes.
    if (r->isInChunk) r->endChunk();
    delete r;
    StdGuiRender::gui_driver = saved;
    hooks.restore();
  }
  void makeBuffer(int quads, int extra = 0)
  {
    // A failed ASSERT returns from this helper only, not from the test, and then no shader is set.
    ASSERT_TRUE(r->createBuffer(0, StdGuiRender::stdgui_channels, StdGuiRender::STDGUI_CHANNEL_COUNT, quads, extra, "gui"));
    r->setBufAndShader(0, &shader);
  }
  // Opens a chunk with the standard starting records.
  void begin(float w = 256, float h = 256)
  {
    r->beginChunk();
    r->viewports.push_back(Point4(0, 0, w, h));
    r->guiStates.push_back(r->quadCache.current);
    ASSERT_TRUE(r->appendExtState(0));
  }
  void play(int chunk = 0)
  {
    calls.clear();
    r->renderChunk(chunk, 256, 256);
  }
};

// Quads of 4 vertices at integer pixel rectangles, in vertex units as the identity transform makes them.
inline std::vector<StdGuiRender::GuiVertex> rect_quads(int n, int x0, int y0, int size = 4, int step = 8)
{
  std::vector<StdGuiRender::GuiVertex> v(size_t(n) * 4);
  StdGuiRender::GuiVertexTransform t;
  for (int q = 0; q < n; q++)
  {
    // x wraps after 2048 pixels and y moves down one step. With the default step a row takes 256
    // quads: quad 255 is at x0 + 2040, quad 256 back at x0 and y0 + 8. The default size of 4
    // leaves gaps, so neighbours don't overlap.
    const float x = float(x0 + (q * step) % 2048), y = float(y0 + (q * step) / 2048 * step);
    const float px[4][2] = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
    for (int i = 0; i < 4; i++)
    {
      v[q * 4 + i] = {};
      v[q * 4 + i].setPos(t, px[i][0], px[i][1]);
      v[q * 4 + i].color = E3DCOLOR(0xFFFFFFFFu);
      v[q * 4 + i].tc1u = v[q * 4 + i].tc1v = 1;
    }
  }
  return v;
}
} // namespace gui_test
