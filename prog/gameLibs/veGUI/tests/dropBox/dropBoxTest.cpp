// The option drop box on a loaded scene: attach picks the highest-index mark, hides the options, builds the
// selected copy and the drop button; detach gives the options back.
#include "../controls/controlsFixture.h"
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>

#include <string>

namespace vegui_test
{
namespace
{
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
    h->frame(0);
  }
};

struct AttachCase
{
  int n;
  std::initializer_list<int> marks;
  int itemSel; // -1: none
  bool buttonEnabled;
};

TEST_F(DropBox, AttachTakesHighestMarkAndHidesOptions)
{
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
      marked += o->props.getProp(PROPID_SELECTED) != nullptr;
      EXPECT_EQ(o->parent, box);
      ASSERT_NE(o->props.getProp(PROPID_VALUE), nullptr);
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
    EXPECT_EQ(box->stProps.getProp(get_prop_name_id("option_drop_box_elemnt_first_recalc"), 0), 1);
  }
}

TEST_F(DropBox, MaskAndDetachRestoresOptions)
{
  load(3, {1});
  IBehaviour *b = get_gui_behaviour(get_gui_behaviour_id("dropright-select"));
  EXPECT_EQ(b->getEventMask(), (uint32_t)BHV_MASK_DROPRIGHT_SELECT);
  Object *box = d();
  b->onDetach(box);
  EXPECT_EQ(box->stProps.getProp(PROPID_ITEM_SEL, -1), -1);
  for (Object *o : box->children) EXPECT_EQ(o->props.getProp(PROPID_DISPLAY), nullptr);
  EXPECT_TRUE(box->children[1]->props.cmpProp(PROPID_SELECTED, "yes"));
  b->onAttach(box); // the scene detaches it again at the end
}
} // namespace
} // namespace vegui_test
