#pragma once
// The driver on Mesa's software Vulkan driver with the validation layer, in immediate mode with a 64 x 64
// back buffer, and one textured quad drawn into a cleared pass. Shared by the driver's GPU test programs;
// it uses the Vulkan driver's own headers, so only their targets include it.
#include "api_state.h"
#include "device_context.h"
#include "state.h"
#include "texture.h"
#include "gpuTestEnv.h"
#include "shaderQuadPass.h"
#include "startedDriver.h"

#include <drv3d/d3dBinding.h>
#include <drv3d/d3dTextures.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <textured_quad_fs.h>
#include <textured_quad_vs.h>

namespace vesta_gpu_test
{
// The end-to-end textured-quad shaders on the shared quad pass.
struct TexturedQuadPass : ShaderQuadPass
{
  bool make(float uv0 = 0.f, float uv1 = 1.f)
  {
    return ShaderQuadPass::make(textured_quad_vs, sizeof(textured_quad_vs), textured_quad_fs, sizeof(textured_quad_fs),
      "u:0:t0:tex2d", uv0, uv1);
  }
};
} // namespace vesta_gpu_test
