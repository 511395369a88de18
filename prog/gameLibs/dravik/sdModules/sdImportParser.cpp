// Reading the import header of a module file.

#include "sdImportParser.h"

#include <ctype.h>
#include <string.h>

namespace sdimportparser
{
namespace
{
bool is_ident_start(char c) { return isalpha((unsigned char)c) || c == '_'; }
bool is_ident_char(char c) { return isalnum((unsigned char)c) || c == '_'; }
bool is_directive_char(char c) { return isalnum((unsigned char)c) || c == '-' || c == ':' || c == '_'; }
} // namespace

void ImportParser::error(const char *message)
{
  if (hasError)
    return;
  hasError = true;
  if (errorCb)
    errorCb(errorCbUserPtr, message, line, column());
}

bool ImportParser::isKeyword(const char *kw) const
{
  size_t n = strlen(kw);
  return strncmp(ptr, kw, n) == 0 && !is_ident_char(ptr[n]);
}

bool ImportParser::skipSpaceAndComments()
{
  for (;;)
  {
    char c = *ptr;
    if (c == '\n')
    {
      ptr++;
      line++;
      lineStart = ptr;
    }
    else if (c == '\r' && ptr[1] == '\n')
    {
      ptr += 2;
      line++;
      lineStart = ptr;
    }
    else if (c == ' ' || c == '\t' || c == '\r')
      ptr++;
    else if (c == '/' && ptr[1] == '/')
    {
      while (*ptr && *ptr != '\n' && *ptr != '\r')
        ptr++;
    }
    else if (c == '/' && ptr[1] == '*')
    {
      ptr += 2;
      for (;;)
      {
        if (!*ptr)
        {
          error("unexpected end of file inside comment");
          return false;
        }
        if (ptr[0] == '*' && ptr[1] == '/')
        {
          ptr += 2;
          break;
        }
        if (*ptr == '\n' || (*ptr == '\r' && ptr[1] == '\n'))
        {
          ptr += *ptr == '\r' ? 2 : 1;
          line++;
          lineStart = ptr;
        }
        else
          ptr++;
      }
    }
    else
      return true;
  }
}

bool ImportParser::parseIdentifier(std::string &res, bool allow_quoted)
{
  res.clear();
  if (allow_quoted && *ptr == '"')
  {
    const char *start = ++ptr;
    while (*ptr != '"')
    {
      if (!*ptr)
      {
        error("unexpected end of file inside string");
        return false;
      }
      if (*ptr == '\n')
      {
        error("end of line inside string");
        return false;
      }
      ptr++;
    }
    res.assign(start, ptr);
    ptr++;
    return true;
  }
  if (!is_ident_start(*ptr))
  {
    error("expected identifier");
    return false;
  }
  const char *start = ptr;
  while (is_ident_char(*ptr))
    ptr++;
  res.assign(start, ptr);
  return true;
}

std::string ImportParser::extractFileName(const std::string &module_name)
{
  static const char ext[] = ".nut";
  const size_t extLen = sizeof(ext) - 1;
  if (module_name.size() > extLen && module_name.compare(module_name.size() - extLen, extLen, ext) == 0)
  {
    size_t slash = module_name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? module_name : module_name.substr(slash + 1);
    return base.substr(0, base.find('.'));
  }
  std::string res = module_name;
  for (char &c : res)
    if (!is_ident_char(c))
      c = '_';
  return res;
}

bool ImportParser::parseDirective()
{
  const char *start = ptr++;
  while (is_directive_char(*ptr))
    ptr++;
  if (directives)
    directives->emplace_back(start, ptr);
  if (keepRanges)
    keepRanges->emplace_back(start, ptr);
  return skipSpaceAndComments();
}

// After the module name: an optional `as` and identifier.
bool ImportParser::parseImport(ModuleImport &imp)
{
  imp.line = line;
  imp.column = column();
  if (!parseIdentifier(imp.moduleName, true) || !skipSpaceAndComments())
    return false;
  if (isKeyword("as"))
  {
    ptr += 2;
    if (!skipSpaceAndComments() || !parseIdentifier(imp.moduleIdentifier, false) || !skipSpaceAndComments())
      return false;
  }
  else
    imp.moduleIdentifier = extractFileName(imp.moduleName);
  return true;
}

bool ImportParser::parseSlot(ModuleImport::Slot &slot)
{
  slot.line = line;
  slot.column = column();
  for (;;)
  {
    if (*ptr == '*')
    {
      ptr++;
      slot.path.emplace_back("*");
      if (!skipSpaceAndComments())
        return false;
      break;
    }
    std::string elem;
    if (!parseIdentifier(elem, true) || !skipSpaceAndComments())
      return false;
    slot.path.push_back(std::move(elem));
    if (*ptr != '.')
      break;
    ptr++;
    if (!skipSpaceAndComments())
      return false;
  }
  bool star = slot.path.back() == "*";
  if (isKeyword("as"))
  {
    ptr += 2;
    if (!skipSpaceAndComments())
      return false;
    if (star)
    {
      error("cannot rename '*'");
      return false;
    }
    return parseIdentifier(slot.importAs, false) && skipSpaceAndComments();
  }
  if (!star)
    slot.importAs = slot.path.back();
  return true;
}

bool ImportParser::parseFrom(ModuleImport &imp)
{
  if (!parseImport(imp))
    return false;
  if (!isKeyword("import"))
  {
    error("expected 'import'");
    return false;
  }
  ptr += 6;
  if (!skipSpaceAndComments())
    return false;
  for (;;)
  {
    imp.slots.emplace_back();
    if (!parseSlot(imp.slots.back()))
      return false;
    if (*ptr != ',')
      return true;
    ptr++;
    if (!skipSpaceAndComments())
      return false;
  }
}

bool ImportParser::parse(const char **text, int &line_io, int &column_out, std::vector<ModuleImport> &imports,
  std::vector<std::string> *directives_out, std::vector<KeepRange> *keep_ranges)
{
  imports.clear();
  directives = directives_out;
  keepRanges = keep_ranges;
  if (directives)
    directives->clear();
  if (keepRanges)
    keepRanges->clear();
  hasError = false;
  line = line_io;
  ptr = *text;
  if (ptr[0] == '\xEF' && ptr[1] == '\xBB' && ptr[2] == '\xBF') // stops at the terminator of a shorter text
    ptr += 3;
  lineStart = ptr;

  bool ok = skipSpaceAndComments();
  while (ok)
  {
    if (*ptr == '#')
      ok = parseDirective();
    else if (isKeyword("import") || isKeyword("from"))
    {
      bool from = *ptr == 'f';
      ptr += from ? 4 : 6;
      ModuleImport imp;
      ok = skipSpaceAndComments() && (from ? parseFrom(imp) : parseImport(imp));
      if (ok && *ptr == ';')
      {
        ptr++;
        ok = skipSpaceAndComments();
      }
      if (ok)
        imports.push_back(std::move(imp));
    }
    else
      break;
  }
  *text = ptr;
  line_io = line;
  column_out = column();
  return !hasError;
}
} // namespace sdimportparser
