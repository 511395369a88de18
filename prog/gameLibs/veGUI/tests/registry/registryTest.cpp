// The behaviour, effect and element-type registries: ids of the standard sets, case-blind lookups, refused
// second instances, factories and the messages of bad names. Every test starts from empty registries.
#include "../support/testRegistry.h"
#include "../veguiTestEnv.h"
#include <veGUI/factoryRendElem.h>
#include <veGUI/behaviour.h>
#include <veGUI/effect.h>
#include <veGUI/renderElem.h>
#include <kernel/vestaLog.h>
#include <vestaTest/checkCapture.h>
#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace vegui;
using namespace vegui_test;

// Registration lines are counted by this tag through texts(TAG_VGUI); lines under other tags, such
// as the debug and error levels below, are compared by their own tag.
constexpr int TAG_VGUI = vesta_log_tag("VGUI");

// The place in this list is the expected id when the registry starts empty: "accesskey" is 0,
// "button" 2, "edit" 5, "spin" 18, "ScrollBox" 25 and "shakeRotation" 50. Tests below use these
// numbers directly, so inserting a name in the middle means updating them as well.
const char *const std_behaviours[] = {"accesskey", "barstrip", "button", "check", "dropdown-select", "edit", "edit+slider",
  "edit+spin", "select", "moveobj", "sizeobj", "window-size", "progress", "radiobutton", "scrollbar", "listbox+slide",
  "slider", "slidinglist", "spin", "tabs", "tabstrip", "textarea", "draggable", "drag", "dragDrop", "ScrollBox",
  "SlidingBar", "flow", "dropdown", "contex-menu", "popup", "grid", "navigator", "spinnerListBox", "dropright-select",
  "OverflowScroller", "increment", "menu", "touchArea", "screenStick", "basicSize", "basicPos", "basicRotation",
  "basicTransparency", "syncTransparency", "massTransparency", "basicFontSize", "basicFontSizeTextArea", "multiLayerImage",
  "shakePos", "shakeRotation"};
// The index is the expected effect id, 0 for "fade" to 6 for "sector", which leaves 7 as the next
// free id.
const char *const std_effects[] = {"fade", "blend", "pblend", "flash", "expand", "move", "sector"};
// Each standard behaviour asks for its own events at init.
const std::pair<const char *, uint32_t> built_masks[] = {
  {"draggable", BHV_MASK_DRAGGABLE},
  {"drag", BHV_MASK_DRAG},
  {"dragDrop", BHV_MASK_DRAG_DROP},
  {"moveobj", BHV_MASK_MOVEOBJ},
  {"sizeobj", BHV_MASK_SIZEOBJ},
  {"window-size", BHV_MASK_WINDOW_SIZE},
  {"touchArea", BHV_MASK_TOUCH_AREA},
  {"screenStick", BHV_MASK_SCREEN_STICK},
  {"scrollbar", BHV_MASK_SCROLLBAR},
  {"ScrollBox", 0x61930139u}, // without a touch screen
  {"navigator", BHV_MASK_NAVIGATOR},
  {"menu", BHV_MASK_MENU},
  {"accesskey", BHV_MASK_ACCESSKEY},
  {"button", BHV_MASK_BUTTON},
  {"check", BHV_MASK_CHECK},
  {"dropdown", BHV_MASK_DROPDOWN},
  {"contex-menu", BHV_MASK_CONTEX_MENU},
  {"popup", BHV_MASK_POPUP},
  {"edit", BHV_MASK_EDIT},
  {"edit+slider", BHV_MASK_EDIT_SLIDER},
  {"edit+spin", BHV_MASK_EDIT_SPIN},
  {"increment", BHV_MASK_INCREMENT},
  {"barstrip", BHV_MASK_BARSTRIP},
  {"tabs", BHV_MASK_TABS},
  {"tabstrip", BHV_MASK_TABSTRIP},
  {"textarea", BHV_MASK_TEXTAREA},
  {"slidinglist", BHV_MASK_SLIDINGLIST},
  {"SlidingBar", BHV_MASK_SLIDING_BAR},
  {"spinnerListBox", BHV_MASK_SPINNER_LISTBOX},
  {"listbox+slide", BHV_MASK_LISTBOX_SLIDE},
  {"dropright-select", BHV_MASK_DROPRIGHT_SELECT},
  {"select", BHV_MASK_SELECT},
  {"dropdown-select", BHV_MASK_DROPDOWN_SELECT},
  {"slider", BHV_MASK_SLIDER},
  {"spin", BHV_MASK_SPIN},
  {"progress", BHV_MASK_PROGRESS},
  {"radiobutton", BHV_MASK_RADIOBUTTON},
  {"flow", BHV_MASK_FLOW},
  {"grid", BHV_MASK_GRID},
  {"OverflowScroller", BHV_MASK_OVERFLOW},
  {"basicSize", EV_TIMER},
  {"basicPos", EV_TIMER},
  {"basicRotation", EV_TIMER},
  {"basicTransparency", EV_TIMER},
  {"syncTransparency", EV_TIMER},
  {"massTransparency", EV_TIMER},
  {"basicFontSize", EV_TIMER},
  {"basicFontSizeTextArea", EV_TIMER},
  {"multiLayerImage", EV_TIMER},
  {"shakePos", EV_TIMER},
  {"shakeRotation", EV_TIMER},
};
// The match is case-sensitive, and a name without a row gives 0. A new behaviour that asks for
// events therefore fails the mask check until it gets a row above.
uint32_t std_mask(const char *name)
{
  for (const auto &b : built_masks)
    if (!strcmp(b.first, name))
      return b.second;
  return 0;
}

// The registries outlive a single test, so names left by one test would shift the ids the next one
// expects. Resetting on both sides keeps that from happening whatever ran before.
struct Registry : testing::Test
{
  void SetUp() override { reset_test_registries(); }
  void TearDown() override { reset_test_registries(); }
};

TEST_F(Registry, StandardBehavioursTakeIdsInRegistrationOrder)
{
  LogCapture logs;
  register_all_std_behaviours();
  // The loop below indexes the array up to 50, so a wrong length has to stop the test here rather
  // than read past the end.
  ASSERT_EQ(std::size(std_behaviours), 51u);
  for (int id = 0; id < 51; id++)
  {
    SCOPED_TRACE(std_behaviours[id]);
    // This lookup adds a name it does not find, so a behaviour missing from registration shows up
    // as a wrong id at the end of the table, not as -1.
    EXPECT_EQ(get_gui_behaviour_id(std_behaviours[id]), id);
    IBehaviour *b = get_gui_behaviour(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getBehaviourId(), id);
    EXPECT_STREQ(b->getBhvNameSlow(), std_behaviours[id]);
    EXPECT_EQ(b->getEventMask(), std_mask(std_behaviours[id])) << "the standard mask";
    // For id 2 the expected line is "register bhv: button as #2", and it has to appear exactly
    // once.
    EXPECT_EQ(logs.count(std::string("register bhv: ") + std_behaviours[id] + " as #" + std::to_string(id)), 1);
  }
  // The loop proves one line per name; this total proves that nothing else was logged under the
  // tag.
  EXPECT_EQ((int)logs.texts(TAG_VGUI).size(), 51);

  // Registering the same instances again adds nothing and logs nothing.
  logs.clear();
  register_all_std_behaviours();
  EXPECT_TRUE(logs.texts(TAG_VGUI).empty());
  EXPECT_EQ(get_gui_behaviour_id("shakeRotation"), 50);
  // A new name takes the next free id, so 51 shows that the second pass added no names to the
  // existing 0 to 50.
  EXPECT_EQ(get_gui_behaviour_id("a-new-name"), 51);
}

TEST_F(Registry, StandardEffectsTakeIdsInRegistrationOrder)
{
  LogCapture logs;
  register_all_std_effects();
  for (int id = 0; id < 7; id++)
  {
    SCOPED_TRACE(std_effects[id]);
    EXPECT_EQ(get_gui_effect_id(std_effects[id]), id);
    IEffect *fx = get_gui_effect(id);
    ASSERT_NE(fx, nullptr);
    EXPECT_STREQ(fx->getEffectNameSlow(), std_effects[id]);
    EXPECT_EQ(logs.count(std::string("register effect: \"") + std_effects[id] + "\" as #" + std::to_string(id)), 1);
  }
  // Ids 0 to 6 are taken, so 7 is the first one past the end and has to give null.
  EXPECT_EQ(get_gui_effect(7), nullptr);
}

TEST_F(Registry, BehaviourNamesAreCaseBlind)
{
  register_all_std_behaviours();
  for (const char *n : {"Button", "BUTTON", "button", "bUtToN"})
    EXPECT_EQ(get_gui_behaviour_id(n), 2) << n;
  EXPECT_EQ(get_gui_behaviour_id("scrollbox"), 25);
  // The static find-only lookup ignores case too: "SPIN" finds "spin" at index 18.
  EXPECT_EQ(IBehaviour::getBhvNameId("SPIN"), 18);
}

TEST_F(Registry, UnknownAndNullBehaviourLookups)
{
  register_all_std_behaviours();
  EXPECT_EQ(get_gui_behaviour_id(nullptr), -1);
  // This has to come before the next line, which adds "ghost" and would turn the -1 into 51.
  EXPECT_EQ(IBehaviour::getBhvNameId("ghost"), -1) << "the find-only lookup adds nothing";
  EXPECT_EQ(get_gui_behaviour_id("ghost"), 51) << "an unknown name gets the next id";
  EXPECT_EQ(get_gui_behaviour_id("GHOST"), 51);
  EXPECT_EQ(IBehaviour::getBhvNameId("ghost"), 51);
  EXPECT_EQ(IBehaviour::addBhvNameId("ghost2"), 52);
  // Having a name is not the same as having an instance: "ghost" owns id 51, but no behaviour was
  // registered under it.
  EXPECT_EQ(get_gui_behaviour(51), nullptr);
  EXPECT_EQ(get_gui_behaviour(-1), nullptr);
  EXPECT_STREQ(get_behaviour_name_slow(51), "ghost");
  // After "ghost" and "ghost2" the ids in use are 0 to 52, so 53 is the first one past the end; -1
  // checks the lower side.
  for (int id : {-1, 53, 1000})
    EXPECT_EQ(get_behaviour_name_slow(id), nullptr) << id;
}

TEST_F(Registry, EmptyRegistryAnswersNothing)
{
  // The find-only lookup is used here because get_gui_behaviour_id would add "button" as id 0, and
  // the registry would no longer be empty.
  EXPECT_EQ(IBehaviour::getBhvNameId("button"), -1);
  EXPECT_EQ(get_gui_behaviour(0), nullptr);
  EXPECT_EQ(get_behaviour_name_slow(0), nullptr);
  EXPECT_EQ(IEffect::getEffectNameId("fade"), -1);
  EXPECT_EQ(get_gui_effect(0), nullptr);
}

TEST_F(Registry, NameLookedUpEarlierKeepsItsId)
{
  // Looking up a name in the empty registry already binds it, so "Edit" takes id 0 before any
  // behaviour exists.
  EXPECT_EQ(get_gui_behaviour_id("Edit"), 0);
  register_all_std_behaviours();
  EXPECT_EQ(get_gui_behaviour_id("edit"), 0);
  EXPECT_EQ(get_gui_behaviour(0)->getBhvNameSlow(), std::string("Edit")) << "the first spelling is kept";
  EXPECT_EQ(get_gui_behaviour_id("accesskey"), 1);
  // "edit" no longer takes id 5, so the five names listed before it move from 0-4 to 1-5.
  // "edit+slider" still lands on 6, as do the later names on their usual ids.
  EXPECT_EQ(get_gui_behaviour_id("edit+slider"), 6) << "the ids after it move up by one";
}

TEST_F(Registry, SecondInstanceUnderABoundNameIsRefused)
{
  register_all_std_behaviours();
  IBehaviour *first = get_gui_behaviour(2);
  TestBehaviour second;
  // Capturing starts after the standard set is registered; otherwise its 51 lines would break the
  // check for silence below.
  LogCapture logs;
  // The return value is the id bound to the name, 2, even though the instance is refused. A caller
  // cannot tell success from it and has to look at the instance's own id or at the registry slot.
  EXPECT_EQ(register_test_behaviour("BUTTON", &second), 2);
  EXPECT_EQ(second.getBehaviourId(), -1) << "the refused instance keeps its id";
  EXPECT_EQ(get_gui_behaviour(2), first);
  EXPECT_TRUE(logs.texts(TAG_VGUI).empty()) << "a refusal is silent";
}

TEST_F(Registry, UnregisterKeepsTheNameAndItsId)
{
  register_all_std_behaviours();
  IBehaviour *edit = get_gui_behaviour(5);
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(unregister_gui_behaviour(edit));
  // The slot is already empty, so a second removal of the same instance reports false.
  EXPECT_FALSE(unregister_gui_behaviour(edit));
  EXPECT_EQ(get_gui_behaviour(5), nullptr);
  EXPECT_EQ(get_gui_behaviour_id("edit"), 5);
  EXPECT_EQ(get_gui_behaviour(6)->getBhvNameSlow(), std::string("edit+slider")) << "the others keep their places";

  TestBehaviour replacement;
  // The name still owns id 5 while its slot is empty, so a new instance is accepted there, unlike
  // in the test above where the slot was occupied.
  EXPECT_EQ(register_test_behaviour("edit", &replacement), 5);
  EXPECT_EQ(get_gui_behaviour(5), &replacement);
}

TEST_F(Registry, ShutdownRestartsIdsAtZero)
{
  register_all_std_behaviours();
  register_all_std_effects();
  // Shutdown drops the names together with the instances, whereas unregistering one behaviour
  // keeps its name and id. That is why "menu" can become id 0 below.
  shutdown_gui_behaviours();
  shutdown_gui_effects();
  EXPECT_EQ(get_gui_behaviour(0), nullptr);
  EXPECT_EQ(get_gui_behaviour_id("menu"), 0);
  EXPECT_EQ(IEffect::getEffectNameId("fade"), -1);
  register_all_std_behaviours();
  EXPECT_EQ(get_gui_behaviour_id("accesskey"), 1) << "\"menu\" was added first this time";
  EXPECT_EQ(get_gui_behaviour(0)->getBhvNameSlow(), std::string("menu"));
}

// Ids follow the order of addition whatever the sorted place, on both sides of the linear/bisection limit.
TEST_F(Registry, IdsFollowAdditionOrderNotSortOrder)
{
  // The names are chosen so that order of addition and alphabetical order differ: "zeta" is added
  // first and gets id 0 although it sorts last.
  const std::vector<std::vector<std::string>> tables = {
    {"zeta", "alpha", "mid"},
    {"delta", "charlie", "bravo", "alpha"},
    {"e", "d", "c", "b", "a"},
  };
  for (const auto &names : tables)
  {
    reset_test_registries();
    std::vector<std::string> many = names;
    // The extra names apply to the five-name table, giving tables of 3, 4 and 65 names. They run
    // from "name59" down to "name0", so they too are added out of sorted order.
    for (int i = 0; i < 60 && names.size() == 5; i++)
      many.push_back("name" + std::to_string(59 - i));
    for (size_t i = 0; i < many.size(); i++)
      ASSERT_EQ(get_gui_behaviour_id(many[i].c_str()), (int)i) << many[i];
    for (size_t i = 0; i < many.size(); i++)
    {
      std::string upper = many[i];
      for (char &c : upper)
        c = (char)toupper((unsigned char)c);
      // Finding by the upper-case spelling has to give the id from the order of addition, and the
      // next check shows that the stored spelling is unchanged.
      EXPECT_EQ(IBehaviour::getBhvNameId(upper.c_str()), (int)i) << upper;
      EXPECT_STREQ(get_behaviour_name_slow((int)i), many[i].c_str());
    }
    // These miss in different places: "0" sorts before the first name, "zzzz" after the last, and
    // "name" is a prefix of sixty entries in the large table, which must not count as a match.
    for (const char *outside : {"", "0", "zzzz", "name"})
      EXPECT_EQ(IBehaviour::getBhvNameId(outside), -1) << outside << " in a table of " << many.size();
  }
}

// A factory with scripted answers. init() binds the listed names in order and writes each id
// through the paired pointer, so the ints must outlive the call; createElem() builds for the
// single type id in makes and returns null for others, which lets the caller try another factory.
struct CountingFactory final : IRenderElemFactory
{
  std::vector<std::pair<const char *, int *>> names;
  int makes = -1; // type id this factory builds
  int inits = 0, created = 0;
  std::vector<IRenderElem *> *made = nullptr;
  void init() override
  {
    inits++;
    for (auto &n : names)
      *n.second = addReNameId(n.first);
  }
  IRenderElem *createElem(int type_id) override
  {
    if (type_id != makes)
      return nullptr;
    IRenderElem *re = new IRenderElem;
    // The pointer is recorded so that the fixture can free the element; made has to be set before
    // this factory builds anything.
    made->push_back(re);
    created++;
    return re;
  }
};

struct ElemRegistry : Registry
{
  std::vector<IRenderElem *> made;
  void TearDown() override
  {
    for (IRenderElem *re : made)
    {
      // A new element starts with a count of 0. Raising it to 1 and dropping it back to 0 makes
      // the element delete itself, and this happens before the registries are reset.
      re->addRef();
      re->delRef();
    }
    Registry::TearDown();
  }
};

TEST_F(ElemRegistry, NullNameIsRootAndUnknownNamesAreLoggedOnceAndGiveRoot)
{
  EXPECT_EQ(get_gui_rendelem_type(nullptr), -1) << "no root bound yet";
  int root = -1, text = -1;
  CountingFactory f;
  // "root" is listed second on purpose: its id is 1, so a fallback that simply returned 0 would
  // give "text" and fail the checks below.
  f.names = {{"text", &text}, {"root", &root}};
  f.made = &made;
  add_rendelem_creator_factory(&f);
  EXPECT_EQ(text, 0);
  EXPECT_EQ(root, 1);
  EXPECT_EQ(get_gui_rendelem_type(nullptr), root);
  EXPECT_EQ(get_gui_rendelem_type("TEXT"), text);

  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  hooks.install();
  EXPECT_EQ(get_gui_rendelem_type("txet"), root);
  // The repeat differs in case and still adds no second line, so bad names are remembered without
  // regard to case, and the message keeps the first spelling.
  EXPECT_EQ(get_gui_rendelem_type("TXET"), root);
  EXPECT_EQ(get_gui_rendelem_type("other"), root);
  hooks.restore();
  EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "not exist element: 'txet'"), 1) << "one line per bad name";
  EXPECT_EQ(vesta_test::CheckCapture::logsWith(LOGLEVEL_ERR, "not exist element: 'other'"), 1);
  EXPECT_EQ(IRenderElemFactory::getReNameId("txet"), -1) << "a bad name is not bound";
}

TEST_F(ElemRegistry, FactoryAddedTwiceIsInitialisedOnce)
{
  int a = -1;
  CountingFactory f;
  f.names = {{"a", &a}};
  f.made = &made;
  add_rendelem_creator_factory(&f);
  add_rendelem_creator_factory(&f);
  EXPECT_EQ(f.inits, 1);
}

TEST_F(ElemRegistry, LastAddedFactoryIsAskedFirst)
{
  int ids[4] = {-1, -1, -1, -1};
  CountingFactory first, second;
  // Names are bound in this order, so "three" gets id 3, the id both factories are set to build.
  // The second factory binds no names and is still asked, because creation goes by id.
  first.names = {{"root", &ids[0]}, {"b", &ids[1]}, {"c", &ids[2]}, {"three", &ids[3]}};
  first.makes = second.makes = 3;
  first.made = second.made = &made;
  add_rendelem_creator_factory(&first);
  add_rendelem_creator_factory(&second);
  ASSERT_EQ(ids[3], 3);
  ASSERT_NE(create_gui_rendelem(3), nullptr);
  EXPECT_EQ(second.created, 1) << "the factory added last wins";
  EXPECT_EQ(first.created, 0);
  // When the last one makes nothing for the id, the earlier one is asked.
  second.makes = -1;
  ASSERT_NE(create_gui_rendelem(3), nullptr);
  EXPECT_EQ(first.created, 1);
  EXPECT_EQ(second.created, 1);
}

TEST_F(ElemRegistry, NoElementForAnIdIsLoggedAndGivesNull)
{
  int root = -1, box = -1;
  CountingFactory f;
  f.names = {{"root", &root}, {"box", &box}};
  f.made = &made;
  add_rendelem_creator_factory(&f);
  LogCapture logs;
  EXPECT_EQ(create_gui_rendelem(box), nullptr);
  // The factory's makes is -1, so it would build an element if asked for type -1. The null result
  // shows that it is not asked with that id.
  EXPECT_EQ(create_gui_rendelem(-1), nullptr);
  int debug_lines = 0;
  for (const LogCapture::Line &l : logs.all())
    debug_lines += l.tag == LOGLEVEL_DEBUG && l.text == "can't create GUI control element: box";
  EXPECT_EQ(debug_lines, 1);
  // Both failed calls log a line with this prefix, and just one of them names "box".
  EXPECT_EQ(logs.countPrefix("can't create GUI control element: "), 2);
}

TEST_F(ElemRegistry, CreatingWithoutAnyFactoryIsFatal)
{
  vesta_test::CheckCaptureHooks hooks;
  vesta_test::CheckCapture::clear();
  // With the hooks installed a fatal report is recorded and the call returns, so the null result
  // and the message can both be checked.
  hooks.install();
  IRenderElem *re = create_gui_rendelem(0);
  hooks.restore();
  EXPECT_EQ(re, nullptr);
  EXPECT_TRUE(vesta_test::CheckCapture::fatalContains(
    "can't create GUI control element: use add_create_gui_factory(...) before"));
}

struct NamedEffect final : TestEffect
{
  int start(Object *, bool) override { return START_OK; }
  int act(Object *, int, int) override { return 0; }
  void stop(Object *, int) override {}
};

TEST_F(Registry, EffectLookupsAndMessages)
{
  register_all_std_effects();
  // Capturing starts after registration, because the check for "none" demands that no line at all
  // was logged.
  LogCapture logs;
  for (const char *none : {"none", "NONE", "None"})
    EXPECT_EQ(get_gui_effect_id(none), -1) << none;
  EXPECT_TRUE(logs.all().empty()) << "\"none\" is silent";
  EXPECT_EQ(get_gui_effect_id(nullptr), -1);
  EXPECT_EQ(get_gui_effect_id("sparkle"), -1);
  int errors = 0;
  for (const LogCapture::Line &l : logs.all())
    errors += l.tag == LOGLEVEL_ERR && l.text == "can't find effect: <sparkle>";
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(IEffect::getEffectNameId("sparkle"), -1) << "the effect lookup finds only";
  EXPECT_EQ(get_gui_effect_id("FADE"), 0);

  NamedEffect second;
  IEffect *fade = get_gui_effect(0);
  EXPECT_EQ(register_test_effect("Fade", &second), 0);
  EXPECT_EQ(get_gui_effect(0), fade) << "a second instance under a bound name is refused";
  EXPECT_EQ(second.getEffectId(), -1);
  // The refusal left this instance unbound, so it can still be registered under another name. Id 7
  // also proves that the failed lookups of "none" and "sparkle" used up no ids.
  EXPECT_EQ(register_test_effect("glow", &second), 7);
  EXPECT_EQ(get_gui_effect(7), &second);
}
} // namespace
