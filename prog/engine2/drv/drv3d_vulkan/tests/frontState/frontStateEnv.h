#pragma once
// Driver textures without a device: pool objects with images that only describe their shape, samplers
// that stand for the device's, and the front state reset around each test.
#include "api_state.h"
#include "state.h"
#include "texture.h"
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace front_test
{
using namespace drv3d_vulkan;

// One fake sampler object per state, so that a line names the state it was made for.
inline std::map<uint64_t, std::unique_ptr<SamplerInfo>> &fake_samplers()
{
  static std::map<uint64_t, std::unique_ptr<SamplerInfo>> s;
  return s;
}
inline SamplerInfo *fake_sampler(uint64_t state)
{
  std::unique_ptr<SamplerInfo> &s = fake_samplers()[state];
  if (!s)
  {
    s = std::make_unique<SamplerInfo>();
    s->state = state;
  }
  return s.get();
}

struct FrontFixture : ::testing::Test
{
  std::vector<BaseTex *> textures;
  std::vector<std::unique_ptr<Image>> images;
  vesta_test::CheckCaptureHooks hooks;

  void SetUp() override
  {
    vesta_test::CheckCapture::clear();
    hooks.install();
    vgs_assertion_handler = &vesta_test::CheckCapture::onAssert;
    api_state.state.clearBindings();
    State::samplerLookup = &fake_sampler;
  }
  void TearDown() override
  {
    TexQualityAndUsageControl::texStub.clear();
    for (BaseTex *t : textures)
    {
      t->tex.image = nullptr;
      t->wasUsed = true;
      t->destroy();
    }
    textures.clear();
    api_state.state.clearBindings();
    State::samplerLookup = nullptr;
    hooks.restore();
  }

  // The image format as creation gives it: the code and the sRGB flags of the texture flags.
  Image *image(uint32_t w, uint32_t h, uint32_t mips, uint32_t layers, uint32_t tex_flags = 0, bool managed = false)
  {
    ImageDescription d;
    d.createInfo.extent = {w, h, 1};
    d.createInfo.mipLevels = (uint8_t)mips;
    d.createInfo.arrayLayers = (uint16_t)layers;
    d.format.setFromFlagTexFlags(tex_flags);
    images.push_back(std::make_unique<Image>(d, managed));
    return images.back().get();
  }
  // A texture of the type with an image of its shape (layers: array layer count).
  BaseTex *tex(int type, uint32_t flags, int w, int h, int d = 1, int levels = 1, bool with_image = true)
  {
    BaseTex *t = allocate_texture(type, flags);
    t->setParams(w, h, d, levels, "front test");
    if (with_image)
    {
      const uint32_t layers = type == RES3D_CUBETEX ? 6 : type == RES3D_ARRTEX ? (uint32_t)d : 1;
      t->tex.image = image(w, h, levels, layers, flags);
      t->tex.realMipLevels = levels;
    }
    textures.push_back(t);
    return t;
  }
  void forget(BaseTex *t) { textures.erase(std::find(textures.begin(), textures.end(), t)); }
};
} // namespace front_test
