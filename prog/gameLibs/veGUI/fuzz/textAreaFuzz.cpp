// Text-area markup on arbitrary bytes, formatted in DejaVu Sans: the first byte picks the width, word
// wrapping, indents, "max-lines" and scrolling, the rest is the text, set and then added to.
#include "../bhvTextArea.h"
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/guiUtils.h>
#include <veGUI/propNames.h>
#include <veGUI/stdBehaviours.h>
#include <veGUI/stdRendElemsExt.h>
#include <gui/ves_font.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

using namespace vegui;

static bool start()
{
  vd_init_local_conv();
  init_prop_names();
  vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
  vgs_assertion_handler = [](bool, const char *, int, const char *, const char *, const char *, const VestaSafeArg *,
                            int) { return false; };
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/vegui_tafuzz_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  if (FILE *f = fopen((dir + "/dv.dynFont.blk").c_str(), "wt"))
  {
    fputs("baseFontData{ baseFont:t=\"DejaVuSans.ttf\"; }\nfont{ name:t=\"dv\"; ht:i=14; baseFontData:i=0; }\n", f);
    fclose(f);
  }
  // The font is named by the path of the description written above, without its .dynFont.blk
  // ending, so the two must change together.
  const std::string text = "dynamicGen{ prefix:t=\"/usr/share/fonts/truetype/dejavu\"; texSz:i=256; texCount:i=1; }\n"
                           "fontbins{ font:t=\"" + dir + "/dv\"; }\n";
  DataBlock blk;
  blk.loadText(text.c_str(), (int)text.size(), "fonts.blk");
  StdGuiRender::init_fonts(blk);
  atexit([] { StdGuiRender::close_fonts(); }); // before the leak check
  register_std_behaviour_text_area();
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool once = start();
  (void)once;
  // One byte is needed for the mode and at least one for the text.
  if (size < 2 || size > (1 << 13))
    return 0;
  const int mode = data[0];
  std::string text((const char *)data + 1, size - 1);
  // Cuts the text at its first zero byte, so its size agrees with what c_str() readers see: the
  // bytes a, 0, b give a length of 1.
  text.resize(strlen(text.c_str()));

  TextAreaBhv &bhv = text_area_bhv();
  ObjScene scene(nullptr, 1 << 20);
  scene.createEmptyScene();
  Object *o = scene.createObject(scene.root, -1, -1);
  scene.root->children.push_back(o);
  RendElemTextArea *re = new RendElemTextArea;
  // The object's destructor calls delRef on rendElem, and this is the reference it gives back.
  re->addRef();
  o->rendElem = re;
  // Widths run from 40 to 250. The same three bits also switch properties below: mode 5 gives 190,
  // sets the width property and the wrap indent, and leaves word wrapping alone.
  re->width = 40 + (mode & 7) * 30;
  re->paddingL = re->paddingR = (int16_t)(mode & 8 ? 3 : 0);
  if (mode & 0x10)
    re->flags |= IRenderElem::RE_OVERFLOW_Y;
  if (mode & 0x20)
    re->flags |= IRenderElem::RE_OVERFLOW_X;
  o->finalProps.setProp(PROPID_FONT, mode & 0x40 ? "dv" : "nosuch");
  if (mode & 1)
    o->finalProps.setProp(PROPID_WIDTH, "90");
  if (mode & 2)
    o->finalProps.setProp(bhv.wordWrapId, "no");
  if (mode & 4)
    o->finalProps.setPropInt(bhv.wrapIndentId, 2);
  if (mode & 0x80)
    o->finalProps.setPropInt(bhv.maxLinesId, 2);
  o->finalProps.setPropInt(bhv.paragraphIndentId, (mode >> 3) & 1);

  // The behaviour is not put in o->behaviours here, so the destructor would not detach it. That is
  // why onAttach and onDetach are paired by hand.
  bhv.onAttach(o);
  bhv.onCmd(o, 0, VALUE_TYPE_STR, (void *)text.c_str());
  bhv.onCmd(o, 2, VALUE_TYPE_STR, (void *)text.c_str());
  bhv.afterRecalc(o, EV_AFTER_CHILDREN_POS);
  // x reaches 765 and y 127, so clicks also fall well to the right of the widest area.
  bhv.mouseBtn(o, (short)(mode * 3), (short)(mode / 2), (mode & 1) != 0);
  bhv.onDetach(o);
  return 0;
}
