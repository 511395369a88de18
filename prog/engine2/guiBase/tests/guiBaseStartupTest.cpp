// The GUI base in the engine's start-up on the recording driver and a loaded GUI dump: the restart procedure
// "GUIbase", its restart, and glyph generation moved to the work cycle.
#include "font.h"
#include "guiRecording.h"
#include "scriptSMat.h"
#include "scriptedShaderElement.h"
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"

#include <baseUtil/vestaSafeArg.h>
#include <kernel/restartProc.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <algorithm>
#include <cstddef>
#include <string.h>
#include <string>

using namespace StdGuiRender;
using namespace gui_test;

namespace
{
// At file level because the logging and start-up lambdas capture nothing. They outlive a test, so
// SetUp() empties them.
std::vector<std::string> log_lines, started;

// Swaps process-wide state (driver table, element hook, shader dump, log callback) for recording
// versions and puts it back after each test. The saved copies are taken as the fixture is
// constructed, before SetUp() replaces anything.
struct StartupTest : ::testing::Test
{
  vesta_test::CheckCaptureHooks hooks;
  GuiDriverCalls savedDriver = gui_driver;
  bool (*savedHook)(ScriptedShaderElement &) = elem_states_hook;
  std::vector<std::max_align_t> dump;
  debug_log_callback_t prevLog = nullptr;

  void SetUp() override
  {
    vd_init_local_conv();
    init_main_thread_id();
    vesta_test::CheckCapture::clear();
    hooks.install();
    install_recording_driver();
    elem_states_hook = [](ScriptedShaderElement &) { return true; };
    std::vector<uint8_t> bytes = mkshdump::write_dump(mkshdump::gui_description(mkshdump::GuiOptions()));
    // Whole max_align_t units keep the dump aligned, and the extra one covers the remainder of the
    // division: with 16-byte units, 100 bytes take 7 units, or 112 bytes.
    dump.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
    memcpy(dump.data(), bytes.data(), bytes.size());
    ASSERT_TRUE(shaderbindump::shBinDump.loadData(dump.data(), (int)bytes.size(), true));
    shaders_internal::install_shader_var_hooks();
    shaders_internal::install_mat_elem_hooks();
    log_lines.clear(), started.clear();
    prevLog = debug_set_log_callback([](int, const char *fmt, const void *arg, int anum, const char *, int) {
      char buf[1024];
      // Stored with its arguments filled in, so that logged() can search for file names.
      VestaSafeArg::mixed_print_fmt(buf, sizeof(buf), fmt, arg, anum);
      log_lines.push_back(buf);
      return 0;
    });
  }
  void TearDown() override
  {
    // Runs first, while the recording driver, the dump and the hooks are still in place. A test
    // may already have shut down itself.
    shutdown_game(RESTART_ALL);
    debug_set_log_callback(prevLog);
    close_render();
    shaders_internal::mat_elem_hooks = {};
    shaderbindump::shBinDump.clear();
    elem_states_hook = savedHook;
    gui_driver = savedDriver;
    hooks.restore();
  }
  static void start()
  {
    startup_game(RESTART_ALL, [](const char *name) { started.push_back(name); });
  }
  static int logged(const std::string &part)
  {
    // Counts lines that contain the text, not occurrences of it.
    int n = 0;
    for (auto &l : log_lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(StartupTest, WithoutAFontsFileTheRendererStillStarts)
{
  startup_gui_base(nullptr);
  start();
  EXPECT_EQ(std::count(started.begin(), started.end(), std::string("GUIbase")), 1);
  EXPECT_NE(get_stdgui_context(), nullptr);
  EXPECT_EQ(get_fonts_count(), 0);
  // Passing no name is not an error, so nothing may be logged about unreadable settings.
  EXPECT_EQ(logged("cannot read fonts settings"), 0);
  shutdown_game(RESTART_ALL);
  EXPECT_EQ(get_stdgui_context(), nullptr);
}

TEST_F(StartupTest, ASecondCallKeepsOneProcedureWithTheSecondName)
{
  startup_gui_base("first_missing_fonts.blk");
  startup_gui_base("second_missing_fonts.blk");
  start();
  EXPECT_EQ(std::count(started.begin(), started.end(), std::string("GUIbase")), 1);
  // The missing file named by the second call is reported once and the first is not looked for.
  // The renderer starts all the same.
  EXPECT_EQ(logged("<second_missing_fonts.blk>"), 1);
  EXPECT_EQ(logged("first_missing_fonts.blk"), 0);
  EXPECT_NE(get_stdgui_context(), nullptr);
}

TEST_F(StartupTest, RestartRunsShutdownThenStartUp)
{
  startup_gui_base("");
  start();
  // Compares whole lines, so a message that merely contains the word does not count.
  auto inits = [] { return std::count(log_lines.begin(), log_lines.end(), std::string("init_render")); };
  ASSERT_EQ(inits(), 1);
  GuiContext *c = get_stdgui_context();
  ASSERT_NE(c, nullptr);
  // Marks the old context. The pointer would prove little, as a new context may get the same
  // address; the colour back at white does.
  c->set_color(E3DCOLOR(1, 2, 3, 4));
  restart_gui_base();
  EXPECT_EQ(inits(), 2);
  ASSERT_NE(get_stdgui_context(), nullptr);
  EXPECT_EQ(get_stdgui_context()->color.u, 0xFFFFFFFFu) << "a new context";
}

TEST_F(StartupTest, OnceTheWorkCycleDrivesGlyphsFramesNoLongerGenerateThem)
{
  startup_gui_base(nullptr);
  start();
  ASSERT_FALSE(update_internals_per_act_is_used);
  // Stands for pending glyph work; whoever generates the glyphs clears it.
  font_internal::reqCharGenChanged = true;
  start_render();
  end_render();
  EXPECT_FALSE(font_internal::reqCharGenChanged) << "the frame's end generated the glyphs";

  // The first call also sets the flag for good, and from then on end_render() leaves pending work
  // alone.
  update_internals_per_act();
  EXPECT_TRUE(update_internals_per_act_is_used);
  font_internal::reqCharGenChanged = true;
  start_render();
  end_render();
  EXPECT_TRUE(font_internal::reqCharGenChanged);
  update_internals_per_act();
  EXPECT_FALSE(font_internal::reqCharGenChanged);
  // The flag is global and nothing above resets it; left set, it would break the assertion at the
  // start of this test on a repeated run.
  update_internals_per_act_is_used = false;
}
} // namespace
