// Offsets and text fitting on arbitrary bytes: the bytes as a padding value list (with axis and side
// properties), and as a UTF-8 text shortened into buffers of every small size.

#include <veGUI/rendElemUtils.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <string>

using namespace vegui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool once = [] {
    vd_init_local_conv();
    init_prop_names();
    vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
    vgs_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *,
                              int) { return false; };
    return true;
  }();
  (void)once;
  if (size < 2 || size > (1 << 12))
    return 0;
  const int mode = data[0];
  std::string text((const char *)data + 1, size - 1);
  text.resize(strlen(text.c_str()));

  ObjScene scene(nullptr, 1 << 20);
  Object *root = new Object(scene, nullptr, -1, -1);
  scene.root = root;
  const int pids[] = {PROPID_PADDING, PROPID_PADDING_X, PROPID_PADDING_Y, PROPID_PADDING_LEFT, PROPID_PADDING_BOTTOM};
  root->finalProps.setProp(pids[mode % 5], text.c_str());
  short l = 0, t = 0, r = 0, b = 0;
  read_offsets_ext(root, PROPID_PADDING, PROPID_PADDING_LEFT, PROPID_PADDING_TOP, PROPID_PADDING_RIGHT,
    PROPID_PADDING_BOTTOM, PROPID_PADDING_X, PROPID_PADDING_Y, l, t, r, b);
  read_offsets(root, PROPID_PADDING, PROPID_PADDING_LEFT, PROPID_PADDING_TOP, PROPID_PADDING_RIGHT,
    PROPID_PADDING_BOTTOM, l, t, r, b);

  FontAttr attr; // no font: every character measures 0, so the widths below drive the fitting
  const int len = (int)text.size();
  for (int bufSize = 0; bufSize <= 16; bufSize++)
  {
    char *buf = new char[bufSize ? bufSize : 1];
    pareText(text.c_str(), len, len * 10, (mode & 0xF) * 5, attr, bufSize ? buf : nullptr, bufSize);
    if (bufSize)
      (void)strnlen(buf, bufSize);
    delete[] buf;
  }
  return 0;
}
