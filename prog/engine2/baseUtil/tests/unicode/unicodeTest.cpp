/*
 * Checks the UTF converters, the string wrappers above them and the wildcard matcher. Fixed cases
 * pin down result codes, where the cursors stop, terminators and buffer sizes, including inputs
 * that are cut, illegal or too long for the target. Randomized tests then compare the same
 * functions with independent implementations: Python's codec for decoding, iconv for encoding and
 * fnmatch for wildcards. Their generators have fixed seeds, so a failing sample comes up again on
 * the next run. The Python comparison passes its data through files in a temporary directory.
 */
#include <baseUtil/unicode.h>
#include <baseUtil/tab.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaProcess.h>
#include <gtest/gtest.h>
#include <fnmatch.h>
#include <iconv.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <wchar.h>

namespace
{
// Turns null into a visible text, so a refused conversion shows up as a failed comparison instead
// of building a string from a null pointer.
std::wstring W(const wchar_t *s) { return s ? std::wstring(s) : std::wstring(L"<null>"); }
const wchar_t *sur_text()
{
  // A lone low surrogate in mid-text: the two letters before it are converted before the refusal
  // comes.
  static const wchar_t t[] = {L'o', L'k', (wchar_t)0xDFFF, L'!', 0};
  return t;
}
} // namespace

TEST(Utf8ToWcs, TruncatesIntoSmallBuffer)
{
  // Room for 5 means 4 letters and the terminator. Text that does not fit is cut and still counts
  // as success.
  wchar_t buf[5];
  EXPECT_EQ(utf8_to_wcs("abcdefghij", buf, 5), buf);
  EXPECT_EQ(W(buf), L"abcd");
  wchar_t big[16];
  // One character each of 1, 2, 3 and 4 UTF-8 bytes. The last one needs a wchar_t wider than 16
  // bits to stay a single element.
  EXPECT_EQ(W(utf8_to_wcs("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", big, 16)), (std::wstring{L'a', 0xE9, 0x20AC, 0x1F600}));
}

TEST(Utf8ToWcs, RefusesIllFormedInput)
{
  struct
  {
    const char *what;
    const char *bytes;
  } cases[] = {
    {"overlong zero", "\xC0\x80"},
    {"overlong slash", "\xE0\x80\xAF"},
    {"surrogate", "\xED\xA0\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"lone continuation", "a\x80"},
    {"lead F5", "\xF5\x80\x80\x80"},
    {"five-byte lead", "\xF8\x88\x80\x80\x80"},
    {"bad continuation", "\xC3\x28"},
    {"cut sequence", "\xE2\x82"},
  };
  wchar_t buf[16];
  for (auto &c : cases)
  {
    // The same refusal is reported in two ways: null from the call that returns the buffer, 0 from
    // the one that returns a count. A sequence cut off by the end of the text is refused like an
    // illegal one.
    EXPECT_EQ(utf8_to_wcs(c.bytes, buf, 16), nullptr) << c.what;
    EXPECT_EQ(utf8_to_wcs_ex(c.bytes, (int)strlen(c.bytes), buf, 16), 0) << c.what;
  }
}

TEST(LowLevelConverters, ResultCodesAndCursors)
{
  // E2 announces three bytes but only two are there, so the converter delivers 'a' and then asks
  // for more input.
  const utf8_t cut[] = {'a', 0xE2, 0x82};
  const utf8_t *s = cut;
  utf32_t out[8];
  utf32_t *t = out;
  EXPECT_EQ(cvt_UTF8toUTF32(s, cut + 3, t, out + 8, 0), UTF_SOURCE_EXHAUSTED);
  EXPECT_EQ(s, cut + 1); // at the start of the character not converted
  EXPECT_EQ(t, out + 1);

  const utf8_t bad[] = {'a', 'b', 0xC0, 0x80};
  s = bad, t = out;
  EXPECT_EQ(cvt_UTF8toUTF32(s, bad + 4, t, out + 8, 1), UTF_SOURCE_ILLEGAL); // lenient too
  EXPECT_EQ(s, bad + 2);

  const utf8_t emoji[] = {0xF0, 0x9F, 0x98, 0x80};
  utf16_t u16[2];
  // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
  // DE00. With room for one unit nothing is written, so the second call can go on from the same
  // pointers.
  s = emoji;
  utf16_t *t16 = u16;
  EXPECT_EQ(cvt_UTF8toUTF16(s, emoji + 4, t16, u16 + 1, 0), UTF_TARGET_EXHAUSTED);
  EXPECT_EQ(s, emoji);
  EXPECT_EQ(cvt_UTF8toUTF16(s, emoji + 4, t16, u16 + 2, 0), UTF_CONVERSION_OK);
  EXPECT_EQ(u16[0], 0xD83D);
  EXPECT_EQ(u16[1], 0xDE00);
}

TEST(LowLevelConverters, Utf16Surrogates)
{
  struct Case
  {
    const char *what;
    std::vector<utf16_t> in;
    // 0 is strict and 1 lenient. In the results below, 0 is success, 1 a source that ends inside a
    // character and 3 an illegal one.
    int flags;
    int result;
    // What has been written by the time the call returns, so a case that stops early lists the
    // characters converted before the stop.
    std::vector<utf32_t> out32;
    std::vector<utf8_t> out8;
  } cases[] = {
    {"pair", {0xD83D, 0xDE00}, 0, 0, {0x1F600}, {0xF0, 0x9F, 0x98, 0x80}},
    {"high at the end", {'a', 0xD83D}, 0, 1, {'a'}, {'a'}},
    {"high then other, strict", {0xD83D, 'x'}, 0, 3, {}, {}},
    {"high then other, lenient", {0xD83D, 'x'}, 1, 0, {0xD83D, 'x'}, {0xED, 0xA0, 0xBD, 'x'}},
    {"lone low, strict", {'a', 0xDC00}, 0, 3, {'a'}, {'a'}},
    {"lone low, lenient", {0xDC00}, 1, 0, {0xDC00}, {0xED, 0xB0, 0x80}},
    {"sizes", {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, 0, 0, {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF},
      {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
  };
  for (auto &c : cases)
  {
    utf32_t o32[16];
    const utf16_t *s = c.in.data();
    utf32_t *t = o32;
    EXPECT_EQ(cvt_UTF16toUTF32(s, s + c.in.size(), t, o32 + 16, c.flags), c.result) << c.what;
    EXPECT_EQ(std::vector<utf32_t>(o32, t), c.out32) << c.what;
    utf8_t o8[32];
    // The converter has moved s along the input, so it must be set back before the second
    // direction runs.
    s = c.in.data();
    utf8_t *t8 = o8;
    EXPECT_EQ(cvt_UTF16toUTF8(s, s + c.in.size(), t8, o8 + 32, c.flags), c.result) << c.what;
    EXPECT_EQ(std::vector<utf8_t>(o8, t8), c.out8) << c.what;
  }
  // UTF-8 that does not fit stops with 2 before the character.
  utf16_t in[] = {'a', 0x20AC};
  // 'a' takes one of the three bytes, and the two left are too few for U+20AC, which needs three.
  utf8_t o8[3];
  const utf16_t *s = in;
  utf8_t *t8 = o8;
  EXPECT_EQ(cvt_UTF16toUTF8(s, in + 2, t8, o8 + 3, 0), UTF_TARGET_EXHAUSTED);
  EXPECT_EQ(s, in + 1);
  EXPECT_EQ(t8, o8 + 1);
}

TEST(LowLevelConverters, Utf32Input)
{
  struct Case
  {
    const char *what;
    std::vector<utf32_t> in;
    int flags;
    // Each direction has its own expected code because the two treat bad values differently. For
    // 0x110000 the UTF-8 side writes U+FFFD and returns 3 in both modes; the UTF-16 side drops it
    // with 3 when strict and writes U+FFFD with 0 when lenient.
    int r8;
    std::vector<utf8_t> out8;
    int r16;
    std::vector<utf16_t> out16;
  } cases[] = {
    {"plain", {'a', 0x1F600}, 0, 0, {'a', 0xF0, 0x9F, 0x98, 0x80}, 0, {'a', 0xD83D, 0xDE00}},
    {"surrogate strict", {'a', 0xD800}, 0, 3, {'a'}, 3, {'a'}},
    {"surrogate lenient", {0xD800}, 1, 0, {0xED, 0xA0, 0x80}, 0, {0xFFFD}},
    {"too big strict", {0x110000, 'b'}, 0, 3, {0xEF, 0xBF, 0xBD, 'b'}, 3, {'b'}},
    {"too big lenient", {0x110000, 'b'}, 1, 3, {0xEF, 0xBF, 0xBD, 'b'}, 0, {0xFFFD, 'b'}},
  };
  for (auto &c : cases)
  {
    utf8_t o8[32];
    const utf32_t *s = c.in.data();
    utf8_t *t8 = o8;
    EXPECT_EQ(cvt_UTF32toUTF8(s, s + c.in.size(), t8, o8 + 32, c.flags), c.r8) << c.what;
    EXPECT_EQ(std::vector<utf8_t>(o8, t8), c.out8) << c.what;
    utf16_t o16[16];
    s = c.in.data();
    utf16_t *t16 = o16;
    EXPECT_EQ(cvt_UTF32toUTF16(s, s + c.in.size(), t16, o16 + 16, c.flags), c.r16) << c.what;
    EXPECT_EQ(std::vector<utf16_t>(o16, t16), c.out16) << c.what;
  }
  utf32_t one = 'x';
  const utf32_t *s = &one;
  utf16_t o16[1];
  utf16_t *t16 = o16;
  EXPECT_EQ(cvt_UTF32toUTF16(s, s + 1, t16, o16, 0), UTF_TARGET_EXHAUSTED); // no room at all
}

TEST(UnicodeWrappers, EdgeCases)
{
  // Three units hold the surrogate pair and the terminator. With two, one is kept for the
  // terminator and half a pair is never stored, so the result is empty.
  uint16_t u16[3];
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80", 4, u16, 3), 2);
  EXPECT_EQ(u16[0], 0xD83D);
  EXPECT_EQ(u16[1], 0xDE00);
  EXPECT_EQ(u16[2], 0);
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80", 4, u16, 2), 0);
  EXPECT_EQ(u16[0], 0);

  char out[16];
  const wchar_t sur[] = {L'a', (wchar_t)0xD800, 0};
  EXPECT_EQ(wcs_to_utf8(sur, out, 16), nullptr);
  EXPECT_STREQ(wcs_to_utf8(L"\u00e9t\u00e9", out, 16), "\xC3\xA9t\xC3\xA9");
  EXPECT_STREQ(wcs_to_utf8(L"abcdef", out, 4), "abc");

  EXPECT_STREQ(wchar_to_acp(0xE9, out), "?");
  EXPECT_STREQ(wchar_to_acp(L'Z', out), "Z");
  EXPECT_STREQ(wchar_to_utf8(0x20AC, out, 16), "\xE2\x82\xAC");
  // U+20AC takes three bytes and the terminator a fourth. Lack of room gives an empty text,
  // whereas a value that cannot be encoded gives null.
  EXPECT_STREQ(wchar_to_utf8(0x20AC, out, 3), ""); // does not fit
  EXPECT_EQ(wchar_to_utf8(0xDC00, out, 16), nullptr);
  EXPECT_EQ(wchar_to_utf8(0x110000, out, 16), nullptr);

  // Four bytes but three characters, as the continuation byte A9 is not counted.
  EXPECT_EQ(utf8_strlen("\x61\xC3\xA9\x62"), 3);
  EXPECT_EQ(utf8_strlen(nullptr), 0);
  EXPECT_EQ(utf8_strlen(""), 0);
}

TEST(UnicodeWrappers, TabForms)
{
  Tab<wchar_t> w(tmpmem);
  // The length given is 5, but the text ends at the embedded zero. The size of 3 covers two
  // letters and the terminator.
  EXPECT_EQ(W(convert_utf8_to_u16_buf(w, "ab\0cd", 5)), L"ab");
  EXPECT_EQ(w.size(), 3);
  EXPECT_EQ(convert_utf8_to_u16_buf(w, "", -1), nullptr);
  EXPECT_EQ(w.size(), 3); // untouched
  EXPECT_EQ(W(convert_utf8_to_u16_buf(w, "\xC0\x80z", -1)), L""); // illegal text converts to nothing
  EXPECT_EQ(w.size(), 1);
  EXPECT_EQ(W(convert_utf8_to_u16_buf(w, "x\xC3\xA9y", -1)), (std::wstring{L'x', 0xE9, L'y'}));
  // Three characters and the terminator, although the text had four bytes: the buffer is shrunk
  // after the conversion.
  EXPECT_EQ(w.size(), 4);

  Tab<wchar_t> p(tmpmem);
  EXPECT_EQ(W(convert_path_to_u16(p, "dir/f\xC3\xA9", -1)), (std::wstring{L'd', L'i', L'r', L'/', L'f', 0xE9}));
  EXPECT_EQ(p.size(), 6); // the terminator is not counted
  EXPECT_EQ(W(convert_path_to_u16(p, "\xFF", -1)), L"");
  EXPECT_EQ(p.size(), 0);

  wchar_t buf[8];
  // A length of 0 is an empty path and succeeds, while illegal text makes the fixed-buffer form
  // return null.
  EXPECT_EQ(W(convert_path_to_u16_c(buf, 8, "abc", 0)), L"");
  EXPECT_EQ(W(convert_path_to_u16_c(buf, 8, "abc", 2)), L"ab");
  EXPECT_EQ(convert_path_to_u16_c(buf, 8, "\xFF", -1), nullptr);

  Tab<char> u(tmpmem);
  convert_to_utf8(u, L"h\u00e9", -1);
  EXPECT_STREQ(u.data(), "h\xC3\xA9");
  // One byte for h, two for U+00E9 and one for the terminator.
  EXPECT_EQ(u.size(), 4);
  convert_to_utf8(u, sur_text(), -1);
  EXPECT_STREQ(u.data(), ""); // a refused character leaves a terminated empty text
  EXPECT_EQ(u.size(), 1);

  Tab<char> a(tmpmem);
  EXPECT_STREQ(acp_to_utf8("plain", a), "plain");
  EXPECT_EQ(a.size(), 6);
  EXPECT_STREQ(acp_to_utf8(nullptr, a), "");
  EXPECT_EQ(a.size(), 1);
}

TEST(UnicodeWrappers, SharedBufferBelongsToTheMainThread)
{
  init_main_thread_id(); // this thread plays the main thread
  EXPECT_EQ(W(convert_utf8_to_u16("q\xC3\xA9", -1)), (std::wstring{L'q', 0xE9}));
  // Empty input gives null, not an empty text.
  EXPECT_EQ(convert_utf8_to_u16("", -1), nullptr);

  // Static so that the captureless handler below can store into it.
  static std::string seen;
  auto prev = vgs_assertion_handler;
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *cond, const char *, const VestaSafeArg *,
                            int) {
    seen = cond;
    return false;
  };
  std::wstring other;
  // The join ends the other thread before its result is read and before the former handler goes
  // back in place.
  std::thread([&] { other = W(convert_utf8_to_u16("abc", -1)); }).join();
  vgs_assertion_handler = prev;
  EXPECT_EQ(other, L"???");
  EXPECT_EQ(seen, "is_main_thread()");
}

// Strict validity and decoding agree with Python's UTF-8 codec on random byte strings.
TEST(UnicodeOracle, AgreesWithPythonCodec)
{
  char dir[] = "/tmp/unicode_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.hex", out = std::string(dir) + "/out.txt";
  std::mt19937 rng(42);
  std::vector<std::string> samples;
  // Bytes at the edges of the valid ranges, such as C1 and C2 or 9F and A0. About two draws in
  // three come from here, so near-valid sequences turn up far more often than with plain random
  // bytes.
  static const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
    0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0x9F, 0xA0, 0x90, 0x8F};
  for (int i = 0; i < 3000; i++)
  {
    std::string s;
    int n = 1 + int(rng() % 6);
    for (int k = 0; k < n; k++)
    {
      unsigned char b = (rng() % 3) ? interesting[rng() % sizeof(interesting)] : (unsigned char)rng();
      s += char(b ? b : 'x');
    }
    samples.push_back(s);
  }
  {
    // The enclosing block closes the file, which puts all samples on disk before Python opens it.
    std::ofstream f(in);
    for (auto &s : samples)
    {
      // Hex keeps a sample on one line even when it contains a newline byte.
      for (unsigned char c : s)
        f << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
      f << "\n";
    }
  }
  // Writes one line per input line, either the code points in decimal or ERR, so that line i of
  // the output belongs to sample i.
  std::string script = "import sys\n"
                       "out = open(sys.argv[2], 'w')\n"
                       "for line in open(sys.argv[1]):\n"
                       "    b = bytes.fromhex(line.strip())\n"
                       "    try:\n"
                       "        out.write(' '.join(str(ord(c)) for c in b.decode('utf-8', 'strict')) + '\\n')\n"
                       "    except UnicodeDecodeError:\n"
                       "        out.write('ERR\\n')\n";
  std::string py = std::string(dir) + "/oracle.py";
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // it is run.
  std::ofstream(py) << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py + "' '" + in + "' '" + out + "'").c_str()), 0);

  std::ifstream res(out);
  std::string line;
  for (size_t i = 0; i < samples.size(); i++)
  {
    ASSERT_TRUE(std::getline(res, line));
    // A sample has at most 6 bytes and so at most 6 characters, which means that 16 elements never
    // cut the result.
    wchar_t buf[16];
    int n = utf8_to_wcs_ex(samples[i].c_str(), (int)samples[i].size(), buf, 16);
    std::string ours;
    // Samples are never empty, so a count of 0 can only mean a refusal here.
    if (n == 0)
      ours = "ERR";
    else
      for (int k = 0; k < n; k++)
        ours += (k ? " " : "") + std::to_string((unsigned)buf[k]);
    std::string hex;
    for (unsigned char c : samples[i])
      hex += std::to_string(c) + ",";
    EXPECT_EQ(ours, line) << "sample bytes " << hex;
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST(Wildcardfit, Examples)
{
  // Brackets are ordinary characters, case matters, and each '?' needs a character even next to
  // '*'. In "*ab" against "aab" the first 'a' is a false start, so the star has to try again one
  // character later.
  struct
  {
    const char *pattern, *text;
    bool match;
  } cases[] = {
    {"*.blk", "config.blk", true}, {"*.blk", ".blk", true}, {"*.blk", "config.blk.bak", false}, {"a?c", "abc", true},
    {"a?c", "ac", false}, {"*", "", true}, {"", "", true}, {"", "a", false}, {"[ab]", "[ab]", true}, {"[ab]", "a", false},
    {"A*", "abc", false}, {"*?", "", false}, {"a*?", "a", false}, {"a*?", "ab", true}, {"**a**", "xxa", true},
    {"*a*b*c", "aXbYc", true}, {"*ab", "aab", true},
  };
  for (auto &c : cases)
    EXPECT_EQ(wildcardfit(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(Wildcardfit, AgreesWithFnmatchWithoutBrackets)
{
  std::mt19937 rng(11);
  // Small alphabets make real matches frequent. Brackets are left out because fnmatch reads them
  // as character sets and wildcardfit does not. The counts 5 and 3 below exclude the terminating
  // zeros.
  const char pat[] = "ab.*?", txt[] = "ab.";
  for (int i = 0; i < 20000; i++)
  {
    std::string p, t;
    for (int k = int(rng() % 7); k > 0; k--)
      p += pat[rng() % 5];
    for (int k = int(rng() % 7); k > 0; k--)
      t += txt[rng() % 3];
    bool ref = fnmatch(p.c_str(), t.c_str(), 0) == 0;
    ASSERT_EQ(wildcardfit(p.c_str(), t.c_str()), ref) << "'" << p << "' ~ '" << t << "'";
  }
}

namespace
{
// Converts with glibc's iconv; false when iconv refuses the input.
bool iconv_bytes(const char *to, const char *from, const std::string &in, std::string &out)
{
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1)
    return false;
  // Four output bytes per input byte, plus some spare, is more than the conversions used here
  // need, so lack of room cannot pass for a refusal.
  std::string buf(in.size() * 4 + 16, '\0');
  char *src = const_cast<char *>(in.data()), *dst = buf.data();
  size_t srcLeft = in.size(), dstLeft = buf.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (r == (size_t)-1 || srcLeft)
    return false;
  // iconv lowers dstLeft as it writes, so the difference is the number of bytes produced.
  out.assign(buf.data(), buf.size() - dstLeft);
  return true;
}
} // namespace

// Encoding valid text agrees with iconv in every direction the wrappers and converters offer.
TEST(UnicodeOracle, EncodingsAgreeWithIconv)
{
  std::mt19937 rng(7);
  for (int i = 0; i < 500; i++)
  {
    std::vector<utf32_t> cps;
    for (int k = 1 + int(rng() % 8); k > 0; k--)
    {
      // Choosing the upper limit first gives short encodings a fair share; a plain draw up to
      // 0x10FFFF would nearly always need 3 or 4 bytes. Zero is left out because it would end the
      // wide string early, and surrogates are drawn again.
      static const utf32_t tops[] = {0x80, 0x800, 0xD800, 0x10000, 0x110000};
      utf32_t top = tops[rng() % 5], cp;
      do
        cp = 1 + utf32_t(rng() % (top - 1));
      while (cp >= 0xD800 && cp <= 0xDFFF);
      cps.push_back(cp);
    }
    std::wstring wide(cps.begin(), cps.end());

    std::string refUtf8, refUtf16;
    ASSERT_TRUE(iconv_bytes("UTF-8", "WCHAR_T", std::string((const char *)wide.data(), wide.size() * sizeof(wchar_t)), refUtf8));
    // Naming the byte order keeps iconv from adding a byte order mark. The memcmp below then
    // relies on a little-endian host.
    ASSERT_TRUE(iconv_bytes("UTF-16LE", "UTF-8", refUtf8, refUtf16));

    // Eight characters need at most 32 bytes, or 16 UTF-16 units, so these buffers have room for
    // the terminator too.
    char u8[64];
    ASSERT_NE(wcs_to_utf8(wide.c_str(), u8, sizeof(u8)), nullptr);
    EXPECT_EQ(std::string(u8), refUtf8);

    uint16_t u16[32];
    int n = utf8_to_utf16(refUtf8.data(), (int)refUtf8.size(), u16, 32);
    ASSERT_EQ(size_t(n) * 2, refUtf16.size());
    EXPECT_EQ(memcmp(u16, refUtf16.data(), refUtf16.size()), 0);

    // And back: UTF-16 to UTF-32 and UTF-8 restore the code points.
    const utf16_t *s = u16;
    utf32_t o32[32];
    utf32_t *t = o32;
    EXPECT_EQ(cvt_UTF16toUTF32(s, u16 + n, t, o32 + 32, 0), UTF_CONVERSION_OK);
    EXPECT_EQ(std::vector<utf32_t>(o32, t), cps);
    s = u16;
    utf8_t o8[64];
    utf8_t *t8 = o8;
    EXPECT_EQ(cvt_UTF16toUTF8(s, u16 + n, t8, o8 + 64, 0), UTF_CONVERSION_OK);
    EXPECT_EQ(std::string((const char *)o8, size_t(t8 - o8)), refUtf8);
    // Encoding straight from the code points must give the same units as the route through UTF-8
    // above.
    const utf32_t *s32 = cps.data();
    utf16_t b16[32];
    utf16_t *t16 = b16;
    EXPECT_EQ(cvt_UTF32toUTF16(s32, s32 + cps.size(), t16, b16 + 32, 0), UTF_CONVERSION_OK);
    EXPECT_EQ(std::vector<utf16_t>(b16, t16), std::vector<utf16_t>(u16, u16 + n));
  }
}
