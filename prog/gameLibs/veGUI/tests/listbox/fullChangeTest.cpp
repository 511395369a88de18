// The full-change query (command 19, a boolean that starts true) on the choosers that own helper objects:
// which of the chooser, its helpers and its children a full change marks, closed and open.
#include "../controls/controlsFixture.h"

#include <map>

namespace vegui_test
{
namespace
{
const char *const scene_text = R"(
box{ id:t="top" position:t="absolute" pos:t="0, 0" size:t="256, 256"
  box{ id:t="od" behaviour:t="dropright-select" position:t="absolute" pos:t="10, 10" size:t="60, 20"
    box{ id:t="od0" text:t="a" } box{ id:t="od1" text:t="b" selected:t="yes" } }
  box{ id:t="cb" behaviour:t="dropdown-select" position:t="absolute" pos:t="80, 10" size:t="60, 20"
    box{ id:t="cb0" size:t="50, 20" text:t="a" } box{ id:t="cb1" size:t="50, 20" text:t="b" selected:t="yes" } }
  box{ id:t="sl" behaviour:t="listbox+slide" position:t="absolute" pos:t="10, 60" size:t="120, 40" flow:t="horizontal"
    box{ id:t="sl0" text:t="a" size:t="40, 20" } box{ id:t="sl1" text:t="b" size:t="40, 20" } }
  box{ id:t="sp" behaviour:t="spinnerListBox" position:t="absolute" pos:t="10, 120" size:t="120, 40" flow:t="horizontal"
    box{ id:t="sp0" text:t="a" size:t="40, 20" } box{ id:t="sp1" text:t="b" size:t="40, 20" selected:t="yes" } }
}
)";

struct FullChange : ControlsFixture
{
  Object *o(const char *id) { return h->byId(id); }
  Object *aux(const char *id, const char *name)
  {
    return (Object *)(intptr_t)o(id)->stProps.getProp(get_prop_name_id(name), 0);
  }
  static void clearMarks(Object *x)
  {
    if (!x)
      return;
    x->stProps.stFlags &= ~ObjStProps::BIT_OBJ_CHANGED;
    for (Object *c : x->children)
      clearMarks(c);
  }
  // The names of the objects that a full change of `target` marks.
  std::string marked(Object *target, const std::map<std::string, Object *> &named)
  {
    for (auto &n : named)
      clearMarks(n.second);
    h->messages.clear();
    target->markFullChanged();
    std::string r;
    for (auto &n : named)
      if (n.second && (n.second->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED))
        r += (r.empty() ? "" : " ") + n.first;
    for (const MessageRec &m : h->messages)
      ADD_FAILURE() << m.text;
    return r;
  }
};

TEST_F(FullChange, ChoosersMarkTheirHelpersAndKeepWhatTheyRebuildThemselves)
{
  ASSERT_TRUE(h->load(scene_text, ".next { size: 16, 20; }\n.prev { size: 16, 20; }\n"));
  for (int i = 0; i < 3; i++)
    h->frame(0);

  // A closed drop box keeps itself and its options; only its helpers are rebuilt.
  EXPECT_EQ(marked(o("od"), {{"box", o("od")}, {"opt", o("od0")}, {"copy", aux("od", "option_drop_box_elemnt_selected")},
                             {"button", aux("od", "option_drop_box_elemnt_button")}}),
            "button copy");
  // The spinner keeps itself and its other items while no slide runs.
  EXPECT_EQ(marked(o("sp"), {{"box", o("sp")}, {"other", o("sp0")}, {"sel", o("sp1")},
                             {"inc", aux("sp", ":spinner_listbox_button_inc")}, {"dec", aux("sp", ":spinner_listbox_button_dec")}}),
            "dec inc sel");
  // The slide list and the combo let the change through and mark their helpers too.
  EXPECT_EQ(marked(o("sl"), {{"box", o("sl")}, {"list", aux("sl", "slide_list_box_elemnt_list")},
                             {"up", aux("sl", "slide_list_box_elemnt_button_up")}, {"down", aux("sl", "slide_list_box_elemnt_button_down")}}),
            "box down list up");
  EXPECT_EQ(marked(o("cb"), {{"box", o("cb")}, {"opt", o("cb0")}, {"face", aux("cb", "combo_box_elemnt_selected")},
                             {"button", aux("cb", "combo_box_elemnt_button")}}),
            "box button face opt");

  // Open, the drop box is rebuilt with its popup.
  IBehaviour *odb = get_gui_behaviour(get_gui_behaviour_id("dropright-select"));
  ASSERT_EQ(odb->receiveEvent(o("od"), EVENT_CLICK, aux("od", "option_drop_box_elemnt_button"), nullptr, INITIALIZER_INPUT), 2);
  h->frame(0);
  ASSERT_NE(aux("od", ":option_drop_box_elemnt_billet"), nullptr);
  EXPECT_EQ(marked(o("od"), {{"box", o("od")}, {"popup", aux("od", ":option_drop_box_elemnt_billet")},
                             {"copy", aux("od", "option_drop_box_elemnt_selected")}, {"button", aux("od", "option_drop_box_elemnt_button")}}),
            "box button copy popup");

  IBehaviour *cbb = get_gui_behaviour(get_gui_behaviour_id("dropdown-select"));
  cbb->onAccessKey(o("cb"), true);
  h->frame(0);
  ASSERT_NE(aux("cb", "combo_box_elemnt_listbox"), nullptr);
  EXPECT_EQ(marked(o("cb"), {{"box", o("cb")}, {"list", aux("cb", "combo_box_elemnt_listbox")},
                             {"face", aux("cb", "combo_box_elemnt_selected")}, {"button", aux("cb", "combo_box_elemnt_button")}}),
            "box button face list");
}
} // namespace
} // namespace vegui_test
