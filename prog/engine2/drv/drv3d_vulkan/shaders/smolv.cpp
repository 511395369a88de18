// Decoder of SMOL-V streams. Every read is bounded by the input and every write by the header's decoded
// size, checked before the instruction is written, so damaged or cut data is refused and never read or
// written past; the encoder's own decoder trusts its input, this one cannot.
#include "shaders/smolv.h"

#include <string.h>

#include <array>
#include <initializer_list>

namespace smolv
{
namespace
{
// How an opcode's operands are stored: a type ID, a result ID (zig-zag from the last result), up to K
// words as zig-zag differences below the result, then the rest as raw words or as varints. The encoder's
// table, which is not the SPIR-V grammar (it only has to match the encoder).
enum : uint8_t
{
  HAS_TYPE = 1,
  HAS_RESULT = 2,
  RAW_TAIL = 4,
  DELTA_SHIFT = 4,
};
constexpr uint8_t UNKNOWN = RAW_TAIL; // opcodes past the table: every operand a raw word
constexpr uint32_t TABLE_V1 = 367, TABLE_V0 = 331;

struct OpRange
{
  uint16_t first, last;
};
struct OpClass
{
  bool type, result;
  uint8_t deltas;
  bool raw;
  std::initializer_list<OpRange> ops;
};

constexpr std::array<uint8_t, TABLE_V1> make_table()
{
  const OpClass classes[] = {
    {false, false, 0, true,
      {{0, 0}, {2, 2}, {4, 7}, {10, 10}, {56, 56}, {63, 64}, {74, 75}, {218, 221}, {228, 228}, {251, 257}, {260, 260}, {280, 281},
        {287, 288}, {297, 298}, {301, 302}, {317, 317}, {319, 319}}},
    {false, false, 1, true, {{249, 249}}},
    {false, false, 2, true, {{225, 225}}},
    {false, false, 3, true, {{224, 224}}},
    {false, false, 0, false, {{3, 3}, {8, 8}, {14, 17}, {39, 39}, {71, 72}, {331, 332}}},
    {false, false, 1, false, {{247, 247}}},
    {false, false, 2, false, {{62, 62}, {246, 246}, {329, 329}}},
    {false, false, 3, false, {{99, 99}, {250, 250}}},
    {false, true, 0, true, {{11, 11}, {73, 73}, {248, 248}}},
    {false, true, 0, false, {{19, 38}}},
    {true, true, 0, true,
      {{1, 1}, {9, 9}, {18, 18}, {40, 43}, {46, 50}, {52, 53}, {55, 55}, {58, 58}, {60, 60}, {66, 70}, {76, 76}, {84, 86}, {108, 108},
        {125, 125}, {153, 153}, {192, 193}, {206, 217}, {222, 223}, {226, 227}, {229, 245}, {258, 259}, {261, 279}, {282, 286},
        {289, 296}, {299, 300}, {303, 304}, {318, 318}, {320, 327}, {330, 330}}},
    {true, true, 1, true,
      {{83, 83}, {100, 102}, {104, 104}, {106, 107}, {109, 122}, {124, 124}, {126, 127}, {154, 160}, {168, 168}, {200, 200},
        {204, 205}, {316, 316}}},
    {true, true, 2, true, {{103, 103}, {105, 105}, {128, 152}, {161, 167}, {170, 191}, {194, 199}}},
    {true, true, 3, true, {{169, 169}, {202, 203}}},
    {true, true, 4, true, {{201, 201}}},
    {true, true, 9, true, {{44, 44}, {51, 51}, {57, 57}, {80, 80}}},
    {true, true, 0, false, {{12, 12}, {45, 45}, {54, 54}, {59, 59}, {65, 65}, {328, 328}}},
    {true, true, 1, false, {{61, 61}, {77, 77}, {81, 81}, {123, 123}, {333, 366}}},
    {true, true, 2, false,
      {{13, 13}, {78, 79}, {82, 82}, {87, 88}, {91, 92}, {95, 95}, {98, 98}, {305, 306}, {309, 310}, {313, 313}}},
    {true, true, 3, false, {{89, 90}, {93, 94}, {96, 97}, {307, 308}, {311, 312}, {314, 315}}},
  };
  std::array<uint8_t, TABLE_V1> t{};
  for (uint8_t &v : t)
    v = 0xFF;
  for (const OpClass &c : classes)
    for (const OpRange &r : c.ops)
      for (uint32_t op = r.first; op <= r.last; op++)
        t[op] = uint8_t((c.type ? HAS_TYPE : 0) | (c.result ? HAS_RESULT : 0) | (c.raw ? RAW_TAIL : 0) | c.deltas << DELTA_SHIFT);
  return t;
}
constexpr std::array<uint8_t, TABLE_V1> TABLE = make_table();

constexpr bool table_is_whole()
{
  for (uint8_t v : TABLE)
    if (v == 0xFF)
      return false;
  return true;
}
static_assert(table_is_whole(), "every opcode of the table has a treatment");

// The encoder stores the commonest opcodes under small codes, swapping them with the rare ones there.
constexpr uint32_t swap_opcode(uint32_t code)
{
  switch (code)
  {
    case 0: return 71;
    case 1: return 61;
    case 2: return 62;
    case 3: return 65;
    case 4: return 79;
    case 7: return 72;
    case 8: return 248;
    case 9: return 59;
    case 10: return 133;
    case 11: return 129;
    case 14: return 32;
    case 15: return 127;
    case 71: return 0;
    case 61: return 1;
    case 62: return 2;
    case 65: return 3;
    case 79: return 4;
    case 72: return 7;
    case 248: return 8;
    case 59: return 9;
    case 133: return 10;
    case 129: return 11;
    case 32: return 14;
    case 127: return 15;
    default: return code;
  }
}

constexpr uint32_t OP_DECORATE = 71, OP_MEMBER_DECORATE = 72, OP_VECTOR_SHUFFLE = 79, COMPACT_SHUFFLE = 13;
constexpr uint32_t DEC_OFFSET = 35;

// Word count minus the stored length code: what no instruction of the opcode is ever shorter than.
constexpr uint32_t length_bias(uint32_t op)
{
  switch (op)
  {
    case OP_VECTOR_SHUFFLE:
    case COMPACT_SHUFFLE: return 5;
    case OP_DECORATE: return 3;
    case 61: // OpLoad
    case 65: // OpAccessChain
      return 4;
    default: return 1;
  }
}

constexpr uint32_t zigzag(uint32_t u) { return (u >> 1) ^ (0u - (u & 1)); }

uint32_t load_word(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Reader
{
  const uint8_t *p, *end;

  // Refuses a varint cut by the end, and one longer than a 32-bit value takes.
  bool varint(uint32_t &v)
  {
    if (p == end)
      return false;
    uint32_t b = *p++;
    if (b < 0x80)
    {
      v = b;
      return true;
    }
    v = b & 0x7F;
    for (int shift = 7; shift < 35; shift += 7)
    {
      if (p == end)
        return false;
      b = *p++;
      if (shift == 28 && b > 0x0F)
        return false;
      v |= (b & 0x7F) << shift;
      if (b < 0x80)
        return true;
    }
    return false;
  }
  bool word(uint32_t &v)
  {
    if (end - p < 4)
      return false;
    v = load_word(p);
    p += 4;
    return true;
  }
  bool byte(uint32_t &v)
  {
    if (p == end)
      return false;
    v = *p++;
    return true;
  }
};

// The header's decoded size in bytes, 0 when the header is not a SMOL-V one.
size_t header_size(const void *data, size_t size, uint32_t (&spirv_header)[5], bool &v1)
{
  if (!data || size < HEADER_BYTES)
    return 0;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  const uint32_t version = load_word(p + 4) & 0xFFFFFF, encoding = load_word(p + 4) >> 24;
  const uint32_t bytes = load_word(p + 20);
  if (load_word(p) != MAGIC || version < 0x10000 || version > 0x10600 || encoding > 1 || bytes < 20 || bytes % 4)
    return 0;
  spirv_header[0] = SPIRV_MAGIC;
  spirv_header[1] = version;
  spirv_header[2] = load_word(p + 8);
  spirv_header[3] = load_word(p + 12);
  spirv_header[4] = load_word(p + 16);
  v1 = encoding == 1;
  return bytes;
}

// Decodes the instructions after the header into words 5.. of total; with WRITE false only counts them.
// True when the input ends at an instruction boundary with exactly total words produced.
template <bool WRITE>
bool decode_body(Reader r, bool v1, uint8_t *out, size_t total)
{
  size_t n = 5;
  auto put = [&](uint32_t w)
  {
    if constexpr (WRITE)
      memcpy(out + n * 4, &w, 4);
    n++;
  };
  const uint32_t tableEnd = v1 ? TABLE_V1 : TABLE_V0;
  uint32_t lastResult = 0, lastTarget = 0;
  while (r.p != r.end)
  {
    uint32_t head, v;
    if (!r.varint(head))
      return false;
    const uint32_t code = (head & 0xF) | ((head >> 4) & 0xFFF0);
    const uint32_t lencode = ((head >> 4) & 0xF) | ((head >> 20) << 4);
    const uint32_t op = swap_opcode(code);
    const uint32_t count = lencode + length_bias(op);
    // The room for the whole instruction is checked here; its words below are then all inside it.
    if (count > 0xFFFF || count > total - n)
      return false;
    const size_t last = n + count;
    put(count << 16 | (op == COMPACT_SHUFFLE ? OP_VECTOR_SHUFFLE : op));

    if (op == OP_MEMBER_DECORATE)
    {
      // A run of member decorations of one structure: the target once, a count byte, then records.
      uint32_t records;
      if (count < 4 || !r.varint(v) || !r.byte(records) || records == 0)
        return false;
      lastTarget += zigzag(v);
      put(lastTarget);
      uint32_t member = 0, offset = 0;
      for (uint32_t i = 0; i < records; i++)
      {
        uint32_t dec, extra;
        if (!r.varint(v) || !r.varint(dec))
          return false;
        member += v;
        if (dec == 0 || (dec >= 2 && dec <= 5))
          extra = 0;
        else if (dec >= 29 && dec <= 37)
          extra = 1;
        else if (!r.varint(extra))
          return false;
        if (extra > 0xFFFF - 4)
          return false;
        const uint32_t words = 4 + extra;
        if (i == 0)
        {
          if (words != count)
            return false;
        }
        else
        {
          if (words > total - n)
            return false;
          put(words << 16 | OP_MEMBER_DECORATE);
          put(lastTarget);
        }
        put(member);
        put(dec);
        if (dec == DEC_OFFSET)
        {
          if (!r.varint(v))
            return false;
          offset += v;
          put(offset);
        }
        else
          for (uint32_t k = 0; k < extra; k++)
          {
            if (!r.varint(v))
              return false;
            put(v);
          }
      }
      continue;
    }

    const uint8_t info = op < tableEnd ? TABLE[op] : UNKNOWN;
    const uint32_t fixed = 1 + (info & HAS_TYPE ? 1 : 0) + (info & HAS_RESULT ? 1 : 0) + (op == OP_DECORATE ? 1 : 0);
    if (count < fixed || (op == COMPACT_SHUFFLE && count > 9))
      return false;
    if (info & HAS_TYPE)
    {
      if (!r.varint(v))
        return false;
      put(v);
    }
    if (info & HAS_RESULT)
    {
      if (!r.varint(v))
        return false;
      lastResult += zigzag(v);
      put(lastResult);
    }
    if (op == OP_DECORATE)
    {
      if (!r.varint(v))
        return false;
      lastTarget += zigzag(v);
      put(lastTarget);
    }
    for (uint32_t k = info >> DELTA_SHIFT; k > 0 && n < last; k--)
    {
      if (!r.varint(v))
        return false;
      put(lastResult - zigzag(v));
    }
    if (op == COMPACT_SHUFFLE)
    {
      // Up to four 2-bit selectors in one byte, the first in the top bits.
      uint32_t selectors;
      if (!r.byte(selectors))
        return false;
      const size_t left = last - n; // at most 4: the word count was checked above
      for (size_t k = 0; k < left; k++)
        put((selectors >> (6 - 2 * k)) & 3);
    }
    else if (info & RAW_TAIL)
      while (n < last)
      {
        if (!r.word(v))
          return false;
        put(v);
      }
    else
      while (n < last)
      {
        if (!r.varint(v))
          return false;
        put(v);
      }
  }
  return n == total;
}
} // namespace

size_t decoded_size(const void *data, size_t size)
{
  uint32_t header[5];
  bool v1 = false;
  const size_t bytes = header_size(data, size, header, v1);
  if (!bytes)
    return 0;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  return decode_body<false>(Reader{p + HEADER_BYTES, p + size}, v1, nullptr, bytes / 4) ? bytes : 0;
}

bool decode(const void *data, size_t size, void *out, size_t out_size)
{
  uint32_t header[5];
  bool v1 = false;
  const size_t bytes = header_size(data, size, header, v1);
  if (!bytes || !out || out_size < bytes)
    return false;
  memcpy(out, header, sizeof(header));
  const uint8_t *p = static_cast<const uint8_t *>(data);
  return decode_body<true>(Reader{p + HEADER_BYTES, p + size}, v1, static_cast<uint8_t *>(out), bytes / 4);
}
} // namespace smolv
