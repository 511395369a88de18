// The combo box on a loaded scene: attach, the face and the button, opening below or above, the borrowed
// options, choices through the list, the shared focus memory of open lists, value commands, and the list
// closed before the options change, the combo is detached or deleted.
#include "../controls/controlsFixture.h"
#include <veGUI/renderElem.h>

namespace vegui
{
// The number of lists open at the moment. It doesn't belong to a fixture object, so it can still
// be read after the fixture's own TearDown.
int combo_box_opened_count();
}

namespace vegui_test
{
namespace
{
// "focus" is a plain box that owns the focus before a list opens. "one" has a single option and
// "none" has none, the two cases that can't open. In "cb" the texts "b" and "B" differ just in
// case, for the value search, and two options are marked selected, so attaching has to settle on
// one.
const char *const combo_scene = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="focus" position:t="absolute" pos:t="200, 0" size:t="20, 20" }
  box{ id:t="one" behaviour:t="dropdown-select" position:t="absolute" pos:t="10, 10" size:t="80, 20"
    box{ id:t="o0" size:t="60, 20" text:t="alone" } }
  box{ id:t="cb" behaviour:t="dropdown-select" position:t="absolute" pos:t="10, 40" size:t="80, 20"
    box{ id:t="a" size:t="60, 20" text:t="b" }
    box{ id:t="b" size:t="60, 20" text:t="B" selected:t="yes" }
    box{ id:t="c" size:t="60, 20" text:t="c" selected:t="yes" } }
  box{ id:t="cb2" behaviour:t="dropdown-select" position:t="absolute" pos:t="100, 40" size:t="80, 20"
    box{ id:t="d" size:t="60, 20" text:t="d" }
    box{ id:t="e" size:t="60, 20" text:t="e" } }
  box{ id:t="none" behaviour:t="dropdown-select" position:t="absolute" pos:t="100, 10" size:t="80, 20" } }
)";

struct ComboBox : ControlsFixture
{
  int listPid = -1, buttonPid = -1, facePid = -1, alignPid = -1;
  void load(const char *scene)
  {
    h->scene->isObjectsInputTransparent = true;
    ASSERT_TRUE(h->load(scene));
    // The frames run before clear(), so events raised while the behaviours attach don't count as
    // results of a test.
    for (int i = 0; i < 3; i++)
      h->frame();
    // The combo keeps its list, button and face as pointers in static properties under these
    // names, which is how the tests reach objects that aren't among its children.
    listPid = get_prop_name_id("combo_box_elemnt_listbox");
    buttonPid = get_prop_name_id("combo_box_elemnt_button");
    facePid = get_prop_name_id("combo_box_elemnt_selected");
    alignPid = get_prop_name_id("listboxAlign");
    clear();
  }
  void SetUp() override
  {
    ControlsFixture::SetUp();
    load(combo_scene);
  }
  void TearDown() override
  {
    // The count is read after the fixture is torn down, so a list that is left open anywhere in
    // the teardown fails the test too.
    ControlsFixture::TearDown();
    EXPECT_EQ(combo_box_opened_count(), 0) << "every open list was closed";
  }
  // The pointer is stored as an integer property; a missing one reads as 0 and so gives null.
  static Object *objProp(Object *o, int pid) { return (Object *)(intptr_t)o->stProps.getProp(pid, 0); }
  Object *list(const char *id) { return objProp(h->byId(id), listPid); }
  Object *button(const char *id) { return objProp(h->byId(id), buttonPid); }
  Object *face(const char *id) { return objProp(h->byId(id), facePid); }
  // -100 is the default given here, not a value of the combo: it means that no selection is stored
  // at all.
  int sel(const char *id) { return (int)h->byId(id)->stProps.getProp(PROPID_ITEM_SEL, -100); }
  IBehaviour *cbb() { return bhv("dropdown-select"); }
  // Toggles through the access key's release.
  void toggle(const char *id)
  {
    cbb()->onAccessKey(h->byId(id), true);
    h->frame();
  }
  // One digit for each option in order, so "001" means that just the third is marked selected.
  std::string marks(const char *id)
  {
    std::string s;
    for (Object *c : h->byId(id)->children)
      s += c->props.cmpProp(PROPID_SELECTED, BSID_yes) ? "1" : "0";
    return s;
  }
  // Reads the object's own properties and not the final ones. A null object and an unset property
  // both give "(none)", which keeps an unset value apart from an empty string.
  std::string raw(Object *o, int pid)
  {
    const char *s = o ? o->props.getProp(pid) : nullptr;
    return s ? s : "(none)";
  }
  // Each event as "name@id" of its object, looked up by uid, so an object that has been destroyed
  // since gives "?" instead of a stale pointer.
  std::vector<std::string> heard()
  {
    std::vector<std::string> r;
    for (auto &e : buttonEvents())
    {
      Object *o = h->byUid(e.second);
      const char *id = o ? o->props.getProp(PROPID_ID) : nullptr;
      r.push_back(std::string(get_event_name_by_id(e.first)) + "@" + (id ? id : "?"));
    }
    return r;
  }
};

TEST_F(ComboBox, AttachBuildsButtonAndFace)
{
  Object *cb = h->byId("cb");
  EXPECT_EQ(sel("cb"), 2) << "the highest-index \"selected\" wins";
  EXPECT_EQ(marks("cb"), "001");
  for (Object *o : cb->children)
    EXPECT_EQ(raw(o, PROPID_DISPLAY), "none");
  EXPECT_STREQ(cb->children[0]->props.getProp(PROPID_VALUE), "b");
  EXPECT_EQ(raw(cb, PROPID_INTERACTIVE), "yes");
  EXPECT_EQ(raw(cb, PROPID_FLOW), "vertical");
  EXPECT_TRUE(cb->stProps.stFlags2 & 0x4000000);
  // The tests below expect this same bit to be set while the list is open and clear again after it
  // closes.
  EXPECT_FALSE(cb->stProps.stFlags2 & 0x200000);

  Object *b = button("cb");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(raw(b, PROPID_RE_TYPE), "9rect");
  EXPECT_EQ(raw(b, PROPID_TAG), "button");
  EXPECT_EQ(raw(b, PROPID_RIGHT), "0");
  EXPECT_EQ(raw(b, PROPID_WIDTH), "ph");
  EXPECT_EQ(raw(b, PROPID_HEIGHT), "ph");
  EXPECT_TRUE(b->stProps.stFlags & OBJFLAG_NO_RENDLIST);
  EXPECT_EQ(b->parent, cb);
  EXPECT_FALSE(b->stProps.stFlags & OBJFLAG_DISABLED);

  Object *f = face("cb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(raw(f, PROPID_TEXT), "c");
  // The face is built from the selected option but must not carry over its "selected" mark or the
  // "none" display of the options, which would hide it.
  EXPECT_EQ(raw(f, PROPID_SELECTED), "(none)");
  EXPECT_EQ(raw(f, PROPID_DISPLAY), "(none)");
  EXPECT_EQ(raw(f, PROPID_TEXT_ALIGN), "left");
  EXPECT_EQ(f->parent, cb);
  EXPECT_EQ(cb->children.size(), 3) << "the face is no child";

  // One option: the button is disabled and the list never opens.
  EXPECT_TRUE(button("one")->stProps.stFlags & OBJFLAG_DISABLED);
  EXPECT_EQ(raw(h->byId("one"), PROPID_INTERACTIVE), "yes");
  toggle("one");
  EXPECT_EQ(list("one"), nullptr);
  EXPECT_EQ(combo_box_opened_count(), 0);

  // No options: no "interactive", no text, no face.
  EXPECT_NE(raw(h->byId("none"), PROPID_INTERACTIVE), "yes");
  EXPECT_EQ(face("none"), nullptr);
  EXPECT_EQ(sel("none"), -100);
}

TEST_F(ComboBox, OpenLendsTheOptionsAndTakesTheFocus)
{
  // Someone has to own the focus before the list opens, as that object is the one to get it back
  // at the end.
  h->scene->selectTrg(h->byId("focus"), false, false);
  toggle("cb");
  Object *cb = h->byId("cb"), *l = list("cb");
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(cb->stProps.stFlags2 & 0x200000);
  EXPECT_EQ(combo_box_opened_count(), 1);
  EXPECT_EQ(h->scene->focusedObj, l);
  ASSERT_EQ(l->children.size(), 3);
  for (int i = 0; i < 3; i++)
  {
    // The options are lent, not copied: the same objects stand in both child arrays while the list
    // is open, and their parent pointer names the list. Closing has to turn the parent back, as
    // checked further down.
    EXPECT_EQ(l->children[i], cb->children[i]);
    EXPECT_EQ(cb->children[i]->parent, l);
    EXPECT_EQ(raw(cb->children[i], PROPID_DISPLAY), "(none)");
  }
  EXPECT_EQ(raw(l, PROPID_TAG), "listBox");
  // 80 is the combo's own width from the scene, so the list is at least as wide as the combo.
  EXPECT_EQ(raw(l, PROPID_MIN_WIDTH), "80-padding.x");
  EXPECT_EQ(raw(l, PROPID_MOVE_ONLY_HOVER), "no");
  EXPECT_EQ(raw(l, get_prop_name_id("shortcutCancel")), "Esc");
  EXPECT_EQ(raw(l, PROPID_TEXT_ALIGN), "left");
  EXPECT_EQ(raw(l, PROPID_NOTIFY), "#");
  EXPECT_EQ(raw(l, PROPID_TOP), "ph+1");
  EXPECT_EQ(raw(l, alignPid), "bottom");
  EXPECT_TRUE(l->stProps.stFlags & OBJFLAG_POPUP);
  EXPECT_EQ(l->behaviours.size(), 1);
  EXPECT_EQ(l->stProps.getProp(PROPID_ITEM_SEL, -1), 2) << "the list starts on the combo's selection";

  // Choosing the first option: one "select" with the combo and the option, the list closes, focus back.
  clear();
  IRenderElem *re = cb->children[0]->rendElem;
  ASSERT_NE(re, nullptr);
  int one = 0;
  // The choice goes to the list's own behaviour, as index 0 despite the variable's name. The combo
  // must take it over: selection, event, face and closing all follow from this one call.
  EXPECT_EQ(bhv("select")->onCmd(l, 0, 1, &one), 1);
  h->frame();
  EXPECT_EQ(list("cb"), nullptr);
  EXPECT_EQ(sel("cb"), 0);
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@cb"}));
  EXPECT_EQ(h->events.back().data, true);
  EXPECT_EQ(h->scene->focusedObj, h->byId("focus"));
  for (Object *o : cb->children)
  {
    EXPECT_EQ(o->parent, cb);
    // A closed list leaves the options on "hide", while attaching sets them to "none".
    EXPECT_EQ(raw(o, PROPID_DISPLAY), "hide");
  }
  EXPECT_EQ(raw(face("cb"), PROPID_TEXT), "b");
  EXPECT_FALSE(cb->stProps.stFlags2 & 0x200000);
}

TEST_F(ComboBox, PlacementOnAFullHdScreen)
{
  // The recording GUI layer answers a 1920 x 1080 screen; no frame is drawn after the open.
  struct Case
  {
    int top;
    const char *where, *align;
    int maxH;
  } cases[] = {{500, "ph+1", "bottom", 550}, {800, "-h-1", "top", 800}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.top);
    newHarness();
    h->gui.height = 1080;
    std::string s = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="cb" behaviour:t="dropdown-select" position:t="absolute" pos:t="10, )" + std::to_string(c.top) + R"(" size:t="80, 30"
    box{ size:t="60, 200" } box{ size:t="60, 200" } box{ size:t="60, 200" } } })";
    load(s.c_str());
    // The key is sent without the frame that toggle() adds, so the element still has its measured
    // height of 600, even where the limit is 550.
    cbb()->onAccessKey(h->byId("cb"), true);
    Object *l = list("cb");
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->rendElem, nullptr);
    EXPECT_EQ(l->rendElem->height, 600);
    EXPECT_EQ(raw(l, PROPID_TOP), c.where);
    EXPECT_EQ(raw(l, alignPid), c.align);
    EXPECT_EQ(l->stProps.getProp(PROPID_MAX_HEIGHT, -1), c.maxH);
    // Closes the list again before the next harness is made, so the count of open lists is back at
    // 0.
    cbb()->onAccessKey(h->byId("cb"), true);
  }
}

TEST_F(ComboBox, FocusReturnsWhenTheLastListCloses)
{
  Object *f = h->byId("focus");
  h->scene->selectTrg(f, false, false);
  toggle("cb");
  EXPECT_EQ(combo_box_opened_count(), 1);
  // Opening the second moves the focus, which closes the first; the memory stays on "focus".
  toggle("cb2");
  EXPECT_EQ(list("cb"), nullptr);
  EXPECT_NE(list("cb2"), nullptr);
  EXPECT_EQ(combo_box_opened_count(), 1);
  EXPECT_EQ(h->scene->focusedObj, list("cb2"));
  toggle("cb2");
  EXPECT_EQ(combo_box_opened_count(), 0);
  // The focus goes to the object that had it before the first list opened, not to the first list,
  // which was the owner when the second opened.
  EXPECT_EQ(h->scene->focusedObj, f);
}

TEST_F(ComboBox, FocusLeavingTheListClosesIt)
{
  Object *f = h->byId("focus");
  h->scene->selectTrg(f, false, false);
  toggle("cb");
  ASSERT_NE(list("cb"), nullptr);
  // The object that takes the focus keeps it; the remembered one is used up.
  h->scene->selectTrg(h->byId("cb2"), false, false);
  EXPECT_EQ(list("cb"), nullptr);
  EXPECT_EQ(combo_box_opened_count(), 0);
  EXPECT_EQ(h->scene->focusedObj, h->byId("cb2"));
  toggle("cb2");
  toggle("cb2");
  // Both toggles act on "cb2", which holds the focus by now, so opening remembers it and closing
  // hands the focus back to it. The earlier "focus" box must not come back.
  EXPECT_EQ(h->scene->focusedObj, h->byId("cb2")) << "the memory starts anew with the next first open";
}

TEST_F(ComboBox, SetAndGetValues)
{
  Object *cb = h->byId("cb");
  // The third argument picks the form of the data: 1 is an index, 2 a text. Both "b" at 0 and "B"
  // at 1 match when case is ignored; going down from index 2, the search meets 1 first.
  EXPECT_EQ(cbb()->onCmd(cb, 0, 2, (void *)"B"), 1);
  EXPECT_EQ(sel("cb"), 1) << "the search runs from the last, ignoring case";
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@cb"}));
  clear();
  // A text that matches no option still returns 1, but leaves the selection alone and sends no
  // event. An index out of range, below, returns 0 and logs an error.
  EXPECT_EQ(cbb()->onCmd(cb, 0, 2, (void *)"x"), 1);
  EXPECT_EQ(sel("cb"), 1);
  EXPECT_TRUE(heard().empty());
  int n = 5;
  EXPECT_EQ(cbb()->onCmd(cb, 0, 1, &n), 0);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'dropdown-select' error in index of children"}));
  h->messages.clear();
  // Set to a value the combo can't report here, so the 1 read back must come from the call.
  n = -1;
  EXPECT_EQ(cbb()->onCmd(cb, 1, 1, &n), 1);
  EXPECT_EQ(n, 1);
  const char *out = nullptr;
  EXPECT_EQ(cbb()->onCmd(cb, 1, 2, &out), 1);
  EXPECT_STREQ(out, "B");
  Object *fc = nullptr;
  EXPECT_EQ(cbb()->onCmd(cb, 23, 0, &fc), 1);
  EXPECT_EQ(fc, face("cb"));
  // Command 7 is refused without a message, while an unsupported one such as 2 is logged. The
  // order matters: the empty message list has to be checked before command 2 adds its line.
  EXPECT_EQ(cbb()->onCmd(cb, 7, 1, &n), 0);
  EXPECT_TRUE(h->messages.empty());
  EXPECT_EQ(cbb()->onCmd(cb, 2, 1, &n), 0);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'dropdown-select' unsupported cmd: 2, type: 1"}));
}

TEST_F(ComboBox, ModalCommandReachesListFaceAndButton)
{
  toggle("cb");
  Object *l = list("cb"), *f = face("cb"), *b = button("cb");
  ASSERT_TRUE(l && f && b);
  int one = 1;
  h->messages.clear();
  // The command returns 0 and still isn't reported as unsupported. It has to be passed on to the
  // three parts by the combo itself, as the test sends it to no other object; 1 raises their
  // counters and 0 lowers them.
  EXPECT_EQ(cbb()->onCmd(h->byId("cb"), 20, 1, &one), 0);
  EXPECT_EQ(l->modalCounter, 1);
  EXPECT_EQ(f->modalCounter, 1);
  EXPECT_EQ(b->modalCounter, 1);
  EXPECT_TRUE(h->messageTexts(1).empty());
  int zero = 0;
  EXPECT_EQ(cbb()->onCmd(h->byId("cb"), 20, 1, &zero), 0);
  EXPECT_EQ(b->modalCounter, 0);
  toggle("cb");
}

TEST_F(ComboBox, ShortcutsOpenOnlyOnThePressedCombo)
{
  Object *cb = h->byId("cb"), *cb2 = h->byId("cb2");
  int down = h->scene->getOneShortcutInGroup(h->scene->regShortcut("Down"));
  int esc = h->scene->getOneShortcutInGroup(h->scene->regShortcut("Esc"));
  // The last argument tells press from release. The press just marks the button as pressed, and
  // the release opens the list if the press was on the same combo. A release on the other combo is
  // still taken, with 2, but opens nothing.
  EXPECT_EQ(cbb()->processShortcut(cb, down, true), 2);
  EXPECT_TRUE(button("cb")->stProps.stFlags2 & OBJFLAG2_PRESSED);
  EXPECT_EQ(cbb()->processShortcut(cb2, down, false), 2);
  EXPECT_EQ(list("cb2"), nullptr) << "the press was on the other combo";
  EXPECT_EQ(cbb()->processShortcut(cb, down, false), 2);
  EXPECT_FALSE(button("cb")->stProps.stFlags2 & OBJFLAG2_PRESSED);
  ASSERT_NE(list("cb"), nullptr);
  EXPECT_EQ(cbb()->processShortcut(cb, esc, true), 2);
  EXPECT_EQ(cbb()->processShortcut(cb, esc, false), 2);
  EXPECT_EQ(list("cb"), nullptr);
  EXPECT_EQ(cbb()->processShortcut(cb, esc, false), 0) << "closed: not taken";
  int home = h->scene->getOneShortcutInGroup(h->scene->regShortcut("Home"));
  // "Home" is taken while the list is open and refused while it's closed, so the same key is sent
  // in both states. In the open list it chooses the first option, which moves the selection from 2
  // to 0.
  EXPECT_EQ(cbb()->processShortcut(cb, home, true), 0);
  toggle("cb");
  EXPECT_EQ(cbb()->processShortcut(cb, home, true), 0x10a) << "passed to the open list";
  EXPECT_EQ(list("cb"), nullptr) << "the list's choice closes it";
  EXPECT_EQ(sel("cb"), 0);
}

TEST_F(ComboBox, EventsFromButtonAndList)
{
  Object *cb = h->byId("cb");
  // Who sent the event decides: a click or push from the button is handled, the same push from the
  // combo itself is not, and a cancel closes the list when it comes from that list but not when it
  // has no sender.
  EXPECT_EQ(cbb()->receiveEvent(cb, EVENT_CLICK, button("cb"), nullptr, INITIALIZER_INPUT), 2);
  EXPECT_NE(list("cb"), nullptr);
  EXPECT_EQ(cbb()->receiveEvent(cb, EVENT_PUSHED, button("cb"), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_EQ(cbb()->receiveEvent(cb, EVENT_PUSHED, cb, nullptr, INITIALIZER_INPUT), 0);
  EXPECT_EQ(cbb()->receiveEvent(cb, EVENT_CANCEL_EDIT, nullptr, nullptr, INITIALIZER_INPUT), 0);
  EXPECT_NE(list("cb"), nullptr);
  EXPECT_EQ(cbb()->receiveEvent(cb, EVENT_CANCEL_EDIT, list("cb"), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_EQ(list("cb"), nullptr);
  toggle("cb");
  // A reset of the object must close an open list as well, or the list would go on holding the
  // options.
  EXPECT_EQ(cbb()->receiveEvent(cb, BHV_EVENT_OBJ_RESET, nullptr, nullptr, INITIALIZER_INPUT), 2);
  EXPECT_EQ(list("cb"), nullptr);
  // The list's own initial report without data brings the face up to date only.
  clear();
  // This select has null data and the initial reason. The selection and the face follow option 0,
  // but no "select" event may be sent on.
  EXPECT_EQ(cbb()->receiveEvent(cb, EVENT_SELECT, cb->children[0], nullptr, INITIALIZER_INIT), 10);
  EXPECT_EQ(sel("cb"), 0);
  EXPECT_EQ(raw(face("cb"), PROPID_TEXT), "b");
  EXPECT_TRUE(heard().empty());
}

TEST_F(ComboBox, InsertAndRemoveWhileClosed)
{
  Object *cb = h->byId("cb");
  Object *n = h->scene->createObject(cb, -1, -1);
  // The text is set before the insert, since the combo takes the option's value from it at that
  // moment.
  n->finalProps.setProp(PROPID_TEXT, "new");
  EXPECT_EQ(cbb()->onInsert(cb, n, 0), 1);
  // The selection follows its option through the index changes: 2 becomes 3 after an insert at 0,
  // then 2 again after option 1 is removed. Removing index 2 takes the selected option itself, so
  // selection and face are gone.
  EXPECT_EQ(sel("cb"), 3) << "inserted in front of the selection";
  EXPECT_EQ(raw(n, PROPID_DISPLAY), "none");
  EXPECT_EQ(raw(n, PROPID_VALUE), "new");
  EXPECT_EQ(cbb()->onRemove(cb, 1), 1);
  EXPECT_EQ(sel("cb"), 2);
  EXPECT_EQ(cbb()->onRemove(cb, 2), 1);
  EXPECT_EQ(sel("cb"), -100) << "the selected one went";
  EXPECT_EQ(face("cb"), nullptr);
  // An index out of range returns 1 like a good one and shows just in the log, whereas -1 removes
  // every option.
  EXPECT_EQ(cbb()->onRemove(cb, 7), 1);
  EXPECT_EQ(h->messageTexts(1), (Lines{"behaviour: 'dropdown-select' error in removing children index"}));
  EXPECT_EQ(cbb()->onRemove(cb, -1), 1);
  EXPECT_EQ(cb->children.size(), 0);
  EXPECT_EQ(raw(cb, PROPID_INTERACTIVE), "no");
  EXPECT_TRUE(button("cb")->stProps.stFlags & OBJFLAG_DISABLED);
}

// Each while the list is open; the list must not keep a destroyed option, the count stays balanced and the
// focus goes back.
TEST_F(ComboBox, ChangesWhileOpenCloseTheListFirst)
{
  Object *f = h->byId("focus");
  struct Case
  {
    const char *name;
    // The case gets the fixture as an argument because the table is built once, while the harness
    // is replaced for each case; objects have to be looked up when the case runs.
    std::function<void(ComboBox &)> act;
  } cases[] = {
    {"selected option removed", [](ComboBox &t) { EXPECT_TRUE(t.h->scene->delObject(t.h->byId("cb"), 2)); }},
    {"all removed", [](ComboBox &t) { EXPECT_EQ(t.cbb()->onRemove(t.h->byId("cb"), -1), 1); }},
    {"inserted", [](ComboBox &t) {
       Object *cb = t.h->byId("cb");
       EXPECT_EQ(t.cbb()->onInsert(cb, t.h->scene->createObject(cb, -1, -1), -1), 1);
     }},
    {"detached", [](ComboBox &t) { t.h->scene->resetBehaviours(t.h->byId("cb")); }},
    {"deleted", [](ComboBox &t) {
       Object *cb = t.h->byId("cb");
       EXPECT_TRUE(t.h->scene->delObject(cb->parent, cb, true));
     }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    newHarness();
    load(combo_scene);
    // The pointer taken before the loop belongs to the harness that newHarness() has replaced, so
    // it has to be looked up again.
    f = h->byId("focus");
    h->scene->selectTrg(f, false, false);
    toggle("cb");
    ASSERT_EQ(combo_box_opened_count(), 1);
    c.act(*this);
    // The frames come before the checks, so work that is put off to the frame pass is done as
    // well.
    for (int i = 0; i < 3; i++)
      h->frame();
    EXPECT_EQ(combo_box_opened_count(), 0);
    EXPECT_EQ(h->scene->focusedObj, h->byId("focus"));
    // In the "deleted" case the combo is gone and this gives null; the count and the focus checked
    // above are then all that is left to test.
    if (Object *cb = h->byId("cb"))
    {
      EXPECT_EQ(objProp(cb, listPid), nullptr);
      for (Object *o : cb->children)
        EXPECT_EQ(o->parent, cb);
    }
  }
}
} // namespace
} // namespace vegui_test

namespace vegui_test
{
namespace
{
// The whole path by mouse: a click on the combo opens the list, a click on an option chooses it.
// The tests above call the behaviours directly and so don't cover finding the object under the
// cursor.
TEST_F(ComboBox, ClickOnAnOptionOfTheOpenList)
{
  Object *f = h->byId("focus");
  h->scene->selectTrg(f, false, false);
  IRenderElem *re = h->byId("cb")->rendElem;
  click(re->x + 10, re->y + 10);
  Object *l = list("cb");
  ASSERT_NE(l, nullptr) << "a click on the combo opens it";
  // One more frame is run before the option's position is read, as the click below aims at its
  // coordinates.
  h->frame();
  IRenderElem *opt = h->byId("cb")->children[0]->rendElem;
  ASSERT_NE(opt, nullptr);
  EXPECT_GE(opt->y, re->y + re->height) << "below the combo";
  // Drops the events of the opening click, so exactly one "select" from the choice is expected.
  clear();
  click(opt->x + 5, opt->y + 5);
  EXPECT_EQ(list("cb"), nullptr);
  EXPECT_EQ(sel("cb"), 0);
  EXPECT_EQ(heard(), (std::vector<std::string>{"select@cb"}));
  EXPECT_EQ(h->scene->focusedObj, f);
}
} // namespace
} // namespace vegui_test
