// Style rules: building conditions from sheets, matching objects, constants, the block form, conversions, dumps.
#include "support/testRegistry.h"
#include <veGUI/cssEntry.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/stringHashTable.h>
#include <ioSys/dataBlock.h>
#include <osApiWrappers/basePath.h>
#include "veguiTestEnv.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vegui;

namespace
{
// Builds style rules from sheets and from data blocks and checks how they are stored, which
// objects they match, and how they are converted and dumped. A shared fixture holds a scene, its
// messages, the rule list and the constants; the tests add sheets to these lists and build small
// object trees by hand. Matching reads an object's final properties and state flags, so the tests
// set those directly. Property strings live in the scene's string pool, where equal texts share
// one address, and several checks compare addresses for that reason.
typedef std::vector<std::string> Lines;

struct Messages : ObjScene::IErrorHandler
{
  Lines got;
  void onMessage(const char *text, ObjScene::MessageType t) override { got.push_back(std::to_string((int)t) + ":" + text); }
};

struct Notify : ObjScene::IFileNotify
{
  Lines files;
  void onFileLoaded(const char *f) override { files.push_back(f); }
};

bool load(DataBlock &blk, const char *text) { return blk.loadText(text, (int)strlen(text), "test.blk"); }

// The lists hold raw pointers to rules and constants, which TearDown frees while the scene and its
// pool still exist. scene is declared first and therefore destroyed last, after msgs, so the
// handler has to be taken out of it beforehand.
struct Sheet : testing::Test
{
  ObjScene scene{nullptr, 65536};
  Messages msgs;
  Tab<CssEntry *> rules{uimem};
  Tab<CssConst> consts{uimem};

  void SetUp() override
  {
    static const bool base_path = vd_add_base_path(""); // relative names resolve from the current folder, as the host sets up
    (void)base_path;
    init_prop_names();
    scene.errorHandler = &msgs;
  }
  void TearDown() override
  {
    for (CssEntry *e : rules)
      delete e;
    rules.clear();
    clear_css_consts(consts);
    scene.errorHandler = nullptr;
  }
  // Adds to rules and consts without clearing them, so sheets parsed one after another in a test
  // accumulate.
  void parse(const char *text, ObjScene::IFileNotify *notify = nullptr)
  {
    CssErrorInformer informer(scene);
    ParserCss p(&informer, scene.strTable, rules, consts, notify);
    p.parseCss(text, nullptr, "t.css");
  }
  // Gives the pool's one copy of a text; a property holding the same text has this very address.
  const char *pooled(const char *s) { return scene.strTable->addStr(s); }
  const char *any() { return get_builtin_string(scene.strTable, BSID_ASTERISK); }
  // An unset property reads as "(none)", so a comparison can't pass on a null.
  std::string test(const CssEntry::Condition *c, const char *prop)
  {
    const char *v = c->props.getProp(get_prop_name_id(prop));
    return v ? v : "(none)";
  }

  // An object without a parent becomes the scene's root. The others are appended to their parent's
  // children, the list in which brothers are looked up.
  Object *make(Object *parent, const char *tag, const char *cls = nullptr)
  {
    Object *o = new Object(scene, parent, -1, -1);
    o->finalProps.setProp(PROPID_TAG, tag);
    if (cls)
      o->finalProps.setProp(PROPID_CLASS, cls);
    if (parent)
      parent->children.push_back(o);
    else
      scene.root = o;
    return o;
  }
  // Takes a selector without braces and parses it into a rule of its own, leaving the fixture's
  // rule list alone.
  bool match(const char *selector, Object *o)
  {
    CssEntry e(scene.strTable);
    scene.parseCssCond(selector, e);
    return e.matches(o);
  }
};

TEST_F(Sheet, ChainReadsSubjectFirst)
{
  parse("menu > item:hover, list .x { color: red; behaviour: none }");
  ASSERT_EQ(rules.size(), 1);
  CssEntry *e = rules[0];
  EXPECT_STREQ(e->name, "menu > item:hover, list .x");
  ASSERT_EQ(e->cond.size(), 2);
  // First reported first: the rightmost selector of the list.
  const CssEntry::Condition *a = e->cond[0], *b = e->cond[1];
  EXPECT_EQ(test(a, "class"), "x");
  ASSERT_TRUE(a->linkedCssCond);
  // The flag sits on the linked condition and tells how it relates to the one on its right: here
  // "list" is an ancestor of ".x" at any distance.
  EXPECT_EQ(a->linkedCssCond->linkFlags, (uint32_t)CssEntry::Condition::LINK_PARENT_EXT);
  EXPECT_EQ(test(a->linkedCssCond, "tag"), "list");
  EXPECT_EQ(test(b, "tag"), "item");
  EXPECT_EQ(b->modif, (uint32_t)CSS_MODIF_HOVER);
  ASSERT_TRUE(b->linkedCssCond);
  EXPECT_EQ(b->linkedCssCond->linkFlags, 0u) << "a direct parent has no link bit";
  EXPECT_EQ(test(b->linkedCssCond, "tag"), "menu");
  EXPECT_EQ(b->linkedCssCond->linkedCssCond, nullptr);
  // The links "list" and "menu" are counted here, apart from cond, which holds only the two
  // subjects.
  EXPECT_EQ(e->linkedConds.size(), 2);
  EXPECT_STREQ(e->props.getProp(get_prop_name_id("color")), "red");
  EXPECT_TRUE(msgs.got.empty());
  EXPECT_EQ(a->props.getProp(PROPID_CLASS), pooled("x")) << "tests hold pooled strings";
}

TEST_F(Sheet, ThreeLinksChainInOrder)
{
  parse("a + b > c d {}");
  const CssEntry::Condition *c = rules[0]->cond[0];
  Lines got;
  for (; c; c = c->linkedCssCond)
    got.push_back(test(c, "tag") + "/" + std::to_string(c->linkFlags));
  // Each number is the link to the condition before it: d is the subject, c its ancestor (1), b
  // the direct parent of c (0), a a brother of b (2).
  EXPECT_EQ(got, (Lines{"d/0", "c/1", "b/0", "a/2"}));
}

TEST_F(Sheet, Messages)
{
  parse("a:foo { name:; x: 1 }\n[k=*] {}\nb { }");
  // A mistake costs only the part it is in: the rule with the unknown modifier and the empty
  // parameter is kept, and its x is set.
  EXPECT_EQ(msgs.got, (Lines{"2:[CSS] unsupported modifier: 'foo'", "2:[CSS] parsing error: param='name', value='(null)'"}));
  ASSERT_EQ(rules.size(), 3);
  EXPECT_STREQ(rules[0]->props.getProp(get_prop_name_id("x")), "1");
  EXPECT_EQ(rules[1]->cond[0]->props.getProp(get_prop_name_id("k")), any()) << "'*' is the pooled built-in";
  EXPECT_EQ(rules[2]->props.props.size(), 0);
}

TEST_F(Sheet, SecondTestOfAKindReplacesTheFirst)
{
  parse("a.x.y {}");
  // Conditions are reported from right to left, so class=y comes first and class=x then replaces
  // it. Parameters are read from left to right, and there the last one written wins.
  EXPECT_EQ(test(rules[0]->cond[0], "class"), "x");
}

TEST_F(Sheet, LaterParameterWins)
{
  parse("a { x: 1; x: 2; }");
  EXPECT_STREQ(rules[0]->props.getProp(get_prop_name_id("x")), "2");
}

TEST_F(Sheet, GrowthSteps)
{
  std::string text;
  for (int i = 0; i < 129; i++)
    text += "a {}\n";
  parse("a {}");
  // The first rule reserves 128 places. With the 129 rules of the next sheet there are 130, one
  // step further, at 256.
  EXPECT_EQ(rules.capacity(), 128);
  parse(text.c_str());
  EXPECT_EQ(rules.size(), 130);
  EXPECT_EQ(rules.capacity(), 256);

  std::string alts = "a0";
  for (int i = 1; i < 9; i++)
    alts += ", a" + std::to_string(i);
  parse((alts + " {}").c_str());
  EXPECT_EQ(rules.back()->cond.size(), 9);
  // The ninth alternative outgrows 8 places, and 8 + 4 = 12.
  EXPECT_EQ(rules.back()->cond.capacity(), 12) << "8 first, then by half";
}

TEST_F(Sheet, FilesAreNotified)
{
  char tmpl[] = "/tmp/cssNotifyXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "a {}", 4), 4);
  close(fd);
  Notify n;
  parse((std::string("@import \"") + tmpl + "\"").c_str(), &n);
  unlink(tmpl);
  // Only the imported file is reported. The sheet that imports it came as text and loads no file
  // of its own.
  EXPECT_EQ(n.files, (Lines{tmpl}));
  EXPECT_EQ(rules.size(), 1);
}

TEST_F(Sheet, InformerMapsTypes)
{
  CssErrorInformer inf(scene);
  inf.onCssError(CssErrorHandler::MSG_NOTE, "n");
  inf.onCssError(CssErrorHandler::MSG_WARNING, "w");
  inf.onCssError(CssErrorHandler::MSG_ERROR, "e");
  inf.onCssError(CssErrorHandler::MSG_SEVERE, "s");
  // A type outside the known four is passed on as an error, number 2.
  inf.onCssError((CssErrorHandler::MessageType)7, "x");
  EXPECT_EQ(msgs.got, (Lines{"0:[CSS] n", "1:[CSS] w", "2:[CSS] e", "3:[CSS] s", "2:[CSS] x"}));
}

TEST_F(Sheet, StyleStringSetsProperties)
{
  ObjDynProps p(scene.strTable);
  CssErrorInformer inf(scene);
  ParserCssStyle st(&inf, p);
  st.parseStyleString("a:1;;b:2");
  EXPECT_STREQ(p.getProp(get_prop_name_id("a")), "1");
  // The empty part between the two semicolons ends the string, so b stays unset.
  EXPECT_EQ(p.getProp(get_prop_name_id("b")), nullptr);
}

// Matching

TEST_F(Sheet, MatchingByPoolIdentity)
{
  Object *root = make(nullptr, "root");
  Object *big = make(root, "button", "big");
  Object *bigRed = make(root, "button", "big red");
  Object *edit = make(root, "input");
  edit->finalProps.setProp(add_prop_name_id("type"), "edit");
  Object *dis = make(root, "input");
  dis->finalProps.setProp(add_prop_name_id("disabled"), "whatever");
  EXPECT_TRUE(match("button.big", big));
  EXPECT_FALSE(match("button.big", bigRed)) << "class 'big red' is one value";
  // A test without a value is stored as '*', which a property of any value meets, but an unset one
  // does not.
  EXPECT_TRUE(match("[disabled]", dis));
  EXPECT_FALSE(match("[disabled]", edit));
  EXPECT_TRUE(match("[type=edit]", edit));
  EXPECT_FALSE(match("[type=Edit]", edit)) << "values are case-sensitive";
  EXPECT_TRUE(match("*", edit));
  EXPECT_TRUE(match("nothing, input", edit)) << "any alternative";
  EXPECT_FALSE(match("", edit)) << "no alternative, no match";
}

TEST_F(Sheet, Links)
{
  Object *root = make(nullptr, "root");
  Object *list = make(root, "list");
  Object *direct = make(list, "item");
  Object *mid = make(list, "box");
  Object *deep = make(mid, "item");
  Object *a = make(root, "a");
  Object *b = make(root, "b");
  // The tree is root(list(item, box(item)), a, b): one item is a child of list, the other a
  // grandchild.
  EXPECT_TRUE(match("list item", direct));
  EXPECT_TRUE(match("list item", deep));
  EXPECT_TRUE(match("list > item", direct));
  EXPECT_FALSE(match("list > item", deep));
  EXPECT_TRUE(match("a + b", b));
  EXPECT_TRUE(match("b + b", b)) << "the object itself is one of its parent's children";
  EXPECT_FALSE(match("x + b", b));
  EXPECT_FALSE(match("a + b", a));
  EXPECT_FALSE(match("root > x + b", b));
  EXPECT_FALSE(match("list item", root)) << "no parent";
  // Brothers in a row stay among the same children; what follows them starts from their parent.
  Object *c = make(root, "c");
  EXPECT_TRUE(match("a + b + c", c));
  // The brother a is found among the children of c's parent, and the next link then goes from a to
  // its parent, root. With "list" in that place the same walk fails.
  EXPECT_TRUE(match("root > a + c", c));
  EXPECT_FALSE(match("list > a + c", c));
  EXPECT_FALSE(match("a + x + c", c));
}

TEST_F(Sheet, NoBacktracking)
{
  // x > b1 > y > b2 > c: 'x > b c' takes b2 for b, whose parent is not x, and does not try b1.
  Object *x = make(nullptr, "x");
  Object *b1 = make(x, "b");
  Object *y = make(b1, "y");
  Object *b2 = make(y, "b");
  Object *c = make(b2, "c");
  EXPECT_FALSE(match("x > b c", c));
  // The walk up from c meets b2 first, and its direct parent is y, so this chain holds without a
  // second try.
  EXPECT_TRUE(match("y > b c", c));
}

// One row names a modifier, the bit it parses to and a state that meets it. alsoMeets is for a
// modifier with two such states, so that the loop over all other bits does not take the second one
// for a mistake.
struct ModifCase
{
  const char *name;
  uint32_t bit;
  uint32_t stFlags, stFlags2; // a state that meets it
  uint32_t alsoMeets = 0;      // another stFlags bit that meets it alone
};

TEST_F(Sheet, ModifierTable)
{
  // "pushed", "active" and "pressed" share a bit, and "PRESSED" shows that letter case is ignored.
  // "disabled" has two rows, since either of two state bits meets it, and each row names the
  // other's bit in alsoMeets.
  const ModifCase cases[] = {
    {"hover", 0x1, 0, 0x80000000u},
    {"pushed", 0x2, 0, 0x40000000u},
    {"active", 0x2, 0, 0x40000000u},
    {"PRESSED", 0x2, 0, 0x40000000u},
    {"drag", 0x4, 0, 0x20000000u},
    {"focus", 0x8, 0x10, 0},
    {"disabled", 0x10, 0x80, 0, 0x400000},
    {"disabled", 0x10, 0x400000, 0, 0x80},
    {"checked", 0x20, 0, 0x10000000u},
    {"focusable", 0x40, 0x20, 0},
    {"popup", 0x80, 0x1, 0},
    {"expanded", 0x200, 0, 0x200000},
    {"collapsed", 0x400, 0, 0x100000},
    {"underMouse", 0x800, 0, 0x40000},
  };
  Object *o = make(nullptr, "o");
  for (const ModifCase &c : cases)
  {
    EXPECT_EQ(css_modifier_bit(c.name), c.bit) << c.name;
    std::string sel = std::string("o:") + c.name;
    o->stProps.stFlags = 0;
    o->stProps.stFlags2 = 0;
    // With no state bit set none of these modifiers may hold.
    EXPECT_FALSE(match(sel.c_str(), o)) << c.name;
    o->stProps.stFlags = c.stFlags;
    o->stProps.stFlags2 = c.stFlags2;
    EXPECT_TRUE(match(sel.c_str(), o)) << c.name;
    // Every other state bit alone does not meet it.
    for (int b = 0; b < 32; b++)
    {
      o->stProps.stFlags = (1u << b) & ~(c.stFlags | c.alsoMeets);
      o->stProps.stFlags2 = 0;
      // The mask gives 0 when b is a bit that meets the modifier. Such a step is skipped: for
      // "focus", 0x10 is cleared at b = 4.
      if (o->stProps.stFlags)
      {
        EXPECT_FALSE(match(sel.c_str(), o)) << c.name << " stFlags bit " << b;
      }
      o->stProps.stFlags = 0;
      o->stProps.stFlags2 = (1u << b) & ~c.stFlags2;
      if (o->stProps.stFlags2)
      {
        EXPECT_FALSE(match(sel.c_str(), o)) << c.name << " stFlags2 bit " << b;
      }
    }
  }
  o->stProps.stFlags = 0;
  // 0x300000 is 0x200000 and 0x100000 together. "expanded" needs only its own bit, while
  // "collapsed" also needs the other one to be off.
  o->stProps.stFlags2 = 0x300000;
  EXPECT_FALSE(match("o:collapsed", o)) << "expanded and collapsed both set";
  EXPECT_TRUE(match("o:expanded", o));
  EXPECT_EQ(css_modifier_bit("current"), 0x100u);
  EXPECT_EQ(css_modifier_bit("^current"), 0x1000u);
  EXPECT_EQ(css_modifier_bit("nope"), 0u);

  // "current" looks at the PROPID_SELECTED property and not at the state flags; "^current" holds
  // when that property is unset. The two together contradict each other whatever the object's
  // state.
  o->stProps.stFlags2 = 0;
  EXPECT_FALSE(match("o:current", o));
  EXPECT_TRUE(match("o:^current", o));
  EXPECT_FALSE(match("o:current:^current", o));
  o->finalProps.setProp(PROPID_SELECTED, "yes");
  EXPECT_TRUE(match("o:current", o));
  EXPECT_FALSE(match("o:^current", o));
  EXPECT_FALSE(match("o:current:^current", o)) << "never matches";
  o->stProps.stFlags = 0x10;
  o->stProps.stFlags2 = 0x80000000u;
  EXPECT_TRUE(match("o:hover:focus", o));
  o->stProps.stFlags = 0;
  EXPECT_FALSE(match("o:hover:focus", o)) << "every bit must hold";
}

// Constants

TEST_F(Sheet, ConstantChains)
{
  parse("@const c: 5;\n@const b: @c;\n@const a: @b;\n@const m: @nope;\n@const n: @m;\n@const C: 7;\n@const k: @C;");
  ASSERT_EQ(consts.size(), 7);
  EXPECT_STREQ(find_css_const(consts, "b"), "5");
  EXPECT_STREQ(find_css_const(consts, "a"), "5");
  EXPECT_STREQ(find_css_const(consts, "m"), "@nope") << "a miss keeps the text as written";
  // m holds "@nope", which leads nowhere, so n keeps its own text "@m" and does not take over the
  // text of m.
  EXPECT_STREQ(find_css_const(consts, "n"), "@m");
  // "C" and "c" are two constants: k refers to the 7, not to the 5.
  EXPECT_STREQ(find_css_const(consts, "k"), "7") << "exact case";
  EXPECT_EQ(find_css_const(consts, "A"), nullptr);
}

TEST_F(Sheet, ConstantCycleEnds)
{
  parse("@const b: @a;\n@const a: @b;\n@const c: @a;\n@const d: @d;");
  // A reference that comes back to its own start has no value, so the names in the circle keep the
  // text of their definitions.
  EXPECT_STREQ(find_css_const(consts, "b"), "@a");
  EXPECT_STREQ(find_css_const(consts, "a"), "@b");
  EXPECT_STREQ(find_css_const(consts, "c"), "@a") << "a -> b -> a stops";
  // The shortest circle: a constant that refers to itself.
  EXPECT_STREQ(find_css_const(consts, "d"), "@d");
}

TEST_F(Sheet, ConstantRecordsAndSlots)
{
  parse("@const w: 10;\n@const w: 20;\n@const ;\n@const x;");
  ASSERT_EQ(consts.size(), 2) << "a definition without name or value is ignored";
  // Both definitions of w stay in the list, and the lookup takes the later one.
  EXPECT_STREQ(find_css_const(consts, "w"), "20") << "the newest slot wins";
  const char *r = consts[0].rec;
  // A record is one byte with the name's length, the name, a NUL, the value and a NUL. For w: 10
  // the length is 1, the value starts at 3 and the last NUL is at 5.
  EXPECT_EQ(r[0], 1);
  // The literal is written in two pieces because "\010" in one piece would be read as a single
  // octal escape. The fifth byte is its own closing NUL.
  EXPECT_EQ(std::string(r + 1, 5), std::string("w\0" "10", 5));
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(consts.capacity(), 64);
  // Each call takes a new slot even for the same name: 2 + 63 = 65, one more than the 64 places
  // reserved first.
  for (int i = 0; i < 63; i++)
    add_css_const(consts, "k", "v");
  EXPECT_EQ(consts.capacity(), 128);

  // The length has to fit in the record's first byte, so 255 is the longest name. One of 256
  // characters is refused with a message, and the list stays at 65.
  std::string longName(256, 'n');
  parse(("@const " + longName + ": 1;").c_str());
  EXPECT_EQ(consts.size(), 65);
  ASSERT_EQ(msgs.got.size(), 1u);
  EXPECT_EQ(msgs.got[0].substr(0, 50), "2:[CSS] constant name of 256 characters or more: '");
  std::string name255(255, 'n');
  EXPECT_TRUE(add_css_const(consts, name255.c_str(), "v"));
  // Where char is signed the byte would read as -1, hence the cast.
  EXPECT_EQ((uint8_t)consts.back().rec[0], 255);

  // An empty constant points to a shared static text, so its name and value can be read without a
  // null check. Clearing it leaves that pointer in place.
  CssConst empty;
  EXPECT_EQ(empty.rec, CssConst::emptyStr);
  EXPECT_STREQ(empty.getName(), "");
  EXPECT_STREQ(empty.getValue(), "");
  empty.clear();
  EXPECT_EQ(empty.rec, CssConst::emptyStr);
}

// Block form

struct RecBhv : vegui_test::TestBehaviour
{
};

TEST_F(Sheet, BlockForm)
{
  // The registries outlive the test while b1 and b2 are local, so they are reset again at the end,
  // before these two go out of scope.
  vegui_test::reset_test_registries();
  RecBhv b1, b2;
  // Registered before the block is loaded, because loading turns the names "one" and "two" into
  // ids.
  vegui_test::register_test_behaviour("one", &b1);
  vegui_test::register_test_behaviour("two", &b2);
  DataBlock blk;
  ASSERT_TRUE(load(blk,
    "color:t=\"red\"\nbehaviour:t=\"one\"\nbehaviour:t=\"two\"\nsize:i=3\n"
    "condition{tag:t=\"button\"; modif:t=\"hover\"; num:i=1;}\n"
    "Condition{class:t=\"*\"}\n"
    "other{tag:t=\"x\"}\n"));
  CssEntry e(scene.strTable);
  e.load(&blk);
  EXPECT_STREQ(e.props.getProp(get_prop_name_id("color")), "red");
  ASSERT_EQ(e.props.bhvIds.size(), 2);
  EXPECT_EQ(e.props.bhvIds[0], b2.getBehaviourId()) << "parameters are read from the last to the first";
  EXPECT_EQ(e.props.bhvIds[1], b1.getBehaviourId());
  // "Condition" counts like "condition": the block name is compared without regard to case. The
  // block "other" is reported and adds nothing.
  ASSERT_EQ(e.cond.size(), 2);
  // In a sheet ":hover" would set a state bit. In the block form "modif" is compared with a
  // property of that name, so the bits stay 0.
  EXPECT_EQ(e.cond[0]->modif, 0u);
  EXPECT_EQ(test(e.cond[0], "modif"), "hover") << "an ordinary test property here";
  EXPECT_EQ(e.cond[1]->props.getProp(PROPID_CLASS), any());
  EXPECT_EQ(msgs.got, (Lines{"2:[CSS] not supported parametr type ('size')",
                        "2:[CSS] not supported parametr type in 'condition' ('num')",
                        "2:[CSS] not supported block name in CSS: 'other'"}));

  Object *o = make(nullptr, "button");
  EXPECT_FALSE(e.matches(o)) << "the class-any alternative needs a class, the other a modif property";
  o->finalProps.setProp(get_prop_name_id("modif"), "hover");
  // The hover state is off, so the comparison below can only succeed through the property.
  o->stProps.stFlags2 = 0;
  EXPECT_TRUE(e.cond[0]->compare(o, any()));
  vegui_test::reset_test_registries();
}

TEST_F(Sheet, RegatherMovesEveryString)
{
  parse("a > b.c { x: 1; }");
  CssEntry *e = rules[0];
  // The rule's strings still point into the old block after the exchange. It has to live until
  // regatherStrTable has copied them, and is freed only at the end.
  StringHashTable::PoolBlock *old = scene.strTable->replacePool(65536);
  ASSERT_TRUE(e->regatherStrTable());
  EXPECT_TRUE(scene.strTable->isInPool(e->props.getProp(get_prop_name_id("x"))));
  EXPECT_TRUE(scene.strTable->isInPool(e->cond[0]->props.getProp(PROPID_CLASS)));
  EXPECT_TRUE(scene.strTable->isInPool(e->cond[0]->linkedCssCond->props.getProp(PROPID_TAG)));
  // Adding "a" again gives the same address, so the moved string is the new pool's own entry and
  // matching by address goes on working.
  EXPECT_EQ(e->cond[0]->linkedCssCond->props.getProp(PROPID_TAG), pooled("a"));
  StringHashTable::freeBlock(old);
}

// Conversions

struct Scratch
{
  std::string dir;
  Scratch()
  {
    // mkdtemp writes the final name over the X's, so it needs a writable array and not a literal.
    char tmpl[] = "/tmp/cssCvtXXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Scratch() { system(("rm -rf '" + dir + "'").c_str()); }
  std::string path(const char *n) const { return dir + "/" + n; }
  // A file that could not be opened reads as an empty text, so a conversion that wrote nothing
  // shows up as a difference in the comparison.
  static std::string read(const std::string &p)
  {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

TEST_F(Sheet, CssToBlockText)
{
  parse("a.x, [k=v] { w: 1; h: \"2\" }");
  Scratch s;
  cvt_css_to_datablock(&scene, rules, s.path("o.blk").c_str());
  // The writer puts parameters in the order of their property ids, so the expected text is built
  // for whichever of w and h has the lower id.
  int w = get_prop_name_id("w"), h = get_prop_name_id("h");
  std::string pw = std::string("  ") + get_prop_name_by_id(w) + ":t = \"1\"\n";
  std::string ph = std::string("  ") + get_prop_name_by_id(h) + ":t = \"2\"\n";
  EXPECT_EQ(Scratch::read(s.path("o.blk")),
    "css {\n  condition {k:t = \"v\";}\n  condition {tag:t = \"a\";class:t = \"x\";}\n\n" + (w < h ? pw + ph : ph + pw) +
      "\n}\n\n");
}

TEST_F(Sheet, BlockToCssText)
{
  DataBlock blk;
  ASSERT_TRUE(load(blk, "constant{a:t=\"1\"; b:t=\"@a\"}\n"
                           "css{condition{tag:t=\"button\"; class:t=\"big\"; modif:t=\"hover\"; k:t=\"v\"; m:t=\"n\"}\n"
                           "    condition{}\n    x:t=\"1\"; y:t=\"2\"}\n"
                           "css{z:t=\"3\"}\n"
                           "bad{}\n"));
  Scratch s;
  cvt_datablock_to_css(&scene, &blk, s.path("o.css").c_str());
  // Constants and parameters are written from the last to the first, hence b before a and y before
  // x. Both an empty condition and a rule without any condition become '*'. The unknown block is
  // reported and the rest is still written.
  EXPECT_EQ(Scratch::read(s.path("o.css")), "@const b:@a;\n@const a:1;\n\n"
                                            "button.big:hover[k=\"v\", m=\"n\"], * {\n  y:2;\n  x:1;\n}\n\n"
                                            "* {\n  z:3;\n}\n\n");
  EXPECT_EQ(msgs.got, (Lines{"2:[CSS] invalid CSS DataBlock! (block 'bad')"}));

  msgs.got.clear();
  cvt_datablock_to_css(&scene, &blk, "/nonexistent-dir/x.css");
  EXPECT_EQ(msgs.got.back(), "2:[CSS] couldn't create file: '/nonexistent-dir/x.css'");
}

// Generated blocks to text, parsed back, and back to blocks give the same rules.
TEST_F(Sheet, RoundTrip)
{
  static const char *tags[] = {"button", "frame", "text"};
  static const char *classes[] = {"big", "small"};
  static const char *attrs[] = {"kind", "flavour"};
  unsigned seed = 87;
  auto rnd = [&](unsigned n) {
    // The same generator as a fixed sequence, so a failing round comes back on each run.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  Scratch s;
  for (int round = 0; round < 40; round++)
  {
    std::string text;
    int nRules = 1 + (int)rnd(4);
    for (int r = 0; r < nRules; r++)
    {
      text += "css {\n";
      int nc = (int)rnd(4);
      for (int c = 0; c < nc; c++)
      {
        text += "  condition {";
        bool tag = rnd(2);
        if (tag)
          text += std::string("tag:t=\"") + tags[rnd(3)] + "\";";
        if (rnd(2))
          text += std::string("class:t=\"") + classes[rnd(2)] + "\";";
        if (rnd(2))
          text += std::string(attrs[rnd(2)]) + ":t=\"v" + std::to_string(rnd(3)) + "\";";
        else if (!tag)
          text += "tag:t=\"any\";"; // an empty condition within a list has no text form
        text += "}\n";
      }
      int np = (int)rnd(3);
      for (int p = 0; p < np; p++)
        text += "  p" + std::to_string(p) + ":t=\"" + std::to_string(rnd(100)) + "\"\n";
      text += "}\n";
    }
    DataBlock blk;
    ASSERT_TRUE(load(blk, text.c_str())) << text;
    // The block rules themselves.
    Tab<CssEntry *> fromBlk(uimem);
    for (int b = 0; b < blk.blockCount(); b++)
    {
      // These rules are the reference: they are loaded straight from the generated block, without
      // passing through text.
      CssEntry *e = new CssEntry(scene.strTable);
      e->load(blk.getBlock(b));
      fromBlk.push_back(e);
    }
    cvt_datablock_to_css(&scene, &blk, s.path("r.css").c_str());
    std::string css = Scratch::read(s.path("r.css"));
    // parse appends, so the rules of the round before are removed first; otherwise they would be
    // written out again.
    for (CssEntry *e : rules)
      delete e;
    rules.clear();
    parse(css.c_str());
    cvt_css_to_datablock(&scene, rules, s.path("r.blk").c_str());
    DataBlock back;
    ASSERT_TRUE(back.load(s.path("r.blk").c_str()));
    // Checked before the loop, which uses one index for both lists.
    ASSERT_EQ(back.blockCount(), (int)fromBlk.size()) << css;
    for (int b = 0; b < back.blockCount(); b++)
    {
      CssEntry e2(scene.strTable);
      e2.load(back.getBlock(b));
      CssEntry *e1 = fromBlk[b];
      // The text form lists alternatives right to left and writes an empty last condition as '*'.
      Lines c1, c2;
      for (const CssEntry::Condition *c : e1->cond)
      {
        std::string d;
        for (const ObjDynProps::Row &row : c->props.props)
          d += std::to_string(row.propId) + "=" + row.str + ";";
        // Inserting at the front reverses the reference list. "c1, c2" in the text is stored by
        // the parser as c2, c1 and written back in that order.
        c1.insert(c1.begin(), d);
      }
      if (e1->cond.empty())
        c1.push_back("0=*;"); // no condition is written as '*'
      for (const CssEntry::Condition *c : e2.cond)
      {
        std::string d;
        for (const ObjDynProps::Row &row : c->props.props)
          d += std::to_string(row.propId) + "=" + row.str + ";";
        c2.push_back(d);
      }
      EXPECT_EQ(c1, c2) << css;
      ASSERT_EQ(e1->props.props.size(), e2.props.props.size()) << css;
      for (intptr_t i = 0; i < e1->props.props.size(); i++)
      {
        EXPECT_EQ(e1->props.props[i].propId, e2.props.props[i].propId);
        // Both rules use the same pool, so equal texts must have equal addresses and comparing the
        // pointers is enough.
        EXPECT_EQ(e1->props.props[i].str, e2.props.props[i].str) << "the same pooled string";
      }
    }
    for (CssEntry *e : fromBlk)
      delete e;
  }
  EXPECT_TRUE(msgs.got.empty()) << msgs.got[0];
}

// Dumps

TEST_F(Sheet, DumpLines)
{
  vegui_test::reset_test_registries();
  RecBhv b1;
  // The id is kept because the dump prints it. Registration comes before parsing so that the name
  // "one" is known when the rule is built.
  int id = vegui_test::register_test_behaviour("one", &b1);
  parse("list > item:hover:focus { x: 1; behaviour: one }");
  Lines got;
  // The lambda captures nothing, so it can be passed as a plain function pointer; the list to fill
  // travels through ctx.
  auto sink = [](void *ctx, int, const char *line) { ((Lines *)ctx)->push_back(line); };
  veguidump::cssEntryLines(rules[0], sink, &got);
  const CssEntry *e = rules[0];
  char buf[256];
  Lines want;
  // Addresses change from run to run and the look of %p depends on the platform, so the expected
  // lines are printed here with the same format.
  snprintf(buf, sizeof(buf), "css=%p: <list > item:hover:focus>, 1 conditions", (const void *)e);
  want.push_back(buf);
  snprintf(buf, sizeof(buf), "  cond[0]: linkCss[parent]=%p modif=<:hover:focus>  1 condition props",
    (void *)e->cond[0]->linkedCssCond);
  want.push_back(buf);
  want.push_back(std::string("    | [") + get_prop_name_by_id(PROPID_TAG) + "] = 'item'");
  // The end of a chain prints its null link with %p as well, and "linkCss[]" has no link name
  // because nothing follows. The properties of a linked condition are indented two places more.
  snprintf(buf, sizeof(buf), "  linkedCssCond=%p linkCss[]=%p modif=<>  1 condition props",
    (void *)e->cond[0]->linkedCssCond, (void *)nullptr);
  want.push_back(buf);
  want.push_back(std::string("      | [") + get_prop_name_by_id(PROPID_TAG) + "] = 'list'");
  want.push_back("  CSS apply props");
  want.push_back(std::string("  | [") + get_prop_name_by_id(get_prop_name_id("x")) + "] = '1'");
  want.push_back("    bhv[0]=" + std::to_string(id) + " one");
  // The dump closes with an empty line, which is part of the comparison.
  want.push_back("");
  EXPECT_EQ(got, want);
  veguidump::cssEntry(rules[0]); // to the log, without failing
  vegui_test::reset_test_registries();
}
} // namespace
