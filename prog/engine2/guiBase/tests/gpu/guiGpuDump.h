#pragma once
// The GUI dump for drawing on the driver, made from the generated GUI shaders: loaded into the shader
// system with its variable and element hooks.
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"


#include <cstddef>
#include <fstream>
#include <iterator>
#include <string.h>
#include <string>
#include <vector>

namespace gui_gpu
{
inline std::vector<uint32_t> spirv_words(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> w(b.size() / 4);
  memcpy(w.data(), b.data(), w.size() * 4);
  return w;
}

// Loads the dump (kept in words) into the shader system; false when the shaders are missing or refused.
inline bool load_gui_dump(const std::string &spirv_dir, std::vector<std::max_align_t> &words)
{
  mkshdump::GuiOptions o;
  o.vertexSpirv = spirv_words(spirv_dir + "/gui_default.vert.spv");
  o.pixelSpirv = spirv_words(spirv_dir + "/gui_default.frag.spv");
  if (o.vertexSpirv.empty() || o.pixelSpirv.empty()) return false;
  o.fontEffects = o.colorMatrix = true;
  mkshdump::DumpDesc desc = mkshdump::gui_description(o);
  std::vector<uint8_t> bytes = mkshdump::write_dump(desc);
  words.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
  memcpy(words.data(), bytes.data(), bytes.size());
  if (!shaderbindump::shBinDump.loadData(words.data(), (int)bytes.size(), true)) return false;
  shaders_internal::install_shader_var_hooks();
  shaders_internal::install_mat_elem_hooks();
  return true;
}
} // namespace gui_gpu
