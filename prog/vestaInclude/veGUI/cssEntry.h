#pragma once

#include <baseUtil/tab.h>
#include <veGUI/cssParser.h>
#include <veGUI/guiProps.h>
#include <veGUI/guiScene.h>
#include <stdint.h>

class DataBlock;

namespace vegui
{
class Object;

// Modifier bits of a condition (':hover' and the like).
enum : uint32_t
{
  CSS_MODIF_HOVER = 0x1,
  CSS_MODIF_PUSHED = 0x2,
  CSS_MODIF_DRAG = 0x4,
  CSS_MODIF_FOCUS = 0x8,
  CSS_MODIF_DISABLED = 0x10,
  CSS_MODIF_CHECKED = 0x20,
  CSS_MODIF_FOCUSABLE = 0x40,
  CSS_MODIF_POPUP = 0x80,
  CSS_MODIF_CURRENT = 0x100,
  CSS_MODIF_EXPANDED = 0x200,
  CSS_MODIF_COLLAPSED = 0x400,
  CSS_MODIF_UNDER_MOUSE = 0x800,
  CSS_MODIF_NOT_CURRENT = 0x1000,
};
// Bit of a modifier name (case-insensitive), 0 for an unknown one.
uint32_t css_modifier_bit(const char *name);

// One style rule: alternative conditions and the properties they give.
class CssEntry
{
public:
  class Condition
  {
  public:
    enum : uint32_t
    {
      LINK_PARENT_EXT = 0x1, // met by any ancestor, not only the next object up
      LINK_BROTHER = 0x2,    // met by a child of the parent of the object reached so far
    };

    explicit Condition(StringHashTable *t) : props(t) {}
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;

    // Whether obj meets this condition and its chain; any_value is the pool's built-in "*".
    bool compare(Object *obj, const char *any_value) const;
    // This condition alone, without its chain.
    bool testOwn(const Object *obj, const char *any_value) const;

    uint32_t modif = 0;
    uint32_t linkFlags = 0;
    ObjDynProps props;
    Condition *linkedCssCond = nullptr;
  };

  explicit CssEntry(StringHashTable *t);
  ~CssEntry();
  CssEntry(const CssEntry &) = delete;
  CssEntry &operator=(const CssEntry &) = delete;

  // Fills the rule from its configuration-block form; items of a wrong type are reported and skipped.
  void load(const DataBlock *blk);
  bool regatherStrTable();
  Condition *addCond();
  Condition *addLinkedCond();
  void setName(const char *begin, const char *end);
  // Whether obj meets any alternative, tested from the last to the first.
  bool matches(Object *obj) const;
  // False (each finding logged) when obj's own value of a property this rule sets or compares differs
  // from the rule's only by case.
  bool testCaseSensitivity(Object *obj) const;

  Tab<Condition *> cond;
  Tab<Condition *> linkedConds;
  ObjDynProps props;
  char *name = nullptr;
};

// One named constant: a string-heap record of name length (byte), name, NUL, value, NUL.
struct CssConst
{
  static char emptyStr[3];
  char *rec = emptyStr;

  // False (nothing stored) for a name of 256 characters or more.
  bool set(const char *name, const char *value);
  void clear();
  const char *getName() const { return rec + 1; }
  const char *getValue() const { return rec + 2 + (uint8_t)rec[0]; }
};
// Appends a slot (the table grows by 64 slots) holding name and value.
bool add_css_const(Tab<CssConst> &table, const char *name, const char *value);
// Newest definition of the name (exact case), or null.
const char *find_css_const(const Tab<CssConst> &table, const char *name);
void clear_css_consts(Tab<CssConst> &table);

// Forwards parser messages to the scene with the prefix "[CSS] ".
class CssErrorInformer : public CssErrorHandler
{
public:
  explicit CssErrorInformer(ObjScene &s) : scene(s) {}
  void onCssError(MessageType type, const char *text) override;
  ObjScene &scene;
};

// Condition building shared by the rule list and the one-rule parsers.
class CssCondBuilder : public CssParser
{
public:
  using CssParser::CssParser;
  void blockNewCond(const char *kind, const char *value) override;
  void newBlockCond() override;
  void blockNewCondParent(bool any_ancestor) override;
  void blockNewCondBrother() override;

  bool linkActive = false;
  int linkCount = 0;
  CssEntry::Condition *lastLinked = nullptr;

protected:
  virtual CssEntry *target() = 0;
  void linkNew(uint32_t flags);
  void resetLinks();
};

// Builds a scene's rule list and constant table.
class ParserCss : public CssCondBuilder
{
public:
  ParserCss(CssErrorHandler *eh, StringHashTable *pool, Tab<CssEntry *> &rules, Tab<CssConst> &consts,
    ObjScene::IFileNotify *notify);

  void newBlock(const char *name_begin, const char *name_end) override;
  void newParam(const char *name, const char *value, bool formatted) override;
  void newConst(const char *name, const char *value) override;
  void onFileLoaded(const char *file_name) override;

  Tab<CssEntry *> &rules;
  Tab<CssConst> &consts;
  ObjScene::IFileNotify *fileNotify;
  StringHashTable *strTable;

protected:
  CssEntry *target() override { return rules.empty() ? nullptr : rules.back(); }
};

// Builds the alternatives of one rule from a bare selector.
class ParserCssCond : public CssCondBuilder
{
public:
  ParserCssCond(CssErrorHandler *eh, CssEntry &e) : CssCondBuilder(eh), entry(e) {}
  void newBlock(const char *, const char *) override {}
  void newParam(const char *, const char *, bool) override {}
  void newConst(const char *, const char *) override {}
  void onFileLoaded(const char *) override {}

  CssEntry &entry;

protected:
  CssEntry *target() override { return &entry; }
};

// Writes the parameters of an inline style string into one property store.
class ParserCssStyle : public CssParser
{
public:
  ParserCssStyle(CssErrorHandler *eh, ObjDynProps &p) : CssParser(eh), props(p) {}
  void newBlock(const char *, const char *) override {}
  void blockNewCond(const char *, const char *) override {}
  void newBlockCond() override {}
  void newParam(const char *name, const char *value, bool formatted) override;
  void newConst(const char *, const char *) override {}
  void blockNewCondParent(bool) override {}
  void blockNewCondBrother() override {}
  void onFileLoaded(const char *) override {}

  ObjDynProps &props;
};

// Conversion tools between the two forms of style files; an output that cannot be written is reported and
// nothing is written. Messages go to the scene (may be null).
void cvt_css_to_datablock(ObjScene *scene, const Tab<CssEntry *> &rules, const char *file_name);
void cvt_datablock_to_css(ObjScene *scene, const DataBlock *blk, const char *file_name);
void cvt_datablock_to_css(ObjScene *scene, const char *blk_file_name, const char *css_file_name);
} // namespace vegui

namespace veguidump
{
// Logs a rule with its conditions and properties.
void cssEntry(const vegui::CssEntry *entry);
// The same lines, each given to the sink with its log level or tag.
void cssEntryLines(const vegui::CssEntry *entry, void (*sink)(void *ctx, int level, const char *line), void *ctx);
} // namespace veguidump
