// The scene's style sheet: completing it, the rule index by tag, constants, whole-tree style operations and
// the search of objects by selector.
#include <veGUI/guiScene.h>
#include <veGUI/guiObject.h>
#include <veGUI/cssEntry.h>
#include <veGUI/stringHashTable.h>
#include <veGUI/propNames.h>
#include <veGUI/tooltip.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <string.h>
#include <algorithm>

namespace vegui
{
static constexpr int LOG_TAG_VGUI = vesta_log_tag("VGUI");
// The slices of the index have 16-bit starts and counts.
static constexpr intptr_t MAX_BY_TAG = 65535;

namespace
{
struct ConstRef
{
  // Pointers borrowed from the CssConst they were read from; no text is copied, so the constants
  // must stay unchanged while a ConstMap is in use.
  const char *name, *value;
};

// Name to value, newest definition winning, searched by strcmp.
struct ConstMap
{
  Tab<ConstRef> items{tmpmem};

  // Inserts in definition order into a list kept sorted by name, and a repeated name overwrites
  // the value already there. Definitions a=1, b=2, a=3 end as a=3, b=2.
  explicit ConstMap(const Tab<CssConst> &consts)
  {
    for (const CssConst &c : consts)
    {
      ConstRef r = {c.getName(), c.getValue()};
      intptr_t at = lower(r.name);
      if (at < items.size() && strcmp(items[at].name, r.name) == 0)
        items[at].value = r.value;
      else
        items.insert(at, 1, &r);
    }
  }
  // Gives the first position whose name is not less than the one asked for. That is items.size()
  // when the stored names are all smaller, so callers test the bound before they compare.
  intptr_t lower(const char *name) const
  {
    intptr_t lo = 0, hi = items.size();
    while (lo < hi)
    {
      intptr_t mid = (lo + hi) / 2;
      if (strcmp(items[mid].name, name) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
  const char *find(const char *name) const
  {
    intptr_t at = lower(name);
    return at < items.size() && strcmp(items[at].name, name) == 0 ? items[at].value : nullptr;
  }
};

// Replaces a value such as "@accent" by the constant stored under "accent". A name that is not in
// the map leaves the value as it stands, with its '@'.
void resolve_consts(ObjDynProps &p, const ConstMap &map)
{
  for (intptr_t i = 0; i < p.props.size(); i++)
  {
    const char *v = p.props[i].str;
    if (!v || v[0] != '@')
      continue;
    if (const char *c = map.find(v + 1))
      p.setProp(p.props[i].propId, c);
  }
}

// Tag id of a condition, as the index keys it: negative for none.
int cond_tag(const CssEntry::Condition *c) { return c->props.getPropBsId(PROPID_TAG); }
// A condition without a tag, or with "*", can match an object of any tag, so its rule has to
// appear in every tag's slice.
bool is_generic_tag(int id) { return id < 0 || id == BSID_ASTERISK; }

// One generic condition is enough, because the conditions of a rule are alternatives: search_css
// too accepts an object as soon as one of them matches.
bool rule_is_generic(const CssEntry *e)
{
  for (const CssEntry::Condition *c : e->cond)
    if (is_generic_tag(cond_tag(c)))
      return true;
  return false;
}
bool rule_names_tag(const CssEntry *e, int key)
{
  for (const CssEntry::Condition *c : e->cond)
    if (cond_tag(c) == key)
      return true;
  return false;
}
} // namespace

void ObjScene::cssLoaded()
{
  {
    // Constants go first: a condition's tag may itself be written as a constant, and buildCssByTag
    // keys the index by the tag ids it finds in the conditions. The extra scope frees the map
    // before the rest runs.
    ConstMap map(cssConsts);
    for (CssEntry *e : cssRules)
    {
      for (CssEntry::Condition *c : e->cond)
        resolve_consts(c->props, map);
      resolve_consts(e->props, map);
    }
  }
  buildCssByTag();

  if (!root)
    return;
  // Attaches still waiting once the sheet is complete are reported as errors and dropped rather
  // than carried over.
  for (intptr_t i = pendingAttaches.size() - 1; i >= 0; i--)
    reportBehaviourAttachError(pendingAttaches, (int)i);
  pendingAttaches.clear();

  // Both helpers are made anew on each load. The tooltip's object is then styled, sized and placed
  // in that order, since size depends on style and position on size.
  delete tooltip;
  delete effectsMgr;
  tooltip = new ToolTip(*this);
  effectsMgr = new EffectsMgr(*this);
  Object *t = tooltip->obj;
  t->applyCss(true, false);
  t->stProps.stFlags |= OBJFLAG_TOOLTIP_OBJ;
  t->recalcSize(false);
  t->recalcPos(IPoint2(0, 0), -1, -1, false);
  tooltip->afterCssApply();
}

// Lays the index out as the generic rules first, then one slice per tag in cssTags. With r0 for
// "div", r1 for "*" and r2 for "text", the array is r1, r0 r1, r1 r2: cssGenericCount is 1, and
// the slices start at 1 and 3 if "div" has the lower key.
void ObjScene::buildCssByTag()
{
  cssRulesByTag.clear();
  cssTags.clear();
  cssGenericCount = 0;
  cssRulesByTag.reserve(cssRules.size() * 20);

  for (CssEntry *e : cssRules)
  {
    bool generic = false;
    for (const CssEntry::Condition *c : e->cond)
    {
      int id = cond_tag(c);
      if (is_generic_tag(id))
      {
        generic = true;
        continue;
      }
      CssByTag t = {id, 0, 0};
      // Keeps cssTags sorted by key and free of duplicates, which the binary search in getCss
      // relies on.
      CssByTag *at = std::lower_bound(cssTags.begin(), cssTags.end(), t,
        [](const CssByTag &a, const CssByTag &b) { return a.key < b.key; });
      if (at == cssTags.end() || at->key != id)
        cssTags.insert(at - cssTags.begin(), 1, &t);
    }
    if (generic)
      cssRulesByTag.push_back(e);
  }
  cssGenericCount = (int32_t)cssRulesByTag.size();

  bool overflow = false;
  for (intptr_t ti = 0; ti < cssTags.size() && !overflow; ti++)
  {
    CssByTag &t = cssTags[ti];
    intptr_t start = cssRulesByTag.size();
    // Walks cssRules in sheet order and mixes generic rules in at their own place, so a lookup
    // needs one slice and still sees the rules in their original order.
    for (CssEntry *e : cssRules)
      if (rule_names_tag(e, t.key) || rule_is_generic(e))
        cssRulesByTag.push_back(e);
    intptr_t count = cssRulesByTag.size() - start;

    auto same = [&](intptr_t other_start, intptr_t other_count) {
      return other_count == count &&
             memcmp(&cssRulesByTag[other_start], &cssRulesByTag[start], count * sizeof(CssEntry *)) == 0;
    };
    // Tags with identical rule lists share one slice. The preceding tag is tried first, then the
    // earlier ones, skipping a neighbour that has the start just compared.
    intptr_t shared = -1;
    if (ti > 0 && same(cssTags[ti - 1].start, cssTags[ti - 1].count))
      shared = cssTags[ti - 1].start;
    else
    {
      intptr_t last_start = -1;
      for (intptr_t j = 0; j < ti; j++)
      {
        if (cssTags[j].start == last_start)
          continue;
        last_start = cssTags[j].start;
        if (same(cssTags[j].start, cssTags[j].count))
        {
          shared = cssTags[j].start;
          break;
        }
      }
    }
    if (shared >= 0)
    {
      // Takes the freshly appended copy off again and points the tag at the equal slice found
      // earlier.
      cssRulesByTag.resize(start);
      start = shared;
    }
    // Must come before the narrowing casts below. A start of 65000 with 600 rules fits both
    // fields, but brings the array to 65600 entries and counts as overflow.
    if (start > MAX_BY_TAG || count > MAX_BY_TAG || cssRulesByTag.size() > MAX_BY_TAG)
    {
      overflow = true;
      break;
    }
    t.start = (uint16_t)start;
    t.count = (uint16_t)count;
  }
  if (overflow)
  {
    // Wrapped 16-bit slices would hand out wrong rule sets: go without an index.
    logwarn("cssByTag: more than %d entries for %d rules and %d tags, no tag index", (int)MAX_BY_TAG,
      (int)cssRules.size(), (int)cssTags.size());
    cssRulesByTag.clear();
    cssTags.clear();
    cssGenericCount = 0;
  }

  if (cssRulesByTag.empty())
    cssRulesByTag.clear_and_shrink();
  else
    cssRulesByTag.shrink_to_fit();
  logmessage(LOG_TAG_VGUI, "cssByTag: %d, css: %d, tags: %d", (int)cssRulesByTag.size(), (int)cssRules.size(),
    (int)cssTags.size());
}

GenSlice<CssEntry *const> ObjScene::getCss(int tag_key) const
{
  // No tags means either no index, as after an overflow, or a sheet without named tags. The full
  // rule list is right in both cases, at the cost of more rules to test.
  if (cssTags.empty())
    return GenSlice<CssEntry *const>(cssRules.data(), cssRules.size());
  intptr_t lo = 0, hi = cssTags.size();
  while (lo < hi)
  {
    intptr_t mid = (lo + hi) / 2;
    if (cssTags[mid].key < tag_key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < cssTags.size() && cssTags[lo].key == tag_key)
    return GenSlice<CssEntry *const>(cssRulesByTag.data() + cssTags[lo].start, cssTags[lo].count);
  // A tag that no rule names can still match the generic rules, which sit at the front of the
  // array.
  return GenSlice<CssEntry *const>(cssRulesByTag.data(), cssGenericCount);
}

// Moves the tag keys to a new string pool. A key is the offset of the tag's text in the pool, so
// old_pool must still be readable here. A false return leaves the keys partly converted and
// unsorted, unfit for getCss.
bool ObjScene::rekeyCssTags(const char *old_pool)
{
  for (CssByTag &t : cssTags)
  {
    const char *text = old_pool + t.key;
    const char *s = strTable->addStr(*text ? text : nullptr);
    if (!s)
      return false;
    t.key = (int32_t)(s - strTable->strPoolStart);
  }
  // New offsets need not keep the old order, so the table is sorted again. The slices stay valid,
  // as each start and count moves along with its key.
  std::sort(cssTags.begin(), cssTags.end(), [](const CssByTag &a, const CssByTag &b) { return a.key < b.key; });
  return true;
}

void ObjScene::applyCss(bool reset)
{
  if (root)
    root->applyCss(reset, false);
}

void ObjScene::loadCssStyle(Object *obj)
{
  if (!obj)
    return;
  obj->loadCssStyle();
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    loadCssStyle(obj->children[i]);
}

const char *ObjScene::getConstantValue(const char *name) const { return name ? find_css_const(cssConsts, name) : nullptr; }

void ObjScene::replConstInProps(ObjDynProps &p)
{
  for (intptr_t i = 0; i < p.props.size(); i++)
  {
    const char *v = p.props[i].str;
    if (!v || v[0] != '@')
      continue;
    if (const char *c = find_css_const(cssConsts, v + 1))
      p.changePropByIdx((int)i, c);
  }
}

void ObjScene::replConstInObj(Object *obj)
{
  if (!obj)
    return;
  // The three property sets are rewritten separately, since one can hold a reference that the
  // others lack.
  replConstInProps(obj->props);
  replConstInProps(obj->finalProps);
  replConstInProps(obj->styleProps);
  for (intptr_t i = obj->children.size() - 1; i >= 0; i--)
    replConstInObj(obj->children[i]);
}

// Visits children before the object itself, so deeper matches come earlier in found. The break
// keeps an object that matches several conditions from being added twice.
static void search_css(Object *o, const CssEntry &sel, const char *any, Tab<Object *> &found)
{
  for (Object *c : o->children)
    search_css(c, sel, any, found);
  for (intptr_t i = sel.cond.size() - 1; i >= 0; i--)
    if (sel.cond[i]->compare(o, any))
    {
      found.push_back(o);
      break;
    }
}

// Parses the selector into a temporary rule and tests the subtree against its conditions, start
// included. Matches are appended; found is not cleared first.
void ObjScene::searchObjectsCss(const char *selector, Tab<Object *> &found, Object *start)
{
  if (!start)
    return;
  CssEntry sel(strTable);
  parseCssCond(selector, sel);
  search_css(start, sel, get_builtin_string(strTable, BSID_ASTERISK), found);
}

} // namespace vegui
