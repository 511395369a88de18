/*
 * Checks the script bindings for vectors, colours, matrices, spheres, boxes, splines and random
 * numbers by running small scripts and comparing text. The fixture adds a global script function v
 * that prints these types in a fixed form, and eval returns that text or the error message. Values
 * that print cleanly are compared exactly, while angles and rotations go through atof with a
 * tolerance. A wrong argument type is a script error, but a wrong argument count goes to the fatal
 * hook and is read from CheckCapture::fatals. The last test needs no VM and reads the engine's
 * Gaussian table directly.
 */
#include "sdHostEnv.h"

#include <math/vestaRandom.h>

#include <math.h>
#include <stdlib.h>

using namespace dravik_host_test;

namespace
{
struct MathFixture : public HostFixture
{
  // The classes must be registered before v is first called, because its instanceof tests look
  // them up by name. v sits in the root table, so it is there for later evals of the same test. It
  // prints a matrix as its four columns by calling itself.
  void SetUp() override
  {
    HostFixture::SetUp();
    binddravik::register_math_classes();
    // v(x) shows vectors, colours, boxes and numbers alike
    ASSERT_EQ(binddravik::exec_script_code(
                "::v <- function(x) {\n"
                "  if (x instanceof Point2) return \"(\" + x.x + \",\" + x.y + \")\"\n"
                "  if (x instanceof Point3) return \"(\" + x.x + \",\" + x.y + \",\" + x.z + \")\"\n"
                "  if (x instanceof Color3) return \"[\" + x.r + \",\" + x.g + \",\" + x.b + \"]\"\n"
                "  if (x instanceof Color4) return \"[\" + x.r + \",\" + x.g + \",\" + x.b + \",\" + x.a + \"]\"\n"
                "  if (x instanceof BBox2) return \"<\" + x.left() + \",\" + x.top() + \",\" + x.right() + \",\" + x.bottom() + \">\"\n"
                "  if (x instanceof TMatrix) return v(x[0]) + v(x[1]) + v(x[2]) + v(x[3])\n"
                "  return \"\" + x\n"
                "}"),
      nullptr);
  }
  // Handles null and text only, so a script should pass numbers through v() or join them to a
  // string.
  std::string eval(const std::string &code)
  {
    SdoradivObject res;
    const char *err = binddravik::exec_script_code(code.c_str(), &res);
    if (err)
      return std::string("error: ") + err;
    if (res.GetType() == OT_NULL)
      return "null";
    // A std::string cannot be built from a null pointer, so a result without text shows as "?".
    return res.ToString() ? res.ToString() : "?";
  }
};

struct Case
{
  const char *code, *want;
};
} // namespace

// normalize changes the point and returns null, while norm leaves it alone and returns a new one:
// (3,4) has length 5 and gives (0.6,0.8). Between points * is the dot product, 1*3 + 2*4 = 11, but
// with a number it scales; % is the cross product, so x % y gives z. For the tiny vector, 1e-20
// squared is 1e-40, below the normal float range, and norm gives zero.
TEST_F(MathFixture, Vectors)
{
  // A text argument or a text assigned to a field counts as 0, and an integer stored in a field
  // reads back as a float. A single argument is taken as a point to copy, which is why Point2(5)
  // fails on its type and not its count. Methods also check the class of this: Point2's length
  // refuses a Point3.
  const Case cases[] = {
    {"return v(Point2(3, 4).length())", "5"},
    {"return v(Point2(3, 4).lengthSq())", "25"},
    {"local p = Point2(3, 4)\nlocal r = p.normalize()\nreturn v(r) + v(p)", "null(0.6,0.8)"},
    {"return v(Point2(1e-20, 0).norm())", "(0,0)"},
    {"local p = Point2(3, 4)\nlocal n = p.norm()\nreturn v(n) + v(p)", "(0.6,0.8)(3,4)"},
    {"return v(Point2(\"s\", 2))", "(0,2)"},
    {"return v(Point2(1, 2) * Point2(3, 4))", "11"},
    {"return v(Point2(1, 2) * 2)", "(2,4)"},
    {"return v(Point2(1, 2) + Point2(3, 4)) + v(Point2(1, 2) - Point2(3, 5)) + v(-Point2(1, -2))", "(4,6)(-2,-3)(-1,2)"},
    {"return v(Point3(1, 0, 0) % Point3(0, 1, 0))", "(0,0,1)"},
    {"return v(Point3(Point3(1, 2, 3)))", "(1,2,3)"},
    {"local p = Point3()\np.set(4, 5, 6)\nlocal q = Point3()\nq.set(p)\nreturn v(q)", "(4,5,6)"},
    {"return \"\" + Point2(1, 2).eq(Point2(1, 2)) + Point2(1, 2).eq(Point2(1, 3))", "truefalse"},
    {"local p = Point2()\np.x = \"str\"\np.y = 2\nreturn v(p) + typeof p.y", "(0,2)float"},
    {"return Point2(1, 2).nothere", "error: the index 'nothere' does not exist"},
    {"return Point2(5)", "error: GetInstance: Invalid argument type"},
    {"return Point2(1, 2) + Point3(1, 2, 3)", "error: GetInstance: Invalid argument type"},
    {"return Point2(1, 2).length.call(Point3(1, 2, 3))", "error: GetInstance: Invalid argument type"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.code), c.want) << c.code;
  // The mismatches above must stay ordinary script errors and not reach the fatal hook.
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

// The reported count includes this, so three arguments give 4 and two give 3.
TEST_F(MathFixture, WrongArgumentCountsAreFatal)
{
  eval("return Point2(1, 2, 3)");
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "Invalid param count 4");
  // Empties the list so that the next report is entry 0 again.
  CheckCapture::fatals.clear();
  eval("local p = Point3()\np.set(1, 2)");
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "Invalid param count 3");
  CheckCapture::fatals.clear();
}

// A new colour is white, and a missing alpha is 1. A number scales alpha with the other channels,
// 0.5 * 2 = 1, and two colours multiply channel by channel instead of giving a dot product as
// points do.
TEST_F(MathFixture, Colours)
{
  const Case cases[] = {
    {"return v(Color4(0.5, 0.5, 0.5))", "[0.5,0.5,0.5,1]"},
    {"return v(Color3())", "[1,1,1]"},
    {"return v(Color4(1, 1, 1, 0.5) * 2)", "[2,2,2,1]"},
    {"return v(Color3(1, 2, 3) * Color3(2, 2, 2))", "[2,4,6]"},
    {"return v(Color3(1, 2, 3) + Color3(1, 1, 1)) + v(Color3(1, 2, 3) - Color3(1, 1, 1))", "[2,3,4][0,1,2]"},
    {"local c = Color4()\nc.set(0.1, 0.2, 0.3, 0.4)\nreturn v(c)", "[0.1,0.2,0.3,0.4]"},
    {"return v(Color4(Color4(1, 2, 3, 4)))", "[1,2,3,4]"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.code), c.want) << c.code;
}

// Columns 0 to 2 are the axes and column 3 is the position. * applies the position and % leaves it
// out: with position (1,2,3), the point (1,1,1) becomes (2,3,4) or stays (1,1,1). In a * b, b's
// position goes through a, so 1 + 5 = 6.
TEST_F(MathFixture, Matrices)
{
  // Reading a column gives a copy, so m[0].x = 5 does not change m; assigning a whole column does.
  // The inverse of scale 2 at (2,4,6) has scale 0.5 and position -0.5 * (2,4,6) = (-1,-2,-3). A
  // zero matrix has no inverse and raises an error, as does an index outside 0 to 3.
  const Case cases[] = {
    {"return v(TMatrix())", "(1,0,0)(0,1,0)(0,0,1)(0,0,0)"},
    {"return v(TMatrix() * 2)", "(2,0,0)(0,2,0)(0,0,2)(0,0,0)"},
    {"local m = TMatrix()\nm[3] = Point3(1, 2, 3)\nreturn v(m[3])", "(1,2,3)"},
    {"local m = TMatrix()\nm[0].x = 5\nreturn v(m[0])", "(1,0,0)"},
    {"local m = TMatrix()\nm.setcol(3, 1, 2, 3)\nreturn v(m * Point3(1, 1, 1)) + v(m % Point3(1, 1, 1))", "(2,3,4)(1,1,1)"},
    {"local a = TMatrix()\na[3] = Point3(5, 5, 5)\nlocal b = TMatrix() * 2\nb[3] = Point3(1, 0, 0)\nreturn v((a % b)[3])",
      "(0,0,0)"},
    {"local a = TMatrix()\na[3] = Point3(5, 0, 0)\nlocal b = TMatrix() * 2\nb[3] = Point3(1, 0, 0)\nreturn v(a * b)",
      "(2,0,0)(0,2,0)(0,0,2)(6,0,0)"},
    {"return v(TMatrix() + TMatrix()) + v(TMatrix() - TMatrix())", "(2,0,0)(0,2,0)(0,0,2)(0,0,0)(0,0,0)(0,0,0)(0,0,0)(0,0,0)"},
    {"local m = TMatrix() * 2\nm[3] = Point3(2, 4, 6)\nreturn v(m.inverse())", "(0.5,0,0)(0,0.5,0)(0,0,0.5)(-1,-2,-3)"},
    {"local m = TMatrix() * 0\nreturn m.inverse()", "error: matrix cannot be inverted"},
    {"return TMatrix().foo", "error: Incorrect function argument"},
    {"return TMatrix()[4]", "error: Incorrect function argument"},
    {"local m = TMatrix()\nm[-1] = Point3()", "error: Incorrect function argument"},
    {"local m = TMatrix()\nm.identity()\nreturn v(TMatrix(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9), Point3(0, 1, 0)))",
      "(1,2,3)(4,5,6)(7,8,9)(0,1,0)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.code), c.want) << c.code;
}

// Unlike a matrix column, s.c refers to the sphere itself, so s.c.x = 5 changes it. r2 is the
// squared radius, 2 * 2 = 4, and a new sphere has radius -1.
TEST_F(MathFixture, SpheresAndBoxes)
{
  // A point and a float make a box around the point: size 4.0 reaches 2 to each side. The integer
  // 4 is refused there. Adding a point or box grows the result to cover both, and an empty box
  // adds nothing; adding other types gives null. inflate(1) moves each side by 1, while scale(2)
  // doubles the half size about the centre, so the box 0..2 becomes -1..3 either way. Top is the
  // smaller y, hence rightTop (3,2).
  const Case cases[] = {
    {"local s = BSphere3(Point3(1, 2, 3), 2)\nreturn v(s.r2) + v(s.c)", "4(1,2,3)"},
    {"local s = BSphere3(Point3(1, 2, 3), 2)\ns.c.x = 5\nreturn v(s.c)", "(5,2,3)"},
    {"local s = BSphere3()\ns.c = Point3(7, 8, 9)\nreturn v(s.c) + v(s.r)", "(7,8,9)-1"},
    {"local s = BSphere3()\ns.c = Point2(1, 2)", "error: INSTANCE type assignment mismatch"},
    {"return v(BBox2(Point2(0, 0), 4.0))", "<-2,-2,2,2>"},
    {"return v(BBox2(Point2(1, 2), Point2(3, 5)).width())", "(2,3)"},
    {"return v(BBox2() + Point2(1, 2))", "<1,2,1,2>"},
    {"return v(BBox2(0, 0, 1, 1) + BBox2())", "<0,0,1,1>"},
    {"return v(BBox2(0, 0, 1, 1) + BBox2(-1, 2, 0.5, 3))", "<-1,0,1,3>"},
    {"return BBox2(0, 0, 1, 1) + 5", "null"},
    {"return BBox2(0, 0, 1, 1) + Color3()", "null"},
    {"return \"\" + BBox2().isempty() + BBox2(0, 0, 1, 1).isempty()", "truefalse"},
    {"local b = BBox2(0, 0, 1, 1)\nb.setempty()\nb.makebox(Point2(0, 0), 2)\nreturn v(b)", "<-1,-1,1,1>"},
    {"local b = BBox2(0, 0, 2, 2)\nb.inflate(1)\nreturn v(b)", "<-1,-1,3,3>"},
    {"local b = BBox2(0, 0, 2, 2)\nb.scale(2)\nreturn v(b)", "<-1,-1,3,3>"},
    {"local b = BBox2(1, 2, 3, 4)\nreturn v(b.center()) + v(b.getMin()) + v(b.getMax()) + v(b.rightTop()) + v(b.leftBottom()) + v(b.size())",
      "(2,3)(1,2)(3,4)(3,2)(1,4)(2,2)"},
    {"local b = BBox2(1, 2, 3, 4)\nreturn b.inflate(\"x\")", "error: Incorrect function argument"},
    {"return BBox2(Point2(0, 0), 4)", "error: GetInstance: Invalid argument type"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eval(c.code), c.want) << c.code;
}

TEST_F(MathFixture, Splines)
{
  EXPECT_EQ(eval("local s = BezierSpline([Point3(0, 0, 0), Point3(3, 4, 0)])\nreturn v(s.len)"), "5");
  // getPoint takes a distance along the curve, not a fraction: 2.5 of a length of 5 is the
  // midpoint.
  std::string mid = eval("local s = BezierSpline([Point3(0, 0, 0), Point3(3, 4, 0)])\nreturn v(s.getPoint(2.5))");
  EXPECT_EQ(mid, "(1.5,2,0)");
  EXPECT_EQ(eval("local s = BezierSpline([Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)], true)\nreturn typeof s.getDir(0.5)"),
    "instance");
  // The type of the array's elements is checked, so one bad entry fails the whole constructor.
  EXPECT_EQ(eval("return BezierSpline([Point3(0, 0, 0), {}])"), "error: GetInstance: Invalid argument type");
  // a spline needs a segment: fewer than two points is a script error, not a later crash
  EXPECT_EQ(eval("return BezierSpline([Point3(0, 0, 0)])"), "error: BezierSpline needs at least 2 points");
  EXPECT_EQ(eval("return BezierSpline([])"), "error: BezierSpline needs at least 2 points");
  EXPECT_EQ(eval("local s = BezierSpline([Point3(0, 0, 0), Point3(1, 0, 0)])\nreturn s.getPoint(\"x\")"),
    "error: Incorrect function argument");
}

TEST_F(MathFixture, ViewsKeepTheirSphere)
{
  // The centre refers into the sphere, so it has to keep the sphere alive through the collection.
  EXPECT_EQ(eval("local s = BSphere3(Point3(1, 2, 3), 2)\n::c <- s.c\ns = null\ncollectgarbage()\nreturn v(::c)"), "(1,2,3)");
}

TEST_F(MathFixture, RandomNumbers)
{
  // The seed is process-wide and the draws below advance it, so this must come before any draw.
  // Another test that draws numbers has to put the seed back, or this line and the next sequence
  // fail.
  EXPECT_EQ(binddravik::script_rnd_seed, 1233453241u);
  // from the initial state
  EXPECT_EQ(eval("return math.rnd() + \",\" + math.rnd() + \",\" + math.rnd()"), "23535,9450,10474");
  EXPECT_EQ(eval("math.init_rnd(0)\nreturn math.rnd() + \",\" + math.rnd() + \",\" + math.rnd() + \",\" + math.rnd()"),
    "0,21468,9988,22117");
  // Seed 0 makes the first draw 0, which is the low end of each range: 0 for frnd and -1 for srnd
  // and gauss_rnd.
  EXPECT_EQ(eval("math.init_rnd(0)\nreturn v(math.frnd())"), "0");
  EXPECT_EQ(eval("math.init_rnd(0)\nreturn v(math.srnd())"), "-1");
  EXPECT_EQ(eval("math.init_rnd(0)\nreturn v(math.gauss_rnd())"), "-1");
  EXPECT_EQ(eval("math.init_rnd(0)\nreturn v(math.gauss_rnd(2))"), "-1");
  EXPECT_EQ(eval("math.init_rnd(4294967296 + 7)\nreturn math.rnd()"), eval("math.init_rnd(7)\nreturn math.rnd()"));
  EXPECT_EQ(eval("math.init_rnd()"), "error: Incorrect function argument");
  // Tables 0 to 2 exist, so 3 is the first bad index.
  EXPECT_EQ(eval("return math.gauss_rnd(3)"), "error: gauss_rnd: no such table");
  // every draw stays in range
  EXPECT_EQ(eval("math.randomize()\nfor (local i = 0; i < 2000; i++) {\n"
                 "  local f = math.frnd(), s = math.srnd(), g = math.gauss_rnd(i % 3), r = math.rnd()\n"
                 "  if (f < 0 || f >= 1 || s < -1 || s >= 1 || g < -1 || g > 1 || r < 0 || r > 32767) return \"out \" + i\n"
                 "}\nreturn \"ok\""),
    "ok");
}

TEST_F(MathFixture, AnglesAndMatrices)
{
  auto num = [&](const std::string &code) { return atof(eval(code).c_str()); };
  // Angles are brought to -pi..pi by whole turns: 4 - 2*pi is about -2.283, and 10 needs two
  // turns, 10 - 4*pi, or about -2.566.
  EXPECT_NEAR(num("return v(math.norm_s_ang(4.0))"), -2.2831855, 1e-5);
  EXPECT_NEAR(num("return v(math.norm_s_ang(-4.0))"), 2.2831855, 1e-5);
  EXPECT_NEAR(num("return v(math.norm_s_ang(10.0))"), -2.566371, 1e-5);
  EXPECT_EQ(eval("return \"\" + (math.norm_s_ang(PI) == PI)"), "true"); // pi itself stays
  EXPECT_EQ(eval("return math.norm_s_ang(\"x\")"), "error: Incorrect function argument");
  // A zero axis gives no direction to turn about, and the result is the identity.
  EXPECT_EQ(eval("return v(math.makeTM(Point3(0, 0, 0), 1.0))"), "(1,0,0)(0,1,0)(0,0,1)(0,0,0)");
  // The axis has length 2, yet a quarter turn still takes (1,0,0) to (0,1,0) without scaling, so
  // its length does not matter.
  EXPECT_NEAR(num("return v((math.makeTM(Point3(0, 0, 2), PI / 2) * Point3(1, 0, 0)).y)"), 1.0, 1e-6);
  EXPECT_NEAR(num("return v((math.makeTM(Point3(0, 0, 2), PI / 2) * Point3(1, 0, 0)).x)"), 0.0, 1e-6);
  EXPECT_EQ(eval("return math.makeTM(Point2(0, 0), 1.0)"), "error: Incorrect function argument");
  // The second argument is the blend amount: 0 leaves colours as they are, and 1 turns the sample
  // colour into the target.
  EXPECT_EQ(eval("return v(math.make_blend_to_color_matrix(Color3(0.5, 0.25, 1), 0))"), "(1,0,0)(0,1,0)(0,0,1)(0,0,0)");
  EXPECT_EQ(eval("return v(math.make_blend_to_color_matrix(Color3(0.5, 0.25, 1), 1) * Point3(0.3, 0.6, 0.9))"),
    "(0.5,0.25,1)");
  EXPECT_EQ(eval("return v(math.make_brightness_color_matrix(Color3(2, 3, 4)))"), "(2,0,0)(0,3,0)(0,0,4)(0,0,0)");
  // Contrast 2 about the pivot 0.5 needs the offset 0.5 * (1 - 2) = -0.5, so that the pivot maps
  // to itself.
  EXPECT_EQ(eval("return v(math.make_contrast_color_matrix(Color3(2, 2, 2), Color3(0.5, 0.5, 0.5))[3])"), "(-0.5,-0.5,-0.5)");
  EXPECT_EQ(eval("return typeof math.make_saturation_color_matrix(Color3(1, 1, 1), Color3(1, 1, 1))"), "instance");
  EXPECT_EQ(eval("return v(math.make_hue_shift_color_matrix(0) * Point3(0.1, 0.2, 0.3))"), "(0.1,0.2,0.3)");
}

// Three tables of 256 rows lie end to end. A row holds a slope and a start value and covers 128
// steps, so start + 128 * slope is where it ends. 256 * 128 gives 32768 steps, as many as the
// values from 0 to 32767 that math.rnd may return.
TEST(GaussTable, FollowsTheNormalQuantiles)
{
  const auto &t = vesta_random::_gauss_table;
  for (int n = 0; n < 3; n++)
  {
    EXPECT_EQ(t[n * 256][1], -1.0f) << n; // every table starts at -1
    // The last row has to end at 1, so a table spans -1 to 1.
    EXPECT_NEAR(t[n * 256 + 255][1] + 128 * t[n * 256 + 255][0], 1.0f, 1e-5) << n;
    // Compares the end of a row with the start of the next, so the curve has no jumps. i starts at
    // 1 to stay inside one table, since the value falls from 1 back to -1 where the next table
    // begins.
    for (int i = 1; i < 256; i++)
      EXPECT_NEAR(t[n * 256 + i - 1][1] + 128 * t[n * 256 + i - 1][0], t[n * 256 + i][1], 1e-5) << n << " " << i;
  }
  // documented rows of table 0 (the middle one exactly, the ends within the tables' rounding)
  EXPECT_NEAR(t[128][0], 0.0000229f, 2e-7);
  EXPECT_NEAR(t[128][1], 0.0f, 2e-4);
  EXPECT_NEAR(t[0][0], 0.0015724f, 1e-4);
  EXPECT_NEAR(t[255][1], 0.7910156f, 1e-2);
}
