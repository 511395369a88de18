// Content operations of the scripted scene host keep the handler records in step with the tree; the script
// class, its constants, configuration view and root functions; the owner paths of the object class.
#include "sgsEnv.h"

#include <veGUI/gamepadCursor.h>

namespace sgs_test
{
namespace
{
// Joins the ids of the direct children in tree order, for example "o1,o2,n1", with "?" for a child
// without an id. Grandchildren are left out, and no children give an empty string.
std::string child_ids(Object *o)
{
  std::string s;
  for (Object *c : o->children)
  {
    const char *id = c->props.getProp(PROPID_ID);
    s += std::string(s.empty() ? "" : ",") + (id ? id : "?");
  }
  return s;
}

TEST_F(SgsFixture, ObjectsById)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  // An empty or null id means the root and reports nothing.
  EXPECT_EQ(host()->getObjectById(""), host()->scene->root);
  EXPECT_EQ(host()->getObjectById(nullptr), host()->scene->root);
  EXPECT_EQ(host()->getObjectById("a"), byId("a"));
  EXPECT_EQ(host()->getObjectById("zz"), nullptr);
  // The hook holds one line after four lookups, so the unknown id alone is reported, besides
  // giving null.
  EXPECT_EQ(hook_texts, Lines{"Object with id = 'zz' not found"});
}

TEST_F(SgsFixture, CreateElements)
{
  ASSERT_TRUE(load("box{ id:t=\"p\" }"));
  // The properties at the top level of the file go to the created element itself, and the nested
  // box becomes its child. Each copy therefore brings two handlers, f1 on itself and f0 on its
  // child.
  std::string item = file("item.blk", "id:t=\"it\"\non_click:t=\"f1\"\nbox{ id:t=\"inner\" on_click:t=\"f0\" }\n");
  SdoradivVM::GetRootTable()->SetValue("item", item.c_str());
  // A count of 0 gives null and leaves the parent empty, without an error: the hook list checked
  // below starts with the missing file of the later call.
  EXPECT_EQ(eval("S.createMultiElementsByObject(S.p, item, \"box\", 0, H)"), "null");
  EXPECT_EQ(byId("p")->children.size(), 0);
  EXPECT_EQ(eval("S.createMultiElementsByObject(S.p, \"/nonexistent.blk\", \"box\", 2, H)"), "null");
  EXPECT_EQ(eval("S.createElementByObject(null, item, \"box\", H)"), "null");
  EXPECT_EQ(eval("S.createElement(null, \"box\", H)"), "null");
  EXPECT_EQ(hook_texts, (Lines{"Failed to load '/nonexistent.blk'", "Bad parent for createElementByObject",
                           "Bad parent for createElement"}));
  clearLog();
  // The "<-" makes "last" a root slot, so the separate script run by the next eval can still see
  // it. A local would be gone by then.
  ASSERT_EQ(run("last <- S.createMultiElementsByObject(S.p, item, \"box\", 3, H)"), "ok");
  Object *p = byId("p");
  ASSERT_EQ(p->children.size(), 3);
  EXPECT_EQ(eval("last.getParent().isEqual(S.p) && last.isEqual(S.p.getChild(2))"), "true");
  EXPECT_EQ(host()->handlerCount(), 6) << "each copy and its child";
  // The third copy is clicked first, then the child of the second copy. f1 takes the object and f0
  // takes nothing, hence the log "f1:obj:it|f0".
  EXPECT_TRUE(host()->onGuiEvent(EVENT_CLICK, p->children[2], nullptr, INITIALIZER_INPUT));
  EXPECT_TRUE(host()->onGuiEvent(EVENT_CLICK, p->children[1]->children[0], nullptr, INITIALIZER_INPUT));
  EXPECT_EQ(log(), "f1:obj:it|f0");
  ASSERT_EQ(run("S.createElement(S.p, \"label\", H)"), "ok");
  EXPECT_EQ(p->children.size(), 4);
  EXPECT_EQ(host()->handlerCount(), 6) << "no properties, no handlers";
}

TEST_F(SgsFixture, AppendAndPrependBindTheNewChildrenOnly)
{
  // Loading with null as the table binds nothing, not even f0 on o1. The handler counts below
  // therefore start from 0 and grow only through the append and prepend calls.
  ASSERT_TRUE(load("box{ id:t=\"p\" box{ id:t=\"o1\" on_click:t=\"f0\" } box{ id:t=\"o2\" } }", "null"));
  EXPECT_EQ(host()->handlerCount(), 0);
  // The quotes are escaped twice: C++ turns the sequence into a backslash and a quote, and the
  // script's own string literal then turns that into a plain quote inside the markup.
  const char *three = "box{ id:t=\\\"n1\\\" on_click:t=\\\"f1\\\" } box{ id:t=\\\"n2\\\" on_click:t=\\\"f1\\\" } "
                      "box{ id:t=\\\"n3\\\" on_click:t=\\\"f1\\\" }";
  ASSERT_EQ(run(std::string("S.appendWithBlk(\"p\", \"") + three + "\", H)"), "ok");
  EXPECT_EQ(child_ids(byId("p")), "o1,o2,n1,n2,n3");
  EXPECT_EQ(host()->handlerCount(), 3) << "o1 is an old child: not bound";
  const char *other = "box{ id:t=\\\"m1\\\" on_click:t=\\\"f1\\\" } box{ id:t=\\\"m2\\\" } "
                      "box{ id:t=\\\"m3\\\" on_click:t=\\\"f1\\\" }";
  // The parent is given as a handle here and as an id string in the call above; both forms work.
  // The new children go in front as a block and keep their own order.
  ASSERT_EQ(run(std::string("S.prependWithBlk(S.p, \"") + other + "\", H)"), "ok");
  EXPECT_EQ(child_ids(byId("p")), "m1,m2,m3,o1,o2,n1,n2,n3");
  // Only m1 and m3 carry on_click, so the count goes from 3 to 5.
  EXPECT_EQ(host()->handlerCount(), 5);
  ASSERT_EQ(run(std::string("S.appendWithBlk(S.p, \"") + other + "\")"), "ok");
  EXPECT_EQ(host()->handlerCount(), 5) << "without a table nothing is bound";
  // The number 5 is neither an id nor a handle. The script call still completes, and the failure
  // shows up only as text in the error hook.
  ASSERT_EQ(run("S.appendWithBlk(5, \"box{}\")"), "ok");
  EXPECT_EQ(hook_texts, Lines{"SdoradivError: can't get gui object"});
}

// The handlers of the container go together with those of its old children, so replacing the
// content of an object also ends its own bindings.
TEST_F(SgsFixture, ReplaceContentFreesTheObjectsOwnHandlers)
{
  ASSERT_TRUE(load("box{ id:t=\"p\" on_click:t=\"f0\" box{ id:t=\"c\" on_click:t=\"f0\" } }"));
  EXPECT_EQ(host()->handlerCount(), 2);
  ASSERT_EQ(run("S.replaceContentFromText(\"p\", \"box{ id:t=\\\"n\\\" }\", 20, null)"), "ok");
  // Both records are gone: the one of the deleted child c and the one of p, which itself stays in
  // the tree. The click on p below finds no handler.
  EXPECT_EQ(host()->handlerCount(), 0);
  EXPECT_EQ(child_ids(byId("p")), "n");
  EXPECT_FALSE(fire(EVENT_CLICK, "p"));
  std::string f = file("r.blk", "box{ id:t=\"r1\" on_click:t=\"f1\" }\n");
  // With a table given, the new child r1 is bound. p gets no record back, as the count of 0 after
  // the next replacement also fits.
  ASSERT_EQ(run("S.replaceContent(S.p, \"" + f + "\", H)"), "ok");
  EXPECT_EQ(child_ids(byId("p")), "r1");
  EXPECT_TRUE(fire(EVENT_CLICK, "r1"));
  // No table is passed, so the same content comes back without handlers. r1 still exists but its
  // on_click is not bound.
  ASSERT_EQ(run("local b = DataBlock(); b.load(\"" + f + "\"); S.replaceContentFromDataBlock(S.p, b)"), "ok");
  EXPECT_EQ(host()->handlerCount(), 0);
  // The unclosed brace makes the parse fail. Like the missing file on the next line, it is
  // reported through the hook while the script call itself returns normally.
  ASSERT_EQ(run("S.replaceContentFromText(S.p, \"box{\", 4, H)"), "ok");
  ASSERT_EQ(run("S.replaceContent(S.p, \"/nonexistent.blk\", H)"), "ok");
  EXPECT_EQ(hook_texts, (Lines{"replaceContent: Failed to load blk from text.", "Failed to load '/nonexistent.blk'"}));
  EXPECT_EQ(child_ids(byId("p")), "r1") << "a failed load changes nothing";
}

TEST_F(SgsFixture, DestroyAndDeleteObjects)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" on_click:t=\"f0\" box{ id:t=\"a1\" on_click:t=\"f0\" } } box{ id:t=\"b\" on_click:t=\"f0\" }"));
  // The raw pointer is kept on purpose to be used after the object is gone. It may be compared
  // from then on, but not dereferenced.
  Object *a = byId("a");
  // The first call deletes the object, so the handle in "o" is already dead when the second call
  // converts its argument. That raises a script error, unlike a failed load, which goes to the
  // hook.
  ASSERT_EQ(run("local o = S.a; S.destroyElement(o); S.destroyElement(o)"), "error: trying to use deleted gui object")
    << "a gone object is refused as an argument";
  hook_texts.clear();
  CheckCapture::clear();
  // Three objects were bound. Those of "a" and its child "a1" went with the deletion, and the one
  // of "b" remains.
  EXPECT_EQ(host()->handlerCount(), 1);
  host()->destroyElement(a); // a dead pointer from native code: not in the scene, nothing happens
  // The list mixes a live object with the dead pointer, in that order. The live one must be
  // deleted with its handler and the dead one skipped.
  Tab<Object *> list;
  list.push_back(byId("b"));
  list.push_back(a);
  host()->deleteObjectsFromScene(list);
  EXPECT_EQ(byId("b"), nullptr);
  EXPECT_EQ(host()->handlerCount(), 0);
}

TEST_F(SgsFixture, ModalAndQueries)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  // There is no enclosing box in the file, so id and on_click belong to the modal element that
  // loadModal creates. That is why the returned handle shows as "obj:dlg".
  std::string m = file("m.blk", "id:t=\"dlg\"\non_click:t=\"f1\"\n");
  EXPECT_EQ(eval("S.hasModalObject()"), "false");
  EXPECT_EQ(eval("S.loadModal(\"\", \"" + m + "\", \"box\", H)"), "obj:dlg");
  EXPECT_EQ(eval("S.hasModalObject()"), "true");
  // The handler came from the table passed to loadModal, so the modal content is bound like that
  // of a normal load.
  EXPECT_TRUE(fire(EVENT_CLICK, "dlg"));
  EXPECT_EQ(eval("S.getRoot().isEqual(S.a.getParent())"), "true");
  EXPECT_EQ(eval("S.getSelectedObject()"), "null");
  EXPECT_EQ(eval("S.isEqual(S)"), "true");
  // A second host made from script has the same class, so equality must compare the instances and
  // not their type.
  EXPECT_EQ(eval("S.isEqual(ScriptedGuiScene())"), "false");
  EXPECT_EQ(eval("S.isInAct()"), "false");
}

TEST_F(SgsFixture, GetAndDivide)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  // A member that the class does not have is looked up as an object id, and division by a string
  // does the same.
  EXPECT_EQ(eval("S.a"), "obj:a");
  EXPECT_EQ(eval("S / \"a\""), "obj:a");
  // The name "rawget" finds no member here and is treated as an id that no object has. "getclass"
  // on the next line does resolve to a method.
  EXPECT_EQ(eval("S.rawget"), "null");
  EXPECT_EQ(eval("S.getclass() == ScriptedGuiScene"), "true");
  EXPECT_EQ(eval("S.nothing"), "null");
  // Member access and division stay silent for an unknown id, while getObjectById reports one to
  // the hook.
  EXPECT_TRUE(hook_texts.empty()) << "a missing object is no error";
}

TEST_F(SgsFixture, ArgumentRulesAndThisChecks)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" }"));
  for (const char *arg : {"0", "null", "false"})
  {
    // The cursor is switched on before each row, so a call that ignored its argument would be
    // noticed.
    host()->scene->showCursor(true);
    EXPECT_EQ(run(std::string("S.showCursor(") + arg + ")"), "ok");
    EXPECT_FALSE(host()->scene->isShowCursor()) << arg;
  }
  // A string is refused even though it would count as true in a condition. The accepted arguments
  // above are an integer, null and a bool.
  EXPECT_EQ(run("S.showCursor(\"yes\")"), "error: Incorrect function argument");
  EXPECT_EQ(run("S.showCursor()"), "error: Incorrect function argument");
  // a member given another class's instance as `this` must not take its memory for a host
  EXPECT_EQ(run("S.showCursor.call(S.a, true)"), "error: GetInstance: Invalid argument type");
  EXPECT_EQ(run("S.closeScene.call({})"), "error: GetInstance: Invalid argument type");
  EXPECT_EQ(run("S.getRoot.call(S.a)"), "error: GetInstance: Invalid argument type");
  EXPECT_EQ(run("S.appendWithBlk.call(S.a, \"a\", \"box{}\")"), "error: GetInstance: Invalid argument type");
  EXPECT_EQ(run("S.loadSceneFromDataBlock.call(S.a, null, null)"), "error: GetInstance: Invalid argument type");
  // None of the refused calls got as far as changing the tree, which still holds the one loaded
  // box.
  EXPECT_EQ(host()->scene->root->children.size(), 1);
}

TEST_F(SgsFixture, UnderWindowFunctionsTakeTheHostsScene)
{
  ASSERT_TRUE(load("box{ id:t=\"a\" size:t=\"10, 10\" }"));
  ObjScene &s = *host()->scene;
  // The order matters: the object is laid out first, then createElems gives it elements, then
  // markChanged makes the second beforeRender work on the changed state. Rendering comes last, and
  // without it the functions below would have no drawn object to look at.
  s.act(0.01f);
  s.beforeRender();
  SceneHarness::createElems(s.root);
  s.markChanged();
  s.beforeRender();
  s.render(); // the drawn objects are the ones these functions look at
  Object *a = byId("a");
  a->stProps.stFlags2 |= OBJFLAG2_UNDER_WINDOW;
  EXPECT_EQ(run("clear_objects_under_windows(5)"), "error: Incorrect function argument");
  EXPECT_TRUE(a->isUnderWindow());
  // The host object itself is the argument, so the real lookup resolves it to its scene. The
  // refused call before it left the flag set.
  EXPECT_EQ(run("clear_objects_under_windows(S)"), "ok");
  EXPECT_FALSE(a->isUnderWindow());
  EXPECT_EQ(run("update_objects_under_windows_state(S)"), "ok");
}

TEST_F(SgsFixture, ConstantsConfigAndRootFunctions)
{
  EXPECT_EQ(eval("[INITIALIZER_UNKNOWN, INITIALIZER_INPUT, INITIALIZER_INTERNAL_EVENT, INITIALIZER_INIT]"), "[0,1,2,3]");
  EXPECT_EQ(run("INITIALIZER_INPUT = 5"), "error: setVar(): Cannot write to constant: INITIALIZER_INPUT");
  EXPECT_EQ(eval("INITIALIZER_INPUT"), "1") << "a constant keeps its value";
  // The configuration is static and shared by all scenes, so the test must put back what it
  // changes.
  ObjScene::Config saved = ObjScene::config;
  // eval places its text inside a call to fmt(), where a statement cannot stand. The function
  // called on the spot gives room for a local variable.
  EXPECT_EQ(eval("(function() { local c = S.getSceneConfig(); return [c.gamepadCursorNonLin, c.gamepadCursorSpeed, "
                 "c.gamepadCursorAxisV, c.joystickScrollAxisH, c.joystickScrollAxisV] })()"),
    "[2.5,1,1,2,3]");
  // Each assignment fetches the configuration anew, and both values arrive in the static one. The
  // returned object is thus a view of the native data and not a copy.
  ASSERT_EQ(run("S.getSceneConfig().gamepadCursorSpeed = 2.0; S.getSceneConfig().joystickScrollAxisV = 7"), "ok");
  EXPECT_EQ(ObjScene::config.gamepadCursorSpeed, 2.0f);
  // The script name joystickScrollAxisV stands for the native field gamepadCursorAxisV2, so the
  // two names must not be matched by spelling.
  EXPECT_EQ(ObjScene::config.gamepadCursorAxisV2, 7);
  ObjScene::config = saved;

  EXPECT_EQ(eval("get_vegui_pre_include_css_str()"), "");
  ASSERT_EQ(run("set_vegui_pre_include_css_str(\"box{}\"); set_vegui_post_include_css_str(\"a{}\")"), "ok");
  EXPECT_EQ(eval("get_vegui_pre_include_css_str() + get_vegui_post_include_css_str()"), "box{}a{}");
  // Setting an empty string clears the native pointer to null, and the getter turns null back into
  // an empty string. Scripts therefore do not see a null here.
  ASSERT_EQ(run("set_vegui_pre_include_css_str(\"\"); set_vegui_post_include_css_str(\"\")"), "ok");
  EXPECT_EQ(eval("get_vegui_pre_include_css_str()"), "");
  EXPECT_EQ(ObjScene::preIncludeCssString, nullptr);
  ASSERT_EQ(run("set_vegui_pre_include_css(\"x.css\"); set_vegui_pre_include_css(\"\")"), "ok");
  EXPECT_EQ(ObjScene::preIncludeCssFname, nullptr);

  // the platform reports no scale (-1)
  EXPECT_EQ(eval("display_scale()"), "1");
  // An unknown scale is replaced by 1 in display_scale(), so this function is how a script can
  // tell a real 1 from a missing value.
  EXPECT_EQ(eval("is_display_scale_available()"), "false");
  EXPECT_EQ(eval("get_vegui_mouse_cursor_pos().len()"), "2");
  EXPECT_EQ(eval("get_vegui_mouse_cursor_pos_RC().len()"), "2");
  EXPECT_EQ(eval("typeof screen_width()"), "float");

  // The flag is static, so it is restored after the script has changed it.
  bool hover = ObjScene::isShortcutOnHover;
  ASSERT_EQ(run("S.setIsShortcutOnHover(false)"), "ok");
  EXPECT_EQ(eval("S.getIsShortcutOnHover()"), "false");
  ObjScene::isShortcutOnHover = hover;
  ASSERT_EQ(run("S.setGamepadCursorDebug(true)"), "ok");
  EXPECT_TRUE(GamepadCursorController::debugObjects);
  GamepadCursorController::debugObjects = false;
}

TEST_F(SgsFixture, ObjectClassOwnerPaths)
{
  ASSERT_TRUE(load("box{ id:t=\"p\" box{ id:t=\"c\" on_click:t=\"f0\" box{ id:t=\"cc\" on_click:t=\"f0\" } } }"));
  EXPECT_EQ(eval("S.p.getScene().isEqual(S)"), "true");
  // The clone takes the subtree of c with it. Passing H binds c's on_click and that of its child
  // again for the copies.
  ASSERT_EQ(run("S.c.getClone(S.p, H)"), "ok");
  Object *p = byId("p");
  ASSERT_EQ(p->children.size(), 2);
  EXPECT_TRUE(host()->onGuiEvent(EVENT_CLICK, p->children[1], nullptr, INITIALIZER_INPUT));
  int before = host()->handlerCount();
  // c and cc give two records and their clones two more, so at least four are expected.
  EXPECT_GE(before, 4);
  // The deletion goes through the object class and not through the host, yet the host's handler
  // records must be freed all the same.
  ASSERT_EQ(run("S.p.deleteChildren()"), "ok");
  EXPECT_EQ(p->children.size(), 0);
  EXPECT_EQ(host()->handlerCount(), 0);
}

// Loading, replacing and closing many times leaves nothing behind (LSan checks the heap at exit).
TEST_F(SgsFixture, RepeatedLoadReplaceCloseLeavesNothing)
{
  SdoradivVM::GetRootTable()->SetValue("sceneText", "box{ id:t=\"p\" on_click:t=\"f0\" box{ id:t=\"c\" _on_click:t=\"f1\" } }");
  // Each turn attaches user data to p and n, replaces bound content and queues a delayed action,
  // then closes without an act. Closing has to free the user data, the handlers and the queued
  // closure, none of which gets another chance.
  ASSERT_EQ(run(R"(
for (local i = 0; i < 1000; i++) {
  S.loadSceneFromText(sceneText, sceneText.len(), H)
  S.p.setUserData({n = i})
  local t = "box{ id:t=\"n\" on_click:t=\"f2\" }"
  S.replaceContentFromText("p", t, t.len(), H)
  S.n.setUserData([i])
  S.performDelayed(this, function() {})
  S.closeScene()
}
)"),
    "ok");
  // The groups themselves are released as well as the handlers in them, which brings the host back
  // to the state before any load.
  EXPECT_EQ(host()->handlerCount(), 0);
  EXPECT_EQ(host()->handlerGroups.size(), 0);
  EXPECT_TRUE(host()->delayedActions.empty());
}
} // namespace
} // namespace sgs_test
