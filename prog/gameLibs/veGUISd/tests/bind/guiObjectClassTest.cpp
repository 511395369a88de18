// The script class of GUI objects on a real scene: every method on a live object, a deleted one and a
// wrong `this`; handle lifetimes; property access; values through value behaviours; the error hook.
#include "guiSdEnv.h"

#include <veGUI/propNames.h>
#include <veGUI/stringHashTable.h>

#include <functional>
#include <map>

using namespace gui_sd_test;

namespace
{
// The numbers expected across the tests come from this tree: "o" sits at 10, 20 with size 30, 40,
// so the point 15, 25 lies inside it. "p" exists to lose its only child and "m" to go modal.
// "gone" is deleted by prepare(), which leaves three children under the root.
const char SCENE[] = R"(
box{ id:t="o" position:t="absolute" pos:t="10, 20" size:t="30, 40" text:t="hello" note:t="n1" behaviour:t="val"
  box{ id:t="c0" }
  box{ id:t="c1" }
}
box{ id:t="m" }
box{ id:t="p"
  box{ id:t="pc" }
}
box{ id:t="gone" }
)";

// Static properties of "o" that the getters read, and fresh ids that the setters write.
void prepare(World &w)
{
  Object *o = w.h.byId("o");
  int i = add_prop_name_id(":t_int"), f = add_prop_name_id(":t_float"), p = add_prop_name_id(":t_pair");
  // Written straight into the static properties, past the setters under test, so a getter row
  // cannot pass merely because a setter shares its mistake.
  o->stProps.setProp(i, 7);
  o->stProps.setProp(f, pack_float_prop(2.5f));
  o->stProps.setProp(p, pack_2x16_prop(-2, 3));
  w.setInt("INT_ID", i);
  w.setInt("FLOAT_ID", f);
  w.setInt("PAIR_ID", p);
  // Registered but left without a value, so whatever a row reads back under NEW_ID can only come
  // from the setter it has just called.
  w.setInt("NEW_ID", add_prop_name_id(":t_new"));
  w.bind("o", "o");
  w.bind("m", "m");
  w.bind("p", "p");
  // The handle has to be taken while the object is alive; the deletion on the next line then turns
  // "d" into a handle of a deleted object.
  w.bind("d", "gone");
  w.deleteObject("gone");
  // Rows compare whole event and log lists and exact change marks, so anything left by the setup
  // above is cleared last.
  w.h.scene->isChanged = false;
  o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
  w.log.lines.clear();
  w.h.events.clear();
}

// Compared word for word as the hook's text and as the script error, and looked for as a part of
// the fatal error's text.
const char DEAD[] = "trying to use deleted gui object";

// Rows fill this struct by position, with nullptr standing for a skipped field. A new field
// belongs at the end with a default value, or the existing rows shift their meaning.
struct Case
{
  const char *method, *args;
  const char *live;           // rendered result on "o" (or the receiver named below)
  // Evaluated in the same world right after the live call, so it sees that call's effect. It needs
  // "expect" beside it, because the result is compared with that C string.
  const char *after = nullptr; // an expression then rendered as "expect"
  const char *expect = nullptr;
  // Runs last in the live world, after "after" has been evaluated, so it sees the effects of both
  // expressions. An empty function is skipped.
  std::function<void(World &)> check = nullptr;
  // Used by the live run only; the deleted run always calls on "d", and the wrong-this run
  // supplies receivers of its own.
  const char *receiver = "o";
  // on a deleted object: nullptr for the common report, fatal error and failed call
  const char *dead = nullptr;
  // The exact list of assertion conditions the live run must record; a row that leaves it empty
  // demands that there are none.
  std::vector<std::string> liveAsserts = {};
};
} // namespace

// Each row runs in up to three fresh worlds: on a live receiver, on the deleted "d", and, for
// methods that are not metamethods, on a receiver that is no GUI object.
TEST_F(BindFixture, EveryMethodOnALiveObjectADeletedOneAndAWrongThis)
{
  // Results are compared as rendered text. In the setIntProp2x16 row the first half keeps only the
  // low 16 bits: 0x12345 becomes 0x2345, which reads back as 9029, while -1 survives as a signed
  // half.
  const Case cases[] = {
    {"childrenCount", "", "2"},
    {"getChild", "1", "obj:c1"},
    {"deleteChildren", "", "0", "p.childrenCount()", "0", nullptr, "p", nullptr, {"sgs"}},
    {"getParent", "", "obj:?"},
    {"getScene", "", "null", nullptr, nullptr, nullptr, "o", nullptr, {"sgs"}},
    {"getModalCounter", "", "0"},
    {"isValid", "", "true", nullptr, nullptr, nullptr, "o", "false"},
    {"getFinalProp", "\"text\"", "hello"},
    {"getIntProp", "INT_ID", "7"},
    {"getFloatProp", "FLOAT_ID", "2.5"},
    {"getIntProp2x16", "PAIR_ID", "[-2,3]"},
    {"setIntProp", "NEW_ID, 5", "null", "o.getIntProp(NEW_ID)", "5"},
    {"setFloatProp", "NEW_ID, 1.5", "null", "o.getFloatProp(NEW_ID)", "1.5"},
    {"setIntProp2x16", "NEW_ID, 0x12345, -1", "null", "o.getIntProp2x16(NEW_ID)", "[9029,-1]"},
    {"sendNotify", "\"click\"", "null", nullptr, nullptr,
      [](World &w) { EXPECT_EQ(w.h.events, (std::vector<UserEventRec>{{0, w.h.uid("o"), false, 1}})); }},
    {"sendSceneEvent", "\"click\"", "1", nullptr, nullptr,
      [](World &w) { EXPECT_EQ(w.h.events, (std::vector<UserEventRec>{{0, w.h.uid("o"), false, 1}})); }},
    {"getValue", "", "42"},
    {"getValueStr", "", "s42"},
    {"setValue", "5", "null", nullptr, nullptr, [](World &w) { EXPECT_EQ(w.log.lines, (Lines{"val.cmd0(o, 1, 5)"})); }},
    {"addValue", "\"x\"", "null", nullptr, nullptr, [](World &w) { EXPECT_EQ(w.log.lines, (Lines{"val.cmd2(o, 2, \"x\")"})); }},
    {"_set", "\"text\", \"bye\"", "null", "o.getFinalProp(\"text\")", "bye",
      [](World &w) { EXPECT_TRUE(w.h.scene->isChanged); }},
    {"_get", "\"note\"", "n1"},
    {"set_prop_latent", "\"tooltip\", \"tip\"", "null", "o.tooltip", "tip",
      [](World &w) { EXPECT_FALSE(w.h.scene->isChanged) << "no marks"; }},
    {"select", "", "null", "o.isFocused()", "true"},
    {"doModal", "", "null", nullptr, nullptr, [](World &w) { EXPECT_EQ(w.h.scene->modalDepth, 1); }, "m"},
    {"findObject", "\"C1\"", "obj:c1", nullptr, nullptr, nullptr, "o", "null"},
    {"_div", "\"c0\"", "obj:c0", nullptr, nullptr, nullptr, "o", "null"},
    {"pointInObj", "15, 25", "true"},
    {"getPos", "", "[10,20]"},
    {"getPosRC", "", "[10,20]"},
    {"getSize", "", "[30,40]"},
    {"isEqual", "o", "true", nullptr, nullptr, nullptr, "o", "false"},
    {"show", "false", "null", "o.getFinalProp(\"display\")", "hide"},
    {"enable", "false", "null", "o.isEnabled()", "false"},
    {"scrollToView", "", "null"},
    {"setUserData", "{a = 1}", "null", "o.getUserData().a", "1"},
    {"getUserData", "", "null"},
    {"isFocused", "", "false"},
    {"isVisible", "", "true"},
    {"isHovered", "", "false"},
    {"isMouseOver", "", "false"},
    {"isEnabled", "", "true"},
    {"isUnderWindow", "", "false"},
    {"getClone", "", "obj:o", "o.getParent().childrenCount()", "4",
      [](World &w) {
        // The clone is appended after "o", "m" and "p", which is why the row counts 4 children. It
        // carries the id "o" too, so it is taken by position, and the lookup by id must still give
        // the original.
        Object *root = w.h.scene->root;
        Object *clone = root->children.back();
        EXPECT_NE(clone, w.h.byId("o"));
        EXPECT_EQ(clone->children.size(), 2) << "children are cloned";
        EXPECT_STREQ(clone->props.getProp(PROPID_TEXT), "hello");
      }},
    {"markSceneChanged", "", "null", nullptr, nullptr, [](World &w) { EXPECT_TRUE(w.h.scene->isChanged); }},
    {"markObjChanged", "", "null", nullptr, nullptr,
      [](World &w) {
        EXPECT_TRUE(w.h.byId("o")->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
        // Marking the object must not spread to the scene: the two marks are separate.
        EXPECT_FALSE(w.h.scene->isChanged);
      }},
    {"updateRendElem", "", "null"},
    {"recalcSize", "", "null", nullptr, nullptr, [](World &w) { EXPECT_FALSE(w.h.scene->isChanged) << "laid out at once"; }},
    {"recalcPos", "", "null", "o.getPos()", "[10,20]", [](World &w) { EXPECT_FALSE(w.h.scene->isChanged); }},
    {"setMouseCursorOnObject", "", "null"},
    {"setMouseCursorOnObjectInitial", "", "null"},
  };
  // Pins the number of rows, so a row cannot be dropped unnoticed; adding a method to the table
  // means raising this number.
  ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), 51u);

  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.method);
    // the metamethods are reached through their operators only
    static const std::map<std::string, std::string> ops = {
      {"_set", "(function() { %.text = \"bye\" })()"}, {"_get", "%.note"}, {"_div", "% / \"c0\""}};
    // Whether the method is found here decides both how the expression is spelled and whether the
    // wrong-this run takes place.
    auto op = ops.find(c.method);
    // Builds the script expression for a receiver: getChild on "d" gives d.getChild(1), while _div
    // on "d" gives d / "c0".
    auto on = [&](const std::string &receiver) {
      if (op == ops.end())
        return receiver + "." + c.method + "(" + c.args + ")";
      std::string e = op->second;
      // Only the first placeholder is replaced, so a template may hold just one. The _set template
      // wraps its assignment in a called function, which makes it an expression with the result
      // null.
      e.replace(e.find('%'), 1, receiver);
      return e;
    };
    {
      World w(SCENE);
      ASSERT_TRUE(w.ok);
      prepare(w);
      // Cleared after prepare(), so that only what the call under test reports is counted.
      CheckCapture::clear();
      hook_texts.clear();
      EXPECT_EQ(w.eval(on(c.receiver)), c.live);
      if (c.after)
      {
        EXPECT_EQ(w.eval(c.after), c.expect);
      }
      if (c.check)
        c.check(w);
      // A call on a live object must stay silent: nothing for the hook and no fatal error, even in
      // the rows that expect an assertion.
      EXPECT_EQ(hook_texts, std::vector<std::string>{});
      EXPECT_EQ(assertConds(), c.liveAsserts);
      EXPECT_EQ(CheckCapture::fatals, std::vector<std::string>{});
    }
    {
      World w(SCENE);
      ASSERT_TRUE(w.ok);
      prepare(w);
      CheckCapture::clear();
      hook_texts.clear();
      std::string got = w.eval(on("d"));
      if (c.dead)
      {
        EXPECT_EQ(got, c.dead);
        // The lenient methods come in two kinds. Those that answer null, such as findObject, still
        // tell the hook once; those that answer false, isValid and isEqual, take a deleted object
        // as a normal question and report nothing.
        bool reports = std::string(c.dead) == "null";
        EXPECT_EQ(hook_texts, reports ? std::vector<std::string>{DEAD} : std::vector<std::string>{});
        EXPECT_EQ(CheckCapture::fatals, std::vector<std::string>{});
      }
      else
      {
        // The common path has three visible results: the hook hears the text once, the script call
        // fails with the same text, and one fatal error carries it behind the exception's name.
        EXPECT_EQ(got, std::string("error: ") + DEAD);
        EXPECT_EQ(hook_texts, std::vector<std::string>{DEAD});
        // Stops the test here if the count is wrong, since the next line reads the first element.
        ASSERT_EQ(CheckCapture::fatals.size(), 1u);
        EXPECT_NE(CheckCapture::fatals[0].find(std::string("SdoradivError: ") + DEAD), std::string::npos) << CheckCapture::fatals[0];
      }
      EXPECT_EQ(assertConds(), std::vector<std::string>{});
    }
    // The metamethods are left out because their rows are written as operators, not as calls that
    // can be given a foreign receiver.
    if (op == ops.end())
    {
      World w(SCENE);
      ASSERT_TRUE(w.ok);
      prepare(w);
      CheckCapture::clear();
      hook_texts.clear();
      // The empty table is passed as an explicit this. The comma is added only when the row has
      // arguments: getChild gives call({}, 1) and getParent gives call({}).
      EXPECT_EQ(w.eval(std::string("VeGuiObject.") + c.method + ".call({}" + (*c.args ? ", " : "") + c.args + ")"),
        "error: GetInstance: Invalid argument type");
      EXPECT_EQ(w.eval(std::string("VeGuiObject().") + c.method + "(" + c.args + ")"), "error: GetInstance: Invalid argument type")
        << "an instance made by the script has no proxy";
      // A wrong receiver is an ordinary script error, refused without telling the hook or raising
      // a fatal error, unlike a deleted object.
      EXPECT_EQ(hook_texts, std::vector<std::string>{});
      EXPECT_EQ(CheckCapture::fatals, std::vector<std::string>{});
    }
  }
}

TEST_F(BindFixture, OneProxyPerObjectSharedByItsHandlesAndFreedWithTheLastOne)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  Object *o = w.h.byId("o");
  w.bind("a", o);
  w.bind("b", o);
  // Read only after the binds, because the proxy lives no longer than the handles that refer to
  // it.
  ProxyObject *p = o->scriptProxy;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->refCount, 2);
  EXPECT_EQ(w.eval("a.isEqual(b)"), "true");
  EXPECT_EQ(w.run("a = null"), "ok");
  EXPECT_EQ(o->scriptProxy, p);
  EXPECT_EQ(p->refCount, 1);
  EXPECT_EQ(w.run("b = null"), "ok");
  // From here on p may dangle, so the check looks at the object's own pointer and leaves p alone.
  EXPECT_EQ(o->scriptProxy, nullptr) << "freed with the last handle (a use after free shows under ASan)";
  // The cast picks the overload that takes an object; a bare nullptr would fit the one that takes
  // an id as well.
  w.bind("c", (Object *)nullptr);
  EXPECT_EQ(w.eval("c"), "null") << "no object is pushed as null";
}

TEST_F(BindFixture, HandlesOutliveTheirObjectsAndThenSaySo)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  w.bind("a", "c0");
  w.bind("b", "c1");
  w.bind("o", "o");
  // Only the parent is deleted by name. Its children go with it, which is what invalidates the
  // handles "a" and "b".
  w.deleteObject("o");
  EXPECT_EQ(w.eval("a.isValid()"), "false");
  EXPECT_EQ(w.eval("a.isEqual(b)"), "true") << "two deleted handles designate no object alike";
  EXPECT_EQ(w.eval("a.isEqual(5)"), "true") << "a value that is no handle is no object either";
  EXPECT_EQ(w.eval("a / \"x\""), "null");
  // Of the four calls above only the division reports; isValid and isEqual stay silent.
  EXPECT_EQ(hook_texts, std::vector<std::string>{DEAD});
  EXPECT_TRUE(CheckCapture::fatals.empty());
}

TEST_F(BindFixture, BuiltinInstanceMethodsWinOverPropertiesOfTheSameName)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  Object *o = w.h.byId("o");
  // The names are given real property values first; without them the built-in methods would have
  // no rival and the checks below would prove nothing.
  for (const char *n : {"tostring", "getclass", "rawin", "weakref"})
    o->props.setProp(add_prop_name_id(n), "PROP");
  w.bind("o", o);
  std::string s = w.eval("o.tostring()");
  EXPECT_NE(s, "PROP");
  // Only the beginning is compared, because the rest of the text varies with the instance.
  EXPECT_EQ(s.rfind("(instance", 0), 0u) << s;
  EXPECT_EQ(w.eval("o.getclass() == VeGuiObject"), "true");
  EXPECT_EQ(w.eval("o.rawin(\"nothing\")"), "false");
  EXPECT_EQ(w.eval("o.weakref().ref().isEqual(o)"), "true");
  EXPECT_EQ(w.eval("o.note"), "n1") << "other names still read the raw property";
  EXPECT_EQ(w.eval("o / \"c1\""), "obj:c1");
}

TEST_F(BindFixture, PropertyAccessThroughSlots)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  Object *o = w.h.byId("o");
  w.bind("o", o);
  // Lets the rows address the same property by its integer id as well as by its name.
  w.setInt("TEXT", PROPID_TEXT);
  struct Row
  {
    const char *code, *result;
    bool marks;
  } rows[] = {
    {"o.text = \"abc\"; return fmt(o.getFinalProp(TEXT))", "abc", true},
    {"o.text = \"abc\"; return fmt(o.text)", "abc", true},
    {"o[TEXT] = 12; return fmt(o.text)", "12", true},
    {"o.text = null; return fmt(o.getFinalProp(\"text\"))", "null", true},
    {"o.set_prop_latent(TEXT, 3); return fmt(o.getFinalProp(TEXT))", "3", false},
    {"o.set_prop_latent(\"text\", null); return fmt(o.getFinalProp(TEXT))", "null", false},
    {"try { return fmt(o.nosuchname) } catch (e) { return e }", "the index 'nosuchname' does not exist", false},
    {"try { o.nosuchname = 1 } catch (e) { return e }", "the index 'nosuchname' does not exist", false},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.code);
    // Both the raw and the final value are restored before each row. Otherwise the second row
    // would write the "abc" left by the first, and an equal write marks nothing.
    o->props.setProp(PROPID_TEXT, "hello");
    o->finalProps.setProp(PROPID_TEXT, "hello");
    w.h.scene->isChanged = false;
    o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    SdoradivObject res;
    const char *err = binddravik::exec_script_code(r.code, &res);
    ASSERT_EQ(err, nullptr) << err;
    EXPECT_STREQ(res.ToString(), r.result);
    // One expectation covers both marks: an ordinary assignment that changes the value sets the
    // scene's and the object's, while a latent write or a failed access sets neither.
    EXPECT_EQ(w.h.scene->isChanged, r.marks);
    EXPECT_EQ((o->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED) != 0, r.marks);
  }
  // writing the value a property already has changes nothing and marks nothing
  w.h.scene->isChanged = false;
  // Relies on the last rows of the table leaving the text alone, so it still holds the "hello"
  // restored by the loop.
  EXPECT_EQ(w.run("o.text = \"hello\""), "ok");
  EXPECT_FALSE(w.h.scene->isChanged);
  EXPECT_EQ(hook_texts, std::vector<std::string>{});
}

TEST_F(BindFixture, MisusedArgumentsFailTheCallWithoutTheAssertionHandler)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  w.bind("o", "o");
  struct Row
  {
    // A null hook or log column matters in different ways: without a hook text the hook must stay
    // silent, while without a log text the log is not looked at. Unset ids such as 12345 are no
    // misuse and answer null or the given default, -4 for example.
    const char *expr, *result, *hook, *log;
  } rows[] = {
    {"o.getIntProp(\"x\")", "error: Incorrect function argument", nullptr, nullptr},
    {"o.getIntProp()", "error: Incorrect function argument", nullptr, nullptr},
    {"o.getIntProp(1, \"d\")", "error: Incorrect function argument", nullptr, nullptr},
    {"o.getIntProp(12345)", "null", nullptr, nullptr},
    {"o.getIntProp(12345, -4)", "-4", nullptr, nullptr},
    {"o.getFloatProp(12345)", "null", nullptr, nullptr},
    {"o.getFloatProp(12345, 0.25)", "0.25", nullptr, nullptr},
    {"o.getIntProp2x16(12345)", "null", nullptr, nullptr},
    {"o.setIntProp(1)", "error: Incorrect function argument", nullptr, nullptr},
    {"o.setIntProp(-1, 2)", "error: Incorrect function argument", nullptr, nullptr},
    {"o.setFloatProp(-1, 2.0)", "error: Incorrect function argument", nullptr, nullptr},
    {"o.setIntProp2x16(-1, 2, 3)", "error: Incorrect function argument", nullptr, nullptr},
    {"o.addValue(3)", "error: Incorrect function argument", nullptr, nullptr},
    {"o.findObject(null)", "error: Incorrect function argument", nullptr, nullptr},
    {"o.enable()", "error: Incorrect function argument", nullptr, nullptr},
    {"o.getFinalProp([1])", "error: Incorrect function argument", nullptr, "bad propName_type=8000040"},
    {"o.getFinalProp(\"no-such-prop\")", "null", nullptr, nullptr},
    {"o.set_prop_latent(1.5, \"x\")", "error: Incorrect function argument", nullptr, "bad propName_type=5000004"},
    {"(function() { o[[]] = 1 })()", "error: the index 'array' does not exist", nullptr, "bad propName_type=8000040"},
    {"(function() { o.text = {} })()", "error: Invalid value type A000020 for property 'text'", "Invalid value type A000020 for property 'text'", nullptr},
    {"o.set_prop_latent(\"text\", 1.5)", "error: Invalid value type 5000004 for property 'text'",
      "Invalid value type 5000004 for property 'text'", nullptr},
    {"o.set_prop_latent(\"no-such-prop\", 1)", "error: Invalid property no-such-prop", "Invalid property no-such-prop", nullptr},
    {"o.getClone(5)", "error: GetInstance: Invalid argument type", nullptr, nullptr},
    {"o.getChild(-1)", "null", "Trying to get child out of range", nullptr},
    {"o.getChild(2)", "null", "Trying to get child out of range", nullptr},
    {"o.getChild()", "obj:c0", nullptr, nullptr},
    {"o.sendNotify([])", "error: Incorrect function argument", nullptr, nullptr},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.expr);
    CheckCapture::clear();
    hook_texts.clear();
    EXPECT_EQ(w.eval(r.expr), r.result);
    EXPECT_EQ(hook_texts, r.hook ? std::vector<std::string>{r.hook} : std::vector<std::string>{});
    if (r.log)
    {
      // Exactly one error line is required, so a message logged twice fails as well.
      EXPECT_EQ(CheckCapture::logsWith(LOGLEVEL_ERR, r.log), 1);
    }
    EXPECT_EQ(assertConds(), std::vector<std::string>{});
    EXPECT_EQ(CheckCapture::fatals, std::vector<std::string>{});
  }
  // an unknown event name is a failed check of the binding, not of the script machine
  CheckCapture::clear();
  // A string is an accepted argument type, so the call gets past the argument check and answers
  // null; the recorded condition is the only trace of the failure.
  EXPECT_EQ(w.eval("o.sendNotify(\"no_such_event\")"), "null");
  EXPECT_EQ(assertConds(), std::vector<std::string>{"eventId >= 0"});
}

TEST_F(BindFixture, ValueIsAskedAsIntegerThenBoolThenString)
{
  struct Row
  {
    // The value types the behaviour agrees to answer. A refused query is logged without a third
    // part, so the list of queries shows where getValue stopped.
    std::set<int> types;
    const char *result;
    Lines asked;
  } rows[] = {
    {{VALUE_TYPE_INT, VALUE_TYPE_BOOL, VALUE_TYPE_STR}, "42", {"val.cmd1(o, 1, out)"}},
    {{VALUE_TYPE_BOOL, VALUE_TYPE_STR}, "true", {"val.cmd1(o, 1)", "val.cmd1(o, 3, false)"}},
    {{VALUE_TYPE_STR}, "s42", {"val.cmd1(o, 1)", "val.cmd1(o, 3)", "val.cmd1(o, 2, out)"}},
    {{}, "null", {"val.cmd1(o, 1)", "val.cmd1(o, 3)", "val.cmd1(o, 2)"}},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.result);
    World w(SCENE);
    ASSERT_TRUE(w.ok);
    w.bind("o", "o");
    w.val.getTypes = r.types;
    // Differs from the false that the log shows for the bool query, so the result "true" can only
    // come from the behaviour's answer.
    w.val.boolOut = true;
    w.log.lines.clear();
    EXPECT_EQ(w.eval("o.getValue()"), r.result);
    // the value behaviour logs an int query's data as the integer it holds before the answer
    Lines got = w.log.lines;
    for (std::string &l : got)
      if (l.rfind("val.cmd1(o, 1, ", 0) == 0)
        l = "val.cmd1(o, 1, out)";
    EXPECT_EQ(got, r.asked);
  }
}

TEST_F(BindFixture, SetValueByTypeAndNotForTheStringItAlreadyHas)
{
  struct Row
  {
    // A float is sent as an integer cut toward zero, 2.9 as 2 and -2.9 as -2, and 1e20 is held at
    // 2147483647. A string is first compared with the current one, so "s42" causes a query but no
    // write. An array sends nothing and raises no error.
    const char *arg;
    Lines sent;
  } rows[] = {
    {"7", {"val.cmd0(o, 1, 7)"}},
    {"2.9", {"val.cmd0(o, 1, 2)"}},
    {"-2.9", {"val.cmd0(o, 1, -2)"}},
    {"1e20", {"val.cmd0(o, 1, 2147483647)"}},
    {"true", {"val.cmd0(o, 3, true)"}},
    {"\"s42\"", {"val.cmd1(o, 2, out)"}},
    {"\"other\"", {"val.cmd1(o, 2, out)", "val.cmd0(o, 2, \"other\")"}},
    {"[]", {}},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.arg);
    World w(SCENE);
    ASSERT_TRUE(w.ok);
    w.bind("o", "o");
    w.log.lines.clear();
    EXPECT_EQ(w.eval(std::string("o.setValue(") + r.arg + ")"), "null");
    EXPECT_EQ(w.log.lines, r.sent);
  }
}

// A host that handles only some events, as the launcher's handles clicks but not pushes or value changes.
struct PickyNotify : ObjScene::IUserEventNotify
{
  std::vector<int> heard;
  bool onGuiEvent(int ev, Object *, void *data, InitializerType init) override
  {
    // Recorded before the answer is chosen, so refused events are seen to arrive too.
    heard.push_back(ev);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ((int)init, 1);
    return ev == 0 || ev == 4;
  }
  // Frees nothing, so this notifier must not be installed while an object that holds user data is
  // deleted.
  void onUserDataDelete(Object *) override {}
};

TEST_F(BindFixture, SendSceneEventAnswersWhatTheNotifierAnswers)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  w.bind("o", "o");
  PickyNotify picky;
  // Kept so that it can be put back at the end: picky is declared after the world and destroyed
  // before it, and the scene must not be left pointing at it.
  ObjScene::IUserEventNotify *own = w.h.scene->userEventNotify;
  w.h.scene->userEventNotify = &picky;
  struct Row
  {
    const char *arg, *result;
    int ev;
  } rows[] = {
    {"\"click\"", "1", 0},
    {"4", "1", 4},
    {"\"pushed\"", "0", 2},
    {"5", "0", 5},
    {"12", "0", 12},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.arg);
    picky.heard.clear();
    EXPECT_EQ(w.eval(std::string("o.sendSceneEvent(") + r.arg + ")"), r.result);
    // Exactly one delivery is expected, with names and plain numbers arriving alike as ids:
    // "pushed" is heard as 2.
    EXPECT_EQ(picky.heard, std::vector<int>{r.ev});
  }
  w.h.scene->userEventNotify = nullptr;
  EXPECT_EQ(w.eval("o.sendSceneEvent(\"click\")"), "0") << "no notifier";
  w.h.scene->userEventNotify = own;
}

TEST_F(BindFixture, ShowChangesDisplayAndMarksOnlyOnAChange)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  Object *o = w.h.byId("o");
  w.bind("o", o);
  struct Row
  {
    // The rows build on each other, so their order matters. The first hide marks the scene and its
    // repeat does not; then "hide" turns into "none", show(true) removes the property, and show(0,
    // 1) proves that integers serve as booleans.
    const char *call, *display;
    bool marks;
  } rows[] = {
    {"o.show()", nullptr, false},
    {"o.show(false)", "hide", true},
    {"o.show(false)", "hide", false},
    {"o.show(false, true)", "none", true},
    {"o.show(true)", nullptr, true},
    {"o.show(0, 1)", "none", true},
  };
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.call);
    w.h.scene->isChanged = false;
    o->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    EXPECT_EQ(w.eval(r.call), "null");
    EXPECT_STREQ(o->props.getProp(PROPID_DISPLAY), r.display);
    // The final value must follow at once, in step with the raw one, without waiting for a scene
    // pass.
    EXPECT_STREQ(o->finalProps.getProp(PROPID_DISPLAY), r.display);
    EXPECT_EQ(w.h.scene->isChanged, r.marks);
  }
}

TEST_F(BindFixture, UserDataHoldsItsValueUntilReplacedOrTheObjectDies)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  w.bind("o", "c0");
  // The script drops its own reference at the end, so from then on the table lives only through
  // the user data.
  EXPECT_EQ(w.run("local t = {n = 1}; o.setUserData(t); t = null"), "ok");
  EXPECT_EQ(w.eval("o.getUserData().n"), "1") << "the record keeps the table alive";
  EXPECT_EQ(w.run("o.setUserData(\"two\")"), "ok");
  EXPECT_EQ(w.eval("o.getUserData()"), "two");
  EXPECT_EQ(w.run("o.setUserData(null)"), "ok");
  EXPECT_EQ(w.eval("o.getUserData()"), "null");
  // Leaves a value in place on purpose; after the null above, the deletion would otherwise have no
  // stored value to release.
  EXPECT_EQ(w.run("o.setUserData([1])"), "ok");
  w.deleteObject("c0"); // the notifier frees the record (a leak shows under LSan)
  EXPECT_EQ(w.eval("o.isValid()"), "false");
}

TEST_F(BindFixture, RecalcOnlyLaysOutAnAbsoluteObjectAtOnce)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  w.bind("o", "o");
  w.bind("c", "c0");
  for (const char *call : {"c.recalcSize()", "c.recalcPos()"})
  {
    SCOPED_TRACE(call);
    w.h.scene->isChanged = false;
    EXPECT_EQ(w.eval(call), "null");
    EXPECT_TRUE(w.h.scene->isChanged) << "a flowed object waits for the scene's pass";
  }
  Object *o = w.h.byId("o");
  // Set directly on both property sets, past the script binding, so the object is still laid out
  // at its old place until recalcPos() moves it.
  o->props.setProp(PROPID_POS, "50, 60");
  o->finalProps.setProp(PROPID_POS, "50, 60");
  w.h.scene->isChanged = false;
  EXPECT_EQ(w.eval("o.recalcPos()"), "null");
  EXPECT_EQ(w.eval("o.getPos()"), "[50,60]");
  // The absolute object was laid out within the call, so the scene is not asked for another pass.
  EXPECT_FALSE(w.h.scene->isChanged);
}

TEST_F(BindFixture, DefaultHookIsFatalAndAThrowingHookFailsOnlyTheCall)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  w.bind("d", "gone");
  w.deleteObject("gone");

  // The handler is a static member, so replacing it affects every scene and not just this world.
  ScriptedGuiScene::sdErrorHandler = ScriptedGuiScene::defaultErrorHandler;
  EXPECT_EQ(w.eval("d.getIntProp(1)"), std::string("error: ") + DEAD);
  ASSERT_EQ(CheckCapture::fatals.size(), 2u) << "the hook's fatal error, then the method's";
  EXPECT_NE(CheckCapture::fatals[0].find(DEAD), std::string::npos);
  EXPECT_NE(CheckCapture::fatals[1].find(std::string("SdoradivError: ") + DEAD), std::string::npos);

  CheckCapture::clear();
  ScriptedGuiScene::sdErrorHandler = throwing_hook;
  EXPECT_EQ(w.eval("d.getIntProp(1)"), std::string("error: ") + DEAD);
  // Any other caught value makes the script throw again, so "ok" proves both that the error can be
  // caught and that its text is exact.
  EXPECT_EQ(w.run("local r = 0; try { d.show() } catch (e) { r = e }; if (r != \"" + std::string(DEAD) + "\") throw \"no\""), "ok")
    << "the script can catch it";
  // With a hook that returns, this same call on a deleted object answers null, as the table of
  // methods above expects.
  EXPECT_EQ(w.eval("d.findObject(\"x\")"), std::string("error: ") + DEAD) << "a throwing hook fails even the lenient methods";
  EXPECT_TRUE(CheckCapture::fatals.empty());
  EXPECT_EQ(w.eval("1 + 1"), "2") << "the machine goes on";
}

TEST_F(BindFixture, AFailedPushDropsItsReferenceAndThrows)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  Object *o = w.h.byId("o");
  // Removing the class from the script's globals leaves the push without a class to make an
  // instance of, which forces the failure.
  EXPECT_EQ(w.run("VeGuiObject = null"), "ok");
  HSDORADIVVM v = binddravik::get_vm();
  SDInteger top = sd_gettop(v);
  std::string what;
  try
  {
    // Called straight from C++, with no script call around it to turn the exception into a script
    // error, hence the catch here. If nothing is thrown, "what" stays empty and the comparison
    // below fails.
    push_vegui_object(v, o);
  }
  catch (const SdoradivError &e)
  {
    what = e.description;
  }
  EXPECT_EQ(what, "Push(): could not create INSTANCE of VeGuiObject");
  // A failed push must leave the stack as high as it found it, with no half-made value for the
  // caller to pop.
  EXPECT_EQ(sd_gettop(v), top);
  EXPECT_EQ(o->scriptProxy, nullptr) << "no proxy is left without a handle";
}
