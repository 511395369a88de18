/*
 * Checks the numeric values, the 8-byte memory layout and the text form of VM instructions. Opcode
 * numbers are compared with names in both directions, a sample instruction is compared byte by
 * byte, and a listing printed by SDDisassemble is parsed back through the local assemble helper.
 * The tests share no state, and the listing test relies on the two name lookups that the first
 * test checks.
 */
#include <sdoradiv/sdopcodes.h>

#include <gtest/gtest.h>
#include <sstream>
#include <string.h>
#include <string>
#include <vector>

TEST(ScriptInstructions, OpcodeNumbers)
{
  struct Case
  {
    SDOpcode op;
    int code;
    const char *name;
  } cases[] = {{OP_SOURCE_LINE, 0, "OP_SOURCE_LINE"}, {OP_TAIL_CALL, 5, "OP_TAIL_CALL"}, {OP_CALL, 6, "OP_CALL"},
    {OP_GET_LITERAL_KEY, 9, "OP_GET_LITERAL_KEY"}, {OP_COPY, 10, "OP_COPY"}, {OP_GET_SLOT, 14, "OP_GET_SLOT"},
    {OP_RETURN, 23, "OP_RETURN"}, {OP_LOAD_NULLS, 24, "OP_LOAD_NULLS"}, {OP_COMPARE_JUMP, 29, "OP_COMPARE_JUMP"},
    {OP_SET_OUTER, 31, "OP_SET_OUTER"}, {OP_GET_OUTER, 32, "OP_GET_OUTER"}, {OP_COMPARE, 40, "OP_COMPARE"},
    {OP_MAKE_CLOSURE, 48, "OP_MAKE_CLOSURE"}, {OP_NEW_CLASS_MEMBER, 58, "OP_NEW_CLASS_MEMBER"}, {OP_GET_BASE, 59, "OP_GET_BASE"},
    {OP_NULL_SAFE_CALL, 62, "OP_NULL_SAFE_CALL"}, {OP_LOAD_CALLEE, 63, "OP_LOAD_CALLEE"}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(int(c.op), c.code) << c.name;
    EXPECT_STREQ(SDOpcodeName(unsigned(c.code)), c.name);
    EXPECT_EQ(SDOpcodeByName(c.name), c.code);
  }
  // Covers opcodes that the table above leaves out. The ASSERT ends the test before a null name
  // can reach the reverse lookup.
  for (unsigned i = 0; i < 64; i++)
  {
    ASSERT_NE(SDOpcodeName(i), nullptr) << i;
    EXPECT_EQ(SDOpcodeByName(SDOpcodeName(i)), int(i));
  }
  EXPECT_EQ(SDOpcodeName(64), nullptr);
  EXPECT_EQ(SDOpcodeByName("OP_NOPE"), -1);
  EXPECT_EQ(int(CMP_LESS_EQUAL), 4);
  EXPECT_EQ(int(BIT_USHR), 6);
  EXPECT_EQ(int(APPEND_BOOL), 4);
  EXPECT_EQ(int(ACCESS_KEEP_ON_MISS), 4);
}

TEST(ScriptInstructions, ByteOrder)
{
  SDInstruction i(OP_CALL, 0xAA, -2, 0xBB, 0xCC);
  unsigned char b[8];
  memcpy(b, &i, 8);
  // Operand1 leads as four little-endian bytes, so -2 is FE FF FF FF, and the opcode follows at
  // offset 4. This order is the in-memory one, so the expectation fits little-endian hosts.
  const unsigned char expect[8] = {0xFE, 0xFF, 0xFF, 0xFF, 6, 0xAA, 0xBB, 0xCC};
  for (int k = 0; k < 8; k++)
    EXPECT_EQ(b[k], expect[k]) << k;
  SDInstruction li(OP_LOAD_INT, 1, -1);
  EXPECT_EQ(SDInteger(li.operand1), -1) << "operand1 widens signed";
}

namespace
{
// Reads back one disassembled line.
bool assemble(const std::string &line, SDInstruction &out)
{
  std::istringstream in(line);
  std::string name;
  long a0, a1, a2, a3;
  if (!(in >> name >> a0 >> a1 >> a2 >> a3))
    return false;
  int op = SDOpcodeByName(name.c_str());
  // An opcode without a name is listed as OP_ and its number, so for "OP_64" the lookup gives -1
  // and the digits from position 3 yield 64. Text without digits there makes std::stoi throw.
  if (op < 0)
  {
    if (name.rfind("OP_", 0) != 0)
      return false;
    op = std::stoi(name.substr(3));
  }
  out = SDInstruction(SDOpcode(op), a0, a1, a2, a3);
  return true;
}
} // namespace

TEST(ScriptInstructions, DisassembleAndReassembleRoundTrip)
{
  // a hand-assembled function: count down from 3, then return
  std::vector<SDInstruction> code = {
    SDInstruction(OP_SOURCE_LINE, 0, 1),
    SDInstruction(OP_LOAD_INT, 1, 3),
    SDInstruction(OP_LOAD_INT, 2, 0),
    SDInstruction(OP_COMPARE_JUMP, 2, 2, 1, CMP_GREATER),
    SDInstruction(OP_INCREMENT_LOCAL, 1, 1, 0, uint8_t(-1)),
    SDInstruction(OP_JUMP, 0, -3),
    SDInstruction(OP_LOAD_FLOAT, 3, 0x3FC00000),
    SDInstruction(OP_ARRAY_APPEND, 4, 5, APPEND_BOOL),
    SDInstruction(OP_COMPOUND_ARITH, 5, (2 << 16) + 3, 4, '+'),
    SDInstruction(OP_RETURN, 1, 1),
    SDInstruction(SDOpcode(64), 1, 2, 3, 4),
    SDInstruction(SDOpcode(255), 255, INT32_MIN, 255, 255),
  };
  std::string listing;
  for (const SDInstruction &i : code)
  {
    char buf[96];
    SDDisassemble(i, buf, sizeof(buf));
    listing += buf;
    listing += '\n';
  }
  // Operands are listed in constructor order, with enum values as plain numbers; CMP_GREATER is
  // the final 0.
  EXPECT_NE(listing.find("OP_COMPARE_JUMP 2 2 1 0\n"), std::string::npos);
  EXPECT_NE(listing.find("OP_JUMP 0 -3 0 0\n"), std::string::npos);
  EXPECT_NE(listing.find("OP_64 1 2 3 4\n"), std::string::npos);

  std::istringstream in(listing);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line))
  {
    SDInstruction back;
    ASSERT_TRUE(assemble(line, back)) << line;
    ASSERT_LT(n, code.size());
    EXPECT_EQ(memcmp(&back, &code[n], 8), 0) << line;
    n++;
  }
  EXPECT_EQ(n, code.size());

  // The full line has 23 characters. Eight bytes hold 7 of them and the terminator, and the return
  // value is the length written, not the length needed as with snprintf.
  char small[8];
  int len = SDDisassemble(code[3], small, sizeof(small));
  EXPECT_EQ(len, 7);
  EXPECT_EQ(strlen(small), 7u);
}
