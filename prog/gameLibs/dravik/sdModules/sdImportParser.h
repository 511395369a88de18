#pragma once
// The import header of a module file: directives and `import` / `from ... import` statements before the
// first line of code. Only reading happens here; the module manager loads the modules and binds the names.

#include <string>
#include <utility>
#include <vector>

namespace sdimportparser
{
struct ModuleImport
{
  struct Slot
  {
    std::string importAs;          // binding name; empty when the path ends with "*"
    std::vector<std::string> path; // elements as written, never empty
    int line = 0;
    int column = 0;
  };

  std::string moduleName;       // as written: identifier or the text between double quotes
  std::string moduleIdentifier; // the name after `as`, else the default binding name
  std::vector<Slot> slots;      // fields of a `from` statement; empty for `import`
  int line = 0;
  int column = 0;
};

class ImportParser
{
public:
  typedef void (*ErrorCb)(void *user, const char *message, int line, int column);
  typedef std::pair<const char *, const char *> KeepRange;

  explicit ImportParser(ErrorCb cb = nullptr, void *cb_user = nullptr) : errorCb(cb), errorCbUserPtr(cb_user) {}

  // Reads the header from *text on (zero-terminated). On return *text, line and column give the end of the
  // header; false when an error was reported (only the first one is).
  bool parse(const char **text, int &line, int &column, std::vector<ModuleImport> &imports,
    std::vector<std::string> *directives, std::vector<KeepRange> *keep_ranges);

  bool skipSpaceAndComments();
  bool parseIdentifier(std::string &res, bool allow_quoted);
  // The default binding name of a module name.
  static std::string extractFileName(const std::string &module_name);

  const char *ptr = nullptr;
  const char *lineStart = nullptr;
  int line = 0;
  bool hasError = false;
  std::vector<std::string> *directives = nullptr;
  std::vector<KeepRange> *keepRanges = nullptr;
  ErrorCb errorCb = nullptr;
  void *errorCbUserPtr = nullptr;

private:
  int column() const { return int(ptr - lineStart) + 1; }
  void error(const char *message);
  bool isKeyword(const char *kw) const;
  bool parseImport(ModuleImport &imp);
  bool parseFrom(ModuleImport &imp);
  bool parseSlot(ModuleImport::Slot &slot);
  bool parseDirective();
};
} // namespace sdimportparser
