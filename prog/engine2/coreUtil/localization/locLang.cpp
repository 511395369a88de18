// Language choice: settings, the platform's override with its aliases, full translations; locale codes.

#include "locPriv.h"

#include <baseUtil/simpleString.h>
#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaProcess.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace
{
SimpleString defLangOverride;

const DataBlock *sub_block(const DataBlock &blk, const char *name)
{
  return blk.getBlockByName(blk.getNameId(name));
}

// Resolves the override through the settings' "langAlias" block.
const char *resolve_override()
{
  // Static because callers get a pointer into it; the pointer holds until the override resolves to
  // a different text.
  static SimpleString resolved;
  const char *ovr = defLangOverride.str();
  const char *res = ovr;
  if (const DataBlock *settings = loc_get_settings())
    if (const DataBlock *alias = sub_block(*settings, "langAlias"))
    {
      // The first string parameter named like the override wins; without one, res stays the
      // override itself.
      int nid = alias->getNameId(ovr);
      for (int i = 0; nid >= 0 && i < alias->paramCount(); i++)
        if (alias->getParamNameId(i) == nid && alias->getParamType(i) == DataBlock::TYPE_STRING)
        {
          res = alias->getStr(i);
          break;
        }
    }
  SimpleString fresh(res);
  if (fresh.empty())
  {
    resolved.clear();
    return "";
  }
  // Only a name that the alias left unchanged gets a capital: "german" becomes "German", while an
  // alias value of "spanish" is used as written.
  char *f = (char *)fresh.get();
  if (!isupper((unsigned char)f[0]) && strcmp(f, ovr) == 0)
    f[0] = (char)toupper((unsigned char)f[0]);
  // Keep the copy (and pointers to it) while the result does not change.
  if (!(resolved == fresh))
    resolved = static_cast<SimpleString &&>(fresh);
  return resolved.str();
}

struct LangCode
{
  const char *lang, *code;
};
// Searched from the top by name only, so two names may share a code, as Chinese and HChinese do.
const LangCode lang_codes[] = {
  {"Spanish", "es-ES"},
  {"English", "en-US"},
  {"German", "de-DE"},
  {"French", "fr-FR"},
  {"Dutch", "nl-NL"},
  {"Portuguese", "pt-PT"},
  {"Chinese", "zh-CN"},
  {"TChinese", "zh-SG"},
  {"Danish", "da-DK"},
  {"Finnish", "fi-FI"},
  {"Italian", "it-IT"},
  {"Japanese", "ja-JP"},
  {"Norwegian", "no-NO"},
  {"Polish", "pl-PL"},
  {"Russian", "ru-RU"},
  {"Korean", "ko-KR"},
  {"Swedish", "sv-SE"},
  {"Turkish", "tr-TR"},
  {"HChinese", "zh-CN"},
  {"Czech", "cs-CZ"},
  {"Vietnamese", "vi-VN"},
  {"Ukrainian", "uk-UA"},
  {"Serbian", "sr-RS"},
  {"Hungarian", "hu-HU"},
  {"Belarusian", "be-BY"},
  {"Romanian", "ro-RO"},
};
} // namespace

void set_default_lang_override(const char *lang)
{
  // Compares pointers, not texts: handing the stored string back in would otherwise assign it from
  // its own buffer.
  if (lang && lang == defLangOverride.get())
    return;
  if (!lang || !*lang)
    defLangOverride.clear();
  else
    defLangOverride = lang;
}

bool is_default_lang_override_set() { return !defLangOverride.empty(); }

const char *get_default_lang()
{
  if (!is_default_lang_override_set())
    return "English";
  return resolve_override();
}

// The override counts only if full_translation lists it; otherwise the block's default_lang
// decides, then English. The match ignores case but returns the override's spelling: with "german"
// listed, an override resolved to "German" gives "German".
const char *get_default_lang(const DataBlock &blk)
{
  const char *name = get_default_lang();
  const DataBlock *ft = sub_block(blk, "full_translation");
  if (ft)
  {
    // A block for the running platform replaces the general list; the two are not merged.
    if (const DataBlock *plat = sub_block(*ft, get_platform_string_id()))
      ft = plat;
    int nid = ft->getNameId("lang");
    for (int i = 0; nid >= 0 && i < ft->paramCount(); i++)
      if (ft->getParamNameId(i) == nid && ft->getParamType(i) == DataBlock::TYPE_STRING &&
          vd_stricmp(ft->getStr(i), name) == 0)
        return name;
  }
  return blk.getStr("default_lang", "English");
}

const char *get_current_language()
{
  DataBlock *settings = loc_get_settings_rw();
  // An override is written into the settings first and then read back below, so other readers of
  // the settings see the same language. Without settings the resolved name is returned directly.
  if (is_default_lang_override_set())
  {
    const char *lang = resolve_override();
    debug("settings language by steam lang: %s", lang);
    if (settings)
      settings->setStr("language", lang);
    else
      return lang;
  }
  return settings ? settings->getStr("language", "English") : "English";
}

// Case does not matter, so "russian" gives ru-RU. A null or unlisted name gives en-US.
const char *language_to_locale_code(const char *lang)
{
  if (lang)
    for (const LangCode &lc : lang_codes)
      if (strcasecmp(lc.lang, lang) == 0)
        return lc.code;
  return "en-US";
}
