#pragma once
// The GUI dump for drawing on the driver, made from the generated GUI shaders: loaded into the shader
// system with its variable and element hooks; and the managed checker texture the pixel tests sample.
#include "shadersBinaryData.h"
#include "shadersInternal.h"
#include "shdumpWriter.h"

#include <3d/texMgr.h>
#include <drv3d/baseTexture.h>
#include <drv3d/d3dTextures.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <vestaTest/cpuRaster.h>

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

// Loads the dump (kept in words) into the shader system, with "gui_blur_gui" when asked; false when the
// shaders are missing or refused.
inline bool load_gui_dump(const std::string &spirv_dir, std::vector<std::max_align_t> &words, bool blur = false)
{
  mkshdump::GuiOptions o;
  o.vertexSpirv = spirv_words(spirv_dir + "/gui_default.vert.spv");
  o.pixelSpirv = spirv_words(spirv_dir + "/gui_default.frag.spv");
  if (o.vertexSpirv.empty() || o.pixelSpirv.empty()) return false;
  o.fontEffects = o.colorMatrix = o.mask = true;
  o.blur = blur;
  if (blur) o.blurSpirv = spirv_words(spirv_dir + "/gui_blur.frag.spv");
  mkshdump::DumpDesc desc = mkshdump::gui_description(o);
  std::vector<uint8_t> bytes = mkshdump::write_dump(desc);
  words.assign(bytes.size() / sizeof(std::max_align_t) + 1, std::max_align_t{});
  memcpy(words.data(), bytes.data(), bytes.size());
  if (!shaderbindump::shBinDump.loadData(words.data(), (int)bytes.size(), true)) return false;
  shaders_internal::install_shader_var_hooks();
  shaders_internal::install_mat_elem_hooks();
  return true;
}

// The process made ready to draw from this thread, then the dump loaded as load_gui_dump does.
inline bool start_gui_dump(const std::string &spirv_dir, std::vector<std::max_align_t> &words, bool blur = false)
{
  vd_init_local_conv();
  init_main_thread_id();
  return load_gui_dump(spirv_dir, words, blur);
}

// The dump and its element hooks gone again, for the end of a program.
inline void unload_gui_dump()
{
  shaders_internal::mat_elem_hooks = {};
  shaderbindump::shBinDump.clear();
}

// The CPU checker as a clamped ARGB texture with the filter, registered under the name with one reference;
// -1 when it was not made.
inline int register_checker(const vesta_test::CpuRaster::Texture &checker, const char *name, int filter)
{
  std::vector<uint32_t> img(1 + checker.texels.size());
  TexImage32 *ti = (TexImage32 *)img.data();
  ti->w = checker.w, ti->h = checker.h;
  memcpy(ti->pixels(), checker.texels.data(), checker.texels.size() * 4);
  BaseTexture *t = d3d::create_tex(ti, checker.w, checker.h, TEXFMT_A8R8G8B8, 1, name);
  if (!t) return -1;
  t->texaddr(TEXADDR_CLAMP);
  t->texfilter(filter);
  const int id = register_managed_tex(name, t);
  acquire_managed_tex(id);
  return id;
}

// Drops the reference of register_checker, unregisters the texture and destroys it.
inline void unregister_checker(int &id)
{
  if (id < 0) return;
  release_managed_res(id);
  BaseTexture *t = acquire_managed_tex(id);
  release_managed_res(id);
  unregister_managed_res(id);
  if (t) t->destroy();
  id = -1;
}

// The w x h texels of an ARGB target into out; false, and out all 0xDEADBEEF, when it could not be read.
inline bool read_target(BaseTexture *target, int w, int h, std::vector<uint32_t> &out)
{
  out.assign(size_t(w) * h, 0xDEADBEEFu);
  void *p = nullptr;
  int stride = 0;
  const bool locked = target->lockimg(&p, stride, 0, TEXLOCK_READ) && p;
  if (locked)
    for (int y = 0; y < h; y++) memcpy(&out[size_t(y) * w], (const char *)p + size_t(y) * stride, size_t(w) * 4);
  target->unlockimg();
  return locked;
}
} // namespace gui_gpu
