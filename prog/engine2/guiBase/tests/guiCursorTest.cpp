// The simple cursor's modes: selection by name, visibility and the texture references a mode holds.
#include <gui/ves_guiCursor.h>
#include "fakeResources.h"

#include <3d/texMgr.h>
#include <baseUtil/globalNameMap.h>
#include <kernel/vestaProcess.h>
#include <vestaTest/checkCapture.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Gives each test a new cursor and two registered names, with a second registration of the first
// one.
struct CursorTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  std::unique_ptr<IGenGuiCursor> cursor{create_gui_cursor_lite()};
  int a = -1, b = -1, a2 = -1;

  void SetUp() override
  {
    init_main_thread_id();
    vesta_test::CheckCapture::clear();
    hooks.install();
    GlobalNameMap &n = GuiGlobalNameMap::nameMap;
    a = n.addNameId("cursor_a");
    b = n.addNameId("cursor_b");
    a2 = n.addNameId("cursor_a"); // the same name: the same mode
  }
  void TearDown() override
  {
    // The cursor holds references to mode names, so it goes before the test gives up its own. The
    // three addNameId calls are then matched by three releases, although two of them used the same
    // name.
    cursor.reset();
    GlobalNameMap &n = GuiGlobalNameMap::nameMap;
    for (int id : {a, b, a2}) n.releaseNameId(id);
    // Checked after the cursor is destroyed, so fatals raised by its clean-up count too, and
    // before the hooks are taken out.
    EXPECT_TRUE(vesta_test::CheckCapture::fatals.empty());
    hooks.restore();
  }
};

TEST_F(CursorTest, ModesAreSelectedByName)
{
  // Visibility needs both the flag and a selected mode that has a cursor record.
  EXPECT_FALSE(cursor->getVisible()) << "visible, but no mode yet";
  struct Step
  {
    const char *what;
    char op; // 'm' setMode, 'c' setModeCursor, 'v' setVisible(false), 'V' setVisible(true)
    int which; // 0: a, 1: b, 2: the other id of a
    bool visible;
  } steps[] = {
      {"a before it has a cursor", 'm', 0, false},
      {"a cursor for a does not select it", 'c', 0, false},
      {"a again changes nothing", 'm', 0, false},
      {"the other id of a is the same name", 'm', 2, false},
      {"b without a cursor", 'm', 1, false},
      {"a once more finds its record", 'm', 0, true},
      {"hidden", 'v', 0, false},
      {"shown", 'V', 0, true},
      {"a cursor for b keeps a current", 'c', 1, true},
      {"b", 'm', 1, true},
      {"a by its other id", 'm', 2, true},
  };
  // The steps share one cursor, so their order matters. A mode is looked up when it is selected:
  // giving a its cursor later does not help, and selecting a again is no change. Only going to b
  // and back finds the new record.
  for (const Step &s : steps)
  {
    SCOPED_TRACE(s.what);
    const int id = s.which == 0 ? a : s.which == 1 ? b : a2;
    if (s.op == 'm')
      cursor->setMode(id);
    else if (s.op == 'c')
      EXPECT_TRUE(cursor->setModeCursor(id, 16, 16, 8, 8, BAD_TEXTUREID));
    else
      cursor->setVisible(s.op == 'V');
    EXPECT_EQ(cursor->getVisible(), s.visible);
  }
  // An id of -1 is refused with false and creates no mode.
  EXPECT_FALSE(cursor->setModeCursor(-1, 16, 16, 0, 0, BAD_TEXTUREID)) << "a mode needs a name";
}

TEST_F(CursorTest, NamesAndTexturesAreHeldOncePerMode)
{
  GlobalNameMap &n = GuiGlobalNameMap::nameMap;
  FakeTexture *tex1 = new FakeTexture, *tex2 = new FakeTexture;
  const int t1 = register_managed_tex("cursor_tex_1", tex1), t2 = register_managed_tex("cursor_tex_2", tex2);
  ASSERT_GE(t1, 0);
  ASSERT_GE(t2, 0);
  // Counts are compared with these starting values, since registering may already hold references.
  const int r1 = get_managed_res_refcount(t1, 2), r2 = get_managed_res_refcount(t2, 2);
  const int names = n.getNameRefCount(a);
  ASSERT_TRUE(cursor->setModeCursor(a, 32, 32, 0, 0, t1));
  EXPECT_EQ(get_managed_res_refcount(t1, 2), r1 + 1);
  ASSERT_TRUE(cursor->setModeCursor(a2, 32, 32, 0, 0, t1)); // the same mode again
  // Setting the same texture through the other id must not add a second reference, or one would be
  // left when the cursor goes.
  EXPECT_EQ(get_managed_res_refcount(t1, 2), r1 + 1);
  ASSERT_TRUE(cursor->setModeCursor(a, 32, 32, 0, 0, t2));
  EXPECT_EQ(get_managed_res_refcount(t1, 2), r1) << "the old texture is released once";
  EXPECT_EQ(get_managed_res_refcount(t2, 2), r2 + 1);
  cursor->setMode(a);
  // Two holders: the mode's record and the cursor's current selection. Both are given back when
  // the cursor is destroyed.
  EXPECT_EQ(n.getNameRefCount(a), names + 2) << "the record and the current mode";
  cursor.reset();
  EXPECT_EQ(n.getNameRefCount(a), names);
  EXPECT_EQ(get_managed_res_refcount(t2, 2), r2);
  // The textures are unregistered and destroyed after the cursor has dropped its reference.
  unregister_managed_res(t1);
  unregister_managed_res(t2);
  tex1->destroy();
  tex2->destroy();
}
} // namespace
