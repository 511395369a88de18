// The GUI context on the recording driver: state changes that flush the local cache and those that do not,
// the viewport stack, chunk and frame failures, raw drawing and the basic primitives' quads.
#include "guiRecording.h"

#include <kernel/vestaLog.h>

#include <math.h>
#include <functional>

using namespace StdGuiRender;
using namespace gui_test;
using vesta_test::CheckCapture;

namespace
{
// Runs against a fresh GuiContext for each test: SetUp puts the recording driver in place before
// the context is made, so its buffer creation is recorded too. TearDown undoes this in reverse:
// the context goes first, then the driver table, then the check hooks.
struct ContextTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  // Copied while the fixture is constructed, which gtest does before SetUp, so it still holds the
  // table from before install_recording_driver.
  GuiDriverCalls saved = gui_driver;
  RecShader shader{"gui"};
  GuiContext *ctx = nullptr;

  void SetUp() override
  {
    CheckCapture::clear();
    hooks.install();
    install_recording_driver();
    ctx = new GuiContext;
    ASSERT_TRUE(ctx->createBuffer(0, &shader, 256, 64, "gui"));
    ctx->setTarget(256, 256);
  }
  void TearDown() override
  {
    // A test may end, or stop at a failed ASSERT, with its chunk still open. The pushed viewports
    // are popped until restore_viewport returns false at the base one, and the chunk is then
    // closed before the context is deleted.
    if (ctx->isInRender)
    {
      while (ctx->restore_viewport()) {}
      ctx->endChunk();
    }
    delete ctx;
    gui_driver = saved;
    hooks.restore();
  }
  // A negative result means that no chunk was opened. ASSERT leaves this helper, not the calling
  // test, so a test goes on after a failure here.
  void begin() { ASSERT_GE(ctx->beginChunk(), 0); }
  // The corners of a cached quad in pixels, in stored order.
  std::vector<Point2> cached(int quad) const
  {
    // Four vertices to a quad. The cast holds only while the current buffer has the GuiVertex
    // format; with the 12-byte buffer further down the offsets would be wrong.
    const GuiVertex *v = (const GuiVertex *)ctx->qCache + quad * 4;
    std::vector<Point2> p;
    // Positions are stored in quarter pixels, so a px of 40 reads back as 10.
    for (int i = 0; i < 4; i++) p.push_back(Point2(v[i].px / 4.f, v[i].py / 4.f));
    return p;
  }
  // What the identity transform makes of the corners.
  static std::vector<Point2> quantised(std::vector<Point2> p)
  {
    // Expected corners go through the same setPos rounding as the drawn ones. Values that are not
    // whole quarters, such as 0.7071, can then be compared exactly, without a tolerance.
    GuiVertexTransform t;
    for (Point2 &q : p)
    {
      GuiVertex v{};
      v.setPos(t, q);
      q = Point2(v.px / 4.f, v.py / 4.f);
    }
    return p;
  }
  // Reserves n quads in the local cache and zeroes them. The tests use it as the plainest way to
  // make a reservation, since a pending state change takes effect at the next reservation and not
  // when the setter is called.
  void fillQuads(int n)
  {
    GuiVertex *v = ctx->qCacheAllocT<GuiVertex>(n);
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 4 * n; i++) v[i] = GuiVertex{};
  }
};

TEST_F(ContextTest, OpaqueColourBlendsOnlyOnceATextureWasSet)
{
  ctx->defaultState();
  // Blending follows the colour's alpha while no texture has been set: 255 turns it off and 254 is
  // enough to turn it on.
  ctx->set_color(E3DCOLOR(10, 20, 30, 255));
  EXPECT_EQ(ctx->get_alpha_blend(), 0);
  ctx->set_color(E3DCOLOR(10, 20, 30, 254));
  EXPECT_EQ(ctx->get_alpha_blend(), 1);
  ctx->set_color(E3DCOLOR(10, 20, 30, 255));
  EXPECT_EQ(ctx->get_alpha_blend(), 0);
  ctx->set_textures(5, -1, false);
  EXPECT_EQ(ctx->texMode[0], 0);
  // The same opaque colour that gave 0 above now gives 1, because texMode[0] has been set by a
  // texture.
  ctx->set_color(E3DCOLOR(10, 20, 30, 255));
  EXPECT_EQ(ctx->get_alpha_blend(), 1);

  // No quad is reserved in this test, so nothing consumes the change bits and they are cleared by
  // hand before each check.
  ctx->changed = 0;
  ctx->set_textures(5, -1, false);
  EXPECT_EQ(ctx->changed, 0) << "the same texture again changes nothing";
  ctx->set_textures(5, 7, false);
  EXPECT_EQ(ctx->changed, GuiContext::GUI_STATE_CHANGED) << "the second texture counts";
  ctx->changed = 0;
  // With the last argument true the first id goes to fontTexId and texId falls back to -1, so the
  // two kinds of texture never stand in the same slot.
  ctx->set_textures(9, -1, true);
  EXPECT_EQ(ctx->state.params.fontTexId, 9);
  EXPECT_EQ(ctx->state.params.texId, -1);
  EXPECT_EQ(ctx->texMode[0], 1);
  EXPECT_EQ(ctx->texMode[1], 0);
  EXPECT_EQ(ctx->changed, GuiContext::GUI_STATE_CHANGED);
}

TEST_F(ContextTest, StateChangesFlushTheLocalCacheOnlyWhenTheyChangeSomething)
{
  const float user[4] = {1, 2, 3, 4};
  TMatrix4 grey = TMatrix4::IDENT;
  // One changed element is enough to make the matrix differ from the identity.
  grey[0][0] = 0.5f;
  struct Case
  {
    const char *name;
    std::function<void(GuiContext &)> change;
    // True if the quad cached before the change has to leave the cache, because it must still be
    // drawn with the old state.
    bool flushes;
  } cases[] = {
      {"another opaque colour", [](GuiContext &c) { c.set_color(E3DCOLOR(255, 0, 0)); }, false},
      {"a translucent colour", [](GuiContext &c) { c.set_color(E3DCOLOR(255, 0, 0, 100)); }, true},
      {"no texture again", [](GuiContext &c) { c.set_textures(-1, -1, false); }, false},
      {"a texture", [](GuiContext &c) { c.set_textures(6, -1, false); }, true},
      {"the same blend mode", [](GuiContext &c) { c.set_alpha_blend(0); }, false},
      {"another blend mode", [](GuiContext &c) { c.set_alpha_blend(3); }, true},
      {"the same mask", [](GuiContext &c) { c.set_mask_texture(-1, Point3(1, 0, 0), Point3(0, 1, 0)); }, false},
      {"a mask", [](GuiContext &c) { c.set_mask_texture(4, Point3(1, 0, 0), Point3(0, 1, 0)); }, true},
      {"the identity colour matrix", [](GuiContext &c) { c.set_picquad_color_matrix(nullptr); }, false},
      {"saturation 1", [](GuiContext &c) { c.set_picquad_color_matrix_saturate(1); }, false},
      {"a colour matrix", [&](GuiContext &c) { c.set_picquad_color_matrix(&grey); }, true},
      {"the same user state", [](GuiContext &c) { c.set_user_state(0, (const float *)c.ext.user, 8); }, false},
      {"a user state", [&](GuiContext &c) { c.set_user_state(1, user, 4); }, true},
  };
  // All cases share one chunk, so the recorded state lists keep growing and are compared by size,
  // not by content.
  begin();
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Brings back the same starting state for the next case. The blend mode is set after the
    // colour because set_color may change it as well.
    ctx->set_color(E3DCOLOR(0xFFFFFFFFu));
    ctx->set_textures(-1, -1, false);
    ctx->set_alpha_blend(0);
    ctx->set_mask_texture(-1, Point3(1, 0, 0), Point3(0, 1, 0));
    ctx->set_picquad_color_matrix(nullptr);
    // This quad takes up whatever the reset above changed. Without it, that pending change would
    // be blamed on the case under test.
    fillQuads(1);
    ASSERT_EQ(ctx->qCacheUsed, 1);
    // Read after the first quad, since reserving it may itself have recorded a state.
    const size_t states = ctx->renderer->guiStates.size(), exts = ctx->renderer->extStates.size();
    c.change(*ctx);
    // The setter alone does not move the cached quad; this second reservation does, if the state
    // really changed.
    fillQuads(1);
    // A flush sends the first quad away and leaves the new one, giving 1. Without a flush both are
    // still cached, giving 2.
    EXPECT_EQ(ctx->qCacheUsed, c.flushes ? 1 : 2);
    // The two lists are added up because a case may touch the GUI state or the extended state. The
    // sum must grow exactly when a flush is expected, so a needless record fails the test too.
    EXPECT_EQ(ctx->renderer->guiStates.size() + ctx->renderer->extStates.size() > states + exts, c.flushes);
    // Empties the cache so that the next case starts at zero, which the ASSERT on qCacheUsed
    // relies on.
    ctx->qCacheFlush(true);
  }
}

TEST_F(ContextTest, AReservationThatDoesNotFitFlushesTheCachedQuadsFirst)
{
  begin();
  // The cache has 1024 bytes and a quad takes four 16-byte vertices, so 1024 / 64 = 16 quads fit.
  EXPECT_EQ(ctx->qCacheCap, 16);
  fillQuads(10);
  ASSERT_EQ(ctx->renderer->quadCache.layerCount(), 0);
  // 10 + 16 = 26 does not fit into 16, so the 10 waiting quads become a layer and the new 16 fill
  // the emptied cache.
  fillQuads(16);
  EXPECT_EQ(ctx->qCacheUsed, 16);
  ASSERT_EQ(ctx->renderer->quadCache.layerCount(), 1);
  EXPECT_EQ(ctx->renderer->quadCache.layer(0).quads->count, 10u);

  // More than the cache holds is refused, not written past its end.
  EXPECT_EQ(ctx->qCacheAlloc(17), nullptr);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "17 quads do not fit the local cache of 16"), 1);
  // The refusal comes before any flush: the 16 quads cached earlier are still there.
  EXPECT_EQ(ctx->qCacheUsed, 16);
}

TEST_F(ContextTest, ViewportsSnapToPixelsAndAnEmptyOneRecordsNothing)
{
  begin();
  // Both corners round down: 10.3 and 10.7 give 10, 50.2 and 50.9 give 50. The recorded viewport
  // holds position and size, hence 10, 10, 40, 40.
  ctx->set_viewport(GuiViewPort(10.3f, 10.7f, 50.2f, 50.9f));
  EXPECT_EQ(ctx->get_viewport().leftTop, Point2(10, 10));
  EXPECT_EQ(ctx->get_viewport().rightBottom, Point2(50, 50));
  EXPECT_EQ(ctx->renderer->viewports.back(), Point4(10, 10, 40, 40));

  ctx->set_viewport(GuiViewPort(60, 60, 100, 100)); // outside the current one
  // A new viewport is cut by the current one. 60..100 and 10..50 share nothing, so the result is
  // null, yet it is still pushed and needs its own restore.
  EXPECT_TRUE(ctx->get_viewport().isNull);
  ctx->render_box(0, 0, 256, 256);
  ctx->draw_line(0, 0, 100, 100, 2);
  EXPECT_EQ(ctx->qCacheUsed, 0);
  ASSERT_TRUE(ctx->restore_viewport());
  EXPECT_FALSE(ctx->get_viewport().isNull);
  ctx->render_box(0, 0, 256, 256);
  EXPECT_EQ(ctx->qCacheUsed, 1);
  // The box is still in the local cache at this point, so the restore has to keep it tied to the
  // inner viewport.
  ASSERT_TRUE(ctx->restore_viewport());
  EXPECT_EQ(ctx->get_viewport().rightBottom, Point2(256, 256));
  EXPECT_EQ(ctx->renderer->viewports.back(), Point4(0, 0, 256, 256)) << "the outer viewport is applied again";
  EXPECT_FALSE(ctx->restore_viewport()) << "the base viewport stays";
  ctx->endChunk();
  ASSERT_EQ(ctx->renderer->elems.size(), 1u) << "only the box drawn after the restore";
  // An element refers to its viewport by index. This one must name the 10..50 viewport that was
  // current when the box was drawn, not the outer one restored before the chunk ended.
  EXPECT_EQ(ctx->renderer->viewports[ctx->renderer->elems[0].viewport], Point4(10, 10, 40, 40));
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(ContextTest, UnbalancedViewportsAndASecondFrameAreFatal)
{
  ctx->start_render();
  ctx->set_viewport(GuiViewPort(0, 0, 20, 20));
  ctx->end_render();
  // The capture hooks note a fatal and let the code run on, so the state it leaves behind can be
  // checked.
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "set_viewport/restore_viewport mismatch! left 1 viewports in the stack!");
  // Even after the mismatch the frame is closed and the stack is emptied, including the base
  // viewport, which the message does not count.
  EXPECT_EQ(ctx->currentChunk, -1);
  EXPECT_TRUE(ctx->vpStack.empty());

  CheckCapture::clear();
  // The recorded frame is dropped and the call list emptied, so the counts below belong to the
  // second frame alone.
  ctx->resetFrame();
  calls.clear();
  ctx->start_render();
  const int chunk = ctx->currentChunk;
  // A nested start reports the error and changes nothing else: the chunk number stays, and the box
  // drawn next still lands in the first frame.
  ctx->start_render();
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "you must call StdGuiRender::end_render() before new StdGuiRender::start_render()!");
  EXPECT_EQ(ctx->currentChunk, chunk) << "the open frame goes on";
  ctx->render_box(0, 0, 10, 10);
  ctx->end_render();
  EXPECT_EQ(calls_with("drawind").size(), 1u);
  EXPECT_EQ(calls_with("begin_scene").size(), 1u);
  EXPECT_EQ(calls_with("end_scene").size(), 1u);
  EXPECT_EQ(CheckCapture::fatals.size(), 1u);
}

TEST_F(ContextTest, PlaybackCoversTheWholeTargetAndRestoresTheDriverViewport)
{
  // A driver viewport that differs from the context's 256 by 256 target, so that playback over the
  // target and the later restore can be told apart.
  driverView[0] = 3, driverView[1] = 4, driverView[2] = 50, driverView[3] = 60;
  ctx->start_render();
  ctx->render_box(0, 0, 10, 10);
  // Drops the calls made while recording; what follows comes from playback in end_render.
  calls.clear();
  ctx->end_render();
  std::vector<std::string> views = calls_with("setview");
  // Stops the test here if there are too few entries, since front and back need a non-empty list.
  ASSERT_GE(views.size(), 2u);
  EXPECT_EQ(views.front(), "setview 0 0 256 256");
  EXPECT_EQ(views.back(), "setview 3 4 50 60");
  // The fixture does not itself set driverView, so the test puts the full view back.
  driverView[0] = driverView[1] = 0, driverView[2] = driverView[3] = 256;
}

TEST_F(ContextTest, RawDrawingIsRefusedOutsideARawLayer)
{
  begin();
  GuiVertex v[4] = {};
  const int32_t ind[3] = {0, 1, 2};
  // Outside a raw layer both calls log an error and record no element. They are not fatal, so the
  // same chunk can be used for the raw layer below.
  ctx->draw_faces(v, 3, ind, 1);
  ctx->draw_prims(DrawElem::LINE_STRIP, 2, v, nullptr);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "draw_faces requires raw_layer clause"), 1);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "draw_prim requires raw_layer clause"), 1);
  EXPECT_TRUE(ctx->renderer->elems.empty());

  ctx->start_raw_layer();
  ctx->draw_faces(v, 3, ind, 1);
  ctx->draw_prims(DrawElem::LINE_STRIP, 2, v, nullptr);
  ctx->draw_prims(DrawElem::TRIANGLES, 1, v, nullptr); // only line strips are drawn
  ctx->render_box(0, 0, 4, 4);                          // straight into the buffer, not the quad cache
  ctx->end_raw_layer();
  ctx->endChunk();
  const std::vector<DrawElem> &e = ctx->renderer->elems;
  // Four calls but three elements: the draw_prims call with TRIANGLES is dropped.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].command, DrawElem::TRIANGLES);
  EXPECT_EQ(e[0].primCount, 1);
  EXPECT_EQ(e[1].command, DrawElem::LINE_STRIP);
  EXPECT_EQ(e[1].primCount, 2);
  EXPECT_EQ(e[2].command, DrawElem::TRIANGLES);
  // The box arrives as two triangles of its own, and the quad cache checked below stays without a
  // layer.
  EXPECT_EQ(e[2].primCount, 2);
  EXPECT_EQ(ctx->renderer->quadCache.layerCount(), 0);
}

// Rows of the colour matrices computed in double precision.
void saturate_ref(double s, double m[3][3])
{
  // Added to the weights below at s = 1, these give almost the identity: 0.299 + 0.70099545 =
  // 0.99999545. That misses 1 by more than the test's tolerance, which is why s == 1 is a case of
  // its own.
  const double k[3][3] = {{0.70099545, -0.5870010517, -0.1139943983},
                          {-0.2990041455, 0.413001793, -0.114001594},
                          {-0.2989843443, -0.5869952946, 0.88599996}};
  const double l[3] = {0.299, 0.587, 0.114};
  // At s <= 0 all three rows are the bare weights, so the result is grey. There is no upper clamp:
  // s = 3 gives 0.299 + 3 * 0.70099545 = 2.402 in the first element.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = s <= 0 ? l[j] : s == 1 ? (i == j) : l[j] + k[i][j] * s;
}

// Mixes the identity with the sepia matrix. The strength is clamped to 0..1, so 1.5 and 3 must
// give the same matrix as 1, and -1 the same as 0.
void sepia_ref(double s, double m[3][3])
{
  const double k[3][3] = {{0.393, 0.769, 0.189}, {0.349, 0.686, 0.168}, {0.272, 0.534, 0.131}};
  const double t = s <= 0 ? 0 : s >= 1 ? 1 : s;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = (i == j) * (1 - t) + k[i][j] * t;
}

TEST_F(ContextTest, ColourMatricesMatchTheDoublePrecisionReference)
{
  for (bool sepia : {false, true})
    for (float s : {-1.f, 0.f, 0.25f, 0.5f, 0.75f, 1.f, 1.5f, 3.f})
    {
      SCOPED_TRACE(testing::Message() << (sepia ? "sepia " : "saturate ") << s);
      // Starts from the identity so that neither the values nor the identity flag of the previous
      // strength can make this one pass.
      ctx->set_picquad_color_matrix(nullptr);
      if (sepia)
        ctx->set_picquad_color_matrix_sepia(s);
      else
        ctx->set_picquad_color_matrix_saturate(s);
      double want[3][3];
      sepia ? sepia_ref(s, want) : saturate_ref(s, want);
      const LayerParams &p = ctx->state.params;
      // The two effects are neutral at opposite ends: sepia at 0 and below, saturation at exactly
      // 1.
      const bool identity = sepia ? s <= 0 : s == 1;
      EXPECT_EQ(p.colorMatrixIsIdentity, identity);
      for (int i = 0; i < 3; i++)
      {
        for (int j = 0; j < 3; j++) EXPECT_NEAR(p.colorMatrix[i][j], want[i][j], 1e-6) << i << "," << j;
        // The fourth column and the last row stay those of the identity, so alpha is neither
        // changed nor mixed into the colours.
        EXPECT_EQ(p.colorMatrix[i][3], 0.f);
      }
      EXPECT_EQ(p.colorMatrix.row(3), Point4(0, 0, 0, 1));
    }
  // The published rows are rounded to four places.
  ctx->set_picquad_color_matrix_saturate(0.5f);
  // 0.299 + 0.5 * 0.70099545 = 0.6494977, which is within 1e-5 of the rounded 0.6495.
  EXPECT_NEAR(ctx->state.params.colorMatrix[0][0], 0.6495, 1e-5);
  EXPECT_NEAR(ctx->state.params.colorMatrix[0][1], 0.2935, 1e-5);
  EXPECT_NEAR(ctx->state.params.colorMatrix[0][2], 0.057, 1e-5);
  ctx->set_picquad_color_matrix_sepia(0.5f);
  // Half identity and half sepia: 0.5 * 1 + 0.5 * 0.393 = 0.6965. Off the diagonal only the sepia
  // half is left, as in 0.769 / 2 = 0.3845.
  EXPECT_NEAR(ctx->state.params.colorMatrix[0][0], 0.6965, 1e-5);
  EXPECT_NEAR(ctx->state.params.colorMatrix[0][1], 0.3845, 1e-5);
  EXPECT_NEAR(ctx->state.params.colorMatrix[0][2], 0.0945, 1e-5);
}

TEST_F(ContextTest, PrimitivesWriteTheirQuadsCornerByCorner)
{
  using P = std::vector<Point2>;
  // Corners run left top, right top, right bottom, left bottom, the order in which boxes are
  // stored.
  auto box = [](float l, float t, float r, float b) { return P{Point2(l, t), Point2(r, t), Point2(r, b), Point2(l, b)}; };
  // A width of 2 puts the edges 1 pixel from the centre line. Along a 45 degree normal that is
  // 0.7071 in x and in y, giving (d, -d) and (-d, d) at the start point.
  const float d = 0.70710678f;
  struct Case
  {
    const char *name;
    std::function<void(GuiContext &)> draw;
    // An empty list means that nothing may be cached. The frame of 20 by 10 with thickness 2 has
    // full-width top and bottom bars and sides from y 2 to 8, so its corners are not covered
    // twice.
    std::vector<P> quads;
  } cases[] = {
      {"a box given backwards", [](GuiContext &c) { c.render_box(10, 10, 0, 0); }, {box(0, 0, 10, 10)}},
      {"a box left of the viewport", [](GuiContext &c) { c.render_box(-20, 0, -10, 10); }, {}},
      {"a box touching the left edge", [](GuiContext &c) { c.render_box(-10, 0, 0, 10); }, {box(-10, 0, 0, 10)}},
      {"a horizontal line", [](GuiContext &c) { c.draw_line(0, 0, 10, 0, 2); }, {box(0, -1, 10, 1)}},
      {"a vertical line", [](GuiContext &c) { c.draw_line(5, 0, 5, 10, 2); }, {box(4, 0, 6, 10)}},
      {"a line of width 0", [](GuiContext &c) { c.draw_line(0, 0, 10, 10, 0); }, {}},
      {"a diagonal line",
       [](GuiContext &c) { c.draw_line(0, 0, 10, 10, 2); },
       {P{Point2(d, -d), Point2(-d, d), Point2(10 - d, 10 + d), Point2(10 + d, 10 - d)}}},
      {"a frame of thickness 0", [](GuiContext &c) { c.render_frame(0, 0, 20, 20, 0); }, {}},
      {"a frame",
       [](GuiContext &c) { c.render_frame(0, 0, 20, 10, 2); },
       {box(0, 0, 20, 2), box(0, 8, 20, 10), box(0, 2, 2, 8), box(18, 2, 20, 8)}},
      {"a solid frame of thickness 0", [](GuiContext &c) { c.solid_frame(0, 0, 20, 10, 0, 0xFF102030u, 0xFFFFFFFFu); },
       {box(0, 0, 20, 10)}},
      {"a plain rectangle", [](GuiContext &c) { c.render_rect_t(10, 0, 0, 10, Point2(0, 0), Point2(1, 1)); }, {box(0, 0, 10, 10)}},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    begin();
    c.draw(*ctx);
    // Must be an ASSERT: with fewer quads than expected, cached would read slots that were not
    // written.
    ASSERT_EQ(ctx->qCacheUsed, (int)c.quads.size());
    for (size_t q = 0; q < c.quads.size(); q++) EXPECT_EQ(cached((int)q), quantised(c.quads[q])) << "quad " << q;
    // Closing the chunk empties the local cache, so the next case counts its quads from zero.
    ctx->endChunk();
    ctx->resetFrame();
  }
}

TEST_F(ContextTest, TexturedRectanglesMirrorWhenGivenBackwards)
{
  begin();
  ctx->set_color(E3DCOLOR(1, 2, 3, 255));
  ctx->render_rect(0, 0, 10, 10, Point2(0, 0), Point2(1, 0), Point2(0, 1));
  const GuiVertex *v = (const GuiVertex *)ctx->qCache;
  EXPECT_EQ(v[0].tc1u, 1) << "without a texture a plain box";
  EXPECT_EQ(v[0].color.u, E3DCOLOR(1, 2, 3, 255).u);
  // Sends the untextured box away, so the two textured quads below start at vertex 0 of the cache.
  ctx->qCacheFlush(true);

  ctx->set_textures(4, -1, false);
  // x runs from 10 to 0, so the corners are put back in order and u is swapped instead: the left
  // top corner gets u = 1, stored as 4096.
  ctx->render_rect_t(10, 0, 0, 10, Point2(0, 0), Point2(1, 1));
  // Here y is given backwards. The texture starts at u 0.5 and runs 0.25 across and 0.5 down, so u
  // goes from 2048 to 3072, and the top edge gets v = 2048 while the bottom gets 0.
  ctx->render_rect(0, 10, 10, 0, Point2(0.5f, 0), Point2(0.25f, 0), Point2(0, 0.5f));
  ASSERT_EQ(ctx->qCacheUsed, 2);
  v = (const GuiVertex *)ctx->qCache;
  // Texture coordinates are stored with 4096 for 1.0. The first four entries belong to the first
  // rectangle, the last four to the second.
  const int u[8] = {4096, 0, 0, 4096, 2048, 3072, 3072, 2048}, w[8] = {0, 0, 4096, 4096, 2048, 2048, 0, 0};
  for (int i = 0; i < 8; i++)
  {
    EXPECT_EQ(v[i].tc0u, u[i]) << i;
    EXPECT_EQ(v[i].tc0v, w[i]) << i;
    EXPECT_EQ(v[i].tc1u, 0) << i;
  }
  EXPECT_EQ(cached(0), quantised({Point2(0, 0), Point2(10, 0), Point2(10, 10), Point2(0, 10)}));
}
} // namespace

namespace
{
TEST_F(ContextTest, ViewportsSnapToRealPixelsAtTheTargetsScale)
{
  struct Case
  {
    const char *name;
    Point2 scale; // logical to real
    GuiViewPort in;
    // Expected corners in logical units, after rounding down in real pixels and scaling back.
    Point2 lt, rb;
    bool empty;
  } cases[] = {
      {"scale 1", Point2(1, 1), GuiViewPort(10.3f, 10.7f, 50.2f, 50.9f), Point2(10, 10), Point2(50, 50), false},
      {"given backwards", Point2(1, 1), GuiViewPort(50.2f, 50.9f, 10.3f, 10.7f), Point2(10, 10), Point2(50, 50), false},
      {"scale 2: half pixels", Point2(2, 2), GuiViewPort(10.3f, 10.7f, 50.2f, 50.9f), Point2(10, 10.5f), Point2(50, 50.5f),
       false},
      {"scale 4 across, 1 down", Point2(4, 1), GuiViewPort(1.3f, 1.3f, 2.6f, 2.6f), Point2(1.25f, 1), Point2(2.5f, 2), false},
      {"narrower than a real pixel", Point2(1, 1), GuiViewPort(10.2f, 10, 10.8f, 20), Point2(0, 0), Point2(0, 0), true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    begin();
    // Both factors are set for each case and must stay reciprocal, as snapping goes to real pixels
    // with one and back with the other.
    ctx->l2rScale = c.scale;
    ctx->r2lScale = Point2(1 / c.scale.x, 1 / c.scale.y);
    // At scale 2, 10.7 becomes 21.4, drops to 21 and returns as 10.5. At scale 4, 1.3 becomes 5.2,
    // drops to 5 and returns as 1.25.
    ctx->set_viewport(c.in);
    EXPECT_EQ(ctx->get_viewport().isNull, c.empty);
    // For 10.2..10.8 both sides drop to 10, the width is 0 and the viewport becomes null with its
    // corners at zero.
    EXPECT_EQ(ctx->get_viewport().leftTop, c.lt);
    EXPECT_EQ(ctx->get_viewport().rightBottom, c.rb);
    ctx->render_box(0, 0, 256, 256);
    EXPECT_EQ(ctx->qCacheUsed, c.empty ? 0 : 1);
    ASSERT_TRUE(ctx->restore_viewport());
    ctx->endChunk();
    ctx->resetFrame();
  }
}

TEST_F(ContextTest, PrimitivesAreCulledBeforeTheViewTransform)
{
  struct Case
  {
    const char *name;
    // Sets the view transform once the chunk is open.
    std::function<void(GuiContext &)> tm;
    float box[4];
    // Whether the box is on the target after the transform, which its own coordinates may not
    // suggest. Shifted by 300, -310..-290 becomes -10..10 and is seen. Turned half way about x =
    // 200, 300..310 becomes 90..100 and comes in, while 10..20 becomes 380..390 and goes out.
    bool drawn;
  } cases[] = {
      {"no transform, inside", [](GuiContext &) {}, {10, 10, 20, 20}, true},
      {"shifted off the right edge", [](GuiContext &c) { c.setViewTm(Point2(1, 0), Point2(0, 1), Point2(300, 0), true); },
       {10, 10, 20, 20}, false},
      {"shifted into view from the left",
       [](GuiContext &c) { c.setViewTm(Point2(1, 0), Point2(0, 1), Point2(300, 0), true); }, {-310, 10, -290, 20}, true},
      {"scaled down twice: far boxes come into view",
       [](GuiContext &c) { c.setViewTm(Point2(0.5f, 0), Point2(0, 0.5f), Point2(0, 0), true); }, {400, 400, 500, 500}, true},
      {"rotated half a turn about (200, 128): a box right of the target comes in",
       [](GuiContext &c) { c.setRotViewTm(200, 128, float(M_PI), 0, false); }, {300, 10, 310, 20}, true},
      {"rotated half a turn about (200, 128): a box inside goes out",
       [](GuiContext &c) { c.setRotViewTm(200, 128, float(M_PI), 0, false); }, {10, 10, 20, 20}, false},
      {"reset again", [](GuiContext &c) { c.setViewTm(Point2(1, 0), Point2(0, 1), Point2(300, 0), true), c.resetViewTm(); },
       {-30, 10, -10, 20}, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    begin();
    c.tm(*ctx);
    ctx->render_box(c.box[0], c.box[1], c.box[2], c.box[3]);
    // The same rectangle as four free corners. Both ways of drawing must agree, so the count is 2
    // or 0 and never 1.
    ctx->render_quad(Point2(c.box[0], c.box[1]), Point2(c.box[0], c.box[3]), Point2(c.box[2], c.box[3]),
                     Point2(c.box[2], c.box[1]), Point2(0, 0), Point2(0, 1), Point2(1, 1), Point2(1, 0));
    EXPECT_EQ(ctx->qCacheUsed, c.drawn ? 2 : 0);
    ctx->endChunk();
    ctx->resetFrame();
  }
}

TEST_F(ContextTest, ExtendedStateIsCopiedFromTheBuffersLocation)
{
  begin();
  const float user[4] = {1, 2, 3, 4};
  ctx->set_user_state(1, user, 4);
  // The new user state is recorded by this reservation, not by set_user_state.
  fillQuads(1);
  ASSERT_FALSE(ctx->renderer->extStates.empty());
  const StdGuiShader::ExtStateLocal &got = *(const StdGuiShader::ExtStateLocal *)&ctx->renderer->extStates.back();
  for (int i = 0; i < 4; i++) EXPECT_EQ(got.user[1][i], user[i]);
  // Recording clears the change bits; otherwise the next reservation would record the same state
  // again.
  EXPECT_EQ(ctx->changed, 0);

  // A second buffer with no location of its own: the change is refused, nothing is copied from nowhere.
  ASSERT_TRUE(ctx->createBuffer(1, &shader, 16, 0, "gui1"));
  ctx->setBuffer(1);
  // Read after the buffer switch, so that only what the next reservation records is counted.
  const size_t exts = ctx->renderer->extStates.size();
  // The quad itself still gets its slot, as fillQuads checks; just the extended state is left out.
  fillQuads(1);
  EXPECT_EQ(ctx->renderer->extStates.size(), exts);
  EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, "buffer 1 has no extended state location"), 1);

  StdGuiShader::ExtStateLocal own;
  own.reset();
  // A marker value found nowhere else. The set_user_state call below passes 1 for the same
  // element, so reading back 42 shows that the record came from this object and not from the
  // context's own copy.
  own.user[0][0] = 42;
  ctx->setExtStateLocation(1, (const ExtState *)&own);
  ctx->set_user_state(0, user, 1); // marks the state changed
  fillQuads(1);
  ASSERT_EQ(ctx->renderer->extStates.size(), exts + 1);
  EXPECT_EQ(((const StdGuiShader::ExtStateLocal *)&ctx->renderer->extStates.back())->user[0][0], 42)
    << "taken from the buffer's location";
  // Leaves buffer 1 while own is still alive. TearDown closes the chunk after own is gone, and
  // must not flush through a location that points to it.
  ctx->setBuffer(0);
}

TEST_F(ContextTest, WithoutFontsAChunkStartsWithNoFont)
{
  // A stale id, so that the -1 below can only come from beginning the chunk.
  ctx->fontId = 3;
  begin();
  EXPECT_EQ(ctx->fontId, -1);
}
} // namespace

namespace
{
// A buffer of 12-byte vertices: position, colour and texture coordinates, no mode pair.
struct NarrowShader final : GuiShader
{
  void channels(const CompiledShaderChannelId *&out, int &count) override
  {
    out = stdgui_channels;
    // Takes the first three entries of the standard channel list, which leaves out the mode pair
    // and makes the vertex 12 bytes instead of 16.
    count = 3;
  }
  void link() override {}
  void cleanup() override {}
  void setStates(const float *, const GuiState &, const ExtState *, bool, bool, bool, ShaderMaterial *, ScriptedShaderElement *,
                 int, int) override
  {
  }
};

TEST_F(ContextTest, PrimitivesRefuseABufferOfAnotherVertexFormat)
{
  NarrowShader narrow;
  ASSERT_TRUE(ctx->createBuffer(1, &narrow, 16, 0, "narrow"));
  begin();
  ctx->setBuffer(1);
  EXPECT_EQ(ctx->qCacheStride, 12);
  // Whole quads only: 1024 / 48 = 21, with the last 16 bytes unused.
  EXPECT_EQ(ctx->qCacheCap, 1024 / 48);
  ctx->render_box(0, 0, 10, 10);
  EXPECT_EQ(ctx->qCacheUsed, 0) << "no GuiVertex is written into 12-byte slots";
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  EXPECT_NE(CheckCapture::asserts[0].msg.find("qCacheStride=12 sizeof(T)=16"), std::string::npos) << CheckCapture::asserts[0].msg;
  EXPECT_NE(ctx->qCacheAlloc(1), nullptr) << "raw slots of the buffer's own format are still handed out";
  // The raw slot was never filled, so it is dropped before switching back; a flush would otherwise
  // carry it into the buffer.
  ctx->qCacheUsed = 0;
  ctx->setBuffer(0);
  ctx->render_box(0, 0, 10, 10);
  EXPECT_EQ(ctx->qCacheUsed, 1);
}

TEST_F(ContextTest, ScreenSizesAreForUseWhileRendering)
{
  ctx->setTarget(320, 200);
  // The assert does not block the answer: the size is returned outside a frame as well.
  EXPECT_EQ(ctx->screen_width(), 320.f);
  EXPECT_EQ(CheckCapture::asserts.size(), 1u) << "outside a frame";
  CheckCapture::clear();
  begin();
  EXPECT_EQ(ctx->screen_size(), Point2(320, 200));
  EXPECT_EQ(ctx->real_screen_height(), 200.f);
  EXPECT_EQ(ctx->logic2real(), Point2(1, 1));
  EXPECT_TRUE(CheckCapture::asserts.empty());
}
} // namespace

namespace
{
TEST_F(ContextTest, DrawingOutsideAChunkReachesNoBuffer)
{
  GuiVertex quad[4] = {};
  begin();
  ctx->endChunk();
  const size_t elems = ctx->renderer->elems.size();
  ctx->render_box(0, 0, 10, 10); // the last frame's viewport is still current
  // The primitive is cached locally even with no chunk open; it is the flush below that throws it
  // away.
  EXPECT_EQ(ctx->qCacheUsed, 1);
  ctx->draw_quads(quad, 1);
  ctx->qCacheFlush(true);
  EXPECT_EQ(ctx->renderer->quadCache.layerCount(), 0);
  EXPECT_EQ(ctx->renderer->elems.size(), elems);
  ctx->resetFrame();
  // Left in the local cache on purpose, for the next chunk to find.
  ctx->render_box(0, 0, 10, 10);
  begin();
  EXPECT_EQ(CheckCapture::asserts.size(), 1u) << "a quad left in the local cache is a caller's error";
  EXPECT_EQ(ctx->qCacheUsed, 0);
  ctx->endChunk();
  EXPECT_TRUE(ctx->renderer->elems.empty()) << "and it is not drawn in the next chunk";
}
} // namespace
