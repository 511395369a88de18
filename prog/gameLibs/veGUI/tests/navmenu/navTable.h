/*
 * Drives a fixed grid of navigator panels through a scripted sequence of selections, visibility
 * changes and key taps, and checks the outcome after every step. The caller loads the grid into
 * the harness, hands it to the runner with the application event's id, and supplies a function
 * that delivers one press or release; this lets the same table serve several input devices. The
 * harness records listener events and unconsumed input, which the runner turns into readable names
 * and compares with the expected row. Steps share one scene, so focus and remembered objects carry
 * over and the order of the rows matters.
 */
#pragma once
// The navigator's grid of panels and the table of taps over it, shared by the key, gamepad and real X
// keyboard programs: each row against the focus, the remembered objects, the listener's events, whether
// the press and the release were consumed, and the log.
#include "../support/sceneHarness.h"
#include <veGUI/sceneEventNames.h>
#include <vestaTest/checkCapture.h>
#include <kernel/vestaLog.h>

#include <functional>
#include <string>
#include <vector>

namespace vegui_test
{
namespace navtable
{
using Lines = std::vector<std::string>;

struct NavHarness : SceneHarness
{
  // Runs parallel to the harness's own event list: entry i here belongs to events[i]. Both have to
  // grow and be cleared together, or the data would be read against the wrong event.
  std::vector<std::pair<int, intptr_t>> raw;
  bool onGuiEvent(int ev, Object *obj, void *data, InitializerType init) override
  {
    SceneHarness::onGuiEvent(ev, obj, data, init);
    // The pointer is kept as a plain integer and never dereferenced; for the application event it
    // is later read as a property id.
    raw.push_back({ev, (intptr_t)data});
    return true;
  }
};

// Expands to bare string literals that the compiler joins with their neighbours. The spaces at
// both ends keep the attributes apart from the text around them.
#define SC                                                                                                   \
  " shortcutLeft:t='Left | J:D.Left' shortcutRight:t='Right | J:D.Right' shortcutUp:t='Up | J:D.Up'"          \
  " shortcutDown:t='Down | J:D.Down' shortcutActivate:t='Enter | Return | J:A' shortcutBack:t='Esc | J:B' "
// Used between two pieces of a raw string: the text closes with )", the macro adds its literals,
// and R"( opens the text again. Objects written without it, such as e0, get no navigator, so a tap
// there is expected to be answered by the panel, p5.
#define NAV " behaviour:t='navigator'" SC

// Row 0: p0 (items linked by "#next" and "#prev:wrap"), p1 (wrap over a disabled first item), p2 (every
// other item hidden or disabled). Row 1: p3 (remember and return), p4 (id links over disabled objects),
// p5 (the application's event and an unknown command). Row 2: p6 (one key in two groups), p7, p8.
const char *const grid_text = R"(
grid{ id:t='grid'
  panel{ id:t='p0')" NAV R"( navDown:t='p3'
    item{ id:t='a0')" NAV R"( navRight:t='#next' navLeft:t='#prev:wrap' navBack:t='#parent' }
    item{ id:t='a1')" NAV R"( navRight:t='#next' navLeft:t='#prev:wrap' navBack:t='#parent' }
    item{ id:t='a2')" NAV R"( navRight:t='#next' navLeft:t='#prev:wrap' navBack:t='#parent' } }
  panel{ id:t='p1')" NAV R"( navActivate:t='#childLast'
    item{ id:t='b0' enable:t='no' }
    item{ id:t='b1')" NAV R"( navRight:t='#next:wrap' navDown:t='#Next' }
    item{ id:t='b2')" NAV R"( navRight:t='#next:wrap' } }
  panel{ id:t='p2')" NAV R"(
    item{ id:t='c0')" NAV R"( navRight:t='#next:wrap' navLeft:t='#prev:wrap' }
    item{ id:t='c1' display:t='hide' }
    item{ id:t='c2' enable:t='no' } }
  panel{ id:t='p3')" NAV R"( navUp:t='p0' navActivate:t='#childFirst'
    item{ id:t='d0')" NAV R"( navRight:t='#next' }
    item{ id:t='d1')" NAV R"( navRight:t='#next' } }
  panel{ id:t='p4')" NAV R"(
    item{ id:t='x0')" NAV R"( navDown:t='xb' navUp:t='#prev' }
    item{ id:t='x1')" NAV R"( navDown:t='yb' navUp:t='nosuch' }
    item{ id:t='x2')" NAV R"( navDown:t='cy1' }
    item{ id:t='xb' enable:t='no' navDown:t='xc' }
    item{ id:t='xc' }
    item{ id:t='yb' enable:t='no' }
    item{ id:t='cy1' enable:t='no' navDown:t='cy2' }
    item{ id:t='cy2' enable:t='no' navDown:t='CY1' } }
  panel{ id:t='p5')" NAV R"( navActivate:t='#event' navBack:t='#bogus'
    item{ id:t='e0' } }
  panel{ id:t='p6' behaviour:t='navigator' shortcutLeft:t='Left | J:D.Left | Home | J:X'
      shortcutUp:t='Up | J:D.Up | Home | J:X' navLeft:t='p7' navUp:t='p8'
    item{ id:t='g0' } }
  panel{ id:t='p7')" NAV R"( navUp:t='p6'
    item{ id:t='h0')" NAV R"( navActivate:t='#childFirst' } }
  panel{ id:t='p8')" NAV R"(
    item{ id:t='i0' } }
}
)";

// The values index both key_codes and pad_buttons, so a new key needs an entry at the same
// position in both arrays. K_RIGHT, for example, is 1 and selects key code 205 and pad button 3.
enum Key
{
  K_LEFT,
  K_RIGHT,
  K_UP,
  K_DOWN,
  K_ENTER,
  K_ESC,
  K_HOME
};
const int key_codes[] = {203, 205, 200, 208, 28, 1, 199};
// Real pad buttons: D.Left, D.Right, D.Up, D.Down, A, B, X.
const int pad_buttons[] = {2, 3, 0, 1, 12, 13, 14};

// A row states the whole expected result, including what earlier rows left behind: "p0=a1" first
// appears after moving down from a1 to p3 and is still expected in the last row. Inserting or
// moving a row can therefore change what the later ones must say.
struct Row
{
  const char *what;
  // "tap" of key, or "select", "hide", "show" of the object arg.
  const char *op;
  // Read only for "tap"; the other operations carry K_LEFT as a filler.
  Key key;
  // Null for taps, and otherwise the id of an object that must exist in the grid.
  const char *arg;
  const char *focus;    // after the row
  const char *lasts;    // every ":nav_last_obj" in the scene, "holder=remembered", in tree order
  Lines events;         // the listener's, "set_focus:<id>" and "navEvent:<id>:<data as a property name>"
  // Compared only for taps. Where a tap is handled, the arrows and Home are expected to be taken
  // on the press, Enter and Esc on the release; false for both means that nothing handled the key.
  bool pressTaken, releaseTaken;
  Lines logs;           // "unknown command" lines on the GUI channel
};

// clang-format off
const Row rows[] = {
  {"start on a0", "select", K_LEFT, "a0", "a0", "", {}, false, false, {}},
  {"#parent on the release", "tap", K_ESC, nullptr, "p0", "", {"set_focus:p0"}, false, true, {}},
  {"", "select", K_LEFT, "a0", "a0", "", {}, false, false, {}},
  {"#next", "tap", K_RIGHT, nullptr, "a1", "", {"set_focus:a1"}, true, false, {}},
  {"#next again", "tap", K_RIGHT, nullptr, "a2", "", {"set_focus:a2"}, true, false, {}},
  {"#next on the last child: handled, nothing changes", "tap", K_RIGHT, nullptr, "a2", "", {}, true, false, {}},
  {"#prev:wrap", "tap", K_LEFT, nullptr, "a1", "", {"set_focus:a1"}, true, false, {}},
  {"no direction on the item: the panel's link, remembering the item", "tap", K_DOWN, nullptr, "p3", "p0=a1",
    {"set_focus:p3"}, true, false, {}},
  {"#childFirst on the release; the selected panel keeps nothing", "tap", K_ENTER, nullptr, "d0", "p0=a1",
    {"set_focus:d0"}, false, true, {}},
  {"back into p0 returns to a1", "tap", K_UP, nullptr, "a1", "p0=a1 p3=d0", {"set_focus:a1"}, true, false, {}},
  {"and into p3 to d0", "tap", K_DOWN, nullptr, "d0", "p0=a1 p3=d0", {"set_focus:d0"}, true, false, {}},
  {"", "tap", K_RIGHT, nullptr, "d1", "p0=a1 p3=d0", {"set_focus:d1"}, true, false, {}},
  {"", "tap", K_UP, nullptr, "a1", "p0=a1 p3=d1", {"set_focus:a1"}, true, false, {}},
  {"", "hide", K_LEFT, "d1", "a1", "p0=a1 p3=d1", {}, false, false, {}},
  {"a remembered object since hidden: the link's own target", "tap", K_DOWN, nullptr, "p3", "p0=a1 p3=d1",
    {"set_focus:p3"}, true, false, {}},
  {"moving from the selected panel deletes its memory", "tap", K_UP, nullptr, "a1", "p0=a1", {"set_focus:a1"}, true,
    false, {}},
  {"", "show", K_LEFT, "d1", "a1", "p0=a1", {}, false, false, {}},
  {"so p3 is selected itself, not d1", "tap", K_DOWN, nullptr, "p3", "p0=a1", {"set_focus:p3"}, true, false, {}},
  {"a missing direction is not handled anywhere", "tap", K_ESC, nullptr, "p3", "p0=a1", {}, false, false, {}},
  {"", "select", K_LEFT, "b2", "b2", "p0=a1", {}, false, false, {}},
  {"#next:wrap skips the disabled first item", "tap", K_RIGHT, nullptr, "b1", "p0=a1", {"set_focus:b1"}, true, false, {}},
  {"#Next is #next", "tap", K_DOWN, nullptr, "b2", "p0=a1", {"set_focus:b2"}, true, false, {}},
  {"", "select", K_LEFT, "p1", "p1", "p0=a1", {}, false, false, {}},
  {"#childLast", "tap", K_ENTER, nullptr, "b2", "p0=a1", {"set_focus:b2"}, false, true, {}},
  {"", "select", K_LEFT, "c0", "c0", "p0=a1", {}, false, false, {}},
  {"#next:wrap with every other sibling hidden or disabled", "tap", K_RIGHT, nullptr, "c0", "p0=a1", {}, true, false, {}},
  {"#prev:wrap likewise", "tap", K_LEFT, nullptr, "c0", "p0=a1", {}, true, false, {}},
  {"", "select", K_LEFT, "x0", "x0", "p0=a1", {}, false, false, {}},
  {"a disabled b links on to c", "tap", K_DOWN, nullptr, "xc", "p0=a1", {"set_focus:xc"}, true, false, {}},
  {"", "select", K_LEFT, "x1", "x1", "p0=a1", {}, false, false, {}},
  {"a disabled b without a link", "tap", K_DOWN, nullptr, "x1", "p0=a1", {}, true, false, {}},
  {"an id that names nothing", "tap", K_UP, nullptr, "x1", "p0=a1", {}, true, false, {}},
  {"", "select", K_LEFT, "x2", "x2", "p0=a1", {}, false, false, {}},
  {"a cycle of links over disabled objects ends", "tap", K_DOWN, nullptr, "x2", "p0=a1", {}, true, false, {}},
  {"", "select", K_LEFT, "e0", "e0", "p0=a1", {}, false, false, {}},
  {"#event on the release, with the direction property's id", "tap", K_ENTER, nullptr, "e0", "p0=a1",
    {"navEvent:p5:navActivate"}, false, true, {}},
  {"an unknown command is logged and not handled", "tap", K_ESC, nullptr, "e0", "p0=a1", {}, false, false,
    {"unknown command: #bogus"}},
  {"", "select", K_LEFT, "g0", "g0", "p0=a1", {}, false, false, {}},
  {"a key in the Left and the Up group follows navLeft", "tap", K_HOME, nullptr, "p7", "p0=a1 p6=g0", {"set_focus:p7"},
    true, false, {}},
  {"", "select", K_LEFT, "a0", "a0", "p0=a1 p6=g0", {}, false, false, {}},
  {"#prev:wrap on the first child goes to the last", "tap", K_LEFT, nullptr, "a2", "p0=a1 p6=g0", {"set_focus:a2"}, true,
    false, {}},
  {"", "select", K_LEFT, "x0", "x0", "p0=a1 p6=g0", {}, false, false, {}},
  {"#prev on the first child: handled, nothing changes", "tap", K_UP, nullptr, "x0", "p0=a1 p6=g0", {}, true, false, {}},
  {"", "select", K_LEFT, "h0", "h0", "p0=a1 p6=g0", {}, false, false, {}},
  {"#childFirst without children: handled on the release, nothing changes", "tap", K_ENTER, nullptr, "h0", "p0=a1 p6=g0",
    {}, false, true, {}},
};
// clang-format on

// Plays the rows on a loaded grid; input(key, down) delivers one edge, a frame follows each.
struct NavTableRunner
{
  // Borrowed, not owned; it must point at a harness with the grid loaded before run() is called.
  NavHarness *h = nullptr;
  // The id under which the caller registered the application's event. Without it that event would
  // be listed by number, as "event<id>:<name>", and would not match the table.
  int navEvent = -1;

  // An object that no longer exists is shown as "?" and its uid, so a stale reference gives a
  // readable mismatch instead of a null access.
  std::string name(unsigned uid)
  {
    Object *o = h->byUid(uid);
    return o ? spy_name(o) : "?" + std::to_string(uid);
  }
  static std::string spy_name(const Object *o)
  {
    const char *id = o->props.getProp(PROPID_ID);
    return id ? id : "?";
  }
  std::string lasts()
  {
    const int id = get_prop_name_id(":nav_last_obj");
    std::string r;
    // A std::function held by reference, because the lambda has to call itself. Visiting an object
    // before its children gives the tree order that the expected strings rely on.
    std::function<void(Object *)> walk = [&](Object *o) {
      int64_t v;
      // Checking for the row first separates "nothing remembered" from a stored value. A negative
      // value is printed as a number instead of being looked up as a uid, so it shows up in the
      // comparison.
      if (o->stProps.findRow(id) >= 0)
      {
        v = o->stProps.getProp(id, -2);
        r += (r.empty() ? "" : " ") + spy_name(o) + "=" + (v < 0 ? std::to_string(v) : name((unsigned)v));
      }
      for (Object *c : o->children)
        walk(c);
    };
    walk(h->scene->root);
    return r;
  }
  // Empties both event lists as it reads them, so a call returns only what happened since the
  // previous one. An event that fits neither known form is still listed, which makes an unexpected
  // one fail the row.
  Lines events()
  {
    Lines r;
    for (size_t i = 0; i < h->events.size(); i++)
    {
      const UserEventRec &e = h->events[i];
      if (e.ev == EVENT_SET_FOCUS)
        r.push_back("set_focus:" + name(e.uid));
      else if (e.ev == navEvent && e.init == INITIALIZER_INPUT)
        r.push_back("navEvent:" + name(e.uid) + ":" + get_prop_name_by_id((int)h->raw[i].second));
      else
        r.push_back("event" + std::to_string(e.ev) + ":" + name(e.uid));
    }
    h->events.clear();
    h->raw.clear();
    return r;
  }
  Lines logs()
  {
    Lines r;
    // Only GUI lines containing "command" are returned, but the whole capture is cleared, so other
    // messages are dropped here too.
    for (auto &l : vesta_test::CheckCapture::logs)
      if (l.first == vesta_log_tag("VGUI") && l.second.find("command") != std::string::npos)
        r.push_back(l.second);
    vesta_test::CheckCapture::logs.clear();
    return r;
  }

  // Runs the table; tap presses and releases through the given device, a frame after each.
  void run(const std::function<void(Key, bool)> &input, bool pad)
  {
    // Discards events and log lines left from loading, so that the first row is compared only with
    // its own.
    events();
    logs();
    for (const Row &r : rows)
    {
      SCOPED_TRACE(std::string(r.op) + " " + (r.arg ? r.arg : "") + ": " + r.what);
      // Copied into a std::string so that == compares the text and not the pointers.
      const std::string op = r.op;
      h->unconsumed.clear();
      // No frame is run for a selection, and the rows expect no set_focus from it; only the
      // navigator's own moves are to be listed.
      if (op == "select")
        h->scene->selectTrg(h->byId(r.arg), false, false);
      else if (op == "hide" || op == "show")
      {
        Object *o = h->byId(r.arg);
        // Setting the property is not enough: the object is flagged, the scene is told, and a
        // frame is run so that the hidden state is up to date. The assertion stops the table if it
        // is not, since the rows that follow depend on it.
        o->props.setProp(PROPID_DISPLAY, op == "hide" ? "hide" : "show");
        o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
        h->scene->markChanged();
        h->frame();
        ASSERT_EQ((o->stProps.stFlags & OBJFLAG_HIDE) != 0, op == "hide");
      }
      else
      {
        input(r.key, true);
        h->frame();
        // Both start as consumed and are turned false by evidence in the unconsumed list. For
        // K_RIGHT an unconsumed press reads "kbd(4, 205)" or "joy(9, 3)", and an unconsumed
        // release "kbd(5, 205)" or "joy(8, 3)".
        bool press = true, release = true;
        // The conditional picks which flag to clear: the press text clears press, and anything
        // else reported during this half of the tap counts against release.
        for (const std::string &u : h->unconsumed)
          (u == "kbd(4, " + std::to_string(key_codes[r.key]) + ")" || u == "joy(9, " + std::to_string(pad_buttons[r.key]) + ")"
             ? press : release) = false;
        h->unconsumed.clear();
        input(r.key, false);
        h->frame();
        // Only the exact release text matters in this half; other entries are ignored.
        for (const std::string &u : h->unconsumed)
          if (u == "kbd(5, " + std::to_string(key_codes[r.key]) + ")" || u == "joy(8, " + std::to_string(pad_buttons[r.key]) + ")")
            release = false;
        EXPECT_EQ(press, r.pressTaken) << "press consumed";
        EXPECT_EQ(release, r.releaseTaken) << "release consumed" << (pad ? " (pad)" : "");
      }
      // Focus is dereferenced next, so a null stops the table here. The plain expectations below
      // let the run go on, and one wrong focus can make later rows fail as well.
      ASSERT_NE(h->scene->focusedObj, nullptr);
      EXPECT_EQ(spy_name(h->scene->focusedObj), r.focus);
      EXPECT_EQ(lasts(), r.lasts);
      // Called once per row on purpose: reading the events and the logs also empties them, which
      // gives the next row a fresh start.
      EXPECT_EQ(events(), r.events);
      EXPECT_EQ(logs(), r.logs);
    }
  }
};
} // namespace navtable
} // namespace vegui_test
