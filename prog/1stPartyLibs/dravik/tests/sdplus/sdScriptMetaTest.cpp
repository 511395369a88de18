// Metamethods written in script: the value each one returns is the value the expression gives, whether the
// method is a class member or sits in a table's delegate.

#include "sdFacadeEnv.h"

using namespace dravik_test;

namespace
{
struct MetaCase
{
  const char *method; // the metamethod's definition, as a class member and as a delegate slot
  const char *use;    // an expression on `o` and `p`, two objects of the same kind
  const char *want;
  bool tableToo = true; // false where the VM asks only instances (foreach takes a table's own slots)
};

// Each method returns something the VM would not make up by itself, so a lost result shows.
const MetaCase metaCases[] = {
  {"function _get(k) { return k + \"!\" }", "o.zz", "'zz!'"},
  {"function _get(k) { return k + \"!\" }", "o?.zz", "'zz!'"},
  {"function _get(k) { return k + \"!\" }", "o[\"a\" + \"b\"]", "'ab!'"},
  {"function _unm() { return 7 }", "-o", "7"},
  {"function _unm() { return \"neg\" }", "-(o)", "'neg'"},
  {"function _add(x) { return x + 100 }", "o + 1", "101"},
  {"function _sub(x) { return x - 100 }", "o - 1", "-99"},
  {"function _mul(x) { return x * 100 }", "o * 2", "200"},
  {"function _div(x) { return 100 / x }", "o / 4", "25"},
  {"function _modulo(x) { return 100 % x }", "o % 7", "2"},
  {"function _add(x) { return x + 100 }", "(function() { local a = o; a += 5; return a })()", "105"},
  {"function _cmp(x) { return -1 }", "o < p", "true"},
  {"function _cmp(x) { return -1 }", "o >= p", "false"},
  {"function _cmp(x) { return 3 }", "o <=> p", "3"},
  {"function _cmp(x) { return 1 }", "(o > p) ? \"gt\" : \"le\"", "'gt'"},
  {"function _call(self, a) { return a * 2 }", "o(21)", "42"},
  {"function _call(self, a, b) { return a + b }", "o(\"x\", \"y\")", "'xy'"},
  {"function _nexti(prev) { return prev == null ? 10 : (prev < 12 ? prev + 1 : null) } function _get(k) { return k * 100 }",
    "(function() { local s = 0; foreach (k, v in o) s += k + v; return s })()", "3333", false},
  {"function _tostring() { return \"made\" }", "o.tostring()", "'made'"},
  {"function _tostring() { return \"made\" }", "\"<\" + o + \">\"", "'<made>'"},
  {"function _typeof() { return \"vec\" }", "typeof o", "'vec'"},
};

struct ScriptMeta : public FacadeFixture
{};

TEST_F(ScriptMeta, EveryResultArrives)
{
  for (const MetaCase &c : metaCases)
  {
    std::string onClass = std::string("local class C { ") + c.method + " }\nlocal o = C(), p = C()\nreturn " + c.use;
    EXPECT_EQ(eval(onClass.c_str()), c.want) << onClass;
    if (!c.tableToo)
      continue;
    std::string onTable = std::string("local d = { ") + c.method +
                          " }\nlocal o = {}.setdelegate(d), p = {}.setdelegate(d)\nreturn " + c.use;
    EXPECT_EQ(eval(onTable.c_str()), c.want) << onTable;
  }
}

TEST_F(ScriptMeta, ResultsSurviveNesting)
{
  // a metamethod whose own body runs further metamethods, and results stored in locals and passed on
  EXPECT_EQ(eval("local class C { function _get(k) { return -this } function _unm() { return 5 } }\n"
                 "local a = C().q; local b = -C(); return a * 10 + b"),
    "55");
  EXPECT_EQ(eval("local d = { _get = function(k) { return k.len() } }\n"
                 "local o = {}.setdelegate(d)\nlocal arr = [o.abc, o.de, -{}.setdelegate({ _unm = @() 9 })]\n"
                 "return arr[0] * 100 + arr[1] * 10 + arr[2]"),
    "329");
}
} // namespace
