#pragma once

#include <baseUtil/tab.h>
#include <baseUtil/vestaString.h>
#include <math/color.h>
#include <math/point2.h>
#include <math/point3.h>
#include <math/point4.h>
#include <math/ipoint2.h>
#include <math/ipoint3.h>

// One key and its value, both owned by their division (strmem).
struct CfgVar
{
  char *id;
  char *val;
};

// Typed lookups shared by divisions; the default comes back when the key is absent.
class CfgDiv
{
public:
  char *name; // owned (strmem); null for the shared empty division
  Tab<CfgVar> vars;

  explicit CfgDiv(char *div_name = nullptr) : name(div_name), vars(tmpmem) {}
  CfgDiv(const CfgDiv &) = delete;
  CfgDiv &operator=(const CfgDiv &) = delete;
  ~CfgDiv();

  // Frees keys and values; the name stays.
  void clear();

  const char *getstr(const char *key, const char *def) const;
  int getbool(const char *key, int def) const;
  int getint(const char *key, int def) const;
  float getreal(const char *key, float def) const;
  E3DCOLOR gete3dcolor(const char *key, E3DCOLOR def) const;
  Point2 getpoint2(const char *key, const Point2 &def) const;
  Point3 getpoint3(const char *key, const Point3 &def) const;
  Point4 getpoint4(const char *key, const Point4 &def) const;
  IPoint2 getipoint2(const char *key, const IPoint2 &def) const;
  IPoint3 getipoint3(const char *key, const IPoint3 &def) const;
  Color3 getcolor3(const char *key, const Color3 &def) const;
  Color4 getcolor4(const char *key, const Color4 &def) const;

  const CfgVar *findVar(const char *key) const;
};

// Ini-style reader: [division] headers, key/value lines, INCLUDE lines merged on request.
// Logs nothing and throws nothing: failures are false results or the caller's defaults.
class CfgReader
{
public:
  CfgReader();
  CfgReader(const char *fname, const char *div_name);
  CfgReader(const CfgReader &) = delete;
  CfgReader &operator=(const CfgReader &) = delete;
  ~CfgReader();

  void clear();
  bool readtext(char *text, bool clear_first);
  bool readfile(const char *fname, bool clear_first);

  bool getdiv(const char *div_name);
  bool getdiv(const char *fname, const char *div_name);
  bool getdiv_text(char *text, const char *div_name);
  // Never null: the shared empty division when none is selected.
  CfgDiv &getcurdiv();

  // Merges the files named by INCLUDE lines, also those of included files. An include that would
  // re-enter a file of its own chain is skipped; the result is false when that happened.
  bool resolve_includes();

  const char *getstr(const char *key, const char *def) { return getcurdiv().getstr(key, def); }
  int getbool(const char *key, int def) { return getcurdiv().getbool(key, def); }
  int getint(const char *key, int def) { return getcurdiv().getint(key, def); }
  float getreal(const char *key, float def) { return getcurdiv().getreal(key, def); }
  E3DCOLOR gete3dcolor(const char *key, E3DCOLOR def) { return getcurdiv().gete3dcolor(key, def); }
  Point2 getpoint2(const char *key, const Point2 &def) { return getcurdiv().getpoint2(key, def); }
  Point3 getpoint3(const char *key, const Point3 &def) { return getcurdiv().getpoint3(key, def); }
  Point4 getpoint4(const char *key, const Point4 &def) { return getcurdiv().getpoint4(key, def); }
  IPoint2 getipoint2(const char *key, const IPoint2 &def) { return getcurdiv().getipoint2(key, def); }
  IPoint3 getipoint3(const char *key, const IPoint3 &def) { return getcurdiv().getipoint3(key, def); }
  Color3 getcolor3(const char *key, const Color3 &def) { return getcurdiv().getcolor3(key, def); }
  Color4 getcolor4(const char *key, const Color4 &def) { return getcurdiv().getcolor4(key, def); }

  int divCount() const { return (int)divs.size(); }
  const CfgDiv &div(int i) const { return divs[i]; }
  int curDivIndex() const { return curDiv; }
  const char *lastFileName() const { return lastFname.str(); }

protected:
  Tab<CfgDiv> divs;
  int curDiv = -1;
  String lastFname;
  int includeCounter = 0;
  int findDiv(const char *name) const;
  void parseLine(char *line, int &cur);
  const char *findIncludeFile(int n) const;
};

int var_cmp(const void *a, const void *b);
int var_key(const void *key, const void *var);
