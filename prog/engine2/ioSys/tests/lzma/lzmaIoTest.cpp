#include <ioSys/lzmaIo.h>
#include <ioSys/oodleIo.h>
#include <ioSys/memIo.h>
#include <memory/vestaMem.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <kernel/vestaLog.h>
#include <baseUtil/vestaSafeArg.h>

#include <gtest/gtest.h>
#include <vestaTest/textFiles.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::vector<std::string> g_failed, g_fatal, g_log;
bool assert_cb(bool, const char *, int, const char *func, const char *cond, const char *fmt, const VestaSafeArg *args, int n)
{
  char buf[512] = "";
  if (fmt)
    VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, args, n);
  g_failed.push_back(std::string(func) + "|" + (cond ? cond : "") + "|" + buf);
  return false;
}
bool fatal_cb(const char *msg, const char *, const char *, int)
{
  g_fatal.push_back(msg ? msg : "");
  return false;
}
int log_cb(int, const char *fmt, const void *arg, int anum, const char *, int)
{
  char buf[512];
  VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, arg, anum);
  g_log.push_back(buf);
  return 0;
}

std::string sample_data(size_t n)
{
  std::string s;
  uint32_t x = 77;
  while (s.size() < n)
  {
    x = x * 1664525 + 1013904223;
    if ((x >> 28) < 6)
      s += "texture_" + std::to_string((x >> 8) % 97) + ";";
    else
      s += (char)(x >> 16);
  }
  s.resize(n);
  return s;
}

bool have_xz() { return system("xz --version >/dev/null 2>&1") == 0; }

// The engine's packed form: `xz --format=lzma` output with its 8-byte size field removed.
std::string pack(const std::string &data)
{
  char inName[] = "/tmp/vesta_lzma_XXXXXX";
  int fd = mkstemp(inName);
  EXPECT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
  close(fd);
  std::string out = run_command("xz --format=lzma -6 -c '" + std::string(inName) + "'");
  unlink(inName);
  if (out.size() < 13)
    return "";
  return out.substr(0, 5) + out.substr(13);
}
} // namespace

class LzmaIoTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!have_xz())
      GTEST_SKIP() << "xz is not installed";
    g_failed.clear(), g_fatal.clear(), g_log.clear();
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &assert_cb;
    prevFatal = vgs_fatal_handler;
    vgs_fatal_handler = &fatal_cb;
    prevLog = debug_set_log_callback(&log_cb);
    packed = pack(data);
    ASSERT_GT(packed.size(), 5u);
    stream = prefix + packed + trailer;
  }
  void TearDown() override
  {
    if (!have_xz())
      return;
    vgs_assertion_handler = prevAssert;
    vgs_fatal_handler = prevFatal;
    debug_set_log_callback(prevLog);
  }
  int packedEnd() const { return (int)(prefix.size() + packed.size()); }

  vgs_assertion_handler_t prevAssert = nullptr;
  bool (*prevFatal)(const char *, const char *, const char *, int) = nullptr;
  debug_log_callback_t prevLog = nullptr;
  // Made in place: GCC 12 takes moving a returned string into it for an out-of-bounds copy (-Warray-bounds).
  const std::string data = sample_data(300000);
  std::string packed, stream;
  const std::string prefix = "HEAD1234", trailer = "TRAILER-BYTES";
};

TEST_F(LzmaIoTest, DecodesXzOutputInPiecesAndEndsBehindPackedData)
{
  for (int piece : {1, 13, 4096, 16384, 100000, 300000})
  {
    SCOPED_TRACE(piece);
    InPlaceMemLoadCB src(stream.data(), (int)stream.size());
    src.seekto((int)prefix.size());
    std::string got;
    {
      LzmaLoadCB z(src, (int)packed.size());
      std::vector<char> buf(piece);
      while (got.size() < data.size())
      {
        int n = std::min<int>(piece, (int)(data.size() - got.size()));
        z.read(buf.data(), n);
        got.append(buf.data(), n);
      }
      char extra;
      EXPECT_EQ(z.tryRead(&extra, 1), 0); // consumes the end marker, yields nothing
      // every packed byte consumed: the destructor's close ends quietly
    }
    EXPECT_TRUE(got == data);
    EXPECT_EQ(src.tell(), packedEnd());
    EXPECT_TRUE(g_failed.empty()) << g_failed[0];
  }
}

TEST_F(LzmaIoTest, BufferedStreamServesSmallAndLargeRequests)
{
  InPlaceMemLoadCB src(stream.data(), (int)stream.size());
  src.seekto((int)prefix.size());
  BufferedLzmaLoadCB z(src, (int)packed.size());
  std::string got;
  int sizes[] = {1, 2, 2048, 2049, 5000, 3, 4096, 7, 1000};
  size_t k = 0;
  while (got.size() < data.size())
  {
    int n = std::min<int>(sizes[k++ % 9], (int)(data.size() - got.size()));
    std::vector<char> buf(n);
    z.read(buf.data(), n);
    got.append(buf.data(), n);
  }
  EXPECT_TRUE(got == data);
  char c;
  EXPECT_THROW(z.read(&c, 1), IGenLoad::LoadException);
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(g_log.back().rfind("BufferedLzmaLoadCB::read(", 0), 0u);
  EXPECT_NE(g_log.back().find(", 1)=0 totalOut=0 curPos=0"), std::string::npos) << g_log.back();
  z.ceaseReading();
  EXPECT_EQ(src.tell(), packedEnd());
}

TEST_F(LzmaIoTest, ZeroByteReadsDoNotStartDecoding)
{
  InPlaceMemLoadCB src(stream.data(), (int)stream.size());
  src.seekto((int)prefix.size());
  LzmaLoadCB z(src, (int)packed.size());
  EXPECT_EQ(z.tryRead(nullptr, 0), 0);
  z.read(nullptr, 0);
  EXPECT_EQ(src.tell(), (int)prefix.size());
  EXPECT_TRUE(z.ceaseReading()); // not started: nothing skipped
  EXPECT_EQ(src.tell(), (int)prefix.size());
  z.close();
  EXPECT_TRUE(g_failed.empty());
}

TEST_F(LzmaIoTest, CloseWithUnreadPackedBytesFailsCheckAndCeaseReadingSkipsThem)
{
  {
    InPlaceMemLoadCB src(stream.data(), (int)stream.size());
    src.seekto((int)prefix.size());
    LzmaLoadCB z(src, (int)packed.size());
    char buf[100];
    z.read(buf, sizeof(buf));
    int inside = src.tell();
    z.close();
    ASSERT_EQ(g_failed.size(), 1u);
    EXPECT_EQ(g_failed[0], "close|isFinished || !isStarted|");
    EXPECT_EQ(src.tell(), inside);
    EXPECT_LT(inside, packedEnd());
    // can be opened again after close
    src.seekto((int)prefix.size());
    z.open(src, (int)packed.size());
    z.read(buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, sizeof(buf)), data.substr(0, 100));
    EXPECT_TRUE(z.ceaseReading());
    EXPECT_EQ(src.tell(), packedEnd());
    g_failed.clear();
  }
  EXPECT_TRUE(g_failed.empty()); // the destructor's close after ceaseReading is quiet
}

TEST_F(LzmaIoTest, UnknownPackedSizeStepsBackOverUnconsumedBytes)
{
  InPlaceMemLoadCB src(stream.data(), (int)stream.size());
  src.seekto((int)prefix.size());
  LzmaLoadCB z(src, 0x7FFFFFFF);
  std::string got(data.size(), '\0');
  z.read(&got[0], (int)got.size());
  char extra;
  EXPECT_EQ(z.tryRead(&extra, 1), 0);
  EXPECT_TRUE(got == data);
  z.ceaseReading();
  EXPECT_EQ(src.tell(), packedEnd());
  char tail[sizeof("TRAILER-BYTES") - 1];
  src.read(tail, sizeof(tail));
  EXPECT_EQ(std::string(tail, sizeof(tail)), trailer);
}

TEST_F(LzmaIoTest, SeekrelSkipsForwardOnly)
{
  InPlaceMemLoadCB src(stream.data(), (int)stream.size());
  src.seekto((int)prefix.size());
  LzmaLoadCB z(src, (int)packed.size());
  z.seekrel(123457);
  char buf[16];
  z.read(buf, 16);
  EXPECT_EQ(std::string(buf, 16), data.substr(123457, 16));
  z.seekrel(-1);
  ASSERT_EQ(g_failed.size(), 1u);
  EXPECT_EQ(g_failed[0], "issueFatal|0 && \"restricted by design\"|");
  z.ceaseReading();
  g_failed.clear();
}

TEST_F(LzmaIoTest, TruncatedAndShortSources)
{
  struct Case
  {
    int available; // packed bytes present in the source
    const char *err;
  } cases[] = {
    {3, "read error"}, // the property read hits the end of the memory stream
    {5, "7zip read error"},
    {1000, "7zip read error"},
    {(int)packed.size() - 10, "7zip read error"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.available);
    std::string part = packed.substr(0, c.available);
    InPlaceMemLoadCB src(part.data(), (int)part.size());
    LzmaLoadCB z(src, (int)packed.size());
    std::string got(data.size(), '\0');
    std::string err;
    try
    {
      z.read(&got[0], (int)got.size());
    }
    catch (const IGenLoad::LoadException &e)
    {
      err = e.excDesc;
    }
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    g_failed.clear();
  }
  EXPECT_TRUE(g_fatal.empty());
}

// A consumer that reads with tryRead until the end sees a cut stream as a read error, never as
// the end of the data; the whole stream ends cleanly.
TEST_F(LzmaIoTest, CutStreamIsAReadErrorNotAnEnd)
{
  const size_t n = packed.size();
  struct Case
  {
    size_t available;
    bool known; // the declared size is what is there, or the source ends before it
  } cases[] = {{40, true}, {n / 2, true}, {n - 3, true}, {n - 1, true}, {n / 2, false}, {n - 1, false}, {n, true}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.available << " of " << n << " known " << c.known);
    std::string part = packed.substr(0, c.available);
    InPlaceMemLoadCB src(part.data(), (int)part.size());
    LzmaLoadCB z(src, c.known ? (int)part.size() : (int)n);
    std::string got, err = "(no exception)";
    try
    {
      char buf[1000];
      for (int r; (r = z.tryRead(buf, sizeof(buf))) > 0;)
        got.append(buf, size_t(r));
    }
    catch (const IGenLoad::LoadException &e)
    {
      err = e.excDesc;
    }
    EXPECT_EQ(err, c.available == n ? "(no exception)" : "7zip read error");
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
    if (c.available == n)
    {
      EXPECT_EQ(got.size(), data.size());
    }
    g_failed.clear();
  }
  EXPECT_TRUE(g_fatal.empty());
}

TEST_F(LzmaIoTest, CorruptDataIsFatal)
{
  {
    std::string bad = packed;
    bad[0] = (char)0xFF; // properties out of range
    InPlaceMemLoadCB src(bad.data(), (int)bad.size());
    LzmaLoadCB z(src, (int)bad.size());
    char buf[10];
    EXPECT_EQ(z.tryRead(buf, 10), 0);
    ASSERT_EQ(g_fatal.size(), 1u);
    EXPECT_NE(g_fatal[0].find("7zip error 4 in LzmaDec_Allocate\nsource: '(mem)'\n"), std::string::npos) << g_fatal[0];
  }
  g_fatal.clear();
  {
    std::string bad = packed;
    for (size_t i = 5; i < bad.size(); i += 7)
      bad[i] = (char)~bad[i];
    InPlaceMemLoadCB src(bad.data(), (int)bad.size());
    LzmaLoadCB z(src, (int)bad.size());
    std::string got(data.size(), '\0');
    EXPECT_THROW(z.read(&got[0], (int)got.size()), IGenLoad::LoadException);
    ASSERT_FALSE(g_fatal.empty());
    EXPECT_NE(g_fatal[0].find("7zip error 1 status "), std::string::npos) << g_fatal[0];
    EXPECT_NE(g_fatal[0].find(" in LzmaDec_DecodeToBuf\nsource: '(mem)'\n"), std::string::npos) << g_fatal[0];
  }
}

TEST_F(LzmaIoTest, UnsupportedOperationsAndDoubleOpen)
{
  InPlaceMemLoadCB src(stream.data(), (int)stream.size());
  LzmaLoadCB z(src, (int)packed.size());
  EXPECT_EQ(z.tell(), 0);
  z.seekto(5);
  EXPECT_EQ(z.beginBlock(), 0);
  z.endBlock();
  EXPECT_EQ(z.getBlockLength(), 0);
  EXPECT_EQ(z.getBlockRest(), 0);
  EXPECT_EQ(z.getBlockLevel(), 0);
  EXPECT_EQ(g_failed.size(), 7u);
  EXPECT_STREQ(z.getTargetName(), "(mem)");
  g_failed.clear();
  z.open(src, 0);
  ASSERT_EQ(g_failed.size(), 2u);
  EXPECT_EQ(g_failed[0], "open|!loadCb && \"already opened?\"|");
  EXPECT_EQ(g_failed[1], "open|in_size>0|");
  g_failed.clear();
  z.close();
  LzmaLoadCB closed;
  EXPECT_EQ(closed.getTargetName(), nullptr);
}

TEST_F(LzmaIoTest, OodleIsAbsent)
{
  InPlaceMemLoadCB src(stream.data(), (int)stream.size());
  OodleLoadCB o(src, 10, 20);
  EXPECT_EQ(g_failed.back(), "open|false|open(...) not implemented");
  EXPECT_EQ(o.getTargetName(), nullptr); // open stores nothing
  g_failed.clear();
  char b[4];
  EXPECT_EQ(o.tryRead(b, 4), 0);
  o.read(b, 0);
  o.seekrel(3);
  EXPECT_EQ(g_failed, (std::vector<std::string>{"tryRead|false|tryRead(...) not implemented", "read|false|read(...) not implemented",
                       "seekrel|false|seekrel(...) not implemented"}));
  g_failed.clear();
  EXPECT_THROW(o.read(b, 1), IGenLoad::LoadException);
  EXPECT_TRUE(g_failed.empty());
  EXPECT_TRUE(o.ceaseReading());
  EXPECT_EQ(o.tell(), 0);
  EXPECT_EQ(g_failed.back(), "issueFatal|0 && \"restricted by design\"|");
  g_failed.clear();

  DynamicMemGeneralSaveCB out(tmpmem);
  EXPECT_EQ(oodle_compress(b, 4, b, 4, 1), 0u);
  EXPECT_EQ(oodle_decompress(b, 4, b, 4), 0u);
  EXPECT_EQ(oodle_compress_data(out, src, 4, 1), 0);
  EXPECT_EQ(oodle_decompress_data(out, src, 4, 4), 0);
  EXPECT_EQ(g_failed, (std::vector<std::string>{"oodle_compress|false|oodle_compress(...) not implemented",
                       "oodle_decompress|false|oodle_decompress(...) not implemented",
                       "oodle_compress_data|false|oodle_compress_data(...) not implemented",
                       "oodle_decompress_data|false|oodle_decompress_data(...) not implemented"}));
  g_failed.clear();
}

// Damaged streams read with fatal errors off: each is a read error with the decoder's message and
// the source name in the log, no fatal error, later reads fail the same way, and with a known packed
// size the source is left behind the packed data.
TEST_F(LzmaIoTest, NonFatalModeMakesBrokenStreamsReadErrors)
{
  std::string badProps = packed;
  badProps[0] = (char)0xFF; // properties out of range
  std::string badData = packed;
  for (size_t i = 5; i < badData.size(); i += 7)
    badData[i] = (char)~badData[i];
  struct Case
  {
    const char *name;
    std::string packed;
    int declared; // 0: the packed size, -1: unknown
    bool buffered;
    const char *logged; // the decoder's message, null for a cut stream
  } cases[] = {
    {"bad properties", badProps, 0, false, "7zip error 4 status 0 in LzmaDec_Allocate\nsource: '(mem)'"},
    {"bad data", badData, 0, false, " in LzmaDec_DecodeToBuf\nsource: '(mem)'"},
    {"bad data, buffered", badData, 0, true, " in LzmaDec_DecodeToBuf\nsource: '(mem)'"},
    {"bad data, unknown size", badData, -1, false, " in LzmaDec_DecodeToBuf\nsource: '(mem)'"},
    {"truncated", packed.substr(0, packed.size() / 2), 0, false, nullptr},
    {"claims more than the source holds", packed.substr(0, packed.size() - 10), (int)packed.size() + 4096, true, nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    g_fatal.clear(), g_failed.clear(), g_log.clear();
    const std::string src = c.declared > 0 ? c.packed : c.packed + trailer;
    const int declared = c.declared == 0 ? (int)c.packed.size() : c.declared < 0 ? 0x7FFFFFFF : c.declared;
    InPlaceMemLoadCB crd(src.data(), (int)src.size());
    {
      BufferedLzmaLoadCB bz(crd, declared, false);
      LzmaLoadCB &z = bz;
      std::string got(data.size(), '\0'), err;
      try
      {
        if (c.buffered)
          for (size_t at = 0; at < got.size(); at += 100)
            bz.read(&got[at], 100);
        else
          z.LzmaLoadCB::read(&got[0], (int)got.size());
      }
      catch (const IGenLoad::LoadException &e)
      {
        err = e.excDesc;
      }
      EXPECT_EQ(err, "7zip read error");
      if (c.logged)
      {
        char b;
        EXPECT_THROW(bz.tryRead(&b, 1), IGenLoad::LoadException);
      }
      EXPECT_TRUE(bz.ceaseReading());
      bz.close();
    }
    EXPECT_TRUE(g_fatal.empty()) << g_fatal[0];
    EXPECT_TRUE(g_failed.empty()) << g_failed[0];
    if (c.logged)
    {
      bool found = false;
      for (const std::string &l : g_log)
        found |= l.find(c.logged) != std::string::npos;
      EXPECT_TRUE(found) << (g_log.empty() ? "(no log)" : g_log[0]);
    }
    if (c.logged && c.declared == 0)
    {
      EXPECT_EQ(crd.tell(), (int)c.packed.size());
      std::string tail(trailer.size(), '\0');
      crd.read(&tail[0], (int)tail.size());
      EXPECT_EQ(tail, trailer);
    }
  }
}

// A packed size too small for the properties is a cut stream in either mode: nothing is read from
// what follows it.
TEST_F(LzmaIoTest, PackedSizeBelowThePropertiesIsACutStream)
{
  for (bool fatal : {true, false})
  {
    SCOPED_TRACE(fatal);
    InPlaceMemLoadCB crd(stream.data() + prefix.size(), (int)(stream.size() - prefix.size()));
    LzmaLoadCB z(crd, 3, fatal);
    char buf[16];
    EXPECT_THROW(z.read(buf, sizeof(buf)), IGenLoad::LoadException);
    EXPECT_EQ(crd.tell(), 0);
    z.close();
  }
  EXPECT_TRUE(g_fatal.empty());
  EXPECT_TRUE(g_failed.empty());
}

// The default still ends the program on damaged data; run in a child process.
TEST_F(LzmaIoTest, DefaultModeIsStillFatalInAChildProcess)
{
  std::string bad = packed;
  for (size_t i = 5; i < bad.size(); i += 7)
    bad[i] = (char)~bad[i];
  EXPECT_EXIT(
    {
      vgs_fatal_handler = nullptr;
      vgs_report_fatal_error = [](const char *, const char *msg, const char *) { fputs(msg, stderr); };
      InPlaceMemLoadCB src(bad.data(), (int)bad.size());
      LzmaLoadCB z(src, (int)bad.size());
      std::string got(data.size(), '\0');
      try
      {
        z.read(&got[0], (int)got.size());
      }
      catch (const IGenLoad::LoadException &)
      {
      }
      _exit(7); // not reached when the error is fatal
    },
    testing::ExitedWithCode(1), "7zip error 1 status .* in LzmaDec_DecodeToBuf\nsource: '\\(mem\\)'");
}

// Reading exactly the bytes that were packed leaves the end marker undecoded; closing then ends the
// stream quietly and leaves the source right behind the packed data, in every form of the stream.
TEST_F(LzmaIoTest, CloseAfterTheLastByteSkipsTheEndMarker)
{
  struct Case
  {
    const char *name;
    int piece;
    bool buffered, unknownSize;
  } cases[] = {
    {"one read", (int)data.size(), false, false},
    {"pieces of 4096", 4096, false, false},
    {"buffered pieces of 100", 100, true, false},
    {"unknown packed size", 65536, false, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    g_failed.clear();
    InPlaceMemLoadCB src(stream.data(), (int)stream.size());
    src.seekto((int)prefix.size());
    std::string got(data.size(), '\0');
    {
      BufferedLzmaLoadCB z(src, c.unknownSize ? 0x7FFFFFFF : (int)packed.size());
      for (size_t at = 0; at < got.size(); at += c.piece)
      {
        const int n = (int)std::min<size_t>(c.piece, got.size() - at);
        if (c.buffered)
          z.read(&got[at], n);
        else
          z.LzmaLoadCB::read(&got[at], n);
      }
      z.close();
    }
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(g_failed.empty()) << g_failed[0];
    EXPECT_EQ(src.tell(), packedEnd());
  }
}

namespace
{
// tmpmem for one test: records the largest request and refuses requests above a cap, as an exhausted heap would.
struct CappedMem final : IMemAlloc
{
  IMemAlloc *real = tmpmem;
  size_t cap = ~size_t(0), largest = 0;
  int refusedAllocs = 0; // refusals of alloc, which would have ended the program
  CappedMem() { tmpmem = this; }
  ~CappedMem() { tmpmem = real; }
  void *note(size_t sz, bool must)
  {
    largest = std::max(largest, sz);
    if (sz <= cap)
      return must ? real->alloc(sz) : real->tryAlloc(sz);
    refusedAllocs += must;
    return nullptr;
  }
  void destroy() override {}
  bool isEmpty() override { return real->isEmpty(); }
  size_t getSize(void *p) override { return real->getSize(p); }
  void *alloc(size_t sz) override { return note(sz, true); }
  void *tryAlloc(size_t sz) override { return note(sz, false); }
  void *allocAligned(size_t sz, size_t alignment, void *&raw) override { return real->allocAligned(sz, alignment, raw); }
  void shrink(void *p, size_t sz) override { real->shrink(p, sz); }
  bool expand(void *p, size_t sz) override { return real->expand(p, sz); }
  void *realloc(void *p, size_t sz) override { return real->realloc(p, sz); }
  void free(void *p) override { real->free(p); }
};

std::string with_dict(std::string packed, uint32_t dict)
{
  for (int i = 0; i < 4; i++)
    packed[1 + i] = (char)(dict >> (8 * i));
  return packed;
}
} // namespace

// The dictionary a stream announces is never allocated larger than the output its packed size can make:
// a 4 GiB announcement over a few dozen packed bytes (a small texture) decodes with a small dictionary.
TEST_F(LzmaIoTest, DictionaryIsBoundByWhatThePackedDataCanMake)
{
  std::string texels;
  for (int i = 0; i < 64; i++)
    texels += (char)(i * 37 % 11);
  const std::string tiny = pack(texels);
  ASSERT_LT(tiny.size(), 60u);
  const std::string zeroData(10000000, '\0');
  const std::string zeros = pack(zeroData); // near the most output LZMA makes of a packed byte
  struct Case
  {
    const char *name;
    std::string packed, want;
    bool unknownSize;
    size_t maxDict;
  } cases[] = {
    {"small texture, 4 GiB announced", with_dict(tiny, 0xFFFFFFFFu), texels, false, tiny.size() * 8192 + 4096},
    {"zeros, 4 GiB announced", with_dict(zeros, 0xFFFFFFFFu), zeroData, false, zeros.size() * 8192 + 4096},
    {"unknown packed size, 4 GiB announced", with_dict(packed, 0xFFFFFFFFu), data, true, size_t(64) << 20},
    {"announced below the bound", with_dict(tiny, 1u << 16), texels, false, 1u << 16},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    g_failed.clear(), g_fatal.clear();
    const std::string src = c.packed + trailer;
    InPlaceMemLoadCB crd(src.data(), (int)src.size());
    CappedMem mem;
    std::string got(c.want.size(), '\0');
    {
      LzmaLoadCB z(crd, c.unknownSize ? 0x7FFFFFFF : (int)c.packed.size());
      z.read(&got[0], (int)got.size());
      z.close();
    }
    EXPECT_TRUE(got == c.want);
    EXPECT_GE(mem.largest, std::min<size_t>(c.maxDict, 4096));
    EXPECT_LE(mem.largest, c.maxDict + 65536) << "the dictionary or the probability tables";
    EXPECT_EQ(crd.tell(), (int)c.packed.size());
    EXPECT_TRUE(g_fatal.empty()) << g_fatal[0];
    EXPECT_TRUE(g_failed.empty()) << g_failed[0];
  }
}

namespace
{
// A source over memory that does not tell its size, as a stream over another decoder would not, or
// that knows its size but cannot tell its position, as a file stream past 2 GiB.
struct SizeHidingLoad final : IGenLoad
{
  InPlaceMemLoadCB in;
  bool tellThrows;
  SizeHidingLoad(const std::string &s, bool tell_throws) : in(s.data(), (int)s.size()), tellThrows(tell_throws) {}
  int64_t getTargetDataSize() override { return tellThrows ? in.getTargetDataSize() : -1; }
  void read(void *p, int n) override { in.read(p, n); }
  int tryRead(void *p, int n) override { return in.tryRead(p, n); }
  int tell() override
  {
    if (tellThrows)
      throw LoadException("tell returns error", 0);
    return in.tell();
  }
  void seekto(int pos) override { in.seekto(pos); }
  void seekrel(int d) override { in.seekrel(d); }
  const char *getTargetName() override { return in.getTargetName(); }
  int beginBlock(unsigned *f) override { return in.beginBlock(f); }
  void endBlock() override { in.endBlock(); }
  int getBlockLength() override { return in.getBlockLength(); }
  int getBlockRest() override { return in.getBlockRest(); }
  int getBlockLevel() override { return in.getBlockLevel(); }
};
} // namespace

// The packed size is a word of the data: a source that knows its size bounds the dictionary by the bytes
// it really holds behind its position, whatever the word (or an unknown size) says. A source that cannot
// tell its size or position leaves the word as the bound, under the ceiling of an unknown size, and
// still decodes.
TEST_F(LzmaIoTest, DictionaryIsBoundByTheBytesTheSourceReallyHolds)
{
  std::string texels;
  for (int i = 0; i < 64; i++)
    texels += (char)(i * 37 % 11);
  const std::string tiny = with_dict(pack(texels), 0xFFFFFFFFu);
  const std::string src = prefix + tiny + trailer;
  const size_t realLeft = tiny.size() + trailer.size();
  struct Case
  {
    const char *name;
    int declared;
    int source; // 0 plain memory, 1 hides its size, 2 cannot tell its position
    size_t maxDict;
  } cases[] = {
    {"a gigabyte declared", 0x3FFFFFFF, 0, realLeft * 8192 + 4096},
    {"unknown size declared", 0x7FFFFFFF, 0, realLeft * 8192 + 4096},
    {"a little more declared than there is", (int)tiny.size() + 1000, 0, realLeft * 8192 + 4096},
    {"the source does not tell its size", (int)tiny.size() + 1000, 1, (tiny.size() + 1000) * 8192 + 4096},
    {"the source cannot tell its position", (int)tiny.size() + 1000, 2, (tiny.size() + 1000) * 8192 + 4096},
    {"a gigabyte declared, the source does not tell its size", 0x3FFFFFFF, 1, size_t(64) << 20},
    {"a gigabyte declared, the source cannot tell its position", 0x3FFFFFFF, 2, size_t(64) << 20},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    g_failed.clear(), g_fatal.clear();
    InPlaceMemLoadCB plain(src.data(), (int)src.size());
    SizeHidingLoad hiding(src, c.source == 2);
    IGenLoad &crd = c.source ? (IGenLoad &)hiding : (IGenLoad &)plain;
    crd.seekto((int)prefix.size());
    CappedMem mem;
    std::string got(texels.size(), '\0');
    {
      LzmaLoadCB z(crd, c.declared, false);
      z.read(&got[0], (int)got.size());
      EXPECT_LE(z.maxUnpackedSize(), c.maxDict);
      z.close();
    }
    EXPECT_TRUE(got == texels);
    EXPECT_LE(mem.largest, c.maxDict + 65536) << "the dictionary or the probability tables";
    EXPECT_GT(mem.largest, c.source ? realLeft * 8192 + 65536 : 0) << "the declared size bounds a source of unknown size";
    EXPECT_TRUE(g_fatal.empty()) << g_fatal[0];
    EXPECT_TRUE(g_failed.empty()) << g_failed[0];
  }
}

// A dictionary that cannot be had is a load error in either mode, never the end of the program; the
// source moves behind the packed data.
TEST_F(LzmaIoTest, ADictionaryThatCannotBeHadIsALoadError)
{
  for (bool fatal : {true, false})
  {
    SCOPED_TRACE(fatal);
    g_failed.clear(), g_fatal.clear(), g_log.clear();
    const std::string src = packed + trailer;
    InPlaceMemLoadCB crd(src.data(), (int)src.size());
    CappedMem mem;
    mem.cap = 1 << 20; // the stream's 8 MiB dictionary is more than the heap has
    std::string err;
    {
      LzmaLoadCB z(crd, (int)packed.size(), fatal);
      char buf[64];
      try
      {
        z.read(buf, sizeof(buf));
      }
      catch (const IGenLoad::LoadException &e)
      {
        err = e.excDesc;
      }
      char b;
      EXPECT_THROW(z.tryRead(&b, 1), IGenLoad::LoadException);
      z.close();
    }
    EXPECT_EQ(err, "7zip read error");
    EXPECT_EQ(mem.refusedAllocs, 0);
    EXPECT_TRUE(g_fatal.empty()) << g_fatal[0];
    EXPECT_TRUE(g_failed.empty()) << g_failed[0];
    bool logged = false;
    for (const std::string &l : g_log)
      logged |= l.find("7zip error 2 in LzmaDec_Allocate\nsource: '(mem)'") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(crd.tell(), (int)packed.size());
  }
}
