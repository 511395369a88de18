// The option drop box on a loaded scene: attach picks the highest-index mark, hides the options, builds the
// selected copy and the drop button; detach gives the options back.
#include "../controls/controlsFixture.h"
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>

#include <string>
#include <utility>
#include <vector>
#include <veGUI/sceneEventNames.h>

namespace vegui_test
{
namespace
{
// Takes a list of marks, unlike a single index, so that several options can claim the selection:
// drop_scene(3, {0, 2}) marks opt0 and opt2. An index without an option marks nothing.
std::string drop_scene(int n, std::initializer_list<int> sel)
{
  std::string items;
  for (int i = 0; i < n; i++)
  {
    bool s = false;
    for (int k : sel) s |= k == i;
    items += "  box{ text:t=\"opt" + std::to_string(i) + "\"" + (s ? " selected:t=\"yes\"" : "") + " }\n";
  }
  return "box{ id:t=\"top\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"256, 256\"\n"
         " box{ id:t=\"d\" position:t=\"absolute\" pos:t=\"10, 10\" size:t=\"100, 20\" behaviour:t=\"dropright-select\"\n" +
         items + " }\n}\n";
}

struct DropBox : ControlsFixture
{
  Object *d() { return h->byId("d"); }
  Object *aux(const char *name) { return (Object *)(intptr_t)d()->stProps.getProp(get_prop_name_id(name), 0); }
  void load(int n, std::initializer_list<int> sel)
  {
    ASSERT_TRUE(h->load(drop_scene(n, sel).c_str(), ""));
    // Without this frame the tests would look at a box that has not had its first layout, which
    // the attach test expects to be over.
    h->frame(0);
  }
};

struct AttachCase
{
  int n;
  // An initializer_list does not own its numbers. They live as long as the table that is
  // initialised in place with them, so a case must not be built from a temporary list and kept.
  std::initializer_list<int> marks;
  int itemSel; // -1: none
  bool buttonEnabled;
};

TEST_F(DropBox, AttachTakesHighestMarkAndHidesOptions)
{
  // In order: two marks where the higher index wins, one mark, no mark and so no copy, and a lone
  // option whose drop button is disabled because there is nothing to choose.
  const AttachCase cases[] = {{3, {0, 2}, 2, true}, {3, {1}, 1, true}, {3, {}, -1, true}, {1, {0}, 0, false}};
  for (const AttachCase &c : cases)
  {
    SCOPED_TRACE(c.n);
    load(c.n, c.marks);
    Object *box = d();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ((int)box->stProps.getProp(PROPID_ITEM_SEL, -1), c.itemSel);
    int marked = 0;
    for (Object *o : box->children)
    {
      // Adds one for each option that still has the attribute. With marks 0 and 2, option 0 has
      // lost its own by now and the sum is 1.
      marked += o->props.getProp(PROPID_SELECTED) != nullptr;
      EXPECT_EQ(o->parent, box);
      ASSERT_NE(o->props.getProp(PROPID_VALUE), nullptr);
      // The scene text gives the options no value, so attach has filled it in from the text.
      // Choosing by string relies on it.
      EXPECT_STREQ(o->props.getProp(PROPID_VALUE), o->finalProps.getProp(PROPID_TEXT));
    }
    EXPECT_EQ(marked, c.itemSel >= 0 ? 1 : 0) << "only the winner keeps its mark";
    Object *copy = aux("option_drop_box_elemnt_selected");
    if (c.itemSel >= 0)
    {
      ASSERT_NE(copy, nullptr);
      EXPECT_STREQ(copy->props.getProp(PROPID_TEXT), ("opt" + std::to_string(c.itemSel)).c_str());
      EXPECT_EQ(copy->props.getProp(PROPID_SELECTED), nullptr);
      EXPECT_EQ(copy->parent, box);
    }
    else
      EXPECT_EQ(copy, nullptr);
    Object *b = aux("option_drop_box_elemnt_button");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(!(b->stProps.stFlags & (OBJFLAG_DISABLED | OBJFLAG_PARENT_DISABLED)), c.buttonEnabled);
    EXPECT_TRUE(box->props.cmpProp(PROPID_INTERACTIVE, "yes"));
    EXPECT_EQ(box->stProps.getProp(get_prop_name_id("option_drop_box_elemnt_first_recalc"), 0), 0) << "used by the first layout";
    for (Object *o : box->children) EXPECT_TRUE(o->props.cmpProp(PROPID_DISPLAY, "hide"));
  }
}

TEST_F(DropBox, MaskAndDetachRestoresOptions)
{
  load(3, {1});
  IBehaviour *b = get_gui_behaviour(get_gui_behaviour_id("dropright-select"));
  EXPECT_EQ(b->getEventMask(), (uint32_t)BHV_MASK_DROPRIGHT_SELECT);
  Object *box = d();
  // Called by hand while the scene still holds the box. Detach must clear the selection index,
  // take back the "hide" it put on the options, and leave the mark on option 1, so that a new
  // attach finds the state it started from.
  b->onDetach(box);
  EXPECT_EQ(box->stProps.getProp(PROPID_ITEM_SEL, -1), -1);
  for (Object *o : box->children) EXPECT_EQ(o->props.getProp(PROPID_DISPLAY), nullptr);
  EXPECT_TRUE(box->children[1]->props.cmpProp(PROPID_SELECTED, "yes"));
  b->onAttach(box); // the scene detaches it again at the end
}
struct Recorder : ObjScene::IUserEventNotify
{
  std::vector<std::pair<int, Object *>> ev;
  bool onGuiEvent(int e, Object *, void *data, InitializerType) override
  {
    // Only the two outcomes of a popup are kept, so an empty list means that neither a choice nor
    // a cancel was reported. For EVENT_SELECT the data is the chosen option.
    if (e == EVENT_SELECT || e == EVENT_CANCEL_EDIT) ev.push_back({e, (Object *)data});
    return true;
  }
  void onUserDataDelete(Object *) override {}
};

struct DropBoxOpen : DropBox
{
  IBehaviour *b = nullptr;
  Recorder rec;
  ObjScene::IUserEventNotify *prev = nullptr;
  void start(int n, int sel)
  {
    load(n, {sel});
    b = get_gui_behaviour(get_gui_behaviour_id("dropright-select"));
    // The harness's own listener is remembered and put back later. Tests that call start() in a
    // loop restore it at the end of each pass, since otherwise prev could end up pointing at rec
    // itself.
    prev = h->scene->userEventNotify;
    h->scene->userEventNotify = &rec;
  }
  void TearDown() override
  {
    // rec is a member of the fixture, so the scene must stop pointing at it before the fixture
    // goes away. The null check covers a test that has no harness.
    if (h) h->scene->userEventNotify = prev;
    ControlsFixture::TearDown();
  }
  Object *billet() { return aux(":option_drop_box_elemnt_billet"); }
  // Opens by a click event from the drop button, which answers 2. The popup is checked too, and
  // with a single option the result is false.
  bool open() { return b->receiveEvent(d(), EVENT_CLICK, aux("option_drop_box_elemnt_button"), nullptr, INITIALIZER_INPUT) == 2 && billet(); }
  Object *popupButton(int i) { return billet()->children[0]->children[i]; }
  Object *list() { return billet()->children[0]->children[3]; }
};

TEST_F(DropBoxOpen, OpenBuildsPopupAndLendsOptions)
{
  start(3, 1);
  ASSERT_TRUE(open());
  EXPECT_TRUE(d()->stProps.stFlags2 & 0x200000u);
  ASSERT_EQ(billet()->children.size(), 3u);
  EXPECT_STREQ(billet()->props.getProp(PROPID_TAG), "fadePlane");
  EXPECT_STREQ(popupButton(0)->props.getProp(PROPID_TEXT), "cancel");
  EXPECT_STREQ(popupButton(1)->props.getProp(PROPID_TEXT), "accept");
  ASSERT_EQ(list()->children.size(), 3u);
  // The box keeps the options in its own children while the popup is open, and only their parent
  // changes to the list. Both vectors hold the same three objects.
  for (Object *o : d()->children) EXPECT_EQ(o->parent, list());
  Object *first = billet();
  open();
  EXPECT_EQ(billet(), first) << "a second open does nothing";
}

TEST_F(DropBoxOpen, OneOptionNeverOpens)
{
  start(1, 0);
  EXPECT_FALSE(open());
  EXPECT_EQ(billet(), nullptr);
}

TEST_F(DropBoxOpen, CancelAndAcceptReport)
{
  struct Case
  {
    int btn;
    int event;
  };
  // Both buttons close the popup and give the options back hidden. They differ in the answer, 2
  // for cancel and 10 for accept, and in the event reported.
  for (Case c : {Case{0, EVENT_CANCEL_EDIT}, Case{1, EVENT_SELECT}})
  {
    SCOPED_TRACE(c.btn);
    start(3, 2);
    rec.ev.clear();
    ASSERT_TRUE(open());
    EXPECT_EQ(b->receiveEvent(d(), EVENT_CLICK, popupButton(c.btn), nullptr, INITIALIZER_INPUT), c.btn == 0 ? 2 : 10);
    EXPECT_EQ(billet(), nullptr);
    EXPECT_FALSE(d()->stProps.stFlags2 & 0x200000u);
    ASSERT_EQ(rec.ev.size(), 1u);
    EXPECT_EQ(rec.ev[0].first, c.event);
    for (Object *o : d()->children)
    {
      EXPECT_EQ(o->parent, d());
      EXPECT_TRUE(o->props.cmpProp(PROPID_DISPLAY, "hide"));
    }
    h->scene->userEventNotify = prev;
  }
}

TEST_F(DropBoxOpen, ResetClosesSilently)
{
  start(3, 0);
  ASSERT_TRUE(open());
  EXPECT_EQ(b->receiveEvent(d(), BHV_EVENT_OBJ_RESET, d(), nullptr, INITIALIZER_INTERNAL_EVENT), 2);
  EXPECT_EQ(billet(), nullptr);
  EXPECT_TRUE(rec.ev.empty());
}

// Open and close must leave every option's kept copies as they were, so detach gives back the loaded state.
TEST_F(DropBoxOpen, HundredCyclesKeepStashBalanced)
{
  start(3, 1);
  // An error of one kept copy per cycle could go unnoticed after a single open and close.
  // Repeating the cycle and then detaching shows it, because display has to be unset again and the
  // mark back on option 1.
  for (int i = 0; i < 100; i++)
  {
    ASSERT_TRUE(open());
    b->receiveEvent(d(), EVENT_CLICK, popupButton(0), nullptr, INITIALIZER_INPUT);
  }
  b->onDetach(d());
  for (Object *o : d()->children) EXPECT_EQ(o->props.getProp(PROPID_DISPLAY), nullptr);
  EXPECT_TRUE(d()->children[1]->props.cmpProp(PROPID_SELECTED, "yes"));
  b->onAttach(d());
}

TEST_F(DropBoxOpen, InsertAndRemoveCloseFirst)
{
  struct Case
  {
    const char *name;
    void (*act)(DropBoxOpen &);
    size_t count;
    int itemSel;
  };
  const Case cases[] = {
    {"remove below the selection", [](DropBoxOpen &t) { t.b->onRemove(t.d(), 0); }, 2, 0},
    {"remove the selection", [](DropBoxOpen &t) { t.b->onRemove(t.d(), 1); }, 2, -1},
    {"remove a bad index", [](DropBoxOpen &t) { t.b->onRemove(t.d(), 7); }, 3, 1},
    {"insert at 0", [](DropBoxOpen &t) { t.b->onInsert(t.d(), t.h->scene->createObject(t.d(), -1, -1), 0); }, 4, 2},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    start(3, 1);
    ASSERT_TRUE(open());
    c.act(*this);
    EXPECT_EQ(billet(), nullptr);
    EXPECT_TRUE(rec.ev.empty()) << "closing for the change reports nothing";
    EXPECT_EQ(d()->children.size(), c.count);
    EXPECT_EQ((int)d()->stProps.getProp(PROPID_ITEM_SEL, -1), c.itemSel);
    for (Object *o : d()->children) EXPECT_EQ(o->parent, d());
    h->scene->userEventNotify = prev;
  }
}

TEST_F(DropBoxOpen, SetAndGetCommands)
{
  start(3, 0);
  // A disabled option is refused when it is picked in the popup, but a command from code may still
  // select it.
  d()->children[2]->stProps.stFlags |= OBJFLAG_DISABLED;
  int i = 2;
  EXPECT_EQ(b->onCmd(d(), 0, 1, &i), 1) << "set by index takes a disabled option too";
  EXPECT_EQ((int)d()->stProps.getProp(PROPID_ITEM_SEL, -1), 2);
  ASSERT_EQ(rec.ev.size(), 1u);
  EXPECT_EQ(rec.ev[0].second, d()->children[2]);
  i = 9;
  // Index 9 is out of range and answers 0, so the selection stays at 2 until the next command
  // changes it.
  EXPECT_EQ(b->onCmd(d(), 0, 1, &i), 0);
  EXPECT_EQ(b->onCmd(d(), 0, 2, (void *)"OPT1"), 1) << "by value, ignoring case";
  int got = -1;
  // Command 1 reads the selection: type 1 writes the index into an int, and type 2 writes a
  // pointer to the option's value.
  EXPECT_EQ(b->onCmd(d(), 1, 1, &got), 1);
  EXPECT_EQ(got, 1);
  const char *val = nullptr;
  EXPECT_EQ(b->onCmd(d(), 1, 2, &val), 1);
  EXPECT_STREQ(val, "opt1");
  EXPECT_EQ(b->onCmd(d(), 99, 1, nullptr), 0);
}

TEST_F(DropBoxOpen, ReleaseOnBoxOpensAndRootModalCounts)
{
  start(3, 0);
  // Set after loading, which works because the switch is looked at when the box opens and not when
  // it is attached.
  d()->finalProps.setProp(get_prop_name_id("root-modal"), "yes");
  const int before = h->scene->root->modalCounter;
  EXPECT_EQ(b->mouseLBtn(d(), 20, 15, false, 0) & 6, 0) << "a press does not open";
  EXPECT_EQ(b->mouseLBtn(d(), 20, 15, true, 0x40000000) & 6, 0) << "nor a release outside";
  EXPECT_EQ(b->mouseLBtn(d(), 20, 15, true, 0) & 6, 6);
  ASSERT_NE(billet(), nullptr);
  EXPECT_EQ(h->scene->root->modalCounter, before + 1);
  b->receiveEvent(d(), EVENT_CANCEL_EDIT, d(), nullptr, INITIALIZER_INPUT);
  EXPECT_EQ(h->scene->root->modalCounter, before);
}

TEST_F(DropBoxOpen, DisabledChoiceIsRefused)
{
  start(3, 0);
  ASSERT_TRUE(open());
  int idx = 0;
  get_value_int(list(), idx);
  ASSERT_TRUE(idx >= 0 && idx < 3);
  // The list is asked which option it stands on, so the test disables the one accept would choose,
  // whichever it is.
  d()->children[idx]->stProps.stFlags |= OBJFLAG_DISABLED;
  EXPECT_EQ(b->receiveEvent(d(), EVENT_CLICK, popupButton(1), nullptr, INITIALIZER_INPUT), 10);
  EXPECT_NE(billet(), nullptr) << "the popup stays open";
  EXPECT_TRUE(rec.ev.empty());
}

TEST_F(DropBoxOpen, DeletedWhileOpen)
{
  start(3, 1);
  ASSERT_TRUE(open());
  // The box is deleted while its options are lent to the list and the popup is on the modal stack.
  // There is nothing to compare afterwards: the test passes if the deletion, the next frame and
  // the teardown run through.
  h->scene->delObject(h->byId("top"), d(), true);
  h->frame(0);
}
} // namespace
} // namespace vegui_test
