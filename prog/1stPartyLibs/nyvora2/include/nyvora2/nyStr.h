#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Case-insensitive ordering of ASCII letters over unsigned bytes; a prefix sorts first.
struct NyStrILess
{
  bool operator()(const std::string &a, const std::string &b) const;
};

typedef std::set<std::string, NyStrILess> NyStrISet;

// Byte-string helpers of the client library; no encoding is assumed.
namespace NyStr
{
extern const char hexChars[17]; // "0123456789abcdef"

bool begins(const std::vector<uint8_t> &data, const char *prefix);
bool begins(const char *str, const char *prefix);

// Joining: the separator goes between elements only once the result is non-empty.
// A count of 0xFFFFFFFF means "up to the end".
std::string implode(const std::vector<std::string> &parts, const std::string &sep);
std::string implode(const std::vector<std::string> &parts, const std::string &sep, uint32_t first, uint32_t count);
std::string implode(const std::vector<std::string> &parts, char sep);
std::string implode(const std::vector<std::string> &parts, char sep, uint32_t first, uint32_t count);
std::string implode(const std::list<std::string> &parts, const std::string &sep);
std::string implode(const std::list<std::string> &parts, char sep);
std::string implode(const std::set<std::string> &parts, char sep);
std::string implode(const std::set<std::string> &parts, const std::string &sep);
std::string implode(const NyStrISet &parts, char sep);
std::string implode(const NyStrISet &parts, const std::string &sep);

// Splitting: empty parts count, a separator at the very end adds no empty part.
std::vector<std::string> explode(const std::string &text, char sep);
std::vector<std::string> explode(const std::string &text, const std::string &sep);
std::vector<std::string> explode(std::string_view text, char sep);
std::vector<std::string> explode(const char *text, char sep);
std::set<std::string> explodeSet(const std::string &text, char sep);
std::set<std::string> explodeSet(const std::string &text, const std::string &sep);

// Removes tab, line feed, carriage return and space at both ends.
std::string trim(const std::string &text);
std::string trim(std::string_view text);
std::string trim(const char *text);

// Replaces every occurrence, never searching inside an inserted replacement.
std::string replace(const std::string &text, char what, char with);
std::string replace(const std::string &text, char what, const std::string &with);
std::string replace(const std::string &text, const std::string &what, const std::string &with);
std::wstring replace(const std::wstring &text, wchar_t what, wchar_t with);
std::wstring replace(const std::wstring &text, wchar_t what, const std::wstring &with);
std::wstring replace(const std::wstring &text, const std::wstring &what, const std::wstring &with);

// "key=value" lines; a later key replaces an earlier one.
std::map<std::string, std::string> strMap(const std::vector<uint8_t> &data);
// ";"-separated cells, line-feed-separated rows.
std::vector<std::vector<std::string>> strTable(const std::vector<uint8_t> &data);

std::string hexString(const void *data, size_t len);
void sha1(const void *data, size_t len, std::vector<uint8_t> &digest);
std::string sha1String(const void *data, size_t len);

// "%.1f%s" with the largest unit of which the count is more than a half.
std::string bytesString(int64_t bytes, const char *gbUnit, const char *mbUnit, const char *kbUnit, const char *bUnit);

std::string screenCmdLineParam(const char *arg);
std::string getCmdLineString(const char *const *argv, int32_t count, int32_t first);

// Stores values[i] under "name[i]"; false when a value is null before count is reached.
bool uriArray(std::map<std::string, std::string> &map, const std::string &name, const char *const *values, uint32_t count);
} // namespace NyStr
