/*
 * Checks the JSON reader and writer by decoding text into NyParserVal trees, inspecting those
 * trees, and writing them out again. Small helpers run a single step in isolation: one reads a
 * value and returns the unread remainder, another writes a tree and hands back whatever text was
 * produced. Other tests compare against independent implementations: Python, jq and JsonCpp judge
 * documents that are fixed, generated or random. Random input comes from fixed seeds. Several
 * tests reuse one parser for many documents on purpose, because a decode has to replace the
 * earlier root completely, whether it succeeds or fails.
 */
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <functional>
#include <random>

#include <nyvora2/nyJson.h>
#include <nyvora2/nyPath.h>

#include "tests/nyTestSupport.h"

namespace
{
// Gives two lowercase digits per byte, high half first, so expected bytes can be written as plain
// ASCII even when they are not printable. For 0xc3, c >> 4 is 12 and picks 'c', and c & 15 is 3
// and picks '3'.
std::string hexOf(const std::vector<uint8_t> &b)
{
  static const char *hx = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b)
  {
    out.push_back(hx[c >> 4]);
    out.push_back(hx[c & 15]);
  }
  return out;
}

// Returns the text even when saveVal fails, so a caller that expects failure must pass ok; with a
// null ok the result of the write is dropped.
std::string writeJson(const NyParserVal &v, bool *ok = nullptr)
{
  NyJsoner w;
  std::string out;
  bool r = w.saveVal(out, v);
  if (ok)
    *ok = r;
  return out;
}

// Reads one value with the member reader directly (no whole-document check).
struct Partial
{
  bool ok;
  NyParserVal v;
  std::string rest;
};
// doDecode takes cursor and length by reference and moves both. The remainder is rebuilt from the
// pair, so a length that falls out of step with the cursor shows up as a wrong rest. The value
// stays usable after the local parser is gone.
Partial readOne(const std::string &text)
{
  NyJson j;
  const uint8_t *cur = (const uint8_t *)text.data();
  uint32_t len = (uint32_t)text.size();
  Partial p;
  p.ok = j.doDecode(cur, len, p.v);
  p.rest.assign((const char *)cur, len);
  return p;
}
} // namespace

TEST(Json, ScalarsAndNumbers)
{
  struct Case
  {
    const char *in;
    const char *kind;
    int64_t i;
    float f;
  };
  // Integers outside the int64 range stick at the nearest limit instead of wrapping:
  // 18446744073709551616 is 2^64, which would wrap to 0, yet the expected value is
  // 9223372036854775807. A lone minus reads as 0, leading zeros do not switch to octal, and a
  // decimal point is what makes a number a float here.
  const Case cases[] = {
    {"  42  ", "i", 42, 0},
    {"-7", "i", -7, 0},
    {"3.25", "f", 0, 3.25f},
    {"9223372036854775808", "i", 9223372036854775807LL, 0},
    {"-9223372036854775809", "i", (-9223372036854775807LL - 1), 0},
    {"-", "i", 0, 0},
    {"9223372036854775807", "i", 9223372036854775807LL, 0},
    {"-9223372036854775808", "i", (-9223372036854775807LL - 1), 0},
    {"18446744073709551616", "i", 9223372036854775807LL, 0},
    {"-123456789012345678901234567890", "i", (-9223372036854775807LL - 1), 0},
    {"-0", "i", 0, 0},
    {"0012", "i", 12, 0},
    {"123456789012345678901234.5", "f", 0, 1.2345679e23f},
    {"0.5\n", "f", 0, 0.5f},
    {"true", "b", 1, 0},
    {"false", "b", 0, 0},
    {"null", "n", 0, 0},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.in);
    NyJson j;
    ASSERT_TRUE(j.decode(std::string(c.in)));
    std::string k = c.kind;
    if (k == "i")
    {
      // The kind is checked before the value because the accessors convert between kinds: a float
      // node also answers i() with a truncated integer, so the value alone would not prove that an
      // integer was read.
      ASSERT_TRUE(j.root.isInt());
      EXPECT_EQ(j.root.i(), c.i);
    }
    else if (k == "f")
    {
      ASSERT_TRUE(j.root.isFloat());
      EXPECT_FLOAT_EQ(j.root.f(), c.f);
    }
    else if (k == "b")
    {
      ASSERT_TRUE(j.root.isBool());
      EXPECT_EQ(j.root.b(), c.i != 0);
    }
    else
      EXPECT_TRUE(j.root.isNull());
  }
}

TEST(Json, MemberReaderStopsAfterFirstValue)
{
  // The second dot cannot belong to the same number, so the reader stops there and still reports
  // success. Rejecting the leftover text is up to the whole-document decode.
  Partial p = readOne("1.2.3");
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.v.isFloat());
  EXPECT_FLOAT_EQ(p.v.f(), 1.2f);
  EXPECT_EQ(p.rest, ".3");

  // An exponent makes a float; an "e" without digits after it is not part of the number.
  struct Case
  {
    const char *in;
    bool isFloat;
    double value;
    const char *rest;
  };
  // When no digit follows the "e" or its sign, the cursor has to end on the "e" itself: "7e+"
  // gives the integer 7 with "e+" unread. In "-e5" the minus alone is already the number 0.
  // Exponents too large or too small give infinity or zero, not a failure.
  const Case cases[] = {
    {"1e5", true, 1e5, ""},
    {"1E22]", true, 1e22, "]"},
    {"-1.0e+28,", true, -1.0e+28, ","},
    {"2.5E-3 ", true, 2.5e-3, " "},
    {"7e", false, 7, "e"},
    {"7e+", false, 7, "e+"},
    {"7ex", false, 7, "ex"},
    {"-e5", false, 0, "e5"},
    {"1e5e5", true, 1e5, "e5"},
    {"1e999", true, INFINITY, ""},
    {"1e-999", true, 0.0, ""},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.in);
    p = readOne(c.in);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.v.isFloat(), c.isFloat);
    // This is an exact comparison, not a tolerant one: the node must hold the same float that
    // narrowing the double gives.
    if (c.isFloat)
      EXPECT_EQ(p.v.f(), (float)c.value);
    else
      EXPECT_EQ(p.v.i(), (int64_t)c.value);
    EXPECT_EQ(p.rest, c.rest);
  }

  p = readOne("truex");
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.v.b());
  EXPECT_EQ(p.rest, "x");

  // Nothing that can begin a value: the member reader succeeds without touching the node.
  p = readOne("xyz");
  // Success from the member reader therefore does not mean that a value was found. Here the whole
  // input is used up and the node stays null, while the same text given to decode is refused.
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.v.isNull());
  EXPECT_EQ(p.rest, "");
}

TEST(Json, IncompleteOrInvalidDocumentsFailAndLeaveRootEmpty)
{
  const char *bad[] = {
    "xyz",             // no value at all
    "   ",             // nothing but blanks
    "nul",             // short literal
    "fals",            // short literal at the end
    "truex",           // junk after the value
    "1.2.3",           // junk after the number
    "{} x",            // junk after the object
    "\"abc",           // string without its closing quote
    "\"ab\\",          // backslash as the last byte
    "\"\\u00\"",       // short unicode escape
    "\"\\u00zz\"",     // bad hex digits
    "[1",              // unterminated array
    "[",               // lone bracket
    "[1,",             // separator at the end
    "{\"a\":1",        // unterminated object
    "{1:2}",           // number as a key
    "{\"a\"",          // key without value
  };
  for (const char *in : bad)
  {
    SCOPED_TRACE(in);
    NyJson j;
    // The root is filled beforehand so that the null check below proves that a failed decode drops
    // the old tree; on a new parser the root would be null anyway.
    j.root.at("old").assign(1);
    EXPECT_FALSE(j.decode(std::string(in)));
    EXPECT_TRUE(j.root.isNull());
  }
}

TEST(Json, LenientSeparatorsAndLeadingBytesAreKept)
{
  // Separators count as blanks between elements, so doubled or trailing commas add no null entries
  // and a missing comma is accepted. The closing bracket is still required: "[1,,2,]" reads as two
  // elements, while "[1," fails. The bytes EF BB BF are the UTF-8 byte order mark, skipped here
  // even after a blank.
  const char *same[] = {"[1,,2,]", "[1 2]", " \xEF\xBB\xBF[1,2]", "[1,2]\r\n"};
  for (const char *in : same)
  {
    SCOPED_TRACE(in);
    NyJson j;
    ASSERT_TRUE(j.decode(std::string(in)));
    ASSERT_TRUE(j.root.isArray());
    ASSERT_EQ(j.root.a().size(), 2u);
    EXPECT_EQ(j.root.a()[0].i(), 1);
    EXPECT_EQ(j.root.a()[1].i(), 2);
  }
  // The same parser reads all the documents that follow, so the size of 1 after the repeated key
  // also shows that the "b" of the document before it is gone.
  NyJson j;
  ASSERT_TRUE(j.decode(std::string("[ ]")));
  EXPECT_TRUE(j.root.isArray());
  EXPECT_TRUE(j.root.a().empty());
  ASSERT_TRUE(j.decode(std::string("{}")));
  EXPECT_TRUE(j.root.isDict());
  EXPECT_TRUE(j.root.o().empty());
  ASSERT_TRUE(j.decode(std::string("{\"a\" 1 \"b\" 2}")));
  EXPECT_EQ(j.root.at("a").i(), 1);
  EXPECT_EQ(j.root.at("b").i(), 2);
  ASSERT_TRUE(j.decode(std::string("{\"a\":1,\"a\":2}")));
  EXPECT_EQ(j.root.o().size(), 1u);
  EXPECT_EQ(j.root.at("a").i(), 2);
}

TEST(Json, StringEscapes)
{
  struct Case
  {
    const char *in;
    const char *hex;
  };
  // Surrogate halves combine before encoding: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 =
  // 0x1f600, which is f0 9f 98 80 in UTF-8. Any half without its partner becomes U+FFFD, bytes ef
  // bf bd, and the text after it is read normally. That is why d83d d83d de00 gives one
  // replacement followed by one complete pair.
  const Case cases[] = {
    {"\"a\\u00e9b\"", "61c3a962"},
    {"\"\\ud83d\\ude00\"", "f09f9880"},       // a surrogate pair is one code point
    {"\"\\ud801\\udc37\"", "f09090b7"},
    {"\"\\uDBFF\\uDFFF\"", "f48fbfbf"},
    {"\"\\ud83dx\"", "efbfbd78"},           // a lone high surrogate
    {"\"\\ude00\"", "efbfbd"},              // a lone low surrogate
    {"\"\\ude00\\ud83d\"", "efbfbdefbfbd"}, // the wrong order: two lone halves
    {"\"\\ud83d\\u0041\"", "efbfbd41"},     // a high surrogate before a plain escape
    {"\"\\ud83d\\ud83d\\ude00\"", "efbfbdf09f9880"},
    {"\"a\\xb\"", "6162"},                  // unknown escape vanishes
    {"\"\\\"\\'\\/\\\\\"", "22272f5c"},
    {"\"\\b\\f\\n\\r\\t\\v\"", "080c0a0d090b"},
    {"\"\\u0041\\u07ff\\uFFFF\"", "41dfbfefbfbf"},
    {"\"raw\ttab\"", "7261770974616"
                     "2"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.in);
    NyJson j;
    ASSERT_TRUE(j.decode(std::string(c.in)));
    ASSERT_TRUE(j.root.isString());
    EXPECT_EQ(hexOf(j.root.t()), c.hex);
  }
}

// The escape member on its own: the cursor starts on the "u" and ends on the last hex digit.
TEST(Json, UnicodeEscapeMemberLeavesCursorOnLastDigit)
{
  struct Case
  {
    const char *in;
    bool ok;
    const char *hex;
  };
  const Case cases[] = {
    {"u0041rest", true, "41"},
    {"u00E9rest", true, "c3a9"},
    {"u20acrest", true, "e282ac"},
    {"u00e9", true, "c3a9"}, // exactly the escape, nothing after it
    {"u00e", false, ""},     // too short
    {"u00g9x", false, ""},   // not a hex digit
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    NyJson j;
    const uint8_t *cur = (const uint8_t *)text.data();
    uint32_t len = (uint32_t)text.size();
    // The buffer starts with one byte already in it, so a member that cleared or overwrote the
    // caller's output would be noticed.
    std::vector<uint8_t> out{0x7a};
    ASSERT_EQ(j.decodeUnicode(cur, len, out), c.ok);
    if (!c.ok)
      continue;
    // The "u" is at offset 0 and its digits at 1 to 4, so the cursor moves by 4 and one byte of
    // the escape still counts as unread. For "u00e9" the length goes from 5 to 1, not to 0, and
    // the caller has to step past that last digit itself.
    EXPECT_EQ(cur, (const uint8_t *)text.data() + 4);
    EXPECT_EQ(len, (uint32_t)text.size() - 4);
    EXPECT_EQ(hexOf(out), std::string("7a") + c.hex); // appended, not replaced
  }
}

TEST(Json, UnicodeEscapeMemberReadsSurrogatePairAsOne)
{
  const std::string text = "ud83d\\ude00rest";
  NyJson j;
  const uint8_t *cur = (const uint8_t *)text.data();
  uint32_t len = (uint32_t)text.size();
  std::vector<uint8_t> out;
  ASSERT_TRUE(j.decodeUnicode(cur, len, out));
  EXPECT_EQ(hexOf(out), "f09f9880");
  EXPECT_EQ(std::string((const char *)cur, len), "0rest"); // on the last hex digit of the low half
  // A low half with a bad digit leaves the high half alone, as U+FFFD.
  const std::string bad = "ud83d\\ude0g";
  cur = (const uint8_t *)bad.data();
  len = (uint32_t)bad.size();
  out.clear();
  ASSERT_TRUE(j.decodeUnicode(cur, len, out));
  EXPECT_EQ(hexOf(out), "efbfbd");
  // The cursor is back on the last digit of the high half, so the backslash and the faulty second
  // escape remain for the caller to read in their own right.
  EXPECT_EQ(std::string((const char *)cur, len), "d\\ude0g");
}

TEST(Json, NestingIsBounded)
{
  auto nested = [](unsigned n) { return std::string(n, '[') + std::string(n, ']'); };
  NyJson j;
  // The limit is inclusive: maxDepth arrays inside each other are accepted and one more is
  // refused.
  EXPECT_TRUE(j.decode(nested(NyParser::maxDepth)));
  EXPECT_FALSE(j.decode(nested(NyParser::maxDepth + 1)));
  EXPECT_TRUE(j.root.isNull());
  // A deep attack does not crash the reader either.
  EXPECT_FALSE(j.decode(std::string(200000, '[')));
  EXPECT_FALSE(j.decode(std::string(200000, '{')));
}

TEST(Json, Writer)
{
  NyJson r;
  ASSERT_TRUE(r.decode(std::string("{\"b\": [1, \"x\"], \"a\": true, \"s\": \"a/b\\\\\\\"\"}")));
  // Keys come out in map order, not in the order they were read. The slash is written as \/
  // although the input had it bare, so written text need not equal the text that was read.
  EXPECT_EQ(writeJson(r.root), "{\"a\":true,\"b\":[1,\"x\"],\"s\":\"a\\/b\\\\\\\"\"}");

  NyParserVal ctl;
  // The explicit length of 12 keeps the final NUL in the string; without it the constructor would
  // stop at that byte.
  ctl.assign(std::string("\x01\x08\t\n\x0b\x0c\r\x1f\x7f\xc3\xa9\0", 12));
  EXPECT_EQ(writeJson(ctl), "\"\\u0001\\b\\t\\n\\u000b\\f\\r\\u001f\x7f\xc3\xa9\\u0000\"");

  NyParserVal neg;
  // The smallest int64 has no positive counterpart in that type, so a writer that simply negated
  // the number to print its digits would overflow here.
  neg.assign((int64_t)-9223372036854775807LL - 1);
  EXPECT_EQ(writeJson(neg), "-9223372036854775808");
}

TEST(Json, WriterRejectsFloatsAndNulls)
{
  LogCapture log;
  for (const char *in : {"[1,0.5]", "{\"a\":null}", "1.5", "null"})
  {
    SCOPED_TRACE(in);
    NyJson r;
    ASSERT_TRUE(r.decode(std::string(in)));
    // Starts as true so that the false expected below can only come from the writer.
    bool ok = true;
    std::string out = writeJson(r.root, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.has("Value type incompatible with JSON"));
    // Emptied on each pass, otherwise the message from one input would satisfy the check for the
    // next.
    log.clear();
  }
  NyJson r;
  ASSERT_TRUE(r.decode(std::string("[1,null]")));
  std::string out;
  NyJsoner w;
  EXPECT_FALSE(w.saveVal(out, r.root));
  EXPECT_EQ(out, "[1,"); // what came before the failure stays
}

TEST(Json, WriterStopsOnSelfHoldingTree)
{
  NyParserVal d;
  // Writable at() inserts a null entry and turns the node into a dictionary. This must come before
  // the copy: the copy then shares the map, and storing it under "self" makes the map contain
  // itself. A copy taken from a null node would share nothing.
  d.at("self");
  NyParserVal copy = d;
  d.at("self").assign(copy);
  LogCapture log;
  bool ok = true;
  writeJson(d, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(log.has("Value nesting too deep for JSON"));
  // Removes the reference the map holds to itself; while it exists, the map would outlive both
  // nodes and never be freed.
  d.at("self").clear();
}

TEST(Json, SaveToFile)
{
  TempDir tmp;
  NyJsoner w;
  w.root.at("k").assign(std::string("v"));
  ASSERT_TRUE(w.save(NyPath(tmp.path("out.json"))));
  EXPECT_EQ(tmp.read("out.json"), "{\"k\":\"v\"}");

  w.root.at("k").assign(1.5f);
  EXPECT_FALSE(w.save(NyPath(tmp.path("bad.json"))));
  // A failed save must leave no partial file at the target path.
  EXPECT_FALSE(std::filesystem::exists(tmp.path("bad.json")));

  std::string appended = "x";
  w.root.at("k").assign(2);
  ASSERT_TRUE(w.save(appended));
  EXPECT_EQ(appended, "x{\"k\":2}");
}

// Python's json module writes a document, we read it, write it back, and Python and jq compare.
TEST(Json, RoundTripAgainstPythonAndJq)
{
  TempDir tmp;
  // The generated values stay within what the writer accepts, so there are no floats and no None.
  // Integers span the full int64 range, and strings mix quotes, slashes, control characters, NUL
  // and non-ASCII letters. Below depth 4 only integers are made, which bounds the tree.
  std::string script = R"PY(
import json, random, sys
random.seed(7)
def s():
    alphabet = 'ab/\\"\n\t\x01\x1f e\u00e9\u4e2d\u0000'
    return ''.join(random.choice(alphabet) for _ in range(random.randint(0, 12)))
def v(d):
    r = random.random()
    if d > 4 or r < 0.3: return random.randint(-2**63, 2**63 - 1)
    if r < 0.45: return random.choice([True, False])
    if r < 0.65: return s()
    if r < 0.8: return [v(d + 1) for _ in range(random.randint(0, 5))]
    return {s(): v(d + 1) for _ in range(random.randint(0, 5))}
doc = {'root': [v(0) for _ in range(40)], 'k\u00e9y': s()}
open(sys.argv[1] if len(sys.argv) > 1 else 'DIR/in.json', 'w').write(json.dumps(doc, indent=1))
)PY";
  // The first "DIR" in the script is the one in the fallback output path, and only that one is
  // replaced with the temporary directory. Using the word earlier in the script would leave the
  // path wrong.
  size_t pos = script.find("DIR");
  script.replace(pos, 3, tmp.dir);
  int status = 0;
  runPython(tmp, script, &status);
  ASSERT_EQ(status, 0);

  NyJsoner j;
  ASSERT_TRUE(j.decode(NyPath(tmp.path("in.json"))));
  ASSERT_TRUE(j.save(NyPath(tmp.path("out.json"))));

  // Python compares the loaded objects, so key order, indentation and the spelling of escapes make
  // no difference, while integers are compared exactly.
  std::string cmp = "import json\nprint(json.load(open('" + tmp.path("in.json") + "')) == json.load(open('" +
                    tmp.path("out.json") + "')))\n";
  EXPECT_EQ(runPython(tmp, cmp), "True\n");

  // Starts at -1 so that a status that is never set counts as failure. The -S option sorts keys
  // and -c removes layout, which makes the two outputs comparable as plain text.
  int jqStatus = -1;
  std::string a = runCommand("jq -S -c . " + tmp.path("in.json"), &jqStatus);
  ASSERT_EQ(jqStatus, 0);
  std::string b = runCommand("jq -S -c . " + tmp.path("out.json"), &jqStatus);
  ASSERT_EQ(jqStatus, 0);
  EXPECT_EQ(a, b);
}

namespace
{
// Compares our tree with JsonCpp's on well-formed input.
void expectSame(const NyParserVal &ours, const Json::Value &ref, const std::string &where)
{
  // The reference tree drives the walk, and the trace nests with each level, so a failure shows
  // the path to the node. A failed ASSERT leaves only the current call; the caller goes on with
  // the next sibling.
  SCOPED_TRACE(where);
  switch (ref.type())
  {
    case Json::nullValue: EXPECT_TRUE(ours.isNull()); break;
    case Json::intValue:
    case Json::uintValue:
      ASSERT_TRUE(ours.isInt());
      EXPECT_EQ(ours.i(), ref.asInt64());
      break;
    case Json::realValue:
      ASSERT_TRUE(ours.isFloat());
      // JsonCpp keeps a double and our node a float, so the reference is narrowed before the
      // comparison.
      EXPECT_FLOAT_EQ(ours.f(), (float)ref.asDouble());
      break;
    case Json::booleanValue:
      ASSERT_TRUE(ours.isBool());
      EXPECT_EQ(ours.b(), ref.asBool());
      break;
    case Json::stringValue: EXPECT_EQ(ours.s(), ref.asString()); break;
    case Json::arrayValue:
      ASSERT_TRUE(ours.isArray());
      ASSERT_EQ(ours.a().size(), ref.size());
      for (Json::ArrayIndex k = 0; k < ref.size(); ++k)
        expectSame(ours.a()[k], ref[k], where + "/" + std::to_string(k));
      break;
    case Json::objectValue:
      ASSERT_TRUE(ours.isDict());
      // Only the names in the reference are visited below, so this size check is what catches
      // extra members on our side. Reading at() on the const node inserts nothing and gives null
      // for a missing name.
      ASSERT_EQ(ours.o().size(), ref.size());
      for (const auto &name : ref.getMemberNames())
        expectSame(ours.at(name), ref[name], where + "/" + name);
      break;
  }
}
} // namespace

TEST(Json, AgreesWithJsonCpp)
{
  const std::string doc = R"({"user":{"id":1234567890123,"name":"J\u00fcrgen","tags":["a","b"],"ok":true,
    "ratio":0.25,"none":null,"nested":[[],{},[{"x":-1}]]},"list":[1,-2,3.5,"s\\t",false]})";
  Json::Value ref;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  ASSERT_TRUE(reader->parse(doc.data(), doc.data() + doc.size(), &ref, &errs)) << errs;
  NyJson j;
  ASSERT_TRUE(j.decode(doc));
  expectSame(j.root, ref, "");
}

namespace
{
Json::Value parseWithJsonCpp(const std::string &doc)
{
  Json::Value ref;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  // EXPECT is needed here because ASSERT can only be used in functions returning void. After a
  // failed parse the caller still gets the value, and the comparison that follows reports the
  // rest.
  EXPECT_TRUE(reader->parse(doc.data(), doc.data() + doc.size(), &ref, &errs)) << errs << " in " << doc;
  return ref;
}
} // namespace

// Exponents and surrogate pairs as JsonCpp reads them.
TEST(Json, ExponentsAndSurrogatesAgreeWithJsonCpp)
{
  const char *docs[] = {
    "[1E22]",
    "{\"min\": -1.0e+28}",
    "[1e5, 1E-5, -2.5e+3, 0e0, 0.5E1, 123456789e-20, 6.02214076e23]",
    "[\"\\ud801\\udc37\", \"a\\ud83d\\ude00b\", \"\\uD834\\uDD1E\", \"\\udbff\\udfff\"]",
    "{\"k\\ud83d\\ude00\": {\"e\": 1e2}}",
  };
  for (const char *doc : docs)
  {
    SCOPED_TRACE(doc);
    Json::Value ref = parseWithJsonCpp(doc);
    NyJson j;
    ASSERT_TRUE(j.decode(std::string(doc)));
    expectSame(j.root, ref, "");
  }
}

// A random tree written by JsonCpp reads back the same; what we write from it JsonCpp reads back the same.
TEST(Json, RandomTreesRoundTripWithJsonCpp)
{
  std::mt19937 rng(11);
  auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
  auto text = [&]() {
    // pick(11) below depends on the number of entries, so the two must change together. Multi-byte
    // characters are whole entries, which keeps every joined string valid UTF-8.
    static const char *const parts[] = {"a", "/", "\\", "\"", "\n", "\x01", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", " ", "key"};
    std::string s;
    for (int k = pick(6); k > 0; --k)
      s += parts[pick(11)];
    return s;
  };
  // A std::function held in a named variable lets the lambda call itself through its reference
  // capture.
  std::function<Json::Value(int, bool)> make = [&](int d, bool floats) -> Json::Value {
    int r = pick(10);
    // Past depth 3 only integers are made, so the recursion ends. The product and difference are
    // computed unsigned, where wrapping is well defined, and then cast to a signed value.
    if (d > 3 || r < 3)
      return Json::Value((Json::Int64)((uint64_t)rng() * (uint64_t)rng() - (uint64_t)rng()));
    if (r == 3)
      return Json::Value(pick(2) == 1);
    // A 32-bit integer is scaled by 2^-60 to 2^59, so the magnitude stays at or below 2^90, well
    // inside the range of a float. When floats are off, a 4 falls through to the text case.
    if (r == 4 && floats)
      return Json::Value(std::ldexp((double)(int)rng(), pick(120) - 60));
    if (r <= 6)
      return Json::Value(text());
    if (r == 7)
    {
      Json::Value a(Json::arrayValue);
      for (int k = pick(5); k > 0; --k)
        a.append(make(d + 1, floats));
      return a;
    }
    Json::Value o(Json::objectValue);
    for (int k = pick(5); k > 0; --k)
      o[text()] = make(d + 1, floats);
    return o;
  };
  Json::StreamWriterBuilder wb;
  wb["emitUTF8"] = false; // non-ASCII as \u escapes, so that surrogate pairs are exercised
  for (int round = 0; round < 60; ++round)
  {
    SCOPED_TRACE(round);
    Json::Value ref(Json::objectValue);
    // Even rounds may hold floats and test reading only; odd rounds have none and go through the
    // writer as well.
    ref["v"] = make(0, round % 2 == 0);
    std::string doc = Json::writeString(wb, ref);
    NyJsoner j;
    ASSERT_TRUE(j.decode(doc));
    expectSame(j.root, ref, "");
    if (round % 2 == 0)
      continue; // floats are not written
    std::string ours;
    ASSERT_TRUE(j.save(ours));
    Json::Value back = parseWithJsonCpp(ours);
    EXPECT_TRUE(back == ref) << ours;
  }
}

// The writer appends to what the caller's string already holds, however large the output grows.
TEST(Json, WriterAppendsToTheCallersText)
{
  std::string doc = "[";
  // The numbers change sign between k = 126 (-2206) and k = 127 (5713), and the tail of q's runs
  // from 0 to 69 characters, so entries differ in length and the escapes fall at shifting offsets.
  for (int k = 0; k < 3000; ++k)
    doc += (k ? ",{\"k\":" : "{\"k\":") + std::to_string(k * 7919LL - 1000000) + ",\"s\":\"\\u00e9/\\n" + std::string(k % 70, 'q') + "\",\"b\":" +
           (k % 3 ? "true" : "false") + ",\"e\":[],\"o\":{}}";
  doc += "]";
  NyJsoner j;
  ASSERT_TRUE(j.decode(doc));
  std::string whole;
  ASSERT_TRUE(j.save(whole));
  // Different prefix lengths move the start of the output within the string; the text added must
  // be the same each time.
  for (const std::string &prefix : {std::string(), std::string("x"), std::string(300, 'p')})
  {
    SCOPED_TRACE(prefix.size());
    std::string out = prefix;
    ASSERT_TRUE(j.save(out));
    EXPECT_EQ(out, prefix + whole);
    std::string piece = prefix;
    EXPECT_TRUE(j.saveStr(piece, std::string("a\"b")));
    EXPECT_EQ(piece, prefix + "\"a\\\"b\"");
  }
  NyJsoner again;
  ASSERT_TRUE(again.decode(whole));
  std::string second;
  ASSERT_TRUE(again.save(second));
  EXPECT_EQ(second, whole);
  EXPECT_EQ(again.root.a().size(), 3000u);
  EXPECT_EQ(again.root.a()[2999].at("k").i(), 2999 * 7919LL - 1000000);
}

// Long strings are quoted piece by piece: escapes that fall on any piece boundary come out whole.
TEST(Json, LongStringsQuoteWhole)
{
  static const char pattern[] = {'a', '"', '/', '\x01', '\\', '\n', 'z'};
  // The sizes sit just below, at and just above 4096, with one far longer string that is no
  // multiple of it.
  for (size_t size : {4095u, 4096u, 4097u, 20001u})
  {
    SCOPED_TRACE(size);
    std::string text;
    // The index moves unevenly so that escaped and plain characters alternate without a simple
    // rhythm: k = 0, 1, 2, 3 picks entries 0, 1, 4, 3. The array has no terminating NUL, so sizeof
    // is exactly its 7 characters.
    for (size_t k = 0; k < size; ++k)
      text += pattern[(k * k + k / 3) % sizeof(pattern)];
    NyParserVal v;
    v.assign(text);
    bool ok = false;
    std::string out = writeJson(v, &ok);
    ASSERT_TRUE(ok);
    Json::Value back = parseWithJsonCpp(out);
    ASSERT_TRUE(back.isString());
    EXPECT_EQ(back.asString(), text);
  }
}

// Members go into the map in key order; of equal keys, however they are spelled, the last one read wins.
TEST(Json, ObjectMembers)
{
  struct Case
  {
    const char *doc;
    // Expected order is by unsigned byte: the key é starts with 0xc3 and comes after "z" (0x7a),
    // whereas a signed comparison would put it first.
    const char *written;
  } cases[] = {
    {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
    {R"({"k":"s","k":[1],"k":{"x":1}})", R"({"k":{"x":1}})"},
    {R"({"\u0061":1,"a":2})", R"({"a":2})"},
    {R"({"a":1,"\u0061":2})", R"({"a":2})"},
    {R"({"b":1,"ab":2,"a":3,"":4})", R"({"":4,"a":3,"ab":2,"b":1})"},
    {"{\"\\u00e9\":1,\"z\":2,\"\\u0001\":3}", "{\"\\u0001\":3,\"z\":2,\"\xc3\xa9\":1}"},
    // Escaped keys on two levels with escaped strings between them.
    {R"({"k\n1":{"i\t":"v\u00e9","j\\":"w\\"},"k\n0":"x\"y"})",
      "{\"k\\n0\":\"x\\\"y\",\"k\\n1\":{\"i\\t\":\"v\xc3\xa9\",\"j\\\\\":\"w\\\\\"}}"},
    {R"({"o":{"a":{"b":{}}},"n":{}})", R"({"n":{},"o":{"a":{"b":{}}}})"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.doc);
    NyJson j;
    ASSERT_TRUE(j.decode(std::string(c.doc)));
    EXPECT_EQ(writeJson(j.root), c.written);
  }
}

TEST(Json, ManyMembersInAnyOrder)
{
  // More members than the small-object sort handles, in reverse order, with repeats.
  std::string doc = "{";
  for (int k = 199; k >= 0; --k)
    doc += "\"k" + std::to_string(1000 + k) + "\":" + std::to_string(k) + ",";
  doc += "\"k1050\":\"last\",\"k\\u0031199\":-1}";
  NyJson j;
  ASSERT_TRUE(j.decode(doc));
  ASSERT_EQ(j.root.o().size(), 200u);
  EXPECT_EQ(j.root.at("k1050").s(), "last");
  EXPECT_EQ(j.root.at("k1199").i(), -1);
  EXPECT_EQ(j.root.at("k1000").i(), 0);
  // Adding 1000 gives all keys the same width, so byte order matches numeric order and a simple
  // counter can follow the map.
  int expect = 1000;
  for (const auto &kv : j.root.o())
    EXPECT_EQ(kv.first, "k" + std::to_string(expect++));
}

// A parser that failed part way through an object reads the next document as if new.
TEST(Json, FailedObjectLeavesNothingBehind)
{
  const char *bad[] = {
    R"({"a\n":{"b\t":1,"c":[{"d\u00e9":"x\ty"},)",
    R"({"a":{"b":"\u12)",
    R"({"k\u00e9":1,"x")",
    R"([{"a":1},{"b\n":2,"c")",
  };
  // One parser serves all the inputs; a new one for each pass could not show state left over from
  // the failure before.
  NyJson j;
  for (const char *doc : bad)
  {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(j.decode(std::string(doc)));
    EXPECT_TRUE(j.root.isNull());
    ASSERT_TRUE(j.decode(std::string(R"({"z\n":{"y":"\u0041"},"w":[{"v":1}]})")));
    EXPECT_EQ(writeJson(j.root), R"({"w":[{"v":1}],"z\n":{"y":"A"}})");
  }
}

TEST(Json, LongStringsAndKeys)
{
  std::string plain(1 << 20, 'p');
  std::string escaped, escapedText;
  // Each round adds 11 bytes of JSON that decode to 6, so 131072 rounds turn 1441792 bytes into
  // 786432, and the decoded length differs widely from the length read.
  for (int k = 0; k < (1 << 20) / 8; ++k)
  {
    escaped += "abc\\u00e9\\n";
    escapedText += "abc\xc3\xa9\n";
  }
  const std::string key(100000, 'k');
  NyJson j;
  // The two keys share their first 100000 bytes and differ only by the tab at the end of one, so
  // they must stay separate members.
  ASSERT_TRUE(j.decode("{\"" + key + "\\t\":[\"" + plain + "\",\"" + escaped + "\"],\"" + key + "\":\"" + escaped + "x\"}"));
  ASSERT_EQ(j.root.o().size(), 2u);
  const auto &arr = j.root.at(key + "\t").a();
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[0].s(), plain);
  EXPECT_EQ(arr[1].s(), escapedText);
  EXPECT_EQ(j.root.at(key).s(), escapedText + "x");
  // A long string cut before its closing quote is no string.
  EXPECT_FALSE(j.decode("[\"" + plain));
  EXPECT_FALSE(j.decode("[\"" + escaped));
}

TEST(Json, DeepMixedNesting)
{
  // Objects and arrays in turn down to the limit, escaped keys on the way.
  std::string open, close;
  for (unsigned d = 0; d < NyParser::maxDepth; ++d)
  {
    open += d % 2 ? "[" : "{\"k\\n\":";
    // Closers go in front so that they mirror the openers: after d = 0 and 1, open is {"k\n":[ and
    // close is ]}.
    close = (d % 2 ? "]" : "}") + close;
  }
  NyJson j;
  ASSERT_TRUE(j.decode(open + "\"\\u00e9\"" + close));
  // The pointer is to const, so at() below is the reading form and a wrong key cannot be inserted
  // during the walk.
  const NyParserVal *v = &j.root;
  for (unsigned d = 0; d < NyParser::maxDepth; ++d)
  {
    if (d % 2)
    {
      ASSERT_EQ(v->a().size(), 1u);
      v = &v->a()[0];
    }
    else
    {
      ASSERT_TRUE(v->in("k\n"));
      v = &v->at("k\n");
    }
  }
  EXPECT_EQ(v->s(), "\xc3\xa9");
  // The same nesting with one more array around it exceeds the limit by one level.
  EXPECT_FALSE(j.decode("[" + open + "1" + close + "]"));
}
