#pragma once
// Scroll-box queries of the layout. Objects do not scroll yet: the scroll box is the element itself and the
// content area has no offset.
#include <veGUI/guiObject.h>
#include <veGUI/renderElem.h>

namespace vegui
{
inline int get_scroll_box_x(Object *o) { return o->rendElem ? o->rendElem->width : 0; }
inline int get_scroll_box_y(Object *o) { return o->rendElem ? o->rendElem->height : 0; }
inline int get_scroll_cont_area_offset(Object *) { return 0; }
} // namespace vegui
