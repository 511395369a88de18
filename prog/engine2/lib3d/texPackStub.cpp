// Texture name parameters, stand-in: the suffix grammar is checked and its values kept, nothing else.
#include <lib3d/texPackStub.h>

#include <baseUtil/vestaString.h>
#include <kernel/vestaLog.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// The cast keeps the argument in the range tolower accepts, since a plain char may be negative.
int lower(char c) { return tolower((unsigned char)c); }

int addr_mode(char c)
{
  const char *p = strchr("wmcbo", lower(c));
  // strchr also matches the terminator of the letter list, so without the test of c the end of the
  // text would count as mode 5.
  return c && p ? int(p - "wmcbo") : -1;
}

// Filter letters in index order: default, smooth, best, none, point, linear.
int filter_mode(char c)
{
  const char *p = strchr("dsbnpl", lower(c));
  return c && p ? int(p - "dsbnpl") : -1;
}

bool read_number(const char *&p, long &v, bool sign)
{
  const char *s = p;
  if (sign && (*s == '-' || *s == '+'))
    s++;
  // Checked before strtol, which would otherwise skip leading spaces and accept a sign even when
  // sign is false. On failure p and v stay untouched.
  if (!isdigit((unsigned char)*s))
    return false;
  char *end = nullptr;
  v = strtol(p, &end, 10);
  p = end;
  return true;
}
} // namespace

void TextureMetaData::setDefaults() { *this = TextureMetaData(); }

bool TextureMetaData::isValid() const
{
  // Also catches values the parser lets through: "Nd0" and "Na33" both parse but are refused here.
  return aniFunc <= 3 && anisotropy <= 32 && !(aniFunc == 2 && anisotropy == 0) && (flags & ~0x1Fu) == 0 &&
         texFilterMode != 5 && mipFilterMode != 1 && mipFilterMode != 2;
}

// Parses the letters after the last '?' on top of fresh defaults, so nothing of an earlier decode
// survives. Null text, or text without '?', succeeds with the defaults; after a failure the fields
// parsed so far stay set.
bool TextureMetaData::decodeData(const char *text)
{
  setDefaults();
  const char *q = text ? strrchr(text, '?') : nullptr;
  if (!q)
    return true;
  const char *p = q + 1;
  bool ok = true;
  // ok has to be tested before *p, because a 'B' colour cut short leaves p one past the
  // terminator.
  while (ok && *p)
  {
    char c = char(toupper((unsigned char)*p++));
    long v = 0;
    switch (c)
    {
      case 'A':
      {
        int m[3], n = 0;
        while (n < 3 && addr_mode(*p) >= 0)
          m[n++] = addr_mode(*p++);
        ok = n > 0;
        if (ok)
        {
          // Missing letters repeat the last one given: "Awm" sets U to 0 and both V and W to 1.
          addrU = uint8_t(m[0]);
          addrV = uint8_t(n > 1 ? m[1] : m[0]);
          addrW = uint8_t(n > 2 ? m[2] : addrV);
        }
        break;
      }
      case 'B':
      {
        uint32_t col = 0;
        for (int i = 0; ok && i < 8; i++, p++)
        {
          ok = isxdigit((unsigned char)*p) != 0;
          col = col * 16 + uint32_t(isdigit((unsigned char)*p) ? *p - '0' : lower(*p) - 'a' + 10);
        }
        borderColor = col;
        break;
      }
      case 'D': flags |= 16; break;
      case 'F':
        v = filter_mode(*p);
        ok = v >= 0 && v != 5;
        texFilterMode = uint8_t(ok ? v : 0);
        p += ok ? 1 : 0;
        break;
      case 'M':
        v = filter_mode(*p);
        ok = v >= 0 && v != 1 && v != 2;
        mipFilterMode = uint8_t(ok ? v : 0);
        p += ok ? 1 : 0;
        break;
      case 'L':
        ok = read_number(p, v, true);
        lodBias = int16_t(v);
        break;
      case 'N':
      {
        const char *f = *p ? strchr("imda", lower(*p)) : nullptr;
        ok = f != nullptr;
        if (ok)
        {
          aniFunc = uint8_t(f - "imda");
          p++;
          ok = read_number(p, v, false);
          anisotropy = uint16_t(v);
        }
        break;
      }
      case 'P':
      case 'T':
      case 'Z':
      case 'X':
      {
        ok = *p == '0' || *p == '1';
        unsigned bit = c == 'P' ? 1 : c == 'T' ? 2 : c == 'Z' ? 4 : 8;
        if (ok)
          flags = uint16_t(*p++ == '1' ? flags | bit : flags & ~bit);
        break;
      }
      case 'Q':
      {
        uint8_t *mips[3] = {&hqMip, &mqMip, &lqMip};
        for (int i = 0; ok && i < 3; i++)
        {
          ok = read_number(p, v, false);
          *mips[i] = uint8_t(v & 15);
          if (*p != '-')
            break;
          p += i < 2 ? 1 : 0;
        }
        // Keeps hq <= mq <= lq, so "Q2-1" ends with mqMip 2 and lqMip at least 2.
        if (mqMip < hqMip)
          mqMip = hqMip;
        if (lqMip < mqMip)
          lqMip = mqMip;
        break;
      }
      case 'U':
        ok = read_number(p, v, false);
        stubTexIdx = uint8_t(v & 15);
        break;
      case 'S': p += strlen(p); break; // the base texture's name is the rest
      case '<': lowHalf = true; break;
      case '>': highHalf = true; break;
      default: ok = false;
    }
  }
  if (ok && isValid())
    return true;
  logerr("invalid file string <%s> at %d", q, int(ok ? p - q : p - q - 1));
  return false;
}

// Returns the name without its suffix, "wall" for "wall?Aw", held in out or else in one static
// string that the next such call overwrites. A name without '?' comes back as the same pointer,
// with out untouched. Null means a bad suffix or a null name.
const char *TextureMetaData::decode(const char *name, String *out)
{
  static String shared;
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
  {
    setDefaults();
    return name;
  }
  if (!decodeData(name))
    return nullptr;
  String &dst = out ? *out : shared;
  dst = String(name, int(q - name));
  return dst.str();
}
