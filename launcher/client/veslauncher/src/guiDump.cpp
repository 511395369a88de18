// The GUI dump: the scene tree with chosen property groups in the log, or a block snapshot of the objects
// in "vegui-dump.blk". A debugging aid; nothing in the launcher calls it.
#include "launcherGui.h"

#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <math/ipoint2.h>
#include <memory/vestaMem.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <veGUI/renderElem.h>

#include <stdio.h>
#include <string.h>

namespace
{
// The low bits each pick a property group. DUMP_HANDLERS_ONLY sits above the low sixteen, so
// gui::dump can switch on all groups with 0xFFFF and leave this filter as it was.
enum : int
{
  DUMP_PROPS = 0x1,
  DUMP_FINAL_PROPS = 0x2,
  DUMP_STATIC = 0x4,
  DUMP_USER_BITS = 0x8,
  DUMP_FLAGS = 0x10,
  DUMP_BIT_LIST = 0x20,
  DUMP_BHV = 0x40,
  DUMP_HANDLERS_ONLY = 0x10000,
};
const char RULE[] = "~~~~~~~~~~~~~~~~~~~~~~~~~~~";

// Without a point every object passes. With one, an object that has no render element fails, and
// both edges count as inside: x 10 with width 20 accepts 10 through 30.
bool passes(const vegui::Object *obj, const IPoint2 *pt)
{
  if (!pt)
    return true;
  const vegui::IRenderElem *re = obj->rendElem;
  return re && pt->x >= re->x && pt->x <= re->x + re->width && pt->y >= re->y && pt->y <= re->y + re->height;
}

bool handler_name(const char *name) { return name && (strncmp(name, "_on", 3) == 0 || strcmp(name, "id") == 0); }

// The text lives in one static buffer that the next call overwrites, so use it before calling
// again. 0x41 gives "0, 6" and zero gives an empty string; all 32 bits take 116 characters, which
// fits.
const char *bit_list(uint32_t word)
{
  static char buf[128];
  buf[0] = 0;
  int at = 0;
  for (int b = 0; b < 32 && at < int(sizeof(buf)); b++)
    if (word & (1u << b))
      at += snprintf(buf + at, sizeof(buf) - at, at ? ", %d" : "%d", b);
  return buf;
}

const char *tag_of(const vegui::Object *obj)
{
  const char *t = obj->props.getProp(vegui::PROPID_TAG);
  return t ? t : "";
}

// Serves both the object's own and its final properties; the caller picks the set. Behaviours are
// left out under the handlers-only filter, as they have no property name to test.
void prop_lines(const vegui::ObjDynProps &props, int flags, int ind)
{
  const bool filter = flags & DUMP_HANDLERS_ONLY;
  if (flags & (DUMP_PROPS | DUMP_FINAL_PROPS))
    for (const vegui::ObjDynProps::Row &r : props.props)
    {
      const char *name = vegui::get_prop_name_by_id(r.propId);
      if (filter && !handler_name(name))
        continue;
      debug("%*s| [%s] = '%s'", ind, "", name ? name : "", r.str ? r.str : "");
    }
  if ((flags & DUMP_BHV) && !filter)
    for (int id : props.bhvIds)
    {
      const char *name = vegui::get_behaviour_name_slow(id);
      debug("%*s| [bhv#%d]:'%s'", ind, "", id, name ? name : "");
    }
}

void word_line(const char *label, uint32_t word, int flags, int ind)
{
  if (flags & DUMP_BIT_LIST)
    debug("%*s| %s = '0x%08X' [%s]", ind, "", label, word, bit_list(word));
  else
    debug("%*s| %s = '0x%08X'", ind, "", label, word);
}

// An object that fails the point test prints nothing, yet its children are still visited, because
// a child is tested by its own rectangle. Indentation grows only for printed objects, so the
// children of a skipped one appear at the level it would have had.
void dump_obj(const vegui::Object *obj, int flags, int ind, int index, const IPoint2 *pt)
{
  const bool pass = passes(obj, pt);
  const bool filter = flags & DUMP_HANDLERS_ONLY;
  if (pass)
  {
    debug("%*s%s[%p][#%d][%d]: '%s'", ind, "", flags ? "+" : "", (const void *)obj, index, int(obj->children.size()),
      tag_of(obj));
    ind++;
    // 0x41 is DUMP_PROPS with DUMP_BHV. The masks below follow the same pattern: 0x42 pairs final
    // properties with behaviours, and 0x1C joins the static properties and both bit words.
    if (flags & 0x41)
    {
      debug("%*s|->----- props ---------", ind, "");
      prop_lines(obj->props, flags, ind);
    }
    if (flags & 0x42)
    {
      debug("%*s|->-- Final Props ------", ind, "");
      prop_lines(obj->finalProps, flags, ind);
    }
    if (flags & 0x1C)
    {
      debug("%*s|->-- Static Props -----", ind, "");
      if ((flags & DUMP_FLAGS) && !filter)
        word_line("[bits]     ", obj->stProps.stFlags, flags, ind);
      if ((flags & DUMP_USER_BITS) && !filter)
        word_line("[user_bits]", obj->stProps.stFlags2, flags, ind);
      if (flags & DUMP_STATIC)
        for (const vegui::ObjStProps::Row &r : obj->stProps.props)
        {
          const char *name = vegui::get_prop_name_by_id(r.propId);
          if (filter && !handler_name(name))
            continue;
          debug("%*s| [%s] = '%d'", ind, "", name ? name : "", int(r.value));
        }
    }
  }
  for (int i = 0; i < int(obj->children.size()); i++)
    dump_obj(obj->children[i], flags, ind, i, pt);
}

void blk_params(const vegui::Object *obj, DataBlock &blk)
{
  for (int id : obj->finalProps.bhvIds)
  {
    const char *name = vegui::get_behaviour_name_slow(id);
    blk.addStr("bhv", name ? name : "");
  }
  blk.addInt("modalCounter", obj->modalCounter);
  if (const vegui::IRenderElem *re = obj->rendElem)
  {
    blk.addIPoint2("re_pos", IPoint2(re->x, re->y));
    blk.addIPoint2("re_size", IPoint2(re->width, re->height));
  }
  for (const vegui::ObjDynProps::Row &r : obj->finalProps.props)
  {
    // blk_children uses the tag as the name of the object's block, so it is not repeated as a
    // parameter.
    if (r.propId == vegui::PROPID_TAG)
      continue;
    const char *name = vegui::get_prop_name_by_id(r.propId);
    if (name)
      blk.addStr(name, r.str ? r.str : "");
  }
}

bool blk_children(const vegui::Object *obj, DataBlock &blk, const IPoint2 *pt);

bool blk_obj(const vegui::Object *obj, DataBlock &blk, const IPoint2 *pt)
{
  bool any = passes(obj, pt);
  if (any)
    blk_params(obj, blk);
  // The recursion must stay on the left of the "or": with any first, a passing object would never
  // get its children written.
  return blk_children(obj, blk, pt) || any;
}

// Returns whether a block was added. An object that fails the point test still gets a block,
// without parameters of its own, when a descendant passes, so the path down to that descendant is
// kept.
bool blk_children(const vegui::Object *obj, DataBlock &blk, const IPoint2 *pt)
{
  bool any = false;
  for (const vegui::Object *c : obj->children)
  {
    if (passes(c, pt))
    {
      char n[16];
      if (c->lineN > 0)
      {
        snprintf(n, sizeof(n), "%d", c->lineN);
        blk.addNewBlock("_newline")->addStr("size", n);
      }
      if (c->colN > 0)
      {
        snprintf(n, sizeof(n), "%d", c->colN);
        blk.addNewBlock("_newcolumn")->addStr("size", n);
      }
    }
    // Filled aside first, since only after the recursion is it known whether this branch holds
    // anything to write.
    DataBlock sub;
    if (blk_obj(c, sub, pt))
    {
      blk.addNewBlock(&sub, tag_of(c));
      any = true;
    }
  }
  return any;
}

void dump_blk(const vegui::ObjScene *scene, const IPoint2 *pt)
{
  DataBlock blk;
  if (const vegui::Object *root = scene->root)
  {
    // The root gets no block of its own: its parameters go to the top level of the file. A scene
    // without a root still writes a file, with nothing in it.
    if (passes(root, pt))
      blk_params(root, blk);
    blk_children(root, blk, pt);
  }
  // the block writer writes beside and moves the file into place: a reader never sees half a dump
  if (!blk.saveToTextFile("vegui-dump.blk"))
    debug("Gui: Warning: cannot write %s", "vegui-dump.blk");
}
} // namespace

// The decimal digits of mode are separate choices: 100 and up keeps handlers and ids only, the
// tens limit the dump to objects under the cursor, and the last digit picks the output. So 112
// logs the handlers of every group for objects under the cursor.
void gui::dump(int mode)
{
  vegui::ObjScene *scene = gui_internal::control();
  if (!scene)
    return;
  int flags = 0;
  if (mode >= 100)
  {
    flags |= DUMP_HANDLERS_ONLY;
    mode %= 100;
  }
  IPoint2 cursor;
  const IPoint2 *pt = nullptr;
  if (mode >= 10)
  {
    cursor = scene->getLastCursorPos();
    pt = &cursor;
    mode %= 10;
  }
  // Adding works like setting bits here, as the low sixteen are still zero. Digits 4 to 9 match no
  // case and log the tree without property groups.
  if (mode == 0 || mode == 2)
    flags += 0xFFFF;
  else if (mode == 1)
    flags += 0x41;
  else if (mode == 3)
  {
    // The block snapshot takes no flags, so 103 writes the same as 3.
    dump_blk(scene, pt);
    return;
  }
  debug("\n%s", RULE);
  debug("dump scene [%p]", (void *)scene);
  debug("%s", RULE);
  if (scene->root)
    dump_obj(scene->root, flags, 0, 0, pt);
  else
    debug(" root object does not exist");
  debug("%s\n", RULE);
}
