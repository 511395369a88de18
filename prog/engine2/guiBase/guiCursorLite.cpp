// The simple GUI cursor: one textured rectangle per mode, drawn on the global GUI context.
#include <gui/ves_guiCursor.h>
#include <gui/ves_stdGuiRender.h>

#include <3d/texMgr.h>
#include <baseUtil/globalNameMap.h>
#include <baseUtil/tab.h>
#include <memory/vestaMem.h>

#include <string.h>

// Draws the GUI cursor as a textured rectangle chosen by mode name. setModeCursor adds or updates
// a mode, setMode selects one, and render draws the selected one so that its hot spot lies on the
// given position. Every stored mode holds a reference to its name and, if it has one, to its
// texture; curName holds a name reference of its own. The destructor gives them all back.
GlobalNameMap GuiGlobalNameMap::nameMap("gui names");

namespace
{
struct Mode
{
  int name;
  int tex;
  float w, h, hotX, hotY;
};

class GuiCursorLite final : public IGenGuiCursor
{
public:
  // Paired with the delete below: the object must return to the same heap it came from.
  static void *operator new(size_t sz) { return uimem->alloc(sz); }
  static void operator delete(void *p) { uimem->free(p); }

  ~GuiCursorLite() override
  {
    GlobalNameMap &names = GuiGlobalNameMap::nameMap;
    if (curName >= 0) names.releaseNameId(curName);
    for (const Mode &m : modes)
    {
      if (m.tex != BAD_TEXTUREID) release_managed_res(m.tex);
      names.releaseNameId(m.name);
    }
  }

  void render(Point2 pos, void *) override
  {
    if (cur < 0 || modes[cur].tex == BAD_TEXTUREID) return;
    const Mode &m = modes[cur];
    StdGuiRender::set_alpha_blend(1);
    StdGuiRender::set_color(E3DCOLOR(0xFFFFFFFFu));
    StdGuiRender::set_textures(m.tex, BAD_TEXTUREID);
    // With the hot spot at (4, 2), a cursor at (100, 50) has its top left corner at (96, 48).
    const float x = pos.x - m.hotX, y = pos.y - m.hotY;
    StdGuiRender::render_rect_t(x, y, x + m.w, y + m.h, Point2(0, 0), Point2(1, 1));
  }
  void timeStep(float) override {}
  void setMode(int name) override
  {
    if (sameName(name, curName)) return;
    GlobalNameMap &names = GuiGlobalNameMap::nameMap;
    // A negative name is accepted: it takes no reference and leaves no current mode, so nothing is
    // drawn.
    if (name >= 0) names.addNameRef(name);
    if (curName >= 0) names.releaseNameId(curName);
    curName = name;
    cur = find(name);
  }
  void setVisible(bool v) override { visible = v; }
  bool getVisible() override { return visible && cur >= 0; }
  bool setModeCursor(int name, float w, float h, float hx, float hy, const char *tex_name) override
  {
    Mode *m = modeFor(name, w, h, hx, hy);
    if (!m) return false;
    setTexture(*m, tex_name && *tex_name ? add_managed_texture(tex_name) : BAD_TEXTUREID);
    return true;
  }
  bool setModeCursor(int name, float w, float h, float hx, float hy, int tex_id) override
  {
    Mode *m = modeFor(name, w, h, hx, hy);
    if (!m) return false;
    setTexture(*m, tex_id);
    return true;
  }

private:
  Tab<Mode> modes{uimem};
  // An index rather than a pointer, because modes may move its elements when one is added; -1
  // means none.
  int cur = -1;
  bool visible = true;
  int curName = -1;

  // Different ids with the same text count as one name. A negative id equals only itself and is
  // never looked up.
  static bool sameName(int a, int b)
  {
    if (a == b) return true;
    if (a < 0 || b < 0) return false;
    return !strcmp(GuiGlobalNameMap::nameMap.getName(a), GuiGlobalNameMap::nameMap.getName(b));
  }
  int find(int name) const
  {
    for (int i = 0; i < (int)modes.size(); i++)
      if (sameName(modes[i].name, name)) return i;
    return -1;
  }
  // Finds or adds the mode and sets its size and hot spot. A new mode starts without a texture, so
  // setTexture has nothing to release. Use the pointer before another mode is added.
  Mode *modeFor(int name, float w, float h, float hx, float hy)
  {
    if (name < 0) return nullptr; // a mode needs a name
    int i = find(name);
    if (i < 0)
    {
      GuiGlobalNameMap::nameMap.addNameRef(name);
      i = (int)modes.push_back(Mode{name, BAD_TEXTUREID, 0, 0, 0, 0});
    }
    Mode &m = modes[i];
    m.w = w, m.h = h, m.hotX = hx, m.hotY = hy;
    return &m;
  }
  // The new reference is taken first: the same texture again must not drop to no references in between.
  static void setTexture(Mode &m, int id)
  {
    if (id != BAD_TEXTUREID) acquire_managed_tex(id);
    if (m.tex != BAD_TEXTUREID) release_managed_res(m.tex);
    m.tex = id;
  }
};
} // namespace

IGenGuiCursor *create_gui_cursor_lite() { return new GuiCursorLite; }
