#pragma once
// The "menu" behaviour: a key-driven hierarchical menu whose columns scroll under a fixed mark bar.
#include <veGUI/behaviour.h>

#include <stdint.h>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vegui
{
class MenuBhv final : public IBehaviour
{
public:
  struct Menu
  {
    // A node of the option tree: the option object and the nodes of its sub-options.
    struct MenuOption
    {
      Object *object = nullptr;
      MenuOption *parent = nullptr;
      MenuOption **children = nullptr;
      int count = 0;

      // Takes the object's children out of the tree into child nodes; their objects get "hierLevel" = level.
      MenuOption(Object *obj, MenuOption *parent_node, int level);
      // Gives the objects back to their parents and restores their stashed properties.
      ~MenuOption();
      MenuOption(const MenuOption &) = delete;
      MenuOption &operator=(const MenuOption &) = delete;
    };

    struct LevelRec
    {
      int markPos;
      float markPosF;
      int selected;
      int columnX;
      int expand; // 16.16
    };

    explicit Menu(Object *obj) : root(obj, nullptr, 0) {}

    MenuOption root;
    MenuOption *current = &root;
    MenuOption *previous = nullptr;
    MenuOption *hiding = nullptr;
    Object *markBar = nullptr;
    int itemHeight = 20;
    int selectionTop = 40;
    float markSpeed = 50.f;
    float columnSpeed = 200.f;
    float expandRate = 1.5f;
    float hideRate = 4.f;
    int markPos = 0;
    float markPosF = 0.f;
    int selected = 0;
    int columnX = 0;
    int expand = 0x10000;
    struct
    {
      int markPos = 0;
      float markPosF = 0.f;
      int selected = 0;
      int columnX = 0;
      int factor = 0;
    } hidden;
    std::vector<LevelRec> stack;

    void push(const LevelRec &r);
  };

  bool init() override;
  int onAttach(Object *obj) override;
  void onDetach(Object *obj) override;
  void timerEvent(Object *obj, float dt) override;
  void afterRecalc(Object *, int) override {}
  void clearHotKeys(Object *obj) override;
  void regHotKeys(Object *obj) override;
  int processShortcut(Object *obj, int sc_idx, bool pressed) override;
  int mouseLBtn(Object *obj, short x, short y, bool up, int btns) override;
  int onInsert(Object *, Object *, int) override { return 0; }
  int onRemove(Object *, int) override { return 0; }
  int onCmd(Object *, int, int, void *) override { return 0; }
  bool render(Object *obj, int alpha, Tab<Object *> &popups) override;
  int onFocus(Object *, Object *, int) override { return 0; }

  // The final property's text as a float (strtod), or def when it is absent or empty.
  static float getPropFloat(const Object *obj, const char *name, float def);

  // The menu record of obj, or null while it is not attached.
  Menu *getMenu(const Object *obj) const;

private:
  // Records by object uid. A property holding the record's address would be copied with the object's
  // integer properties, and the copy would free the record a second time.
  std::unordered_map<uint32_t, std::unique_ptr<Menu>> menus;
};
} // namespace vegui
