// One generated file per format drawn through the front end into a 64 x 64 target with validation: the
// pixels equal the source decoded by Pillow (uncompressed) or nvdecompress's picture of the same DDS
// (DXT). The software driver rounds interpolated DXT colours by its own rule: colour channels may differ
// by one step and DXT5's interpolated alpha by two; the blocks themselves are compared exactly elsewhere.
#include "dezoWorld.h"

#include <ioSys/memIo.h>

using namespace drv3d_vulkan;
using namespace dezo_test;

namespace
{
constexpr uint32_t DRAW = 64;

// The textured quad over a 64 x 64 target, read back as R, G, B, A bytes.
struct DrawKit
{
  vesta_gpu_test::TexturedQuadPass quad;
  BaseTex *target = nullptr;

  bool make()
  {
    if (!quad.make())
      return false;
    target = static_cast<BaseTex *>(d3d::create_tex(nullptr, DRAW, DRAW, TEXCF_RTARGET | TEXFMT_A8B8G8R8, 1, "dezo target"));
    return target != nullptr;
  }
  ~DrawKit()
  {
    if (quad.ctx)
      quad.ctx->wait();
    if (target)
    {
      target->setUsed();
      target->destroy();
    }
  }

  // The texture over the whole target, nearest sampling; the target's R, G, B, A bytes.
  std::vector<uint8_t> draw(BaseTex *tex)
  {
    tex->texfilter(TEXFILTER_POINT);
    tex->texmipmap(TEXMIPMAP_POINT);
    tex->texaddr(TEXADDR_CLAMP);
    quad.draw(tex, target);
    void *p = nullptr;
    int stride = 0;
    std::vector<uint8_t> r;
    if (!target->lockimg(&p, stride, 0, TEXLOCK_READ) || !p)
      return r;
    r.assign((const uint8_t *)p, (const uint8_t *)p + DRAW * DRAW * 4);
    target->unlockimg();
    return r;
  }
};

} // namespace

TEST_F(DezoGpu, DrawnFilesMatchTheirIndependentDecodings)
{
  DrawKit kit;
  ASSERT_TRUE(kit.make());
  const struct
  {
    const char *name;
    int colourStep, alphaStep;
  } rows[] = {{"argb_draw", 0, 0}, {"bc1_draw", 1, 0}, {"bc3_draw", 1, 2}};
  for (const auto &r : rows)
  {
    SCOPED_TRACE(r.name);
    const std::vector<uint8_t> file = world()->bytes(std::string(r.name) + ".dezo");
    BaseTex *t = static_cast<BaseTex *>(keep(d3d::create_dds_tex((void *)file.data(), (int)file.size(), 0, 0, 0, r.name)));
    ASSERT_NE(t, nullptr);
    const std::vector<uint8_t> got = kit.draw(t);
    ASSERT_EQ(got.size(), DRAW * DRAW * 4u);
    std::vector<uint8_t> want;
    const std::vector<uint8_t> ref = world()->bytes(std::string(r.name) + ".ref");
    if (std::string(r.name) == "argb_draw")
    {
      // The texture's bytes are B, G, R, A.
      want.resize(ref.size());
      for (size_t i = 0; i < ref.size(); i += 4)
        want[i] = ref[i + 2], want[i + 1] = ref[i + 1], want[i + 2] = ref[i], want[i + 3] = ref[i + 3];
    }
    else
      want = world()->bytes(std::string(r.name) + ".rgba");
    ASSERT_EQ(want.size(), got.size());
    int worst = 0, off = 0;
    for (uint32_t y = 0; y < DRAW; ++y)
      for (uint32_t x = 0; x < DRAW; ++x)
        for (int c = 0; c < 4; ++c)
        {
          const size_t i = (y * DRAW + x) * 4 + c;
          const int d = abs((int)got[i] - (int)want[i]);
          const int allowed = c == 3 ? r.alphaStep : r.colourStep;
          if (d > allowed)
          {
            if (!off++)
              ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << " is " << (int)got[i] << ", not " << (int)want[i];
          }
          worst = std::max(worst, d);
        }
    EXPECT_EQ(off, 0) << "channels off: " << off << ", worst difference " << worst;
  }
}
