#pragma once

// The launcher's GUI host: its one veGUI scene, drawn and fed with input every frame, and the small interface
// the launcher's code and its script use to change that scene by element id. Main thread only.

namespace vegui
{
class Object;
class ObjScene;
} // namespace vegui

namespace gui
{
// Builds the GUI after the script machine and the input drivers exist: render buffers, fonts, cursor, the
// script bindings, and the host scene, which loads "css.css" and "gui.blk" at once.
void init();
void shutdown();
// True while a message box of the launcher is open.
extern bool is_modal_window_active;

vegui::Object *findElement(const char *id);
// Mode 2 replaces the children with the ones of the BLK text, 0 inserts them first, any other appends.
void setElementContent(const char *id, const char *content, int mode);
void setElementProperty(const char *element_id, const char *property, const char *value);
void assignNewsItemIds(const char *container_id);
// Logs the scene tree (with property groups by mode) or, for mode 3, writes "vegui-dump.blk".
void dump(int mode);
} // namespace gui

namespace gui_internal
{
// The current scene the GUI functions work on; tests put a scene of their own here.
vegui::ObjScene *&control();
// The end of gui::init: creates the host scene and selects it, which loads the pack's scene; tests start
// the host this way without the fonts and buffers of a driver. gui::shutdown removes it.
void select_viewer();
// Draws the current scene, and the cursor over it, as the host does each frame.
void render();
// Frames the host has drawn; whether the next one would be drawn (something can have changed since the
// last); a request that the next one is drawn whatever changed.
unsigned frames_drawn();
bool frame_wanted();
void request_redraw();
} // namespace gui_internal
