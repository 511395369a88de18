/*
 * Tests the zlib reading and writing streams against the zlib library and Python's zlib module, in
 * both zlib and raw deflate form. The reading tests put a packed string behind a StrLoad, decode
 * it through ZlibLoadCB or BufferedZlibLoadCB, and then look at where the source stands, because a
 * caller goes on reading there. An orderly reader calls read, then ceaseReading, then close.
 * Damaged or cut input must end in a read error, and FailCapture shows which checks and fatal
 * errors were raised on the way. The writing tests need finish before the packed bytes are
 * complete, and Python unpacks the result.
 */
#include <ioSys/zlibIo.h>
#include "codecTestUtil.h"

#include <zlib.h>
#include <string.h>

static const char *PY = "/usr/bin/python3";

// Packs a file with Python's zlib (an independent writer): zlib format or raw deflate.
static std::string py_pack(TempDir &t, const std::string &data, bool raw)
{
  t.write("py_in", data);
  // Window bits of -15 select raw deflate, which has neither the zlib header nor the checksum
  // trailer.
  std::string code = raw ? "c=zlib.compressobj(6,zlib.DEFLATED,-15);o=c.compress(d)+c.flush()" : "o=zlib.compress(d,6)";
  std::string cmd = std::string(PY) + " -c 'import zlib,sys;d=open(sys.argv[1],\"rb\").read();" + code +
                    ";open(sys.argv[2],\"wb\").write(o)' '" + t.path("py_in") + "' '" + t.path("py_out") + "'";
  EXPECT_EQ(run_cmd(cmd), 0);
  return t.read("py_out");
}

static std::string py_unpack(TempDir &t, const std::string &packed, bool raw)
{
  t.write("py_in", packed);
  std::string cmd = std::string(PY) + " -c 'import zlib,sys;d=open(sys.argv[1],\"rb\").read();o=zlib.decompress(d" +
                    (raw ? ",-15" : "") + ");open(sys.argv[2],\"wb\").write(o)' '" + t.path("py_in") + "' '" + t.path("py_out") +
                    "'";
  // The text returned on failure differs from the sample data, so the caller's comparison fails
  // rather than testing a leftover py_out.
  if (run_cmd(cmd) != 0)
    return "(python failed)";
  return t.read("py_out");
}

static std::string zpack(const std::string &data)
{
  // compressBound gives the worst-case size. compress2 then overwrites n with the real length, and
  // the string is cut to it.
  uLongf n = compressBound(uLong(data.size()));
  std::string out(n, '\0');
  EXPECT_EQ(compress2((Bytef *)&out[0], &n, (const Bytef *)data.data(), uLong(data.size()), 6), Z_OK);
  out.resize(n);
  return out;
}

static std::string zpack_raw(const std::string &data)
{
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // With room for the worst case, a single deflate call with Z_FINISH must reach the end of the
  // stream.
  std::string out(deflateBound(&zs, uLong(data.size())), '\0');
  zs.next_in = (Bytef *)data.data();
  zs.avail_in = unsigned(data.size());
  zs.next_out = (Bytef *)&out[0];
  zs.avail_out = unsigned(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Opens the buffer's read position and fill level to the tests, which use them to tell a buffered
// read from a direct one.
class Peek : public BufferedZlibLoadCB
{
public:
  using BufferedZlibLoadCB::BufferedZlibLoadCB;
  int cur() const { return curPos; }
  int total() const { return totalOut; }
};

TEST(ZlibLoad, RoundTripWithPythonOracle)
{
  TempDir t;
  const size_t sizes[] = {1, 5000, 70000};
  for (bool raw : {false, true})
    for (size_t n : sizes)
    {
      SCOPED_TRACE(testing::Message() << "raw " << raw << " size " << n);
      std::string data = sample_data(n, unsigned(n + raw));
      std::string packed = py_pack(t, data, raw);
      // The bytes behind the packed data show whether the reader took more from the source than it
      // was told to.
      std::string src = packed + "TAIL";
      StrLoad crd(src);
      ZlibLoadCB zcrd(crd, int(packed.size()), raw);
      std::string got(n, '\0');
      zcrd.read(&got[0], int(n));
      EXPECT_TRUE(got == data);
      zcrd.ceaseReading();
      zcrd.close();
      EXPECT_EQ(crd.tell(), int(packed.size()));
      char tail[4];
      crd.read(tail, 4);
      EXPECT_EQ(std::string(tail, 4), "TAIL");
    }
}

// With the packed size unknown the source ends right behind the deflate stream; after the end
// one more byte gives -1 and read throws.
TEST(ZlibLoad, UnknownSizeStepsBackOverReadAhead)
{
  std::string data = sample_data(30000, 4);
  std::string packed = zpack(data);
  // The 5000 extra bytes give the reader something to read ahead into, which it has to step back
  // over once inflate reports the end.
  std::string src = packed + std::string(5000, 'x');
  StrLoad crd(src);
  ZlibLoadCB zcrd(crd, 0x7FFFFFFF);
  std::string got(data.size() + 100, '\0');
  // Asks for 100 bytes more than exist, so the call has to meet the end of the stream and return a
  // short count.
  EXPECT_EQ(zcrd.tryRead(&got[0], int(got.size())), int(data.size()));
  EXPECT_TRUE(got.substr(0, data.size()) == data);
  EXPECT_EQ(crd.tell(), int(packed.size()));
  char c;
  EXPECT_EQ(zcrd.tryRead(&c, 1), -1);
  EXPECT_EQ(load_exc([&] { zcrd.read(&c, 1); }), "ZLIB read error");
  zcrd.close();
  EXPECT_EQ(crd.tell(), int(packed.size()));
}

class Dribble : public StrLoad
{
public:
  using StrLoad::StrLoad;
  // Hands out one byte per call. Inflate can thus deliver the last data byte while the end code
  // and trailer are still unread, and ceaseReading has to fetch them.
  int tryRead(void *p, int n) override { return StrLoad::tryRead(p, n > 1 ? 1 : n); }
};

// Reading exactly the decoded size with the packed size unknown, then ceasing: the source stands
// right behind the stream's end code and trailer even when inflate had not reached them yet.
TEST(ZlibLoad, UnknownSizeExactReadThenCeaseEndsBehindStream)
{
  TempDir t;
  for (bool raw : {false, true})
  {
    SCOPED_TRACE(raw);
    std::string data = sample_data(20000, 19);
    std::string packed = py_pack(t, data, raw);
    std::string src = packed + "AFTER";
    Dribble crd(src);
    ZlibLoadCB zcrd(crd, 0x7FFFFFFF, raw);
    std::string got(data.size(), '\0');
    zcrd.read(&got[0], int(got.size()));
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(zcrd.ceaseReading());
    zcrd.close();
    EXPECT_EQ(crd.tell(), int(packed.size()));
  }
}

TEST(ZlibLoad, EndOfStreamWithKnownSizeSkipsPadding)
{
  std::string data = sample_data(1000);
  std::string packed = zpack(data);
  std::string src = packed + "PADPAD" + "NEXT";
  StrLoad crd(src);
  // The declared size includes the six padding bytes, so the end position is the start of "NEXT"
  // and not the end of the deflate stream.
  ZlibLoadCB zcrd(crd, int(packed.size()) + 6);
  std::string got(2000, '\0');
  EXPECT_EQ(zcrd.tryRead(&got[0], 2000), 1000);
  int pos = 0;
  EXPECT_EQ(load_exc([&] { zcrd.read(&got[0], 1); }, &pos), "ZLIB read error");
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(crd.tell(), int(packed.size()) + 6);
  zcrd.close();
}

TEST(ZlibLoad, ZeroSizeReadDoesNotStart)
{
  FailCapture fc;
  std::string packed = zpack("abc");
  StrLoad crd(packed);
  ZlibLoadCB zcrd(crd, int(packed.size()));
  // A request for nothing must not touch the source or mark the reader as started. That is why the
  // close below passes its check without ceaseReading.
  EXPECT_EQ(zcrd.tryRead(nullptr, 0), 0);
  zcrd.read(nullptr, 0);
  zcrd.close();
  EXPECT_EQ(crd.tell(), 0);
  EXPECT_TRUE(fc.asserts.empty());
}

TEST(ZlibLoad, ExactReadThenCloseWithoutCeaseFailsCheckButRepositions)
{
  FailCapture fc;
  std::string data = sample_data(100000, 21);
  std::string packed = zpack(data);
  std::string src = packed + "TAIL";
  StrLoad crd(src);
  ZlibLoadCB zcrd(crd, int(packed.size()));
  std::string got(4096, '\0');
  // Takes 4096 of 100000 bytes and skips ceaseReading. Closing then fails the check, but still
  // moves the source behind the packed data.
  zcrd.read(&got[0], 4096);
  zcrd.close();
  EXPECT_TRUE(fc.hasAssert("isFinished || !isStarted"));
  EXPECT_EQ(crd.tell(), int(packed.size()));
}

// Truncated input never loops and never passes for the stream's end: with or without fatal errors
// the read throws, and no check or fatal error is raised for it.
TEST(ZlibLoad, TruncatedInputEnds)
{
  std::string data = sample_data(100000, 8);
  std::string packed = zpack(data);
  std::string cut = packed.substr(0, packed.size() / 2);
  for (bool fatal : {false, true})
    for (bool unknown : {false, true})
    {
      SCOPED_TRACE(testing::Message() << "fatal " << fatal << " unknown " << unknown);
      // Declared before the reader so that it is destroyed after it; a check failing in the
      // reader's destructor would still be caught.
      FailCapture fc;
      StrLoad crd(cut);
      ZlibLoadCB zcrd(fatal);
      zcrd.open(crd, unknown ? 0x7FFFFFFF : int(packed.size()));
      std::string got(data.size(), '\0');
      EXPECT_EQ(load_exc([&] { zcrd.read(&got[0], int(got.size())); }), "ZLIB read error");
      EXPECT_TRUE(fc.asserts.empty());
      EXPECT_TRUE(fc.fatals.empty());
      zcrd.close();
    }
}

// Cut at several points, the trailer included: a consumer reading with tryRead until the end sees
// the read error, never a clean end.
TEST(ZlibLoad, CutStreamIsAReadErrorNotAnEnd)
{
  std::string data = sample_data(30000, 3);
  for (bool raw : {false, true})
  {
    std::string packed = raw ? zpack_raw(data) : zpack(data);
    const size_t n = packed.size();
    // A zlib stream ends in a 4-byte checksum, so n - 1 and n - 2 cut inside it while n - 5 also
    // loses the last deflate byte. Raw streams have no trailer, and the same cuts hit the deflate
    // data itself.
    const size_t cuts[] = {1, n / 3, n - 5, n - 2, n - 1};
    for (size_t cut : cuts)
      for (bool known : {true, false})
      {
        SCOPED_TRACE(testing::Message() << "raw " << raw << " cut " << cut << " of " << n << " known " << known);
        FailCapture fc;
        std::string src = packed.substr(0, cut);
        StrLoad crd(src);
        // In the known case the declared size equals the cut length. The source then delivers
        // everything promised, and only the missing end of the stream reveals the damage.
        ZlibLoadCB zcrd(crd, known ? int(cut) : 0x7FFFFFFF, raw, true);
        std::string got;
        EXPECT_EQ(load_exc([&] {
          char buf[700];
          for (int r; (r = zcrd.tryRead(buf, sizeof(buf))) > 0;)
            got.append(buf, size_t(r));
        }),
          "ZLIB read error");
        // Output handed over before the error must still be a correct prefix of the data.
        EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
        EXPECT_TRUE(fc.fatals.empty());
        zcrd.close();
      }
  }
}

// A declared packed size past the end of an in-memory source: the skip behind the stream fails,
// the read reports it, and neither the read nor the destructor ends the process. Two bytes: the
// empty raw deflate stream, with 64 bytes declared.
TEST(ZlibLoad, DeclaredSizePastTheSourceDoesNotThrowFromTheDestructor)
{
  struct Case
  {
    const char *what;
    std::string packed;
    bool buffered;
  } cases[] = {
    {"raw", std::string("\x03\x00", 2), false},
    {"zlib", zpack(""), false},
    {"buffered", zpack(""), true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    FailCapture fc;
    StrLoad crd(c.packed);
    char buf[16];
    if (c.buffered)
    {
      BufferedZlibLoadCB zcrd(crd, 64);
      EXPECT_EQ(load_exc([&] { zcrd.read(buf, 1); }), "ZLIB read error");
    }
    else
    {
      // The first letter of the label picks the format: only "raw" starts with 'r'. The call that
      // meets the failed skip gives -1 although the stream itself is complete, and a later read
      // throws.
      ZlibLoadCB zcrd(crd, 64, c.what[0] == 'r');
      EXPECT_EQ(zcrd.tryRead(buf, sizeof(buf)), -1);
      EXPECT_EQ(load_exc([&] { zcrd.read(buf, 1); }), "ZLIB read error");
    }
  }
}

// The hook is a plain function pointer with no user argument, so the reports are collected in a
// file-level list that the test clears first.
static std::vector<std::pair<std::string, int>> zlib_errors;
static void on_zlib_error(const char *name, int code) { zlib_errors.push_back({name ? name : "", code}); }

TEST(ZlibLoad, CorruptDataErrorHookAndFatal)
{
  std::string packed = zpack(sample_data(5000));
  packed[0] = 0x12; // not a zlib header
  {
    FailCapture fc;
    StrLoad crd(packed);
    // The last argument turns fatal errors off: the same damage then shows only as -1 or as an
    // exception.
    ZlibLoadCB zcrd(crd, int(packed.size()), false, false);
    char buf[100];
    EXPECT_EQ(zcrd.tryRead(buf, 100), -1);
    EXPECT_TRUE(fc.fatals.empty());
    EXPECT_EQ(load_exc([&] { zcrd.read(buf, 100); }), "ZLIB read error");
    zcrd.close();
  }
  {
    FailCapture fc;
    zlib_errors.clear();
    ves_on_zlib_error_cb = &on_zlib_error;
    StrLoad crd(packed);
    ZlibLoadCB zcrd(crd, int(packed.size()));
    char buf[100];
    EXPECT_EQ(zcrd.tryRead(buf, 100), -1);
    // Reset before the first ASSERT, which leaves the test at once on failure and would otherwise
    // keep the hook installed for later tests.
    ves_on_zlib_error_cb = nullptr;
    ASSERT_EQ(zlib_errors.size(), 1u);
    EXPECT_EQ(zlib_errors[0].first, "(mem)");
    // The low byte 0xFD is 253, which is -3 kept in eight bits; the fatal message below shows the
    // same code as -3.
    EXPECT_EQ(zlib_errors[0].second, 0x200FD); // Z_DATA_ERROR while inflating
    ASSERT_EQ(fc.fatals.size(), 1u);
    EXPECT_NE(fc.fatals[0].find("zlib error -3 ("), std::string::npos) << fc.fatals[0];
    EXPECT_NE(fc.fatals[0].find("in inflate\nsource: '(mem)'"), std::string::npos) << fc.fatals[0];
    EXPECT_EQ(load_exc([&] { zcrd.read(buf, 100); }), "ZLIB read error");
    zcrd.close();
  }
}

TEST(ZlibLoad, SeekrelAndUnsupported)
{
  FailCapture fc;
  std::string data = sample_data(20000);
  std::string packed = zpack(data);
  StrLoad crd(packed);
  ZlibLoadCB zcrd(crd, int(packed.size()));
  zcrd.seekrel(9000);
  char buf[8];
  zcrd.read(buf, 8);
  EXPECT_EQ(std::string(buf, 8), data.substr(9000, 8));
  // From here to getBlockLevel eight calls are made that the stream does not support. Each fails
  // its check once, and those with a compared result return 0.
  zcrd.seekrel(-5);
  EXPECT_EQ(zcrd.tell(), 0);
  zcrd.seekto(0);
  EXPECT_EQ(zcrd.beginBlock(), 0);
  zcrd.endBlock();
  EXPECT_EQ(zcrd.getBlockLength(), 0);
  EXPECT_EQ(zcrd.getBlockRest(), 0);
  EXPECT_EQ(zcrd.getBlockLevel(), 0);
  EXPECT_EQ(fc.asserts.size(), 8u);
  for (auto &a : fc.asserts)
    EXPECT_EQ(a.cond, "0 && \"restricted by design\"");
  // 9008 bytes are already consumed, so skipping another 20000 runs past the end of the 20000-byte
  // data and throws like a read.
  EXPECT_EQ(load_exc([&] { zcrd.seekrel(20000); }), "ZLIB read error");
  zcrd.close();
}

TEST(ZlibLoad, OpenChecks)
{
  FailCapture fc;
  std::string packed = zpack("hello");
  StrLoad crd(packed);
  ZlibLoadCB zcrd;
  zcrd.open(crd, -1);
  EXPECT_TRUE(fc.hasAssert("in_size>0"));
  // The failed size check did not stop the first open, since this one finds loadCb already set.
  // With the handler returning, the second open goes through as well and the data can be read.
  zcrd.open(crd, int(packed.size()));
  EXPECT_TRUE(fc.hasAssert("!loadCb && \"already opened?\""));
  char buf[5];
  zcrd.read(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(BufferedZlibLoad, SmallRequestsBufferLargeOnesPassThrough)
{
  std::string data = sample_data(50000, 31);
  std::string packed = zpack(data);
  {
    StrLoad crd(packed);
    Peek b(crd, int(packed.size()));
    std::string got(2048, '\0');
    b.read(&got[0], 2048);
    EXPECT_TRUE(got == data.substr(0, 2048));
    // A request of 2048 bytes fills the 4096-byte buffer and takes half of it, so the next 2048
    // need no decoding. One byte more, as in the block below, goes straight to the caller and
    // leaves both counters at 0.
    EXPECT_EQ(b.total(), 4096);
    EXPECT_EQ(b.cur(), 2048);
    b.read(&got[0], 2048); // served from the buffer
    EXPECT_EQ(b.cur(), 4096);
    EXPECT_TRUE(got == data.substr(2048, 2048));
    b.ceaseReading();
  }
  {
    StrLoad crd(packed);
    Peek b(crd, int(packed.size()));
    std::string got(2049, '\0');
    b.read(&got[0], 2049);
    EXPECT_TRUE(got == data.substr(0, 2049));
    EXPECT_EQ(b.total(), 0);
    EXPECT_EQ(b.cur(), 0);
    b.ceaseReading();
  }
}

TEST(BufferedZlibLoad, MixedReadSizesMatchData)
{
  std::string data = sample_data(60000, 41);
  std::string packed = zpack(data);
  StrLoad crd(packed);
  BufferedZlibLoadCB b(crd, int(packed.size()));
  // The sizes lie on both sides of the 2048 limit, so direct reads also start while buffered bytes
  // are left over and must be handed out first. One round makes 20314 bytes; the data ends in the
  // third round, where the last read shrinks from 4096 to 3154.
  const int steps[] = {1, 7, 100, 3000, 2048, 2049, 9000, 13, 4096};
  size_t pos = 0;
  for (int i = 0; pos < data.size(); i++)
  {
    int n = steps[i % 9];
    if (pos + n > data.size())
      n = int(data.size() - pos);
    std::string got(size_t(n), '\0');
    b.read(&got[0], n);
    ASSERT_TRUE(got == data.substr(pos, size_t(n))) << "at " << pos;
    pos += size_t(n);
  }
  b.ceaseReading();
}

TEST(BufferedZlibLoad, ShortRefillFailsCheckAndReadThrows)
{
  FailCapture fc;
  std::string packed = zpack("short");
  StrLoad crd(packed);
  BufferedZlibLoadCB b(crd, int(packed.size()));
  char buf[10];
  // The refill yields only 5 of the 10 bytes. They are copied to the caller before the exception,
  // as the last line confirms.
  EXPECT_EQ(load_exc([&] { b.read(buf, 10); }), "ZLIB read error");
  EXPECT_TRUE(fc.hasAssert("totalOut>=size"));
  EXPECT_EQ(std::string(buf, 5), "short");
}

TEST(ZlibSave, OutputReadByPython)
{
  TempDir t;
  for (bool raw : {false, true})
  {
    SCOPED_TRACE(raw);
    std::string data = sample_data(200000, 51);
    DynamicMemGeneralSaveCB out(tmpmem);
    {
      ZlibSaveCB z(out, 9, raw);
      EXPECT_EQ(z.getCompressionRatio(), 0.f);
      // Writes 28 pieces of 7001 bytes and a last one of 3972, so the compressor has to carry its
      // state across calls.
      for (size_t p = 0; p < data.size(); p += 7001)
        z.write(data.data() + p, int(std::min<size_t>(7001, data.size() - p)));
      // Must come before out.size() is used: until then packed bytes may still be held back in the
      // compressor.
      z.finish();
      EXPECT_NEAR(z.getCompressionRatio(), float(out.size()) / float(data.size()), 1e-6);
      EXPECT_EQ(z.getTargetName(), std::string("(mem)"));
    }
    std::string packed((const char *)out.data(), size_t(out.size()));
    EXPECT_TRUE(py_unpack(t, packed, raw) == data);
  }
}

TEST(ZlibSave, MisuseChecks)
{
  FailCapture fc;
  DynamicMemGeneralSaveCB out(tmpmem);
  {
    ZlibSaveCB z(out, 6);
    z.write("abc", 3);
    z.finish();
    EXPECT_TRUE(fc.asserts.empty());
    // Six unsupported calls follow, each failing one check. The flush after them adds none, which
    // the count of 6 proves.
    EXPECT_EQ(z.tell(), 0);
    z.seekto(1);
    z.seektoend();
    z.beginBlock();
    z.endBlock();
    EXPECT_EQ(z.getBlockLevel(), 0);
    z.flush();
    EXPECT_EQ(fc.asserts.size(), 6u);
    for (auto &a : fc.asserts)
      EXPECT_EQ(a.cond, "0 && \"restricted by design\"");
  }
  // Clears the six entries so that the check below sees only what the second stream's destructor
  // reports.
  fc.asserts.clear();
  {
    ZlibSaveCB z(out, 6); // never written, never finished
  }
  EXPECT_TRUE(fc.hasAssert("isFinished"));
}

TEST(ZlibCompressData, PacksWholeAndShortSources)
{
  TempDir t;
  {
    StrLoad in("");
    DynamicMemGeneralSaveCB out(tmpmem);
    // An empty source writes nothing at all, not even the few bytes of an empty zlib stream.
    EXPECT_EQ(zlib_compress_data(out, 6, in, 0), 0);
    EXPECT_EQ(out.size(), 0);
  }
  {
    std::string data = sample_data(150000, 61);
    StrLoad in(data);
    DynamicMemGeneralSaveCB out(tmpmem);
    int n = zlib_compress_data(out, 6, in, int(data.size()));
    EXPECT_EQ(n, out.size());
    EXPECT_TRUE(py_unpack(t, std::string((const char *)out.data(), size_t(n)), false) == data);
  }
  {
    // the source ends early: the stream is closed over what was there
    std::string data = sample_data(1000, 62);
    StrLoad in(data);
    DynamicMemGeneralSaveCB out(tmpmem);
    int n = zlib_compress_data(out, 6, in, 5000);
    EXPECT_TRUE(py_unpack(t, std::string((const char *)out.data(), size_t(n)), false) == data);
  }
}

// Raw deflate has no trailer, so inflate can take the last input byte while a back-reference
// still owes output. A later read must then still decode it, with no packed bytes left to fetch.
TEST(ZlibLoad, SplitReadsDecodeOutputOwedAfterLastInputByte)
{
  TempDir t;
  // Long runs pack into a few back-references, so a single input byte can owe a lot of output,
  // which is the state the split has to hit.
  const std::string runs = std::string(3000, 'a') + "xyz" + std::string(2000, 'b');
  struct Case
  {
    const char *what;
    std::string data;
    bool raw;
  };
  const Case cases[] = {
    {"raw runs", runs, true},
    {"zlib runs", runs, false},
    {"raw text", sample_data(3000, 7), true},
  };
  for (const Case &c : cases)
  {
    std::string packed = py_pack(t, c.data, c.raw);
    const int n = int(c.data.size());
    // Tries every split near both ends and every 97th between them. With the 5003 bytes of runs,
    // the splits go one by one up to 64, then in steps of 97 to 4429, and from there one by one
    // again.
    for (int split = 1; split < n; split += (split < 64 || n - split < 600) ? 1 : 97)
    {
      SCOPED_TRACE(testing::Message() << c.what << " split " << split);
      FailCapture fc;
      StrLoad crd(packed);
      ZlibLoadCB zcrd(crd, int(packed.size()), c.raw);
      std::string got(n, '\0');
      // ASSERT, not EXPECT: with a wrong count the second read would start at a place the decoder
      // has not reached.
      ASSERT_EQ(zcrd.tryRead(&got[0], split), split);
      ASSERT_EQ(zcrd.tryRead(&got[split], n - split), n - split);
      EXPECT_TRUE(got == c.data);
      EXPECT_TRUE(fc.fatals.empty());
      zcrd.ceaseReading();
      zcrd.close();
      EXPECT_EQ(crd.tell(), int(packed.size()));
    }
  }
}

// Skipping goes through the virtual read in chunks of at most 4096 bytes.
TEST(ZlibLoad, SeekrelReadsChunksOf4096)
{
  struct ChunkLog : ZlibLoadCB
  {
    using ZlibLoadCB::ZlibLoadCB;
    std::vector<int> sizes;
    // Works only because seekrel calls the virtual read, so each skipped chunk passes through here
    // before it is decoded.
    void read(void *ptr, int size) override
    {
      sizes.push_back(size);
      ZlibLoadCB::read(ptr, size);
    }
  };
  struct Case
  {
    int ofs;
    std::vector<int> chunks;
  };
  // 10000 splits into 4096 + 4096 + 1808. An exact 4096 must not add an empty chunk, and an offset
  // of 0 must not read at all.
  const Case cases[] = {{10000, {4096, 4096, 1808}}, {4096, {4096}}, {4097, {4096, 1}}, {1, {1}}, {0, {}}};
  std::string data = sample_data(12000);
  std::string packed = zpack(data);
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.ofs);
    StrLoad crd(packed);
    ChunkLog zcrd(crd, int(packed.size()));
    zcrd.seekrel(c.ofs);
    EXPECT_EQ(zcrd.sizes, c.chunks);
    char b;
    // The qualified name bypasses the logging override. The byte read must be the one at the
    // skipped offset, so the chunks were really consumed.
    zcrd.ZlibLoadCB::read(&b, 1);
    EXPECT_EQ(b, data[c.ofs]);
    zcrd.ceaseReading();
    zcrd.close();
  }
}
