#include <veGUI/bhvUtils.h>
#include <veGUI/guiObject.h>
#include <veGUI/guiScene.h>
#include <veGUI/propNames.h>
#include <osApiWrappers/vestaLocalConv.h>

namespace vegui
{
void report_changed(Object *obj)
{
  if (!obj || !obj->scene)
    return;
  const char *tag = obj->props.getProp(PROPID_TAG), *text = obj->props.getProp(PROPID_TEXT);
  // The message log must not carry what was typed into a password field.
  const char *type = obj->props.getProp(PROPID_TYPE);
  if (type && text && vd_stricmp(type, "password") == 0)
    text = "***";
  obj->scene->errorMessageF(ObjScene::MSG_INFO, "isChanged: [%s][%s]", tag ? tag : "", text ? text : "");
}
} // namespace vegui
