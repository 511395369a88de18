#include <veGUI/guiProps.h>
#include <veGUI/propNames.h>
#include <veGUI/factoryRendElem.h>
#include <veGUI/behaviour.h>
#include <kernel/vestaAssert.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace vegui
{
IPropStringPreprocessor *propStrPreprocessor = nullptr;
void set_prop_string_preprocessor(IPropStringPreprocessor *p) { propStrPreprocessor = p; }

// Row search shared by both stores: both ends first, then bisection. Answers the row index, or -(insertion point) - 1.
template <class R>
static int find_row(const Tab<R> &rows, int id)
{
  int n = (int)rows.size();
  if (n == 0 || id < rows[0].propId)
    return -1;
  if (id == rows[0].propId)
    return 0;
  if (id == rows[n - 1].propId)
    return n - 1;
  if (id > rows[n - 1].propId)
    return -n - 1;
  int lo = 0, hi = n - 1; // rows[lo] < id < rows[hi]
  while (hi - lo > 1)
  {
    int mid = (lo + hi) / 2;
    if (rows[mid].propId == id)
      return mid;
    if (rows[mid].propId < id)
      lo = mid;
    else
      hi = mid;
  }
  return -hi - 1;
}

// ObjDynProps

ObjDynProps::ObjDynProps() : props(uimem), bhvIds(uimem) {}

int ObjDynProps::findRow(int prop_id) const
{
  int i = find_row(props, prop_id);
  return i < 0 ? -1 : i;
}

const char *ObjDynProps::internForSet(const char *s)
{
  for (;;)
  {
    const char *p = strTable->addStr(s);
    if (p)
      return p;
    strTable->regather((int)strlen(s) + 1);
  }
}

bool ObjDynProps::storePooled(int prop_id, const char *pooled)
{
  propsMask |= 1ull << (unsigned(prop_id) & 63);
  int i = find_row(props, prop_id);
  if (i >= 0)
  {
    if (props[i].str == pooled)
      return false;
    props[i].str = pooled;
    return true;
  }
  Row r = {prop_id, pooled};
  props.insert(-i - 1, 1, &r);
  return true;
}

bool ObjDynProps::setProp(int prop_id, const char *s)
{
  VES_ASSERT(prop_id != -1);
  if (!s)
  {
    int i = find_row(props, prop_id);
    if (i < 0)
      return false;
    props.erase(i);
    return true;
  }
  return storePooled(prop_id, internForSet(s));
}

bool ObjDynProps::setProp(int prop_id, int bsid)
{
  VES_ASSERT(prop_id != -1);
  return storePooled(prop_id, strTable->strPoolStart + bsid);
}

bool ObjDynProps::setPropInt(int prop_id, int v)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%d", v);
  return setProp(prop_id, buf);
}

bool ObjDynProps::setPropInt2(int prop_id, int a, int b)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%d,%d", a, b);
  return setProp(prop_id, buf);
}

void ObjDynProps::appendBhvId(int id)
{
  if (bhvIds.size() == bhvIds.capacity())
  {
    intptr_t cap = bhvIds.capacity() ? bhvIds.capacity() + bhvIds.capacity() / 2 : 16;
    bhvIds.reserve(cap > bhvIds.size() + 1 ? cap : bhvIds.size() + 1);
  }
  bhvIds.push_back(id);
}

bool ObjDynProps::setAnyProp(int prop_id, const char *s)
{
  if (prop_id == PROPID_BEHAVIOUR)
  {
    // Find only: a typo must not add a name to the registry.
    int id = s ? IBehaviour::getBhvNameId(s) : -1;
    if (id < 0 || bhvIds.find(id) >= 0)
      return false;
    appendBhvId(id);
    return true;
  }
  if (propStrPreprocessor)
    s = propStrPreprocessor->processPropString(prop_id, s);
  return setProp(prop_id, s);
}

void ObjDynProps::setSingleBehaviour(const char *name)
{
  bhvIds.clear();
  int id = name ? IBehaviour::getBhvNameId(name) : -1;
  if (id >= 0)
    appendBhvId(id);
}

void ObjDynProps::changePropByIdx(int row_index, const char *s)
{
  props[row_index].str = internForSet(s && *s ? s : "");
}

const char *ObjDynProps::getProp(int prop_id) const
{
  if (!maskHas(prop_id))
    return nullptr;
  int i = find_row(props, prop_id);
  return i < 0 ? nullptr : props[i].str;
}

int ObjDynProps::getPropInt(int prop_id, int def) const
{
  const char *s = getProp(prop_id);
  return s ? (int)strtol(s, nullptr, 10) : def;
}

bool ObjDynProps::getPropInt2(int prop_id, int &a, int &b) const
{
  const char *s = getProp(prop_id);
  if (!s)
    return false;
  a = (int)strtol(s, nullptr, 10);
  const char *comma = strchr(s, ',');
  if (!comma)
    return false;
  b = (int)strtol(comma + 1, nullptr, 10);
  return true;
}

int ObjDynProps::getPropBsId(int prop_id) const
{
  int i = find_row(props, prop_id);
  return i < 0 ? -1 : (int)(props[i].str - strTable->strPoolStart);
}

bool ObjDynProps::cmpProp(int prop_id, const char *s) const
{
  const char *v = getProp(prop_id);
  if (!v)
    return s == nullptr;
  if (s && !strTable->isInPool(s))
    return strcmp(v, s) == 0;
  return v == s;
}

bool ObjDynProps::cmpProp(int prop_id, int bsid) const
{
  const char *v = getProp(prop_id);
  return v && v == strTable->strPoolStart + bsid;
}

bool ObjDynProps::cmpiProp(int prop_id, const char *s) const
{
  const char *v = getProp(prop_id);
  if (!v)
    return s == nullptr;
  if (!s)
    return false;
  return v == s || vd_stricmp(v, s) == 0;
}

void ObjDynProps::copyTo(ObjDynProps &dst) const
{
  if (&dst == this)
    return;
  dst.props = props;
  dst.bhvIds = bhvIds;
  dst.propsMask = propsMask;
}

bool ObjDynProps::addProps(const ObjDynProps &src)
{
  if (&src == this)
    return false;
  bool changed = false;
  for (intptr_t i = src.props.size() - 1; i >= 0; i--)
    changed |= setProp(src.props[i].propId, src.props[i].str);
  for (intptr_t i = src.bhvIds.size() - 1; i >= 0; i--)
    if (bhvIds.find(src.bhvIds[i]) < 0)
    {
      appendBhvId(src.bhvIds[i]);
      changed = true;
    }
  return changed;
}

bool ObjDynProps::changeStrTable()
{
  for (Row &r : props)
  {
    const char *p = strTable->addStr(r.str && *r.str ? r.str : "");
    if (!p)
      return false;
    r.str = p;
  }
  return true;
}

// ObjStProps

ObjStProps::ObjStProps() : props(uimem) {}

int ObjStProps::findRow(int prop_id) const
{
  int i = find_row(props, prop_id);
  return i < 0 ? -1 : i;
}

bool ObjStProps::setProp(int prop_id, int64_t v)
{
  VES_ASSERT(prop_id != -1);
  int i = find_row(props, prop_id);
  if (i >= 0)
  {
    if (props[i].value == v)
      return false;
    props[i].value = v;
    return true;
  }
  Row r = {prop_id, v};
  props.insert(-i - 1, 1, &r);
  return true;
}

int64_t ObjStProps::incProp(int prop_id, int64_t delta)
{
  int i = find_row(props, prop_id);
  if (i >= 0)
    return props[i].value += delta;
  Row r = {prop_id, delta};
  props.insert(-i - 1, 1, &r);
  return delta;
}

int64_t ObjStProps::getProp(int prop_id, int64_t def) const
{
  int i = find_row(props, prop_id);
  return i < 0 ? def : props[i].value;
}

bool ObjStProps::getPropEx(int prop_id, int &v) const
{
  int i = find_row(props, prop_id);
  if (i < 0)
    return false;
  v = (int)(uint32_t)props[i].value;
  return true;
}

static float low_bits_float(int64_t v)
{
  uint32_t u = (uint32_t)v;
  float f;
  memcpy(&f, &u, 4);
  return f;
}

float ObjStProps::getPropFloat(int prop_id, float def) const
{
  int i = find_row(props, prop_id);
  return i < 0 ? def : low_bits_float(props[i].value);
}

bool ObjStProps::getPropFloatEx(int prop_id, float &v) const
{
  int i = find_row(props, prop_id);
  if (i < 0)
    return false;
  v = low_bits_float(props[i].value);
  return true;
}

bool ObjStProps::getProp2x16(int prop_id, short &a, short &b) const
{
  int i = find_row(props, prop_id);
  if (i < 0)
    return false;
  uint32_t u = (uint32_t)props[i].value;
  a = (short)(int16_t)(u >> 16);
  b = (short)(int16_t)(u & 0xFFFF);
  return true;
}

bool ObjStProps::getProp2x16(int prop_id, int &a, int &b) const
{
  short sa, sb;
  if (!getProp2x16(prop_id, sa, sb))
    return false;
  a = sa, b = sb;
  return true;
}

bool ObjStProps::delProp(int prop_id)
{
  int i = find_row(props, prop_id);
  if (i < 0)
    return false;
  props.erase(i);
  return true;
}

void ObjStProps::copyTo(ObjStProps &dst) const
{
  if (&dst == this)
    return;
  dst.props = props;
  dst.stFlags = stFlags;
  dst.bhvFlags = bhvFlags;
  dst.stFlags2 = stFlags2;
}
} // namespace vegui
