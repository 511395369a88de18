// The option drop box driven through the scene: the routes that open it, the choices that close it, keys and
// access keys handed to the popup, and the commands the scene sends it. Oracles are the listener's events, the
// focused object and the scene's modal stack.
#include "../controls/controlsFixture.h"
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/sceneEventNames.h>

#include <string>
#include <vector>

namespace vegui_test
{
namespace
{
// Box "d" at (10, 10) of 100 x 20 with its own access key F5; the popup's accept button takes F6.
std::string flow_scene(int n, int sel, const char *extra = "")
{
  // Only option sel gets the mark, so a sel outside 0 to n - 1 leaves every option unmarked.
  // flow_scene(3, 1) gives opt0, opt1 with selected "yes", and opt2.
  std::string items;
  for (int i = 0; i < n; i++)
    items += "  box{ text:t=\"opt" + std::to_string(i) + "\"" + (i == sel ? " selected:t=\"yes\"" : "") + " }\n";
  // The extra text goes behind the box's own attributes and before the first option, so it has to
  // be more attributes of box "d", such as the root-modal switch.
  return std::string("box{ id:t=\"top\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"256, 256\"\n"
                     " box{ id:t=\"d\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"100, 20\" behaviour:t=\"dropright-select\"\n"
                     "   behaviour:t=\"accesskey\" accesskey:t=\"F5\" ") +
         extra + "\n" + items + " }\n}\n";
}
// The popup's outer object covers the whole 256 x 256 scene, which is why a point far outside the
// 100 x 20 box can still hit the open popup. Accept and cancel need the button behaviour from
// here.
const char *const flow_css = "fadePlane { size: 256, 256; }\n"
                             "#accept { behaviour: button; }\n"
                             "#cancel { behaviour: button; }\n";

struct DropFlow : ControlsFixture
{
  // Set by start(). A test that loads its own scene has to fetch the behaviour itself before it
  // calls open(), which goes through this pointer.
  IBehaviour *b = nullptr;
  // Stand-ins on the popup's accept button and list that take every access key and shortcut offered to them.
  SpyLog keyLog;
  // Both spies answer 10, so a 10 coming back from the box can be traced to the object that took
  // the key. The log they share shows which of the two was asked.
  SpyBehaviour akSpy{"akspy", &keyLog, 0x20000, {{"processAccessKeys", 10}}};
  SpyBehaviour kSpy{"kspy", &keyLog, 0x20000000, {{"processShortcut", 10}}};
  void start(int n, int sel, const char *extra = "")
  {
    register_test_behaviour("akspy", &akSpy);
    register_test_behaviour("kspy", &kSpy);
    // A failed ASSERT here leaves start() only and not the calling test, which would then go on
    // with b unset or left from an earlier load.
    ASSERT_TRUE(h->load(flow_scene(n, sel, extra).c_str(), flow_css));
    h->frame(0);
    b = bhv("dropright-select");
    clear();
    // Asserts captured during loading are dropped, so that a later hasAssert can only find what
    // the test itself provoked.
    vesta_test::CheckCapture::clear();
  }
  // Looked up by id on each call and not kept, because a test that calls start() in a loop loads a
  // new box each time.
  Object *d() { return h->byId("d"); }
  // The box keeps pointers to its helper objects as integers in its state properties. A property
  // that is not set reads as 0 and so becomes nullptr, which is how the tests see that no popup
  // exists.
  Object *aux(const char *name) { return (Object *)(intptr_t)d()->stProps.getProp(get_prop_name_id(name), 0); }
  Object *billet() { return aux(":option_drop_box_elemnt_billet"); }
  Object *dropButton() { return aux("option_drop_box_elemnt_button"); }
  // The first child of the popup holds four children: 0 is cancel, 1 is accept and 3 is the list.
  // This helper and list() go through billet() without a check, so the popup must be open when
  // they are called.
  Object *popupButton(int i) { return billet()->children[0]->children[i]; }
  Object *list() { return billet()->children[0]->children[3]; }
  int itemSel() { return (int)d()->stProps.getProp(PROPID_ITEM_SEL, -1); }
  int shortcut(const char *keys) { return h->scene->getOneShortcutInGroup(h->scene->regShortcut(keys)); }
  int accessKey(const char *keys) { return h->scene->getOneAccesskeyInGroup(h->scene->regAccesskey(keys)); }
  bool open()
  {
    bool on = true;
    // The command answers 1 even when nothing opens, as with a single option, so the popup itself
    // has to be looked for as well.
    if (b->onCmd(d(), 0, VALUE_TYPE_BOOL, &on) != 1 || !billet()) return false;
    h->frame(0); // the list takes its selection in its first layout
    return true;
  }
  std::vector<UserEventRec> boxEvents()
  {
    // Focus and hover events are left out because opening, closing and moving the pointer can
    // raise them beside the event under test. The result is a copy, so it stays valid after
    // h->events is cleared.
    std::vector<UserEventRec> r;
    for (const UserEventRec &e : h->events)
      if (e.uid == d()->uid && e.ev != EVENT_SET_FOCUS && e.ev != EVENT_HOVER && e.ev != EVENT_UNHOVER &&
          e.ev != EVENT_MOUSE_ENTER && e.ev != EVENT_MOUSE_LEAVE)
        r.push_back(e);
    return r;
  }
  void expectClosed()
  {
    // A close has to undo each thing that opening did: the stored popup pointer, the open bit in
    // stFlags2, the entry on the modal stack, the focus, and the parent of each option, which is
    // the list while the popup is open.
    EXPECT_EQ(billet(), nullptr);
    EXPECT_FALSE(d()->stProps.stFlags2 & 0x200000u);
    EXPECT_EQ(h->scene->modalDepth, 0);
    EXPECT_EQ(h->scene->focusedObj, d()) << "the box takes the focus back";
    for (Object *o : d()->children) EXPECT_EQ(o->parent, d());
  }
};

TEST_F(DropFlow, SingleOptionNeverOpens)
{
  start(1, 0);
  // The flag may sit on the button itself or come down from a parent, and either one counts as
  // disabled.
  EXPECT_TRUE(dropButton()->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED));
  click(50, 20);
  click(100, 20);
  EXPECT_EQ(billet(), nullptr) << "a click on the box or its button";
  const int enter = shortcut("Enter");
  ASSERT_GE(enter, 0);
  EXPECT_EQ(b->processShortcut(d(), enter, true), 0) << "the hot-key press opens nothing";
  // The release answers 10 although no popup can open, so this return value says that the key was
  // taken and not that the box opened.
  EXPECT_EQ(b->processShortcut(d(), enter, false), 10);
  key(63, true);
  EXPECT_TRUE(dropButton()->stProps.stFlags2 & 0x40000000u) << "held access key";
  key(63, false);
  EXPECT_FALSE(dropButton()->stProps.stFlags2 & 0x40000000u);
  bool on = true;
  EXPECT_EQ(b->onCmd(d(), 0, VALUE_TYPE_BOOL, &on), 1);
  EXPECT_EQ(billet(), nullptr);
  EXPECT_EQ(h->scene->modalDepth, 0);
  EXPECT_TRUE(boxEvents().empty());
}

TEST_F(DropFlow, SeveralMarksAndOpeningMarksOnlyTheSelection)
{
  ASSERT_TRUE(h->load(
    "box{ box{ id:t=\"d\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"100, 20\" behaviour:t=\"dropright-select\"\n"
    "  box{ text:t=\"a\" selected:t=\"yes\" } box{ text:t=\"b\" selected:t=\"yes\" } box{ text:t=\"c\" selected:t=\"no\" }\n"
    "  box{ text:t=\"e\" } } }\n",
    flow_css));
  h->frame(0);
  b = bhv("dropright-select");
  // Options 0, 1 and 2 carry the attribute and option 3 does not, so 2 wins although its value is
  // "no". After opening, that same option reads "yes" and the other marks are gone.
  EXPECT_EQ(itemSel(), 2) << "any value of the mark counts; the highest index wins";
  ASSERT_TRUE(open());
  for (int i = 0; i < 4; i++) EXPECT_EQ(d()->children[i]->props.cmpProp(PROPID_SELECTED, "yes"), i == 2) << i;
  for (Object *o : d()->children) EXPECT_EQ(o->props.getProp(PROPID_DISPLAY), nullptr) << "shown in the popup";
}

TEST_F(DropFlow, PressAndReleaseOnTheBoxOpen)
{
  start(3, 1);
  press(50, 20);
  EXPECT_EQ(billet(), nullptr) << "the press alone";
  release(50, 20);
  ASSERT_NE(billet(), nullptr);
  EXPECT_EQ(h->scene->modalDepth, 1);
  EXPECT_TRUE(d()->stProps.stFlags2 & 0x200000u);
  const std::vector<UserEventRec> ev = boxEvents();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().ev, EVENT_CLICK) << "the box reports its opening";
  EXPECT_EQ(ev.back().init, (int)INITIALIZER_INPUT);
  // A direct release answers 6 only when it opened.
  EXPECT_EQ(b->mouseLBtn(d(), 50, 20, true, 0) & 6, 0) << "already open";
  // A cancel event sent by the box itself closes the popup like the cancel button. The box is then
  // closed again, so the next release can open it and answer with both bits of 6.
  b->receiveEvent(d(), EVENT_CANCEL_EDIT, d(), nullptr, INITIALIZER_INPUT);
  expectClosed();
  EXPECT_EQ(b->mouseLBtn(d(), 50, 20, true, 0) & 6, 6);
}

struct ChoiceCase
{
  const char *name;
  // A plain function pointer, so the lambdas in the table capture nothing and reach the behaviour
  // and the popup through the fixture passed to them. The popup parts are looked up at the moment
  // of the call, after open() has built them.
  int (*act)(DropFlow &);
  // Not a success flag: a choice answers 10, the cancel button 2, and the close command answers 1
  // like any command that was handled.
  int result;
  int event; // what the listener hears from the box
  bool withOption;
};

TEST_F(DropFlow, AcceptCancelAndDoubleClick)
{
  const ChoiceCase cases[] = {
    {"accept", [](DropFlow &t) { return t.b->receiveEvent(t.d(), EVENT_CLICK, t.popupButton(1), nullptr, INITIALIZER_INPUT); }, 10,
      EVENT_SELECT, true},
    {"cancel", [](DropFlow &t) { return t.b->receiveEvent(t.d(), EVENT_CLICK, t.popupButton(0), nullptr, INITIALIZER_INPUT); }, 2,
      EVENT_CANCEL_EDIT, false},
    {"double click in the list", [](DropFlow &t) { return t.b->receiveEvent(t.d(), EVENT_DBL_CLICK, t.list(), nullptr, INITIALIZER_INPUT); },
      10, EVENT_SELECT, true},
    {"value change in the list",
      [](DropFlow &t) { return t.b->receiveEvent(t.d(), EVENT_CHANGE_VALUE, t.list(), nullptr, INITIALIZER_INPUT); }, 10, EVENT_SELECT, true},
    {"close command", [](DropFlow &t) {
       bool off = false;
       return t.b->onCmd(t.d(), 0, VALUE_TYPE_BOOL, &off);
     }, 1, EVENT_CANCEL_EDIT, false},
  };
  for (const ChoiceCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    start(3, 2);
    // Read before opening, because the point is that choosing option 2 while 2 is already selected
    // must not rebuild the copy. The pointer is compared again after the close.
    Object *copy = aux("option_drop_box_elemnt_selected");
    ASSERT_TRUE(open());
    // Whatever opening reported is dropped, so the single event counted below must come from the
    // choice.
    h->events.clear();
    EXPECT_EQ(c.act(*this), c.result);
    expectClosed();
    const std::vector<UserEventRec> ev = boxEvents();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].ev, c.event);
    EXPECT_EQ(ev[0].data, c.withOption);
    EXPECT_EQ(itemSel(), 2);
    EXPECT_EQ(aux("option_drop_box_elemnt_selected"), copy) << "the same option keeps its copy";
  }
}

TEST_F(DropFlow, RefusedChoicesKeepThePopup)
{
  start(3, 0);
  ASSERT_TRUE(open());
  int idx = -1;
  ASSERT_TRUE(get_value_int(list(), idx));
  ASSERT_EQ(idx, 0);
  // The list stands on index 0, as just checked, so this disables the very option that accept
  // would take.
  d()->children[0]->stProps.stFlags |= OBJFLAG_DISABLED;
  h->events.clear();
  // A refused choice answers 10 like an accepted one. Only the popup that stays, the unchanged
  // selection and the EVENT_R_CLICK in place of EVENT_SELECT tell them apart.
  EXPECT_EQ(b->receiveEvent(d(), EVENT_CLICK, popupButton(1), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_NE(billet(), nullptr);
  EXPECT_EQ(h->scene->modalDepth, 1);
  const std::vector<UserEventRec> ev = boxEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].ev, EVENT_R_CLICK);
  EXPECT_EQ(ev[0].init, (int)INITIALIZER_INPUT);
  EXPECT_EQ(itemSel(), 0);
  d()->children[0]->stProps.stFlags &= ~OBJFLAG_DISABLED;

  // A list event from anyone but the list is not a choice.
  EXPECT_EQ(b->receiveEvent(d(), EVENT_CHANGE_VALUE, d()->children[1], nullptr, INITIALIZER_INPUT), 0);
  EXPECT_NE(billet(), nullptr);
}

TEST_F(DropFlow, ChoiceWhileClosedIsReported)
{
  start(3, 1);
  // With the popup closed there is no real accept button, so an object with button type 1 plays
  // its part. It enters the pool but not the children of the box, and for that reason the test
  // takes it out by hand at the end.
  Object *fake = h->scene->createObject(d(), -1, -1);
  h->scene->objectPool.addEntity(fake);
  fake->stProps.setProp(get_prop_name_id(":option_drop_box_elemnt_btn_type"), 1);
  EXPECT_EQ(b->receiveEvent(d(), EVENT_CLICK, fake, nullptr, INITIALIZER_INPUT), 10);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("listBox"));
  vesta_test::CheckCapture::clear();
  EXPECT_EQ(b->receiveEvent(d(), EVENT_DBL_CLICK, nullptr, nullptr, INITIALIZER_INPUT), 10);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("listBox")) << "a list event without a sender";
  vesta_test::CheckCapture::clear();
  // The same closed box ignores a value change from an object that is not its list: the answer is
  // 0 and no assert is raised, unlike the call with no sender.
  EXPECT_EQ(b->receiveEvent(d(), EVENT_CHANGE_VALUE, fake, nullptr, INITIALIZER_INPUT), 0);
  EXPECT_FALSE(vesta_test::CheckCapture::hasAssert("listBox"));
  EXPECT_EQ(itemSel(), 1);
  EXPECT_TRUE(boxEvents().empty()) << "nothing chosen";
  h->scene->objectPool.delEntity(fake);
}

TEST_F(DropFlow, BrokenPopupIsReported)
{
  start(3, 1);
  ASSERT_TRUE(open());
  Object *area = billet()->children[0];
  Object *l = area->children.back();
  // The list is only taken out of the vector and stays alive in l. It goes back before the next
  // step, so that the second half fails on the popup's own child count and not on this one again.
  area->children.pop_back();
  h->events.clear();
  EXPECT_EQ(b->receiveEvent(d(), EVENT_CLICK, popupButton(1), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("area->childrenCount() == 4"));
  EXPECT_NE(billet(), nullptr) << "no choice applied";
  area->children.push_back(l);
  vesta_test::CheckCapture::clear();
  Object *copy = billet()->children.back();
  billet()->children.pop_back();
  EXPECT_EQ(b->receiveEvent(d(), EVENT_CLICK, popupButton(1), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_TRUE(vesta_test::CheckCapture::hasAssert("billetObj->childrenCount() == 3"));
  billet()->children.push_back(copy);
  EXPECT_TRUE(boxEvents().empty());
}

TEST_F(DropFlow, KeysAndAccessKeysReachThePopup)
{
  start(3, 0);
  const int enter = shortcut("Enter"), down = shortcut("Down"), f6 = accessKey("F6");
  ASSERT_TRUE(enter >= 0 && down >= 0 && f6 >= 0);
  // The flag does not mean the same in the two calls, as the spy log below shows: true is
  // "pressed" for processShortcut and "released" for processAccessKeys. onAccessKey also takes
  // true as the release.
  EXPECT_EQ(b->processShortcut(d(), down, true), 0) << "closed: nothing to offer it to";
  EXPECT_EQ(b->processAccessKeys(d(), f6, true), 0);

  // The box's access key: held, the drop button looks pressed; released, the popup opens.
  EXPECT_EQ(b->onAccessKey(d(), false), 10);
  EXPECT_TRUE(dropButton()->stProps.stFlags2 & 0x40000000u);
  EXPECT_EQ(billet(), nullptr);
  EXPECT_EQ(b->onAccessKey(d(), true), 10);
  EXPECT_FALSE(dropButton()->stProps.stFlags2 & 0x40000000u);
  ASSERT_NE(billet(), nullptr);
  EXPECT_EQ(b->onAccessKey(d(), true), 10) << "open already";
  EXPECT_EQ(h->scene->modalDepth, 1);
  EXPECT_EQ(b->processShortcut(d(), enter, true), 0) << "open already";

  h->frame(0);
  // The popup's objects exist only after opening, so the spies are attached here and not through
  // the scene text. The object's common mask has to be widened together with its behaviour list.
  for (auto [o, spy] : {std::pair<Object *, SpyBehaviour *>{list(), &kSpy}, {popupButton(1), &akSpy}})
  {
    o->behaviours.push_back(spy);
    o->bhvCommonMask |= spy->getEventMask();
  }
  keyLog.take();
  EXPECT_EQ(b->processShortcut(d(), down, true), 10) << "offered to the list";
  EXPECT_EQ(keyLog.take(), Lines{"kspy.processShortcut(?, " + std::to_string(down) + ", pressed)"});
  EXPECT_EQ(b->processAccessKeys(d(), f6, true), 10) << "offered to the popup's objects";
  EXPECT_EQ(keyLog.take(), Lines{"akspy.processAccessKeys(accept, " + std::to_string(f6) + ", released)"});
  // The release of Enter is answered with 10 even while the popup is open, and it does not close
  // it.
  EXPECT_EQ(b->processShortcut(d(), enter, false), 10);
  EXPECT_NE(billet(), nullptr);
}

TEST_F(DropFlow, InsertAndRemoveWhileOpen)
{
  start(3, 1);
  ASSERT_TRUE(open());
  Object *gone = d()->children[0];
  // The uid is kept because onRemove destroys the option, and the pointer must not be read
  // afterwards.
  const unsigned goneUid = gone->uid;
  b->onRemove(d(), 0);
  expectClosed();
  // Option 1 was selected and option 0 went away, so the same option now has index 0.
  EXPECT_EQ(itemSel(), 0);
  EXPECT_EQ(h->byUid(goneUid), nullptr);
  ASSERT_TRUE(open());
  EXPECT_EQ(list()->children.size(), 2u) << "the removed option is out of the list";
  for (Object *o : list()->children) EXPECT_NE(o->uid, goneUid);
  Object *c = h->scene->createObject(d(), -1, -1);
  c->props.setProp(PROPID_TEXT, "new");
  c->finalProps.setProp(PROPID_TEXT, "new");
  // The mark is set on the object before onInsert, which reads it there. Index -1 appends: two
  // options were left, so the new one gets index 2 and takes over the selection.
  c->finalProps.setProp(PROPID_SELECTED, "yes");
  h->events.clear();
  EXPECT_EQ(b->onInsert(d(), c, -1), 1);
  expectClosed();
  EXPECT_EQ(itemSel(), 2) << "a marked option becomes the selection";
  Object *copy = aux("option_drop_box_elemnt_selected");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->props.getProp(PROPID_TEXT), "new");
  EXPECT_TRUE(boxEvents().empty()) << "closing for the change reports nothing";
  ASSERT_TRUE(open());
  EXPECT_EQ(list()->children.size(), 3u);
}

TEST_F(DropFlow, SetByStringTakesTheLastMatch)
{
  ASSERT_TRUE(h->load("box{ box{ id:t=\"d\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"100, 20\" "
                      "behaviour:t=\"dropright-select\"\n"
                      "  box{ text:t=\"Same\" } box{ text:t=\"x\" } box{ text:t=\"SAME\" } box{ text:t=\"y\" } } }\n",
    flow_css));
  h->frame(0);
  b = bhv("dropright-select");
  h->events.clear();
  // "same" matches option 0 ("Same") and option 2 ("SAME") without regard to case, and the later
  // one wins. A string that matches nothing also answers 1 but leaves the selection alone.
  EXPECT_EQ(b->onCmd(d(), 0, VALUE_TYPE_STR, (void *)"same"), 1);
  EXPECT_EQ(itemSel(), 2);
  const std::vector<UserEventRec> ev = boxEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].ev, EVENT_SELECT);
  EXPECT_EQ(ev[0].init, (int)INITIALIZER_INTERNAL_EVENT);
  EXPECT_EQ(b->onCmd(d(), 0, VALUE_TYPE_STR, (void *)"none"), 1) << "no match";
  EXPECT_EQ(itemSel(), 2);
}

TEST_F(DropFlow, RootModalCountsWhileOpen)
{
  start(3, 1, "root-modal:t=\"yes\"");
  const int before = h->scene->root->modalCounter;
  ASSERT_TRUE(open());
  EXPECT_EQ(h->scene->root->modalCounter, before + 1);
  b->receiveEvent(d(), EVENT_CLICK, popupButton(1), nullptr, INITIALIZER_INPUT);
  EXPECT_EQ(h->scene->root->modalCounter, before);
  ASSERT_TRUE(open());
  // A reset closes without a choice, yet it has to give back the raise of the root counter just as
  // accept does.
  b->receiveEvent(d(), BHV_EVENT_OBJ_RESET, d(), nullptr, INITIALIZER_INTERNAL_EVENT);
  EXPECT_EQ(h->scene->root->modalCounter, before);
  expectClosed();

  // The style drops the switch while the popup is open: the close still takes back the raise it made.
  ASSERT_TRUE(open());
  EXPECT_EQ(h->scene->root->modalCounter, before + 1);
  d()->finalProps.setProp(get_prop_name_id("root-modal"), (const char *)nullptr);
  b->receiveEvent(d(), EVENT_CLICK, popupButton(0), nullptr, INITIALIZER_INPUT);
  EXPECT_EQ(h->scene->root->modalCounter, before);
  ASSERT_TRUE(open());
  EXPECT_EQ(h->scene->root->modalCounter, before) << "no raise without the switch";
}

TEST_F(DropFlow, SceneCommands)
{
  start(3, 1);
  Object *copy = aux("option_drop_box_elemnt_selected");
  ASSERT_NE(copy, nullptr);
  // Layout question: the copy is laid out while closed, options only before they have an element.
  EXPECT_EQ(b->onCmd(d(), 0x40000, 1, copy), 1);
  ASSERT_NE(d()->children[0]->rendElem, nullptr);
  EXPECT_EQ(b->onCmd(d(), 0x40000, 1, d()->children[0]), 0);
  // An object just created has no render element yet, so the box lets it be laid out. It was never
  // inserted, so the test owns it and deletes it.
  Object *fresh = h->scene->createObject(d(), -1, -1);
  EXPECT_EQ(b->onCmd(d(), 0x40000, 1, fresh), 1);
  delete fresh;

  // Hit test: only an open popup counts as the box's.
  int32_t pt[2] = {200, 200};
  EXPECT_EQ(b->onCmd(d(), 0x40000000, 0, pt), 0);
  // The bool is both input and output: the closed box turns true into false, and the open box
  // leaves it true.
  bool full = true;
  EXPECT_EQ(b->onCmd(d(), 19, VALUE_TYPE_BOOL, &full), 1);
  EXPECT_FALSE(full) << "closed: the options are not walked";
  ASSERT_TRUE(open());
  h->frame(0);
  ASSERT_NE(billet()->rendElem, nullptr);
  EXPECT_EQ(b->onCmd(d(), 0x40000000, 0, pt), 1) << "a point on the popup";
  EXPECT_EQ(b->onCmd(d(), 0x40000, 1, copy), 0) << "open: the copy in the box rests";
  full = true;
  EXPECT_EQ(b->onCmd(d(), 19, VALUE_TYPE_BOOL, &full), 1);
  EXPECT_TRUE(full);

  // Modal-disable count changes reach the popup, the copy and the button, without a message.
  Object *btn = dropButton(), *root = billet();
  const int c0 = root->modalCounter, c1 = copy->modalCounter, c2 = btn->modalCounter;
  h->messages.clear();
  int one = 1;
  // The value gives a direction and not a new count: 1 raises each counter by one, and 0 lowers it
  // by one, from c0 + 1 back to c0.
  EXPECT_EQ(b->onCmd(d(), 20, VALUE_TYPE_INT, &one), 0);
  EXPECT_EQ(root->modalCounter, c0 + 1);
  EXPECT_EQ(copy->modalCounter, c1 + 1);
  EXPECT_EQ(btn->modalCounter, c2 + 1);
  int zero = 0;
  EXPECT_EQ(b->onCmd(d(), 20, VALUE_TYPE_INT, &zero), 0);
  EXPECT_EQ(root->modalCounter, c0);
  EXPECT_EQ(btn->modalCounter, c2);
  EXPECT_TRUE(h->messages.empty());
  EXPECT_EQ(b->onCmd(d(), 20, VALUE_TYPE_STR, (void *)"1"), 0);
  EXPECT_EQ(h->messages.size(), 1u) << "another type is unsupported";
}
} // namespace
} // namespace vegui_test

namespace vegui_test
{
namespace
{
// The drop button gets the pointer as an object below one that answered, so its own behaviours take no press
// on it.
TEST_F(DropFlow, PointerPassOnMarksTheButtonsCall)
{
  start(3, 1);
  SpyBehaviour btnSpy{"btnspy", &keyLog, 0x1, {{"mouseLBtn", 0}}};
  Object *btn = dropButton();
  ASSERT_NE(btn->rendElem, nullptr);
  btn->behaviours.push_back(&btnSpy);
  btn->bhvCommonMask |= 0x1;
  const short bx = short(btn->rendElem->x + btn->rendElem->width / 2), by = short(btn->rendElem->y + btn->rendElem->height / 2);
  keyLog.take();
  b->mouseLBtn(d(), bx, by, false, 0);
  EXPECT_EQ(keyLog.take(), Lines{}) << "a press on the drop button reaches none of its behaviours";

  char marker = 0;
  h->scene->eventMouse(bx, by, 1, 0, 0, false, btn, marker);
  const Lines direct = keyLog.take();
  // btnSpy is a local, so it must leave the button before the test returns. No ASSERT stands
  // between the push and this line, because its early return would leave a dangling pointer
  // behind.
  btn->behaviours.pop_back();
  EXPECT_EQ(direct.size(), 1u) << "the same press with a clear marker does";
}
} // namespace
} // namespace vegui_test
