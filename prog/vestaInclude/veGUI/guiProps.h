/*
 * Holds properties as rows of an id and a value, strings in one class and integers in the other.
 * String rows carry bare pointers into a pool reached through strTable, so they stay usable only
 * as long as that pool does. Floats and pairs of 16-bit numbers go into the integer rows through
 * the packing functions at the end.
 */
#pragma once

#include <baseUtil/tab.h>
#include <veGUI/stringHashTable.h>
#include <stdint.h>

namespace vegui
{
// Rewrites property strings from scene files and style sheets before they are stored.
class IPropStringPreprocessor
{
public:
  virtual const char *processPropString(int prop_id, const char *value) = 0;

protected:
  // Protected and non-virtual, so nobody can delete through this interface; the implementer keeps
  // ownership.
  ~IPropStringPreprocessor() = default;
};
extern IPropStringPreprocessor *propStrPreprocessor;
void set_prop_string_preprocessor(IPropStringPreprocessor *p);

// String properties of an object (pointers into the scene's pool) and its behaviours attached by name.
class ObjDynProps
{
public:
  struct Row
  {
    int propId;
    const char *str;
  };

  ObjDynProps();
  explicit ObjDynProps(StringHashTable *t) : ObjDynProps() { strTable = t; }
  // A memberwise copy would share the source's strTable and row pointers, so duplication goes
  // through copyTo.
  ObjDynProps(const ObjDynProps &) = delete;
  ObjDynProps &operator=(const ObjDynProps &) = delete;

  bool setProp(int prop_id, const char *s);
  bool setProp(int prop_id, int bsid);
  bool setPropInt(int prop_id, int v);
  bool setPropInt2(int prop_id, int a, int b);
  bool setAnyProp(int prop_id, const char *s);
  void setSingleBehaviour(const char *name);
  void changePropByIdx(int row_index, const char *s);

  const char *getProp(int prop_id) const;
  int getPropInt(int prop_id, int def) const;
  bool getPropInt2(int prop_id, int &a, int &b) const;
  int getPropBsId(int prop_id) const;
  // bsid is an offset from the pool's start and is not range-checked; strTable must be set first.
  const char *getBuiltinStr(int bsid) const { return strTable->strPoolStart + bsid; }

  bool cmpProp(int prop_id, const char *s) const;
  bool cmpProp(int prop_id, int bsid) const;
  bool cmpiProp(int prop_id, const char *s) const;

  void copyTo(ObjDynProps &dst) const;
  bool addProps(const ObjDynProps &src);
  bool changeStrTable();

  // Index of the row of prop_id, or -1.
  int findRow(int prop_id) const;

  Tab<Row> props;
  Tab<int> bhvIds;
  StringHashTable *strTable = nullptr;
  uint64_t propsMask = 0;

private:
  // Ids equal modulo 64 share a bit: 3 and 67 both test bit 3. A set bit therefore cannot prove
  // that this very id is present. The unsigned cast keeps the shift in range for negative ids, -1
  // giving bit 63.
  bool maskHas(int prop_id) const { return (propsMask >> (unsigned(prop_id) & 63)) & 1; }
  const char *internForSet(const char *s);
  bool storePooled(int prop_id, const char *pooled);
  void appendBhvId(int id);
};

// Integer properties (wide enough for a pointer) and the object's state words.
class ObjStProps
{
public:
  struct Row
  {
    int propId;
    int64_t value;
  };
  enum : uint32_t
  {
    BIT_OBJ_CHANGED = 0x400,
  };

  ObjStProps();
  ObjStProps(const ObjStProps &) = delete;
  ObjStProps &operator=(const ObjStProps &) = delete;

  bool setProp(int prop_id, int64_t v);
  int64_t incProp(int prop_id, int64_t delta);
  int64_t getProp(int prop_id, int64_t def) const;
  bool getPropEx(int prop_id, int &v) const;
  float getPropFloat(int prop_id, float def) const;
  bool getPropFloatEx(int prop_id, float &v) const;
  bool getProp2x16(int prop_id, short &a, short &b) const;
  bool getProp2x16(int prop_id, int &a, int &b) const;
  bool delProp(int prop_id);
  void copyTo(ObjStProps &dst) const;

  int findRow(int prop_id) const;

  Tab<Row> props;
  uint32_t stFlags = 0, bhvFlags = 0, stFlags2 = 0;
};

// Packed value forms of ObjStProps.
inline int64_t pack_float_prop(float f)
{
  uint32_t u;
  // Copies the bits without converting the number or breaking aliasing rules.
  __builtin_memcpy(&u, &f, 4);
  // Zero-extends, so even -1.0f gives a positive value, 0xBF800000; the float lives in the low 32
  // bits.
  return (int64_t)u;
}
// a takes the high half and b the low half, each cut to 16 bits. Without the mask a negative b
// would overwrite a: (1, -1) gives 0x1FFFF. The int32_t cast sign-extends, so (-1, 0) gives
// -65536.
inline int64_t pack_2x16_prop(int a, int b) { return (int64_t)(int32_t)(((uint32_t)a << 16) | ((uint32_t)b & 0xFFFF)); }
} // namespace vegui
