// An editable combo typed into through the edit behaviour on the same object: the combo gives up its
// selection and the listener hears one "change_value".
#include "../edit/editFixture.h"
#include <veGUI/sceneEventNames.h>

namespace vegui_test
{
namespace
{
using ComboEdit = EditFixture;

TEST_F(ComboEdit, TypingDropsTheSelection)
{
  load(R"(
edit{ id:t="cb" behaviour:t="dropdown-select" behaviour:t="edit" editable:t="yes" re-type:t="edit" size:t="120, 24"
  position:t="absolute" pos:t="10, 10"
  box{ id:t="a" text:t="alpha" size:t="100, 20" }
  box{ id:t="b" text:t="beta" size:t="100, 20" selected:t="yes" } }
)");
  Object *cb = obj("cb");
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb->stProps.getProp(PROPID_ITEM_SEL, -100), 1);
  EXPECT_EQ(text("cb"), "beta") << "editable: the chosen text, no face";
  EXPECT_TRUE(cb->stProps.stFlags2 & 0x2000000);
  focus("cb");
  type(K_END);
  h->events.clear();
  type(K_A, L'a');
  EXPECT_EQ(text("cb"), "betaa");
  EXPECT_EQ(cb->stProps.getProp(PROPID_ITEM_SEL, -100), -1);
  for (Object *o : cb->children)
    EXPECT_EQ(o->props.getProp(PROPID_SELECTED), nullptr);
  int changes = 0;
  for (const UserEventRec &e : events(cb->uid))
    changes += e.ev == EVENT_CHANGE_VALUE;
  EXPECT_EQ(changes, 1);
  // Get as a string answers the own text even without a selection.
  const char *s = nullptr;
  EXPECT_TRUE(get_value_str(cb, &s));
  EXPECT_STREQ(s, "betaa");
}
} // namespace
} // namespace vegui_test
