#pragma once
// The GUI half of the launcher's start-up for end-to-end programs on a started driver: the GUI shader dump
// written as the file named for the driver, GUI base with DejaVu Sans at 12 px as font "text", the procedures
// started and the common start-up. SHDUMP_DIR and FONT_TEST_TTF_DIR come from the program's build.
#include "guiGpuDump.h"

#include <gui/ves_stdGuiRender.h>
#include <kernel/restartProc.h>
#include <shaders/shaders.h>
#include <workCycle/vestaWorkCycle.h>

#include <fstream>
#include <string>

namespace vegui_test
{
// Null when the GUI is up, else what failed. The files go into dir.
inline const char *start_gui_stack(const std::string &dir)
{
  mkshdump::GuiOptions o;
  o.vertexSpirv = gui_gpu::spirv_words(SHDUMP_DIR "/gui_default.vert.spv");
  o.pixelSpirv = gui_gpu::spirv_words(SHDUMP_DIR "/gui_default.frag.spv");
  if (o.vertexSpirv.empty() || o.pixelSpirv.empty())
    return "no GUI shaders";
  o.fontEffects = o.colorMatrix = true;
  const std::vector<uint8_t> dump = mkshdump::write_dump(mkshdump::gui_description(o));
  std::ofstream(dir + "/guiSpirV.ps50.shdump.bin", std::ios::binary).write((const char *)dump.data(), dump.size());
  std::ofstream(dir + "/text.dynFont.blk") << "baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\n"
                                              "font{ name:t=\"text\"; ht:i=12; baseFontData:i=0; }\n";
  std::ofstream(dir + "/fonts.blk") << "dynamicGen{ prefix:t=\"" FONT_TEST_TTF_DIR "\"; texSz:i=256; texCount:i=1; }\n"
                                       "fontbins{ f:t=\""
                                    << dir << "/text\"; }\n";
  StdGuiRender::init_dynamic_buffers(4096, 256);
  startup_shaders((dir + "/gui").c_str(), 255);
  startup_gui_base((dir + "/fonts.blk").c_str());
  startup_game(RESTART_ALL);
  vesta_common_startup();
  if (!StdGuiRender::get_stdgui_context())
    return "GUI base made no context";
  return nullptr;
}
} // namespace vegui_test
