// The ray-tracing calls on the software driver with the validation layer, 64 x 64, one driver start: it
// has no VK_NV_ray_tracing, so every call that would reach the GPU answers with its refusal and records
// nothing, while the calls that only touch the front state or host memory work as anywhere.
#include "raytrace_front.h"
#include "startup/startupEnv.h"
#include "state.h"

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dRaytrace.h>
#include <drv3d/d3dShaders.h>
#include <drv3d/sbuffer.h>
#include <string.h>

using namespace vk_startup_test;

namespace
{
// Fixture that starts the real driver once on software Vulkan and releases it again. The
// validation oracle lives through both, so messages from start, test and release all count.
struct RaytraceSoftware : DriverStart
{
  vesta_gpu_test::ValidationOracle oracle;
  // GoogleTest runs TearDown even when SetUp skipped. The flag keeps it from releasing a driver
  // that was never started.
  bool skip = false;

  void SetUp() override
  {
    const char *d = getenv("DISPLAY");
    if (!d || !*d || !vesta_gpu_test::use_software_vulkan())
    {
      skip = true;
      GTEST_SKIP() << "needs an X display and the software Vulkan driver";
    }
    // Loaded early and never closed. RTLD_NODELETE keeps both libraries mapped after the loader
    // lets go of them, so code addresses in them remain valid past the driver's release.
    for (const char *lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
      dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    // The settings have to be in place before start(), which reads the layer, execution mode and
    // resolution from them.
    settings("vulkan{debugLevel:i=2; allowAssertOnValidationFail:b=yes; layers{VK_LAYER_KHRONOS_validation:b=yes;} "
             "executionMode:t=\"immediate\";} video{resolution:t=\"64 x 64\";}");
    ASSERT_TRUE(start()) << d3d::get_last_error();
  }
  void TearDown() override
  {
    if (skip)
      return;
    // Waits for submitted work before the release. The pointer test covers a start that failed and
    // left no context.
    if (drv3d_vulkan::DeviceContext *ctx = drv3d_vulkan::api_state.device.getContext())
      ctx->wait();
    d3d::release_driver();
    // Checked after the release, so that validation messages raised while objects are destroyed
    // are included.
    oracle.expectClean();
  }
};
} // namespace

TEST_F(RaytraceSoftware, FixedAnswersWithoutRayTracing)
{
  drv3d_vulkan::Device &dev = drv3d_vulkan::api_state.device;
  ASSERT_FALSE(dev.hasRaytraceSupport()) << "the software driver gained ray tracing: test the real paths here";
  // The live count is compared again after the refusals, to show that none of them left a
  // structure in the pool.
  const uint32_t before = dev.resPool<drv3d_vulkan::RaytraceAccelerationStructure>().liveCount();

  // 36 bytes hold three vertices of 12 bytes, and the 12 bytes of the index buffer hold three
  // 32-bit indices. The geometry below uses the same counts.
  Sbuffer *vb = d3d::create_vb(36, SBCF_BIND_SHADER_RES, "rt vertices");
  Sbuffer *ib = d3d::create_ib(12, SBCF_INDEX32);
  Sbuffer *table = d3d::create_vertex_sbuffer(16, 4, SBCF_BIND_SHADER_RES, 0, "rt table");
  ASSERT_TRUE(vb && ib && table);
  ::RaytraceGeometryDescription geo;
  geo.type = ::RaytraceGeometryDescription::TRIANGLES;
  geo.data.triangles = {vb, ib, 3, 12, 0, 0x20000, 3, 0, 1};
  uint32_t code[8] = {0x07230203};
  const int someShader[] = {0};
  ::RaytraceShaderGroup group;

  // The calls run while this table is being initialised, in row order. By the time the loop starts
  // they have all been made, so a failed row does not stop the others.
  const struct
  {
    const char *what;
    bool refused;
  } cases[] = {
    {"bottom structure", d3d::create_raytrace_bottom_acceleration_structure(&geo, 1, 0) == nullptr},
    {"top structure", d3d::create_raytrace_top_acceleration_structure(4, 0) == nullptr},
    {"ray generation shader", d3d::create_raytrace_shader(RAYTRACE_SHADER_RAY_GEN, code, sizeof(code)) == -1},
    {"type 6 shader", d3d::create_raytrace_shader(6, code, sizeof(code)) == -1},
    {"program", d3d::create_raytrace_program(someShader, 1, &group, 1, 1) == -1},
    {"bottom build", !d3d::build_bottom_acceleration_structure(nullptr, &geo, 1, 0, false)},
    {"top build", !d3d::build_top_acceleration_structure(nullptr, table, 1, 0, false)},
    {"handle copy", !d3d::copy_raytrace_shader_handle_to_memory(2, 0, 1, 16, table, 0)},
    {"trace", !d3d::trace_rays(table, 0, table, 0, 16, table, 0, 16, nullptr, 0, 0, 64, 64, 1)},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(c.refused) << c.what;
  EXPECT_EQ(dev.resPool<drv3d_vulkan::RaytraceAccelerationStructure>().liveCount(), before);
  // No structure was made, so the device has not allocated its scratch buffer either.
  EXPECT_EQ(dev.raytraceScratchBuffer, nullptr);
  // Deleting what was never made is harmless.
  d3d::delete_raytrace_bottom_acceleration_structure(nullptr);
  d3d::delete_raytrace_top_acceleration_structure(nullptr);
  d3d::delete_raytrace_shader(-1);

  // The engine's buffers become the driver's in a geometry; 32-bit indices follow the index buffer's flags.
  const drv3d_vulkan::RaytraceGeometryDescription dg = drv3d_vulkan::to_driver_geometry(geo);
  EXPECT_EQ(dg.data.triangles.vertexBuffer.buffer, static_cast<drv3d_vulkan::GenericBufferInterface *>(vb)->getBuffer());
  EXPECT_EQ(dg.data.triangles.indexBuffer.buffer, static_cast<drv3d_vulkan::GenericBufferInterface *>(ib)->getBuffer());
  // Second step of the conversion, from the driver's geometry to the Vulkan one. Vertex count 3
  // and flags 1 come from geo, while the 32-bit index type comes from SBCF_INDEX32 on the buffer.
  const VkGeometryNV vk = drv3d_vulkan::RaytraceGeometryDescriptionToVkGeometryNV(dg);
  EXPECT_EQ(vk.geometryType, VK_GEOMETRY_TYPE_TRIANGLES_NV);
  EXPECT_EQ(vk.geometry.triangles.indexType, VK_INDEX_TYPE_UINT32);
  EXPECT_EQ(vk.geometry.triangles.vertexData, dg.data.triangles.vertexBuffer.buffer->getHandle());
  EXPECT_EQ(vk.geometry.triangles.vertexCount, 3u);
  EXPECT_EQ(vk.flags, 1u);

  // The front state's slots and host-side records work without the device's ray tracing.
  drv3d_vulkan::RaytraceAccelerationStructure as(drv3d_vulkan::RaytraceASDescription{}, false);
  // The structure is a local object with an invented device handle, enough for calls that never
  // reach the GPU.
  as.deviceHandle = 0x5151;
  auto *topAs = reinterpret_cast<::RaytraceTopAccelerationStructure *>(&as);
  EXPECT_TRUE(d3d::set_top_acceleration_structure(d3d::STAGE_RAYTRACE, 0, topAs));
  EXPECT_EQ(drv3d_vulkan::api_state.state.stageResources[d3d::STAGE_RAYTRACE].tRegisterRaytraceAccelerataionStructures[0], &as);
  // Empties the slot again, because the global state would otherwise keep a pointer to a local
  // object after the test returns.
  EXPECT_TRUE(d3d::set_top_acceleration_structure(d3d::STAGE_RAYTRACE, 0, nullptr));
  ::RaytraceGeometryInstanceDescription inst;
  memset(&inst, 0, sizeof(inst));
  inst.instanceMask = 0xFF;
  inst.accelerationStructure = reinterpret_cast<::RaytraceBottomAccelerationStructure *>(&as);
  uint8_t out[64];
  d3d::write_raytrace_index_entries_to_memory(1, &inst, out);
  uint64_t h = 0;
  // The device handle is the last 8 bytes of the 64-byte record.
  memcpy(&h, out + 56, 8);
  EXPECT_EQ(h, 0x5151u);

  // The buffers belong to the driver, so they are destroyed before TearDown releases it.
  vb->destroy();
  ib->destroy();
  table->destroy();
}
