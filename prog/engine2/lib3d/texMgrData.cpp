// Texture parameters: the name suffix after the last '?', the block form, and their application.
#include <3d/texMetaData.h>

#include <baseUtil/vestaString.h>
#include <drv3d/baseTexture.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <math/color.h>
#include <memory/vestaMem.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Converts texture parameters between three forms: the compact suffix of a texture name, a data
// block, and the fields of a metadata object, which are finally applied to a texture. Decoding and
// block reading both start from the defaults, so the text forms need to carry only differences,
// and encoding and writing omit default values accordingly. One parser serves both full decoding
// and syntax-only checks. The metadata object owns its base texture string, and all changes to it
// go through one setter. The global anisotropy level declared here is combined with each texture's
// own setting on application.
int vgs_tex_anisotropy = 1;

namespace
{
// A position in these letter strings is the stored mode value and also the index into the name
// table for the same setting, so letters, names and enum values must stay in the same order.
const char ADDR_LETTERS[] = "wmcbo";
const char FILTER_LETTERS[] = "dsbnpl";
const char ANIFUNC_LETTERS[] = "imda";
const char *const ADDR_NAMES[] = {"wrap", "mirror", "clamp", "border", "mirrorOnce"};
const char *const FILTER_NAMES[] = {"default", "smooth", "best", "none", "point", "linear"};
const char *const ANIFUNC_NAMES[] = {"min", "mul", "div", "abs"};

int letter_index(const char *letters, char c)
{
  // strchr also finds the terminator, so without this test the end of a suffix would count as a
  // valid letter, with index 5 for the address letters.
  if (!c)
    return -1;
  const char *p = strchr(letters, tolower((unsigned char)c));
  return p ? int(p - letters) : -1;
}

// Decimal number at p (an optional sign when is_signed); p moves past it. False when no digit follows.
bool read_number(const char *&p, long &v, bool is_signed)
{
  const char *s = p;
  if (is_signed && (*s == '-' || *s == '+'))
    s++;
  // strtol would skip leading spaces and accept a sign by itself, so the digit is checked first.
  // On failure p has not moved and still marks the offending character.
  if (!isdigit((unsigned char)*s))
    return false;
  char *end = nullptr;
  // Parsing restarts at p, not s, so that the sign is included.
  v = strtol(p, &end, 10);
  p = end;
  return true;
}

// Walks a suffix by the grammar. Fills tmd when given (base name only when want_base); else only
// checks the syntax. Returns null on success, or the offending character; *base_at gets the text after "S".
const char *parse_suffix(const char *s, TextureMetaData *tmd, bool want_base, const char **base_at)
{
  TextureMetaData scratch;
  // A syntax-only call writes into the scratch object, which lets both uses share one walk. On an
  // error the target may already hold the values parsed before it.
  TextureMetaData &m = tmd ? *tmd : scratch;
  const char *p = s;
  while (*p)
  {
    const char *at = p;
    char c = char(toupper((unsigned char)*p++));
    long v = 0;
    switch (c)
    {
      case 'A':
      {
        int mode[3], n = 0;
        // This takes up to three letters greedily and ignores case, so a following M or B command
        // would be read as mirror or border: "AwMp" fails at the p. The encoder therefore writes
        // those commands before A.
        while (n < 3 && letter_index(ADDR_LETTERS, *p) >= 0)
          mode[n++] = letter_index(ADDR_LETTERS, *p++);
        if (!n)
          return p;
        m.addrU = mode[0];
        // Missing axes repeat the previous one: "Ac" clamps all three, while "Acw" clamps U and
        // wraps V and W.
        m.addrV = n > 1 ? mode[1] : mode[0];
        m.addrW = n > 2 ? mode[2] : m.addrV;
        break;
      }
      case 'B':
      {
        uint32_t col = 0;
        // Exactly eight hex digits are required. A shorter run stops at the first other character,
        // which may be the terminator, so the loop does not read past the end.
        for (int i = 0; i < 8; i++, p++)
        {
          if (!isxdigit((unsigned char)*p))
            return p;
          col = col * 16 + uint32_t(isdigit((unsigned char)*p) ? *p - '0' : tolower((unsigned char)*p) - 'a' + 10);
        }
        m.borderColor = col;
        break;
      }
      case 'D': m.flags |= TextureMetaData::FLG_D; break;
      case 'F':
        v = letter_index(FILTER_LETTERS, *p);
        // Linear is a mip mode only. The M command below likewise refuses smooth and best, which
        // are for texture filtering only.
        if (v < 0 || v == TextureMetaData::FILT_LINEAR)
          return p;
        m.texFilterMode = unsigned(v);
        p++;
        break;
      case 'M':
        v = letter_index(FILTER_LETTERS, *p);
        if (v < 0 || v == TextureMetaData::FILT_SMOOTH || v == TextureMetaData::FILT_BEST)
          return p;
        m.mipFilterMode = unsigned(v);
        p++;
        break;
      case 'L':
        if (!read_number(p, v, true))
          return p;
        // The bias is held in thousandths, so "L-500" is applied as -0.5.
        m.lodBias = int16_t(v);
        break;
      case 'N':
      {
        int f = letter_index(ANIFUNC_LETTERS, *p);
        if (f < 0)
          return p;
        p++;
        if (!read_number(p, v, false))
          return p;
        m.aniFunc = unsigned(f);
        // Plain narrowing would turn 65537 into 1 and let it pass. Capped at 65535, it still fails
        // the limit of 32 in isValid.
        m.anisotropy = uint16_t(v > 0xFFFF ? 0xFFFF : v); // out of range stays out of range
        break;
      }
      case 'P':
      case 'T':
      case 'Z':
      case 'X':
      {
        if (*p != '0' && *p != '1')
          return p;
        unsigned bit = c == 'P' ? TextureMetaData::FLG_NONPOW2
                       : c == 'T' ? TextureMetaData::FLG_OPTIMIZE
                       : c == 'Z' ? TextureMetaData::FLG_PACK
                                  : TextureMetaData::FLG_OVERRIDE;
        // The digit is consumed here. Both 0 and 1 are meaningful because some of these flags are
        // on by default.
        m.flags = uint16_t(*p++ == '1' ? m.flags | bit : m.flags & ~bit);
        break;
      }
      case 'Q':
      {
        for (int i = 0; i < 3; i++)
        {
          if (!read_number(p, v, false))
            return p;
          // Each level keeps four bits, so 17 becomes 1.
          unsigned q = unsigned(v & 15);
          if (i == 0)
            m.hqMip = q;
          else if (i == 1)
            m.mqMip = q;
          else
            m.lqMip = q;
          if (i == 2 || *p != '-')
            break;
          p++;
        }
        // Levels left out keep their earlier values and are then raised so that they never
        // decrease. From the defaults 0, 1, 2, "Q3" gives 3, 3, 3 and "Q0-2" gives 0, 2, 2.
        if (m.mqMip < m.hqMip)
          m.mqMip = m.hqMip;
        if (m.lqMip < m.mqMip)
          m.lqMip = m.mqMip;
        break;
      }
      case 'U':
        if (!read_number(p, v, false))
          return p;
        m.stubTexIdx = unsigned(v & 15);
        break;
      case 'S':
        if (base_at)
          *base_at = p;
        if (tmd && want_base)
          m.setBaseTex(p);
        // The base name runs to the end of the string, so S has to be the last command. Letters
        // after it are not parsed as commands.
        p += strlen(p);
        break;
      case '<': m.lowHalf = 1; break;
      case '>': m.highHalf = 1; break;
      default: return at;
    }
  }
  return nullptr;
}

// The offset counts from the '?', which is position 0, so an unknown first command is reported at
// 1.
void log_invalid(const char *q, int ofs) { logerr("invalid file string <%s> at %d", q, ofs); }

int addr_by_name(const char *s)
{
  for (int i = 0; i < 5; i++)
    if (strcasecmp(s, ADDR_NAMES[i]) == 0)
      return i;
  debug("invalid addressing mode <%s>", s);
  return TextureMetaData::ADDR_WRAP;
}

int get_filter(const char *s, bool tex, int cur)
{
  // An absent setting keeps the current value, whereas an unknown name or one not allowed for this
  // kind of filter falls back to the default with a message.
  if (!s)
    return cur;
  for (int i = 0; i < 6; i++)
    if (strcasecmp(s, FILTER_NAMES[i]) == 0)
    {
      bool ok = tex ? i != TextureMetaData::FILT_LINEAR
                    : i != TextureMetaData::FILT_SMOOTH && i != TextureMetaData::FILT_BEST;
      if (ok)
        return i;
      break;
    }
  debug("invalid filtering mode <%s> for %s", s, tex ? "tex" : "mip");
  return TextureMetaData::FILT_DEFAULT;
}

// Without a caller's String the result lives in the static buffer of the calling method, and the
// next such call to that method overwrites it.
const char *write_out(String *out, String &shared, const String &text)
{
  String &dst = out ? *out : shared;
  dst = text;
  return dst.str();
}
} // namespace

void TextureMetaData::setDefaults()
{
  setBaseTex(nullptr);
  addrU = addrV = addrW = ADDR_WRAP;
  hqMip = 0;
  mqMip = 1;
  lqMip = 2;
  aniFunc = AFUNC_MUL;
  anisotropy = 1;
  flags = FLG_OPTIMIZE | FLG_PACK;
  borderColor = 0;
  lodBias = 0;
  texFilterMode = FILT_DEFAULT;
  mipFilterMode = FILT_DEFAULT;
  stubTexIdx = 0;
  lowHalf = highHalf = 0;
}

// The pointer must be null before the assignment, which treats the existing value as a string to
// free.
TextureMetaData::TextureMetaData(const TextureMetaData &from) : baseTex(nullptr) { *this = from; }

TextureMetaData &TextureMetaData::operator=(const TextureMetaData &from)
{
  if (this == &from)
    return *this;
  // The raw copy would overwrite this object's pointer with the other's. Our own is put back
  // first, so setBaseTex frees it and makes a separate copy. Otherwise the old string would leak
  // and two objects would free the same one.
  char *keep = baseTex;
  memcpy((void *)this, (const void *)&from, sizeof(*this));
  baseTex = keep;
  setBaseTex(from.baseTex);
  return *this;
}

TextureMetaData::~TextureMetaData() { setBaseTex(nullptr); }

void TextureMetaData::setBaseTex(const char *name)
{
  char *old = baseTex;
  // The copy is made before the old string is freed, so name may point into the current base name.
  // An empty name is stored as null.
  baseTex = name && *name ? str_dup(name, strmem) : nullptr;
  if (old)
    strmem->free(old);
}

bool TextureMetaData::isValid() const
{
  // Dividing by zero is ruled out here, while an anisotropy of 0 passes for the other functions.
  return aniFunc <= AFUNC_ABS && anisotropy <= 32 && !(aniFunc == AFUNC_DIV && anisotropy == 0) && (flags & ~FLG_ALL) == 0 &&
         texFilterMode != FILT_LINEAR && mipFilterMode != FILT_SMOOTH && mipFilterMode != FILT_BEST;
}

bool TextureMetaData::isDefault() const
{
  TextureMetaData d;
  return *this == d;
}

bool TextureMetaData::operator==(const TextureMetaData &o) const
{
  // The base name is compared by content, with null equal to an empty string. A raw memory
  // comparison would compare the pointers instead.
  return addrU == o.addrU && addrV == o.addrV && addrW == o.addrW && hqMip == o.hqMip && mqMip == o.mqMip &&
         lqMip == o.lqMip && aniFunc == o.aniFunc && anisotropy == o.anisotropy && flags == o.flags &&
         borderColor == o.borderColor && lodBias == o.lodBias && texFilterMode == o.texFilterMode &&
         mipFilterMode == o.mipFilterMode && stubTexIdx == o.stubTexIdx && lowHalf == o.lowHalf &&
         highHalf == o.highHalf && strcmp(baseTex ? baseTex : "", o.baseTex ? o.baseTex : "") == 0;
}

bool TextureMetaData::decodeData(const char *text, bool want_base_name)
{
  // Values from an earlier decode are cleared even if the text is null or has no suffix, and that
  // case counts as success.
  setDefaults();
  const char *q = text ? strrchr(text, '?') : nullptr;
  if (!q)
    return true;
  if (const char *bad = parse_suffix(q + 1, this, want_base_name, nullptr))
  {
    log_invalid(q, int(bad - q));
    return false;
  }
  if (!isValid())
  {
    log_invalid(q, int(strlen(q)));
    return false;
  }
  return true;
}

const char *TextureMetaData::decode(const char *name, String *out)
{
  static String shared;
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
  {
    setDefaults();
    // The caller's own pointer comes back and out is left untouched, so callers that read out have
    // to check for a '?' themselves. A null name also returns null here, just as a decoding error
    // does.
    return name;
  }
  if (!decodeData(name, true))
    return nullptr;
  return write_out(out, shared, String(name, int(q - name)));
}

// Cuts the suffix without parsing it, so even a malformed one is removed and nothing is logged.
const char *TextureMetaData::decodeFileName(const char *name, String *out)
{
  static String shared;
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return name;
  return write_out(out, shared, String(name, int(q - name)));
}

const char *TextureMetaData::decodeBaseTexName(const char *name)
{
  const char *q = name ? strrchr(name, '?') : nullptr;
  if (!q)
    return nullptr;
  const char *base = nullptr;
  if (const char *bad = parse_suffix(q + 1, nullptr, false, &base))
  {
    log_invalid(q, int(bad - q));
    return nullptr;
  }
  // This points into name itself and lives only as long as it does. It is null when the suffix has
  // no S, but an S with nothing after it gives an empty string.
  return base;
}

const char *TextureMetaData::encode(const char *base_name, String *out) const
{
  static String shared;
  // Default metadata needs no suffix, so base_name is returned as it is and out is not written.
  if (isDefault())
    return base_name;
  if (!isValid())
    return nullptr;
  String s(base_name ? base_name : "");
  s += "?";
  // Only differences from the defaults are appended: clamping on all axes with a multiplier of 4
  // turns "tex/a" into "tex/a?AcNm4".
  if (texFilterMode != FILT_DEFAULT)
    s.aprintf(0, "F%c", FILTER_LETTERS[texFilterMode]);
  if (mipFilterMode != FILT_DEFAULT)
    s.aprintf(0, "M%c", FILTER_LETTERS[mipFilterMode]);
  if (usesBorder() && borderColor != 0)
    s.aprintf(0, "B%08x", borderColor);
  if (lodBias != 0)
    s.aprintf(0, "L%d", int(lodBias));
  if (addrU != ADDR_WRAP || addrV != ADDR_WRAP || addrW != ADDR_WRAP)
  {
    s.aprintf(0, "A%c", ADDR_LETTERS[addrU]);
    // V is written as soon as the axes differ in any way, because W needs it as a placeholder:
    // clamp, clamp, wrap becomes "Accw". When only U differs, two letters are enough.
    if (!(addrU == addrV && addrV == addrW))
      s.aprintf(0, "%c", ADDR_LETTERS[addrV]);
    if (addrW != addrV)
      s.aprintf(0, "%c", ADDR_LETTERS[addrW]);
  }
  if (hqMip != 0 || mqMip != 1 || lqMip != 2)
  {
    s.aprintf(0, "Q%d", int(hqMip));
    // The middle level is also written when only the last one differs, since the numbers are
    // positional: 0, 1, 5 becomes "Q0-1-5".
    if (!(mqMip == 1 && lqMip == 2))
      s.aprintf(0, "-%d", int(mqMip));
    if (lqMip != 2)
      s.aprintf(0, "-%d", int(lqMip));
  }
  if (!(aniFunc == AFUNC_MUL && anisotropy == 1))
    s.aprintf(0, "N%c%d", ANIFUNC_LETTERS[aniFunc], int(anisotropy));
  if (stubTexIdx != 0)
    s.aprintf(0, "U%02d", int(stubTexIdx));
  if (!(flags & FLG_OPTIMIZE))
    s += "T0";
  if (!(flags & FLG_PACK))
    s += "Z0";
  if (flags & FLG_NONPOW2)
    s += "P1";
  if (flags & FLG_D)
    s += "D";
  if (flags & FLG_OVERRIDE)
    s += "X1";
  // Written last because the parser takes everything after S as the base name.
  if (baseTex && *baseTex)
    s.aprintf(0, "S%s", baseTex);
  return write_out(out, shared, s);
}

void TextureMetaData::read(const DataBlock &blk, const char *sub_name)
{
  const DataBlock *sub = sub_name && *sub_name ? blk.getBlockByName(blk.getNameId(sub_name)) : nullptr;
  // In these four helpers the outer block's value serves as the default for the sub-block, so a
  // sub-block overrides only the keys it contains.
  auto str = [&](const char *key, const char *def) {
    const char *v = blk.getStr(key, def);
    return sub ? sub->getStr(key, v) : v;
  };
  auto num = [&](const char *key, int def) {
    int v = blk.getInt(key, def);
    return sub ? sub->getInt(key, v) : v;
  };
  auto real = [&](const char *key, float def) {
    float v = blk.getReal(key, def);
    return sub ? sub->getReal(key, v) : v;
  };
  auto flag = [&](const char *key, bool def) {
    bool v = blk.getBool(key, def);
    return sub ? sub->getBool(key, v) : v;
  };

  setDefaults();
  const char *addr = str("addr", "wrap");
  // The general "addr" is the fallback for each axis. An outer "addrU" still wins over a
  // sub-block's "addr": with clamp in the former and mirror in the latter, U is clamp and V is
  // mirror.
  addrU = addr_by_name(str("addrU", addr));
  addrV = addr_by_name(str("addrV", addr));
  addrW = addr_by_name(str("addrW", addr));
  hqMip = unsigned(num("hqMip", 0) & 15);
  mqMip = unsigned(num("mqMip", 1) & 15);
  lqMip = unsigned(num("lqMip", 2) & 15);

  const char *af = str("aniFunc", "mul");
  // An unknown function name ends up as min, not as the mul used when the key is absent.
  aniFunc = AFUNC_MIN;
  bool afKnown = false;
  for (int i = 0; i < 4; i++)
    if (strcasecmp(af, ANIFUNC_NAMES[i]) == 0)
    {
      aniFunc = unsigned(i);
      afKnown = true;
    }
  if (!afKnown)
    debug("invalid anisotropic function <%s>", af);
  anisotropy = uint16_t(num("anisotropy", 1));

  texFilterMode = unsigned(get_filter(str("texFilterMode", nullptr), true, texFilterMode));
  mipFilterMode = unsigned(get_filter(str("mipFilterMode", nullptr), false, mipFilterMode));

  E3DCOLOR bc = blk.getE3dcolor("borderColor", E3DCOLOR(0u));
  borderColor = (sub ? sub->getE3dcolor("borderColor", bc) : bc).u;
  // The block holds the bias as a real number and the field in thousandths, so 0.5 becomes 500.
  lodBias = int16_t(real("lodBias", 0.f) * 1000.f); // truncated toward zero
  stubTexIdx = unsigned(num("stubTexIdx", 0) & 15);

  // The defaults set above have optimize and pack on, so the flags are cleared for a false value
  // in the block to take effect.
  flags = 0;
  flags |= flag("nonPow2", false) ? FLG_NONPOW2 : 0;
  flags |= flag("optimize", true) ? FLG_OPTIMIZE : 0;
  flags |= flag("pack", true) ? FLG_PACK : 0;
  flags |= flag("override", false) ? FLG_OVERRIDE : 0;
  setBaseTex(str("baseTex", nullptr));

  // Invalid values are only reported and stay in the object. encode returns null for them unless
  // the object is default, and write leaves its block unchanged.
  if (!isValid())
    debug("invalid TextureMetaData read from datablock");
}

void TextureMetaData::write(DataBlock &blk) const
{
  if (!isValid())
  {
    debug("cannot write invalid TextureMetaData to datablock");
    return;
  }
  // Every parameter goes, not only the ones written below: the block holds exactly this metadata.
  // Sub-blocks are not parameters and stay.
  for (int i = blk.paramCount() - 1; i >= 0; i--)
    blk.removeParam(i);

  if (addrU != ADDR_WRAP || addrV != ADDR_WRAP || addrW != ADDR_WRAP)
  {
    if (addrU == addrV && addrV == addrW)
      blk.setStr("addr", ADDR_NAMES[addrU]);
    else if (addrU == addrV)
    {
      // read applies "addr" to every axis and then lets "addrW" override it, so two keys describe
      // this case.
      blk.setStr("addr", ADDR_NAMES[addrU]);
      blk.setStr("addrW", ADDR_NAMES[addrW]);
    }
    else
    {
      blk.setStr("addrU", ADDR_NAMES[addrU]);
      blk.setStr("addrV", ADDR_NAMES[addrV]);
      blk.setStr("addrW", ADDR_NAMES[addrW]);
    }
  }
  if (hqMip != 0)
    blk.setInt("hqMip", int(hqMip));
  if (mqMip != 1)
    blk.setInt("mqMip", int(mqMip));
  if (lqMip != 2)
    blk.setInt("lqMip", int(lqMip));
  if (aniFunc != AFUNC_MUL)
    blk.setStr("aniFunc", ANIFUNC_NAMES[aniFunc]);
  if (anisotropy != 1)
    blk.setInt("anisotropy", int(anisotropy));
  if (texFilterMode != FILT_DEFAULT)
    blk.setStr("texFilterMode", FILTER_NAMES[texFilterMode]);
  if (mipFilterMode != FILT_DEFAULT)
    blk.setStr("mipFilterMode", FILTER_NAMES[mipFilterMode]);
  if (borderColor != 0)
    blk.setE3dcolor("borderColor", E3DCOLOR(borderColor));
  // Reverses the scaling in read: 500 is written as 0.5.
  if (lodBias != 0)
    blk.setReal("lodBias", float(lodBias) * 0.001f);
  if (stubTexIdx != 0)
    blk.setInt("stubTexIdx", int(stubTexIdx));
  if (flags & FLG_NONPOW2)
    blk.setBool("nonPow2", true);
  if (!(flags & FLG_OPTIMIZE))
    blk.setBool("optimize", false);
  if (!(flags & FLG_PACK))
    blk.setBool("pack", false);
  if (flags & FLG_OVERRIDE)
    blk.setBool("override", true);
  if (baseTex && *baseTex)
    blk.setStr("baseTex", baseTex);
}

int TextureMetaData::d3dTexFilter() const
{
  // Indexed by the filter mode, so the order follows the filter letters. The last slot is for
  // linear, which is not a texture filter and maps to the default.
  static const int codes[] = {TEXFILTER_DEFAULT, TEXFILTER_SMOOTH, TEXFILTER_BEST, TEXFILTER_COMPARE_POINT, TEXFILTER_POINT,
    TEXFILTER_DEFAULT};
  return texFilterMode <= FILT_LINEAR ? codes[texFilterMode] : TEXFILTER_DEFAULT;
}

int TextureMetaData::d3dMipFilter() const
{
  static const int codes[] = {TEXMIPMAP_DEFAULT, TEXMIPMAP_DEFAULT, TEXMIPMAP_DEFAULT, TEXMIPMAP_NONE, TEXMIPMAP_POINT,
    TEXMIPMAP_LINEAR};
  return mipFilterMode <= FILT_LINEAR ? codes[mipFilterMode] : TEXMIPMAP_DEFAULT;
}

// With a global level of 8 and a texture value of 4, min gives 4, mul 32, div 2 and abs 4. The
// default of mul by 1 passes the global level through.
int tex_meta_anisotropy(const TextureMetaData &tmd, int global_level)
{
  switch (tmd.aniFunc)
  {
    case TextureMetaData::AFUNC_MIN: return global_level < tmd.anisotropy ? global_level : tmd.anisotropy;
    case TextureMetaData::AFUNC_MUL: return global_level * tmd.anisotropy;
    case TextureMetaData::AFUNC_DIV: return tmd.anisotropy ? global_level / tmd.anisotropy : global_level;
    default: return tmd.anisotropy;
  }
}

void apply_gen_tex_props(BaseTexture *t, const TextureMetaData &tmd, bool force_addr_from_tmd)
{
  if (!t)
    return;
  // Unless forced or overridden by the metadata, the texture keeps the addressing it already has.
  // W is set for volume textures only.
  if (force_addr_from_tmd || (tmd.flags & TextureMetaData::FLG_OVERRIDE))
  {
    t->texaddru(TextureMetaData::d3dTexAddr(tmd.addrU));
    t->texaddrv(TextureMetaData::d3dTexAddr(tmd.addrV));
    if (t->restype() == RES3D_VOLTEX)
      t->texaddrw(TextureMetaData::d3dTexAddr(tmd.addrW));
  }
  t->setAnisotropy(tex_meta_anisotropy(tmd, vgs_tex_anisotropy));
  if (tmd.usesBorder())
    t->texbordercolor(E3DCOLOR(tmd.borderColor));
  // A zero bias, like a default filter below, makes no call, so applying default metadata does not
  // reset a value set on the texture earlier.
  if (tmd.lodBias != 0)
    t->texlod(float(tmd.lodBias) * 0.001f);
  // The range covers smooth, best, none and point, leaving out default and linear. The mip range
  // below covers none, point and linear.
  if (tmd.texFilterMode >= TextureMetaData::FILT_SMOOTH && tmd.texFilterMode <= TextureMetaData::FILT_POINT)
    t->texfilter(tmd.d3dTexFilter());
  if (tmd.mipFilterMode >= TextureMetaData::FILT_NONE && tmd.mipFilterMode <= TextureMetaData::FILT_LINEAR)
    t->texmipmap(tmd.d3dMipFilter());
}
