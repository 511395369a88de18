/*
 * Builds bencode value trees from plain C++ values and turns a finished tree into bytes. The
 * leaves come from str and num, the other builders nest them, and encode passes the whole through
 * NyBencoder, so a test can write a manifest as one expression.
 */
#pragma once
// Small builders of bencode value trees for manifests and records made by the tests.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nyvora2/nyBencode.h>

namespace nydt
{
inline NyParserVal str(const std::string &s)
{
  NyParserVal v;
  v.assign(s);
  return v;
}
// The int64_t parameter widens a literal such as num(5) before assign sees it.
inline NyParserVal num(int64_t i)
{
  NyParserVal v;
  v.assign(i);
  return v;
}
inline NyParserVal list(std::initializer_list<NyParserVal> items)
{
  NyParserVal v;
  v.assign(NyParserVal::Array(items));
  return v;
}
inline NyParserVal strList(const std::vector<std::string> &items)
{
  NyParserVal::Array a;
  for (const std::string &s : items)
    a.push_back(str(s));
  NyParserVal v;
  v.assign(a);
  return v;
}
inline NyParserVal dict(std::initializer_list<std::pair<const std::string, NyParserVal>> items)
{
  NyParserVal v;
  v.assign(NyParserVal::Dict(items));
  return v;
}
inline std::vector<uint8_t> encode(const NyParserVal &v)
{
  NyBencoder enc;
  std::string out;
  enc.saveVal(out, v);
  return std::vector<uint8_t>(out.begin(), out.end());
}
} // namespace nydt
