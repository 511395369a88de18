#pragma once
// The mouse cursor drawn by the GUI: named modes, each a texture with a size and a hot spot.
#include <math/point2.h>

class GlobalNameMap;

// Names shared by the GUI (cursor modes among them); every stored id holds one reference.
struct GuiGlobalNameMap
{
  static GlobalNameMap nameMap;
};

class IGenGuiCursor
{
public:
  virtual ~IGenGuiCursor() = default;
  // Draws the current mode at the pointer; the screen is not used by the simple cursor.
  virtual void render(Point2 pos, void *screen) = 0;
  virtual void timeStep(float dt) = 0;
  virtual void setMode(int name_id) = 0;
  virtual void setVisible(bool visible) = 0;
  // Visible and a current mode exists.
  virtual bool getVisible() = 0;
  virtual bool setModeCursor(int name_id, float w, float h, float hot_x, float hot_y, const char *tex_name) = 0;
  virtual bool setModeCursor(int name_id, float w, float h, float hot_x, float hot_y, int tex_id) = 0;
};

// A new cursor with no modes, no current mode, visible.
IGenGuiCursor *create_gui_cursor_lite();
