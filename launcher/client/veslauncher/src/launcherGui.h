#pragma once

// The launcher's GUI host as the application core sees it.

namespace gui
{
bool init();
void shutdown();
// True while a message box of the launcher is open.
extern bool is_modal_window_active;
void setElementProperty(const char *element_id, const char *property, const char *value);
} // namespace gui
