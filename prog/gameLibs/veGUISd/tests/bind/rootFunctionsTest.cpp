// The property-id constants, the table "vegui_propid" and the root functions of the gamepad cursor and of
// the under-window state, on a real scene.
#include "guiSdEnv.h"

#include <veGUI/gamepadCursor.h>
#include <veGUI/propNames.h>

#include <map>

using namespace gui_sd_test;

namespace
{
const char SCENE[] = R"(
box{ id:t="a" }
box{ id:t="b" }
)";

// The ids without a constant.
const std::set<int> GAPS = {34, 38, 53, 57, 58, 66, 69, 70, 78, 82, 83, 103, 104, 106, 129, 133, 152, 183, 184};

// Walks the VM's const table and returns the entries whose names start with "VEGUI_PROPID_" (13
// characters), keyed by name. Keying by name lets the caller see two names that share one id,
// which a set of ids alone would hide.
std::map<std::string, SDInteger> script_constants()
{
  std::map<std::string, SDInteger> out;
  HSDORADIVVM v = binddravik::get_vm();
  SDInteger top = sd_gettop(v);
  sd_pushconsttable(v);
  // The null is the start value of the iterator. sd_next replaces it and pushes key and value, so
  // the table sits at -2 before the call, and the key at -2 and the value at -1 after it.
  sd_pushnull(v);
  while (SD_SUCCEEDED(sd_next(v, -2)))
  {
    const SDChar *k = nullptr;
    SDInteger n = 0;
    // The type is checked before the string is read, since a const table may hold other kinds of
    // keys. k stays null unless the read succeeds, and strncmp is reached only after that.
    if (sd_gettype(v, -2) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, -2, &k)) && strncmp(k, "VEGUI_PROPID_", 13) == 0)
    {
      EXPECT_EQ(sd_gettype(v, -1), OT_INTEGER) << k;
      sd_getinteger(v, -1, &n);
      out[k] = n;
    }
    // Drops key and value but leaves the iterator on top, where the next sd_next expects it. One
    // pop more or less would break the -2 index of the loop.
    sd_pop(v, 2);
  }
  // Removes the iterator and the const table together, so the VM stack is as deep as on entry.
  sd_settop(v, top);
  return out;
}

// fake_lookup has no parameter for a context, so the test hands it the scene through this
// variable. The pointer does not own the scene and is good only as long as the World that holds
// it.
ObjScene *lookup_scene = nullptr;
// Stands for the scripted scene host: the integer 7 is its scene handle, 8 a handle without a scene.
bool fake_lookup(HSDORADIVVM v, SDInteger idx, ObjScene *&scene)
{
  SDInteger n = 0;
  if (sd_gettype(v, idx) != OT_INTEGER || SD_FAILED(sd_getinteger(v, idx, &n)) || (n != 7 && n != 8))
    return false;
  // Returning true with a null scene means "a host, but nothing loaded", which callers accept.
  // Returning false above means "not a scene host", which they report as a bad argument.
  scene = n == 7 ? lookup_scene : nullptr;
  return true;
}
} // namespace

// The ids 0 to 190 are 191 numbers, and GAPS takes out 19 of them, which leaves the 172 of the
// name. Adding or removing a constant means changing the count and the gap list together.
TEST_F(BindFixture, The172ConstantsAreTheIdsUpTo190WithoutTheGaps)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  std::map<std::string, SDInteger> c = script_constants();
  // The map counts names while the set below counts distinct ids. Both must come to 172, so two
  // names for one id would fail here or in the set comparison.
  EXPECT_EQ(c.size(), 172u);
  std::set<SDInteger> ids;
  for (auto &[name, id] : c)
    ids.insert(id);
  std::set<SDInteger> expected;
  for (int id = 0; id <= 190; id++)
    if (!GAPS.count(id))
      expected.insert(id);
  EXPECT_EQ(ids, expected) << "each exported id once";

  // names from the veGUI constants, a few of them spelt out
  const std::pair<const char *, int> spot[] = {{"VEGUI_PROPID_TAG", 0}, {"VEGUI_PROPID_TEXT", 33},
    {"VEGUI_PROPID_FONT", 35}, {"VEGUI_PROPID_STR_PARE", 54}, {"VEGUI_PROPID_FG_ROTATION", 67},
    {"VEGUI_PROPID_TIMEOUT", 105}, {"VEGUI_PROPID_PASS_SMB", 130}, {"VEGUI_PROPID_EFFECT_ACT_TIME", 153},
    {"VEGUI_PROPID_3POINT_SIZE", 182}, {"VEGUI_PROPID_SPRING_X", 185}, {"VEGUI_PROPID_TEXT_SIZE_Y", 190}};
  // The fallback -1000 lies outside the id range, so a missing name fails clearly. Without the
  // count check, operator[] would insert a 0, which is the valid id of VEGUI_PROPID_TAG.
  for (auto &[name, id] : spot)
    EXPECT_EQ(c.count(name) ? c[name] : -1000, id) << name;
  for (const char *none : {"VEGUI_PROPID_EDITBOX_HINT", "VEGUI_PROPID_FONT_PIXHT", "VEGUI_PROPID_IS_ACTIVE",
         "VEGUI_PROPID_SKIP_NAVIGATION", "VEGUI_PROPID_LAST_WIDTH"})
    EXPECT_EQ(c.count(none), 0u) << none;
  // scripts compile them as constants
  EXPECT_EQ(w.eval("VEGUI_PROPID_TEXT_SIZE_X + VEGUI_PROPID_ID"), "190");
}

TEST_F(BindFixture, PropertyNameTableAddsAndFindsNames)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  // Id 34 is one of the GAPS: the name table knows the property although no constant is exported
  // for it. The next line shows that letter case does not matter.
  EXPECT_EQ(w.eval("vegui_propid.get_name_id(\"edit-hint\")"), "34");
  EXPECT_EQ(w.eval("vegui_propid.get_name_id(\"Edit-HINT\")"), "34");
  EXPECT_EQ(w.eval("vegui_propid.get_name_id(\"no-such-prop-x\")"), "-1");
  // The lookup that gives -1 has to come before this call, because adding registers the name. The
  // id is then compared with the native get_prop_name_id, which shows that script and native code
  // share one table.
  std::string added = w.eval("vegui_propid.add_name_id(\"no-such-prop-x\")");
  EXPECT_EQ(added, std::to_string(get_prop_name_id("no-such-prop-x")));
  // New names get ids from PROPID_FIRST_FREE upwards, so they cannot collide with the built-in
  // ones.
  EXPECT_GE(std::stoi(added), int(PROPID_FIRST_FREE));
  EXPECT_EQ(w.eval("vegui_propid.get_name_id(\"no-such-prop-x\")"), added);
  EXPECT_EQ(w.eval("vegui_propid.add_name_id(\"text\")"), "33") << "a known name keeps its id";
  for (const char *bad : {"vegui_propid.get_name_id(3)", "vegui_propid.add_name_id(null)", "vegui_propid.get_name_id()"})
    EXPECT_EQ(w.eval(bad), "error: Incorrect function argument") << bad;
}

TEST_F(BindFixture, GamepadCursorFlagsTakeTheTruthOfNullBoolIntAndFloat)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  // These are references to static members of the controller, so assigning to them changes state
  // that outlives the World. The old values are saved here and put back at the end.
  bool &dirpad = GamepadCursorController::isDirPadProcessed;
  bool &mouse = GamepadCursorController::canControlMouse;
  const bool savedDirpad = dirpad, savedMouse = mouse;
  struct Row
  {
    const char *arg;
    bool value;
  } rows[] = {{"true", true}, {"null", false}, {"1", true}, {"0", false}, {"0.5", true}, {"0.0", false}, {"false", false}};
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.arg);
    // Both flags start at the opposite of the expected value, so a call that does nothing fails
    // the row instead of passing by luck.
    dirpad = !r.value, mouse = !r.value;
    EXPECT_EQ(w.run(std::string("set_dirpad_event_processed(") + r.arg + ")"), "ok");
    EXPECT_EQ(w.run(std::string("enable_dirpad_control_mouse(") + r.arg + ")"), "ok");
    EXPECT_EQ(dirpad, r.value);
    EXPECT_EQ(mouse, r.value);
    EXPECT_EQ(w.run(std::string("set_vegui_mouse_last_time_used(") + r.arg + ")"), "ok");
    // Reads the flag back through script, and the next line reads the controller member, so setter
    // and getter are shown to use the same state.
    EXPECT_EQ(w.eval("is_mouse_last_time_used()"), r.value ? "true" : "false");
    EXPECT_EQ(ObjScene::getGamepadCursorController()->mouseLastUsed, r.value);
  }
  for (const char *bad : {"set_dirpad_event_processed(\"yes\")", "enable_dirpad_control_mouse([])",
         "set_vegui_mouse_last_time_used({})", "set_dirpad_event_processed()"})
    EXPECT_EQ(w.run(bad), "error: Incorrect function argument") << bad;
  // Here the member is set from native code after the last row left it false, so the getter must
  // read it live rather than repeat what a script last stored.
  ObjScene::getGamepadCursorController()->mouseLastUsed = true;
  EXPECT_EQ(w.eval("is_mouse_last_time_used()"), "true");
  dirpad = savedDirpad, mouse = savedMouse;
}

TEST_F(BindFixture, UnderWindowFunctionsTakeNullOrAScriptedScene)
{
  World w(SCENE);
  ASSERT_TRUE(w.ok);
  Object *a = w.h.byId("a");
  // The lookup hook is global, so the previous one is kept and put back after both rounds.
  auto prev = scripted_gui_scene_lookup;
  for (bool withHost : {false, true})
  {
    SCOPED_TRACE(withHost ? "with a scripted scene host" : "without one");
    scripted_gui_scene_lookup = withHost ? fake_lookup : nullptr;
    lookup_scene = w.h.scene.get();
    // Raised again in each round, so that the null calls below have something they could wrongly
    // clear.
    a->stProps.stFlags2 |= OBJFLAG2_UNDER_WINDOW;
    EXPECT_EQ(w.run("update_objects_under_windows_state(null)"), "ok");
    EXPECT_EQ(w.run("clear_objects_under_windows(null)"), "ok");
    EXPECT_TRUE(a->isUnderWindow()) << "null does nothing";
    w.bind("obj", "a");
    for (const char *bad : {"clear_objects_under_windows(5)", "clear_objects_under_windows(obj)",
           "update_objects_under_windows_state(\"s\")", "update_objects_under_windows_state()"})
      EXPECT_EQ(w.run(bad), "error: Incorrect function argument") << bad;
    // The integer 7 counts as a scene only while fake_lookup is installed. In the round without a
    // host it is refused like any other integer, and the flag checked next stays set.
    EXPECT_EQ(w.run("clear_objects_under_windows(7)"), withHost ? "ok" : "error: Incorrect function argument");
    EXPECT_EQ(a->isUnderWindow(), !withHost);
    if (withHost)
    {
      EXPECT_EQ(w.run("clear_objects_under_windows(8)"), "ok") << "a scene without a veGUI scene does nothing";
      EXPECT_EQ(w.run("update_objects_under_windows_state(7)"), "ok");
      EXPECT_EQ(w.run("update_objects_under_windows_state(8)"), "ok");
    }
  }
  scripted_gui_scene_lookup = prev;
}
