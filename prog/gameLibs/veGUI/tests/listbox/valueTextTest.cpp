// Setting a value by text on every behaviour that chooses among its children: the text itself is sent
// (type 2) and the child whose "value" matches, ignoring case, is chosen; an unmatched text changes nothing.
#include "../controls/controlsFixture.h"

namespace vegui_test
{
namespace
{
std::string three(const char *tag, const char *extra = "")
{
  // Each child gets value:t equal to its letter and text:t as "t" plus the letter, so an answer of
  // "b" can only have come from the value, not from the shown text "tb". Only the first child is
  // marked selected.
  std::string r;
  const char *vals[] = {"a", "b", "c"};
  for (int i = 0; i < 3; i++)
    r += std::string("    ") + tag + "{ size:t=\"40, 20\" text:t=\"t" + vals[i] + "\" value:t=\"" + vals[i] + "\" " +
         (i == 0 ? "selected:t=\"yes\" " : "") + extra + " }\n";
  return r;
}

std::string scene_text()
{
  // The ids here are the ones the case table in the test looks up. Apart from the slidinglist,
  // whose entries carry no mark, each chooser starts with its "a" child selected, so choosing "b"
  // and then "c" is a real change each time.
  return "box{ id:t=\"top\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"256, 256\"\n"
         "  box{ id:t=\"lb\" behaviour:t=\"select\" position:t=\"absolute\" pos:t=\"0, 0\" size:t=\"50, 70\" flow:t=\"vertical\"\n" +
         three("box") +
         "  }\n"
         "  box{ id:t=\"cb\" behaviour:t=\"dropdown-select\" position:t=\"absolute\" pos:t=\"60, 0\" size:t=\"50, 20\"\n" +
         three("box") +
         "  }\n"
         "  box{ id:t=\"od\" behaviour:t=\"dropright-select\" position:t=\"absolute\" pos:t=\"120, 0\" size:t=\"50, 20\"\n" +
         three("box") +
         "  }\n"
         "  box{ id:t=\"sp\" behaviour:t=\"spinnerListBox\" position:t=\"absolute\" pos:t=\"0, 80\" size:t=\"120, 40\" flow:t=\"horizontal\"\n" +
         three("box") +
         "  }\n"
         "  box{ id:t=\"sl\" behaviour:t=\"listbox+slide\" position:t=\"absolute\" pos:t=\"130, 80\" size:t=\"120, 40\" flow:t=\"horizontal\"\n" +
         three("box") +
         "  }\n"
         "  box{ id:t=\"acc\" behaviour:t=\"slidinglist\" position:t=\"absolute\" pos:t=\"0, 130\" flow:t=\"vertical\"\n" +
         "    box{ value:t=\"a\" flow:t=\"vertical\" box{ class:t=\"caption\" size:t=\"100, 10\" } box{ class:t=\"details\" width:t=\"100\" height:t=\"20\" } }\n"
         "    box{ value:t=\"b\" flow:t=\"vertical\" box{ class:t=\"caption\" size:t=\"100, 10\" } box{ class:t=\"details\" width:t=\"100\" height:t=\"20\" } }\n"
         "    box{ value:t=\"c\" flow:t=\"vertical\" box{ class:t=\"caption\" size:t=\"100, 10\" } box{ class:t=\"details\" width:t=\"100\" height:t=\"20\" } }\n"
         "  }\n"
         "  box{ id:t=\"tb\" behaviour:t=\"tabs\" position:t=\"absolute\" pos:t=\"130, 130\" size:t=\"120, 60\" flow:t=\"vertical\"\n"
         "    tab_strip{ id:t=\"ts\"\n"
         "      tab{ panel:t=\"pa\" value:t=\"a\" size:t=\"30, 20\" selected:t=\"yes\" }\n"
         "      tab{ panel:t=\"pb\" value:t=\"b\" size:t=\"30, 20\" }\n"
         "      tab{ panel:t=\"pc\" value:t=\"c\" size:t=\"30, 20\" } }\n"
         "    page{ name:t=\"pa\" } page{ name:t=\"pb\" } page{ name:t=\"pc\" }\n"
         "  }\n"
         "  box{ id:t=\"bars\" behaviour:t=\"tabs\" position:t=\"absolute\" pos:t=\"130, 200\" size:t=\"120, 50\"\n"
         "    bar_strip{ id:t=\"bs\"\n"
         "      p0{ height:t=\"10\" value:t=\"a\" selected:t=\"yes\" } p1{ height:t=\"10\" value:t=\"b\" } p2{ height:t=\"10\" value:t=\"c\" } }\n"
         "    page{ name:t=\"p0\" } page{ name:t=\"p1\" } page{ name:t=\"p2\" }\n"
         "  }\n"
         "}\n";
}

struct ValueText : ControlsFixture
{
  // Keeps "no value" and "null value" apart as printable texts, and avoids building a std::string
  // from a null pointer, which is undefined.
  std::string value(Object *o)
  {
    const char *v = nullptr;
    if (!get_value_str(o, &v))
      return "<none>";
    return v ? v : "<null>";
  }
};

TEST_F(ValueText, EveryChooserTakesTheTextItself)
{
  // No object in the scene text has the class "next" or "prev", so these two rules can only size
  // objects that are made at run time.
  ASSERT_TRUE(h->load(scene_text().c_str(), ".next { size: 16, 20; }\n.prev { size: 16, 20; }\n"));
  for (int i = 0; i < 4; i++)
    h->frame(0.02f);
  // Most rows answer 1 to both texts, so the answer does not tell a match from a miss; "lb", "sp"
  // and "acc" answer 0 to a miss. That is why the value is read back after each command as well.
  struct Case
  {
    const char *id;
    int matchAnswer, missAnswer; // the answer of the first answering behaviour for "B" and for "zz"
  } cases[] = {
    {"lb", 1, 0},
    {"cb", 1, 1},
    {"od", 1, 1},
    {"sp", 1, 0},
    {"sl", 1, 1},
    {"acc", 1, 0},
    {"tb", 1, 1},
    {"bars", 1, 1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.id);
    Object *o = h->byId(c.id);
    ASSERT_NE(o, nullptr);
    char buf[4] = "B"; // a text of its own, so that a read through it as a pointer shows under ASan
    EXPECT_EQ(send_cmd_to_bhv(o, 0, 2, buf, -2), c.matchAnswer != 0);
    // 30 frames of 0.02 s give the chooser 0.6 s to finish any movement before the value is read.
    for (int i = 0; i < 30; i++)
      h->frame(0.02f);
    EXPECT_EQ(value(o), "b") << "the child whose value is \"b\"";
    // The same choice through the general setter. It leaves "c" chosen, so if the unmatched text
    // below fell back to the first child, the value would read "a" and the test would fail.
    set_value_str(o, "c");
    for (int i = 0; i < 30; i++)
      h->frame(0.02f);
    EXPECT_EQ(value(o), "c");
    EXPECT_EQ(send_cmd_to_bhv(o, 0, 2, (void *)"zz", -2), c.missAnswer != 0);
    h->frame(0.02f);
    EXPECT_EQ(value(o), "c") << "no match changes nothing";
  }
}
} // namespace
} // namespace vegui_test
