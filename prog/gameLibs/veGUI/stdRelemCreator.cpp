// The standard render-element factory: the 23 type names in the order that fixes their ids. Types whose own
// classes are not built yet get the nearest built class; their ids never change.
#include <veGUI/stdRendElems.h>
#include <veGUI/stdRendElemsExt.h>
#include <veGUI/reEdit.h>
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
  K_9RECT,
  K_COMBO,
  K_TABLE,
  K_TABS,
  K_CHECK,
  K_PROGRESS,
  K_TEXTAREA,
  K_EDIT,
  K_MULTI_EDIT,
  K_SECTOR,
  K_ROTATION,
  K_ROTATION_FG,
  K_ANIMATED,
};
// Indexed like typeNames.
const Kind type_kinds[StdGuiFactory::TYPE_COUNT] = {
  K_BASE,  // root
  K_TEXT,  // text
  K_9RECT, // 9rect
  K_LIST,  // select
  K_COMBO, // dropdown-select
  K_TABLE, // table
  K_TABS,  // tabs
  K_BASE,  // tabStrip
  K_CHECK, // check
  K_9RECT, // slider
  K_FG,    // sliderButton
  K_CHECK, // radioButton
  K_PROGRESS, // progress
  K_LIST,  // SlideListBox
  K_TEXTAREA, // TextArea
  K_EDIT,  // edit
  K_MULTI_EDIT, // multiEdit
  K_PLAIN, // Transparent
  K_FG,    // fgPict
  K_SECTOR,      // sector
  K_ROTATION,    // rotation
  K_ROTATION_FG, // rotationFg
  K_ANIMATED,    // animated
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
      case K_PLAIN: re = new IRenderElem; break; // the bare element: draws nothing, hit-tests its box
      case K_BASE: re = new RendElemBase; break;
      case K_TEXT: re = new RendElemText; break;
      case K_FG: re = new RendElemBaseFg; break;
      case K_LIST: re = new RendElemList; break;
      case K_9RECT: re = new RendElem9BlockRect; break;
      case K_COMBO: re = new RendElemCombo; break;
      case K_TABLE: re = new RendElemTable; break;
      case K_TABS: re = new RendElemTabs; break;
      case K_CHECK: re = new RendElemCheck; break;
      case K_PROGRESS: re = new RendElemProgress; break;
      case K_TEXTAREA: re = new RendElemTextArea; break;
      case K_EDIT: re = new RendElemEdit; break;
      case K_MULTI_EDIT: re = new RendElemMultiEdit; break;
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
