// Style application: final properties from own properties, rules and inline style, and the state derived
// from them.
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/cssEntry.h>
#include <veGUI/effect.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace vegui
{
namespace
{
// Turns an object's declared properties into finalProps, and those into the flags, modes,
// behaviours, effect and rotation that layout and input read. The shorter applyCss fetches the
// rules for the object's tag and starts a walk, parent before children, in which objects marked as
// changed rebuild their state. Visibility is handed down the walk, and focus and input state wait
// for it. Behaviours added on the way collect in one shared list that goes to runBehAttach after
// the walk. Other methods only match objects against conditions.
inline void set_flag(uint32_t &flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// Values are compared as pointers, so they must come from the same string pool as the built-in
// ones. Layout reads the stored number as its POSITION_ constants, so both must change together; a
// missing or unknown value gives 0.
int position_mode(const ObjDynProps &fp)
{
  const char *p = fp.getProp(PROPID_POSITION);
  if (!p)
    return 0;
  static constexpr struct
  {
    int bsid, mode;
  } modes[] = {{BSID_static, 0}, {BSID_relative, 1}, {BSID_absolute, 2}, {BSID_root, 3}, {BSID_fixed, 4}};
  for (auto &m : modes)
    if (p == fp.getBuiltinStr(m.bsid))
      return m.mode;
  return 0;
}

int overflow_mode(const ObjDynProps &fp, const char *v)
{
  if (v == fp.getBuiltinStr(BSID_auto))
    return 1;
  if (v == fp.getBuiltinStr(BSID_scroll))
    return 2;
  return 0;
}

int flow_mode(const ObjDynProps &fp)
{
  const char *v = fp.getProp(PROPID_FLOW);
  if (!v)
    return 1;
  static constexpr struct
  {
    int bsid, mode;
  } modes[] = {{BSID_vertical, 8}, {BSID_v_flow, 32}, {BSID_horizontal, 4}, {BSID_h_flow, 16}};
  for (auto &m : modes)
    if (v == fp.getBuiltinStr(m.bsid))
      return m.mode;
  return 1;
}

int flow_align_mode(const ObjDynProps &fp)
{
  const char *v = fp.getProp(PROPID_FLOW_ALIGN);
  if (!v)
    return 0;
  if (v == fp.getBuiltinStr(BSID_center))
    return 1;
  if (v == fp.getBuiltinStr(BSID_reverse) || v == fp.getBuiltinStr(BSID_bottom) || v == fp.getBuiltinStr(BSID_right))
    return 2;
  return 0;
}

bool has_pair(const Tab<ObjBehaviourPair> &pending, const Object *o, const IBehaviour *b)
{
  for (intptr_t i = pending.size() - 1; i >= 0; i--)
    if (pending[i].obj == o && pending[i].bhv == b)
      return true;
  return false;
}

// Reads the own properties, because rules are looked up by tag before finalProps is rebuilt.
int tag_key(const Object *o) { return o->props.getPropBsId(PROPID_TAG); }
} // namespace

// The parsed result stays in styleProps and the text property is cleared, so a style text is
// parsed once per assignment and not at each rebuild.
void Object::loadCssStyle()
{
  const char *s = props.getProp(PROPID_STYLE);
  if (!s || !*s)
    return;
  // Parsing may rebuild the string pool under the text.
  std::string text(s);
  CssErrorInformer eh(*scene);
  ParserCssStyle parser(&eh, styleProps);
  parser.parseStyleString(text.c_str());
  props.setProp(PROPID_STYLE, (const char *)nullptr);
}

void Object::applyCss(bool reset, bool force)
{
  if ((stProps.stFlags & OBJFLAG_CSS_LOCKED) && !force)
    return;
  Tab<ObjBehaviourPair> pending(uimem);
  applyCss(scene->getCss(tag_key(this)), pending, reset, false, force);
  scene->runBehAttach(pending);
}

void Object::applyCss(GenSlice<CssEntry *const> rules, Tab<ObjBehaviourPair> &pending, bool reset, bool parent_hidden,
  bool force)
{
  validate();
  // A reference, not a copy: scene calls below may change the flags, and later tests must see
  // that.
  uint32_t &fl = stProps.stFlags;
  // A locked object also ends the walk for its children.
  if ((fl & OBJFLAG_CSS_LOCKED) && !force)
    return;

  const bool rebuild = (fl & ObjStProps::BIT_OBJ_CHANGED) != 0;
  bool hidden;
  if (rebuild)
  {
    fl &= ~ObjStProps::BIT_OBJ_CHANGED;
    if (reset)
      props.copyTo(finalProps);
    const char *any = get_builtin_string(scene->strTable, BSID_ASTERISK);
    // A rule contributes once however many of its conditions match, hence the break. The merge
    // order is own properties, rules in slice order, inline style.
    for (CssEntry *e : rules)
      for (intptr_t i = e->cond.size() - 1; i >= 0; i--)
        if (e->cond[i]->compare(this, any))
        {
          finalProps.addProps(e->props);
          break;
        }
    loadCssStyle();
    finalProps.addProps(styleProps);
    const ObjDynProps &fp = finalProps;

    if (fp.cmpProp(PROPID_DISPLAY, BSID_hide))
    {
      if (!(fl & OBJFLAG_HIDE))
      {
        fl |= OBJFLAG_HIDE;
        scene->childPrepareForDel(this, false);
        scene->needMouseUpdate = true;
      }
    }
    else if (fl & OBJFLAG_HIDE)
    {
      fl &= ~OBJFLAG_HIDE;
      scene->markChanged();
      scene->needMouseUpdate = true;
    }
    set_flag(fl, OBJFLAG_POPUP, fp.cmpProp(PROPID_ORDER_POPUP, BSID_yes));
    if (fp.cmpProp(PROPID_DISPLAY, BSID_none))
    {
      if (!(fl & OBJFLAG_NONE))
        scene->childPrepareForDel(this, false);
      fl |= OBJFLAG_NONE;
    }
    else
      fl &= ~OBJFLAG_NONE;

    const int pos = position_mode(fp);
    stProps.setProp(PROPID_POSITION, pos);
    hidden = (fl & (OBJFLAG_HIDE | OBJFLAG_NONE)) || parent_hidden;

    const bool disable = fp.cmpProp(PROPID_ENABLE, BSID_no);
    if (disable != ((fl & OBJFLAG_DISABLED) != 0))
    {
      scene->setEnableChild(this, !disable);
      scene->setEnable(this, !disable, false);
    }

    if (const char *t = fp.getProp(PROPID_EFFECT_TIME))
    {
      int v = atoi(t);
      stProps.setProp(PROPID_EFFECT_TIME, v);
      stProps.setProp(PROPID_TIMER_TIME, v);
    }
    else
    {
      stProps.delProp(PROPID_EFFECT_TIME);
      stProps.delProp(PROPID_TIMER_TIME);
    }

    // Out-of-line objects keep their line and column aside, so that both come back together.
    if (pos == 2 || pos == 3)
    {
      if (lineN != -2 && colN != -2)
      {
        stProps.setProp(PROPID_LASTLINEN, pack_2x16_prop(lineN, colN));
        lineN = colN = -2;
      }
    }
    else if (lineN == -2 || colN == -2)
    {
      short l, c;
      if (stProps.getProp2x16(PROPID_LASTLINEN, l, c))
      {
        lineN = l;
        colN = c;
      }
      stProps.delProp(PROPID_LASTLINEN);
    }

    bool dropped = false;
    // Erasing moves the next behaviour into slot i, so the index advances only past kept ones. The
    // entry leaves the list before onDetach runs.
    for (intptr_t i = 0; i < behaviours.size();)
    {
      IBehaviour *b = behaviours[i];
      if (fp.bhvIds.find(b->getBehaviourId()) >= 0)
      {
        i++;
        continue;
      }
      behaviours.erase(i);
      b->onDetach(this);
      dropped = true;
    }
    if (dropped)
      updateBhvCommonMask();

    // Stays set while the object is hidden; the visible-only block below clears it, perhaps in a
    // later walk that rebuilds nothing.
    fl |= OBJFLAG_CSS_PASS;

    const int re_type = get_gui_rendelem_type(fp.getProp(PROPID_RE_TYPE));
    if (rendElem)
    {
      // On a type change a running effect is reset while the old element still exists; then the
      // reference is dropped, and recalcSize creates the new element because of
      // OBJFLAG_NEED_RENDELEM.
      if (rendElem->typeId != re_type)
      {
        if (fl & OBJFLAG_EFFECT_RUNNING)
          scene->resetEffect(this, 2);
        // A cross-fading element holds the reference it shares with the outgoing one.
        if (rendElem != prevRendElem)
          rendElem->delRef();
        rendElem = nullptr;
        fl |= OBJFLAG_NEED_RENDELEM;
      }
    }
    else
      fl |= OBJFLAG_NEED_RENDELEM;

    const char *fx_name = nullptr;
    // An effect takes precedence over a transition, and the flag records which one supplied the
    // name.
    if (const char *e = fp.getProp(PROPID_EFFECT))
    {
      fl &= ~OBJFLAG_TRANSITION;
      fx_name = e;
    }
    else if (const char *t = fp.getProp(PROPID_TRANSITION))
    {
      fl |= OBJFLAG_TRANSITION;
      fx_name = t;
    }
    else
      fl &= ~OBJFLAG_TRANSITION;
    const int fx_id = fx_name ? get_gui_effect_id(fx_name) : -1;
    const int old_fx = (int)stProps.getProp(PROPID_EFFECT, -1);
    if (fx_id != old_fx)
    {
      if (old_fx != -1)
        if (IEffect *fx = get_gui_effect(old_fx))
          fx->stop(this, 2);
      if (fx_id == -1)
        stProps.delProp(PROPID_EFFECT);
      else
        stProps.setProp(PROPID_EFFECT, fx_id);
    }
    // Cleared only when registration succeeds, so a refused request is tried again at the next
    // rebuild.
    if (props.getProp(PROPID_START_EFFECT) && scene->regEffectObj(this, false))
      props.setProp(PROPID_START_EFFECT, (const char *)nullptr);

    for (intptr_t i = 0; i < fp.bhvIds.size(); i++)
    {
      const int id = fp.bhvIds[i];
      bool attached = false;
      for (IBehaviour *b : behaviours)
        attached |= b->getBehaviourId() == id;
      if (attached)
        continue;
      IBehaviour *b = get_gui_behaviour(id);
      if (!b)
      {
        const char *name = get_behaviour_name_slow(id);
        logerr("can't find bhv: <%s>", name ? name : "");
        continue;
      }
      // Listed at once, so an id repeated in bhvIds is found attached on the next turn; the attach
      // step itself waits in pending.
      behaviours.push_back(b);
      if (!has_pair(pending, this, b))
      {
        ObjBehaviourPair p = {this, b, 0};
        pending.push_back(p);
      }
    }

    if (const char *o = fp.getProp(PROPID_OVERFLOW))
    {
      const int v = overflow_mode(fp, o);
      stProps.setProp(PROPID_OVERFLOW_X, v);
      stProps.setProp(PROPID_OVERFLOW_Y, v);
    }
    else
    {
      if (const char *ox = fp.getProp(PROPID_OVERFLOW_X))
        stProps.setProp(PROPID_OVERFLOW_X, overflow_mode(fp, ox));
      if (const char *oy = fp.getProp(PROPID_OVERFLOW_Y))
        stProps.setProp(PROPID_OVERFLOW_Y, overflow_mode(fp, oy));
    }
    set_flag(fl, OBJFLAG_TABLE, fp.cmpProp(PROPID_TAG, BSID_table));
    stProps.setProp(PROPID_FLOW, flow_mode(fp));
    stProps.setProp(PROPID_FLOW_ALIGN, flow_align_mode(fp));

    // Children are marked before the loop below visits them, so they rebuild within this walk. The
    // value all marks each child; otherwise only children whose behaviours answer the query are
    // marked.
    if (const char *h = fp.getProp(PROPID_CSS_HIER_INVALIDATE))
      if (cmdAllBhv(GUI_CMD_FULL_CHANGE_QUERY))
      {
        const bool all = h == fp.getBuiltinStr(BSID_all);
        for (intptr_t i = 0; i < children.size(); i++)
        {
          Object *c = children[i];
          if (all)
            c->markFullChanged();
          else if (c->cmdAllBhv(GUI_CMD_FULL_CHANGE_QUERY))
            c->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
        }
      }

    // A rotRef of -2 means no rotation, and recalcPos then skips the centre. A rotation of 450
    // becomes 90 degrees, about 1.5708 radians; 360 becomes 0, falls under the threshold and turns
    // rotation off.
    if (const char *r = fp.getProp(PROPID_ROTATION))
    {
      const char *cs = fp.getProp(PROPID_ROTATION_CS);
      rotRef = cs ? atoi(cs) : 0;
      if (rotRef >= -1)
      {
        rotAngle = (float)(fmod(strtod(r, nullptr), 360.0) * 0.017453294);
        if (fabsf(rotAngle) < 1e-6f)
          rotRef = -2;
      }
    }
    else
      rotRef = -2;
  }
  else
    hidden = (fl & (OBJFLAG_HIDE | OBJFLAG_NONE)) || parent_hidden;

  // Focus, tab stops and input state wait until the object is visible.
  if (!hidden && (fl & OBJFLAG_CSS_PASS))
  {
    const ObjDynProps &fp = finalProps;
    set_flag(fl, OBJFLAG_TABSTOP, fp.cmpProp(PROPID_TAB_STOP, BSID_yes));
    // Read from the own properties and erased after use, so later restyles do not grab the focus
    // again.
    if (props.cmpProp(PROPID_FOCUS, BSID_yes))
    {
      scene->selectTrg(this, false, false);
      props.setProp(PROPID_FOCUS, (const char *)nullptr);
    }
    set_flag(fl, OBJFLAG_SELECT_BORDER, fp.cmpProp(PROPID_SELECT_BORDER, BSID_yes));
    set_flag(fl, OBJFLAG_APP_WINDOW, fp.getProp(PROPID_APP_WINDOW) != nullptr);
    // The scene flag flips the default: with it, input passes through unless the value is no;
    // without it, only yes lets it through.
    const bool transparent = scene->isObjectsInputTransparent ? !fp.cmpProp(PROPID_INPUT_TRANSP, BSID_no)
                                                              : fp.cmpProp(PROPID_INPUT_TRANSP, BSID_yes);
    set_flag(fl, OBJFLAG_INPUT_TRANSPARENT, transparent);
    fl &= ~OBJFLAG_CSS_PASS;
    if (rendElem)
      rendElem->applyedCss(this, true);
  }

  // Children are visited even when this object did not rebuild, since the walk reaches a changed
  // descendant only this way. force is not passed on, so locked children stay as they are.
  for (intptr_t i = 0; i < children.size(); i++)
  {
    Object *c = children[i];
    c->applyCss(scene->getCss(tag_key(c)), pending, reset, hidden, false);
  }

  if (rebuild && (bhvCommonMask & BHV_EV_CSS_APPLIED))
    for (intptr_t i = 0; i < behaviours.size(); i++)
      if (behaviours[i]->getEventMask() & BHV_EV_CSS_APPLIED)
        if (behaviours[i]->overrides(BHV_SLOT_ON_CSS_APPLIED)) behaviours[i]->onCssApplied(this);
}

// Finds values equal to a rule's only when case is ignored, such as Button against button; exact
// matches, real differences and missing values pass. There is no early exit, so each mismatch is
// logged.
bool CssEntry::testCaseSensitivity(Object *obj) const
{
  bool ok = true;
  auto check = [&](const ObjDynProps &rule_props) {
    for (const ObjDynProps::Row &r : rule_props.props)
    {
      const char *own = obj->props.getProp(r.propId);
      if (!own || !r.str || strcmp(own, r.str) == 0 || vd_stricmp(own, r.str) != 0)
        continue;
      const char *name = get_prop_name_by_id(r.propId);
      logerr("CSS case-sensitivity dependence: prop=<%s> objval=<%s> cssval=<%s>", name ? name : "", own, r.str);
      ok = false;
    }
  };
  check(props);
  for (const Condition *c : cond)
    for (const Condition *l = c; l; l = l->linkedCssCond)
      check(l->props);
  return ok;
}

bool Object::testCssCaseSensitivity()
{
  bool ok = true;
  for (CssEntry *e : scene->getCss(tag_key(this)))
    ok &= e->testCaseSensitivity(this);
  for (intptr_t i = 0; i < children.size(); i++)
    ok &= children[i]->testCssCaseSensitivity();
  return ok;
}

Object *Object::searchNearestParentCss(const char *selector)
{
  // Parsed once into a temporary entry and tried on each ancestor, starting at the parent, so the
  // object itself is not returned. One matching condition is enough; null means none matched.
  CssEntry probe(scene->strTable);
  scene->parseCssCond(selector, probe);
  for (Object *o = parent; o; o = o->parent)
  {
    const char *any = get_builtin_string(o->scene->strTable, BSID_ASTERISK);
    for (intptr_t i = probe.cond.size() - 1; i >= 0; i--)
      if (probe.cond[i]->compare(o, any))
        return o;
  }
  return nullptr;
}
} // namespace vegui
