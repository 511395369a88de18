#pragma once

#include <nyvora2/nyParserVal.h>

// Lenient JSON reader: bytes that cannot begin a value are skipped, so missing, repeated and
// trailing separators are accepted. decode() still demands one complete value followed by
// nothing but white space.
class NyJson : public NyParser
{
public:
  bool doDecode(const uint8_t *&cur, uint32_t &len, NyParserVal &node) override;

  bool decodeString(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  bool decodeNumber(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  bool decodeArray(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  bool decodeObject(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  bool decodeNull(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  bool decodeBool(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  // Cursor on the "u" of a \u escape; leaves it on the last hex digit.
  bool decodeUnicode(const uint8_t *&cur, uint32_t &len, std::vector<uint8_t> &out);

private:
  bool decodeValue(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
};

// Compact JSON writer of root: no white space, keys in byte order, "/" escaped.
class NyJsoner : public NyJson
{
public:
  bool saveStr(std::string &out, const std::vector<uint8_t> &bytes) const;
  bool saveStr(std::string &out, const std::string &bytes) const;
  bool saveVal(std::string &out, const NyParserVal &node) const;
  bool save(std::string &out) const;
  bool save(const NyPath &path) const;

private:
  void quote(std::string &out, const uint8_t *p, size_t n) const;
  bool saveAt(std::string &out, const NyParserVal &node, unsigned depth) const;
};
