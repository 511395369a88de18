/*
 * Exercises the regular expression engine through its C interface: compile errors, searches, whole
 * matches, captures, the step budget and case folding. The fixture holds one compiled pattern at a
 * time; compile replaces it, and search and the direct library calls act on the current one, so a
 * test has to compile successfully before it matches. Results are compared as text with byte
 * offsets, the end being exclusive.
 */
#include "sdTestEnv.h"

#include <sdstdlib/sdstdrex.h>

#include <string>

using namespace dravik_test;

namespace
{
struct Rex : public CheckedHeap
{
  // Owned by the fixture. It is null before the first compile and after a failed one.
  SDRex *rex = nullptr;
  void TearDown() override
  {
    sdstd_rex_free(rex);
    CheckedHeap::TearDown();
  }
  // "" when the pattern compiles, else its error.
  std::string compile(const std::string &pattern)
  {
    // Frees the old pattern before the only pointer to it is overwritten. A failed compile stores
    // null, so a later call does not free the same pattern twice.
    sdstd_rex_free(rex);
    const SDChar *err = nullptr;
    rex = sdstd_rex_compile(ctx, pattern.c_str(), &err);
    // The placeholder keeps a failure without a message distinct from success, which is the empty
    // string.
    return rex ? "" : (err ? err : "<no text>");
  }
  // "b-e" offsets of the first match, or "none".
  std::string search(const std::string &subject)
  {
    const SDChar *b = nullptr, *e = nullptr;
    if (!sdstd_rex_searchrange(rex, subject.data(), subject.data() + subject.size(), &b, &e))
      return "none";
    return std::to_string(b - subject.data()) + "-" + std::to_string(e - subject.data());
  }
};
} // namespace

TEST_F(Rex, CompileErrors)
{
  // Built in place: GCC 12 takes "+" on a temporary string for an out-of-bounds copy (-Warray-bounds).
  std::string tooDeep(SDREX_MAX_DEPTH + 5, '(');
  // The parentheses balance, so nesting depth is the only thing left for the parser to reject.
  tooDeep.append("a").append(SDREX_MAX_DEPTH + 5, ')');
  struct Case
  {
    std::string pattern, error;
  } cases[] = {
    {"", "letter expected"},
    {"()", "expected paren"},
    {"(?x)", "expected paren"},
    {"a**", "unexpected character"},
    {"[a-]", "unfinished range"},
    {"[z-a]", "invalid range"},
    {"[\\d-z]", "invalid range"},
    {"[]", "empty class"},
    {"[^]", "empty class"},
    {"[abc", "letter expected"},
    {"a{x}", "number expected"},
    {"a{2;", ", or } expected"},
    {"a{2,3", "expected paren"},
    {"a{1234567890}", "overflow in numeric constant"},
    {"\\m(", "balanced chars expected"},
    {"\\m", "balanced chars expected"},
    {"\\m((", "open/close char can't be the same"},
    {"x|", "letter expected"},
    {"^", "letter expected"},
    {"a\\", "letter expected for argument of escape sequence"},
    {"\x80", "letter expected"},
    {"a)", "unexpected character"},
    {tooDeep, "pattern nested too deeply"},
  };
  for (auto &c : cases)
    EXPECT_EQ(compile(c.pattern), c.error) << c.pattern;
  // The ten-digit count in the table above overflows, which puts the limit between nine and ten
  // digits.
  EXPECT_EQ(compile("a{123456789}"), "") << "nine digits are allowed";
  std::string longSeq(100000, 'a');
  EXPECT_EQ(compile(longSeq), "") << "a long sequence does not nest the parser";
  EXPECT_TRUE(sdstd_rex_match(rex, longSeq.c_str()));
}

TEST_F(Rex, MatchAndSearchTable)
{
  // found is the search result and whole the result of a match over the entire subject. An
  // alternative once taken is not revisited: (a|ab)c picks a in "abc", then meets b instead of c.
  // Counts wrap at 65536, so a{65538} acts as a{2}. An empty subject gives "none" in a search even
  // where the whole match succeeds, as with a*.
  struct Case
  {
    const char *pattern, *subject, *found;
    int whole; // -1: not checked
  } cases[] = {
    {"a*?", "aaa?", "0-4", 1},
    {"a*ab", "aaab", "1-4", -1},
    {"(a|ab)c", "abc", "none", 0},
    {"(a|ab)c", "xac", "1-3", -1},
    {"$", "abc", "none", -1},
    {"a", "", "none", -1},
    {"a*", "", "none", 1},
    {"\\m()", "x(a(b)c)y", "1-8", -1},
    {"^$", "", "none", 1},
    {"^abc", "abc", "0-3", 1},
    {"b^", "ab^", "1-3", -1},
    {"a{2,65535}", "aaaaa", "0-5", 1},
    {"a{65538}", "aa", "0-2", 1},
    {"[a-c]+", "xxbcay", "2-5", -1},
    {"[^a-c]+", "abxyc", "2-4", -1},
    {"\\d+\\.\\d*", "v 12.5s", "2-6", -1},
    {"o\\b", "foo bar", "1-2", -1}, // a boundary looks at the byte at p and the one after it
    {"\\Bo", "foo", "1-2", -1},
    {"(?:ab)+", "ababa", "0-4", 0},
    {"a.c", "abc", "0-3", 1},
    {"x|y|z", "--z", "2-3", -1},
    {"[\\]]", "a]", "1-2", -1},
    {"a\\|b", "a|b", "0-3", 1},
  };
  for (auto &c : cases)
  {
    ASSERT_EQ(compile(c.pattern), "") << c.pattern;
    EXPECT_EQ(search(c.subject), c.found) << c.pattern << " in " << c.subject;
    if (c.whole >= 0)
    {
      // A match must use up the subject: (?:ab)+ finds 0-4 in "ababa" but does not match it,
      // because the last a is left over.
      EXPECT_EQ(bool(sdstd_rex_match(rex, c.subject)), bool(c.whole)) << c.pattern << " matching " << c.subject;
    }
  }
}

TEST_F(Rex, HighBytesAreInNoClass)
{
  const char hi[] = "\xC3";
  // A byte above 0x7F belongs to none of the lower-case classes, so the upper-case complements
  // have to accept it.
  const char *in[] = {"\\w", "\\s", "\\d", "\\a", "\\x", "\\p", "\\l", "\\u"}, *out[] = {"\\W", "\\S", "\\D", "\\A"};
  for (auto p : in)
  {
    ASSERT_EQ(compile(p), "");
    EXPECT_FALSE(sdstd_rex_match(rex, hi)) << p;
  }
  for (auto p : out)
  {
    ASSERT_EQ(compile(p), "");
    EXPECT_TRUE(sdstd_rex_match(rex, hi)) << p;
  }
}

TEST_F(Rex, RepetitionCountsAreCappedAt65536)
{
  ASSERT_EQ(compile("a*"), "");
  EXPECT_TRUE(sdstd_rex_match(rex, std::string(65536, 'a').c_str()));
  // The star stops after 65536 repetitions and one a remains, which fails a whole match. The
  // search below needs no end of subject and reports the capped part.
  EXPECT_FALSE(sdstd_rex_match(rex, std::string(65537, 'a').c_str()));
  ASSERT_EQ(compile("a+"), "");
  EXPECT_EQ(search(std::string(70000, 'a')), "0-65536");
}

TEST_F(Rex, CaptureSlots)
{
  ASSERT_EQ(compile("((a)(b))(c)"), "");
  // Slot 0 is the whole match, so four groups give five slots and valid indexes 0 to 4.
  EXPECT_EQ(sdstd_rex_getsubexpcount(rex), 5);
  std::string s = "abc";
  ASSERT_TRUE(sdstd_rex_match(rex, s.c_str()));
  SDRexMatch mt;
  // Shows a slot as offset+length. A group that took no part still returns true, with a null
  // begin.
  auto slot = [&](SDInteger n) {
    EXPECT_TRUE(sdstd_rex_getsubexp(rex, n, &mt));
    return mt.begin ? std::to_string(mt.begin - s.c_str()) + "+" + std::to_string(mt.len) : std::string("empty");
  };
  EXPECT_EQ(slot(0), "0+3");
  EXPECT_EQ(slot(1), "0+2");
  EXPECT_EQ(slot(2), "0+1");
  EXPECT_EQ(slot(3), "1+1");
  EXPECT_EQ(slot(4), "empty") << "the outer group puts the slot counter back, so (c) does not record";
  EXPECT_FALSE(sdstd_rex_getsubexp(rex, 5, &mt));
  EXPECT_FALSE(sdstd_rex_getsubexp(rex, -1, &mt));

  // A failed later attempt leaves no record pointing into an earlier subject.
  ASSERT_EQ(compile("(x)?y"), "");
  // Match records point into the subject, so both strings are named variables that outlive the
  // reads below.
  std::string first = "xy", second = "zy";
  ASSERT_TRUE(sdstd_rex_match(rex, first.c_str()));
  ASSERT_TRUE(sdstd_rex_getsubexp(rex, 1, &mt));
  EXPECT_EQ(mt.begin, first.c_str());
  // The attempt at z fails and the one at y succeeds with x absent, so slot 1 has to be cleared
  // instead of keeping its pointer into first.
  EXPECT_EQ(search(second), "1-2");
  ASSERT_TRUE(sdstd_rex_getsubexp(rex, 1, &mt));
  EXPECT_EQ(mt.begin, nullptr);
}

TEST_F(Rex, StepBudgetEndsRunawayPatterns)
{
  // Nested stars can divide a run of a's in very many ways, and no b follows to finish the match.
  // The budget is set on the compiled pattern, hence after compile.
  ASSERT_EQ(compile("((a*)*)*b"), "");
  sdstd_rex_setstepbudget(rex, 100000);
  EXPECT_EQ(search(std::string(50, 'a')), "none");
}

TEST_F(Rex, IgnoreCaseFoldsLettersOnly)
{
  struct Case
  {
    // Expected search results with case respected and with case ignored. Folding reaches ranges
    // and negated sets too: [^a-c]+ takes all of "ABxyC" exactly, but only xy when folded. The
    // last row matters because @ (0x40) and the backtick (0x60) differ by 0x20, just like the two
    // cases of a letter, yet must stay distinct.
    const char *pattern, *subject, *exact, *folded;
  } cases[] = {
    {"hud", "game/HUD_1", "none", "5-8"},
    {"^UI/", "ui/main", "none", "0-3"},
    {"[a-c]+", "xxBcAy", "3-4", "2-5"},
    {"[^a-c]+", "ABxyC", "0-5", "2-4"},
    {"[X-Z]", "pack_y", "none", "5-6"},
    {"\\d+", "v12", "1-3", "1-3"},
    {"[@]", "`@", "1-2", "1-2"},
  };
  for (const Case &c : cases)
  {
    ASSERT_EQ(compile(c.pattern), "") << c.pattern;
    EXPECT_EQ(search(c.subject), c.exact) << c.pattern << " in " << c.subject;
    // The flag changes how the compiled pattern is applied, without a new compile. Switching it
    // off again shows that the pattern itself was not altered.
    sdstd_rex_setignorecase(rex, SDTrue);
    EXPECT_EQ(search(c.subject), c.folded) << c.pattern << " in " << c.subject << ", ignoring case";
    sdstd_rex_setignorecase(rex, SDFalse);
    EXPECT_EQ(search(c.subject), c.exact) << c.pattern << " in " << c.subject << ", switched back";
  }
}
