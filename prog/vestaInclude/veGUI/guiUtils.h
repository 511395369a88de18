#pragma once
// Reading and changing object values through their behaviours, and the object helpers that behaviours and
// script bindings share.
#include <math/ipoint2.h>
#include <stdint.h>

namespace vegui
{
class Object;

// Value types of the value commands.
enum : int
{
  VALUE_TYPE_NONE = 0,
  VALUE_TYPE_INT = 1,
  VALUE_TYPE_STR = 2,
  VALUE_TYPE_BOOL = 3,
};

// Behaviour ids for send_cmd_to_bhv besides the registered ones.
enum : int
{
  BHV_ID_NONE = -1,
  BHV_ID_ALL = -2,
};

// An area a scrolling behaviour should bring into view.
struct ScrollToViewData
{
  IPoint2 pos, size;
  bool flag1 = false, flag2 = false;
};

void set_value_int(Object *obj, int v);
void set_value_bool(Object *obj, bool v);
void set_value_str(Object *obj, const char *s);
void set_value_str_noscroll(Object *obj, const char *s);
void add_value_str(Object *obj, const char *s);
void set_value_raw(Object *obj, int type, void *data);
bool get_value_int(Object *obj, int &v);
bool get_value_bool(Object *obj, bool &v);
bool get_value_str(Object *obj, const char **v);
bool get_value_raw(Object *obj, int type, void *data);

bool set_scroll_pos_x(Object *obj, int v);
bool set_scroll_pos_y(Object *obj, int v);
void reset_scroll_view(Object *obj);
int get_scroll_pos_x(Object *obj);
int get_scroll_pos_y(Object *obj);
int get_scroll_area_x(Object *obj);
int get_scroll_area_y(Object *obj);
// The visible extent; the element's size when no behaviour answers.
int get_scroll_box_x(Object *obj);
int get_scroll_box_y(Object *obj);
int get_scroll_cont_area_offset(Object *obj);
int get_vertical_scroll_size(Object *obj, bool flag);
// Brings obj into view in the nearest scrolling ancestor (and, recursive, in every one above it).
void scroll_to_view(Object *obj, bool flag, bool recursive);
void scroll_to_view(Object *container, Object *obj, bool flag);
void scroll_to_view_coord(Object *obj, ScrollToViewData &data);

// Asks the value-protocol behaviours with the registered id (BHV_ID_ALL: all of them), last attached first;
// true on the first that answers.
bool send_cmd_to_bhv(Object *obj, int cmd, int type, void *data, int bhv_id);

// The fraction of the object's element inside its parent's; pos and size get the element's box clipped on
// an axis where one parent edge cuts it.
float get_visible_part(Object *obj, IPoint2 &pos, IPoint2 &size);

namespace table
{
void clear(Object *t);
void add_lines(Object *t, int count);
void add_columns(Object *t, int count);
void column_supplement(Object *t);
int calc_line_count(Object *t);
int calc_column_count(Object *t);
Object *get_cell(Object *t, int line, int column);
} // namespace table

Object *get_text_object(Object *obj);
const char *get_text(Object *obj);
bool set_text(Object *obj, const char *text, bool search);

bool get_visible(Object *obj, bool also_none);
void set_enable(Object *obj, bool enable);

// Colour strings: AARRGGBB by default, RRGGBBAA after set_color_format(true).
void set_color_format(bool rgba);
// Packed colour, alpha in the top byte; digits (may be null) gets the number of hex digits read.
uint32_t string_to_color(const char *s, int *digits);

// UTF-8 stepping: bytes of the character at s, and of the one ending at last (looking back over available bytes).
int getNextCharOfs(const char *s);
int getPrevCharOfs(const char *last, int available);
// Encodes ch into buf (at most buffer_sz - 2 bytes and a zero); 0 for control characters and failures.
int convertWcharToSymbol(wchar_t ch, char *buf, int buffer_sz);
} // namespace vegui
