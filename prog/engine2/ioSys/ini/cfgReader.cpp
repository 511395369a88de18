/*
 * Reads INI-style text into divisions of string variables and converts the strings to numbers,
 * colours or vectors when asked. Text passes from readfile through readtext to parseLine, which
 * fills the divisions line by line; readtext then sorts the variables, as the binary search behind
 * the getters needs. A caller picks a division by name before asking for the current one, and gets
 * a shared empty one if none is picked. Files named by INCLUDE lines are read when
 * resolve_includes is called, and merge into the same divisions.
 */
#include <ioSys/cfgReader.h>
#include <baseUtil/sort.h>
#include <osApiWrappers/vestaFiles.h>
#include <osApiWrappers/vestaLocalConv.h>
#include <limits.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int var_cmp(const void *a, const void *b) { return vd_stricmp(((const CfgVar *)a)->id, ((const CfgVar *)b)->id); }
// Must order names as var_cmp does, ignoring case, or the search would miss variables.
int var_key(const void *key, const void *var) { return vd_stricmp((const char *)key, ((const CfgVar *)var)->id); }

static inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x1A; }

// ---- CfgDiv ----

CfgDiv::~CfgDiv()
{
  clear();
  vars.clear_and_shrink();
  if (name)
    strmem->free(name);
}

// The strings are strmem copies owned by the division, so pointers obtained from getstr die here;
// the division's name stays.
void CfgDiv::clear()
{
  for (CfgVar &v : vars)
  {
    strmem->free(v.id);
    strmem->free(v.val);
  }
  vars.clear();
}

const CfgVar *CfgDiv::findVar(const char *key) const
{
  if (!key || vars.empty())
    return nullptr;
  return (const CfgVar *)ves_bin_search(key, vars.data(), vars.size(), (int)sizeof(CfgVar), var_key);
}

const char *CfgDiv::getstr(const char *key, const char *def) const
{
  const CfgVar *v = findVar(key);
  return v ? v->val : def;
}

int CfgDiv::getbool(const char *key, int def) const
{
  const CfgVar *v = findVar(key);
  if (!v)
    return def;
  const char *s = v->val;
  if (!vd_stricmp(s, "on") || !vd_stricmp(s, "yes") || !vd_stricmp(s, "true"))
    return 1;
  if (!vd_stricmp(s, "off") || !vd_stricmp(s, "no") || !vd_stricmp(s, "false"))
    return 0;
  // Other text goes by its number: 2 and 0x10 give 1, while a word such as maybe parses as 0 and
  // gives 0, not def.
  return strtol(s, nullptr, 0) != 0 ? 1 : 0;
}

int CfgDiv::getint(const char *key, int def) const
{
  const CfgVar *v = findVar(key);
  // Base 0 reads 0x10 as 16 and 010 as 8. A value that is not a number gives 0; def is for a
  // missing key.
  return v ? (int)strtol(v->val, nullptr, 0) : def;
}

float CfgDiv::getreal(const char *key, float def) const
{
  const CfgVar *v = findVar(key);
  return v ? (float)strtod(v->val, nullptr) : def;
}

E3DCOLOR CfgDiv::gete3dcolor(const char *key, E3DCOLOR def) const
{
  const CfgVar *v = findVar(key);
  if (!v)
    return def;
  int c[4] = {0, 0, 0, 255};
  // Three numbers are enough, and alpha then stays 255: "300, -5, 10" ends up as 255, 0, 10, 255
  // after clamping.
  if (sscanf(v->val, " %i , %i , %i , %i", &c[0], &c[1], &c[2], &c[3]) < 3)
    return def;
  for (int &x : c)
    x = x < 0 ? 0 : (x > 255 ? 255 : x);
  return E3DCOLOR(unsigned(c[0]), unsigned(c[1]), unsigned(c[2]), unsigned(c[3]));
}

// Starts of the first n comma-separated pieces; false when the value is empty or has fewer pieces.
// Pieces are read in place: a number never spans a comma, and an empty piece reads as 0.
static bool split_pieces(const char *val, const char **pieces, int n)
{
  if (!val || !*val)
    return false;
  int k = 0;
  pieces[k++] = val;
  // Stops once n starts are found, so further pieces are ignored: for n = 2, "1,2,3" gives the
  // starts of 1 and 2.
  for (const char *p = val; *p && k < n; p++)
    if (*p == ',')
      pieces[k++] = p + 1;
  return k >= n;
}

template <int N, class T, class Conv>
static bool get_vector(const CfgVar *v, T &out, Conv conv)
{
  const char *pieces[N];
  if (!v || !split_pieces(v->val, pieces, N))
    return false;
  for (int i = 0; i < N; i++)
    out[i] = conv(pieces[i]);
  return true;
}

static float to_real(const char *s) { return (float)strtod(s, nullptr); }
static int to_int(const char *s) { return (int)strtol(s, nullptr, 0); }

Point2 CfgDiv::getpoint2(const char *key, const Point2 &def) const
{
  Point2 r;
  return get_vector<2>(findVar(key), r, to_real) ? r : def;
}
Point3 CfgDiv::getpoint3(const char *key, const Point3 &def) const
{
  Point3 r;
  return get_vector<3>(findVar(key), r, to_real) ? r : def;
}
Point4 CfgDiv::getpoint4(const char *key, const Point4 &def) const
{
  Point4 r;
  return get_vector<4>(findVar(key), r, to_real) ? r : def;
}
IPoint2 CfgDiv::getipoint2(const char *key, const IPoint2 &def) const
{
  IPoint2 r;
  return get_vector<2>(findVar(key), r, to_int) ? r : def;
}
IPoint3 CfgDiv::getipoint3(const char *key, const IPoint3 &def) const
{
  IPoint3 r;
  return get_vector<3>(findVar(key), r, to_int) ? r : def;
}
Color3 CfgDiv::getcolor3(const char *key, const Color3 &def) const
{
  Color3 r;
  return get_vector<3>(findVar(key), r, to_real) ? r : def;
}
Color4 CfgDiv::getcolor4(const char *key, const Color4 &def) const
{
  Color4 r;
  return get_vector<4>(findVar(key), r, to_real) ? r : def;
}

// ---- CfgReader ----

static CfgDiv &empty_div()
{
  // Shared by every reader and never freed.
  static CfgDiv *_empty_div = new (inimem->alloc(sizeof(CfgDiv))) CfgDiv(nullptr);
  return *_empty_div;
}

CfgReader::CfgReader() : divs(tmpmem), lastFname(strmem) {}

CfgReader::CfgReader(const char *fname, const char *div_name) : CfgReader()
{
  if (fname && *fname && readfile(fname, true) && div_name)
    getdiv(div_name);
}

CfgReader::~CfgReader()
{
  clear();
  divs.clear_and_shrink();
}

// Divisions are built with placement new, so their destructors are called by hand. Without the
// lastFname reset, readfile would skip the same file and leave the reader empty.
void CfgReader::clear()
{
  for (CfgDiv &d : divs)
    d.~CfgDiv();
  divs.clear();
  curDiv = -1;
  includeCounter = 0;
  lastFname = "";
}

int CfgReader::findDiv(const char *name) const
{
  if (!name)
    return -1;
  for (int i = 0, n = (int)divs.size(); i < n; i++)
    if (divs[i].name && vd_stricmp(divs[i].name, name) == 0)
      return i;
  return -1;
}

bool CfgReader::getdiv(const char *div_name)
{
  curDiv = findDiv(div_name);
  return curDiv >= 0;
}

bool CfgReader::getdiv(const char *fname, const char *div_name) { return readfile(fname, true) && getdiv(div_name); }

bool CfgReader::getdiv_text(char *text, const char *div_name) { return readtext(text, true) && getdiv(div_name); }

CfgDiv &CfgReader::getcurdiv()
{
  if (curDiv >= 0 && curDiv < (int)divs.size())
    return divs[curDiv];
  // Emptied on each such call, so that nothing stored in the shared division reaches the next
  // caller.
  CfgDiv &e = empty_div();
  e.clear();
  return e;
}

// Cuts the line in place. cur carries the division index from line to line; while it is -1, as
// after a header with no name, variable lines are dropped.
void CfgReader::parseLine(char *line, int &cur)
{
  char *p = line;
  while (is_blank(*p))
    p++;
  if (!*p || *p == '#' || *p == ';' || *p == '/' || *p == '\'')
    return;

  if (*p == '[')
  {
    cur = -1;
    char *n = p + 1;
    while (is_blank(*n))
      n++;
    if (!*n)
      return;
    char *e = strchr(n, ']');
    if (!e)
      e = n + strlen(n);
    while (e > n && is_blank(e[-1]))
      e--;
    *e = 0;
    cur = findDiv(n);
    if (cur < 0)
    {
      cur = (int)divs.append(1);
      new (&divs[cur]) CfgDiv(str_dup(n, strmem));
    }
    return;
  }

  if (cur < 0)
    return;
  char *key = p;
  char *ke = key + 1;
  while (*ke && !is_blank(*ke) && *ke != '=')
    ke++;
  if (!*ke)
    return;
  // v has to pass the separator before the key is cut there, or it would stop at the new
  // terminator and read as empty.
  char *v = ke;
  while (is_blank(*v) || *v == '=')
    v++;
  *ke = 0;
  char quote = 0;
  if (*v == '"' || *v == '\'')
    quote = *v++;
  char *ve = v + strlen(v);
  // Outer blanks are trimmed before the closing quote is dropped, so blanks inside the quotes
  // survive: " x " keeps both spaces.
  while (ve > v && is_blank(ve[-1]))
    ve--;
  if (quote && ve > v && ve[-1] == quote)
    ve--;
  *ve = 0;

  CfgDiv &d = divs[cur];
  // Numbering gives each include its own key, so several in one division do not replace each other
  // and resolve_includes can follow their order.
  if (strcmp(key, "INCLUDE") == 0)
  {
    char nkey[32];
    snprintf(nkey, sizeof(nkey), "INCLUDE%d", includeCounter++);
    CfgVar nv{str_dup(nkey, strmem), str_dup(v, strmem)};
    d.vars.append(1, &nv);
    return;
  }
  // The last value of a repeated key wins. The scan is linear because vars are not sorted yet.
  for (CfgVar &var : d.vars)
    if (vd_stricmp(var.id, key) == 0)
    {
      char *nval = str_dup(v, strmem);
      strmem->free(var.val);
      var.val = nval;
      return;
    }
  CfgVar nv{str_dup(key, strmem), str_dup(v, strmem)};
  d.vars.append(1, &nv);
}

bool CfgReader::readtext(char *text, bool clear_first)
{
  if (clear_first)
    clear();
  if (!text)
    return false;

  int cur = -1;
  char line[512];
  const char *p = text;
  for (;;)
  {
    while (*p == '\r' || *p == '\n')
      p++;
    if (!*p)
      break;
    int n = 0;
    // Characters past 511 are consumed but not stored, so a long line is cut and its tail is not
    // parsed as another line.
    for (; *p && *p != '\r' && *p != '\n'; p++)
      if (n < 511)
        line[n++] = *p;
    line[n] = 0;
    parseLine(line, cur);
  }

  for (CfgDiv &d : divs)
    ves_qsort(d.vars.data(), d.vars.size(), (int)sizeof(CfgVar), var_cmp);
  return true;
}

bool CfgReader::readfile(const char *fname, bool clear_first)
{
  if (!fname)
    return false;
  // Asking again for the file read last counts as success without reading it, and just deselects
  // the division.
  if (vd_stricmp(fname, lastFname.str()) == 0)
  {
    curDiv = -1;
    return true;
  }
  if (clear_first)
    clear();

  file_ptr_t fp = vf_open(fname, VF_READ);
  if (!fp)
    return false;
  int64_t len = vf_length(fp);
  // The length has to fit the int passed to vf_read and leave room for the terminator.
  if (len < 0 || len >= INT_MAX)
  {
    vf_close(fp);
    return false;
  }
  char *buf = (char *)strmem->alloc(size_t(len + 1 < 64 ? 64 : len + 1));
  if (vf_read(fp, buf, int(len)) != int(len))
  {
    vf_close(fp);
    strmem->free(buf);
    return false;
  }
  buf[len] = 0;
  vf_close(fp);

  // The name outlives the clear that readtext may do.
  String name(fname, strmem);
  bool res = readtext(buf, clear_first);
  // Set after readtext, whose clear would wipe it.
  lastFname = name.str();
  strmem->free(buf);
  return res;
}

// Whether some division holds INCLUDE<n> naming the file f.
static bool include_names(const Tab<CfgDiv> &divs, int n, const char *f)
{
  char key[32];
  snprintf(key, sizeof(key), "INCLUDE%d", n);
  for (const CfgDiv &d : divs)
    if (const CfgVar *v = d.findVar(key))
      if (vd_stricmp(v->val, f) == 0)
        return true;
  return false;
}

// Reads includes in number order; nested ones join the same loop because includeCounter grows.
// Only a cycle makes the result false, not an include that fails to open. If main includes b as
// INCLUDE0 and b includes main as INCLUDE1, parent[1] is 0 and the comparison with root refuses
// it.
bool CfgReader::resolve_includes()
{
  if (includeCounter == 0)
    return true;

  // parent[n]: the include whose file held INCLUDE<n>, -1 for texts read before this call.
  Tab<int> parent(tmpmem);
  parent.resize(includeCounter);
  for (int &p : parent)
    p = -1;
  String root(lastFname.str(), strmem);
  bool ok = true;

  for (int n = 0; n < includeCounter; n++)
  {
    char key[32];
    snprintf(key, sizeof(key), "INCLUDE%d", n);
    for (int di = 0; di < (int)divs.size(); di++)
    {
      const CfgVar *v = divs[di].findVar(key);
      if (!v)
        continue;
      String fname(v->val, strmem); // the reads below may move or replace the value

      // The file read last is a repeat, not a cycle: readfile skips it and leaves no division current.
      if (vd_stricmp(fname.str(), lastFname.str()) == 0)
      {
        readfile(fname.str(), false);
        continue;
      }
      bool cycle = false;
      // A parent has a smaller number than the includes it brought in, so this walk ends at -1.
      for (int p = parent[n]; p >= 0 && !cycle; p = parent[p])
        cycle = include_names(divs, p, fname.str());
      if (!cycle && parent[n] >= 0 && !root.empty() && vd_stricmp(root.str(), fname.str()) == 0)
        cycle = true;
      if (cycle)
      {
        ok = false;
        continue;
      }

      // Numbers from before up to the new includeCounter were handed out while this file was
      // parsed, which makes n their parent.
      int before = includeCounter;
      readfile(fname.str(), false);
      parent.resize(includeCounter);
      for (int i = before; i < includeCounter; i++)
        parent[i] = n;
    }
  }
  return ok;
}
