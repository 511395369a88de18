// Token streams of the lexer: numbers, strings, operators, comments, positions and every error.

#include "sdCompilerEnv.h"

using namespace dravik_test;

namespace
{
// TEST_F uses the fixture's name as the suite name, so the alias makes these tests report as
// Lexer.* while they run on LexerFixture.
typedef LexerFixture Lexer;

// Pairs a source text with the whole token stream it must give. The streams are compared as
// complete vectors, so a missing, extra or reordered token fails the case.
struct TokenCase
{
  const char *text;
  // Each entry is the token's numeric code, followed by a colon and the value for tokens that
  // carry one: 0x1F gives "260:31". Single-character tokens use their character code, so '.' is
  // "46". Because the codes are spelled out as numbers, renumbering the token constants fails
  // these cases.
  std::vector<std::string> tokens;
};

// Octal 0777 is 7*64 + 7*8 + 7 = 511, yet 09 reads as decimal 9. Sixteen hex F digits fill 64 bits
// and come out as -1; '\xff' is also -1, so a character constant is read as a signed byte.
const TokenCase tokenCases[] = {
  {"0x", {"260:0"}},
  {"0x1F", {"260:31"}},
  {"0xFFFFFFFFFFFFFFFF", {"260:-1"}},
  {"0777", {"260:511"}},
  {"09", {"260:9"}},
  {"1e5 1.5e-3 2.", {"261:100000", "261:0.0015", "261:2"}},
  {"9223372036854775807", {"260:9223372036854775807"}},
  {"123abc", {"260:123", "258:abc"}},
  {".5", {"46", "260:5"}},
  {"-1", {"45", "260:1"}},
  {"'a' '\\xff' '\\n'", {"260:97", "260:-1", "260:10"}},
  {"a\\b", {"258:a", "92", "258:b"}},
  {"\"\\u00e9\"", {"259:\xC3\xA9"}},
  {"\"\\U0001F600\"", {"259:\xF0\x9F\x98\x80"}},
  {"\"\\U00110000\"", {"259:"}},
  {"\"a\\0b\"", {std::string("259:a") + '\0' + "b"}},
  {"\"\\x41\\t\\\"\\\\\"", {"259:A\t\"\\"}},
  {"@\"say \"\"hi\"\"\\n\"", {"259:say \"hi\"\\n"}},
  {"@\"two\nlines\"", {"259:two\nlines"}},
  {"@@\"doc\"", {"330:doc"}},
  {"@@ \"x", {"330:", "258:x"}}, // the blank opens the docstring, which ends empty at the quote
  {"@ x", {"64", "258:x"}},
  {"== != <= >= && || <- += -= << >> :: ++ -- <=> >>> ... *= /= %= ?. ?[ ?? ?(",
    {"264", "265", "266", "267", "270", "271", "281", "289", "290", "296", "297", "299", "303", "304", "305", "306", "312",
      "317", "318", "319", "326", "327", "328", "329"}},
  {"! % & * + - . : < = > ? | ( ) , ; [ ] ^ { } ~ /",
    {"33", "37", "38", "42", "43", "45", "46", "58", "60", "61", "62", "63", "124", "40", "41", "44", "59", "91", "93", "94",
      "123", "125", "126", "47"}},
  {"base delete switch if else while break for do null foreach in local clone function return typeof continue yield try",
    {"262", "263", "268", "272", "273", "274", "275", "276", "277", "278", "279", "280", "283", "284", "285", "286", "287",
      "291", "292", "293"}},
  {"catch throw resume case default this class extends instanceof __LINE__ __FILE__ true false static enum const rawcall "
   "global not",
    {"294", "295", "298", "300", "301", "302", "307", "308", "311", "313", "314", "315", "316", "322", "323", "324", "325",
      "331", "334"}},
  {"constructor", {"310"}},
  {"a // rest\n/* x\n y */ b", {"258:a", "258:b"}},
  {"#strict-bool x", {"332:strict-bool", "258:x"}},
  {"#pos:12:5 x", {"332:pos:12:5", "258:x"}},
  {"# \nx", {"332: ", "258:x"}},
  {"# x", {"332: x"}},
  {"\xC3\xA9", {"195", "169"}},
};

// Expects an empty error text as well as equal tokens, so a stream that looks right but was
// followed by an error still fails. EXPECT lets the remaining cases run, and the printed source
// text tells which one failed.
TEST_F(Lexer, TokenStreams)
{
  for (const TokenCase &c : tokenCases)
  {
    LexResult r = lex(c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.tokens, c.tokens) << c.text;
  }
}

struct ErrorCase
{
  // A std::string, unlike the pointer in TokenCase, because two cases hold a zero byte. They pass
  // an explicit length (3 and 5), since building from the bare literal would stop at that byte.
  std::string text;
  const char *error;
};

const ErrorCase errorCases[] = {
  {"0x11111111111111111", "too many digits for an Hex number"},
  {"0789", "invalid octal number"},
  {"1e", "exponent expected"},
  {"1e+", "exponent expected"},
  {"1.2.3", "malformed number"},
  {"1e5.3", "malformed number"},
  {"9223372036854775808", "integer constant too large"},
  {"02000000000000000000000", "integer constant too large"},
  {"''", "empty constant"},
  {"'ab'", "constant too long"},
  {"'\\u00e9'", "constant too long"},
  {"\"abc", "unfinished string"},
  {"\"", "error parsing the string"},
  {"@\"", "error parsing the string"},
  {"@@", "error parsing docstring"},
  {"\"a\nb\"", "newline in a constant"},
  {"\"\\q\"", "unrecognised escaper char"},
  {"\"\\", "unrecognised escaper char"},
  {"\"\\xg\"", "hexadecimal number expected"},
  {"\"\\u\"", "hexadecimal number expected"},
  {"a\fb", "unexpected character(control)"},
  {"a\x7f", "unexpected character(control)"},
  {"a..b", "invalid token '..'"},
  {"..", "invalid token '..'"},
  {"/* open", "missing \"*/\" in comment"},
  {"#", "error parsing directive"},
  {std::string("a\0b", 3), "zero byte in the source text"},
  {std::string("\"a\0b\"", 5), "zero byte in the source text"},
};

// Compares the full message text. Tokens produced before the error are not looked at.
TEST_F(Lexer, Errors)
{
  for (const ErrorCase &c : errorCases)
    EXPECT_EQ(lex(c.text).error, c.error) << c.text;
}

// The exception must come out of Init itself, with no call to Lex, which shows that Init already
// reads from the source. 300 does not fit a byte (at most 255).
TEST_F(Lexer, ReadValueAboveByteIsInvalid)
{
  std::string err;
  SDLexer lexer(ss);
  // Captures nothing, so it can be passed as a plain function pointer. It never reports an end,
  // but the first value already aborts.
  auto wide = [](SDUserPointer) -> SDInteger { return 300; };
  EXPECT_THROW(lexer.Init(ss, wide, nullptr, recordError, &err), SDCompileAbort);
  EXPECT_EQ(err, "Invalid character");
}

TEST_F(Lexer, NegativeReadValueIsItsLowByte)
{
  // The read callback cannot capture, so its read count lives here and reaches it through the user
  // pointer given to Init.
  struct Src
  {
    int n = 0;
  } src;
  // -191 + 256 = 65, the code of 'A'. Each later read returns 0, which ends the source after that
  // one character.
  auto rd = [](SDUserPointer up) -> SDInteger { return ((Src *)up)->n++ == 0 ? SDInteger(-191) : 0; }; // 0x41
  std::string err;
  SDLexer lexer(ss);
  lexer.Init(ss, rd, &src, recordError, &err);
  EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER);
  EXPECT_STREQ(lexer._svalue, "A");
}

// Drives the lexer by hand because the position and previous-token fields have to be checked
// between calls. The reader points into the local text, so that string must outlive the lexing.
TEST_F(Lexer, LinesColumnsAndPreviousToken)
{
  std::string err;
  std::string text = "ab cd\nef\n  /* x\n */ gh";
  SDBufferReader reader{text.data(), SDInteger(text.size())};
  SDLexer lexer(ss);
  lexer.Init(ss, SDBufferReader::Read, &reader, recordError, &err);
  EXPECT_EQ(lexer._currentcolumn, 0);
  EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER); // ab: columns 0 and 1 on line 1
  EXPECT_EQ(lexer._currentcolumn, 2);
  // -1 stands for "no token yet"; the first real previous token appears with the second call.
  EXPECT_EQ(lexer._prevtoken, -1);
  EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lexer._prevtoken, TK_IDENTIFIER);
  EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER); // ef starts line 2 at column 1; the search for it began on line 1
  EXPECT_EQ(lexer._tokenline, 1);
  EXPECT_EQ(lexer._currentline, 2);
  EXPECT_EQ(lexer._currentcolumn, 3);
  // A newline is never returned by Lex, but it is recorded as the previous token, so code after
  // the lexer can tell that a line break came before ef.
  EXPECT_EQ(lexer._prevtoken, TK_NEWLINE);
  EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER); // gh after a comment spanning a line
  EXPECT_EQ(lexer._currentline, 4);
  EXPECT_EQ(lexer._prevtoken, TK_NEWLINE);
  EXPECT_EQ(lexer.Lex(), 0);
  EXPECT_EQ(lexer.Lex(), 0);
  EXPECT_EQ(lexer._curtoken, TK_IDENTIFIER); // the end is returned without bookkeeping
}

TEST_F(Lexer, FloatsIgnoreTheProcessLocale)
{
  const char *old = setlocale(LC_NUMERIC, nullptr);
  // Copied into a string, because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  std::string saved = old ? old : "C";
  // Both locales write the decimal point as a comma. If neither is installed the test still runs,
  // under the locale already set, and the failure message says so.
  bool switched = setlocale(LC_NUMERIC, "de_DE.UTF-8") || setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  LexResult r = lex("1.25");
  // The locale is process-wide, so it is put back before anything else runs.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(r.tokens, std::vector<std::string>{"261:1.25"}) << (switched ? "with a comma locale" : "C locale only");
}

TEST_F(Lexer, TokToStrNamesKeywords)
{
  std::string err, text;
  // Tok2Str needs no input, so the lexer is started on an empty source and Lex is never called.
  SDBufferReader reader{text.data(), 0};
  SDLexer lexer(ss);
  lexer.Init(ss, SDBufferReader::Read, &reader, recordError, &err);
  EXPECT_STREQ(lexer.Tok2Str(TK_FUNCTION), "function");
  EXPECT_STREQ(lexer.Tok2Str(TK_NOT), "not");
  EXPECT_EQ(lexer.Tok2Str(TK_IDENTIFIER), nullptr);
  EXPECT_EQ(lexer.Tok2Str('+'), nullptr);
}

// Interpolated strings are lexed as their rewritten form.
const TokenCase macroCases[] = {
  {"$\"{x}\"", {"259:{0}", "46", "258:subst", "40", "40", "332:pos:1:1", "258:x", "41", "41", "332:pos:1:4"}},
  {"$\"a\\{b\\}\"", {"259:a{b}", "332:pos:1:7"}},
  {"$\"{t[1]}\"", {"259:{0}", "46", "258:subst", "40", "40", "332:pos:1:1", "258:t", "91", "260:1", "93", "41", "41",
                     "332:pos:1:7"}},
  {"$\"{ {a = 1}.a }\"", {"259:{0}", "46", "258:subst", "40", "40", "332:pos:1:1", "123", "258:a", "61", "260:1", "125", "46",
                            "258:a", "41", "41", "332:pos:1:14"}},
  {"$\"{s + \"}\"}\"", {"259:{0}", "46", "258:subst", "40", "40", "332:pos:1:1", "258:s", "43", "259:}", "41", "41",
                         "332:pos:1:10"}},
  {"$\"{a / b}\"", {"259:{0}", "46", "258:subst", "40", "40", "332:pos:1:1", "258:a", "47", "258:b", "41", "41",
                     "332:pos:1:8"}},
  {"$\"n\\tx\" y", {"259:n\tx", "332:pos:1:5", "258:y"}},
  // without a compiler the directives are not applied, so the columns run on inside the rewritten text
  {"$\"a\"$\"b\"", {"259:a", "332:pos:1:2", "259:b", "332:pos:1:19"}},
};

// The rewritten form is the text with numbered placeholders, then .subst( with one parenthesised
// argument per expression. Each argument starts with a position directive, and another follows the
// end. In $"{x}" the brace is at column 2 and the closing quote at 5, giving pos:1:1 and pos:1:4.
// Without expressions only the string and the closing directive remain. Braces nested in an
// expression, or inside a string in it, do not end it.
TEST_F(Lexer, InterpolatedStrings)
{
  for (const TokenCase &c : macroCases)
  {
    LexResult r = lex(c.text);
    EXPECT_EQ(r.error, "") << c.text;
    EXPECT_EQ(r.tokens, c.tokens) << c.text;
  }
}

TEST_F(Lexer, InterpolatedStringExample)
{
  // "a{0}b{1}c".subst((#pos:L:C1 x),(#pos:L:C2 y + 1))#pos:L:C3, the columns one less than the braces and the quote
  LexResult r = lex("  $\"a{x}b{y + 1}c\" z");
  // With two leading blanks the first brace is at column 5, the second at 9 and the closing quote
  // at 17, which gives 4, 8 and 16.
  std::vector<std::string> want = {"259:a{0}b{1}c", "46", "258:subst", "40", "40", "332:pos:1:4", "258:x", "41", "44", "40",
    "332:pos:1:8", "258:y", "43", "260:1", "41", "41", "332:pos:1:16", "258:z"};
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tokens, want);
}

TEST_F(Lexer, InterpolatedStringErrors)
{
  const ErrorCase cases[] = {
    {"$\"{f(}\"", "in brace order"},
    {"$\"a}\"", "in brace order"},
    {"$\"{a // b}\"", "comments inside interpolated string are not supported"},
    {"$\"{a /* b */}\"", "comments inside interpolated string are not supported"},
    {"$ \"x\"", "expected string"},
    {"$\"{$\"y\"}\"", "recursion in reader macro"},
    {"$\"abc", "unfinished string"},
    {"$\"a\nb\"", "newline in a constant"},
  };
  for (const ErrorCase &c : cases)
    EXPECT_EQ(lex(c.text).error, c.error) << c.text;
}

TEST_F(Lexer, ReaderMacroTakesPartInTokenBookkeeping)
{
  std::string err, text = "a\n$\"s\"";
  SDBufferReader reader{text.data(), SDInteger(text.size())};
  SDLexer lexer(ss);
  lexer.Init(ss, SDBufferReader::Read, &reader, recordError, &err);
  EXPECT_EQ(lexer.Lex(), TK_IDENTIFIER);
  EXPECT_EQ(lexer.Lex(), TK_STRING_LITERAL);
  // After the string is returned, the previous token is neither the identifier a nor the newline
  // before the macro: the macro itself was recorded in between.
  EXPECT_EQ(lexer._prevtoken, TK_READER_MACRO);
}

TEST_F(Lexer, NewlinesInsideEmbeddedExpressionsCount)
{
  // the directives carry the line where each expression and the rest of the text really stand
  LexResult r = lex("$\"{a +\n  b}{c}\"\nd", true);
  // ASSERT stops here on an error, since comparing a cut-off stream would only add noise.
  ASSERT_EQ(r.error, "");
  std::vector<std::string> want = {"259:{0}{1}", "46", "258:subst", "40", "40", "332:pos:1:1", "258:a", "43", "258:b", "41",
    "44", "40", "332:pos:2:4", "258:c", "41", "41", "332:pos:2:7", "258:d"};
  // Passing true to lex adds a suffix after '@' to the tokens. It is cut off here so that only
  // code and value are compared.
  std::vector<std::string> got;
  for (auto &t : r.tokens)
    got.push_back(t.substr(0, t.find('@')));
  EXPECT_EQ(got, want);
}
} // namespace
