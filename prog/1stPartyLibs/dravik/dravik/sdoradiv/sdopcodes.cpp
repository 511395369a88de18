/*
 * Turns opcode numbers into names and back and prints an instruction as text, with names
 * stringized from the same list that defines the enum.
 */
#include "sdopcodes.h"

#include <stdio.h>
#include <string.h>

static const char *const opnames[SD_OPCODE_COUNT] = {
#define SD_OPCODE_NAME(name, code) #name,
  SD_OPCODES(SD_OPCODE_NAME)
#undef SD_OPCODE_NAME
};

const char *SDOpcodeName(unsigned op) { return op < SD_OPCODE_COUNT ? opnames[op] : nullptr; }

int SDOpcodeByName(const char *name)
{
  for (int i = 0; i < SD_OPCODE_COUNT; i++)
    if (!strcmp(opnames[i], name))
      return i;
  return -1;
}

int SDDisassemble(const SDInstruction &i, char *buf, int bufsize)
{
  const char *n = SDOpcodeName(i.op);
  int len = n ? snprintf(buf, size_t(bufsize), "%s %u %d %u %u", n, i.operand0, i.operand1, i.operand2, i.operand3)
              : snprintf(buf, size_t(bufsize), "OP_%u %u %d %u %u", i.op, i.operand0, i.operand1, i.operand2, i.operand3);
  // snprintf returns the untruncated length, so 25 characters for a 16-byte buffer are reported as
  // 15.
  return len < bufsize ? len : bufsize - 1;
}
