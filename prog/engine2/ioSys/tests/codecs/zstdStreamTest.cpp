#include <ioSys/zstdIo.h>
#include "codecTestUtil.h"

#include <zstd.h>
#include <string.h>

static std::string zstd_frame(const std::string &data, int level = 3)
{
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t r = ZSTD_compress(&out[0], out.size(), data.data(), data.size(), level);
  EXPECT_FALSE(ZSTD_isError(r));
  out.resize(r);
  return out;
}

static std::string zstd_plain(const std::string &frame)
{
  unsigned long long sz = ZSTD_getFrameContentSize(frame.data(), frame.size());
  std::string out(size_t(sz), '\0');
  size_t r = ZSTD_decompress(&out[0], out.size(), frame.data(), frame.size());
  EXPECT_FALSE(ZSTD_isError(r));
  out.resize(r);
  return out;
}

// After reading exactly the unpacked size and ceasing, the source stands right behind the frame,
// whether the packed size was given or not, and the bytes behind it are intact.
TEST(ZstdLoad, RoundTripLeavesSourceBehindFrame)
{
  const size_t sizes[] = {1, 100, 4096, 100000, 300000};
  const int packedSizes[] = {0 /* exact */, 0x7FFFFFFF /* unknown */};
  for (size_t n : sizes)
    for (int given : packedSizes)
    {
      SCOPED_TRACE(testing::Message() << "size " << n << " given " << given);
      std::string data = sample_data(n, unsigned(n));
      std::string frame = zstd_frame(data);
      std::string src = frame + "TAIL-BYTES";
      StrLoad crd(src);
      ZstdLoadCB zcrd(crd, given ? given : int(frame.size()));
      std::string got(n, '\0');
      zcrd.read(&got[0], int(n));
      EXPECT_TRUE(got == data);
      EXPECT_TRUE(zcrd.ceaseReading());
      zcrd.close();
      EXPECT_EQ(crd.tell(), int(frame.size()));
      char tail[10];
      crd.read(tail, 10);
      EXPECT_EQ(std::string(tail, 10), "TAIL-BYTES");
    }
}

// A source that hands out one byte per call, so that the decoder meets every piece of the frame
// (the checksum included) in a separate refill.
class Dribble : public StrLoad
{
public:
  using StrLoad::StrLoad;
  int tryRead(void *p, int n) override { return StrLoad::tryRead(p, n > 1 ? 1 : n); }
};

// Decodes data through a reader over crd, then checks the source is left right behind the frame.
static void expect_whole_frame(IGenLoad &crd, int in_size, const std::string &data, const std::string &frame)
{
  ZstdLoadCB zcrd(crd, in_size);
  std::string got(data.size(), '\0');
  zcrd.read(&got[0], int(got.size()));
  EXPECT_TRUE(got == data);
  zcrd.ceaseReading();
  zcrd.close();
  EXPECT_EQ(crd.tell(), int(frame.size()));
}

TEST(ZstdLoad, UnknownSizeFrameWithChecksumEndsExactlyBehindIt)
{
  std::string data = sample_data(20000, 17);
  ZSTD_CCtx *c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  frame.resize(ZSTD_compress2(c, &frame[0], frame.size(), data.data(), data.size()));
  ZSTD_freeCCtx(c);
  std::string src = frame + "AFTER";
  Dribble crd(src);
  expect_whole_frame(crd, 0x7FFFFFFF, data, frame);
}

TEST(ZstdLoad, ReadsFramesOfTheZstdCommandLine)
{
  if (!have_tool("zstd"))
    GTEST_SKIP() << "zstd command line not installed";
  TempDir t;
  std::string data = sample_data(200000, 7);
  t.write("plain", data);
  ASSERT_EQ(run_cmd("zstd -q -19 -c '" + t.path("plain") + "' > '" + t.path("plain.zst") + "'"), 0);
  std::string frame = t.read("plain.zst");
  StrLoad crd(frame);
  expect_whole_frame(crd, int(frame.size()), data, frame);
}

TEST(ZstdLoad, CompressDataOutputReadByZstdCommandLine)
{
  if (!have_tool("zstd"))
    GTEST_SKIP() << "zstd command line not installed";
  TempDir t;
  struct Case
  {
    int size;
    uint64_t block;
  } cases[] = {{5000, 1 << 20}, {300000, 65536}, {0, 1}};
  for (auto c : cases)
  {
    SCOPED_TRACE(c.size);
    std::string data = sample_data(size_t(c.size), 3);
    StrLoad in(data);
    DynamicMemGeneralSaveCB out(tmpmem);
    int n = zstd_compress_data(out, in, c.size, c.block, 3);
    ASSERT_EQ(n, out.size());
    t.write("packed.zst", std::string((const char *)out.data(), size_t(out.size())));
    ASSERT_EQ(run_cmd("zstd -q -d -f -c '" + t.path("packed.zst") + "' > '" + t.path("unpacked") + "'"), 0);
    EXPECT_TRUE(t.read("unpacked") == data);
  }
}

TEST(ZstdLoad, ReadPastFrameThrowsAndFinishes)
{
  FailCapture fc;
  std::string data = sample_data(1000);
  std::string frame = zstd_frame(data);
  StrLoad crd(frame);
  ZstdLoadCB zcrd(crd, int(frame.size()));
  std::string got(1001, '\0');
  int pos = 0;
  EXPECT_EQ(load_exc([&] { zcrd.read(&got[0], 1001); }, &pos), "Zstd read error");
  EXPECT_EQ(pos, -1);
  EXPECT_TRUE(got.substr(0, 1000) == data);
  zcrd.close();
  EXPECT_TRUE(fc.asserts.empty());
  EXPECT_TRUE(fc.fatals.empty());
}

// A cut frame ends with the stream error, never a wait for bytes that will not come.
TEST(ZstdLoad, TruncatedInputEndsWithReadError)
{
  FailCapture fc;
  std::string data = sample_data(100000, 5);
  std::string frame = zstd_frame(data);
  const int cuts[] = {5, int(frame.size() / 2), int(frame.size()) - 1};
  for (int cut : cuts)
    for (bool unknown : {false, true})
    {
      SCOPED_TRACE(testing::Message() << "cut " << cut << " unknown " << unknown);
      std::string src = frame.substr(0, size_t(cut));
      StrLoad crd(src);
      ZstdLoadCB zcrd(crd, unknown ? 0x7FFFFFFF : int(frame.size()));
      std::string got(data.size(), '\0');
      EXPECT_EQ(load_exc([&] { zcrd.read(&got[0], int(got.size())); }), "Zstd read error");
      zcrd.close(); // finished by the failed read: no check fails
    }
  EXPECT_TRUE(fc.asserts.empty());
}

TEST(ZstdLoad, CorruptFrameIsFatalThenReadError)
{
  FailCapture fc;
  std::string frame = zstd_frame(sample_data(5000));
  frame[frame.size() / 2] ^= 0x55;
  frame[frame.size() / 2 + 1] ^= 0x55;
  frame[6] ^= 0x7F; // block header
  StrLoad crd(frame);
  ZstdLoadCB zcrd(crd, int(frame.size()));
  std::string got(5000, '\0');
  EXPECT_EQ(load_exc([&] { zcrd.read(&got[0], 5000); }), "Zstd read error");
  EXPECT_TRUE(fc.hasFatal("ZSTD_decompressStream")) << (fc.fatals.empty() ? "" : fc.fatals[0]);
  zcrd.close();
}

TEST(ZstdLoad, SeekrelSkipsDecodedBytes)
{
  FailCapture fc;
  std::string data = sample_data(20000);
  std::string frame = zstd_frame(data);
  StrLoad crd(frame);
  ZstdLoadCB zcrd(crd, int(frame.size()));
  zcrd.seekrel(0);
  zcrd.seekrel(10000);
  char buf[16];
  zcrd.read(buf, 16);
  EXPECT_EQ(std::string(buf, 16), data.substr(10000, 16));
  zcrd.seekrel(-1);
  EXPECT_TRUE(fc.hasAssert("0 && \"restricted by design\""));
  zcrd.read(buf, 16); // nothing moved by the refused skip
  EXPECT_EQ(std::string(buf, 16), data.substr(10016, 16));
  zcrd.ceaseReading();
  zcrd.close();
}

TEST(ZstdLoad, ZeroSizeReadsAndUnreadCloseTouchNothing)
{
  FailCapture fc;
  std::string frame = zstd_frame(sample_data(100));
  StrLoad crd(frame);
  {
    ZstdLoadCB zcrd(crd, int(frame.size()));
    EXPECT_EQ(zcrd.tryRead(nullptr, 0), 0);
    zcrd.read(nullptr, 0);
    zcrd.close();
    EXPECT_EQ(crd.tell(), 0);
    EXPECT_EQ(zcrd.getTargetName(), nullptr);
    // reopened after close, then destroyed without reading
    zcrd.open(crd, int(frame.size()));
  }
  EXPECT_EQ(crd.tell(), 0);
  EXPECT_TRUE(fc.asserts.empty());
}

TEST(ZstdLoad, OpenChecksAndUnsupportedOperations)
{
  FailCapture fc;
  std::string frame = zstd_frame(sample_data(100));
  StrLoad crd(frame);
  ZstdLoadCB zcrd;
  zcrd.open(crd, 0);
  EXPECT_TRUE(fc.hasAssert("in_size>0"));
  zcrd.open(crd, int(frame.size()));
  EXPECT_TRUE(fc.hasAssert("!loadCb && \"already opened?\""));
  EXPECT_STREQ(zcrd.getTargetName(), "(mem)");

  fc.asserts.clear();
  EXPECT_EQ(zcrd.tell(), 0);
  zcrd.seekto(3);
  EXPECT_EQ(zcrd.beginBlock(), 0);
  zcrd.endBlock();
  EXPECT_EQ(zcrd.getBlockLength(), 0);
  EXPECT_EQ(zcrd.getBlockRest(), 0);
  EXPECT_EQ(zcrd.getBlockLevel(), 0);
  EXPECT_EQ(fc.asserts.size(), 7u);
  for (auto &a : fc.asserts)
    EXPECT_EQ(a.cond, "0 && \"restricted by design\"");
}

// Closing a started stream that still owes packed bytes reports the misuse and leaves the source.
TEST(ZstdLoad, CloseOfUnfinishedStreamFailsCheck)
{
  FailCapture fc;
  std::string data = sample_data(200000, 9);
  std::string frame = zstd_frame(data, 1);
  ASSERT_GT(frame.size(), size_t(ZstdLoadCB::IN_BUF_SZ));
  StrLoad crd(frame);
  ZstdLoadCB zcrd(crd, int(frame.size()));
  char buf[10];
  zcrd.read(buf, 10);
  int before = crd.tell();
  zcrd.close();
  EXPECT_TRUE(fc.hasAssert("isFinished || !isStarted"));
  EXPECT_EQ(crd.tell(), before);
}

TEST(ZstdOneShot, CompressAndDecompressPassThrough)
{
  std::string data = sample_data(10000);
  std::string packed(ZSTD_compressBound(data.size()), '\0');
  uint64_t n = zstd_compress(&packed[0], packed.size(), data.data(), data.size(), 5);
  ASSERT_FALSE(ZSTD_isError(size_t(n)));
  std::string out(data.size(), '\0');
  EXPECT_EQ(zstd_decompress(&out[0], out.size(), packed.data(), n), data.size());
  EXPECT_TRUE(out == data);
  // too small a destination: the library's error code comes back unchanged
  EXPECT_TRUE(ZSTD_isError(size_t(zstd_decompress(&out[0], 10, packed.data(), n))));
}

TEST(ZstdStreamData, SmallInputUsesLevel18AndEmptyInputMakesOneFrame)
{
  std::string data = sample_data(3000, 11);
  StrLoad in(data);
  DynamicMemGeneralSaveCB out(tmpmem);
  int n = zstd_compress_data(out, in, int(data.size()), 1 << 20, 3);
  std::string expect = zstd_frame(data, 18);
  ASSERT_EQ(n, int(expect.size()));
  EXPECT_EQ(memcmp(out.data(), expect.data(), expect.size()), 0);

  StrLoad none("");
  DynamicMemGeneralSaveCB empty(tmpmem);
  n = zstd_compress_data(empty, none, 0, 1, 3);
  ASSERT_GT(n, 0);
  EXPECT_EQ(ZSTD_getFrameContentSize(empty.data(), size_t(n)), 0u);
  EXPECT_EQ(ZSTD_findFrameCompressedSize(empty.data(), size_t(n)), size_t(n));
}

TEST(ZstdStreamData, StreamingRoundTrip)
{
  std::string data = sample_data(500000, 13);
  StrLoad in(data);
  DynamicMemGeneralSaveCB packed(tmpmem);
  int n = zstd_compress_data(packed, in, int(data.size()), 16384, 5);
  ASSERT_GT(n, 0);
  std::string frame((const char *)packed.data(), size_t(n));
  EXPECT_TRUE(zstd_plain(frame) == data);

  std::string src = frame + "XYZ";
  StrLoad crd(src);
  DynamicMemGeneralSaveCB out(tmpmem);
  EXPECT_EQ(zstd_decompress_data(out, crd, n), int(data.size()));
  EXPECT_TRUE(std::string((const char *)out.data(), size_t(out.size())) == data);
  EXPECT_EQ(crd.tell(), n);
}

TEST(ZstdStreamData, BadInputGivesErrorCodes)
{
  std::string frame = zstd_frame(sample_data(100000, 2));
  {
    std::string cut = frame.substr(0, frame.size() / 2);
    StrLoad crd(cut);
    DynamicMemGeneralSaveCB out(tmpmem);
    int r = zstd_decompress_data(out, crd, int(frame.size()));
    EXPECT_TRUE(ZSTD_isError(size_t(r)));
  }
  {
    std::string junk(1000, 'j');
    StrLoad crd(junk);
    DynamicMemGeneralSaveCB out(tmpmem);
    int r = zstd_decompress_data(out, crd, int(junk.size()));
    EXPECT_TRUE(ZSTD_isError(size_t(r)));
  }
  {
    // the source has fewer bytes than promised: compression stops and reports it
    std::string data = sample_data(50000);
    StrLoad in(data);
    DynamicMemGeneralSaveCB out(tmpmem);
    int r = zstd_compress_data(out, in, 100000, 16384, 3);
    EXPECT_TRUE(ZSTD_isError(size_t(r)));
  }
  StrLoad none("");
  DynamicMemGeneralSaveCB out(tmpmem);
  EXPECT_EQ(zstd_decompress_data(out, none, 0), 0);
}

// Skipping goes through the virtual read in chunks of at most 4096 bytes.
TEST(ZstdLoad, SeekrelReadsChunksOf4096)
{
  struct ChunkLog : ZstdLoadCB
  {
    using ZstdLoadCB::ZstdLoadCB;
    std::vector<int> sizes;
    void read(void *ptr, int size) override
    {
      sizes.push_back(size);
      ZstdLoadCB::read(ptr, size);
    }
  };
  struct Case
  {
    int ofs;
    std::vector<int> chunks;
  };
  const Case cases[] = {{10000, {4096, 4096, 1808}}, {4096, {4096}}, {4097, {4096, 1}}, {1, {1}}, {0, {}}};
  std::string data = sample_data(12000);
  std::string frame = zstd_frame(data);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.ofs);
    StrLoad crd(frame);
    ChunkLog zcrd(crd, int(frame.size()));
    zcrd.seekrel(c.ofs);
    EXPECT_EQ(zcrd.sizes, c.chunks);
    char b;
    zcrd.ZstdLoadCB::read(&b, 1);
    EXPECT_EQ(b, data[c.ofs]);
    zcrd.ceaseReading();
    zcrd.close();
  }
}

// Reads with tryRead until it reports the end, as a streaming consumer does; "(no exception)"
// with the bytes when the end was clean.
template <class Stream>
static std::string drain(Stream &s, std::string &got)
{
  return load_exc([&] {
    char buf[1000];
    for (int n; (n = s.tryRead(buf, sizeof(buf))) > 0;)
      got.append(buf, size_t(n));
  });
}

// A frame cut anywhere, its checksum included, never reads as a complete frame.
TEST(ZstdLoad, CutFrameIsAReadErrorNotAnEnd)
{
  FailCapture fc;
  std::string data = sample_data(60000, 9);
  ZSTD_CCtx *cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  std::string frame(ZSTD_compressBound(data.size()), '\0');
  size_t r = ZSTD_compress2(cctx, &frame[0], frame.size(), data.data(), data.size());
  ZSTD_freeCCtx(cctx);
  ASSERT_FALSE(ZSTD_isError(r));
  frame.resize(r);
  const size_t n = frame.size();
  // header, first block, middle, every block done but no checksum, inside the checksum
  const size_t cuts[] = {3, 20, n / 2, n - 4, n - 3, n - 1};
  for (size_t cut : cuts)
    for (bool unknown : {false, true})
    {
      SCOPED_TRACE(testing::Message() << "cut " << cut << " of " << n << " unknown " << unknown);
      std::string src = frame.substr(0, cut);
      StrLoad crd(src);
      ZstdLoadCB zcrd(crd, unknown ? 0x7FFFFFFF : int(n));
      std::string got;
      EXPECT_EQ(drain(zcrd, got), "Zstd read error");
      EXPECT_TRUE(data.compare(0, got.size(), got) == 0) << "what was delivered is good";
      zcrd.close();
    }
  // The whole frame ends cleanly, with every byte.
  StrLoad crd(frame);
  ZstdLoadCB zcrd(crd, int(n));
  std::string got;
  EXPECT_EQ(drain(zcrd, got), "(no exception)");
  EXPECT_TRUE(got == data);
  zcrd.ceaseReading();
  zcrd.close();
  EXPECT_TRUE(fc.asserts.empty());
  EXPECT_TRUE(fc.fatals.empty());
}

// A declared size beyond the source: the skip at the end cannot be made, and nothing throws out
// of ceaseReading.
TEST(ZstdLoad, SkipPastAShortSourceJustStops)
{
  FailCapture fc;
  std::string data = sample_data(3000, 4);
  std::string frame = zstd_frame(data);
  StrLoad crd(frame);
  {
    ZstdLoadCB zcrd(crd, int(frame.size()) + 64);
    std::string got(data.size(), '\0');
    zcrd.read(&got[0], int(got.size()));
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(zcrd.ceaseReading());
  }
  EXPECT_TRUE(fc.fatals.empty());
}

// Damaged frames read with fatal errors off: each is a read error with the decoder's message and the
// source name in the log, no fatal error, later reads fail the same way, and with a known packed size
// the source is left behind the packed data.
TEST(ZstdLoad, NonFatalModeMakesBrokenFramesReadErrors)
{
  const std::string data = sample_data(50000, 3);
  const std::string good = zstd_frame(data);
  std::string corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  corrupt[6] ^= 0x7F; // block header
  std::string badMagic = good;
  badMagic[0] ^= 1;
  // A frame header that asks for a 2 GiB window, then one raw block.
  const std::string hugeWindow = std::string("\x28\xB5\x2F\xFD\x00\xA8", 6) + std::string("\x21\x00\x00", 3) + "x";
  // The frame's content size (a 2-byte field behind the single-segment header byte) raised past its blocks.
  std::string longClaim = good;
  ASSERT_EQ((uint8_t)longClaim[4], 0x60);
  longClaim[6] = char((uint8_t)longClaim[6] + 1);
  struct Case
  {
    const char *name;
    std::string packed;
    int declared; // 0: the packed size, -1: unknown
    int available; // bytes of packed present in the source, -1: all
    bool decoderError; // logged by the decoder; else a cut stream
  } cases[] = {
    {"corrupt block", corrupt, 0, -1, true},
    {"corrupt block, unknown size", corrupt, -1, -1, true},
    {"bad magic", badMagic, 0, -1, true},
    {"window too large", hugeWindow, 0, -1, true},
    {"content size claims more than the blocks hold", longClaim, 0, -1, true},
    {"truncated", good, 0, int(good.size() / 2), false},
    {"claims more than the source holds", good.substr(0, good.size() - 8), int(good.size()) + 4096, -1, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    FailCapture fc;
    LogCapture log;
    std::string packed = c.available < 0 ? c.packed : c.packed.substr(0, size_t(c.available));
    const std::string src = packed + "TAIL";
    const int declared = c.declared == 0 ? int(packed.size()) : c.declared < 0 ? 0x7FFFFFFF : c.declared;
    StrLoad crd(c.declared > 0 ? packed : src);
    {
      ZstdLoadCB zcrd(crd, declared, false);
      std::string got(data.size(), '\0');
      EXPECT_EQ(load_exc([&] { zcrd.read(&got[0], int(got.size())); }), "Zstd read error");
      char b;
      if (c.decoderError)
      {
        EXPECT_EQ(load_exc([&] { zcrd.tryRead(&b, 1); }), "Zstd read error");
      }
      EXPECT_TRUE(zcrd.ceaseReading());
      zcrd.close();
    }
    EXPECT_TRUE(fc.fatals.empty()) << fc.fatals[0];
    EXPECT_TRUE(fc.asserts.empty());
    if (c.decoderError)
    {
      const std::vector<std::string> errs = log.texts(LOGLEVEL_ERR);
      ASSERT_EQ(errs.size(), 1u);
      EXPECT_EQ(errs[0].rfind("zstd error ", 0), 0u) << errs[0];
      EXPECT_NE(errs[0].find(" in ZSTD_decompressStream\nsource: '(mem)'"), std::string::npos) << errs[0];
    }
    if (c.decoderError && c.declared == 0)
    {
      EXPECT_EQ(crd.tell(), int(packed.size()));
      char tail[4];
      crd.read(tail, 4);
      EXPECT_EQ(std::string(tail, 4), "TAIL");
    }
  }
}

// The default still ends the program on a damaged frame; run in a child process.
TEST(ZstdLoadDeathTest, DefaultModeIsStillFatal)
{
  std::string frame = zstd_frame(sample_data(5000));
  frame[6] ^= 0x7F;
  EXPECT_EXIT(
    {
      vgs_fatal_handler = nullptr;
      vgs_report_fatal_error = [](const char *, const char *msg, const char *) { fputs(msg, stderr); };
      StrLoad crd(frame);
      ZstdLoadCB zcrd(crd, int(frame.size()));
      std::string got(5000, '\0');
      try
      {
        zcrd.read(&got[0], 5000);
      }
      catch (const IGenLoad::LoadException &)
      {
      }
      _exit(7); // not reached when the error is fatal
    },
    testing::ExitedWithCode(1), "zstd error .* in ZSTD_decompressStream\nsource: '\\(mem\\)'");
}
