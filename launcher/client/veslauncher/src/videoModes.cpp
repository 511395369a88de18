// The display's video modes for the interface script: "W x H" texts from the 3D driver, optionally marked
// with " :R", filtered by a minimum size. Main thread only.
#include "launcherVideoModes.h"

#include "appUtils.h"
#include "launcherGui.h"

#include <baseUtil/dynTab.h>
#include <baseUtil/vestaString.h>
#include <coreUtil/localization.h>
#include <drv3d/d3dDriverInfo.h>
#include <ioSys/dataBlock.h>
#include <ioSys/memIo.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace video_modes_local
{
void driver_modes(DynTab<String> &modes) { d3d::get_video_modes_list(modes); }

bool forget_requested = false;

// A mode packs its width in the low 32 bits and its height in the high 32. The cast through
// int32_t brings back the sign, so a packed -1 reads as -1 by -1.
int mode_width(long mode) { return int(int32_t(uint32_t(uint64_t(mode) & 0xffffffffu))); }
int mode_height(long mode) { return int(int32_t(uint32_t(uint64_t(mode) >> 32))); }

// Text that could not be parsed arrives as -1 by -1, so any minimum of 0 or more rejects it
// without a separate error check.
bool fits(long mode, int min_width, int min_height)
{
  return mode_width(mode) >= min_width && mode_height(mode) >= min_height;
}

const char *localized(const char *key)
{
  if (LocalizedTextEntry *e = get_localized_text_id(key))
    return get_localized_text(e);
  return get_fake_loc_for_missing_key(key);
}

// The text as the BLK writer quotes a string value, so that any translation stays one value.
std::string blk_quoted(const char *text)
{
  // Writes a block with the single value v and keeps what follows "v:t=" on the output, so quoting
  // and escaping are the writer's own.
  DataBlock blk;
  blk.setStr("v", text ? text : "");
  DynamicMemGeneralSaveCB cwr(tmpmem);
  blk.saveToTextStream(cwr);
  std::string line((const char *)cwr.data(), size_t(cwr.size()));
  static const char head[] = "v:t=";
  size_t start = line.find(head);
  if (start == std::string::npos)
    return "\"\"";
  start += sizeof(head) - 1;
  size_t end = line.size();
  // The line end would otherwise land inside the option, before its closing brace.
  while (end > start && (line[end - 1] == '\n' || line[end - 1] == '\r'))
    end--;
  return line.substr(start, end - start);
}

void get_modes(DynTab<String> &modes)
{
  video_modes_internal::ModesSource source = video_modes_internal::modes_source();
  (source ? source : driver_modes)(modes);
}
} // namespace video_modes_local

namespace video_modes_internal
{
ModesSource &modes_source()
{
  // Returned by reference, so assigning to the result replaces the source; a null source makes
  // get_modes use the driver again.
  static ModesSource source = video_modes_local::driver_modes;
  return source;
}
void forget_default_resolution() { video_modes_local::forget_requested = true; }
} // namespace video_modes_internal

// "1920 x 1080 :R" gives four tokens, sets marked and returns 0x43800000780: 0x438 is 1080, 0x780
// is 1920. Any other shape returns -1 with marked false.
long resolutionStrToInt(const char *text, bool &marked)
{
  marked = false;
  std::vector<std::string> tokens;
  tokenize(text, tokens, ' ');
  if (tokens.size() == 4 && tokens[3] == ":R")
    marked = true;
  else if (tokens.size() != 3)
  {
    debug("resolutionStrToInt: warning, unexpected video mode string. Expected format: 'INT x INT' or 'INT x INT :R'");
    return -1;
  }
  const long width = strtol(tokens[0].c_str(), nullptr, 10);
  const long height = strtol(tokens[2].c_str(), nullptr, 10);
  // Each half goes through uint32_t first, so a negative width cannot spread its sign bits into
  // the height.
  return long((uint64_t(uint32_t(width)) & 0xffffffffu) | (uint64_t(uint32_t(height)) << 32));
}

// Tries the first mode, then the last if unmarked, then those between in order. The text found is
// kept and answers later calls, whatever their minimums, until a forget request; an empty result
// is not kept, so the next call searches again. The pointer belongs to the static string.
const char *getDefaultResolution(int min_width, int min_height)
{
  using namespace video_modes_local;
  static String result;
  if (forget_requested)
  {
    result.clear();
    forget_requested = false;
  }
  if (!result.empty())
    return result.str();

  DynTab<String> modes(midmem);
  get_modes(modes);
  const int n = int(modes.size());
  if (n < 2)
    return "";
  const String *chosen = nullptr;
  bool marked = false;
  // The parse sets marked before it is read, which is why the !marked test stands after fits.
  if (fits(resolutionStrToInt(modes[0].str(), marked), min_width, min_height))
    chosen = &modes[0];
  else if (fits(resolutionStrToInt(modes[n - 1].str(), marked), min_width, min_height) && !marked)
    chosen = &modes[n - 1];
  else
    for (int i = 1; i < n - 1 && !chosen; i++)
      if (fits(resolutionStrToInt(modes[i].str(), marked), min_width, min_height))
        chosen = &modes[i];
  if (chosen)
    result = chosen->str();
  return result.str();
}

void fillVideoModes(const char *element_id, int min_width, int min_height)
{
  using namespace video_modes_local;
  DynTab<String> modes(midmem);
  get_modes(modes);

  std::string content = "option { value:t=\"\"; text:t=\"\"; style:t=\"display: hide;\"; }";
  content += "option { value:t=\"auto\"; text:t=" + blk_quoted(localized("auto")) + " }\n";
  for (const String &mode : modes)
  {
    bool marked = false;
    const long parsed = resolutionStrToInt(mode.str(), marked);
    // The value keeps the driver's exact text, mark included, while the label is rebuilt from the
    // numbers and shows the localized mark.
    const int w = mode_width(parsed), h = mode_height(parsed);
    debug("Available video mode: %d x %d", w, h);
    if (!fits(parsed, min_width, min_height))
      continue;
    char size[64];
    snprintf(size, sizeof(size), "%d x %d ", w, h);
    const std::string text = std::string(size) + (marked ? localized("[R]") : "");
    content += "option { value:t=" + blk_quoted(mode.str()) + "; text:t=" + blk_quoted(text.c_str()) + " }\n";
  }
  gui::setElementContent(element_id, content.c_str(), 2);
}
