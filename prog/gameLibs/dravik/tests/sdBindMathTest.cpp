#include "sdHostEnv.h"

#include <math.h>

using namespace dravik_host_test;

namespace
{
struct MathFixture : public HostFixture
{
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
  std::string eval(const std::string &code)
  {
    SdoradivObject res;
    const char *err = binddravik::exec_script_code(code.c_str(), &res);
    if (err)
      return std::string("error: ") + err;
    if (res.GetType() == OT_NULL)
      return "null";
    return res.ToString() ? res.ToString() : "?";
  }
};

struct Case
{
  const char *code, *want;
};
} // namespace

TEST_F(MathFixture, Vectors)
{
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
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(MathFixture, WrongArgumentCountsAreFatal)
{
  eval("return Point2(1, 2, 3)");
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "Invalid param count 4");
  CheckCapture::fatals.clear();
  eval("local p = Point3()\np.set(1, 2)");
  ASSERT_EQ(CheckCapture::fatals.size(), 1u);
  EXPECT_EQ(CheckCapture::fatals[0], "Invalid param count 3");
  CheckCapture::fatals.clear();
}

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

TEST_F(MathFixture, Matrices)
{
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

TEST_F(MathFixture, SpheresAndBoxes)
{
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
  std::string mid = eval("local s = BezierSpline([Point3(0, 0, 0), Point3(3, 4, 0)])\nreturn v(s.getPoint(2.5))");
  EXPECT_EQ(mid, "(1.5,2,0)");
  EXPECT_EQ(eval("local s = BezierSpline([Point3(0, 0, 0), Point3(1, 0, 0), Point3(2, 0, 0)], true)\nreturn typeof s.getDir(0.5)"),
    "instance");
  EXPECT_EQ(eval("return BezierSpline([Point3(0, 0, 0), {}])"), "error: GetInstance: Invalid argument type");
  // a spline needs a segment: fewer than two points is a script error, not a later crash
  EXPECT_EQ(eval("return BezierSpline([Point3(0, 0, 0)])"), "error: BezierSpline needs at least 2 points");
  EXPECT_EQ(eval("return BezierSpline([])"), "error: BezierSpline needs at least 2 points");
  EXPECT_EQ(eval("local s = BezierSpline([Point3(0, 0, 0), Point3(1, 0, 0)])\nreturn s.getPoint(\"x\")"),
    "error: Incorrect function argument");
}

TEST_F(MathFixture, ViewsKeepTheirSphere)
{
  EXPECT_EQ(eval("local s = BSphere3(Point3(1, 2, 3), 2)\n::c <- s.c\ns = null\ncollectgarbage()\nreturn v(::c)"), "(1,2,3)");
}
