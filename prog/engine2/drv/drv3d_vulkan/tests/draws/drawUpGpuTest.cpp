// Draws from user memory, instanced and indirect draws on the software driver with validation, in every
// execution mode: each frame is compared pixel for pixel with the same geometry drawn from buffers.
#include "drawing/drawFrames.h"
#include <drv3d/d3dDraw.h>
#include <gtest/gtest.h>
#include <stdlib.h>

using namespace drv3d_vulkan;
using namespace draw_test;
using Pixels = std::vector<uint32_t>;

namespace
{
constexpr uint32_t CLEAR = 0x202020;
// Primitive type codes as d3d::draw_up and d3d::drawind_up take them, apart from the Vulkan
// topologies that the context's own draws take. The last test uses 0 and 7, just outside this use,
// as unknown codes.
constexpr int TRIANGLE_LIST = 4, TRIANGLE_STRIP = 5, TRIANGLE_FAN = 6;

// An upright triangle over a quad of another colour, so order and coverage both show.
std::vector<Vertex> scene()
{
  // Tests below count on this layout: nine vertices, the quad's two triangles at 0 to 5 and the
  // upright triangle at 6 to 8. Changing the order breaks the index list of the indirect test.
  std::vector<Vertex> v;
  add_quad(v, -0.8f, -0.6f, 0.2f, 0.5f, 0.f, bgra(0x30C040));
  v.push_back({0.f, 0.9f, 0.f, bgra(0xFF0000)});
  v.push_back({-0.9f, -0.9f, 0.f, bgra(0x00FF00)});
  v.push_back({0.9f, -0.9f, 0.f, bgra(0x0000FF)});
  return v;
}

// Four corners of a quad and the two triangles over them.
const std::vector<Vertex> corners = {{-0.7f, -0.7f, 0.f, bgra(0xFF00FF)}, {0.6f, -0.5f, 0.f, bgra(0x00FFFF)},
  {0.5f, 0.8f, 0.f, bgra(0xFFFF00)}, {-0.6f, 0.4f, 0.f, bgra(0x8080FF)}};
// Each half is a whole triangle, (0, 1, 2) and (0, 2, 3), so a test can draw one half from user
// memory and the other from a buffer.
const std::vector<uint16_t> quad_indices = {0, 1, 2, 0, 2, 3};

// The parameter is the execution mode that SetUp hands to DrawFrames, so each test body runs once
// per mode listed at the end of the file.
struct DrawUp : ::testing::TestWithParam<uint32_t>
{
  DrawFrames f;
  Buffer *indices = nullptr, *args = nullptr;

  void SetUp() override
  {
    VESTA_REQUIRE_VULKAN();
    // The frames go to a swapchain, which needs a window. A skip here leaves f.ctx and both
    // buffers null, and TearDown still runs.
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display (run under xvfb-run)";
    ASSERT_TRUE(f.up(GetParam()));
    // Draws from user memory take their space from the context's temporary buffers, so these are
    // configured before a frame is recorded.
    f.ctx->initTempBuffersConfiguration();
    // 256 bytes in one discard block. The largest fill below is the 20 argument words, 80 bytes;
    // fill does not check the size.
    indices = f.env.dev.createBuffer(256, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    args = f.env.dev.createBuffer(256, DeviceMemoryClass::HOST_RESIDENT_HOST_WRITE_ONLY_BUFFER, 1, false, false);
    ASSERT_TRUE(indices && indices->hasMappedMemory() && args && args->hasMappedMemory());
  }
  void TearDown() override
  {
    // SetUp may have stopped before there was a context or before both buffers existed, hence the
    // null checks.
    if (f.ctx)
    {
      for (Buffer *b : {indices, args})
        if (b)
          f.ctx->destroyBuffer(b);
      // A held count above 0 would mean that a draw took a temporary buffer and did not give it
      // back once its commands were recorded.
      for (uint32_t t = 0; t < TempBufferManager::TYPE_COUNT; ++t)
        EXPECT_EQ(f.ctx->getTempBufferManager(t).heldCount.load(), 0) << "type " << t;
    }
    f.down();
    // Asked after the shutdown, so that validation messages raised by the teardown itself count
    // too.
    f.env.oracle.expectClean();
  }

  // Writes v at the start of the buffer's current discard block. The buffer must be host-mapped,
  // which SetUp asserts, and v must fit into the block.
  template <class T>
  void fill(Buffer *b, const std::vector<T> &v)
  {
    memcpy(b->getMappedOffset(b->getCurrentDiscardOffset()), v.data(), v.size() * sizeof(T));
    // Where host memory is not coherent, the device may see old bytes until the written range is
    // flushed, so the range is reported with its size in bytes.
    b->markNonCoherentRange(0, (uint32_t)(v.size() * sizeof(T)), true);
  }
  // A cleared frame with the debug program bound; `draw` records the frame's draws.
  Pixels frame(const std::function<void()> &draw)
  {
    f.targetSwapchain(CLEAR, false);
    f.viewport(0, 0, W, H);
    f.bindDebugProgram(f.renderState(plain_state()));
    DrawFrames::settleFrontState();
    // Target, viewport, program and render state are set by now, so the callback has draws and
    // buffer bindings left to record. Pixels are read only after finishFrame.
    draw();
    f.finishFrame();
    return f.allPixels();
  }
  // Tells a drawn frame from an empty one: two frames that both hold only the clear colour would
  // compare equal.
  static size_t covered(const Pixels &p) { return (size_t)std::count_if(p.begin(), p.end(), [](uint32_t v) { return v != CLEAR; }); }
};
} // namespace

TEST_P(DrawUp, DrawUpGivesThePixelsOfTheSameVerticesInAVertexBuffer)
{
  struct Case
  {
    const char *name;
    int primType;
    std::vector<Vertex> vertices;
    VkPrimitiveTopology topology;
  };
  // A strip reuses its last two vertices, so the corners go in as 0, 1, 3, 2 and give triangles
  // (0, 1, 3) and (1, 3, 2). A fan turns around its first vertex and takes them in ring order.
  const Case cases[] = {
    {"triangle list", TRIANGLE_LIST, scene(), VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
    {"triangle strip", TRIANGLE_STRIP, {corners[0], corners[1], corners[3], corners[2]}, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP},
    {"triangle fan", TRIANGLE_FAN, corners, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    const uint32_t n = (uint32_t)c.vertices.size();
    // draw_up counts primitives, not vertices: the list has 9 / 3 = 3, the strip and the fan have
    // 4 - 2 = 2.
    const int prims = c.primType == TRIANGLE_LIST ? (int)n / 3 : (int)n - 2;
    f.setVertices(c.vertices);
    const Pixels fromBuffer = frame([&] { f.ctx->draw(c.topology, 0, n, 0, 1); });
    // The caller's memory is reused as soon as the call returns.
    std::vector<Vertex> user = c.vertices;
    const Pixels fromUser = frame([&] {
      // A failed ASSERT leaves only the lambda; the frame is still finished and compared.
      ASSERT_TRUE(d3d::draw_up(c.primType, prims, user.data(), sizeof(Vertex)));
      // Overwritten before finishFrame, while a deferred or threaded draw may not have been
      // replayed yet. A draw that kept the pointer would read zeroed vertices and lose its pixels.
      std::fill(user.begin(), user.end(), Vertex{});
    });
    EXPECT_GT(covered(fromBuffer), (size_t)(W * H / 10));
    EXPECT_EQ(fromUser, fromBuffer);
  }
}

TEST_P(DrawUp, DrawIndexedUpGivesThePixelsOfTheSameVerticesAndIndicesInBuffers)
{
  struct Case
  {
    const char *name;
    int minVert;
    int numVerts;
  };
  // With a first vertex above 0 the indices still count from the pointer given.
  const Case cases[] = {{"indices from vertex 0", 0, 4}, {"indices from vertex 2", 2, 4}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Padding outside the clip volume. For minVert 2 the indices become 2, 3, 4, 2, 4, 5, so a
    // driver that counted them from the wrong vertex would fetch padding and change the picture.
    std::vector<Vertex> vertices(c.minVert, Vertex{5.f, 5.f, 0.f, 0});
    vertices.insert(vertices.end(), corners.begin(), corners.end());
    std::vector<uint16_t> idx = quad_indices;
    for (uint16_t &i : idx)
      i = (uint16_t)(i + c.minVert);
    f.setVertices(vertices);
    fill(indices, idx);
    const Pixels fromBuffers = frame([&] {
      f.ctx->setIndexBuffer(indices, VK_INDEX_TYPE_UINT16);
      f.ctx->drawIndexed(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, (uint32_t)idx.size(), 0, 0, 1);
    });
    const Pixels fromUser = frame([&] {
      ASSERT_TRUE(d3d::drawind_up(TRIANGLE_LIST, c.minVert, c.numVerts, 2, idx.data(), vertices.data(), sizeof(Vertex)));
    });
    EXPECT_GT(covered(fromBuffers), (size_t)(W * H / 10));
    EXPECT_EQ(fromUser, fromBuffers);
  }
}

TEST_P(DrawUp, AnIndexedDrawFromUserMemoryLeavesTheBoundIndexBufferForTheNextDraw)
{
  std::vector<uint16_t> idx = quad_indices;
  f.setVertices(corners);
  fill(indices, idx);
  const Pixels reference = frame([&] {
    f.ctx->setIndexBuffer(indices, VK_INDEX_TYPE_UINT16);
    // Split into two draws of one triangle, as in the mixed frame, so both frames draw the same
    // triangles in the same order.
    f.ctx->drawIndexed(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 3, 0, 0, 1);
    f.ctx->drawIndexed(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 3, 3, 0, 0, 1);
  });
  // The user draw takes the first triangle; the buffer draw after it must read the bound buffer again.
  const Pixels mixed = frame([&] {
    f.ctx->setIndexBuffer(indices, VK_INDEX_TYPE_UINT16);
    ASSERT_TRUE(d3d::drawind_up(TRIANGLE_LIST, 0, 4, 1, idx.data(), corners.data(), sizeof(Vertex)));
    // No setIndexBuffer comes in between. Indices 3 to 5 of the bound buffer are 0, 2, 3, the
    // other half of the quad.
    f.ctx->drawIndexed(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 3, 3, 0, 0, 1);
  });
  EXPECT_EQ(mixed, reference);
}

TEST_P(DrawUp, ManyDrawsFromUserMemoryInOneFrameShareTheTemporaryBuffers)
{
  const std::vector<Vertex> v = scene();
  f.setVertices(v);
  const Pixels reference = frame([&] {
    // Nine vertices in steps of 3 give three draws, at 0, 3 and 6.
    for (uint32_t i = 0; i < v.size(); i += 3)
      f.ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, i, 3, 0, 1);
  });
  const Pixels fromUser = frame([&] {
    for (uint32_t i = 0; i < v.size(); i += 3)
      ASSERT_TRUE(d3d::draw_up(TRIANGLE_LIST, 1, &v[i], sizeof(Vertex)));
    // Looked at while the frame is still being recorded: three draws of three vertices fit into
    // one buffer, where a buffer per draw would show 3.
    EXPECT_EQ(f.ctx->getTempBufferManager(TempBufferManager::TYPE_VERTEX).getBuffers().size(), 1u);
  });
  EXPECT_EQ(fromUser, reference);
}

TEST_P(DrawUp, InstancedDrawsReachTheDeviceWithTheirInstanceRange)
{
  f.setVertices(corners);
  fill(indices, quad_indices);
  // The fan cuts the quad along corners 0 and 2, as quad_indices does, so the indexed draw on top
  // interpolates the same colours.
  const Pixels single = frame([&] { f.ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 0, 4, 0, 1); });
  // Drops the calls logged by the frame before, so that the lines searched below come from the
  // instanced frame.
  call_log.take();
  const Pixels instanced = frame([&] {
    // The context takes first vertex, count, first instance, instance count, while vkCmdDraw takes
    // vertex count, instance count, first vertex, first instance. Thus 0, 4, 2, 3 is logged as 4 3
    // 0 2.
    f.ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, 0, 4, 2, 3);
    f.ctx->setIndexBuffer(indices, VK_INDEX_TYPE_UINT16);
    f.ctx->drawIndexed(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 6, 0, 1, 4);
  });
  const std::vector<std::string> lines = DrawFrames::drawLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "vkCmdDraw 4 3 0 2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "vkCmdDrawIndexed 6 4 0 0 1"), lines.end());
  // Every instance covers the same pixels: the frame is the single draw's.
  EXPECT_EQ(instanced, single);
}

TEST_P(DrawUp, IndirectDrawsTakeTheirArgumentsFromTheBuffer)
{
  f.setVertices(scene());
  // The indexed draw takes the first three indices, the upright triangle; the plain draw takes
  // vertices 0 to 2, half of the quad. The two draws cannot stand in for each other.
  fill(indices, std::vector<uint16_t>{6, 7, 8, 0, 1, 2});
  const Pixels direct = frame([&] {
    f.ctx->draw(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 3, 0, 1);
    f.ctx->setIndexBuffer(indices, VK_INDEX_TYPE_UINT16);
    f.ctx->drawIndexed(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 3, 0, 0, 1);
  });
  // At byte 16: a draw of vertices 0..2; at byte 48: an indexed draw of indices 0..2.
  std::vector<uint32_t> words(20, 0);
  // Vertex count, instance count, first vertex, first instance. The indexed form has a vertex
  // offset before the first instance, hence five words.
  const uint32_t draw[4] = {3, 1, 0, 0};
  const uint32_t indexed[5] = {3, 1, 0, 0, 0};
  // Word 4 is byte 16 and word 12 is byte 48. The words around them stay 0, so arguments read from
  // byte 0 would have a count of 0 and draw nothing.
  memcpy(&words[4], draw, sizeof(draw));
  memcpy(&words[12], indexed, sizeof(indexed));
  fill(args, words);
  const Pixels indirect = frame([&] {
    f.ctx->drawIndirect(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 1, args, 16, sizeof(VkDrawIndirectCommand));
    f.ctx->setIndexBuffer(indices, VK_INDEX_TYPE_UINT16);
    f.ctx->drawIndexedIndirect(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 1, args, 48, sizeof(VkDrawIndexedIndirectCommand));
  });
  EXPECT_GT(covered(direct), (size_t)(W * H / 10));
  EXPECT_EQ(indirect, direct);
}

TEST_P(DrawUp, UnknownPrimitiveTypesAndNegativeCountsDrawNothing)
{
  const std::vector<Vertex> v = scene();
  const Pixels p = frame([&] {
    // Each rejected call has one bad argument: the type, the primitive count, the first vertex or
    // the stride.
    EXPECT_FALSE(d3d::draw_up(0, 1, v.data(), sizeof(Vertex)));
    EXPECT_FALSE(d3d::draw_up(7, 1, v.data(), sizeof(Vertex)));
    EXPECT_FALSE(d3d::draw_up(TRIANGLE_LIST, -1, v.data(), sizeof(Vertex)));
    EXPECT_FALSE(d3d::drawind_up(TRIANGLE_LIST, -1, 3, 1, quad_indices.data(), v.data(), sizeof(Vertex)));
    EXPECT_FALSE(d3d::drawind_up(TRIANGLE_LIST, 0, 3, 1, quad_indices.data(), v.data(), -16));
  });
  EXPECT_EQ(covered(p), 0u);
  // The calls must be refused before temporary space is taken, not just leave the picture empty.
  EXPECT_EQ(f.ctx->getTempBufferManager(TempBufferManager::TYPE_VERTEX).getFrameUsage(), 0u);
}

// The mode's number becomes the suffix of the test name, which must be unique within the suite and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, DrawUp,
  ::testing::Values(DeviceContext::EXECUTION_MODE_IMMEDIATE, DeviceContext::EXECUTION_MODE_DEFERRED,
    DeviceContext::EXECUTION_MODE_THREADED),
  [](const ::testing::TestParamInfo<uint32_t> &i) { return std::to_string(i.param); });
