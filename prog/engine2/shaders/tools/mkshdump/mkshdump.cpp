// mkshdump DESCRIPTION OUTPUT: writes a compiled shader dump for the GUI from a small description.
// Description lines (blank lines and lines starting with '#' are skipped):
//   vertex FILE.spv       SPIR-V of the GUI vertex shader (relative to the description's folder)
//   pixel FILE.spv        SPIR-V of the GUI pixel shader
//   blur [FILE.spv]       adds the class "gui_blur_gui", with its own pixel shader when a file is named
//   font_effects          adds the font effect locals to "gui_default"
//   color_matrix          adds the colour matrix locals to "gui_default"
//   mask                  adds the global mask texture "mask_tex" and its lines
//   global NAME VALUE     a global int variable
//   packed                writes the packed ("dmpZ") form
//   broken KIND           breaks the dump: size, version, offset or truncated
#include "shdumpWriter.h"

#include <stdio.h>
#include <string.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace
{
bool read_words(const std::string &path, std::vector<uint32_t> &out)
{
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() % 4)
    return false;
  out.resize(bytes.size() / 4);
  memcpy(out.data(), bytes.data(), bytes.size());
  return true;
}

int fail(const std::string &what)
{
  fprintf(stderr, "mkshdump: %s\n", what.c_str());
  return 1;
}
} // namespace

int main(int argc, char **argv)
{
  if (argc != 3)
    return fail("usage: mkshdump DESCRIPTION OUTPUT");
  std::string descPath = argv[1];
  std::string dir = descPath.find('/') == std::string::npos ? "." : descPath.substr(0, descPath.rfind('/'));
  std::ifstream desc(descPath);
  if (!desc)
    return fail("cannot read " + descPath);

  mkshdump::GuiOptions opt;
  bool packed = false;
  mkshdump::Broken broken = mkshdump::Broken::NONE;
  std::string line;
  for (int n = 1; std::getline(desc, line); n++)
  {
    std::istringstream in(line);
    std::string key, arg;
    if (!(in >> key) || key[0] == '#')
      continue;
    std::string where = descPath + ":" + std::to_string(n) + ": ";
    if (key == "vertex" || key == "pixel")
    {
      if (!(in >> arg))
        return fail(where + key + " needs a file");
      std::string path = arg[0] == '/' ? arg : dir + "/" + arg;
      if (!read_words(path, key == "vertex" ? opt.vertexSpirv : opt.pixelSpirv))
        return fail(where + "cannot read SPIR-V words from " + path);
    }
    else if (key == "blur")
    {
      opt.blur = true;
      if (in >> arg)
      {
        std::string path = arg[0] == '/' ? arg : dir + "/" + arg;
        if (!read_words(path, opt.blurSpirv))
          return fail(where + "cannot read SPIR-V words from " + path);
      }
    }
    else if (key == "mask")
      opt.mask = true;
    else if (key == "font_effects")
      opt.fontEffects = true;
    else if (key == "color_matrix")
      opt.colorMatrix = true;
    else if (key == "global")
    {
      long v;
      if (!(in >> arg >> v))
        return fail(where + "global needs a name and an int");
      opt.globals.emplace_back(arg, (int32_t)v);
    }
    else if (key == "packed")
      packed = true;
    else if (key == "broken")
    {
      in >> arg;
      if (arg == "size")
        broken = mkshdump::Broken::SIZE_PLUS_ONE;
      else if (arg == "version")
        broken = mkshdump::Broken::VERSION;
      else if (arg == "offset")
        broken = mkshdump::Broken::OFFSET_PAST_END;
      else if (arg == "truncated")
        broken = mkshdump::Broken::TRUNCATED;
      else
        return fail(where + "unknown kind of break '" + arg + "'");
    }
    else
      return fail(where + "unknown line '" + key + "'");
  }
  if (opt.vertexSpirv.empty() || opt.pixelSpirv.empty())
    return fail("the description names no vertex or no pixel shader");

  std::vector<uint8_t> dump;
  try
  {
    dump = mkshdump::write_dump(mkshdump::gui_description(opt));
    mkshdump::break_dump(dump, broken);
    if (packed)
      dump = mkshdump::pack_dump(dump);
  }
  catch (const std::exception &e)
  {
    return fail(e.what());
  }
  std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write((const char *)dump.data(), (std::streamsize)dump.size());
    out.flush();
    if (!out)
      return fail("cannot write " + tmp);
  }
  if (rename(tmp.c_str(), argv[2]) != 0)
    return fail(std::string("cannot rename to ") + argv[2]);
  return 0;
}
