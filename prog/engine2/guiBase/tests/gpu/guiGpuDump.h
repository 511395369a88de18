#pragma once
// The GUI dump for drawing on the driver, made from the generated GUI shaders: loaded into the shader
// system with its variable and element hooks.
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"

#include <shaders/spvBinaryWriter.h>

#include <algorithm>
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

// The driver places vertex registers at its own input locations (colour 3, texture coordinates 8 and 9),
// while the generated GUI vertex program reads them at 5, 7 and 8 and names those in its header: the
// inputs are moved to the driver's locations before the dump is made. Output locations stay.
inline void move_input_locations(std::vector<uint32_t> &w)
{
  enum : uint32_t
  {
    OP_DECORATE = 71,
    OP_VARIABLE = 59,
    STORAGE_INPUT = 1,
    DECORATION_LOCATION = 30,
  };
  std::vector<uint32_t> inputs;
  for (size_t i = 5; i < w.size(); i += w[i] >> 16 ? w[i] >> 16 : 1)
    if ((w[i] & 0xFFFF) == OP_VARIABLE && i + 3 < w.size() && w[i + 3] == STORAGE_INPUT) inputs.push_back(w[i + 2]);
  for (size_t i = 5; i < w.size(); i += w[i] >> 16 ? w[i] >> 16 : 1)
    if ((w[i] & 0xFFFF) == OP_DECORATE && i + 3 < w.size() && w[i + 2] == DECORATION_LOCATION &&
        std::find(inputs.begin(), inputs.end(), w[i + 1]) != inputs.end())
    {
      uint32_t &loc = w[i + 3];
      loc = loc == 5 ? 3 : loc == 7 ? 8 : loc == 8 ? 9 : loc;
    }
}

// Loads the dump (kept in words) into the shader system; false when the shaders are missing or refused.
inline bool load_gui_dump(const std::string &spirv_dir, std::vector<std::max_align_t> &words)
{
  mkshdump::GuiOptions o;
  o.vertexSpirv = spirv_words(spirv_dir + "/gui_default.vert.spv");
  o.pixelSpirv = spirv_words(spirv_dir + "/gui_default.frag.spv");
  if (o.vertexSpirv.empty() || o.pixelSpirv.empty()) return false;
  o.fontEffects = o.colorMatrix = true;
  move_input_locations(o.vertexSpirv);
  mkshdump::DumpDesc desc = mkshdump::gui_description(o);
  // The program's header names the moved inputs too.
  std::vector<uint8_t> spv((const uint8_t *)o.vertexSpirv.data(), (const uint8_t *)(o.vertexSpirv.data() + o.vertexSpirv.size()));
  std::vector<uint8_t> prog = spv_binary("u:0:b0:ubuf i:0 i:3 i:8 i:9 s:" + std::to_string(spv.size()), spv);
  desc.vprCode[0].assign((const uint32_t *)prog.data(), (const uint32_t *)(prog.data() + prog.size() / 4 * 4));
  std::vector<uint8_t> bytes = mkshdump::write_dump(desc);
  words.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
  memcpy(words.data(), bytes.data(), bytes.size());
  if (!shaderbindump::shBinDump.loadData(words.data(), (int)bytes.size(), true)) return false;
  shaders_internal::install_shader_var_hooks();
  shaders_internal::install_mat_elem_hooks();
  return true;
}
} // namespace gui_gpu
