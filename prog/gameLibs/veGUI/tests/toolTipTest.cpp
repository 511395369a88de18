// Tooltips on a fake clock with a recording event listener: arming, showing, switching, closing, placement.
#include "sceneFixture.h"
#include "support/valueBhv.h"
#include <veGUI/tooltip.h>
#include <veGUI/sceneEventNames.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/cssEntry.h>
#include <veGUI/stdRendElems.h>

using namespace vegui_test;

namespace
{
// Drives a scene's tooltip by hand: a test hovers an object, passes seconds to timer(), draws with
// render(), and compares the tooltip's fields and a text log with what it expects. The event
// listener and the text box behaviour write to one log, so its lines also fix the order of calls
// between them; render elements write to a second log, reached through this pointer. A test loads
// a sheet first, because the tooltip pointer is null until then.
CallLog *elemLog = nullptr;
// The registry takes a plain function that cannot carry a log of its own, so the creators read
// elemLog at the moment an element is made.
IRenderElem *make_tip_elem() { return new RecordingElem("tipElem", elemLog); }
IRenderElem *make_box_elem() { return new RecordingElem("boxElem", elemLog); }

struct Rect4
{
  int x, y, w, h;
};

struct Events : ObjScene::IUserEventNotify
{
  CallLog *log;
  explicit Events(CallLog *l) : log(l) {}
  bool onGuiEvent(int ev, Object *o, void *data, InitializerType init) override
  {
    log->add("event(" + std::to_string(ev) + ", " + obj_name(o) + ", " + (data ? "data" : "null") + ", " +
             std::to_string((int)init) + ")");
    return true;
  }
  void onUserDataDelete(Object *) override {}
};

struct Tips : SceneFixture
{
  CallLog elems;
  Events events{&log};
  ValueBhv textarea{"textarea", &log};
  ToolTip *tip = nullptr;

  void SetUp() override
  {
    SceneFixture::SetUp();
    elemLog = &elems;
    // The tooltip's "textarea" is the standard "TextArea" type; the recording element stands in for it.
    vegui_test::reset_test_registries();
    add_std_rendelem_creator_factory();
    ASSERT_GE(vegui_test::override_rendelem_type("TextArea", &make_tip_elem), 0);
    vegui_test::register_test_rendelem_type("tipbox", &make_box_elem);
    vegui_test::register_test_behaviour("textarea", &textarea);
    IRenderElem *re = scene->root->rendElem;
    re->x = 0, re->y = 0, re->width = 256, re->height = 256;
    scene->userEventNotify = &events;
  }
  void TearDown() override
  {
    scene->userEventNotify = nullptr;
    SceneFixture::TearDown();
  }
  // Called at the start of a test, and again for a new sheet. The tooltip is fetched after
  // cssLoaded, and clearing the log last leaves out whatever loading wrote to it, so a test
  // compares only its own lines.
  void loadSheet(const char *text = "")
  {
    scene->loadCssText(text, nullptr);
    scene->cssLoaded();
    tip = scene->tooltip;
    log.lines.clear();
  }
  // A hoverable object with a box and the given final properties.
  Object *hoverable(const char *id, std::initializer_list<std::pair<int, const char *>> final_props, Rect4 box = {40, 40, 20, 10})
  {
    Object *o = add(scene->root, id);
    // Going straight to finalProps means that a test needs no rule in the sheet to give an object
    // its tooltip text, timeout or float word.
    for (auto &p : final_props)
      o->finalProps.setProp(p.first, p.second);
    o->rendElem = new IRenderElem;
    o->rendElem->addRef();
    o->rendElem->x = box.x, o->rendElem->y = box.y, o->rendElem->width = box.w, o->rendElem->height = box.h;
    return o;
  }
  const char *shownText() const { return tip->obj->finalProps.getProp(PROPID_TEXT); }
};

TEST_F(Tips, TheTextObjectIsSetUpForATextBox)
{
  loadSheet();
  Object *t = tip->obj;
  EXPECT_STREQ(t->props.getProp(PROPID_RE_TYPE), "textarea");
  EXPECT_STREQ(t->props.getProp(PROPID_TAG), "tooltip");
  // EXPECT_EQ on two C strings compares addresses: the value has to be the shared built-in string
  // itself, not a copy with the same letters.
  EXPECT_EQ(t->props.getProp(PROPID_BORDER), t->props.getBuiltinStr(BSID_yes));
  EXPECT_STREQ(t->props.getProp(PROPID_BG_COLOR), "#FFFFFFFF");
  ASSERT_EQ(t->behaviours.size(), 1);
  EXPECT_EQ(t->behaviours[0], &textarea);
  EXPECT_STREQ(t->props.getProp(PROPID_MAX_WIDTH), "sw");
  EXPECT_STREQ(t->finalProps.getProp(PROPID_MAX_WIDTH), "sw");
  // Seconds, the unit timer() takes; timeouts in sheets and properties are in milliseconds.
  EXPECT_FLOAT_EQ(tip->defaultDelay, 0.15f);
  EXPECT_FALSE(tip->isShown());
  EXPECT_EQ(tip->left, 0);
  EXPECT_EQ(tip->right, 256);
  EXPECT_EQ(tip->bottom, 256);
}

// A timeout of 300 becomes 0.3 s. The screen offset shrinks the area from both sides: 10, 20 gives
// 10..246 across and 20..236 down, and a single number moves only the horizontal limits. Halves
// round up: 2.5 becomes 3 and -2.5 becomes -2, so the right limit is 256 - 3 = 253 and the bottom
// one 256 + 2 = 258.
TEST_F(Tips, SheetTimeoutMaxWidthAndScreenOffset)
{
  struct Case
  {
    const char *sheet;
    float defaultDelay;
    const char *maxWidth;
    int left, top, right, bottom;
  } cases[] = {
    {"tooltip { timeout: 300; max-width: 100; }", 0.3f, "100", 0, 0, 256, 256},
    {"tooltip { tooltip-screen-offset: 10; }", 0.15f, "sw", 10, 0, 246, 256},
    {"tooltip { tooltip-screen-offset: 10, 20; }", 0.15f, "sw", 10, 20, 246, 236},
    {"tooltip { tooltip-screen-offset: 2.5, -2.5; }", 0.15f, "sw", 3, -2, 253, 258},
  };
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.sheet);
    // The list holds plain pointers, so the rules are deleted here and the list is emptied before
    // the next sheet is loaded; otherwise the rules of the case before would still be in it.
    for (CssEntry *e : scene->cssRules)
      delete e;
    scene->cssRules.clear();
    loadSheet(c.sheet);
    EXPECT_FLOAT_EQ(tip->defaultDelay, c.defaultDelay);
    EXPECT_FLOAT_EQ(tip->delay, c.defaultDelay);
    EXPECT_STREQ(tip->obj->finalProps.getProp(PROPID_MAX_WIDTH), c.maxWidth);
    EXPECT_EQ((std::vector<int>{tip->left, tip->top, tip->right, tip->bottom}),
      (std::vector<int>{c.left, c.top, c.right, c.bottom}));
  }
}

// Arm, wait for the delay, show; the same object again changes nothing; another object re-arms with its delay.
TEST_F(Tips, ArmShowAndReArmTimeline)
{
  loadSheet();
  Object *a = hoverable("a", {{PROPID_TOOLTIP, "hello"}});
  Object *b = hoverable("b", {{PROPID_TOOLTIP, "world"}, {PROPID_TOOLTIP_TIMEOUT, "50"}});
  Object *none = hoverable("none", {});
  EXPECT_FALSE(tip->hoverOnObj(none, 1, 1));
  EXPECT_EQ(tip->hoverUid, 0u);

  ASSERT_TRUE(tip->hoverOnObj(a, 45, 45));
  EXPECT_TRUE(tip->isArmed());
  EXPECT_FALSE(tip->isShown());
  EXPECT_EQ(tip->objPos, IPoint2(40, 40));
  EXPECT_EQ(tip->objSize, IPoint2(20, 10));
  // 0.1 s is short of the default 0.15 s, and the next step brings the sum to 0.16 s.
  tip->timer(0.1f);
  EXPECT_FALSE(tip->isShown());
  tip->timer(0.06f);
  ASSERT_TRUE(tip->isShown());
  EXPECT_STREQ(shownText(), "hello");
  EXPECT_TRUE(tip->obj->stProps.stFlags & OBJFLAG_TOOLTIP_OBJ);
  // Nobody answers the value: the text box gets it as its text, with the string-set notification.
  EXPECT_EQ(log.lines, (Lines{"textarea.cmd0(?, 2, \"hello\")", "textarea.notify(?, 0, ?, 2)"}));

  // Hovering it again keeps everything.
  log.lines.clear();
  EXPECT_TRUE(tip->hoverOnObj(a, 46, 46));
  tip->timer(1.f);
  EXPECT_TRUE(tip->isShown());
  EXPECT_TRUE(log.lines.empty());

  // Another object: armed again with its own delay, the first text replaced.
  EXPECT_TRUE(tip->hoverOnObj(b, 1, 1));
  EXPECT_FALSE(tip->isShown());
  // The object's own "50" is 0.05 s. Time already spent on the first object must not count: 0.04 s
  // is still too short, 0.06 s is enough.
  EXPECT_FLOAT_EQ(tip->delay, 0.05f);
  tip->timer(0.04f);
  EXPECT_FALSE(tip->isShown());
  tip->timer(0.02f);
  EXPECT_TRUE(tip->isShown());
  EXPECT_STREQ(shownText(), "world");

  // A zero or negative timeout uses the default delay.
  for (const char *t : {"0", "-20"})
  {
    Object *c = hoverable(t, {{PROPID_TOOLTIP, "x"}, {PROPID_TOOLTIP_TIMEOUT, t}});
    tip->hoverOnObj(c, 1, 1);
    EXPECT_FLOAT_EQ(tip->delay, 0.15f);
  }
  // Unhovering an object that is neither hovered nor shown keeps the tooltip.
  tip->hoverOnObj(a, 1, 1);
  tip->timer(0.2f);
  tip->unHover(b);
  EXPECT_TRUE(tip->isShown());
  tip->unHover(a);
  EXPECT_FALSE(tip->isShown());
  EXPECT_EQ(tip->hoverUid, 0u);
  EXPECT_EQ(tip->text, nullptr);
}

// The flags are bits: top 1, bottom 2, left 4, right 8. The words for a pair are their sums,
// vertical 1 + 2 = 3 and horizontal 4 + 8 = 12, and "all" is 15.
TEST_F(Tips, FloatKeywordsIgnoreCaseAndOtherTextsKeepTheFlags)
{
  loadSheet();
  struct Case
  {
    const char *text;
    int flags;
  } cases[] = {{"all", 15}, {"NONE", 0}, {"Horizontal", 12}, {"vertical", 3}, {"top", 1}, {"bottom", 2}, {"left", 4},
    {"RIGHT", 8}, {"sideways", 8}};
  // The order of the rows matters: an unknown word leaves floatFlags alone, so "sideways" expects
  // the 8 that "RIGHT" set just before it.
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.text);
    Object *o = hoverable(c.text, {{PROPID_TOOLTIP, "t"}, {PROPID_TOOLTIP_FLOAT, c.text}});
    ASSERT_TRUE(tip->hoverOnObj(o, 1, 1));
    EXPECT_EQ(tip->floatFlags, c.flags);
  }
}

// A "$name" tooltip shows a prepared child: open when shown, revealed by the first draw, closed when replaced.
TEST_F(Tips, MultiTooltipEventsAndFirstDraw)
{
  loadSheet();
  Object *a = hoverable("a", {{PROPID_TOOLTIP, "$Card"}});
  // A child with another tag stands in front of the card, so the search cannot succeed by taking
  // the first child.
  Object *other = add(a, "other");
  other->finalProps.setProp(PROPID_TAG, "misc");
  Object *card = add(a, "card");
  // The tag is "card" here and "CARD" in the final properties while the text asks for "$Card", so
  // it can be found only if case is ignored.
  card->props.setProp(PROPID_TAG, "card");
  card->props.setProp(PROPID_RE_TYPE, "tipbox");
  card->finalProps.setProp(PROPID_TAG, "CARD");
  Object *b = hoverable("b", {{PROPID_TOOLTIP, "plain"}});

  ASSERT_TRUE(tip->hoverOnObj(a, 50, 50));
  EXPECT_EQ(tip->multiObj, card);
  // This happens while the tooltip is merely armed: the card is already flagged, positioned from
  // the root and hidden, yet nobody has been told of an opening, as the empty log shows.
  EXPECT_EQ(card->stProps.stFlags & (OBJFLAG_TOOLTIP_STAGE | OBJFLAG_NO_RENDLIST),
    (uint32_t)(OBJFLAG_TOOLTIP_STAGE | OBJFLAG_NO_RENDLIST));
  EXPECT_EQ(card->props.getProp(PROPID_POSITION), card->props.getBuiltinStr(BSID_root));
  EXPECT_EQ(card->props.getProp(PROPID_DISPLAY), card->props.getBuiltinStr(BSID_hide));
  EXPECT_TRUE(log.lines.empty());

  tip->timer(0.2f);
  EXPECT_EQ(log.lines, (Lines{"textarea.cmd0(?, 2, \"$Card\")", "textarea.notify(?, 0, ?, 2)", "event(20, card, null, 1)"}));
  EXPECT_EQ(card->props.getProp(PROPID_DISPLAY), card->props.getBuiltinStr(BSID_hide)); // until the first draw

  elems.lines.clear();
  scene->render();
  EXPECT_TRUE(elems.since(0).empty() || std::find(elems.lines.begin(), elems.lines.end(), std::string("boxElem.bg(100 @0,0 0x0)")) == elems.lines.end());
  tip->render(IPoint2(50, 50));
  EXPECT_EQ(card->props.getProp(PROPID_DISPLAY), nullptr);
  EXPECT_TRUE(tip->flags & ToolTip::TF_PREPARED);
  ASSERT_NE(card->rendElem, nullptr);
  int px = 0, py = 0;
  EXPECT_TRUE(card->props.getPropInt2(PROPID_POS, px, py));
  EXPECT_EQ(tip->lpos, IPoint2(px, py));

  log.lines.clear();
  ASSERT_TRUE(tip->hoverOnObj(b, 1, 1));
  // Event 21 comes from the hover itself, before b's delay has run, so the card closes at once and
  // not when the next text appears.
  EXPECT_EQ(log.lines, (Lines{"event(21, card, null, 1)"}));
  EXPECT_EQ(tip->multiObj, nullptr);
  EXPECT_EQ(card->props.getProp(PROPID_DISPLAY), card->props.getBuiltinStr(BSID_hide));
  EXPECT_EQ(card->finalProps.getProp(PROPID_ORDER_POPUP), card->props.getBuiltinStr(BSID_EMPTY));
  EXPECT_TRUE(card->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED);
  EXPECT_TRUE(scene->isChanged);
}

TEST_F(Tips, AMissingMultiObjectShowsTheReplacementText)
{
  loadSheet();
  Object *a = hoverable("a", {{PROPID_TOOLTIP, "$nope"}, {PROPID_TOOLTIP_FLOAT, "left"}});
  ASSERT_TRUE(tip->hoverOnObj(a, 1, 1));
  EXPECT_EQ(msgs.count("[ToolTip]: can't find tooltip object 'nope'", ObjScene::MSG_ERROR), 1);
  EXPECT_EQ(tip->multiObj, nullptr);
  EXPECT_EQ(tip->floatFlags, 4); // read in either case
  tip->timer(0.2f);
  EXPECT_STREQ(shownText(), "<can't find tooltip object 'nope'>");
  // Once per hover.
  tip->hoverOnObj(a, 2, 2);
  // Still 1: a second hover on the same object does not repeat the search.
  EXPECT_EQ(msgs.count("can't find tooltip object", ObjScene::MSG_ERROR), 1);
}

// The shown object must stay drawable: hidden, none, disabled or modal-locked closes at the next draw.
TEST_F(Tips, AnUndrawableShownObjectClosesAtTheNextDraw)
{
  loadSheet();
  struct Case
  {
    const char *what;
    std::function<void(Object *)> spoil;
  } cases[] = {
    {"modal lock", [](Object *o) { o->modalCounter = 1; }},
    {"hidden", [](Object *o) { o->stProps.stFlags |= OBJFLAG_HIDE; }},
    {"none", [](Object *o) { o->stProps.stFlags |= OBJFLAG_NONE; }},
    {"disabled", [](Object *o) { o->stProps.stFlags |= OBJFLAG_DISABLED; }},
  };
  Object *a = hoverable("a", {{PROPID_TOOLTIP, "$card"}});
  Object *card = add(a, "card");
  card->props.setProp(PROPID_RE_TYPE, "tipbox");
  card->props.setProp(PROPID_TAG, "card");
  card->finalProps.setProp(PROPID_TAG, "card");
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The same object can be armed again because the closing in the previous round reset hoverUid
    // to 0.
    ASSERT_TRUE(tip->hoverOnObj(a, 50, 50));
    tip->timer(0.2f);
    tip->render(IPoint2(50, 50));
    ASSERT_TRUE(tip->isShown());
    log.lines.clear();
    c.spoil(card);
    tip->render(IPoint2(50, 50));
    EXPECT_FALSE(tip->isShown());
    EXPECT_EQ(tip->multiObj, nullptr);
    EXPECT_EQ(tip->hoverUid, 0u);
    EXPECT_EQ(log.lines, (Lines{"event(21, card, null, 1)"}));
    card->modalCounter = 0;
    card->stProps.stFlags &= ~(OBJFLAG_HIDE | OBJFLAG_NONE | OBJFLAG_DISABLED);
  }
}

// Refreshing shows the new text at once; a text that became empty closes the tooltip.
TEST_F(Tips, UpdateObjShowsAtOnceOrClosesOnAnEmptyText)
{
  loadSheet();
  Object *a = hoverable("a", {{PROPID_TOOLTIP, "one"}});
  Object *b = hoverable("b", {{PROPID_TOOLTIP, "other"}});
  tip->hoverOnObj(a, 1, 1);
  tip->updateObj(b); // neither hovered nor shown: ignored
  EXPECT_FALSE(tip->isShown());
  EXPECT_TRUE(tip->isArmed());
  a->finalProps.setProp(PROPID_TOOLTIP, "two");
  tip->updateObj(a);
  EXPECT_TRUE(tip->isShown());
  EXPECT_STREQ(shownText(), "two");
  // An empty text counts as no tooltip: the refresh both closes and disarms it, and a draw
  // afterwards must not bring it back.
  a->finalProps.setProp(PROPID_TOOLTIP, "");
  tip->updateObj(a);
  EXPECT_FALSE(tip->isShown());
  EXPECT_FALSE(tip->isArmed());
  tip->render(IPoint2(1, 1));
  EXPECT_FALSE(tip->isShown());
}

// Each tooltip keeps its own last multi position: two scenes at the same spot both place their objects.
TEST_F(Tips, MultiPositionsAreKeptPerTooltip)
{
  loadSheet();
  ObjScene other(nullptr, 1 << 16);
  other.createEmptyScene();
  IRenderElem *re = other.root->rendElem;
  re->x = 0, re->y = 0, re->width = 256, re->height = 256;
  other.loadCssText("", nullptr);
  other.cssLoaded();
  ObjScene *scenes[2] = {scene, &other};
  Object *cards[2];
  for (int i = 0; i < 2; i++)
  {
    ObjScene &s = *scenes[i];
    Object *a = s.createObject(s.root, -1, -1);
    s.addObject(s.root, a, -1);
    a->finalProps.setProp(PROPID_TOOLTIP, "$card");
    Object *card = s.createObject(a, -1, -1);
    s.addObject(a, card, -1);
    card->props.setProp(PROPID_RE_TYPE, "tipbox");
    card->props.setProp(PROPID_TAG, "card");
    card->finalProps.setProp(PROPID_TAG, "card");
    cards[i] = card;
    ASSERT_TRUE(s.tooltip->hoverOnObj(a, 10, 10));
    s.tooltip->timer(0.2f);
    s.tooltip->render(IPoint2(10, 10));
  }
  // Second frame at a new spot, same for both.
  for (int i = 0; i < 2; i++)
    scenes[i]->tooltip->render(IPoint2(30, 40));
  // Both scenes were drawn at (10, 10) before either went to (30, 40). With one remembered
  // position for the two, the second scene could take its move as already done and leave its card
  // behind; comparing with lpos and with a fresh calculation would show that.
  for (int i = 0; i < 2; i++)
  {
    int x = -1, y = -1;
    ASSERT_TRUE(cards[i]->props.getPropInt2(PROPID_POS, x, y));
    EXPECT_EQ(IPoint2(x, y), scenes[i]->tooltip->lpos) << i;
    EXPECT_EQ(IPoint2(x, y), scenes[i]->tooltip->calculateTooltipPos(IPoint2(30, 40))) << i;
  }
  other.userEventNotify = nullptr;
}

// Placement by hand: a 40 x 20 box, offset (5, 8) from the pointer, in the area 0..256 unless said.
TEST_F(Tips, PlacementCases)
{
  // Plain placement is pointer plus offset: (100, 100) gives (105, 108). If the box is too low,
  // 250 + 8 + 20 passes 256, so y is pinned to 256 - 20 = 236; if it is too wide, x is pinned to
  // 256 - 40 = 216. If both fail, the box goes left of the pointer: 240 - 5 - 40 = 195.
  loadSheet();
  struct Case
  {
    const char *what;
    // Bits as in floatFlags. With a direction set the box sits against the object's edge: right 90
    // + 20 = 110, below 80 + 40 = 120, left 200 - 40 = 160, above 200 - 20 = 180. The other axis
    // still follows the pointer.
    int flags;
    IPoint2 pointer;
    Rect4 obj;
    IPoint2 expect;
    // A row that leaves this out gets the full area. Cramped rows give their own: in {10, 0, 80,
    // 60} the pointer at y 50 has no room below, 58 + 20 > 60, but has room above, 50 - 8 - 20 =
    // 22.
    Rect4 area = {0, 0, 256, 256};
  } cases[] = {
    {"plain, fits", 0, {100, 100}, {90, 90, 20, 20}, {105, 108}},
    {"plain, too low", 0, {100, 250}, {90, 240, 20, 20}, {105, 236}},
    {"plain, too wide", 0, {240, 100}, {230, 90, 20, 20}, {216, 108}},
    {"too wide and too low: left of the pointer", 0, {240, 250}, {230, 240, 20, 10}, {195, 236}},
    {"right of the object", 8, {100, 100}, {90, 90, 20, 20}, {110, 108}},
    {"right only, no room: pinned", 8, {230, 100}, {200, 90, 40, 20}, {216, 108}},
    {"horizontal, no room right: left", 12, {230, 100}, {200, 90, 40, 20}, {160, 108}},
    {"left only, no room: pinned to L", 4, {20, 100}, {10, 90, 20, 20}, {0, 108}},
    {"below the object", 2, {100, 100}, {90, 80, 20, 40}, {105, 120}},
    {"below only, no room: pinned", 2, {100, 240}, {90, 200, 20, 50}, {105, 236}},
    {"above the object", 1, {100, 240}, {90, 200, 20, 50}, {105, 180}},
    {"above only, no room: T", 1, {100, 20}, {90, 10, 20, 20}, {105, 0}},
    {"vertical, below fails, above", 3, {100, 240}, {90, 200, 20, 50}, {105, 180}},
    {"all, right side", 15, {100, 100}, {90, 90, 20, 20}, {110, 108}},
    {"flags, object right edge beyond the box: no directions", 8, {100, 100}, {90, 90, 100, 20}, {105, 108}},
    {"offset area", 0, {2, 2}, {0, 0, 4, 4}, {10, 20}, {10, 20, 236, 216}},
    {"fits nowhere, lower half, no room above: top", 0, {50, 40}, {0, 0, 4, 4}, {50, 30}, {10, 30, 80, 30}},
    {"fits nowhere, upper half, no room above: bottom limit", 0, {50, 15}, {0, 0, 4, 4}, {50, 20}, {10, 0, 80, 40}},
    {"fits nowhere, room above the pointer", 0, {50, 50}, {0, 0, 4, 4}, {50, 22}, {10, 0, 80, 60}},
    {"wider than the area, fits in height", 0, {50, 50}, {0, 0, 4, 4}, {10, 58}, {10, 0, 30, 256}},
    {"wider and taller than the area", 0, {50, 50}, {0, 0, 4, 4}, {10, 0}, {10, 0, 30, 10}},
  };
  Object *a = hoverable("a", {{PROPID_TOOLTIP, "t"}});
  tip->hoverOnObj(a, 1, 1);
  tip->timer(1.f);
  ASSERT_NE(tip->obj->rendElem, nullptr);
  // The size is set by hand once the tooltip is shown and its element exists.
  tip->obj->rendElem->width = 40;
  tip->obj->rendElem->height = 20;
  for (auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    // calculateTooltipPos works from these fields, so a case writes them directly; no hover or
    // sheet load comes in between that could overwrite them.
    tip->elemOffset = IPoint2(5, 8);
    tip->floatFlags = c.flags;
    tip->objPos = IPoint2(c.obj.x, c.obj.y);
    tip->objSize = IPoint2(c.obj.w, c.obj.h);
    tip->left = c.area.x, tip->top = c.area.y, tip->right = c.area.x + c.area.w, tip->bottom = c.area.y + c.area.h;
    EXPECT_EQ(tip->calculateTooltipPos(c.pointer), c.expect);
  }
}
} // namespace
