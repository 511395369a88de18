#include <osApiWrappers/vestaDirectoryUtils.h>
#include <osApiWrappers/vestaFiles.h>

#include <ctype.h>
#include <string.h>

static unsigned char uptab[256];
static unsigned char lwtab[256];

extern "C" void vd_init_local_conv()
{
  uptab[0] = lwtab[0] = 0;
  for (int i = 1; i < 128; i++)
  {
    uptab[i] = (unsigned char)toupper(i);
    lwtab[i] = (unsigned char)tolower(i);
  }
  for (int i = 128; i < 256; i++)
    uptab[i] = lwtab[i] = (unsigned char)i;
}

extern "C" int vd_charupr(int c) { return uptab[c & 0xFF]; }
extern "C" int vd_charlwr(int c) { return lwtab[c & 0xFF]; }

extern "C" char *vd_strupr(char *s)
{
  if (s)
    for (unsigned char *p = (unsigned char *)s; *p; p++)
      *p = uptab[*p];
  return s;
}

extern "C" char *vd_strlwr(char *s)
{
  if (s)
    for (unsigned char *p = (unsigned char *)s; *p; p++)
      *p = lwtab[*p];
  return s;
}

extern "C" int vd_stricmp(const char *a, const char *b)
{
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (;; p++, q++)
  {
    int ca = uptab[*p], cb = uptab[*q];
    if (ca != cb)
      return ca - cb;
    if (!*p || !*q)
      return uptab[*p] - uptab[*q];
  }
}

extern "C" int vd_strnicmp(const char *a, const char *b, int n)
{
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (; n > 0; n--, p++, q++)
  {
    int ca = uptab[*p], cb = uptab[*q];
    if (ca != cb)
      return ca - cb;
    if (!*p || !*q)
      return uptab[*p] - uptab[*q];
  }
  return 0;
}

extern "C" int vd_memicmp(const void *a, const void *b, int n)
{
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (; n > 0; n--, p++, q++)
  {
    int ca = uptab[*p], cb = uptab[*q];
    if (ca != cb)
      return ca - cb;
  }
  return 0;
}

static inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
static inline void erase_chars(char *s, int &n, int at, int cnt)
{
  memmove(s + at, s + at + cnt, n - at - cnt + 1);
  n -= cnt;
}

extern "C" void vd_simplify_fname_c(char *s)
{
  if (!s)
    return;

  // keep "scheme://" untouched
  if (const char *p = strstr(s, "://"))
    if (p - s < 8 && p[3])
      s += (p - s) + 3;

  int n = (int)strlen(s);
  for (bool changed = true; changed;)
  {
    changed = false;
    int lead = 0;
    while (lead < n && is_blank(s[lead]))
      lead++;
    if (lead)
      erase_chars(s, n, 0, lead), changed = true;
    while (n > 0 && is_blank(s[n - 1]))
      s[--n] = '\0', changed = true;
    if (char *q1 = strchr(s, '"'))
      if (char *q2 = strchr(q1 + 1, '"'))
      {
        int i1 = int(q1 - s), i2 = int(q2 - s);
        erase_chars(s, n, i2, 1);
        erase_chars(s, n, i1, 1);
        changed = true;
      }
  }
  if (n <= 1)
    return;

  for (int i = 1; i < n; i++)
    if (s[i] == '\\')
      s[i] = '/';

  {
    int w = 0;
    for (int r = 0; r < n; r++)
      if (!(s[r] == '/' && w > 0 && s[w - 1] == '/'))
        s[w++] = s[r];
    s[w] = '\0';
    n = w;
  }
  if (n == 1)
    return;

  while (s[0] == '.' && s[1] == '/')
    erase_chars(s, n, 0, 2);

  if (n >= 2)
  {
    for (int i = 1; i < n;)
    {
      if (s[i] == '.' && (s[i - 1] == '/' || s[i - 1] == ':'))
      {
        if (s[i + 1] == '/')
        {
          erase_chars(s, n, i, 2);
          continue;
        }
        if (s[i + 1] == '\0')
        {
          erase_chars(s, n, i, 1);
          continue;
        }
      }
      i++;
    }
  }
  if (n <= 2)
    return;

  // resolve "/.." against the component before it
  for (int i = 2; i + 1 < n;)
  {
    if (s[i - 1] == '/' && s[i] == '.' && s[i + 1] == '.' && (s[i + 2] == '\0' || s[i + 2] == '/'))
    {
      int slash = i - 1;
      int start = slash;
      while (start > 0 && s[start - 1] != '/' && s[start - 1] != ':')
        start--;
      int clen = slash - start;
      if (clen > 0 && !(clen == 2 && s[start] == '.' && s[start + 1] == '.'))
      {
        int cnt = clen + 3 + (s[i + 2] == '/' ? 1 : 0);
        erase_chars(s, n, start, cnt);
        i = start < 1 ? 1 : start;
        continue;
      }
    }
    i++;
  }
}

extern "C" bool vd_fname_equal(const char *a, const char *b)
{
  if (!a || !b)
    return !a && !b;
  char fa[VESTA_MAX_PATH], fb[VESTA_MAX_PATH];
  strncpy(fa, a, VESTA_MAX_PATH - 1);
  fa[VESTA_MAX_PATH - 1] = '\0';
  strncpy(fb, b, VESTA_MAX_PATH - 1);
  fb[VESTA_MAX_PATH - 1] = '\0';
  vd_simplify_fname_c(fa);
  vd_simplify_fname_c(fb);
  return vd_stricmp(fa, fb) == 0;
}

extern "C" void vd_append_slash_c(char *s)
{
  if (!s || !*s)
    return;
  size_t n = strlen(s);
  if (s[n - 1] != '/' && s[n - 1] != '\\')
    s[n] = '/', s[n + 1] = '\0';
}

extern "C" const char *vd_get_fname(const char *name)
{
  if (!name || !*name)
    return nullptr;
  if (const char *p = strrchr(name, '\\'))
    name = p + 1;
  if (const char *p = strrchr(name, '/'))
    name = p + 1;
  return name;
}

extern "C" const char *vd_get_fname_ext(const char *name)
{
  if (!name || !*name)
    return nullptr;
  const char *fn = vd_get_fname(name);
  return strrchr(fn, '.');
}

extern "C" char *vd_get_fname_location(char *dst, const char *name)
{
  if (!dst)
    return dst;
  if (!name)
  {
    dst[0] = '\0';
    return dst;
  }
  if (dst != name)
    memmove(dst, name, strlen(name) + 1);
  vd_simplify_fname_c(dst);
  if (char *p = strrchr(dst, '/'))
    p[1] = '\0';
  else if (char *c = strchr(dst, ':'))
    c[1] = '\0';
  else
    dst[0] = '\0';
  return dst;
}

extern "C" const char *vd_get_fname_without_path_and_ext(char *dst, int dst_size, const char *name)
{
  if (!name || !*name || !dst || dst_size <= 0)
    return nullptr;
  strncpy(dst, name, dst_size - 1);
  dst[dst_size - 1] = '\0';
  vd_simplify_fname_c(dst);
  if (char *ext = const_cast<char *>(vd_get_fname_ext(dst)))
    *ext = '\0';
  if (char *p = strrchr(dst, '/'))
    return p + 1;
  if (char *p = strrchr(dst, '\\'))
    return p + 1;
  return dst;
}
