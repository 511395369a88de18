/*
 * Decides whether a CSS rule fits a GUI object, and receives the parsed text that fills such
 * rules. The conditions in cond are alternatives, and each may lead through linkedCssCond to the
 * selector parts on its left, which are tested on parents or brothers. The builders take callbacks
 * from a parser that reads selectors right to left, so linkNew hangs each new part on the one
 * before it. Property strings are compared by address, so a rule and the objects it is tested on
 * have to share one string pool.
 */
#include <veGUI/cssEntry.h>
#include <veGUI/guiObject.h>
#include <veGUI/propNames.h>
#include <veGUI/stringHashTable.h>
#include <ioSys/dataBlock.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <string.h>

namespace vegui
{
namespace
{
struct ModifName
{
  const char *name;
  uint32_t bit;
};
const ModifName modif_names[] = {
  {"hover", CSS_MODIF_HOVER},
  {"pushed", CSS_MODIF_PUSHED},
  {"active", CSS_MODIF_PUSHED},
  {"pressed", CSS_MODIF_PUSHED},
  {"drag", CSS_MODIF_DRAG},
  {"focus", CSS_MODIF_FOCUS},
  {"disabled", CSS_MODIF_DISABLED},
  {"checked", CSS_MODIF_CHECKED},
  {"focusable", CSS_MODIF_FOCUSABLE},
  {"popup", CSS_MODIF_POPUP},
  {"current", CSS_MODIF_CURRENT},
  {"expanded", CSS_MODIF_EXPANDED},
  {"collapsed", CSS_MODIF_COLLAPSED},
  {"underMouse", CSS_MODIF_UNDER_MOUSE},
  {"^current", CSS_MODIF_NOT_CURRENT},
};

// Messages of the rule side go to the scene of the pool.
template <class... A>
void scene_error(StringHashTable *t, const char *fmt, const A &...a)
{
  if (t && t->scene)
    t->scene->errorMessageF(ObjScene::MSG_ERROR, fmt, a...);
}

bool modif_holds(uint32_t m, const Object *o)
{
  uint32_t f = o->stProps.stFlags, f2 = o->stProps.stFlags2;
  if ((m & CSS_MODIF_HOVER) && !(f2 & 0x80000000u))
    return false;
  if ((m & CSS_MODIF_PUSHED) && !(f2 & 0x40000000u))
    return false;
  if ((m & CSS_MODIF_DRAG) && !(f2 & 0x20000000u))
    return false;
  if ((m & CSS_MODIF_FOCUS) && !(f & 0x10u))
    return false;
  if ((m & CSS_MODIF_DISABLED) && !(f & (0x80u | 0x400000u)))
    return false;
  if ((m & CSS_MODIF_CHECKED) && !(f2 & 0x10000000u))
    return false;
  if ((m & CSS_MODIF_FOCUSABLE) && !(f & 0x20u))
    return false;
  if ((m & CSS_MODIF_POPUP) && !(f & 0x1u))
    return false;
  if ((m & CSS_MODIF_EXPANDED) && !(f2 & 0x200000u))
    return false;
  // Collapsed needs 0x100000 set and 0x200000, the bit tested for expanded, clear. An object with
  // neither bit is thus neither expanded nor collapsed.
  if ((m & CSS_MODIF_COLLAPSED) && (f2 & 0x300000u) != 0x100000u)
    return false;
  if ((m & CSS_MODIF_UNDER_MOUSE) && !(f2 & 0x40000u))
    return false;
  if (m & (CSS_MODIF_CURRENT | CSS_MODIF_NOT_CURRENT))
  {
    bool selected = o->finalProps.getProp(PROPID_SELECTED) != nullptr;
    if ((m & CSS_MODIF_CURRENT) && (!selected || (m & CSS_MODIF_NOT_CURRENT)))
      return false;
    if ((m & CSS_MODIF_NOT_CURRENT) && (selected || (m & CSS_MODIF_CURRENT)))
      return false;
  }
  return true;
}
} // namespace

uint32_t css_modifier_bit(const char *name)
{
  if (!name)
    return 0;
  for (const ModifName &m : modif_names)
    if (vd_stricmp(m.name, name) == 0)
      return m.bit;
  return 0;
}

// Conditions

bool CssEntry::Condition::testOwn(const Object *o, const char *any_value) const
{
  if (modif && !modif_holds(modif, o))
    return false;
  const ObjDynProps &fp = o->finalProps;
  for (const ObjDynProps::Row &r : props.props)
  {
    // propsMask is a quick filter keyed by the low six bits of the property id. A clear bit rules
    // the property out; a set one may come from another id, as 3 and 67 share bit 3, so getProp
    // still has to look.
    if (!((fp.propsMask >> (unsigned(r.propId) & 63)) & 1))
      return false;
    const char *v = fp.getProp(r.propId);
    // A value passes if the rule holds the pool's '*' or the very same address. A property the
    // object lacks fails even against '*'.
    if (!v || (r.str != any_value && r.str != v))
      return false;
  }
  return true;
}

// Moves o and c together: a condition that holds hands over to the next one at o's parent. For 'a
// b > c', c is tested on obj, b on its parent alone, and a on the ancestors above that until one
// fits.
bool CssEntry::Condition::compare(Object *obj, const char *any_value) const
{
  const Condition *c = this;
  Object *o = obj;
  for (;;)
  {
    if (c->testOwn(o, any_value))
    {
      if (!c->linkedCssCond)
        return true;
      o = o->parent;
      if (!o)
        return false;
      c = c->linkedCssCond;
      // A brother is one of o's children. Whichever child meets it, the rest of the chain goes on from o, so
      // one child that meets the brother's own tests decides: no recursion, no retrying of the rest per child.
      while (c->linkFlags & LINK_BROTHER)
      {
        // A brother may stand before or after the object, as the position among the children is
        // not looked at. In 'a + b + c' both brothers are sought under the same parent.
        bool found = false;
        for (intptr_t i = o->children.size() - 1; i >= 0 && !found; i--)
          found = c->testOwn(o->children[i], any_value);
        if (!found)
          return false;
        if (!c->linkedCssCond)
          return true;
        c = c->linkedCssCond;
      }
      continue;
    }
    // No backtracking: an ancestor test only moves up with its own condition.
    if ((c->linkFlags & LINK_PARENT_EXT) && o->parent)
    {
      o = o->parent;
      continue;
    }
    return false;
  }
}

// Rules

CssEntry::CssEntry(StringHashTable *t) : cond(uimem), linkedConds(uimem), props(t) {}

// The two tables own the conditions, while linkedCssCond merely points into linkedConds. Following
// the chains here as well would free a condition twice.
CssEntry::~CssEntry()
{
  for (Condition *c : cond)
    delete c;
  for (Condition *c : linkedConds)
    delete c;
  if (name)
    strmem->free(name);
}

CssEntry::Condition *CssEntry::addCond()
{
  Condition *c = new Condition(props.strTable);
  cond.push_back(c);
  return c;
}

CssEntry::Condition *CssEntry::addLinkedCond()
{
  Condition *c = new Condition(props.strTable);
  linkedConds.push_back(c);
  return c;
}

void CssEntry::setName(const char *begin, const char *end)
{
  if (name)
    strmem->free(name);
  name = nullptr;
  if (!begin || end <= begin)
    return;
  size_t n = (size_t)(end - begin);
  name = (char *)strmem->alloc(n + 1);
  memcpy(name, begin, n);
  name[n] = 0;
}

// One matching alternative is enough, and a rule with no conditions matches nothing. The parser
// adds alternatives right to left, so going from the back tests them in source order.
bool CssEntry::matches(Object *obj) const
{
  const char *any = get_builtin_string(props.strTable, BSID_ASTERISK);
  for (intptr_t i = cond.size() - 1; i >= 0; i--)
    if (cond[i]->compare(obj, any))
      return true;
  return false;
}

// Linked conditions have to move too: testOwn compares addresses, so one left in another pool
// would no longer match equal text. The first failure stops the work, with later conditions left
// as they were.
bool CssEntry::regatherStrTable()
{
  if (!props.changeStrTable())
    return false;
  for (Condition *c : cond)
    if (!c->props.changeStrTable())
      return false;
  for (Condition *c : linkedConds)
    if (!c->props.changeStrTable())
      return false;
  return true;
}

// Fills the rule from a data block instead of CSS text. Each 'condition' block becomes one more
// alternative, without links to parents or brothers. Unsupported entries are reported and skipped,
// and the rest is still read.
void CssEntry::load(const DataBlock *blk)
{
  StringHashTable *t = props.strTable;
  for (int i = blk->paramCount() - 1; i >= 0; i--)
  {
    if (blk->getParamType(i) != DataBlock::TYPE_STRING)
    {
      scene_error(t, "[CSS] not supported parametr type ('%s')", blk->getParamName(i));
      continue;
    }
    props.setAnyProp(add_prop_name_id(blk->getParamName(i)), blk->getStr(i));
  }
  for (int b = 0; b < blk->blockCount(); b++)
  {
    const DataBlock *cb = blk->getBlock(b);
    if (vd_stricmp(cb->getBlockName(), "condition") != 0)
    {
      scene_error(t, "[CSS] not supported block name in CSS: '%s'", cb->getBlockName());
      continue;
    }
    Condition *c = addCond();
    for (int i = cb->paramCount() - 1; i >= 0; i--)
    {
      if (cb->getParamType(i) != DataBlock::TYPE_STRING)
      {
        scene_error(t, "[CSS] not supported parametr type in 'condition' ('%s')", cb->getParamName(i));
        continue;
      }
      c->props.setProp(add_prop_name_id(cb->getParamName(i)), cb->getStr(i));
    }
  }
}

// Constants

char CssConst::emptyStr[3] = {0, 0, 0};

// The record is one allocation: length byte, name, zero, value, zero. For 'ab' and 'red' that is 1
// + 2 + 1 + 3 + 1 = 8 bytes, which is nl + vl + 3.
bool CssConst::set(const char *name, const char *value)
{
  size_t nl = name ? strlen(name) : 0, vl = value ? strlen(value) : 0;
  // The length has to fit in one byte. Checking before clear means a refused name leaves the old
  // record in place.
  if (nl >= 256)
    return false;
  clear();
  char *r = (char *)strmem->alloc(nl + vl + 3);
  r[0] = (char)(uint8_t)nl;
  memcpy(r + 1, name ? name : "", nl + 1);
  memcpy(r + 2 + nl, value ? value : "", vl + 1);
  rec = r;
  return true;
}

// emptyStr is a static record shared by constants that hold nothing, so it must not reach free.
// Pointing rec back to it makes a second clear harmless.
void CssConst::clear()
{
  if (rec != emptyStr)
    strmem->free(rec);
  rec = emptyStr;
}

bool add_css_const(Tab<CssConst> &table, const char *name, const char *value)
{
  CssConst c;
  if (!c.set(name, value))
    return false;
  table.insert(table.size(), 1, &c, 64);
  return true;
}

// Searching from the end lets a later definition hide an earlier one of the same name. Case
// matters here, unlike in modifier names.
const char *find_css_const(const Tab<CssConst> &table, const char *name)
{
  for (intptr_t i = table.size() - 1; i >= 0; i--)
    if (strcmp(table[i].getName(), name) == 0)
      return table[i].getValue();
  return nullptr;
}

void clear_css_consts(Tab<CssConst> &table)
{
  for (CssConst &c : table)
    c.clear();
  table.clear();
}

// Parsers

void CssErrorInformer::onCssError(MessageType type, const char *text)
{
  ObjScene::MessageType t = type == MSG_NOTE      ? ObjScene::MSG_INFO
                            : type == MSG_WARNING ? ObjScene::MSG_WARNING
                            : type == MSG_SEVERE  ? ObjScene::MSG_FATAL
                                                  : ObjScene::MSG_ERROR;
  scene.errorMessageF(t, "[CSS] %s", text);
}

void CssCondBuilder::resetLinks()
{
  linkCount = 0;
  lastLinked = nullptr;
  linkActive = false;
}

void CssCondBuilder::newBlockCond()
{
  CssEntry *e = target();
  if (!e)
    return;
  e->addCond();
  resetLinks();
}

void CssCondBuilder::blockNewCond(const char *kind, const char *value)
{
  if (!kind)
  {
    errorMessage(CssErrorHandler::MSG_ERROR, "parsing error: no cond but value='%s'", value ? value : "(null)");
    return;
  }
  CssEntry *e = target();
  CssEntry::Condition *c = nullptr;
  // Once a link was made, tests belong to the newest linked condition, otherwise to the newest
  // alternative. In 'a.x b' this puts b on the alternative, then x and a on the condition linked
  // to it.
  if (linkActive)
    c = lastLinked;
  else if (e && !e->cond.empty())
    c = e->cond.back();
  if (!c)
  {
    errorMessage(CssErrorHandler::MSG_ERROR, "parsing error: sequence is violated");
    return;
  }
  if (vd_stricmp(kind, "modif") == 0)
  {
    uint32_t bit = css_modifier_bit(value);
    if (!bit)
      errorMessage(CssErrorHandler::MSG_ERROR, "unsupported modifier: '%s'", value ? value : "(null)");
    c->modif |= bit;
    return;
  }
  c->props.setProp(add_prop_name_id(kind), value ? value : "");
}

void CssCondBuilder::linkNew(uint32_t flags)
{
  CssEntry *e = target();
  if (!e || e->cond.empty())
    return; // a link with nothing to its right
  CssEntry::Condition *c = e->addLinkedCond();
  // The first link hangs on the alternative itself, later ones on the previous link. For 'a b c',
  // c is in cond and points to b, and b points to a.
  if (linkCount == 0 || !lastLinked)
    e->cond.back()->linkedCssCond = c;
  else
    lastLinked->linkedCssCond = c;
  c->linkFlags = flags;
  lastLinked = c;
  linkActive = true;
  linkCount++;
}

void CssCondBuilder::blockNewCondParent(bool any_ancestor)
{
  linkNew(any_ancestor ? (uint32_t)CssEntry::Condition::LINK_PARENT_EXT : 0u);
}

void CssCondBuilder::blockNewCondBrother() { linkNew(CssEntry::Condition::LINK_BROTHER); }

ParserCss::ParserCss(CssErrorHandler *eh, StringHashTable *pool, Tab<CssEntry *> &r, Tab<CssConst> &c,
  ObjScene::IFileNotify *notify) :
  CssCondBuilder(eh), rules(r), consts(c), fileNotify(notify), strTable(pool)
{}

void ParserCss::newBlock(const char *name_begin, const char *name_end)
{
  CssEntry *e = new CssEntry(strTable);
  e->setName(name_begin, name_end);
  rules.insert(rules.size(), 1, &e, 128);
  resetLinks();
}

void ParserCss::newParam(const char *name, const char *value, bool)
{
  CssEntry *e = target();
  if (!name || !value || !e)
  {
    errorMessage(CssErrorHandler::MSG_ERROR, "parsing error: param='%s', value='%s'", name ? name : "(null)",
      value ? value : "(null)");
    return;
  }
  e->props.setAnyProp(add_prop_name_id(name), value);
}

void ParserCss::newConst(const char *name, const char *value)
{
  if (!name || !value || !*name)
    return; // nothing to define
  const char *v = value;
  // The alias is replaced by its text now, so a later change of the other constant has no effect
  // here. If a was stored as '@b' before b existed and b is then set to 'red', c given as '@a'
  // goes from a to b and ends as 'red'.
  if (v[0] == '@')
  {
    // Resolve the chain; a miss or a name met twice keeps the text as written.
    Tab<const char *> seen(tmpmem);
    const char *cur = v + 1;
    for (;;)
    {
      // Stored aliases can point at each other, a as '@b' and b as '@a'; without the seen list
      // this loop would not end.
      bool loop = false;
      for (const char *s : seen)
        loop = loop || strcmp(s, cur) == 0;
      const char *found = loop ? nullptr : find_css_const(consts, cur);
      if (!found)
        break;
      seen.push_back(cur);
      if (found[0] != '@')
      {
        v = found;
        break;
      }
      cur = found + 1;
    }
  }
  if (!add_css_const(consts, name, v))
    errorMessage(CssErrorHandler::MSG_ERROR, "constant name of 256 characters or more: '%.*s...'", 64, name);
}

void ParserCss::onFileLoaded(const char *file_name)
{
  if (fileNotify)
    fileNotify->onFileLoaded(file_name);
}

void ParserCssStyle::newParam(const char *name, const char *value, bool)
{
  if (name)
    props.setAnyProp(add_prop_name_id(name), value);
}

void ObjScene::parseCssCond(const char *selector, CssEntry &entry)
{
  if (!selector)
    return;
  CssErrorInformer informer(*this);
  ParserCssCond p(&informer, entry);
  p.parseBlockName(selector, (int)strlen(selector));
}
} // namespace vegui
