// The CSS parser on arbitrary bytes: sheet, style string and bare selector, then matching and the dump of
// what was built.

#include <veGUI/cssEntry.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stddef.h>
#include <stdint.h>
#include <string>

using namespace vegui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool once = [] {
    vd_init_local_conv();
    init_prop_names();
    vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
    vgs_assertion_handler = nullptr;
    return true;
  }();
  (void)once;
  if (size > (1 << 16))
    return 0;
  std::string text((const char *)data, size);

  // A pool that holds every string of one input: these rules are in no scene list that a rebuild would move.
  ObjScene scene(nullptr, 1 << 20);
  Object *root = new Object(scene, nullptr, -1, -1);
  scene.root = root;
  root->finalProps.setProp(PROPID_TAG, "frame");
  Object *leaf = new Object(scene, root, -1, -1);
  root->children.push_back(leaf);
  leaf->finalProps.setProp(PROPID_TAG, "button");
  leaf->finalProps.setProp(PROPID_CLASS, "big");
  leaf->stProps.stFlags2 = 0x80000000u;

  Tab<CssEntry *> rules(uimem);
  Tab<CssConst> consts(uimem);
  CssErrorInformer informer(scene);
  {
    ParserCss p(&informer, scene.strTable, rules, consts, nullptr);
    p.parseCss(text.c_str(), nullptr, "fuzz.css");
  }
  ObjDynProps style(scene.strTable);
  ParserCssStyle st(&informer, style);
  st.parseStyleString(text.c_str());
  CssEntry probe(scene.strTable);
  scene.parseCssCond(text.c_str(), probe);
  probe.matches(leaf);
  int lines = 0;
  for (CssEntry *e : rules)
  {
    e->matches(leaf);
    e->matches(root);
    veguidump::cssEntryLines(e, [](void *ctx, int, const char *) { ++*(int *)ctx; }, &lines);
    delete e;
  }
  clear_css_consts(consts);
  return 0;
}
