// Stand-in for the launcher's GUI host until the GUI and its scene land: no scene, nothing drawn; the
// script class of GUI objects exists already.
#include "launcherGui.h"

#include <kernel/vestaLog.h>
#include <veGUISd/ves_guiSdBind.h>

namespace gui
{
bool is_modal_window_active = false;

bool init()
{
  debug("GUI host stand-in: no GUI scene is built");
  register_vegui_script_classes();
  return true;
}

void shutdown() {}

void setElementProperty(const char *element_id, const char *property, const char *value)
{
  if (!element_id || !*element_id || !property || !*property || !value)
  {
    debug("setElementProperty: empty argument ignored");
    return;
  }
  debug("setElementProperty: no element \"%s\" for property %s", element_id, property);
}
} // namespace gui
