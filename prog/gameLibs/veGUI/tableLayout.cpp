#include <veGUI/guiObject.h>
namespace vegui
{
IPoint2 Object::recalcTableSize() { return IPoint2(0, 0); }
void Object::recalcTablePos(const IPoint2 &) {}
} // namespace vegui
