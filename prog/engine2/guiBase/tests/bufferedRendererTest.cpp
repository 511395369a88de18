// The quad cache and the buffered renderer on the recording driver: layer merging, splits of large batches
// and counts, buffer reuse across frames, overflow, commands and playback.
#include "guiRecording.h"

#include <drv3d/vestaFrameNo.h>

#include <chrono>
#include <future>
#include <stdlib.h>

using namespace StdGuiRender;
using namespace gui_test;
using vesta_test::CheckCapture;

namespace
{
// One call to the cache: a pixel box, drawn with one texture. The test tables list them in drawing
// order, which decides the layers they fall into.
struct Batch
{
  int tex;
  int x0, y0, x1, y1; // pixels
  int quads = 1;
};

LayerParams with_tex(int tex)
{
  LayerParams p;
  p.texId = tex;
  return p;
}

// Files each batch as quads of its box; the box list of the batch is its pixel rectangle in vertex units.
void add(QuadCache &c, const Batch &b)
{
  // Supplies complete vertices; the loop below replaces only their positions, so all quads of a
  // batch lie on the same box.
  std::vector<GuiVertex> v = rect_quads(b.quads, b.x0, b.y0, b.x1 - b.x0, 0);
  for (int q = 0; q < b.quads; q++)
  {
    GuiVertexTransform t;
    v[q * 4 + 0].setPos(t, (float)b.x0, (float)b.y0);
    v[q * 4 + 1].setPos(t, (float)b.x1, (float)b.y0);
    v[q * 4 + 2].setPos(t, (float)b.x1, (float)b.y1);
    v[q * 4 + 3].setPos(t, (float)b.x0, (float)b.y1);
  }
  c.addQuads(with_tex(b.tex), v.data(), b.quads);
}
} // namespace

// A batch looks back from the last layer for one with equal parameters and may not pass a layer it
// overlaps. In the fifth row the last batch overlaps nothing and joins the very first layer,
// giving "1:4". In the sixth it lies over the box of texture 2, so it stops there and joins the
// third layer.
TEST_F(RendererTest, LayersMergeByParametersAndOverlap)
{
  struct Case
  {
    const char *name;
    std::vector<Batch> batches;
    std::vector<std::string> drawn; // "tex:triangles" per draw element, in order
  } cases[] = {
      {"equal textures apart from a batch that overlaps neither share a layer",
       {{1, 0, 0, 10, 10}, {2, 20, 0, 30, 10}, {1, 40, 0, 50, 10}},
       {"1:4", "2:2"}},
      {"an overlap with the middle batch starts a layer after it",
       {{1, 0, 0, 10, 10}, {2, 20, 0, 30, 10}, {1, 25, 5, 35, 15}},
       {"1:2", "2:2", "1:2"}},
      {"touching edges do not overlap", {{1, 0, 0, 10, 10}, {2, 10, 0, 20, 10}, {1, 20, 0, 30, 10}}, {"1:4", "2:2"}},
      {"the last layer takes an equal batch whatever it overlaps", {{1, 0, 0, 10, 10}, {1, 5, 5, 15, 15}}, {"1:4"}},
      {"the earliest equal layer that no later drawing overlaps",
       {{1, 0, 0, 10, 10}, {2, 20, 0, 30, 10}, {1, 25, 5, 35, 15}, {3, 80, 0, 90, 10}, {1, 0, 20, 5, 25}},
       {"1:4", "2:2", "1:2", "3:2"}},
      {"the walk stops at the first overlap and keeps the equal layer after it",
       {{1, 0, 0, 10, 10}, {2, 20, 0, 30, 10}, {1, 25, 5, 35, 15}, {3, 80, 0, 90, 10}, {1, 22, 0, 24, 5}},
       {"1:2", "2:2", "1:4", "3:2"}},
      {"an overlap at the last layer stops the walk at once",
       {{1, 0, 0, 10, 10}, {2, 0, 0, 10, 10}, {1, 5, 5, 15, 15}},
       {"1:2", "2:2", "1:2"}},
  };
  makeBuffer(64);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty frame, so the elements compared below are its own.
    r->resetBuffers();
    begin();
    for (const Batch &b : c.batches) add(r->quadCache, b);
    r->quadCache.flush();
    r->endChunk();
    std::vector<std::string> drawn;
    // One quad is two triangles, so "1:4" stands for two quads merged into one draw with texture
    // 1.
    for (const DrawElem &e : r->elems)
      drawn.push_back(std::to_string(r->guiStates[e.guiState].params.texId) + ":" + std::to_string(e.primCount));
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(r->quadCache.layerCount(), 0);
  }
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(RendererTest, PlaybackSendsOnlyChangedStatesAndDrawsInOrder)
{
  makeBuffer(64);
  r->resetBuffers();
  begin(100, 50);
  add(r->quadCache, {1, 0, 0, 10, 10});
  add(r->quadCache, {2, 20, 0, 30, 10});
  add(r->quadCache, {1, 40, 0, 50, 10});
  // Set after all quads were added, yet tex2=9 appears in both draws, because the attributes are
  // read when the cache is flushed.
  r->quadCache.current.fontAttr.tex2Id = 9; // the state recorded at flush carries the current attributes
  r->quadCache.flush();
  r->endChunk();
  r->targetOrigin = Point2(10, 20);
  r->targetScale = Point2(2, 2);
  play();
  // The view is the 100 x 50 target scaled by 2 and moved to (10, 20). The ch digits mark which
  // states changed: all of them for the first draw, only the middle one for the second. The second
  // draw starts at index 12, behind two quads of 6 indices.
  const std::vector<std::string> want = {
      "setview 10 20 200 100", "states gui vp=0,0,100,50 tex=1 tex2=9 ch=111",
      "setvsrc 0 vb0 16",      "setind ib1",
      "drawind 4 0 4 0",       "states gui vp=0,0,100,50 tex=2 tex2=9 ch=010",
      "setvsrc 0 vb0 16",      "setind ib1",
      "drawind 4 12 2 0",      "cleanup gui",
  };
  EXPECT_EQ(calls, want);
}

TEST_F(RendererTest, FontAttributesAloneDoNotSeparateLayers)
{
  makeBuffer(64);
  r->resetBuffers();
  begin();
  LayerParams p = with_tex(3);
  std::vector<GuiVertex> a = rect_quads(1, 0, 0), b = rect_quads(1, 100, 100);
  r->quadCache.current.fontAttr.tex2Id = 4;
  r->quadCache.addQuads(p, a.data(), 1);
  r->quadCache.current.fontAttr.tex2Id = 5;
  r->quadCache.current.fontAttr.writeToZ = 1;
  r->quadCache.addQuads(p, b.data(), 1);
  EXPECT_EQ(r->quadCache.layerCount(), 1);
  r->quadCache.flush();
  r->endChunk();
  ASSERT_EQ(r->elems.size(), 1u);
  // Both quads share one layer, so the values set last apply to the first quad as well.
  EXPECT_EQ(r->guiStates[r->elems[0].guiState].fontAttr.tex2Id, 5);
}

TEST_F(RendererTest, ParameterEquality)
{
  struct Case
  {
    const char *name;
    void (*change)(LayerParams &);
    bool equal;
  } cases[] = {
      {"texture", [](LayerParams &p) { p.texId = 7; }, false},
      {"second texture", [](LayerParams &p) { p.texId2 = 7; }, false},
      {"blend mode", [](LayerParams &p) { p.blendMode = 1; }, false},
      {"mask texture", [](LayerParams &p) { p.maskTexId = 2; }, false},
      {"mask matrix without a mask", [](LayerParams &p) { p.maskTm0[2] = 5; }, true},
      {"colour matrix flagged identity", [](LayerParams &p) { p.colorMatrix.m[0][0] = 2; }, true},
      {"colour matrix", [](LayerParams &p) { p.colorMatrix.m[0][0] = 2, p.colorMatrixIsIdentity = false; }, false},
      {"effect colour outside effect layers", [](LayerParams &p) { p.fontFxColor = E3DCOLOR(0xFF0000FFu); }, true},
      {"effect layer", [](LayerParams &p) { p.isFontFxLayer = true; }, false},
  };
  for (const Case &c : cases)
  {
    LayerParams a, b;
    c.change(b);
    EXPECT_EQ(a.cmpEq(b), c.equal) << c.name;
    // Compared both ways round, since an equality that looked at the flags of only one side would
    // pass the first check alone.
    EXPECT_EQ(b.cmpEq(a), c.equal) << c.name;
  }
  // Within effect layers the texture and blend mode do not count; the effect fields do.
  LayerParams fa, fb;
  fa.isFontFxLayer = fb.isFontFxLayer = true;
  fb.texId = 8, fb.blendMode = 1;
  EXPECT_TRUE(fa.cmpEq(fb));
  fb.fontFxOfsY = 1;
  EXPECT_FALSE(fa.cmpEq(fb));
  LayerParams ma, mb;
  // The same kind of matrix change that is ignored without a mask counts here, because both blocks
  // have a mask texture.
  ma.maskTexId = mb.maskTexId = 3;
  mb.maskTm1[0] = 0.5f;
  EXPECT_FALSE(ma.cmpEq(mb));
}

TEST_F(RendererTest, LargeBatchIsSplitIntoLayerSizedParts)
{
  makeBuffer(4096);
  r->resetBuffers();
  begin();
  std::vector<GuiVertex> v = rect_quads(2000, 0, 0);
  // A batch past the layer size once looped for ever: the watchdog turns a hang into a failure.
  auto done = std::async(std::launch::async,
                         [&]
                         {
                           r->quadCache.addQuads(with_tex(1), v.data(), 2000);
                           r->quadCache.flush();
                         });
  // The destructor of a future from std::async waits for its task, so returning from the test
  // would hang as well. Only ending the process gets out.
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
  {
    fprintf(stderr, "2000 quads in one batch did not finish in 10 s\n");
    abort();
  }
  r->endChunk();
  std::vector<int> counts;
  for (const DrawElem &e : r->elems) counts.push_back(e.primCount);
  // 2000 quads go out as 512 + 512 + 512 + 464, and each quad is two triangles.
  EXPECT_EQ(counts, (std::vector<int>{1024, 1024, 1024, 928}));
  ASSERT_FALSE(r->elems.empty());
  EXPECT_EQ(r->buffers[0].vUsed, 8000);
  // The quads arrive whole and in order.
  EXPECT_EQ(memcmp(made[0]->bytes.data(), v.data(), v.size() * sizeof(GuiVertex)), 0);
  // The last part starts behind 1536 quads of 6 indices, at index 9216.
  EXPECT_EQ(r->elems.back().firstIndex, 3 * 6 * 512);
}

TEST_F(RendererTest, CountsAreSplitBelowSixteenBits)
{
  makeBuffer(70000);
  r->resetBuffers();
  begin();
  std::vector<GuiVertex> v = rect_quads(70000, 0, 0);
  ASSERT_TRUE(r->copyQuads(v.data(), 70000));
  r->drawPrims(DrawElem::QUADS, 70000);
  // Faces: 70,000 triangles over 3 vertices each would overflow; two triangles reuse the quads' space.
  r->endChunk();
  play();
  // 140000 triangles are cut at 65534, an even number, so no quad is torn between two draws. The
  // second draw starts at index 65534 * 3 = 196602, and the last one has 140000 - 2 * 65534 = 8932
  // left.
  const std::vector<std::string> want = {"drawind 4 0 65534 0", "drawind 4 196602 65534 0", "drawind 4 393204 8932 0"};
  EXPECT_EQ(calls_with("drawind"), want);
  int total = 0;
  for (const DrawElem &e : r->elems) total += e.primCount;
  EXPECT_EQ(total, 140000);
}

TEST_F(RendererTest, FacesAndLineStripsAreSplitToo)
{
  makeBuffer(70000, 0);
  r->resetBuffers();
  begin();
  const int faces = 70000;
  std::vector<GuiVertex> v(3);
  std::vector<int32_t> ind(size_t(faces) * 3, 0);
  // All faces use the same three vertices, so only the indices and the face count are large.
  for (int f = 0; f < faces; f++) ind[f * 3 + 1] = 1, ind[f * 3 + 2] = 2;
  r->copyFaces(v.data(), 3, ind.data(), faces);
  r->drawPrims(DrawElem::LINE_STRIP, 70000);
  r->endChunk();
  play();
  // Single triangles need no even cut, so the first draw takes 65535 and leaves 4465.
  const std::vector<std::string> want = {"drawind 4 0 65535 0", "drawind 4 196605 4465 0"};
  EXPECT_EQ(calls_with("drawind"), want);
  // The strip starts at vertex 3, behind the vertices of the faces. A strip of 65535 lines ends on
  // vertex 3 + 65535 = 65538, and the second part starts on that same vertex, so the line has no
  // gap.
  const std::vector<std::string> strips = {"draw 3 3 65535", "draw 3 65538 4465"};
  EXPECT_EQ(calls_with("draw "), strips);
}

TEST_F(RendererTest, BuffersAreCreatedWithTheirFlags)
{
  ASSERT_TRUE(r->createBuffer(1, stdgui_channels, STDGUI_CHANNEL_COUNT, 10, 4, "stdgui.buf"));
  // 10 quads take 40 vertices of 16 bytes, 640 in all, and 60 indices plus the 4 extra ones take
  // 256 bytes at 4 bytes each.
  EXPECT_EQ(calls, (std::vector<std::string>{"create_vb 640 12 stdgui.buf", "create_ib 256 44"}));
  EXPECT_EQ(r->buffers[1].vCapacity, 40);
  EXPECT_EQ(r->buffers[1].iCapacity, 64);
  EXPECT_EQ(r->buffers[1].stride, 16);
  calls.clear();
  // Buffer number 4 is out of range and must be refused before the driver is asked for anything.
  EXPECT_FALSE(r->createBuffer(4, stdgui_channels, STDGUI_CHANNEL_COUNT, 10, 0, "x"));
  EXPECT_TRUE(calls.empty());
  // The index buffer failing takes the vertex buffer with it.
  failCreate = 2;
  EXPECT_FALSE(r->createBuffer(2, stdgui_channels, STDGUI_CHANNEL_COUNT, 1, 0, "y"));
  EXPECT_EQ(calls, (std::vector<std::string>{"create_vb 64 12 y", "create_ib 24 44", "destroy vb2"}));
  EXPECT_EQ(r->buffers[2].vb, nullptr);
}

TEST_F(RendererTest, HalfFullBuffersAppendAndFullerOnesDiscard)
{
  makeBuffer(10); // 40 vertices, 60 indices
  // The frames build on each other: each one's lock depends on how full the previous ones left the
  // buffer.
  struct Frame
  {
    int quads;
    const char *lock; // the lock of the frame's chunk
    int firstIndex;   // of the frame's element
  } frames[] = {
      {4, "lock vb0 0 0 0x2C", 0},  // 40% used afterwards: kept
      {2, "lock vb0 0 0 0x2C", 24}, // appended behind it; now 60%
      {1, "lock vb0 0 0 0x1C", 0},  // started over with a discard
  };
  for (const Frame &f : frames)
  {
    SCOPED_TRACE(f.firstIndex);
    r->resetBuffers();
    // Cleared before begin(), because starting the chunk is what locks the buffer.
    calls.clear();
    begin();
    EXPECT_EQ(calls_with("lock vb0"), std::vector<std::string>{f.lock});
    std::vector<GuiVertex> v = rect_quads(f.quads, 0, 0);
    ASSERT_TRUE(r->copyQuads(v.data(), f.quads));
    r->drawPrims(DrawElem::QUADS, f.quads);
    r->endChunk();
    ASSERT_EQ(r->elems.size(), 1u);
    // The second frame lies behind 4 quads of 6 indices and starts at 24; after the discard the
    // count begins at 0 again.
    EXPECT_EQ(r->elems[0].firstIndex, f.firstIndex);
  }
  EXPECT_EQ(calls_with("lock ib1"), std::vector<std::string>{"lock ib1 0 0 0x1C"});
}

TEST_F(RendererTest, OverflowIsLoggedOnceEverySixtyFrames)
{
  makeBuffer(4);
  // The frame number is a global shared with other tests, so it is put back after the loop.
  const uint32_t savedFrame = vesta_frame_no;
  // These are 121 frames that all overflow. With one message per 60 frames, numbers 1000, 1060 and
  // 1120 report, which makes 3.
  for (uint32_t frame = 0; frame <= 120; frame++)
  {
    vesta_frame_no = 1000 + frame;
    r->resetBuffers();
    begin();
    std::vector<GuiVertex> v = rect_quads(3, 0, 0);
    EXPECT_TRUE(r->copyQuads(v.data(), 3));
    EXPECT_FALSE(r->copyQuads(v.data(), 3)) << "past the capacity the batch is dropped";
    r->drawPrims(DrawElem::QUADS, 3);
    r->endChunk();
  }
  vesta_frame_no = savedFrame;
  // Room for 4 quads is 16 vertices. The first batch uses 12, the second would need 24 and is
  // dropped whole.
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "StdGuiRender: vertex buffer fullfilled v:12 i:18 +v:12 +i:0"), 3);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "fullfilled"), 3);
}

TEST_F(RendererTest, UnlockedBufferTakesNothing)
{
  makeBuffer(8);
  r->resetBuffers();
  // The first buffer made is the vertex buffer. When its lock fails the chunk still opens, but
  // each path that writes vertices has to cope with a null pointer.
  made[0]->failLock = true;
  begin();
  EXPECT_EQ(r->buffers[0].vertices, nullptr);
  std::vector<GuiVertex> v = rect_quads(1, 0, 0);
  EXPECT_FALSE(r->copyQuads(v.data(), 1));
  r->quadCache.addQuads(with_tex(1), v.data(), 1);
  r->quadCache.flush();
  r->endChunk();
  EXPECT_TRUE(r->elems.empty());
  EXPECT_EQ(calls_with("unlock"), std::vector<std::string>{}) << "nothing was locked";
}

TEST_F(RendererTest, ImmediateCommands)
{
  EXPECT_EQ(r->execCommandImmediate(5, Point2(1, 2), Point2(3, 4)), -1) << "no render callback";
  // Static, so that the lambda can store into it without a capture.
  static CallBackState seen;
  r->renderCallback = [](CallBackState &s)
  {
    seen = s;
    if (s.command == 6) s.value = 77;
  };
  r->callbackValue = 11;
  // The callback left the value at 11, the default handed to it, and the result is then -1 rather
  // than 11. For command 6 it wrote 77, which is returned.
  EXPECT_EQ(r->execCommandImmediate(5, Point2(1, 2), Point2(3, 4)), -1) << "the value left unchanged";
  // An immediate command runs outside playback, so there is no current state to hand over.
  EXPECT_EQ(seen.guiState, nullptr);
  EXPECT_EQ(seen.value, 11);
  EXPECT_EQ(seen.pos, Point2(1, 2));
  EXPECT_EQ(seen.size, Point2(3, 4));
  EXPECT_EQ(r->execCommandImmediate(6, Point2(), Point2()), 77);
}

TEST_F(RendererTest, RecordedCommandsRunAtPlaybackAndResetTheStates)
{
  makeBuffer(8);
  r->resetBuffers();
  begin();
  static std::vector<std::string> ran;
  // The list is static and would otherwise keep entries if the test were repeated in one process.
  ran.clear();
  r->renderCallback = [](CallBackState &s)
  { ran.push_back("render " + std::to_string(s.command) + " " + std::to_string(s.value)); };
  r->callbackValue = 3;
  std::vector<GuiVertex> v = rect_quads(2, 0, 0);
  r->copyQuads(v.data(), 1);
  r->drawPrims(DrawElem::QUADS, 1);
  r->execCommand(
      40, Point2(5, 6), Point2(7, 8),
      [](CallBackState &s)
      {
        ran.push_back("own " + std::to_string(s.command) + " " + std::to_string(s.value) + " " + std::to_string((int)s.pos.x) +
                      std::to_string((int)s.size.y) + (s.guiState ? " state" : ""));
      },
      9);
  // Without a callback of its own the command goes to the renderer's callback, with the renderer's
  // value 3 instead of the 0 passed here.
  r->execCommand(41, Point2(), Point2(), nullptr, 0);
  r->copyQuads(v.data() + 4, 1);
  r->drawPrims(DrawElem::QUADS, 1);
  r->endChunk();
  play();
  // "58" is the x of the position, 5, followed by the height of the size, 8. Both commands run at
  // playback, in the order recorded.
  EXPECT_EQ(ran, (std::vector<std::string>{"own 40 9 58 state", "render 41 3"}));
  // The draw after the commands keeps the state it had, and sets everything again.
  EXPECT_EQ(calls_with("states"), (std::vector<std::string>{"states gui vp=0,0,256,256 tex=-1 tex2=-1 ch=111",
                                                            "states gui vp=0,0,256,256 tex=-1 tex2=-1 ch=111"}));
  // Each command takes a parameter slot and a copy of the state before it.
  EXPECT_EQ(r->elems.back().extState, r->elems.front().extState + 4);
}

TEST_F(RendererTest, ElementsWithoutStatesAreNeitherRecordedNorPlayed)
{
  makeBuffer(8);
  r->resetBuffers();
  // The chunk is opened directly rather than through the begin() helper, so that no viewport or
  // states have been recorded yet.
  r->beginChunk();
  std::vector<GuiVertex> v = rect_quads(1, 0, 0);
  ASSERT_TRUE(r->copyQuads(v.data(), 1));
  r->drawPrims(DrawElem::QUADS, 1); // no viewport, state or extended state yet
  EXPECT_TRUE(r->elems.empty());
  EXPECT_EQ(CheckCapture::asserts.size(), 1u);
  r->viewports.push_back(Point4(0, 0, 8, 8));
  r->guiStates.push_back(GuiState{});
  r->extStates.push_back(ExtState{});
  r->drawPrims(DrawElem::QUADS, 1);
  DrawElem broken = r->elems[0];
  // The copies are damaged in different ways: one has a negative index, the other points at state
  // 5 while only one exists. They are inserted at the front, so playback has to skip them and
  // still reach the valid element.
  broken.viewport = -1;
  r->elems.insert(r->elems.begin(), broken);
  broken.viewport = 0, broken.guiState = 5;
  r->elems.insert(r->elems.begin(), broken);
  r->endChunk();
  play();
  EXPECT_EQ(calls_with("drawind").size(), 1u) << "only the whole element";
}

TEST_F(RendererTest, ExtendedStateComesFromTheBufferLocation)
{
  ext.f[0] = 5;
  ASSERT_TRUE(r->appendExtState(0));
  EXPECT_EQ(r->extStates.back().f[0], 5);
  EXPECT_FALSE(r->appendExtState(1)) << "buffer 1 has no location";
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "buffer 1 has no extended state location"), 1);
  // The refused call must not leave an entry behind, since elements refer to extended states by
  // index.
  EXPECT_EQ(r->extStates.size(), 1u);
  ExtState other{};
  other.f[3] = 2;
  r->extStateLocation[1] = &other;
  ASSERT_TRUE(r->appendExtState(1));
  EXPECT_EQ(r->extStates.back().f[3], 2);
}

TEST_F(RendererTest, BufferAndShaderSelection)
{
  makeBuffer(4);
  RecShader other("other");
  r->setBufAndShader(0, &other);
  EXPECT_EQ(r->currentShaderId, 1);
  r->setBufAndShader(0, &shader);
  // Selecting a shader that is already registered finds its old number and does not add it again.
  EXPECT_EQ(r->currentShaderId, 0);
  EXPECT_EQ(r->shaders.size(), 2u);
  r->setBufAndShader(4, &shader);
  // An unusable choice clears both numbers, so a later draw cannot combine a new buffer with the
  // previous shader.
  EXPECT_EQ(r->currentBufferId, -1);
  EXPECT_EQ(r->currentShaderId, -1);
  r->setBufAndShader(0, nullptr);
  EXPECT_EQ(r->currentBufferId, -1);
  // Sixteen shaders fit the element's four bits; the seventeenth is refused.
  std::vector<RecShader *> many;
  for (int i = 0; i < 15; i++)
  {
    many.push_back(new RecShader("s" + std::to_string(i)));
    r->setBufAndShader(0, many.back());
    // Two shaders are registered already, so i = 13 takes the last number, 15, and i = 14 is the
    // one refused.
    EXPECT_EQ(r->currentShaderId, i + 2 < 16 ? i + 2 : -1) << i;
  }
  EXPECT_EQ(r->shaders.size(), 16u);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "more than 16 GUI shaders"), 1);
  for (RecShader *s : many) delete s;
}

TEST_F(RendererTest, ChunksPlayTheirOwnElements)
{
  makeBuffer(8);
  r->resetBuffers();
  std::vector<GuiVertex> v = rect_quads(2, 0, 0);
  begin();
  r->copyQuads(v.data(), 1);
  r->drawPrims(DrawElem::QUADS, 1);
  r->endChunk();
  // The plain beginChunk() returns the number of the new chunk. The second one goes on with the
  // states recorded for the first.
  EXPECT_EQ(r->beginChunk(), 1);
  r->copyQuads(v.data() + 4, 1);
  r->drawPrims(DrawElem::QUADS, 1);
  r->endChunk();
  play(1);
  // The second chunk's quad follows the 6 indices of the first, and nothing of the first chunk is
  // drawn.
  EXPECT_EQ(calls_with("drawind"), std::vector<std::string>{"drawind 4 6 2 0"});
  // Numbers past the last chunk and below zero are ignored without a single driver call.
  play(2);
  EXPECT_TRUE(calls.empty());
  play(-1);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RendererTest, InvertedBatchBoxOverlapsNothing)
{
  makeBuffer(64);
  r->resetBuffers();
  begin();
  add(r->quadCache, {1, 0, 0, 10, 10});
  add(r->quadCache, {2, 0, 0, 10, 10});
  std::vector<GuiVertex> v = rect_quads(1, 0, 0);
  // Drawn over both earlier batches, but with its corners swapped it blocks nothing and joins the first layer.
  r->quadCache.addQuads(with_tex(1), IBBox2(IPoint2(40, 40), IPoint2(0, 0)), v.data(), 1);
  EXPECT_EQ(r->quadCache.layerCount(), 2);
  EXPECT_EQ(r->quadCache.layer(0).quads->count, 2u);
  r->quadCache.flush();
  r->endChunk();
}

TEST_F(RendererTest, FacesPastTheCapacityAreDroppedAndLogged)
{
  makeBuffer(1); // 4 vertices, 6 indices
  r->resetBuffers();
  begin();
  GuiVertex v[3] = {};
  const int32_t ind[9] = {0, 1, 2, 0, 2, 1, 1, 2, 0};
  // The three vertices would fit into the four available, but 9 indices exceed the 6, so nothing
  // of the batch is taken.
  r->copyFaces(v, 3, ind, 3); // 9 indices
  EXPECT_TRUE(r->elems.empty());
  r->copyFaces(v, 3, ind, 1);
  r->copyFaces(v, 3, ind, 1); // one vertex left: dropped, and not logged again this frame
  r->endChunk();
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "StdGuiRender: vertex buffer fullfilled v:0 i:0 +v:3 +i:9"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_WARN, "fullfilled"), 1);
  ASSERT_EQ(r->elems.size(), 1u);
  EXPECT_EQ(r->elems[0].primCount, 1);
  // The buffer holds 6 indices of 4 bytes, and the 12 bytes compared next are the three of the
  // accepted face.
  EXPECT_EQ(made[1]->bytes.size(), 24u);
  EXPECT_EQ(memcmp(made[1]->bytes.data(), ind, 12), 0) << "indices stay relative to the batch";
}
