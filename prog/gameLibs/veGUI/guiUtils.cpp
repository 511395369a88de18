// The value protocol: object values live in their behaviours and are reached through numbered commands.
#include <veGUI/guiUtils.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/behaviour.h>
#include <veGUI/renderElem.h>
#include <veGUI/propNames.h>
#include <veGUI/stringHashTable.h>
#include <baseUtil/unicode.h>
#include <kernel/vestaAssert.h>

#include <string.h>
#include <string>

namespace vegui
{
namespace
{
enum
{
  CMD_SET_VALUE = 0,
  CMD_GET_VALUE = 1,
  CMD_ADD_VALUE = 2,
  CMD_SET_SCROLL_X = 6,
  CMD_SET_SCROLL_Y = 7,
  CMD_GET_SCROLL_X = 8,
  CMD_GET_SCROLL_Y = 9,
  CMD_SCROLL_AREA_X = 10,
  CMD_SCROLL_AREA_Y = 11,
  CMD_SCROLL_BOX_X = 12,
  CMD_SCROLL_BOX_Y = 13,
  CMD_CONT_AREA_OFFSET = 14,
  CMD_VSCROLL_SIZE = 15,
  CMD_SCROLL_TO_VIEW_ON = 16,
  CMD_SCROLL_TO_VIEW_OFF = 17,
  CMD_SCROLL_TO_COORD = 18,
  CMD_SET_VALUE_NOSCROLL = 22,
};

bool colorRgba = false;

// Every value-protocol behaviour gets the command, whatever the others answered.
bool ask_all(Object *o, int cmd, int type, void *data)
{
  bool answered = false;
  for (intptr_t i = o->behaviours.size() - 1; i >= 0; i--)
  {
    if (i >= o->behaviours.size()) // a behaviour may have dropped others
      continue;
    IBehaviour *b = o->behaviours[i];
    if (b->getEventMask() & BHV_EV_VALUE_PROTOCOL)
      answered |= b->onCmd(o, cmd, type, data);
  }
  return answered;
}

bool ask_first(Object *o, int cmd, int type, void *data) { return send_cmd_to_bhv(o, cmd, type, data, BHV_ID_ALL); }

int ask_int(Object *o, int cmd, int def)
{
  int v = 0;
  return ask_first(o, cmd, VALUE_TYPE_INT, &v) ? v : def;
}

void mark_changed(Object *o)
{
  o->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  o->scene->markChanged();
}

void set_str_value(Object *o, int cmd, const char *s)
{
  if (ask_all(o, cmd, VALUE_TYPE_STR, (void *)s))
  {
    mark_changed(o);
    return;
  }
  bool changed = o->props.setProp(PROPID_TEXT, s);
  changed |= o->props.setProp(PROPID_VALUE, s);
  changed |= o->finalProps.setProp(PROPID_TEXT, s);
  changed |= o->finalProps.setProp(PROPID_VALUE, s);
  if (!changed)
    return;
  o->props.setProp(PROPID_PARED_TEXT, (const char *)nullptr);
  o->sendNotify(BHVNOTIFY_STRING_VALUE_SET, INITIALIZER_INTERNAL_EVENT);
  mark_changed(o);
}

int get_scroll_box(Object *o, int cmd, bool width)
{
  int v = 0;
  if (ask_first(o, cmd, VALUE_TYPE_INT, &v))
    return v;
  if (!o->rendElem)
    return 0;
  return width ? o->rendElem->width : o->rendElem->height;
}
} // namespace

bool send_cmd_to_bhv(Object *obj, int cmd, int type, void *data, int bhv_id)
{
  if (bhv_id == BHV_ID_NONE || !(obj->bhvCommonMask & BHV_EV_VALUE_PROTOCOL))
    return false;
  for (intptr_t i = obj->behaviours.size() - 1; i >= 0; i--)
  {
    IBehaviour *b = obj->behaviours[i];
    if (bhv_id == BHV_ID_ALL ? !(b->getEventMask() & BHV_EV_VALUE_PROTOCOL) : b->getBehaviourId() != bhv_id)
      continue;
    if (b->onCmd(obj, cmd, type, data))
      return true;
  }
  return false;
}

void set_value_int(Object *obj, int v)
{
  if (ask_all(obj, CMD_SET_VALUE, VALUE_TYPE_INT, &v))
  {
    mark_changed(obj);
    return;
  }
  bool changed = obj->props.setPropInt(PROPID_VALUE, v);
  changed |= obj->finalProps.setPropInt(PROPID_VALUE, v);
  if (changed)
    mark_changed(obj);
}

void set_value_bool(Object *obj, bool v)
{
  if (ask_all(obj, CMD_SET_VALUE, VALUE_TYPE_BOOL, &v))
  {
    mark_changed(obj);
    return;
  }
  bool changed = obj->props.setProp(PROPID_VALUE, v ? (int)BSID_yes : (int)BSID_no);
  changed |= obj->finalProps.setProp(PROPID_VALUE, v ? (int)BSID_yes : (int)BSID_no);
  if (changed)
    mark_changed(obj);
}

void set_value_str(Object *obj, const char *s) { set_str_value(obj, CMD_SET_VALUE, s); }
void set_value_str_noscroll(Object *obj, const char *s) { set_str_value(obj, CMD_SET_VALUE_NOSCROLL, s); }

void add_value_str(Object *obj, const char *s)
{
  if (ask_all(obj, CMD_ADD_VALUE, VALUE_TYPE_STR, (void *)s))
  {
    mark_changed(obj);
    return;
  }
  // Nothing to add: joining a null text would write garbage into the text.
  if (!s)
    return;
  const char *old = obj->finalProps.getProp(PROPID_TEXT);
  if (old)
  {
    std::string joined = std::string(old) + "\n" + s;
    obj->props.setProp(PROPID_TEXT, joined.c_str());
    obj->finalProps.setProp(PROPID_TEXT, joined.c_str());
  }
  else
  {
    obj->props.setProp(PROPID_TEXT, s);
    obj->finalProps.setProp(PROPID_TEXT, s);
  }
  mark_changed(obj);
}

void set_value_raw(Object *obj, int type, void *data)
{
  if (obj->bhvCommonMask & BHV_EV_VALUE_PROTOCOL)
    ask_all(obj, CMD_SET_VALUE, type, data);
}

bool get_value_int(Object *obj, int &v) { return ask_first(obj, CMD_GET_VALUE, VALUE_TYPE_INT, &v); }
bool get_value_bool(Object *obj, bool &v) { return ask_first(obj, CMD_GET_VALUE, VALUE_TYPE_BOOL, &v); }
bool get_value_str(Object *obj, const char **v) { return ask_first(obj, CMD_GET_VALUE, VALUE_TYPE_STR, v); }
bool get_value_raw(Object *obj, int type, void *data) { return ask_first(obj, CMD_GET_VALUE, type, data); }

bool set_scroll_pos_x(Object *obj, int v) { return ask_all(obj, CMD_SET_SCROLL_X, VALUE_TYPE_INT, &v); }
bool set_scroll_pos_y(Object *obj, int v) { return ask_all(obj, CMD_SET_SCROLL_Y, VALUE_TYPE_INT, &v); }

void reset_scroll_view(Object *obj)
{
  if (!(obj->bhvCommonMask & BHV_EV_VALUE_PROTOCOL))
    return;
  int zero = 0;
  ask_all(obj, CMD_SET_SCROLL_X, VALUE_TYPE_INT, &zero);
  zero = 0;
  ask_all(obj, CMD_SET_SCROLL_Y, VALUE_TYPE_INT, &zero);
}

int get_scroll_pos_x(Object *obj) { return ask_int(obj, CMD_GET_SCROLL_X, 0); }
int get_scroll_pos_y(Object *obj) { return ask_int(obj, CMD_GET_SCROLL_Y, 0); }
int get_scroll_area_x(Object *obj) { return ask_int(obj, CMD_SCROLL_AREA_X, 0); }
int get_scroll_area_y(Object *obj) { return ask_int(obj, CMD_SCROLL_AREA_Y, 0); }
int get_scroll_box_x(Object *obj) { return get_scroll_box(obj, CMD_SCROLL_BOX_X, true); }
int get_scroll_box_y(Object *obj) { return get_scroll_box(obj, CMD_SCROLL_BOX_Y, false); }

int get_scroll_cont_area_offset(Object *obj)
{
  if (obj->rendElem && !(obj->rendElem->flags & (IRenderElem::RE_OVERFLOW_X | IRenderElem::RE_OVERFLOW_Y)))
    return 0;
  return ask_int(obj, CMD_CONT_AREA_OFFSET, 0);
}

int get_vertical_scroll_size(Object *obj, bool flag)
{
  int v = flag ? 1 : 0;
  return ask_first(obj, CMD_VSCROLL_SIZE, VALUE_TYPE_INT, &v) ? v : 0;
}

void scroll_to_view(Object *obj, bool flag, bool recursive)
{
  for (Object *p = obj->parent; p; p = p->parent)
  {
    if (!(p->bhvCommonMask & BHV_EV_VALUE_PROTOCOL))
      continue;
    if (ask_int(p, CMD_SCROLL_AREA_X, 0) <= 0 && ask_int(p, CMD_SCROLL_AREA_Y, 0) <= 0)
      continue;
    scroll_to_view(p, obj, flag);
    if (recursive)
      scroll_to_view(p, flag, true);
    return;
  }
}

void scroll_to_view(Object *container, Object *obj, bool flag)
{
  if (container->bhvCommonMask & BHV_EV_VALUE_PROTOCOL)
    ask_all(container, flag ? CMD_SCROLL_TO_VIEW_ON : CMD_SCROLL_TO_VIEW_OFF, VALUE_TYPE_INT, obj);
}

void scroll_to_view_coord(Object *obj, ScrollToViewData &data)
{
  if (obj->bhvCommonMask & BHV_EV_VALUE_PROTOCOL)
    ask_all(obj, CMD_SCROLL_TO_COORD, VALUE_TYPE_INT, &data);
}

float get_visible_part(Object *obj, IPoint2 &pos, IPoint2 &size)
{
  if (!obj || !obj->rendElem || !obj->parent || !obj->parent->rendElem)
    return 0;
  const IRenderElem &e = *obj->rendElem, &p = *obj->parent->rendElem;
  pos = IPoint2(e.x, e.y);
  size = IPoint2(e.width, e.height);
  if (!e.width || !e.height || !p.width || !p.height)
    return 0;
  const int e0[2] = {e.x, e.y}, e1[2] = {e.x + e.width, e.y + e.height};
  const int p0[2] = {p.x, p.y}, p1[2] = {p.x + p.width, p.y + p.height};
  if (e1[0] <= p0[0] || e0[0] >= p1[0] || e1[1] <= p0[1] || e0[1] >= p1[1])
    return 0;
  if (e0[0] >= p0[0] && e1[0] <= p1[0] && e0[1] >= p0[1] && e1[1] <= p1[1])
    return 1;

  // Up to two pieces per axis: split where one parent edge cuts the element.
  double start[2][2], len[2][2];
  int n[2];
  int *posv[2] = {&pos.x, &pos.y}, *sizev[2] = {&size.x, &size.y};
  for (int a = 0; a < 2; a++)
  {
    if (p0[a] > e0[a] && p1[a] >= e1[a])
    {
      n[a] = 2;
      start[a][0] = e0[a], len[a][0] = p0[a] - e0[a];
      start[a][1] = p0[a], len[a][1] = e1[a] - p0[a];
      *posv[a] = p0[a];
      *sizev[a] = e1[a] - p0[a];
    }
    else if (e1[a] > p1[a] && p0[a] <= e0[a])
    {
      n[a] = 2;
      start[a][0] = e0[a], len[a][0] = p1[a] - e0[a];
      start[a][1] = p1[a], len[a][1] = e1[a] - p1[a];
      *sizev[a] = p1[a] - e0[a];
    }
    else
    {
      n[a] = 1;
      start[a][0] = e0[a], len[a][0] = e1[a] - e0[a];
    }
  }
  double area = 0;
  for (int i = 0; i < n[0]; i++)
    for (int j = 0; j < n[1]; j++)
    {
      double cx = start[0][i] + len[0][i] * 0.5, cy = start[1][j] + len[1][j] * 0.5;
      if (cx > p0[0] && cx < p1[0] && cy > p0[1] && cy < p1[1])
        area += len[0][i] * len[1][j];
    }
  double full = double(e.width) * double(e.height);
  return full > 0 ? float(area / full) : 0.f;
}

// Tables

namespace table
{
namespace
{
bool is_table(Object *t) { return t && (t->stProps.stFlags & OBJFLAG_TABLE); }

void append_tagged(Object *parent, const char *tag)
{
  ObjScene &s = *parent->scene;
  Object *o = s.createObject(parent, -1, -1);
  o->props.setProp(PROPID_TAG, tag);
  o->finalProps.setProp(PROPID_TAG, tag);
  s.addObject(parent, o, -1);
}

void fill_rows(Object *t, int cells)
{
  for (Object *row : t->children)
    while (row->children.size() < cells)
      append_tagged(row, "td");
}
} // namespace

void clear(Object *t)
{
  if (!is_table(t))
    return;
  for (intptr_t r = t->children.size() - 1; r >= 0; r--)
  {
    Object *row = t->children[r];
    for (intptr_t c = row->children.size() - 1; c >= 0; c--)
      t->scene->delObjectChilds(row->children[c]);
  }
}

void add_lines(Object *t, int count)
{
  if (!is_table(t))
    return;
  for (int i = 0; i < count; i++)
    append_tagged(t, "tr");
}

int calc_line_count(Object *t) { return is_table(t) ? (int)t->children.size() : -1; }

int calc_column_count(Object *t)
{
  if (!is_table(t))
    return -1;
  int n = 0;
  for (Object *row : t->children)
    if (row->children.size() > n)
      n = (int)row->children.size();
  return n;
}

void column_supplement(Object *t)
{
  if (is_table(t))
    fill_rows(t, calc_column_count(t));
}

void add_columns(Object *t, int count)
{
  if (is_table(t))
    fill_rows(t, calc_column_count(t) + count);
}

Object *get_cell(Object *t, int line, int column)
{
  if (!is_table(t) || line < 0 || line >= t->children.size())
    return nullptr;
  Object *row = t->children[line];
  return column >= 0 && column < row->children.size() ? row->children[column] : nullptr;
}
} // namespace table

// Texts, visibility, enabling

Object *get_text_object(Object *obj)
{
  if (obj->finalProps.getProp(PROPID_TEXT))
    return obj;
  for (Object *c : obj->children)
    if (c->finalProps.getProp(PROPID_TEXT))
      return c;
  return nullptr;
}

const char *get_text(Object *obj)
{
  Object *t = get_text_object(obj);
  if (!t)
    return nullptr;
  if (t != obj && (obj->stProps.stFlags & ObjStProps::BIT_OBJ_CHANGED))
    t->stProps.stFlags |= ObjStProps::BIT_OBJ_CHANGED;
  return t->finalProps.getProp(PROPID_TEXT);
}

bool set_text(Object *obj, const char *text, bool search)
{
  Object *t = search ? get_text_object(obj) : nullptr;
  if (!t)
    t = obj;
  t->props.setProp(PROPID_TEXT, text);
  t->finalProps.setProp(PROPID_TEXT, text);
  t->props.setProp(PROPID_PARED_TEXT, (const char *)nullptr);
  mark_changed(t);
  return true;
}

bool get_visible(Object *obj, bool also_none)
{
  if (!obj)
    return false;
  uint32_t mask = OBJFLAG_HIDE | (also_none ? (uint32_t)OBJFLAG_NONE : 0u);
  for (Object *o = obj; o; o = o->parent)
    if (o->stProps.stFlags & mask)
      return false;
  return true;
}

void set_enable(Object *obj, bool enable)
{
  bool enabled = !(obj->stProps.stFlags & OBJFLAG_DISABLED);
  if (enabled == enable)
    return;
  obj->props.setProp(PROPID_ENABLE, enable ? (int)BSID_EMPTY : (int)BSID_no);
  obj->scene->setEnableChild(obj, enable);
  obj->scene->setEnable(obj, enable, false);
  mark_changed(obj);
}

// Colours

void set_color_format(bool rgba) { colorRgba = rgba; }

uint32_t string_to_color(const char *s, int *digits)
{
  static const int argb_shift[8] = {28, 24, 20, 16, 12, 8, 4, 0};
  static const int rgba_shift[8] = {20, 16, 12, 8, 4, 0, 28, 24};
  uint32_t v = 0xFFFFFFFFu;
  int n = 0;
  for (; s && n < 8; n++)
  {
    char c = s[n];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    int sh = colorRgba ? rgba_shift[n] : argb_shift[n];
    v = (v & ~(0xFu << sh)) | (uint32_t(d) << sh);
  }
  if (digits)
    *digits = n;
  if (n == 0 || colorRgba || n == 8)
    return v;
  if (n == 7)
    return (v >> 4) | 0xF0000000u;
  return (v >> 8) | 0xFF000000u;
}

// UTF-8

int getNextCharOfs(const char *s)
{
  if (!s)
    return 0;
  const unsigned char *u = (const unsigned char *)s;
  if (u[0] < 0x80)
    return 1;
  int n = 1;
  while ((u[n] & 0xC0) == 0x80)
    n++;
  return n;
}

int getPrevCharOfs(const char *last, int available)
{
  if (available <= 0)
    return 1;
  const unsigned char *u = (const unsigned char *)last;
  if (u[0] < 0x80 || u[0] >= 0xC0)
    return 1;
  for (int k = 1; k < available; k++)
    if ((u[-k] & 0xC0) != 0x80)
      return k + 1;
  return 1;
}

int convertWcharToSymbol(wchar_t ch, char *buf, int buffer_sz)
{
  VES_ASSERT(buffer_sz > 0);
  if (buffer_sz <= 0 || ch <= 31)
    return 0;
  // One byte less than the buffer: the encoder counts its zero in the room it is given.
  const char *r = wchar_to_utf8(ch, buf, buffer_sz - 1);
  if (!r || !*r)
    return 0;
  return (int)strlen(r);
}
} // namespace vegui
