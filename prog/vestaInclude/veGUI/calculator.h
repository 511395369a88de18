#pragma once

#include <baseUtil/tab.h>
#include <math/ipoint2.h>
#include <stdint.h>

namespace vegui
{
class ObjScene;
class Object;
struct CssConst;

// Turns size and position expressions ("50%pw - 2*margin.x", "(sw - 100) / 2", "p.p.w") into linear forms
// over the quantities known only at layout time. Parsing is cached per pooled string; evaluation is a few
// multiply-adds per object.
class Calculator
{
public:
  struct PpCoefs
  {
    enum : uint32_t
    {
      F_W = 0x1,
      F_H = 0x2,
      F_PW = 0x4,
      F_PH = 0x8,
      F_FW = 0x10,
      F_FH = 0x20,
      F_CHAIN = 0x40,
      F_SELF = 0x80,
    };
    // One level of the ancestor chain.
    struct ExtraParent
    {
      enum
      {
        WIDTH,
        HEIGHT,
        POS_X,
        POS_Y,
        PAD_L,
        PAD_T,
        PAD_R,
        PAD_B,
        MARGIN_L,
        MARGIN_T,
        MARGIN_R,
        MARGIN_B,
        COUNT
      };
      float k[COUNT] = {};
      ExtraParent *next = nullptr;
    };

    float w = 0, h = 0, pw = 0, ph = 0, fw = 0, fh = 0, c = 0;
    uint32_t flags = 0;
    ExtraParent *extra = nullptr;

    PpCoefs() = default;
    ~PpCoefs() { set0(); }
    PpCoefs(const PpCoefs &) = delete;
    PpCoefs &operator=(const PpCoefs &) = delete;

    void set0();
    void copyFrom(const PpCoefs &src);
    void moveFrom(PpCoefs &src);
    bool add(const PpCoefs &b, float sign = 1.f);
    bool sub(const PpCoefs &b) { return add(b, -1.f); }
    bool mul(PpCoefs &b);
    bool pct(PpCoefs &b);
    bool div(const PpCoefs &b);
    bool imm_div_floor(const PpCoefs &b);
    bool imm_max(const PpCoefs &b);
    bool imm_min(const PpCoefs &b);
    void scale(float k);
    void finishBuild();
    bool equals(const PpCoefs &b) const;
    float calcMore(Object *obj) const;
  };

  struct StrEntry
  {
    const char *str;
    short idx[4];
    static int cmp(const StrEntry &a, const StrEntry &b) { return a.str < b.str ? -1 : (a.str > b.str ? 1 : 0); }
  };

  explicit Calculator(ObjScene &scene);
  ~Calculator();
  Calculator(const Calculator &) = delete;
  Calculator &operator=(const Calculator &) = delete;

  // The four coefficient-table indices of a pooled string (-1: absent component).
  const short *parseStrToCoefs(const char *str);
  bool parse(PpCoefs &out, const char *text, int &pos, int limit, float multiplier);
  bool doOperation(PpCoefs &a, PpCoefs &b, int &op);

  const PpCoefs &getCoefs(int idx) const { return *coefs[idx]; }
  // Value of one component of str for obj; false when the string or the component is absent.
  bool calcComponent(const char *str, int comp, Object *obj, float &value);

  int strToInt(const char *str, Object *obj);
  IPoint2 strToIPoint2(const char *str, Object *obj);
  int diffStrToInt(const char *a, const char *b, Object *obj);
  IPoint2 diffStrToIPoint2(const char *a, const char *b, Object *obj);

  void onRootSizeChanged();
  // Re-interns every cached string in the scene's new pool; false when the pool has no room.
  bool regatherStrTable();

  static int round(float v);

  Tab<PpCoefs *> coefs;
  Tab<StrEntry> strTable;
  ObjScene &scene;
  int32_t rootWidth = 0, rootHeight = 0;
  // The scene's named constants ("@name"); newest last.
  const Tab<CssConst> *consts = nullptr;

private:
  int addCoefs(PpCoefs &f);
  bool parseChain(PpCoefs &out, const char *text, int &pos, float m);
  int parseDepth = 0;
};
} // namespace vegui
