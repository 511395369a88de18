// Localized texts for scripts: loc with named placeholders and plural choices, and plain look-ups.

#include <bindDravik/bindDravik.h>
#include <sdModules/sdModules.h>

#include <baseUtil/vestaString.h>
#include <coreUtil/localization.h>
#include <coreUtil/plural.h>

#include <stdio.h>
#include <string.h>

namespace
{
// The form of a plural marker "{key=a/b/c}" for the count's plural form.
String choose_form(const char *marker, int markerLen, int n)
{
  if (markerLen < 1)
    return String();
  const char *eq = (const char *)memchr(marker, '=', size_t(markerLen));
  const char *end = marker + markerLen - 1; // the "}"
  const char *forms = eq ? eq + 1 : end;
  int p = get_plural_form_id(n);
  // A positive form id is used as an index, -1 asks for the last form, and anything else takes the
  // first. For "{n=a/b/c}", id 1 gives "b" and -1 gives "c".
  int want = p > 0 ? p : (p == -1 ? -1 : 0);
  const char *start = forms;
  // With want at -1 only a missing slash ends the loop, which leaves start at the last form. An id
  // past the end stops there too: id 5 with three forms also gives the third.
  for (int i = 0; want < 0 || i < want; i++)
  {
    const char *slash = (const char *)memchr(start, '/', size_t(end - start));
    if (!slash)
      break;
    start = slash + 1;
  }
  const char *stop = (const char *)memchr(start, '/', size_t(end - start));
  return String(start, int((stop ? stop : end) - start));
}

// Edits text in place in two walks over the same container. Plain "{key}" markers go first, so a
// value put in by that walk can itself bring markers that a later key or the plural walk replaces.
void substitute(HSDORADIVVM v, SDInteger paramsIdx, String &text)
{
  // named values first
  sd_push(v, paramsIdx);
  sd_pushnull(v);
  // Each successful sd_next leaves the key at -2 and the value at -1 above the iterator. Both have
  // to be popped before the next round, or -2 would no longer be the container.
  while (SD_SUCCEEDED(sd_next(v, -2)))
  {
    const SDChar *key = nullptr;
    if (sd_gettype(v, -2) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, -2, &key)))
    {
      // sd_tostring pushes the text form above the value, which is why it has its own pop. A value
      // that can't be converted is skipped and its error cleared, so the walk goes on.
      if (SD_SUCCEEDED(sd_tostring(v, -1)))
      {
        const SDChar *value = nullptr;
        if (SD_SUCCEEDED(sd_getstring(v, -1, &value)))
        {
          String pattern(0, "{%s}", key);
          text.replace(pattern.str(), value);
        }
        sd_pop(v, 1);
      }
      else
        sd_reseterror(v);
    }
    sd_pop(v, 2);
  }
  sd_pop(v, 2);

  // then plural markers of the integer values
  sd_push(v, paramsIdx);
  sd_pushnull(v);
  while (SD_SUCCEEDED(sd_next(v, -2)))
  {
    const SDChar *key = nullptr;
    SDInteger count = 0;
    if (sd_gettype(v, -2) == OT_STRING && SD_SUCCEEDED(sd_getstring(v, -2, &key)) &&
        SD_SUCCEEDED(sd_getinteger(v, -1, &count)))
    {
      // Only the low 32 bits choose the form: a count of 4294967297 is treated as 1.
      const int n = int(int32_t(uint32_t(uint64_t(count))));
      String pattern(0, "{%s=", key);
      int from = 0;
      for (;;)
      {
        const char *at = text.find(pattern.str(), text.str() + from);
        if (!at)
          break;
        const char *close = text.find('}', at);
        if (!close)
          break;
        // Kept as an offset, since replace may move the buffer and leave at and close pointing
        // into the old one.
        int atPos = int(at - text.str());
        String marker(at, int(close - at) + 1);
        String form = choose_form(marker.str(), marker.length(), n);
        text.replace(marker.str(), form.str());
        from = atPos;
      }
    }
    sd_pop(v, 2);
  }
  sd_pop(v, 2);
}

// The arguments after the key are told apart by type and may come in any order: a bool sets
// case-insensitive look-up, a string is the default text, and a table, class or instance holds the
// placeholder values. Of two arguments of one kind the later wins. A key that is no string returns
// no value, which the script sees as null.
SDInteger localize(HSDORADIVVM v)
{
  const SDChar *key = nullptr;
  if (sd_gettype(v, 2) != OT_STRING || SD_FAILED(sd_getstring(v, 2, &key)))
    return 0;
  const SDChar *text = key;
  bool ci = false;
  SDInteger params = 0;
  const SDInteger top = sd_gettop(v);
  for (SDInteger i = 3; i <= top; i++)
  {
    switch (sd_gettype(v, i))
    {
      case OT_NULL: break;
      case OT_BOOL:
      {
        SDBool b = SDFalse;
        sd_getbool(v, i, &b);
        ci = b != 0;
        break;
      }
      case OT_STRING: sd_getstring(v, i, &text); break;
      case OT_TABLE:
      case OT_CLASS:
      case OT_INSTANCE: params = i; break;
      default:
      {
        char msg[512];
        snprintf(msg, sizeof(msg), "Unexpected argument #%d type %X for loc(%s)", int(i), unsigned(sd_gettype(v, i)), key);
        return sd_throwerror(v, msg);
      }
    }
  }
  // A found translation overrides the default text; without either, the key itself is shown.
  if (LocalizedTextEntry *e = get_optional_localized_text_id(key, ci))
    text = get_localized_text(e);
  if (!params)
  {
    sd_pushstring(v, text, -1);
    return 1;
  }
  String result(text);
  substitute(v, params, result);
  sd_pushstring(v, result.str(), result.length());
  return 1;
}

// Thunk arguments must be strings.
SDInteger wrong_argument(HSDORADIVVM v, SDInteger idx)
{
  // The type name lives on the script stack, so the message is formatted before sd_settop drops
  // it.
  SDInteger top = sd_gettop(v);
  char msg[256];
  const SDChar *tname = "unknown";
  if (SD_SUCCEEDED(sd_typeof(v, idx)))
  {
    if (SD_FAILED(sd_getstring(v, -1, &tname)))
      tname = "unknown";
  }
  snprintf(msg, sizeof(msg), "Wrong argument type, expected '%s', got '%s'", "string", tname);
  sd_settop(v, top);
  return sd_throwerror(v, msg);
}

// Script arguments start at stack index 2, because index 1 is "this". On failure, failed holds the
// stack index that wrong_argument needs to name the actual type.
bool string_args(HSDORADIVVM v, SDInteger n, const SDChar **out, SDInteger &failed)
{
  for (SDInteger i = 0; i < n; i++)
  {
    if (sd_gettype(v, 2 + i) != OT_STRING || SD_FAILED(sd_getstring(v, 2 + i, &out[i])))
    {
      failed = 2 + i;
      return false;
    }
  }
  return true;
}

SDInteger push_text(HSDORADIVVM v, const char *s)
{
  if (s)
    sd_pushstring(v, s, -1);
  else
    sd_pushnull(v);
  return 1;
}

SDInteger script_get_loc_text(HSDORADIVVM v)
{
  const SDChar *a[1];
  SDInteger bad = 0;
  if (!string_args(v, 1, a, bad))
    return wrong_argument(v, bad);
  LocalizedTextEntry *e = get_localized_text_id(a[0], false);
  return push_text(v, e ? get_localized_text(e) : get_fake_loc_for_missing_key(a[0]));
}

SDInteger script_get_loc_text_for_lang(HSDORADIVVM v)
{
  const SDChar *a[2];
  SDInteger bad = 0;
  if (!string_args(v, 2, a, bad))
    return wrong_argument(v, bad);
  return push_text(v, get_localized_text_for_lang(a[0], a[1]));
}

SDInteger script_get_current_language(HSDORADIVVM v) { return push_text(v, get_current_language()); }

template <bool ci>
SDInteger script_get_loc_text_ex(HSDORADIVVM v)
{
  const SDChar *key = nullptr;
  sd_getstring(v, 2, &key);
  const bool hasDefault = sd_gettop(v) >= 3;
  // A third argument, whatever its type, switches to the optional look-up.
  LocalizedTextEntry *e = hasDefault ? get_optional_localized_text_id(key, ci) : get_localized_text_id(key, ci);
  if (e)
    return push_text(v, get_localized_text(e));
  const SDChar *def = nullptr;
  if (hasDefault && SD_SUCCEEDED(sd_getstring(v, 3, &def)))
    return push_text(v, def);
  // Reached without a default or when the default is no string. The failed read left an error
  // behind, which is cleared before the key is returned as the text.
  sd_reseterror(v);
  return push_text(v, key);
}

SDInteger script_does_localized_text_exist(HSDORADIVVM v)
{
  const SDChar *key = nullptr;
  sd_getstring(v, 2, &key);
  sd_pushbool(v, key && does_localized_text_exist(key, false) ? SDTrue : SDFalse);
  return 1;
}

void new_closure(HSDORADIVVM v, const char *name, SDFUNCTION f, SDInteger nparams, const char *mask)
{
  // Expects the target table on top of the stack and leaves it there: sd_newslot takes off the
  // name and closure pushed here. A negative nparams is a minimum that counts "this", so -2 means
  // at least one real argument.
  sd_pushstring(v, name, -1);
  sd_newclosure(v, f, 0);
  sd_setparamscheck(v, nparams, mask);
  sd_setnativeclosurename(v, -1, name);
  sd_newslot(v, -3, SDFalse);
}
} // namespace

namespace binddravik
{
void register_vesta_localization_api(HSDORADIVVM v)
{
  if (!v)
    return;
  SDInteger top = sd_gettop(v);
  sd_pushroottable(v);
  new_closure(v, "loc", localize, -2, ".s|o");
  sd_pushstring(v, "vesta", -1);
  if (SD_FAILED(sd_rawget_noerr(v, -2)) || sd_gettype(v, -1) == OT_NULL)
  {
    // A failed look-up pushes nothing while a null slot pushes a value; cutting to top + 1 leaves
    // just the root table in both cases.
    sd_settop(v, top + 1);
    sd_pushstring(v, "vesta", -1);
    sd_newtable(v);
    sd_newslot(v, -3, SDFalse);
    sd_pushstring(v, "vesta", -1);
    sd_rawget(v, -2);
  }
  // No type mask is given here, so string_args does the checking and wrong_argument words the
  // error.
  new_closure(v, "getLocText", script_get_loc_text, 2, nullptr);
  new_closure(v, "getLocTextForLang", script_get_loc_text_for_lang, 3, nullptr);
  new_closure(v, "getLocTextEx", script_get_loc_text_ex<false>, -2, ".s");
  new_closure(v, "getLocTextExCI", script_get_loc_text_ex<true>, -2, ".s");
  new_closure(v, "getCurrentLanguage", script_get_current_language, 1, nullptr);
  sd_settop(v, top);
}

void register_vesta_localization_module(SdModules *module_mgr)
{
  if (!module_mgr || !module_mgr->sdvm)
    return;
  HSDORADIVVM v = module_mgr->sdvm;
  SDInteger top = sd_gettop(v);
  sd_newtable(v);
  new_closure(v, "loc", localize, -2, ".s|o");
  new_closure(v, "getLocText", script_get_loc_text, 2, nullptr);
  new_closure(v, "getLocTextForLang", script_get_loc_text_for_lang, 3, nullptr);
  new_closure(v, "getLocTextEx", script_get_loc_text_ex<false>, -2, ".s");
  new_closure(v, "getLocTextExCI", script_get_loc_text_ex<true>, -2, ".s");
  new_closure(v, "doesLocTextExist", script_does_localized_text_exist, 2, ".s");
  new_closure(v, "getCurrentLanguage", script_get_current_language, 1, nullptr);
  // Taken before sd_settop, while the table is still on the stack; from then on this object is
  // what keeps it alive for the module manager.
  Sdrat::Object exports = Sdrat::Var<Sdrat::Object>(v, -1).value;
  sd_settop(v, top);
  module_mgr->addNativeModuleSv(std::string_view("vesta.localize", 14), exports);
}
} // namespace binddravik
