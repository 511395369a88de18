/*
 * Gives native code a counted hold on a script table, either one created through the VM stack or
 * one named by an existing value or handle. The type of that value is not checked here, so the
 * caller must pass a table.
 */
#pragma once
// Handles on script tables.

#include <sdrat/sdratObject.h>

namespace Sdrat
{
class TableBase : public Object
{
public:
  TableBase() = default;
  TableBase(HSDORADIVVM v, const SDObject &o) : Object(v, o) {}
  explicit TableBase(const Object &o) : Object(o) {}
  ~TableBase() override = default;
  const SDObject &GetObject() const override { return obj; }
  SDObject &GetObject() override { return obj; }
};

class Table : public TableBase
{
public:
  Table() = default;
  // A new empty table of the VM.
  explicit Table(HSDORADIVVM v)
  {
    sd_newtable(v);
    SDObject o;
    sd_getstackobj(v, -1, &o);
    vm = v;
    obj = o;
    release = true;
    // Counted while the stack still holds the table; after the pop alone nothing would keep it
    // alive.
    sd_addref(vm, &obj);
    sd_pop(v, 1);
  }
  Table(HSDORADIVVM v, const SDObject &o) : TableBase(v, o) {}
  explicit Table(const Object &o) : TableBase(o) {}
  ~Table() override = default;
  const SDObject &GetObject() const override { return obj; }
  SDObject &GetObject() override { return obj; }
};
} // namespace Sdrat
