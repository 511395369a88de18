// The generated DXT chain of a 2048 x 2048 texture (level 0 read, decoded, halved and every further level
// encoded through the DXT hook) against stb_dxt alone encoding the same levels from ready pixels, and against
// nvcompress -fast building and encoding the whole chain from the same picture. The goal is a chain within
// 1.5 times stb_dxt alone; the ratios are printed after the table.
#include <drv3d/baseTexture.h>
#include <drv3d/d3dTextures.h>
#include <drv3d/genmip.h>
#include <ioSys/memIo.h>
#include <lib3d/dezoFormat.h>
#include <math/color.h>
#include <math/dxtDecompress.h>

#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

using namespace drv3d_vulkan;

namespace
{
// 2048 is 2 to the 11th, so halving down to 1 x 1 gives 11 levels below level 0, 12 in all.
constexpr uint32_t TEX = 2048, LEVELS = 12;
constexpr uint32_t DXT1 = 0x31545844, DXT5 = 0x35545844;

// Smooth shading, soft detail, a hard edge and grain, B, G, R, A.
const std::vector<uint8_t> &picture()
{
  // Built on the first call and kept, so every benchmark works on the same pixels and pays for
  // them outside its timed loop.
  static std::vector<uint8_t> p;
  if (p.empty())
  {
    p.resize((size_t)TEX * TEX * 4);
    for (uint32_t y = 0; y < TEX; ++y)
      for (uint32_t x = 0; x < TEX; ++x)
      {
        const float u = (float)x / TEX, v = (float)y / TEX;
        // The grain comes from a hash of the position, not a random generator, so each run gets
        // the same picture. Three bits of it give 0 to 7, shifted to -3.5 to 3.5.
        const uint32_t hsh = ((x * 73856093u) ^ (y * 19349663u)) * 0x5bd1e995u;
        const float grain = (float)((hsh >> 24) & 7) - 3.5f;
        // A disc with a squared radius of 0.05, about 0.224 of the width or 458 pixels.
        const bool disc = (u - 0.6f) * (u - 0.6f) + (v - 0.4f) * (v - 0.4f) < 0.05f;
        uint8_t *o = &p[((size_t)y * TEX + x) * 4];
        // The clamp comes before the cast because converting a float outside the range of uint8_t
        // is undefined.
        o[0] = (uint8_t)std::clamp(disc ? 40 : 140 - 60 * u + 20 * cosf((u + v) * 11.f) + grain, 0.f, 255.f);
        o[1] = (uint8_t)std::clamp(disc ? 200 : 60 + 120 * v + 25 * sinf(u * 7.f + v * 3.f) + grain, 0.f, 255.f);
        o[2] = (uint8_t)std::clamp(disc ? 230 : 90 + 80 * u + 30 * sinf(v * 9.f) + grain, 0.f, 255.f);
        o[3] = (uint8_t)std::clamp(255 - 100 * u * v, 0.f, 255.f);
      }
  }
  return p;
}

uint32_t block_bytes(uint32_t fmt) { return fmt == DXT1 ? 8 : 16; }

// Level 0 as blocks, as a DEZo file stores it.
const std::vector<uint8_t> &level0(uint32_t fmt)
{
  // One entry per format, encoded on first use. References into a std::map stay valid when the
  // other format is added later, so callers may hold on to them.
  static std::map<uint32_t, std::vector<uint8_t>> cache;
  std::vector<uint8_t> &v = cache[fmt];
  if (v.empty())
  {
    // 512 x 512 blocks: 2 MB for DXT1 and 4 MB for DXT5.
    v.resize((size_t)(TEX / 4) * (TEX / 4) * block_bytes(fmt));
    ManualDXT(fmt == DXT1 ? 0 : 2, picture().data(), TEX, TEX, TEX / 4 * block_bytes(fmt), v.data(), 4);
  }
  return v;
}

// Levels 1 and below of the decoded level 0, box-filtered, as R, G, B, A rows: what stb_dxt alone is given.
const std::vector<std::vector<uint8_t>> &rgba_levels(uint32_t fmt)
{
  static std::map<uint32_t, std::vector<std::vector<uint8_t>>> cache;
  auto &levels = cache[fmt];
  if (levels.empty())
  {
    // Starts from the decoded blocks, not from picture(), so that stb_dxt gets levels built from
    // the same lossy pixels the chain decodes.
    std::vector<uint8_t> cur((size_t)TEX * TEX * 4);
    if (fmt == DXT1)
      decompress_dxt1(cur.data(), TEX, TEX, TEX * 4, level0(fmt).data());
    else
      decompress_dxt5(cur.data(), TEX, TEX, TEX * 4, level0(fmt).data());
    uint32_t w = TEX;
    // Runs from 2048 down to 2 and adds 11 levels; levels[0] is level 1 of the texture. The size
    // is a power of two, so w is even in each round and the 2 x 2 reads stay inside the image.
    while (w > 1)
    {
      const uint32_t d = w / 2;
      std::vector<uint8_t> next((size_t)d * d * 4);
      for (uint32_t y = 0; y < d; ++y)
        for (uint32_t x = 0; x < d; ++x)
          for (int c = 0; c < 4; ++c)
          {
            // Channel c of the upper left of four source pixels; + 4 is the pixel to its right and
            // + w * 4 the one below. The shift by 2 rounds down: 10, 11, 11 and 11 add up to 43
            // and give 10.
            const size_t s = ((size_t)2 * y * w + 2 * x) * 4 + c;
            next[((size_t)y * d + x) * 4 + c] = (uint8_t)((cur[s] + cur[s + 4] + cur[s + w * 4] + cur[s + w * 4 + 4]) >> 2);
          }
      std::vector<uint8_t> rgba(next.size());
      // Only the stored copy gets red and blue swapped; cur stays in B, G, R, A order for the next
      // halving.
      for (size_t i = 0; i < next.size(); i += 4)
        rgba[i] = next[i + 2], rgba[i + 1] = next[i + 1], rgba[i + 2] = next[i], rgba[i + 3] = next[i + 3];
      levels.push_back(rgba);
      cur.swap(next);
      w = d;
    }
  }
  return levels;
}

// A texture whose levels are plain buffers.
class BufferTexture final : public BaseTexture
{
public:
  // Allocates every level in whole 4 x 4 blocks. Level 1 in DXT1 has 256 blocks a row, a pitch of
  // 2048 bytes and 524288 bytes in all; the 2 x 2 and 1 x 1 levels still take one block.
  explicit BufferTexture(uint32_t fmt) : bb(block_bytes(fmt))
  {
    for (uint32_t l = 0; l < LEVELS; ++l)
    {
      const uint32_t s = std::max(TEX >> l, 1u);
      pitch.push_back((s + 3) / 4 * bb);
      data.emplace_back((size_t)pitch.back() * ((s + 3) / 4));
    }
  }
  uint32_t bb;
  std::vector<uint32_t> pitch;
  std::vector<std::vector<uint8_t>> data;

  // Hands out the level's own buffer, so writes land there at once and unlockimg has nothing to
  // do. level must be below LEVELS; it is not checked.
  bool lockimg(void **p, int &stride, int level, unsigned) override
  {
    *p = data[level].data();
    stride = (int)pitch[level];
    return true;
  }
  // The extra index is ignored, as there is just one set of levels.
  bool lockimg(void **p, int &stride, int, int level, unsigned f) override { return lockimg(p, stride, level, f); }
  bool unlockimg() override { return true; }
  // From here on, mostly fixed answers that make the class concrete; level_count is the one that
  // reports the real layout.
  void destroy() override {}
  int restype() const override { return RES3D_TEX; }
  int ressize() const override { return 0; }
  bool generateMips() override { return false; }
  bool update(BaseTexture *) override { return false; }
  bool updateSubRegion(BaseTexture *, int, int, int, int, int, int, int, int, int, int, int) override { return false; }
  int level_count() const override { return (int)LEVELS; }
  bool texaddr(int) override { return true; }
  bool texaddru(int) override { return true; }
  bool texaddrv(int) override { return true; }
  bool texbordercolor(E3DCOLOR) override { return true; }
  bool texfilter(int) override { return true; }
  bool texmipmap(int) override { return true; }
  bool texlod(float) override { return true; }
  bool texmiplevel(int, int) override { return true; }
  bool setAnisotropy(int) override { return true; }
  bool isCubeArray() const override { return false; }
  void setReadStencil(bool) override {}
  int getQualityLevelDataSzKB(int) const override { return 0; }
  void discardTexAndSysmemCopy() override {}
  unsigned getLFU() const override { return 0; }
  void markLFU() override {}
  const char *getTexName() const override { return "bench"; }
  bool loadDezo(IGenLoad &, int, int) override { return false; }
  bool lockbox(void **, int &, int &, int, unsigned) override { return false; }
  bool unlockbox() override { return false; }
  bool addDirtyRect(const RectInt &) override { return true; }
  bool getinfo(TextureInfo &, int) const override { return false; }
  bool getinfo(CubeTextureInfo &, int) const override { return false; }
  bool getinfo(VolTextureInfo &, int) const override { return false; }
  BaseTexture *makeTmpTexResCopy(int, int, int, int, bool) override { return nullptr; }
  void swapTexResObject(BaseTexture *) override {}
};

void BM_Chain(benchmark::State &st, uint32_t fmt)
{
  // Called before the timed loop and undone with 0 after it, so neither call counts towards the
  // result.
  d3d_genmip_reserve((int)TEX);
  // A copy, because four zero bytes are appended and the cached blocks are shared with
  // rgba_levels.
  std::vector<uint8_t> stream = level0(fmt);
  stream.resize(stream.size() + 4, 0);
  dezo::Header hdr{};
  hdr.label = dezo::LABEL;
  hdr.d3dFormat = fmt;
  hdr.flags = dezo::Header::FLG_GENMIP_BOX;
  hdr.w = hdr.h = (uint16_t)TEX;
  hdr.levels = LEVELS;
  // Base-2 logarithm of the block size: 8 bytes give 3, 16 give 4.
  hdr.blockShift = fmt == DXT1 ? 3 : 4;
  BufferTexture tex(fmt);
  for (auto _ : st)
  {
    // A new reader for each iteration, so that each one starts at the first byte of level 0.
    InPlaceMemLoadCB crd(stream.data(), (int)stream.size());
    if (!generate_mip_chain(&tex, nullptr, 0, 0, hdr, crd, 0, (int)LEVELS, 0, GenMipHooks{}))
      st.SkipWithError("the chain failed");
    benchmark::DoNotOptimize(tex.data[1].data());
  }
  d3d_genmip_reserve(0);
}

// stb_dxt on the same levels from ready R, G, B, A pixels, the chain's encoder mode.
void BM_StbAlone(benchmark::State &st, uint32_t fmt)
{
  // Decoding, halving and the channel swap happen here, before the loop, so only block gathering
  // and encoding are timed.
  const auto &levels = rgba_levels(fmt);
  BufferTexture tex(fmt);
  for (auto _ : st)
  {
    uint32_t w = TEX;
    for (size_t l = 0; l < levels.size(); ++l)
    {
      // Halved before use, since levels[0] is already 1024 wide.
      w = std::max(w / 2, 1u);
      const uint8_t *px = levels[l].data();
      uint8_t *out = tex.data[l + 1].data();
      unsigned char blk[64];
      for (uint32_t by = 0; by < (w + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < (w + 3) / 4; ++bx, out += tex.bb)
        {
          // Coordinates are clamped to the last row and column, so levels smaller than a block
          // repeat their edge: at 1 x 1 all 16 pixels are copies of the only one.
          for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 4; ++x)
              memcpy(blk + (y * 4 + x) * 4, px + ((size_t)std::min(by * 4 + y, w - 1) * w + std::min(bx * 4 + x, w - 1)) * 4, 4);
          // Blocks are written back to back; that matches BufferTexture, whose pitch has no
          // padding.
          stb_compress_dxt_block(out, blk, fmt == DXT5, STB_DXT_HIGHQUAL);
        }
    }
    benchmark::DoNotOptimize(tex.data[1].data());
  }
}

// nvcompress -fast from an uncompressed TGA of the picture, the whole chain.
void BM_Nvcompress(benchmark::State &st, uint32_t fmt)
{
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/genmipbenchXXXXXX";
  if (!mkdtemp(dir))
  {
    st.SkipWithError("no temporary folder");
    return;
  }
  const std::string tga = std::string(dir) + "/pic.tga", dds = std::string(dir) + "/pic.dds";
  if (FILE *f = fopen(tga.c_str(), "wb"))
  {
    // The size is split into low and high bytes: 2048 gives 0 and 8. TGA stores 32-bit pixels as
    // B, G, R, A, the order of picture(), so the rows are written unchanged.
    const uint8_t head[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, TEX & 255, TEX >> 8, TEX & 255, TEX >> 8, 32, 0x28};
    fwrite(head, 1, sizeof(head), f);
    fwrite(picture().data(), 1, picture().size(), f);
    fclose(f);
  }
  const std::string cmd =
    std::string("nvcompress -silent -fast ") + (fmt == DXT1 ? "-bc1 " : "-bc3 ") + tga + " " + dds + " > /dev/null 2>&1";
  // Each iteration starts a process, so its start, the file reading and the file writing are part
  // of this time, unlike in the two benchmarks above.
  for (auto _ : st)
    if (system(cmd.c_str()) != 0)
    {
      st.SkipWithError("nvcompress failed (libnvtt-bin)");
      break;
    }
  // Both files have to go first, because rmdir removes only an empty folder.
  unlink(tga.c_str());
  unlink(dds.c_str());
  rmdir(dir);
}

// Prints the usual table and remembers the times on the way, so that the ratios can be worked out
// once all benchmarks are done.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
  // Keeps real times of plain runs; failed runs and aggregates such as means are left out. With
  // repetitions, the last run under a name replaces the earlier ones.
  void ReportRuns(const std::vector<Run> &runs) override
  {
    for (const Run &r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override
  {
    ConsoleReporter::Finalize();
    for (const char *f : {"DXT1", "DXT5"})
    {
      // A benchmark that failed or was filtered out yields 0, and its ratio is then skipped
      // instead of dividing by zero. The times share the millisecond unit, so the quotient needs
      // no conversion.
      const double chain = find(std::string("Genmip/chain/") + f), stb = find(std::string("Genmip/stbAlone/") + f),
                   nv = find(std::string("Genmip/nvcompressFast/") + f);
      if (chain > 0 && stb > 0)
        printf("%s 2048x2048 chain / stb_dxt alone (goal <= 1.5): %.2f\n", f, chain / stb);
      if (chain > 0 && nv > 0)
        printf("%s 2048x2048 chain / nvcompress -fast: %.2f\n", f, chain / nv);
    }
  }

private:
  // The run whose name starts with the benchmark's (its suffixes name the options).
  double find(const std::string &prefix) const
  {
    // Needed because recorded names are longer than the registered ones, for example with
    // /real_time at the end.
    for (const auto &t : times)
      if (t.first.compare(0, prefix.size(), prefix) == 0)
        return t.second;
    return 0;
  }
  std::map<std::string, double> times;
};
} // namespace

// The names must stay in step with the prefixes built in Finalize, or the ratios silently
// disappear. Real time is needed for nvcompress, whose work is done in a child process and would
// not appear in this process's CPU time.
BENCHMARK_CAPTURE(BM_Chain, DXT1, DXT1)->Name("Genmip/chain/DXT1")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StbAlone, DXT1, DXT1)->Name("Genmip/stbAlone/DXT1")->Unit(benchmark::kMillisecond)->UseRealTime();
// Three fixed iterations, so the library does not search for a count by running this external
// program repeatedly.
BENCHMARK_CAPTURE(BM_Nvcompress, DXT1, DXT1)->Name("Genmip/nvcompressFast/DXT1")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Chain, DXT5, DXT5)->Name("Genmip/chain/DXT5")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StbAlone, DXT5, DXT5)->Name("Genmip/stbAlone/DXT5")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Nvcompress, DXT5, DXT5)->Name("Genmip/nvcompressFast/DXT5")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Written out instead of using BENCHMARK_MAIN so that RatioReporter can be passed to the run.
int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}
