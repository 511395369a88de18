#pragma once
// What the drop-down and the context menu share: their popup child, found by its class and kept by index.
#include <veGUI/guiObject.h>

namespace vegui
{
class IBehaviour;
namespace popup_owner
{
// The child at the index kept in the object's integer property, or null (index absent or out of range).
Object *get_popup(Object *obj, int index_pid, int *index = nullptr);
// Stashes the object, finds the last child of class "popup", stashes it too and prepares it hidden: 6 when
// there is one, else 0.
int attach(Object *obj, int index_pid);
void detach(Object *obj, int index_pid);
// Opens the popup just below the object, without a position of its own.
void show(Object *obj, Object *popup);
void hide(Object *popup);
bool hidden(const Object *popup);
// Negative coordinates never lie inside the popup.
bool point_outside(Object *popup, int x, int y);
void mark_changed(Object *obj);
int on_insert(Object *obj, int index_pid, Object *child, int index);
int on_remove(const IBehaviour *bhv, Object *obj, int index_pid, int index);
} // namespace popup_owner
} // namespace vegui
