// Replayed draws of the built-in debug program on the software driver with validation: the pass a draw
// opens, the viewport's y-flip, blending, scissors, the render area of an oversized viewport and depth,
// read back by pixel; and the calls the graphics state flush records, the same in every execution mode.
#include "drawFrames.h"
#include <gtest/gtest.h>
#include <vestaTest/checkCapture.h>
#include <algorithm>
#include <stdlib.h>

using namespace drv3d_vulkan;
using namespace draw_test;
using Lines = std::vector<std::string>;

namespace
{
// Equal channels, so it reads the same in RGB and BGR order, dominant() gives '-' for it, and it
// matches none of the quad colours.
constexpr uint32_t CLEAR = 0x202020;

// The parameter is the execution mode handed to DrawFrames::up. gtest makes a new fixture for each
// run, so no frame set is carried over from one test to the next.
struct Drawing : ::testing::TestWithParam<uint32_t>
{
  DrawFrames f;
  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    // The skip returns before up(). TearDown still runs after a skip or a failed assertion here,
    // so down() has to cope with a frame set that never came up.
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    ASSERT_TRUE(f.up(GetParam()));
  }
  void TearDown() override
  {
    // expectClean() comes after down(), so what teardown itself causes is judged too.
    f.down();
    f.env.oracle.expectClean();
  }
};

bool near_rgb(uint32_t got, uint32_t want, int tolerance)
{
  // Compares the bytes at shifts 0, 8 and 16; the top byte does not count. The casts to int
  // matter: 0x7F - 0x80 has to be -1, not a wrapped unsigned value. With tolerance 2, 0x7F0080
  // still matches 0x80007F.
  for (int s = 0; s < 24; s += 8)
    if (abs((int)((got >> s) & 0xFF) - (int)((want >> s) & 0xFF)) > tolerance)
      return false;
  return true;
}

// Which channel dominates a pixel: 'r', 'g', 'b' or '-' for none.
char dominant(uint32_t rgb)
{
  // The leader must exceed both others by more than 60, so at most one branch can hold: 200, 100,
  // 90 gives 'r', while 160, 100, 90 gives '-'.
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  if (r > g + 60 && r > b + 60)
    return 'r';
  if (g > r + 60 && g > b + 60)
    return 'g';
  if (b > r + 60 && b > g + 60)
    return 'b';
  return '-';
}

// An upright triangle, apex red at the top, green bottom left, blue bottom right; drawn without any
// pass begun, so the draw opens its own.
std::vector<uint32_t> draw_upright_triangle(DrawFrames &f)
{
  f.setVertices({{0.f, 0.9f, 0.f, bgra(0xFF0000)}, {-0.9f, -0.9f, 0.f, bgra(0x00FF00)}, {0.9f, -0.9f, 0.f, bgra(0x0000FF)}});
  f.targetSwapchain(CLEAR, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(plain_state()));
  f.draw(0, 3);
  f.finishFrame();
  return f.allPixels();
}
} // namespace

TEST_P(Drawing, AnUprightTriangleKeepsItsCornersWhereClipSpacePutsThem)
{
  draw_upright_triangle(f);
  // Clip space y runs up: the apex is near the top rows, the base near the bottom rows.
  EXPECT_EQ(f.pixel(W / 2, 0), CLEAR);
  // The probes lie just inside the corners. In a 96x64 target H * 12 / 100 is row 7, whose centre
  // is at clip y 0.77; that is (0.77 + 0.9) / 1.8, over 90 per cent, of the way from base to apex,
  // so red dominates. The multiplication comes first because the integer quotient 12 / 100 is 0.
  EXPECT_EQ(dominant(f.pixel(W / 2, H * 12 / 100)), 'r') << std::hex << f.pixel(W / 2, H * 12 / 100);
  EXPECT_EQ(dominant(f.pixel(W * 10 / 100, H * 92 / 100)), 'g') << std::hex << f.pixel(W * 10 / 100, H * 92 / 100);
  EXPECT_EQ(dominant(f.pixel(W * 90 / 100, H * 92 / 100)), 'b') << std::hex << f.pixel(W * 90 / 100, H * 92 / 100);
  EXPECT_EQ(f.pixel(2, 2), CLEAR);
  EXPECT_EQ(f.pixel(W - 3, 2), CLEAR);
  EXPECT_EQ(f.pixel(W / 2, H - 1), CLEAR);
  // The draw opened a pass over the viewport after ending whatever came before.
  const Lines lines = DrawFrames::drawLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "vkCmdBeginRenderPass area=0,0 " + std::to_string(W) + "x" + std::to_string(H) + " clears=0");
  // Without the AMD extension the y origin moves to the bottom and the height is negative.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
              "vkCmdSetViewport 0 1 0 " + std::to_string(H) + " " + std::to_string(W) + " -" + std::to_string(H) + " 0 1"),
    lines.end());
}

TEST_P(Drawing, AlphaBlendingMixesWithTheTarget)
{
  shaders::RenderState rs = plain_state();
  rs.blendEnable = 1;
  rs.srcBlend = 5; // source alpha
  rs.dstBlend = 6; // one minus source alpha
  rs.blendOp = 1;
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0xFF0000, 0x80));
  f.setVertices(v);
  // A pure blue target keeps the two shares in separate channels: red 255 * 128 / 255 = 128 =
  // 0x80, blue 255 * 127 / 255 = 127 = 0x7F, hence 0x80007F. The tolerance of 2 leaves room for
  // rounding.
  f.targetSwapchain(0x0000FF, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(rs));
  f.draw(0, 6);
  f.finishFrame();
  // 128/255 of red over 127/255 of blue.
  EXPECT_TRUE(near_rgb(f.pixel(W / 2, H / 2), 0x80007F, 2)) << std::hex << f.pixel(W / 2, H / 2);
  EXPECT_TRUE(near_rgb(f.pixel(1, 1), 0x80007F, 2)) << std::hex << f.pixel(1, 1);
}

TEST_P(Drawing, AScissorSurvivesAViewportChange)
{
  shaders::RenderState rs = plain_state();
  rs.scissorEnable = 1;
  std::vector<Vertex> v;
  // Both quads fill clip space and differ in colour, so a green pixel proves that the second draw
  // reached it.
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0xFF0000));
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0x00FF00));
  f.setVertices(v);
  f.targetSwapchain(CLEAR, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(rs));
  // Offset and extent: columns 16 to 47 and rows 8 to 23 may be written.
  f.ctx->recordCommand(CmdSetScissorRect{{{16, 8}, {32, 16}}});
  f.draw(0, 6);
  // Inside the pass's area: the pass stays open, and the scissor must stay too.
  f.viewport(8, 4, W - 8, H - 4);
  f.draw(6, 6);
  f.finishFrame();
  EXPECT_EQ(f.pixel(20, 10), 0x00FF00u);
  EXPECT_EQ(f.pixel(47, 23), 0x00FF00u);
  EXPECT_EQ(f.pixel(48, 24), CLEAR);
  // Inside the second viewport but outside the scissor: it would be green had the viewport change
  // put the scissor back to the viewport.
  EXPECT_EQ(f.pixel(W - 4, H - 4), CLEAR);
  EXPECT_EQ(f.pixel(10, 30), CLEAR);
}

TEST_P(Drawing, ANegativeScissorOffsetIsClampedToTheTarget)
{
  shaders::RenderState rs = plain_state();
  rs.scissorEnable = 1;
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0xFF0000));
  f.setVertices(v);
  f.targetSwapchain(CLEAR, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(rs));
  // Vulkan takes no negative scissor offset. Cutting the rectangle at 0 must shorten it too: -16 +
  // 48 leaves 32 columns, -8 + 24 leaves 16 rows.
  f.ctx->recordCommand(CmdSetScissorRect{{{-16, -8}, {48, 24}}});
  f.draw(0, 6);
  f.finishFrame();
  EXPECT_EQ(f.pixel(0, 0), 0xFF0000u);
  EXPECT_EQ(f.pixel(31, 15), 0xFF0000u);
  // Would be red if the offset were raised to 0 with the extent kept at 48x24.
  EXPECT_EQ(f.pixel(32, 15), CLEAR);
  EXPECT_EQ(f.pixel(31, 16), CLEAR);
  const Lines lines = DrawFrames::drawLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "vkCmdSetScissor 0 1 0 0 32 16"), lines.end());
}

TEST_P(Drawing, AViewportBeyondTheTargetsOpensAPassClampedToThem)
{
  Device &dev = f.env.dev;
  ImageInfo ii;
  ii.width = 1920;
  ii.height = 1080;
  ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ii.format.setIndex(0);
  Image *img = dev.createImage(ii);
  ASSERT_NE(img, nullptr);
  Buffer *out = dev.createBuffer(1920 * 1080 * 4, DeviceMemoryClass::HOST_RESIDENT_HOST_READ_ONLY_BUFFER, 1, false, false);
  ASSERT_NE(out, nullptr);
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0xFF0000));
  f.setVertices(v);
  f.ctx->recordCommand(CmdClearColorTexture{img, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, colour_of(CLEAR)});
  f.targetImage(img);
  // Reaches to 4100 by 4050. The pass area has to end at the image: 1920 - 100 = 1820 wide and
  // 1080 - 50 = 1030 high.
  f.viewport(100, 50, 4000, 4000);
  f.bindDebugProgram(f.renderState(plain_state()));
  f.draw(0, 6);
  // Row length and image height stay 0, which Vulkan reads as tightly packed, so pixel (x, y) is
  // at byte (y * 1920 + x) * 4 of the buffer.
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {1920, 1080, 1};
  // The copy is recorded here by hand, before the present, because finishFrame() would fill the
  // capture buffer, which is sized for W x H pixels.
  f.ctx->copyImageToHostCopyBuffer(img, out, 1, &region);
  f.ctx->present();
  f.ctx->wait();
  const Lines lines = DrawFrames::drawLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "vkCmdBeginRenderPass area=100,50 1820x1030 clears=0");
  // Has to come between the wait and the first read, so that the CPU sees the GPU's writes in
  // memory that is not host coherent.
  out->markNonCoherentRange(0, out->desc.blockSize, false);
  auto at = [&](uint32_t x, uint32_t y) {
    uint32_t p;
    memcpy(&p, out->getMappedOffset(out->getCurrentDiscardOffset() + (y * 1920 + x) * 4), 4);
    return p & 0xFFFFFF; // BGRA bytes read as 0xAARRGGBB
  };
  EXPECT_EQ(at(99, 49), CLEAR);
  EXPECT_EQ(at(100, 50), 0xFF0000u);
  EXPECT_EQ(at(1919, 1079), 0xFF0000u);
  f.ctx->destroyBuffer(out);
  f.ctx->destroyImage(img);
}

TEST_P(Drawing, DepthTestsOnlyWithADepthAttachment)
{
  shaders::RenderState rs = plain_state();
  rs.depthTest = 1;
  rs.depthWrite = 1;
  rs.depthFunc = 4; // less or equal
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.2f, bgra(0x00FF00)); // near
  add_quad(v, -1.f, -1.f, 0.f, 1.f, 0.8f, bgra(0xFF0000)); // far, left half
  f.setVertices(v);
  const shaders::DriverRenderStateId id = f.renderState(rs);
  Image *depthImage = f.depthImage();
  ASSERT_NE(depthImage, nullptr);
  for (bool depth : {true, false})
  {
    // Slot 0 is the colour target and slot 8 is depth. images[0] stays null because the
    // swapchain's colour image is asked for through the fourth argument of setFramebuffer.
    Image *images[9] = {};
    ImageViewState views[9];
    views[0].setFormat(f.target->getFormat());
    views[0].setRenderTarget(true);
    if (depth)
    {
      images[8] = depthImage;
      FormatStore df;
      df.setIndex(DrawFrames::DEPTH_FORMAT);
      views[8].setFormat(df);
      views[8].setRenderTarget(true);
    }
    f.ctx->setFramebuffer(images, views, false, 1, false);
    E3DCOLOR colors[8];
    for (E3DCOLOR &c : colors)
      c = E3DCOLOR(0xFF000000u | CLEAR);
    // Depth is cleared just when there is an attachment, to 1.0, so the near quad at 0.2 passes
    // and then rejects the far one: 0.8 <= 0.2 is false.
    f.ctx->beginPass({0, 0, (uint32_t)W, (uint32_t)H, 0.f, 1.f}, (uint32_t)CLEAR_COLOR | (depth ? (uint32_t)CLEAR_DEPTH : 0u), colors, 1.f, 0);
    f.viewport(0, 0, W, H);
    f.bindDebugProgram(id);
    f.draw(0, 6);
    f.draw(6, 6);
    f.finishFrame();
    // With depth the far quad loses; without an attachment there is no test, and the later draw wins.
    EXPECT_EQ(f.pixel(W / 4, H / 2), depth ? 0x00FF00u : 0xFF0000u) << "depth " << depth;
    // Column 72 of 96 lies in the right half, which the far quad does not reach, so it is green in
    // both rounds.
    EXPECT_EQ(f.pixel(W * 3 / 4, H / 2), 0x00FF00u) << "depth " << depth;
  }
  f.ctx->destroyImage(depthImage);
}

TEST_P(Drawing, ASecondIdenticalDrawRecordsOnlyTheDraw)
{
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0xFF0000));
  f.setVertices(v);
  f.targetSwapchain(CLEAR, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(plain_state()));
  f.draw(0, 6);
  // Set again to what they hold: nothing to record.
  f.viewport(0, 0, W, H);
  f.ctx->recordCommand(CmdSetVertexBuffer{0, BufferRef{f.vertices, 0, DrawFrames::MAX_VERTICES * sizeof(Vertex)}, 0});
  f.draw(0, 6);
  f.finishFrame();
  const Lines lines = DrawFrames::drawLines();
  // An empty list means two draws with nothing between them. between_draws() gives a placeholder
  // line when there is no second draw, so a lost draw fails here.
  EXPECT_EQ(between_draws(lines), Lines{});
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "vkCmdDraw 6 1 0 0"), 2);
}

// A state change between two draws records only the dynamic state it changed.
TEST_P(Drawing, AStateChangeRecordsOnlyTheChangedDynamicState)
{
  shaders::RenderState scissored = plain_state();
  scissored.scissorEnable = 1;
  // Its source factor is the blend constant, so a change of the constant has to reach the command
  // buffer: 0xFF00FF00, full alpha and green, is recorded as 0 1 0 1. The last case makes the same
  // change under the plain state and expects no line.
  shaders::RenderState constantBlend = plain_state();
  constantBlend.blendEnable = 1;
  constantBlend.srcBlend = 14; // blend constant
  constantBlend.dstBlend = 1;  // zero
  constantBlend.blendOp = 1;
  // A null state means plain_state(). The lambdas capture nothing, so they convert to function
  // pointers. The expected viewports are flipped: one at y 4 of height 60 is recorded with y 4 +
  // 60 = 64 and height -60. In the second case the viewport reaches to 104 by 68, past the 96x64
  // pass, so a new pass opens with its area cut to 88x60, while the scissor and the viewport keep
  // their size of 96x64.
  struct Case
  {
    const char *name;
    const shaders::RenderState *state;
    void (*change)(DrawFrames &);
    Lines expected;
  } cases[] = {
    {"viewport, scissor following it", nullptr, [](DrawFrames &d) { d.viewport(8, 4, W - 8, H - 4); },
      {"vkCmdSetScissor 0 1 8 4 88 60", "vkCmdSetViewport 0 1 8 64 88 -60 0 1"}},
    {"viewport leaving the pass's area", nullptr, [](DrawFrames &d) { d.viewport(8, 4, W, H); },
      {"vkCmdEndRenderPass", "vkCmdBeginRenderPass area=8,4 88x60 clears=0", "vkCmdSetScissor 0 1 8 4 96 64",
        "vkCmdSetViewport 0 1 8 68 96 -64 0 1"}},
    {"viewport with the scissor on", &scissored, [](DrawFrames &d) { d.viewport(8, 4, W - 8, H - 4); },
      {"vkCmdSetViewport 0 1 8 64 88 -60 0 1"}},
    {"scissor rectangle", &scissored, [](DrawFrames &d) { d.ctx->recordCommand(CmdSetScissorRect{{{1, 2}, {30, 20}}}); },
      {"vkCmdSetScissor 0 1 1 2 30 20"}},
    {"blend constant", &constantBlend, [](DrawFrames &d) { d.ctx->recordCommand(CmdSetBlendConstantFactor{E3DCOLOR(0xFF00FF00)}); },
      {"vkCmdSetBlendConstants 0 1 0 1"}},
    {"blend constant without a variant using it", nullptr,
      [](DrawFrames &d) { d.ctx->recordCommand(CmdSetBlendConstantFactor{E3DCOLOR(0xFF00FF00)}); }, {}},
  };
  for (const Case &c : cases)
  {
    std::vector<Vertex> v;
    add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.f, bgra(0xFFFFFF));
    f.setVertices(v);
    f.targetSwapchain(CLEAR, false);
    f.viewport(0, 0, W, H);
    f.bindDebugProgram(f.renderState(c.state ? *c.state : plain_state()));
    // Gives the first draw a known rectangle, the full target, so that a scissor line between the
    // draws can come only from the case's change.
    if (c.state == &scissored)
      f.ctx->recordCommand(CmdSetScissorRect{{{0, 0}, {W, H}}});
    f.draw(0, 6);
    c.change(f);
    f.draw(0, 6);
    f.finishFrame();
    EXPECT_EQ(between_draws(DrawFrames::drawLines()), c.expected) << c.name;
  }
}

// With a depth attachment every variant sets depth bias dynamically: the constant one scaled by 50000.
TEST_P(Drawing, DepthBiasIsRecordedScaledWithADepthAttachment)
{
  shaders::RenderState rs = plain_state();
  rs.depthTest = 1;
  rs.depthFunc = 8; // always
  // 0.0001 * 50000 = 5 is the constant factor expected below; the slope bias goes through unscaled
  // as 0.5.
  rs.depthBias = 0.0001f;
  rs.slopeDepthBias = 0.5f;
  Image *depthImage = f.depthImage();
  ASSERT_NE(depthImage, nullptr);
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 1.f, 1.f, 0.5f, bgra(0xFF0000));
  f.setVertices(v);
  Image *images[9] = {};
  ImageViewState views[9];
  views[0].setFormat(f.target->getFormat());
  views[0].setRenderTarget(true);
  images[8] = depthImage;
  FormatStore df;
  df.setIndex(DrawFrames::DEPTH_FORMAT);
  views[8].setFormat(df);
  views[8].setRenderTarget(true);
  f.ctx->setFramebuffer(images, views, false, 1, false);
  E3DCOLOR colors[8] = {};
  f.ctx->beginPass({0, 0, (uint32_t)W, (uint32_t)H, 0.f, 1.f}, (uint32_t)CLEAR_COLOR | (uint32_t)CLEAR_DEPTH, colors, 1.f, 0);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(rs));
  f.draw(0, 6);
  f.finishFrame();
  const Lines lines = DrawFrames::drawLines();
  // Constant, clamp, slope. num() keeps six digits, so a float product just off 5 still reads 5.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "vkCmdSetDepthBias 5 0 0.5"), lines.end());
  EXPECT_EQ(f.pixel(W / 2, H / 2), 0xFF0000u);
  f.ctx->destroyImage(depthImage);
}

// User data takes stream 0 (and the index buffer) for one draw; the regular draw after it binds the
// regular buffers again.
TEST_P(Drawing, UserDataDrawsLendStreamZeroAndTheIndexBuffer)
{
  Buffer *indices = f.env.dev.createBuffer(256, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
  ASSERT_TRUE(indices && indices->hasMappedMemory());
  // The same indices twice: at 0 for the regular index buffer, at 64 for the user range.
  const uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
  // Six 16-bit indices take 12 bytes, so the copies fill bytes 0 to 11 and 64 to 75, both within
  // the 128 bytes marked below.
  for (uint32_t at : {0u, 64u})
    memcpy(indices->getMappedOffset(indices->getCurrentDiscardOffset() + at), quadIndices, sizeof(quadIndices));
  indices->markNonCoherentRange(0, 128, true);
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 0.f, 1.f, 0.f, bgra(0xFF0000));   // 0..5: left half, regular
  add_quad(v, 0.f, 0.f, 1.f, 1.f, 0.f, bgra(0x00FF00));     // 6..11: top right, user data
  for (const Vertex &p : {Vertex{0.f, -1.f, 0.f, bgra(0x0000FF)}, Vertex{1.f, -1.f, 0.f, bgra(0x0000FF)},
         Vertex{1.f, 0.f, 0.f, bgra(0x0000FF)}, Vertex{0.f, 0.f, 0.f, bgra(0x0000FF)}})
    v.push_back(p);                                          // 12..15: bottom right, indexed user data
  f.setVertices(v);
  f.targetSwapchain(CLEAR, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(plain_state()));
  f.ctx->recordCommand(CmdSetIndexBuffer{BufferRef{indices, 0, 256}, VK_INDEX_TYPE_UINT16});
  f.draw(0, 6);
  // The vertex range starts at 6 * 16 = 96 bytes, the offset the log is searched for below.
  f.ctx->recordCommand(
    CmdDrawUserData{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 6, (uint32_t)sizeof(Vertex), {f.vertices, 6 * sizeof(Vertex), 6 * sizeof(Vertex)}});
  // The vertices start at 12 * 16 = 192 bytes, so index 0 means vertex 12. The indices come from
  // the copy at 64, which tells this bind from the regular one at 0.
  f.ctx->recordCommand(CmdDrawIndexedUserData{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 6, (uint32_t)sizeof(Vertex),
    {f.vertices, 12 * sizeof(Vertex), 4 * sizeof(Vertex)}, {indices, 64, sizeof(quadIndices)}});
  // Regular again: the left quad once more through the index buffer.
  f.ctx->recordCommand(CmdDrawIndexed{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 3, 0, 0, 1});
  f.finishFrame();
  EXPECT_EQ(f.pixel(W / 4, H / 2), 0xFF0000u);
  EXPECT_EQ(f.pixel(W * 3 / 4, H / 4), 0x00FF00u);
  EXPECT_EQ(f.pixel(W * 3 / 4, H * 3 / 4), 0x0000FFu);
  const Lines lines = DrawFrames::drawLines();
  auto count = [&](const std::string &prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
  };
  // Stream 0: regular, user range, user range, regular; indices: regular, user range (16-bit), regular.
  EXPECT_EQ(count("vkCmdBindVertexBuffers"), 4);
  EXPECT_EQ(count("vkCmdBindIndexBuffer"), 3);
  // Matches the start and the end of a line and so ignores the buffer name between them. The size
  // test keeps l.size() - tail.size() from wrapping on a short line.
  auto bindsAt = [&](const char *prefix, const std::string &tail) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
      return l.rfind(prefix, 0) == 0 && l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
    });
  };
  EXPECT_EQ(bindsAt("vkCmdBindVertexBuffers", "+0]"), 2);
  EXPECT_EQ(bindsAt("vkCmdBindVertexBuffers", "+96]"), 1);
  EXPECT_EQ(bindsAt("vkCmdBindVertexBuffers", "+192]"), 1);
  EXPECT_EQ(bindsAt("vkCmdBindIndexBuffer", "+0 0"), 2);
  EXPECT_EQ(bindsAt("vkCmdBindIndexBuffer", "+64 0"), 1);
  f.ctx->destroyBuffer(indices);
}

TEST_P(Drawing, IndirectDrawsReadTheirArgumentsAtTheRecordedOffset)
{
  Buffer *args = f.env.dev.createBuffer(256, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
  Buffer *indices = f.env.dev.createBuffer(64, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
  ASSERT_TRUE(args && indices && args->hasMappedMemory() && indices->hasMappedMemory());
  const uint16_t quadIndices[6] = {0, 1, 2, 0, 2, 3};
  memcpy(indices->getMappedOffset(indices->getCurrentDiscardOffset()), quadIndices, sizeof(quadIndices));
  indices->markNonCoherentRange(0, 64, true);
  // A non-indexed draw of the left quad at 16, an indexed one of the right quad (vertex offset 6) at 64.
  const VkDrawIndirectCommand plain = {6, 1, 0, 0};
  // Six indices, one instance, first index 0, vertex offset 6: indices 0 to 3 pick vertices 6 to
  // 9, the green corners. Without the offset the draw would use the red quad's vertices.
  const VkDrawIndexedIndirectCommand indexed = {6, 1, 0, 6, 0};
  uint8_t *a = args->getMappedOffset(args->getCurrentDiscardOffset());
  // The filler has to go in before the commands. With it a read at another offset finds no usable
  // draw, rather than zeros that would quietly draw nothing.
  memset(a, 0xEE, 256);
  memcpy(a + 16, &plain, sizeof(plain));
  memcpy(a + 64, &indexed, sizeof(indexed));
  args->markNonCoherentRange(0, 256, true);
  std::vector<Vertex> v;
  add_quad(v, -1.f, -1.f, 0.f, 1.f, 0.f, bgra(0xFF0000));
  for (const Vertex &p : {Vertex{0.f, -1.f, 0.f, bgra(0x00FF00)}, Vertex{1.f, -1.f, 0.f, bgra(0x00FF00)},
         Vertex{1.f, 1.f, 0.f, bgra(0x00FF00)}, Vertex{0.f, 1.f, 0.f, bgra(0x00FF00)}})
    v.push_back(p);
  f.setVertices(v);
  f.targetSwapchain(CLEAR, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(plain_state()));
  f.ctx->recordCommand(CmdSetIndexBuffer{BufferRef{indices, 0, 64}, VK_INDEX_TYPE_UINT16});
  f.ctx->recordCommand(CmdDrawIndirect{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 1, BufferRef{args, 0, 256}, 16, 16});
  f.ctx->recordCommand(CmdDrawIndexedIndirect{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 1, BufferRef{args, 0, 256}, 64, 20});
  f.finishFrame();
  // The entry list in drawCalls.h has no indirect draws, so the pixels have to show that both ran.
  EXPECT_EQ(f.pixel(W / 4, H / 2), 0xFF0000u);
  EXPECT_EQ(f.pixel(W * 3 / 4, H / 2), 0x00FF00u);
  f.ctx->destroyBuffer(args);
  f.ctx->destroyBuffer(indices);
}

TEST_P(Drawing, AnAdjacencyTopologyWithoutAGeometryStageIsReportedAndDrawn)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  // This topology takes six vertices per triangle, with the corners at positions 0, 2 and 4: apex,
  // right and left here.
  f.setVertices({{0.f, 0.9f, 0.f, bgra(0xFF0000)}, {-0.9f, -0.9f, 0.f, bgra(0xFF0000)}, {0.9f, -0.9f, 0.f, bgra(0xFF0000)},
    {0.f, 0.9f, 0.f, bgra(0xFF0000)}, {-0.9f, -0.9f, 0.f, bgra(0xFF0000)}, {0.9f, -0.9f, 0.f, bgra(0xFF0000)}});
  f.targetSwapchain(CLEAR, false);
  f.viewport(0, 0, W, H);
  f.bindDebugProgram(f.renderState(plain_state()));
  f.ctx->recordCommand(CmdDraw{VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY, 0, 6, 0, 1});
  f.finishFrame();
  // Has to follow finishFrame(), whose wait gives the modes that replay later time to log their
  // message while the hooks are in place.
  hooks.restore();
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR,
              "Invalid primitive topology 8 for draw call encountered. Geometry stage active no, Tessellation stage active no."),
    1);
  const Lines lines = DrawFrames::drawLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "vkCmdDraw 6 1 0 0"), lines.end());
}

// The mode number becomes the suffix of the test name, which has to be unique for each value.
INSTANTIATE_TEST_SUITE_P(Modes, Drawing,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &i) { return std::to_string(i.param); });

// The same frame in the three modes: the same pixels and the same calls.
TEST(DrawingModes, EveryModeGivesTheSamePixelsAndCalls)
{
  VESTA_REQUIRE_VULKAN();
  if (!getenv("DISPLAY"))
    GTEST_SKIP() << "no X display (run under xvfb-run)";
  std::vector<std::vector<uint32_t>> pixels;
  std::vector<Lines> calls;
  for (uint32_t mode : {DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
         DeviceContext::EXECUTION_MODE_THREADED})
  {
    // Each mode gets a frame set of its own. down() has to run before the next up(), because
    // draw_real holds the pointers of one device.
    DrawFrames f;
    ASSERT_TRUE(f.up(mode));
    // Drops the lines logged during start-up, so the comparison covers the frame alone.
    call_log.take();
    pixels.push_back(draw_upright_triangle(f));
    // The recorded commands and their submission; pooled objects are created when each mode first needs them.
    Lines recorded;
    for (const std::string &l : call_log.take())
      if (l.rfind("vkCreate", 0) != 0)
        recorded.push_back(l);
    calls.push_back(recorded);
    f.down();
    f.env.oracle.expectClean();
  }
  // Three empty logs would compare equal below.
  ASSERT_FALSE(calls[0].empty());
  for (size_t i = 1; i < pixels.size(); ++i)
  {
    // Round 0, the immediate mode, is the reference; i is the position in the list of modes, not
    // the mode's value.
    EXPECT_EQ(pixels[i], pixels[0]) << "mode " << i;
    EXPECT_EQ(calls[i], calls[0]) << "mode " << i;
  }
}
