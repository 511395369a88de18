// The expression calculator: parsing, components, shared forms, evaluation on objects and the string cache.
#include <veGUI/calculator.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/cssEntry.h>
#include <vestaTest/checkCapture.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace vegui;
using vesta_test::CheckCapture;

namespace
{
// Adds nothing to the interface. make() creates one so that an object has somewhere to keep the
// box, padding and margin numbers that the size terms read.
struct Elem : IRenderElem
{
};

// Records what the scene reports in order of arrival, so got.back() is the latest message. The
// type is kept as an int, which the expectations compare with a cast enum value.
struct Messages : ObjScene::IErrorHandler
{
  std::vector<std::pair<std::string, int>> got;
  void onMessage(const char *text, ObjScene::MessageType t) override { got.push_back({text, (int)t}); }
};

// Holds a scene with no loaded layout, so a test builds its own objects with make(). Members are
// destroyed in reverse order of declaration: msgs and consts go before scene, and TearDown
// therefore has to unhook msgs while both are still alive.
struct Calc : testing::Test
{
  ObjScene scene{nullptr, 1 << 22}; // room for the oracle's texts
  // Bound to the scene's own calculator, so scene must stay declared above it. Calling through the
  // scene or through this reference reaches the same cache and the same forms.
  Calculator &calc = *scene.calc;
  Tab<CssConst> consts{uimem};
  Messages msgs;
  // The assertion handler is global to the process. The previous one is kept here and put back in
  // TearDown, or later tests would go on reporting into this capture.
  vgs_assertion_handler_t prevAssert = nullptr;

  void SetUp() override
  {
    CheckCapture::clear();
    prevAssert = vgs_assertion_handler;
    vgs_assertion_handler = &CheckCapture::onAssert;
    scene.errorHandler = &msgs;
    // These are the values sw and sh take in the expressions below: 0.5sw gives 500 and sh / 4
    // gives 200. They are set before anything is parsed, because a parsed form already contains
    // them as numbers.
    calc.rootWidth = 1000;
    calc.rootHeight = 800;
    calc.consts = &consts;
    // A sum and not a plain number, so that the rows show the constant being evaluated as a unit:
    // 2@c is 2 * 15 = 30, while pasting its text in would give 2 * 10 + 5 = 25.
    add_css_const(consts, "c", "10 + 5");
  }
  void TearDown() override
  {
    vgs_assertion_handler = prevAssert;
    clear_css_consts(consts);
    scene.errorHandler = nullptr;
  }
  // The calculator accepts pointers into the scene's string table and caches by pointer. Adding an
  // equal text again leads to the same cache entry, which is why tests can call this repeatedly
  // with one literal.
  const char *pool(const char *s) { return scene.strTable->addStr(s); }
  // Evaluates one component, numbered from 0, of a comma-separated text. A null object leaves just
  // the constant part.
  float value(const char *s, Object *o = nullptr, int comp = 0)
  {
    // An unlikely start value: if calcComponent left v unwritten, the expectation would show
    // -12345 and not a plausible 0.
    float v = -12345.f;
    calc.calcComponent(pool(s), comp, o, v);
    return v;
  }
  // Builds the tree from the top: a null parent makes the new object the scene's root, otherwise
  // it is appended to the parent's children. Coordinates are absolute, not relative to the parent,
  // so p.pos.x later reads the parent's x as given here.
  Object *make(Object *parent, int x, int y, int w, int h)
  {
    Object *o = new Object(scene, parent, -1, -1);
    if (parent)
      parent->children.push_back(o);
    else
      scene.root = o;
    o->rendElem = new Elem;
    // The element is assigned through a raw pointer, so the reference the object holds has to be
    // counted by hand.
    o->rendElem->addRef();
    o->rendElem->x = x, o->rendElem->y = y, o->rendElem->width = w, o->rendElem->height = h;
    return o;
  }
};

struct ConstCase
{
  const char *expr;
  float value;
};

TEST_F(Calc, ConstantExpressions)
{
  // The ranking rows in numbers: in 100 $min 2 + 3 * 4 the right side becomes (2 + 3) * 4 = 20,
  // and the smaller of 100 and 20 is 20. In 30 $max 2 + 3 * 4 the maximum 30 is taken first, then
  // 12 is added. The backslash divides and floors, so -7 by 2 is -3.5 and goes down to -4. Two
  // values side by side multiply, as in 2(3).
  const ConstCase cases[] = {
    {"10", 10},
    {"10px", 10},
    {".5", 0.5f}, // a number may start with '.'
    {"0.5sw", 500},
    {"-(10 + 20)", -30},
    {"5 - -3", 8},
    {"50%", 0.5f},
    {"100 - 2 * 3", 94},
    {"(sw - 100) / 2", 450},
    {"7 \\ 2", 3},
    {"-7 \\ 2", -4},
    {"10 $max 20", 20},
    {"10 $min 20", 10},
    {"2(3)", 6},
    {"2 3", 6},
    {"2 + 3 * 4", 14},
    {"2 * 3 + 4", 10},
    {"8 / 4 / 2", 1},
    {"1 - 2 - 3", -4},
    {"(1 + 2) * (3 + 4)", 21},
    // eager reduction: the sum is formed before the product
    {"1 $min 2 + 3 * 4", 1},
    {"100 $min 2 + 3 * 4", 20},
    {"30 $max 2 + 3 * 4", 42}, // $max ranks with +
    {"2@c", 30},
    {"-@c", -15},
    {"@c * 2", 30},
    {"sh / 4", 200},
    {"", 0},
    {"  ", 0},
    {"+5", 5},
    {"*5", 5},
    {"1.5.5", 1.5f}, // the number ends at the second '.', whose digits are passed over
    {"10 ; 20", 10},
  };
  for (const ConstCase &c : cases)
  {
    // Cleared per row, so that an assertion is charged to the expression that raised it.
    CheckCapture::clear();
    EXPECT_FLOAT_EQ(value(c.expr), c.value) << c.expr;
    EXPECT_TRUE(CheckCapture::asserts.empty()) << c.expr;
    // Parsing yields an index into the shared forms for each component. Blank texts have a form
    // too, the constant 0, so idx[0] can be used for all of these rows.
    const short *idx = calc.parseStrToCoefs(pool(c.expr));
    EXPECT_EQ(calc.getCoefs(idx[0]).flags, 0u) << c.expr << ": a constant form needs no object";
  }
}

TEST_F(Calc, FailuresGiveZeroWithTheAssertion)
{
  // Two kinds of failure. Some texts parse but cannot be kept as a sum of scaled object sizes: a
  // product or quotient of two sizes, a floor or a maximum over a size, a division by zero. The
  // others contain something the parser has no term for, such as an exponent, a hex prefix or an
  // unknown unit.
  const char *cases[] = {"pw $max 20", "pw * ph", "w / h", "10 / 0", "7 \\ pw", "pw \\ 2", "$max 3", "1e5", "10 em",
    "0x10", "abc", "@nosuch", "pw % ph", "10 $min w"};
  for (const char *c : cases)
  {
    CheckCapture::clear();
    const char *s = pool(c);
    EXPECT_EQ(calc.strToInt(s, nullptr), 0) << c;
    // Fatal, because the next line reads the first entry. Exactly one entry also shows that a
    // failure is reported once and not again at outer levels of the expression.
    ASSERT_EQ(CheckCapture::asserts.size(), 1u) << c;
    EXPECT_EQ(CheckCapture::asserts[0].msg, std::string("error parsing <") + c + ">, start=0") << c;
  }
  // The failing component alone is 0; the others keep their values and the start offset names it.
  CheckCapture::clear();
  const char *s = pool("5, pw * ph, 7");
  EXPECT_FLOAT_EQ(value("5, pw * ph, 7", nullptr, 0), 5);
  EXPECT_FLOAT_EQ(value("5, pw * ph, 7", nullptr, 1), 0);
  EXPECT_FLOAT_EQ(value("5, pw * ph, 7", nullptr, 2), 7);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u) << "parsed once, then cached";
  // The offset counts characters from 0: '5' is 0, the comma is 1, and the failing component
  // starts at 2, with the blank before pw.
  EXPECT_EQ(CheckCapture::asserts[0].msg, "error parsing <5, pw * ph, 7>, start=2");
  (void)s;
}

// @a expands to 1 + @b, and @b leads back to @a. The parser has to notice the repeated constant
// and give up with one assertion, as expanding further would never end.
TEST_F(Calc, ConstantCyclesFailInsteadOfRecursing)
{
  add_css_const(consts, "a", "1 + @b");
  add_css_const(consts, "b", "@a");
  // Leaves out anything raised while the constants were added, so the count below belongs to the
  // parse alone.
  CheckCapture::clear();
  EXPECT_EQ(calc.strToInt(pool("@a"), nullptr), 0);
  EXPECT_EQ(CheckCapture::asserts.size(), 1u);
}

TEST_F(Calc, UnknownConstantReadsOnFromTheName)
{
  // '@w' is not a constant: the '@' pushes nothing and 'w' is read as the own width.
  Object *o = make(nullptr, 0, 0, 40, 30);
  // The 2 and the width stand side by side and multiply: 2 * 40 = 80.
  EXPECT_FLOAT_EQ(value("2@w", o), 80);
  EXPECT_TRUE(CheckCapture::asserts.empty());
}

TEST_F(Calc, Components)
{
  // Five values are given, but a text has at most four components. The loop reads the first four,
  // and the fifth has no place in the index array.
  const char *s = pool("1, 2, 3, 4, 5");
  const short *idx = calc.parseStrToCoefs(s);
  for (int i = 0; i < 4; i++)
    EXPECT_FLOAT_EQ(calc.getCoefs(idx[i]).c, (float)(i + 1));

  // count is the number of leading components that get a form; the indices after them are
  // negative. An empty place before a separator counts as 0, so ",5" gives 0 and 5, while a
  // trailing separator opens nothing, so "1," has one component. After '#' the digits are
  // hexadecimal: -#10 is -16.
  struct Case
  {
    const char *text;
    int count;
    float v[4];
  } cases[] = {
    {"w, h", 2, {}},
    {"1:2;3", 3, {1, 2, 3}},
    {"1,", 1, {1}},
    {",5", 2, {0, 5}},
    {"1,,3", 3, {1, 0, 3}},
    {"", 1, {0}},
    {"#FF00FF80", 1, {(float)0xFF00FF80u}},
    {"-#10", 1, {-16}},
    {"1, #0000000A", 2, {1, 10}},
    {"- 3, -#8", 2, {-3, -8}},
  };
  for (const Case &c : cases)
  {
    const short *ix = calc.parseStrToCoefs(pool(c.text));
    for (int i = 0; i < 4; i++)
    {
      EXPECT_EQ(ix[i] >= 0, i < c.count) << c.text << " component " << i;
      // The row "w, h" depends on an object, so its constant part says nothing about the result
      // and just the number of components is checked.
      if (ix[i] >= 0 && strcmp(c.text, "w, h") != 0)
      {
        EXPECT_FLOAT_EQ(calc.getCoefs(ix[i]).c, c.v[i]) << c.text << " component " << i;
      }
    }
  }
  CheckCapture::clear();
  EXPECT_EQ(calc.strToInt(pool("#zz"), nullptr), 0);
  ASSERT_EQ(CheckCapture::asserts.size(), 1u);
  // A bad colour fails in the reading of the hex digits, so the assertion is a different one from
  // the "error parsing" message of other failures.
  EXPECT_EQ(CheckCapture::asserts[0].cond, "ret == 1");
}

TEST_F(Calc, IntegerResults)
{
  Object *o = make(nullptr, 0, 0, 40, 30);
  EXPECT_EQ(calc.strToInt(nullptr, o), 0);
  EXPECT_EQ(calc.strToInt(pool("2.5"), o), 3);
  // -2.5 + 0.5 is -2, and its floor is -2. Halves therefore go up on both sides of zero: 2.5
  // becomes 3, not 2, and -2.5 becomes -2, not -3.
  EXPECT_EQ(calc.strToInt(pool("-2.5"), o), -2) << "floor of value + 0.5";
  EXPECT_EQ(calc.strToIPoint2(pool("w/2, h/2"), o), IPoint2(20, 15));
  EXPECT_EQ(calc.strToIPoint2(pool("7"), o), IPoint2(7, 0));
  // 40 - 0.4 is 39.6; adding 0.5 gives 40.1, whose floor is 40. Cutting the fraction off would
  // give 39.
  EXPECT_EQ(calc.diffStrToInt(pool("w"), pool("0.4"), o), 40) << "rounded after the subtraction";
  EXPECT_EQ(calc.diffStrToInt(pool("w"), nullptr, o), 40);
  EXPECT_EQ(calc.diffStrToIPoint2(pool("w, h"), pool("0.3, 0.6"), o), IPoint2(40, 29));
  // 0xFF000000 lies above the largest signed int, so a direct conversion of the value to int would
  // be out of range. The result has to carry the same 32 bits and comes out negative.
  EXPECT_EQ(calc.strToInt(pool("#FF000000"), nullptr), (int)0xFF000000u) << "colours keep their bits";
}

TEST_F(Calc, EvaluationOnObjects)
{
  // A chain of three objects whose margins and paddings mostly differ, so that a term reading the
  // wrong side or the wrong level gives a different number.
  Object *gp = make(nullptr, 100, 200, 1000, 900);
  Object *p = make(gp, 110, 220, 500, 400);
  Object *o = make(p, 130, 240, 50, 20);
  p->rendElem->paddingL = 5, p->rendElem->paddingR = 7, p->rendElem->paddingT = 3, p->rendElem->paddingB = 1;
  p->rendElem->marginL = 2, p->rendElem->marginR = 4, p->rendElem->marginT = 6, p->rendElem->marginB = 8;
  o->rendElem->marginL = 10, o->rendElem->marginR = 4, o->rendElem->marginT = 1, o->rendElem->marginB = 2;
  o->rendElem->paddingL = 3, o->rendElem->paddingR = 9, o->rendElem->paddingT = 2, o->rendElem->paddingB = 5;

  // Static position: the parent's box minus its paddings and the own margins.
  EXPECT_FLOAT_EQ(value("pw", o), 500 - 12 - 14);
  EXPECT_FLOAT_EQ(value("ph", o), 400 - 4 - 3);
  EXPECT_FLOAT_EQ(value("p.w", o), 500 - 12 - 14) << "a lone parent size level is folded into pw";
  EXPECT_FLOAT_EQ(value("50%pw", o), value("0.5pw", o));
  EXPECT_FLOAT_EQ(value("2 * pw", o), 2 * 474);
  EXPECT_FLOAT_EQ(value("pw * 2", o), 2 * 474);
  // The text pw is already cached here, yet its value changes with the position property. What is
  // cached is the form, while the object's properties are read at each evaluation.
  o->stProps.setProp(PROPID_POSITION, 2);
  EXPECT_FLOAT_EQ(value("pw", o), 500) << "absolute: the whole parent element";
  o->stProps.setProp(PROPID_POSITION, 1);
  EXPECT_FLOAT_EQ(value("pw", o), 500 - 12) << "relative: paddings only";
  // Back to the static position, so the remaining expectations do not depend on the two changes
  // above.
  o->stProps.setProp(PROPID_POSITION, 0);

  EXPECT_FLOAT_EQ(value("w + h", o), 70);
  EXPECT_FLOAT_EQ(value("p.pos.x", o), 110);
  EXPECT_FLOAT_EQ(value("p.pos.y + p.h", o), 620);
  EXPECT_FLOAT_EQ(value("p.p.w", o), 1000);
  EXPECT_FLOAT_EQ(value("parent.parent.pos.y", o), 200);
  EXPECT_FLOAT_EQ(value("parent.padding.x", o), 12);
  EXPECT_FLOAT_EQ(value("p.padding.y", o), 4);
  EXPECT_FLOAT_EQ(value("p.margin.left + p.margin.bottom", o), 10);
  EXPECT_FLOAT_EQ(value("margin.x", o), 14);
  EXPECT_FLOAT_EQ(value("padding.top + padding.bottom", o), 7);
  // Next to a term of the object itself, p.w stays the parent's whole width of 500. Alone it is
  // folded into pw and would give 474, so the same text has two meanings depending on its
  // neighbours.
  EXPECT_FLOAT_EQ(value("margin.x + p.w", o), 14 + 500);
  EXPECT_FLOAT_EQ(value("p.w + margin.x", o), 14 + 500) << "self levels are aligned in sums";
  // Mixes three depths in one sum: the own margins 1 + 2, the grandparent's height 900 and the own
  // left padding 3.
  EXPECT_FLOAT_EQ(value("margin.y + p.p.h - padding.left", o), 3 + 900 - 3);
  EXPECT_FLOAT_EQ(value("p.p.p.w", o), 0) << "the walk ends at the root";
  // The division has to reach the terms of both levels: (500 + 14) / 2 = 257.
  EXPECT_FLOAT_EQ(value("(p.w + margin.x) / 2", o), 257);

  // Without an object only constants remain.
  EXPECT_FLOAT_EQ(value("pw + 3", nullptr), 3);
  // sw survives without an object because it is taken from the calculator's root width and folded
  // into the constant: 3 + 1000.
  EXPECT_FLOAT_EQ(value("p.pos.x + 3 + sw", nullptr), 1003);
  EXPECT_FLOAT_EQ(value("pw", gp), 0) << "no parent: no parent size";
}

// Evaluating a spring term has a side effect: it sets a flag on the object for the axis used. The
// amount comes from the parent's spring property, so 2fw is 2 * 30.
TEST_F(Calc, SpringTermsMarkTheObject)
{
  Object *p = make(nullptr, 0, 0, 500, 400);
  Object *o = make(p, 0, 0, 50, 20);
  p->stProps.setProp(PROPID_WIDTH_SPRING, 30);
  p->stProps.setProp(PROPID_HEIGHT_SPRING, 7);
  EXPECT_FLOAT_EQ(value("2fw", o), 60);
  // Both axis bits are masked in, so this also proves that fw has left the height flag alone.
  EXPECT_EQ(o->stProps.stFlags & (OBJFLAG_SPRING_W | OBJFLAG_SPRING_H), OBJFLAG_SPRING_W);
  EXPECT_FLOAT_EQ(value("fh + 1", o), 8);
  EXPECT_TRUE(o->stProps.stFlags & OBJFLAG_SPRING_H);

  // Reset first, so that the flag found below was set by this one evaluation.
  scene.isChanged = false;
  EXPECT_FLOAT_EQ(value("fw", p), 0);
  EXPECT_TRUE(p->stProps.stFlags & OBJFLAG_SPRING_W);
  EXPECT_TRUE(scene.isChanged) << "a parentless spring marks the scene once";
}

TEST_F(Calc, FormsAreSharedAndFolded)
{
  short a = calc.parseStrToCoefs(pool("p.w"))[0];
  short b = calc.parseStrToCoefs(pool("pw"))[0];
  EXPECT_EQ(a, b);
  EXPECT_EQ(calc.getCoefs(a).flags, Calculator::PpCoefs::F_PW);
  EXPECT_EQ(calc.getCoefs(a).extra, nullptr);
  // Counted after pw and p.w have been parsed. The texts that follow reduce to the same form, so
  // the count must not move.
  int n = (int)calc.coefs.size();
  calc.parseStrToCoefs(pool("1 * pw"));
  calc.parseStrToCoefs(pool("pw, pw"));
  EXPECT_EQ((int)calc.coefs.size(), n) << "equal forms are stored once";
  const short *z = calc.parseStrToCoefs(pool("pw - pw + 3"));
  EXPECT_EQ(calc.getCoefs(z[0]).flags, 0u) << "vanished coefficients rebuild the flags";
  const short *s = calc.parseStrToCoefs(pool("margin.x"));
  // The object's own margin sets 0x80 in addition to 0x40, the bit that the parent's position
  // below sets alone.
  EXPECT_EQ(calc.getCoefs(s[0]).flags, 0xC0u);
  const short *c = calc.parseStrToCoefs(pool("p.pos.x"));
  EXPECT_EQ(calc.getCoefs(c[0]).flags, 0x40u);
  intptr_t cached = calc.strTable.size();
  EXPECT_EQ(calc.parseStrToCoefs(pool("p.w"))[0], a);
  EXPECT_EQ(calc.strTable.size(), cached) << "a cached string answers from the table";
}

// The array lives on the stack, and the cache finds texts by address, so an entry for it could
// later match other contents at the same place. The call asserts and returns -1 even though "10"
// is a valid expression.
TEST_F(Calc, StringsOutsideThePool)
{
  char own[] = "10";
  const short *idx = calc.parseStrToCoefs(own);
  EXPECT_EQ(idx[0], -1);
  EXPECT_TRUE(CheckCapture::hasAssert("scene.getStrTable()->hasPtr(str)"));
  EXPECT_EQ(calc.strTable.size(), 0) << "a foreign pointer is never cached";
}

// sw is folded into the constant when a text is parsed, so a form made at width 1000 cannot serve
// width 2000. Emptying the string table forces a new parse, which gives 2000 - 50 = 1950.
TEST_F(Calc, RootSizeChange)
{
  Object *p = make(nullptr, 0, 0, 500, 400);
  Object *o = make(p, 0, 0, 50, 20);
  EXPECT_FLOAT_EQ(value("sw - w", o), 950);
  EXPECT_FLOAT_EQ(value("pw", o), 500);
  int forms = (int)calc.coefs.size();
  calc.rootWidth = 2000;
  // Has to follow the assignment, since the call reports the new size and later parses use it.
  calc.onRootSizeChanged();
  ASSERT_FALSE(msgs.got.empty());
  EXPECT_EQ(msgs.got.back().first, "onRootSizeChanged(2000,800)");
  EXPECT_EQ(msgs.got.back().second, (int)ObjScene::MSG_INFO);
  // Checked before the next value() call, which would put entries back into the table.
  EXPECT_EQ(calc.strTable.size(), 0);
  EXPECT_EQ((int)calc.coefs.size(), forms) << "the forms are kept";
  EXPECT_FLOAT_EQ(value("sw - w", o), 1950);
  EXPECT_FLOAT_EQ(value("pw", o), 500);
}

// Regathering the pool moves the strings. The cache must then point its entries at the new
// addresses and stay sorted by them. The pointer s must not be used after that; value() asks the
// pool again.
TEST_F(Calc, PoolRebuildKeepsTheCache)
{
  const char *s = pool("3 * 7");
  calc.parseStrToCoefs(s);
  calc.parseStrToCoefs(pool("pw"));
  scene.regatherStrTable(0);
  ASSERT_EQ(calc.strTable.size(), 2);
  for (const Calculator::StrEntry &e : calc.strTable)
    EXPECT_TRUE(scene.strTable->isInPool(e.str));
  EXPECT_LT(calc.strTable[0].str, calc.strTable[1].str);
  EXPECT_FLOAT_EQ(value("3 * 7"), 21);
  EXPECT_EQ(calc.strTable.size(), 2) << "found again at its new address";
}

// Expected values from calcOracle.py (Python evaluation of the same texts).
std::vector<std::vector<std::string>> oracle_rows()
{
  std::vector<std::vector<std::string>> rows;
  // If the pipe cannot be opened the result is empty, and the row count check in the caller
  // reports it.
  FILE *p = popen("/usr/bin/python3 '" VESTA_TEST_SRC_DIR "/calcOracle.py'", "r");
  if (!p)
    return rows;
  // Must hold a whole line with its end, since a longer one would be read as two rows.
  char line[4096];
  while (fgets(line, sizeof(line), p))
  {
    std::vector<std::string> f;
    std::string cur;
    for (char *c = line; *c && *c != '\n'; c++)
      if (*c == '\t')
        f.push_back(cur), cur.clear();
      else
        cur += *c;
    // The last field has no tab behind it, so it is added after the loop.
    f.push_back(cur);
    rows.push_back(f);
  }
  pclose(p);
  return rows;
}

// The first field of a row selects the check: C is a constant with its expected value and a scale,
// L comes with box numbers for two objects, and F expects a whole number. The second field is the
// expression.
TEST_F(Calc, AgainstPythonEvaluation)
{
  auto rows = oracle_rows();
  ASSERT_GT(rows.size(), 22000u) << "calcOracle.py needs /usr/bin/python3";
  Object *p = make(nullptr, 0, 0, 0, 0);
  Object *o = make(p, 0, 0, 0, 0);
  int constant = 0, linear = 0, floors = 0;
  for (auto &r : rows)
  {
    const char *s = pool(r[1].c_str());
    ASSERT_NE(s, nullptr);
    if (r[0] == "C")
    {
      double exp = atof(r[2].c_str()), scale = atof(r[3].c_str());
      float v = value(s);
      // The tolerance grows with the larger of the result and the row's scale: an expected 0.5
      // with scale 1000 may differ by 0.1.
      ASSERT_NEAR(v, exp, 1e-4 * fmax(1.0, fmax(fabs(exp), scale))) << r[1];
      constant++;
    }
    else if (r[0] == "L")
    {
      // In order: the parent's width and height, its paddings left, top, right, bottom, the own
      // width and height, the own margins in the same order, and the root width.
      int s13[13];
      ASSERT_EQ(sscanf(r[2].c_str(), "%d %d %d %d %d %d %d %d %d %d %d %d %d", &s13[0], &s13[1], &s13[2], &s13[3], &s13[4],
                  &s13[5], &s13[6], &s13[7], &s13[8], &s13[9], &s13[10], &s13[11], &s13[12]),
        13);
      IRenderElem *pe = p->rendElem, *oe = o->rendElem;
      pe->width = s13[0], pe->height = s13[1];
      pe->paddingL = s13[2], pe->paddingT = s13[3], pe->paddingR = s13[4], pe->paddingB = s13[5];
      oe->width = s13[6], oe->height = s13[7];
      oe->marginL = s13[8], oe->marginT = s13[9], oe->marginR = s13[10], oe->marginB = s13[11];
      // The call empties the string cache, so it is made just when the width really changes. It
      // must come before value(), or a cached form would still contain the old width.
      if (calc.rootWidth != s13[12])
      {
        calc.rootWidth = s13[12];
        calc.onRootSizeChanged();
      }
      double exp = atof(r[3].c_str());
      ASSERT_NEAR(value(s, o), exp, 1e-4 * fmax(1.0, fabs(exp)) + 1e-3) << r[1] << " with " << r[2];
      linear++;
    }
    else if (r[0] == "F")
    {
      ASSERT_FLOAT_EQ(value(s), (float)atoi(r[2].c_str())) << r[1];
      floors++;
    }
  }
  // A row with another letter passes through the branches unnoticed. The exact counts catch that,
  // and a shortened list too.
  EXPECT_EQ(constant, 20000);
  EXPECT_EQ(linear, 2000);
  EXPECT_EQ(floors, 500);
  // The capture is not cleared inside the loop, so this covers all the rows at once.
  EXPECT_TRUE(CheckCapture::asserts.empty());
}
} // namespace
