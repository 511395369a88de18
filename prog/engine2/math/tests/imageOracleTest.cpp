/*
 * Generates images, has a Python script compute the expected downsampled versions, and compares
 * the library's results with them. Data passes through a temporary directory: raw pixel files, a
 * list naming each with its destination size, the script, and a text file of results. The script
 * writes four lines per image in list order, and the test reads them back in that same order, so
 * both sides must change together. Python has to finish before any comparison starts.
 */
#include <math/imageFunctions.h>
#include <gtest/gtest.h>
#include <fstream>
#include <random>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace imagefunctions;

// Box, gamma-correct box and Kaiser downsampling against a double-precision NumPy reference written from the
// filter descriptions (the Kaiser kernel included), within one 8-bit step.
namespace
{
// Each kernel tap is the mean of 32 samples across its unit interval, and the 12 taps are then
// scaled to sum to 1. Output o reads source positions 2 * o - 5 + t, clamped to the line: for o =
// 0, taps 0 to 5 all read position 0. kpass filters along the second axis, so the vertical pass
// transposes before and after. The byte variant rounds and clips after each pass, while the float
// variant never rounds.
const char *const image_oracle_py = R"PY(
import numpy as np, sys, math
def i0(z):
    s, t, k = 1.0, 1.0, 1
    while True:
        t *= (z / 2) / k
        s += t * t
        if t * t <= 1e-6 * s:
            return s
        k += 1
def kernel(alpha, stretch):
    norm = 1 / i0(alpha)
    taps = []
    for i in range(12):
        acc = 0.0
        for j in range(32):
            x = i - 6 + (j + 0.5) / 32
            d = x * 0.5
            th = d * stretch * math.pi
            sinc = 1.0 if th == 0 else math.sin(th) / th
            q = (d / 3) ** 2
            if q <= 1:
                acc += i0(alpha * math.sqrt(1 - q)) * norm * sinc
        taps.append(acc / 32)
    k = np.array(taps)
    return k / k.sum()
def kpass(lines, k, n, rnd):
    # lines: (count, 2n, 4); output (count, n, 4)
    L = lines.shape[1]
    out = np.zeros((lines.shape[0], n, 4))
    for o in range(n):
        for t in range(12):
            s = min(max(2 * o - 5 + t, 0), L - 1)
            out[:, o, :] += k[t] * lines[:, s, :]
    if rnd:
        out = np.clip(np.round(out), 0, 255)
    return out
src, dst = open(sys.argv[1]), open(sys.argv[2], 'w')
k = kernel(4.0, 1.0)
for line in src:
    w, h, path = line.split()
    w, h = int(w), int(h)
    img = np.fromfile(path, dtype=np.uint8).reshape(2 * h, 2 * w, 4).astype(np.float64)
    box = (img[0::2, 0::2] + img[0::2, 1::2] + img[1::2, 0::2] + img[1::2, 1::2])
    boxb = np.floor(box / 4)
    lin = np.where(np.arange(4) < 3, (img / 255) ** 2.2, img / 255)
    g = (lin[0::2, 0::2] + lin[0::2, 1::2] + lin[1::2, 0::2] + lin[1::2, 1::2]) / 4
    gam = np.clip(np.round(255 * np.where(np.arange(4) < 3, g ** (1 / 2.2), g)), 0, 255)
    hb = kpass(img, k, w, True)                       # (2h, w, 4)
    kb = kpass(hb.transpose(1, 0, 2), k, h, True).transpose(1, 0, 2)
    f = img / 255
    hf = kpass(f, k, w, False)
    kf = kpass(hf.transpose(1, 0, 2), k, h, False).transpose(1, 0, 2)
    for arr in (boxb, gam, kb, kf):
        dst.write(' '.join(repr(float(v)) for v in arr.flat) + '\n')
)PY";
}

TEST(ImageOracle, BoxAndKaiserAgreeWithDoubleReference)
{
  char dir[] = "/tmp/imgor_XXXXXX";
  // mkdtemp writes the final name over the X characters, so dir has to be a writable array and not
  // a pointer to a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir, list = d + "/list.txt", out = d + "/out.txt", py = d + "/ref.py";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(py) << image_oracle_py;
  // w and h are the destination size; px holds the source at twice both, four bytes per pixel.
  struct Img
  {
    int w, h;
    std::vector<unsigned char> px;
  };
  std::vector<Img> imgs;
  // The fixed seed makes the images the same on each run.
  std::mt19937 g(77);
  {
    // The inner scope closes the list before the script runs; otherwise its last lines could still
    // sit in the stream's buffer.
    std::ofstream lf(list);
    int n = 0;
    for (int w : {1, 2, 5, 12, 20, 33})
      for (int h : {1, 4, 7})
      {
        // The byte count is (2w) * (2h) * 4. The mask in the fill below wraps the gradient at 256,
        // which adds hard jumps from bright to dark.
        Img im{w, h, std::vector<unsigned char>((size_t)w * h * 16)};
        // Smooth gradients with noise, so the filters see both flat and busy parts.
        for (int y = 0; y < 2 * h; y++)
          for (int x = 0; x < 2 * w; x++)
            for (int c = 0; c < 4; c++)
              im.px[((size_t)y * 2 * w + x) * 4 + c] = (unsigned char)((x * 13 + y * 7 * (c + 1) + (g() % 64)) & 255);
        std::string p = d + "/img" + std::to_string(n++) + ".raw";
        std::ofstream(p, std::ios::binary).write((const char *)im.px.data(), im.px.size());
        lf << w << " " << h << " " << p << "\n";
        imgs.push_back(std::move(im));
      }
  }
  // A non-zero exit, for instance when NumPy is not installed, fails the test here.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py + "' '" + list + "' '" + out + "'").c_str()), 0);
  std::ifstream res(out);
  float kern[12];
  // These parameters must match kernel(4.0, 1.0) in the script, or the Kaiser comparisons would
  // use different filters.
  prepare_kaiser_kernel(4.f, 1.f, kern);
  for (const Img &im : imgs)
  {
    const size_t n = (size_t)im.w * im.h * 4;
    std::vector<double> box(n), gam(n), kb(n), kf(n);
    // The order follows the script's write order: box, gamma-correct box, Kaiser on bytes, Kaiser
    // on floats. A missing or unreadable number stops the test.
    for (auto *v : {&box, &gam, &kb, &kf})
      for (double &x : *v) ASSERT_TRUE(res >> x);
    std::vector<unsigned char> o(n);
    downsample4x_c(o.data(), im.px.data(), im.w, im.h);
    // Both sides drop the fraction of a quarter sum, an integer operation, so equality is exact
    // here. The filters below use float arithmetic and get a tolerance.
    for (size_t i = 0; i < n; i++) ASSERT_EQ(o[i], box[i]) << im.w << "x" << im.h << " at " << i;
    downsample4x_simda(o.data(), im.px.data(), im.w, im.h);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(o[i], box[i]);
    downsample4x_simdu(o.data(), im.px.data(), im.w, im.h);
    for (size_t i = 0; i < n; i++) ASSERT_EQ(o[i], box[i]);
    downsample4x_simda_gamma_correct(o.data(), im.px.data(), im.w, im.h);
    for (size_t i = 0; i < n; i++) ASSERT_NEAR(o[i], gam[i], 1) << "gamma " << im.w << "x" << im.h << " at " << i;

    void *tmp = kaiser_allocate_tmp_char_image(im.w, im.h);
    kaiser_downsample(im.w, im.h, im.px.data(), o.data(), kern, tmp);
    kaiser_free_tmp_image(tmp);
    // One step of slack allows for a value near a half that rounds differently in either of the
    // two passes.
    for (size_t i = 0; i < n; i++) ASSERT_NEAR(o[i], kb[i], 1) << "kaiser " << im.w << "x" << im.h << " at " << i;

    std::vector<float> fsrc(im.px.size()), fdst(n);
    // The last argument counts pixels, not values, hence the division by 4.
    convert_to_float_c(im.px.data(), fsrc.data(), (int)im.px.size() / 4);
    void *ftmp = kaiser_allocate_tmp_float_image(im.w, im.h);
    kaiser_downsample(im.w, im.h, fsrc.data(), fdst.data(), kern, ftmp);
    kaiser_free_tmp_image(ftmp);
    // The floats span 0 to 1, where one 8-bit step is about 0.0039, so 1e-4 is a much tighter
    // demand than the byte check.
    for (size_t i = 0; i < n; i++) ASSERT_NEAR(fdst[i], kf[i], 1e-4) << "kaiser float " << im.w << "x" << im.h << " at " << i;
  }
  std::system(("rm -rf '" + d + "'").c_str());
}
