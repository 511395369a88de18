#pragma once

#include <nyvora2/nyParserVal.h>

// Bencode reader. decodeTorrent also gives the SHA-1 of the raw bytes of the top-level "info"
// value (the info hash). decode() and decodeTorrent() demand exactly one value filling the input.
class NyBencode : public NyParser
{
public:
  bool doDecode(const uint8_t *&cur, uint32_t &len, NyParserVal &node) override;

  bool decodeInt(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  bool decodeString(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  // The same parse without a copy: text points into the input.
  bool decodeString(const uint8_t *&cur, uint32_t &len, const uint8_t *&text, uint32_t &textLen);
  bool decodeList(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
  bool decodeDict(const uint8_t *&cur, uint32_t &len, NyParserVal &node, std::vector<uint8_t> *digest);
  bool doDecodeTorrent(const uint8_t *&cur, uint32_t &len, NyParserVal &node, std::vector<uint8_t> &digest);
  bool decodeTorrent(const std::vector<uint8_t> &data, std::vector<uint8_t> &digest);

private:
  bool decodeValue(const uint8_t *&cur, uint32_t &len, NyParserVal &node);
};

// Bencode writer of root; dictionary keys in raw byte order, bools as i1e / i0e.
class NyBencoder : public NyBencode
{
public:
  bool saveVal(std::string &out, const NyParserVal &node) const;
  bool save(std::string &out) const;
  bool save(const NyPath &path) const;

private:
  bool saveAt(std::string &out, const NyParserVal &node, unsigned depth) const;
};
