// The whole standard GUI set in one scene, end to end: Mesa's software Vulkan driver with validation, a
// 256 x 256 window on an X server of the program's own, started in the launcher's order (video, pictures,
// keyboard and mouse, the joystick composite with a scripted gamepad as its member, shaders, GUI base with
// DejaVu Sans); the real work cycle acts the scene in fixed 16 ms steps under a pinned clock. Only real input
// drives it: XTest and xdotool for the pointer and the keys, xclip as the clipboard's other owner, the scripted
// pad behind the composite. Checkpoints, each within its own frame limit, are captured from the screen and
// compared with the reference composer's picture of a screen table written here by hand; every event the
// listener gets over the run is compared with a checked-in log.
#include "fullSceneRig.h"
#include "bhvMenu.h"
#include <veGUI/guiUtils.h>
#include <veGUI/reEdit.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace
{
using full_scene::Box;
using full_scene::Text;
using full_scene::Screen;

// Colours of the style file.
constexpr uint32_t BACK = 0x101010, BLUE = 0x1E3CF0, RED = 0xFA1414, GREEN = 0x14E628, YELLOW = 0xE6D214,
                   GREY = 0x808080, LIGHT = 0xF0F0F0, CYAN = 0x00C0C0, MAGENTA = 0xC000C0, DARK = 0x606060,
                   FIELD = 0x303030, CAP = 0xC0C0C0, POPUP = 0x404040;

// The strip of three 40 x 20 headers over the page area, which starts at y 20: page positions are screen
// positions 20 lower.
void headers(Screen &s)
{
  s.boxes.push_back({0, 0, 256, 256, BACK});
  for (int i = 0; i < 3; i++)
    s.boxes.push_back({40 * i, 0, 40 * i + 40, 20, BLUE});
}

// Page 0: the check box, button, counter, combo header, the sector's upper-right quarter, the rotated box
// standing upright about its centre, the turned foreground box (no foreground colour), the progress bar and
// the text. The check, radio, slider, slider button, table, select, slide list, foreground picture,
// transparent and animated elements have no picture or colour in this style and draw nothing.
void page0(Screen &s, bool checked, bool face = false)
{
  headers(s);
  s.boxes.push_back({10, 50, 50, 70, checked ? RED : BLUE});
  s.boxes.push_back({60, 50, 100, 70, GREEN});
  s.boxes.push_back({110, 50, 150, 70, YELLOW});
  // The combo's header; once its list has been open, the face of the first option (its selection) over it.
  s.boxes.push_back({160, 50, 220, 70, face ? RED : GREY});
  s.boxes.push_back({30, 150, 50, 170, LIGHT, true}); // sector 0-90
  s.boxes.push_back({70, 150, 90, 190, CYAN, true});  // 40 x 20 turned by 90 about (80, 170)
  s.boxes.push_back({110, 150, 150, 190, MAGENTA});
  s.boxes.push_back({10, 210, 110, 220, DARK});
  s.texts.push_back({"txt", "Hi", 0xFFFFFF});
}

// Page 1: the edit fields, the slider's buddy and the spin box's field (the slider and the spin buttons have
// no colour); the text area draws nothing until a formatting behaviour has given it lines.
void page1(Screen &s, const char *e1, const char *e2, const char *e3)
{
  headers(s);
  for (int y : {50, 80, 110})
    s.boxes.push_back({10, y, 120, y + 20, FIELD});
  s.boxes.push_back({10, 140, 120, 180, FIELD});
  s.boxes.push_back({140, 50, 200, 70, FIELD});
  s.texts.push_back({"e1", e1, 0xFFFFFF});
  s.texts.push_back({"e2", e2, 0xFFFFFF});
  s.texts.push_back({"e3", e3, 0xFFFFFF});
  s.texts.push_back({"num", "4", 0xFFFFFF}); // the slider's buddy shows its value
  s.texts.push_back({"esp", "3", 0xFFFFFF}); // the spin box's own field
}

struct FullScene : full_scene::Rig<FullScene>
{
  // The third page with the spinner's middle item in the given colour: the list, the slide list and the
  // spinner with their chosen item in the middle of the box, the open sliding list, the bar strip, the
  // navigator's items, the sliding bar's and the drop-down's boxes, the option drop box's copy and the menu. The
  // context menu draws nothing until opened; the sliding bar's items have no colours.
  Screen page2(uint32_t spinner) const
  {
    Screen s;
    headers(s);
    s.boxes.push_back({10, 50, 70, 70, RED});
    s.boxes.push_back({10, 70, 70, 90, GREEN});
    s.boxes.push_back({10, 90, 70, 110, BLUE});
    s.boxes.push_back({100, 50, 140, 70, RED});
    s.boxes.push_back({190, 50, 230, 70, spinner});
    s.boxes.push_back({10, 120, 70, 130, CAP});
    s.boxes.push_back({10, 130, 70, 150, RED});
    s.boxes.push_back({10, 150, 70, 160, CAP});
    s.boxes.push_back({10, 160, 70, 180, GREEN});
    // The bars: the first at the top, the second 5 + 10 + 10 above the bottom, the shown page 5 + 12 below
    // the top and 80 - 5 - 2 x 12 high, drawn after the strip.
    s.boxes.push_back({80, 120, 140, 130, CAP});
    s.boxes.push_back({80, 175, 140, 185, CAP});
    s.boxes.push_back({80, 137, 140, 188, RED});
    s.boxes.push_back({150, 220, 190, 256, RED});
    s.boxes.push_back({190, 220, 230, 256, GREEN});
    // The sliding bar's own box, its 60 high, and the drop-down's header.
    s.boxes.push_back({222, 90, 252, 150, MAGENTA});
    s.boxes.push_back({150, 150, 210, 170, CYAN});
    // The option drop box shows its copy of the chosen option in the box's corner.
    s.boxes.push_back({150, 120, 190, 140, dropChosen});
    menu(s);
    return s;
  }

  // The menu's columns 20 below its top, under the mark bar: at rest its root column with the first option on
  // the bar; with the second option opened, that option alone at the left, the bar reaching over the 20-pixel
  // gap to the right end of the sub-column, the sub-column at the gap's right.
  bool menuOpened = false;
  void menu(Screen &s) const
  {
    if (!menuOpened)
    {
      s.boxes.push_back({10, 230, 70, 250, YELLOW});
      s.boxes.push_back({10, 230, 70, 250, RED});
      s.boxes.push_back({10, 250, 70, 256, GREEN});
      return;
    }
    s.boxes.push_back({10, 230, 150, 250, YELLOW});
    s.boxes.push_back({90, 230, 150, 250, BLUE});
    s.boxes.push_back({90, 250, 150, 256, RED});
    s.boxes.push_back({10, 230, 70, 250, GREEN});
  }

  // The drop box's popup over the page: its area from the box's right edge to the screen's, the popup's copy of
  // the chosen option where the box's copy stands, and the list's two options, whose inner list stands `at`
  // below the list's top, clipped between the list's 20-pixel arrows (which draw nothing).
  // The list puts its chosen option's middle 10 below its top, under the up arrow, not on the 76-pixel list's
  // middle: the second option at first, the first one after the step up.
  static constexpr int DROP_REST = -20, DROP_UP = 0;
  static constexpr int DROP_SLIDE_LAG = 1;  // act steps of the slide before the click's release was seen
  uint32_t dropChosen = GREEN;
  void dropPopup(Screen &s, int at) const
  {
    s.boxes.push_back({210, 120, 256, 256, POPUP});
    const int top = 140, bottom = 176;
    const uint32_t colours[2] = {BLUE, GREEN};
    for (int i = 0; i < 2; i++)
    {
      const int y0 = std::max(top, 120 + at + 20 * i), y1 = std::min(bottom, 120 + at + 20 * i + 20);
      if (y0 < y1) s.boxes.push_back({210, y0, 250, y1, colours[i]});
    }
    s.boxes.push_back({150, 120, 190, 140, dropChosen});
  }
  vegui::Object *dropAux(vegui::Object *o, const char *name)
  {
    return o ? (vegui::Object *)(intptr_t)o->stProps.getProp(vegui::get_prop_name_id(name), 0) : nullptr;
  }
  bool dropOpen() { return dropAux(find("dr"), ":option_drop_box_elemnt_billet") != nullptr; }
  // The popup list's inner list at rest at the given offset below the list's top.
  bool dropListAt(int at)
  {
    vegui::Object *billet = dropAux(find("dr"), ":option_drop_box_elemnt_billet");
    if (!billet || billet->children.empty() || billet->children[0]->children.size() != 4) return false;
    vegui::Object *l = billet->children[0]->children[3];
    vegui::Object *inner = dropAux(l, "slide_list_box_elemnt_list");
    return l->rendElem && inner && inner->rendElem && inner->rendElem->y - l->rendElem->y == at;
  }
  int dropListSel()
  {
    vegui::Object *billet = dropAux(find("dr"), ":option_drop_box_elemnt_billet");
    if (!billet || billet->children.empty() || billet->children[0]->children.size() != 4) return -100;
    int v = -100;
    return vegui::get_value_int(billet->children[0]->children[3], v) ? v : -100;
  }
  vegui::MenuBhv::Menu *menuRecord()
  {
    auto *b = static_cast<vegui::MenuBhv *>(vegui::get_gui_behaviour(vegui::get_gui_behaviour_id("menu")));
    return b ? b->getMenu(find("mn")) : nullptr;
  }
  bool popupShown(const char *id)
  {
    vegui::Object *o = find(id);
    return o && shown(id) && o->rendElem && o->rendElem->width > 0;
  }
};

// What the scene must hold: every type name of the standard factory, and the control, list and menu behaviours
// with the slider and spin behaviours that the edit composites attach to their own parts.
const char *const ELEMENT_TYPES[] = {"root", "text", "9rect", "select", "dropdown-select", "table", "tabs", "tabStrip", "check",
  "slider", "sliderButton", "radioButton", "progress", "SlideListBox", "TextArea", "edit", "multiEdit", "Transparent", "fgPict",
  "sector", "rotation", "rotationFg", "animated"};
const char *const BEHAVIOURS[] = {"accesskey", "increment", "barstrip", "button", "check", "dropdown-select", "edit", "edit+slider",
  "edit+spin", "select", "listbox+slide", "slidinglist", "SlidingBar", "tabs", "tabstrip", "dropdown", "popup", "contex-menu",
  "navigator", "spinnerListBox", "dropright-select", "menu", "slider", "Spin"};

// Behaviour names are matched without regard to case ("Spin" is bound as "spin").
std::string lower(const char *s)
{
  std::string r(s);
  for (char &c : r)
    c = (char)tolower((unsigned char)c);
  return r;
}

TEST_F(FullScene, EveryElementAndBehaviourUnderRealInput)
{
  ASSERT_TRUE(loadScene());
  frame();
  {
    std::set<std::string> types, bhvs;
    std::function<void(vegui::Object *)> walk = [&](vegui::Object *o) {
      if (const char *t = o->finalProps.getProp(vegui::PROPID_RE_TYPE)) types.insert(t);
      for (vegui::IBehaviour *b : o->behaviours)
        if (const char *n = b ? b->getBhvNameSlow() : nullptr) bhvs.insert(lower(n));
      for (vegui::Object *c : o->children)
        walk(c);
    };
    walk(scene->root);
    for (const char *t : ELEMENT_TYPES)
      EXPECT_TRUE(types.count(t)) << "no element of type " << t;
    for (const char *b : BEHAVIOURS)
      EXPECT_TRUE(bhvs.count(lower(b))) << "no object with the behaviour " << b;
  }

  // 1: the first layout.
  ASSERT_TRUE(framesUntil(10, [&] { return elem("sec") && elem("txt"); })) << "the first layout within 10 frames";
  {
    Screen s;
    page0(s, false);
    expectScreen("first layout", s);
  }

  // 2: the check box clicked, then the second header: the edit page.
  click(30, 60);
  ASSERT_TRUE(framesUntil(10, [&] { return checked("chk"); })) << "the check box within 10 frames";
  click(60, 10);
  ASSERT_TRUE(framesUntil(10, [&] { return shown("g1") && !shown("g0"); })) << "the tab within 10 frames";
  {
    Screen s;
    page1(s, "", "", "");
    expectScreen("check box and tab", s);
  }

  // 3: back on the first page, the combo's list open below its header.
  click(20, 10);
  ASSERT_TRUE(framesUntil(10, [&] { return shown("g0"); }));
  click(190, 60);
  ASSERT_TRUE(framesUntil(20, [&] { return comboOpen("combo"); })) << "the combo list within 20 frames";
  {
    Screen s;
    page0(s, true, true);
    // The list a pixel below the header ("ph+1").
    s.boxes.push_back({160, 71, 220, 91, RED});
    s.boxes.push_back({160, 91, 220, 111, GREEN});
    s.boxes.push_back({160, 111, 220, 131, BLUE});
    expectScreen("combo open", s);
  }
  key("Escape");
  ASSERT_TRUE(framesUntil(20, [&] { return !comboOpen("combo"); })) << "the combo closed within 20 frames";

  // 4: typed, pasted and masked edits.
  click(60, 10);
  ASSERT_TRUE(framesUntil(10, [&] { return shown("g1"); }));
  click(60, 60);
  ASSERT_TRUE(framesUntil(10, [&] { return focused("e1"); }));
  type("abc");
  ASSERT_TRUE(framesUntil(20, [&] { return text("e1") == "abc"; })) << text("e1");
  click(60, 90);
  ASSERT_TRUE(framesUntil(10, [&] { return focused("e2"); }));
  ASSERT_TRUE(offerClipboard("pasted"));
  key("ctrl+v");
  ASSERT_TRUE(framesUntil(20, [&] { return text("e2") == "pasted"; })) << text("e2");
  click(60, 120);
  ASSERT_TRUE(framesUntil(10, [&] { return focused("e3"); }));
  type("pw");
  ASSERT_TRUE(framesUntil(20, [&] { return text("e3") == "pw"; })) << text("e3");
  expectScreen("edits", [&] {
    Screen s;
    page1(s, "abc", "pasted", "**");
    // The focused field's cursor while it is shown: a line from 2 below its top to 2 above its bottom, right of
    // the mask; it blinks with the act clock.
    const vegui::RendElemEdit *e3 = dynamic_cast<vegui::RendElemEdit *>(elem("e3"));
    EXPECT_TRUE(e3);
    if (e3 && e3->cursorVisible)
      s.boxes.push_back({e3->x + e3->cursorX, e3->y + 2, e3->x + e3->cursorX + 1, e3->y + e3->height - 2, 0xFFFFFF});
    return s;
  });

  // The third page at rest: the list, the slide list and the spinner with their first item in the middle, the
  // open sliding list, the bar strip's page over its lower bar, the navigator's two items.
  click(100, 10);
  ASSERT_TRUE(framesUntil(10, [&] { return shown("g2"); }));
  expectScreen("third page", page2(RED), true);

  // 5: the option drop box opened by a click on its copy of the chosen option; the popup's list stepped up by
  // its arrow, captured while it slides, then closed by the accept button, which takes the new option.
  click(160, 130);
  ASSERT_TRUE(framesUntil(20, [&] { return dropOpen(); })) << "the drop box within 20 frames";
  ASSERT_TRUE(framesUntil(10, [&] { return dropListAt(DROP_REST); })) << "the drop box's list placed within 10 frames";
  {
    Screen s = page2(RED);
    dropPopup(s, DROP_REST);
    expectScreen("drop box open", s);
  }
  click(230, 130); // the up arrow
  const int slideFrom = full_scene::acts_done;
  for (int i = 0; i < 4; i++)
    frame();
  expectScreen("drop box mid-slide", [&] {
    Screen s = page2(RED);
    // Linear over the list's 160 ms, one act step having passed when the release was read.
    const int ms = (full_scene::acts_done - slideFrom + DROP_SLIDE_LAG) * 16;
    EXPECT_LT(ms, 160) << "no longer mid-slide";
    dropPopup(s, DROP_REST + ms * 1024 / 160 * (DROP_UP - DROP_REST) / 1024);
    return s;
  });
  ASSERT_TRUE(framesUntil(20, [&] { return dropListAt(DROP_UP); })) << "the slide's end within 20 frames";
  ASSERT_TRUE(dropOpen()) << "a step of the arrow is no choice";
  EXPECT_EQ(dropListSel(), 0) << "the arrow stepped once; the option under it took nothing";
  click(220, 246); // accept
  ASSERT_TRUE(framesUntil(10, [&] { return !dropOpen(); })) << "the drop box closed within 10 frames";
  EXPECT_EQ(itemSel("dr"), 0);
  dropChosen = BLUE;
  expectScreen("drop box chosen", page2(RED));
  // Opened again, a click on the second option, between the list's arrows, chooses it and closes the popup.
  click(160, 130);
  ASSERT_TRUE(framesUntil(20, [&] { return dropOpen(); })) << "the drop box again within 20 frames";
  ASSERT_TRUE(framesUntil(10, [&] { return dropListAt(DROP_UP); })) << "the list placed within 10 frames";
  click(230, 150);
  ASSERT_TRUE(framesUntil(10, [&] { return !dropOpen(); })) << "the option's click closed the drop box within 10 frames";
  EXPECT_EQ(itemSel("dr"), 1);
  dropChosen = GREEN;
  expectScreen("drop box option clicked", page2(RED));

  // 6: a context menu opened by a right click near the right edge: it flips to the left of the pointer.
  click(240, 190, 3);
  ASSERT_TRUE(framesUntil(20, [&] { return popupShown("cmm"); })) << "the context menu within 20 frames";
  {
    Screen s = page2(RED);
    s.boxes.push_back({160, 190, 240, 230, POPUP});
    s.boxes.push_back({160, 190, 240, 210, RED});
    expectScreen("context menu", s);
  }
  click(200, 200); // its item closes it
  ASSERT_TRUE(framesUntil(20, [&] { return !popupShown("cmm"); })) << "the context menu closed within 20 frames";

  // 7: the spinner stepped back from its first item across the seam to its last, the menu's sub-column
  // expanding; the pad's D-pad moves the navigator's focus.
  wheel(210, 60, 4);
  ASSERT_TRUE(framesUntil(10, [&] { return itemSel("sp") == 2; })) << "the spinner within 10 frames";
  expectScreen("spinner", page2(BLUE), true);
  // The menu's second option chosen by a click, opened by the Right key: its column expands to the right.
  click(30, 252);
  key("Right");
  vegui::MenuBhv::Menu *rec = menuRecord();
  ASSERT_TRUE(rec);
  for (int i = 0; i < 8; i++)
    frame();
  expectScreen("menu expanding", [&] {
    // Half way: the sub-column's second option moved down by the expansion and both faded in by it; the
    // root column's first option moving up and fading out as that column collapses onto its chosen option;
    // the bar, its mark at rest, already at its full width. The expansions are the menu's own, in 16.16; the
    // places and opacities they give are worked out here.
    Screen s = page2(BLUE);
    s.boxes.resize(s.boxes.size() - 3); // the menu at rest
    const int grow = rec->expand, shrink = rec->stack.empty() ? -1 : rec->stack.back().expand;
    EXPECT_TRUE(grow > 0 && grow < 0x10000) << "the sub-column caught expanding, at " << grow;
    EXPECT_TRUE(shrink > 0 && shrink < 0x10000) << "the root column caught collapsing, at " << shrink;
    s.boxes.push_back({10, 230, 150, 250, YELLOW});
    const int down = (20 * grow) >> 16, up = (-20 * shrink) >> 16;
    s.boxes.push_back({90, 230, 150, 250, BLUE, false, grow * 100 / 0x10000});
    s.boxes.push_back({90, 230 + down, 150, std::min(256, 250 + down), RED, false, grow * 100 / 0x10000});
    s.boxes.push_back({10, 230 + up, 70, 250 + up, RED, false, shrink * 100 / 0x10000});
    s.boxes.push_back({10, 230, 70, 250, GREEN});
    return s;
  });
  menuOpened = true;
  expectScreen("menu expanded", page2(BLUE), true);
  click(170, 240);
  ASSERT_TRUE(framesUntil(10, [&] { return focused("n0"); }));
  padButton(3, true); // D.Right
  padButton(3, false);
  ASSERT_TRUE(framesUntil(10, [&] { return focused("n1"); })) << "the D-pad within 10 frames";
  // The stick moves the pointer as the gamepad cursor, from the green item onto the right of the page.
  vegui::ObjScene::useGamepadCursorControl = true;
  vegui::ObjScene::getGamepadCursorController()->mouseLastUsed = false;
  const IPoint2 before = xPointer();
  padStick(32000);
  EXPECT_TRUE(framesUntil(60, [&] { return xPointer().x >= before.x + 10; })) << "the stick within 60 frames";
  padStick(0);
  EXPECT_EQ(xPointer().y, before.y);
  vegui::ObjScene::useGamepadCursorControl = false;

  // 8: all closed again: the first page, nothing open.
  click(20, 10);
  ASSERT_TRUE(framesUntil(10, [&] { return shown("g0"); }));
  {
    Screen s;
    page0(s, true, true);
    expectScreen("all closed", s);
  }

  expectEventLog();
}
} // namespace
