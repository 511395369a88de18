/*
 * Answers real message boxes from inside their own FLTK event loop and checks the returned number
 * and the buttons offered. The box blocks its caller, so a timer is armed first; its callback
 * polls until the window is up, gathers the button labels and runs the callback of the wanted
 * button. A Presser on the test's stack carries the label in and the findings out. Without an X
 * display the tests are skipped.
 */
#include <workCycle/vestaWindowLayer.h>

#include <gtest/gtest.h>
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

// The font library behind the box keeps caches for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace
{
// Presses the button with this label in the box once it is up, as a user would.
struct Presser
{
  const char *label;
  std::vector<std::string> seen; // labels of the buttons on show
  bool pressed = false;
};

// Walks nested groups to the end even after a match, because seen has to list every visible
// labelled button and not just the wanted one.
Fl_Button *find_button(Fl_Group *g, const char *label, std::vector<std::string> &seen)
{
  Fl_Button *found = nullptr;
  for (int i = 0; i < g->children(); i++)
  {
    Fl_Widget *w = g->child(i);
    if (Fl_Group *sub = w->as_group())
    {
      if (Fl_Button *b = find_button(sub, label, seen))
        found = b;
    }
    else if (Fl_Button *b = dynamic_cast<Fl_Button *>(w))
      if (b->visible() && b->label())
      {
        seen.push_back(b->label());
        if (!strcmp(b->label(), label))
          found = b;
      }
  }
  return found;
}

void press_when_shown(void *arg)
{
  Presser *p = (Presser *)arg;
  Fl_Window *w = Fl::first_window();
  Fl_Button *b = nullptr;
  if (w && w->shown())
  {
    // An earlier try may have listed buttons without finding the label, so each try starts afresh.
    p->seen.clear();
    b = find_button(w, p->label, p->seen);
  }
  if (!b)
  {
    // An FLTK timeout fires once, so it is armed again until the button exists.
    Fl::repeat_timeout(0.05, press_when_shown, arg);
    return;
  }
  p->pressed = true;
  b->do_callback();
}

struct MessageBox : testing::Test
{
  void SetUp() override
  {
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "no X display";
  }
};
} // namespace

TEST_F(MessageBox, AnswersByButtonSet)
{
  struct Case
  {
    int flags;
    const char *press;
    int answer;
    std::vector<std::string> buttons;
  } cases[] = {
    {0, "OK", 1, {"OK"}},
    {1, "OK", 1, {"Cancel", "OK"}},
    {1, "Cancel", 2, {"Cancel", "OK"}},
    {2, "Yes", 1, {"No", "Yes"}},
    {2, "No", 2, {"No", "Yes"}},
    {3, "Retry", 1, {"Cancel", "Retry"}},
    {4, "Abort", 1, {"Retry", "Abort", "Ignore"}},
    {4, "Retry", 2, {"Retry", "Abort", "Ignore"}},
    {0x14, "Ignore", 3, {"Retry", "Abort", "Ignore"}}, // only the low four bits choose
    {5, "Cancel", 3, {"No", "Yes", "Cancel"}},
    {6, "Try", 2, {"Try", "Cancel", "Continue"}},
    {6, "Continue", 3, {"Try", "Cancel", "Continue"}},
    {9, "OK", 1, {"OK"}},
  };
  for (const Case &c : cases)
  {
    Presser p{c.press, {}, false};
    Fl::add_timeout(0.05, press_when_shown, &p);
    int answer = os_message_box("Text of the box", "Caption", c.flags);
    // If the box returned without a press, the timer would still be pending with a pointer to this
    // iteration's p.
    Fl::remove_timeout(press_when_shown, &p);
    EXPECT_TRUE(p.pressed) << c.flags << " " << c.press;
    EXPECT_EQ(answer, c.answer) << c.flags << " " << c.press;
    // Only the set of labels matters, not the order of the widgets, so both lists are sorted.
    std::vector<std::string> sorted = p.seen, expected = c.buttons;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << c.flags;
  }
}

TEST_F(MessageBox, NoTextOrCaptionShowsNothing)
{
  EXPECT_EQ(os_message_box(nullptr, "Caption", 0), -1);
  EXPECT_EQ(os_message_box("Text", nullptr, 0), -1);
  EXPECT_EQ(Fl::first_window(), nullptr);
}
