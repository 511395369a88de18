// The standard render-element factory: the 23 type names in the order that fixes their ids. Types whose own
// classes are not built yet get the nearest built class; their ids never change.
#include <veGUI/stdRendElems.h>
#include <veGUI/reSector.h>
#include <veGUI/reRotation.h>
#include <veGUI/reAnimated.h>
#include <kernel/vestaFatal.h>

namespace vegui
{
StdGuiFactory std_factory;

const char *const StdGuiFactory::typeNames[StdGuiFactory::TYPE_COUNT] = {"root", "text", "9rect", "select",
  "dropdown-select", "table", "tabs", "tabStrip", "check", "slider", "sliderButton", "radioButton", "progress",
  "SlideListBox", "TextArea", "edit", "multiEdit", "Transparent", "fgPict", "sector", "rotation", "rotationFg",
  "animated"};

namespace
{
enum Kind
{
  K_PLAIN,
  K_BASE,
  K_TEXT,
  K_FG,
  K_LIST,
  K_SECTOR,
  K_ROTATION,
  K_ROTATION_FG,
  K_ANIMATED,
};
// Indexed like typeNames.
const Kind type_kinds[StdGuiFactory::TYPE_COUNT] = {
  K_BASE,  // root
  K_TEXT,  // text
  K_TEXT,  // 9rect
  K_LIST,  // select
  K_TEXT,  // dropdown-select
  K_BASE,  // table
  K_FG,    // tabs
  K_BASE,  // tabStrip
  K_FG,    // check
  K_TEXT,  // slider
  K_FG,    // sliderButton
  K_FG,    // radioButton
  K_FG,    // progress
  K_LIST,  // SlideListBox
  K_BASE,  // TextArea
  K_FG,    // edit
  K_FG,    // multiEdit
  K_PLAIN, // Transparent
  K_FG,    // fgPict
  K_SECTOR,      // sector
  K_ROTATION,    // rotation
  K_ROTATION_FG, // rotationFg
  K_ANIMATED,    // animated
};

// The bare element: draws nothing and hit-tests its box.
class PlainRendElem final : public IRenderElem
{
public:
  const char *class_name() const override { return "IRenderElem"; }
};
} // namespace

void StdGuiFactory::init()
{
  for (int i = 0; i < TYPE_COUNT; i++)
  {
    if (getReNameId(typeNames[i]) != -1)
      VES_FATAL("class %s already defined in NameMapCI!", typeNames[i]);
    ids[i] = addReNameId(typeNames[i]);
  }
}

IRenderElem *StdGuiFactory::createElem(int type_id)
{
  if (type_id < 0)
    return nullptr;
  for (int i = 0; i < TYPE_COUNT; i++)
  {
    if (ids[i] != type_id)
      continue;
    IRenderElem *re = nullptr;
    switch (type_kinds[i])
    {
      case K_PLAIN: re = new PlainRendElem; break;
      case K_BASE: re = new RendElemBase; break;
      case K_TEXT: re = new RendElemText; break;
      case K_FG: re = new RendElemBaseFg; break;
      case K_LIST: re = new RendElemList; break;
      case K_SECTOR: re = new RendElemSector; break;
      case K_ROTATION: re = new RendElemRotation; break;
      case K_ROTATION_FG: re = new RendElemRotationFg; break;
      case K_ANIMATED: re = new RendElemAnimated; break;
    }
    re->typeId = type_id;
    re->addRef();
    return re;
  }
  return nullptr;
}

void add_std_rendelem_creator_factory() { add_rendelem_creator_factory(&std_factory); }
} // namespace vegui
