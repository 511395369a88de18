// Engine key codes (PC set-1 scan codes, extended keys with bit 7) for X key codes, and their names.
#include "kbdDevice.h"

#include <kernel/vestaAssert.h>

#include <stdio.h>
#include <string.h>
#include <vector>

uint8_t unix_hid_key_to_scancode[256];
uint8_t unix_hid_scancode_to_key[256];

namespace HumanInput
{
const char *key_name[256];
uint8_t key_to_shift_bit[256];

namespace
{
struct KeyRow
{
  int id;     // X key code
  int hid_id; // engine key code
  const char *name;
};

// Hot keys and access keys store engine codes: rows keep their order, as a duplicate is reported by row.
const KeyRow kbdMappedNames[] = {
  {9, 0x01, "Esc"}, {0, 0xFF, "Section-\u00a7"},
  {10, 2, "1"}, {11, 3, "2"}, {12, 4, "3"}, {13, 5, "4"}, {14, 6, "5"}, {15, 7, "6"}, {16, 8, "7"}, {17, 9, "8"},
  {18, 10, "9"}, {19, 11, "0"}, {20, 12, "-"}, {21, 13, "="}, {22, 14, "BackSpace"}, {23, 15, "Tab"}, {24, 16, "Q"},
  {25, 17, "W"}, {26, 18, "E"}, {27, 19, "R"}, {28, 20, "T"}, {29, 21, "Y"}, {30, 22, "U"}, {31, 23, "I"},
  {32, 24, "O"}, {33, 25, "P"}, {34, 26, "["}, {35, 27, "]"}, {36, 28, "Enter"}, {37, 29, "L.Ctrl"}, {38, 30, "A"},
  {39, 31, "S"}, {40, 32, "D"}, {41, 33, "F"}, {42, 34, "G"}, {43, 35, "H"}, {44, 36, "J"}, {45, 37, "K"},
  {46, 38, "L"}, {47, 39, ";"}, {48, 40, "'"}, {49, 41, "~"}, {50, 42, "L.Shift"}, {51, 43, "\\"}, {52, 44, "Z"},
  {53, 45, "X"}, {54, 46, "C"}, {55, 47, "V"}, {56, 48, "B"}, {57, 49, "N"}, {58, 50, "M"}, {59, 51, ","},
  {60, 52, "."}, {61, 53, "/"}, {62, 54, "R.Shift"}, {63, 55, "*"}, {64, 56, "L.Alt"}, {65, 57, "Space"},
  {66, 58, "CapsLock"}, {67, 59, "F1"}, {68, 60, "F2"}, {69, 61, "F3"}, {70, 62, "F4"}, {71, 63, "F5"},
  {72, 64, "F6"}, {73, 65, "F7"}, {74, 66, "F8"}, {75, 67, "F9"}, {76, 68, "F10"}, {77, 69, "NumLock"},
  {78, 70, "ScrLock"}, {79, 71, "Num7"}, {80, 72, "Num8"}, {81, 73, "Num9"}, {82, 74, "Num-"}, {83, 75, "Num4"},
  {84, 76, "Num5"}, {85, 77, "Num6"}, {86, 78, "Num+"}, {87, 79, "Num1"}, {88, 80, "Num2"}, {89, 81, "Num3"},
  {90, 82, "Num0"}, {91, 83, "Num."}, {95, 87, "F11"}, {96, 88, "F12"},
  {104, 0x9C, "NumEnter"}, {105, 0x9D, "R.Ctrl"}, {106, 0xB5, "Num/"}, {107, 0xB7, "SysRq"}, {108, 0xB8, "R.Alt"},
  {127, 0xC5, "Pause"}, {110, 0xC7, "Home"}, {111, 0xC8, "Up"}, {112, 0xC9, "PageUp"}, {113, 0xCB, "Left"},
  {114, 0xCD, "Right"}, {115, 0xCF, "End"}, {116, 0xD0, "Down"}, {117, 0xD1, "PageDown"}, {118, 0xD2, "Insert"},
  {119, 0xD3, "Delete"}, {133, 0xDB, "L.Cmd"}, {134, 0xDC, "R.Cmd"}, {135, 0xDD, "AppMenu"},
};
static_assert(sizeof(kbdMappedNames) / sizeof(kbdMappedNames[0]) == 105);

// All names, each zero-terminated; key_name points into it.
std::vector<char> keyNames;
} // namespace

void init_key_to_shift_bit()
{
  memset(key_to_shift_bit, 31, sizeof(key_to_shift_bit));
  key_to_shift_bit[0x2A] = 0;
  key_to_shift_bit[0x36] = 1;
  key_to_shift_bit[0x1D] = 2;
  key_to_shift_bit[0x9D] = 3;
  key_to_shift_bit[0x38] = 4;
  key_to_shift_bit[0xB8] = 5;
}

void build_key_tables()
{
  memset(unix_hid_key_to_scancode, 0, sizeof(unix_hid_key_to_scancode));
  memset(unix_hid_scancode_to_key, 0, sizeof(unix_hid_scancode_to_key));
  const int rows = int(sizeof(kbdMappedNames) / sizeof(kbdMappedNames[0]));
  for (int j = 0; j < rows; j++)
  {
    VES_ASSERTF(unix_hid_key_to_scancode[kbdMappedNames[j].id]==0 && unix_hid_scancode_to_key[kbdMappedNames[j].hid_id]==0,
      "%d: already inited (%d,%d)", j, unix_hid_key_to_scancode[kbdMappedNames[j].id],
      unix_hid_scancode_to_key[kbdMappedNames[j].hid_id]);
    unix_hid_key_to_scancode[kbdMappedNames[j].id] = uint8_t(kbdMappedNames[j].hid_id);
    unix_hid_scancode_to_key[kbdMappedNames[j].hid_id] = uint8_t(kbdMappedNames[j].id);
  }
  // A 0 entry counts as free in both maps: the row for X key code 0 reserves nothing.
  for (int i = 1; i < 256; i++)
    if (!unix_hid_key_to_scancode[i] && !unix_hid_scancode_to_key[i])
      unix_hid_key_to_scancode[i] = unix_hid_scancode_to_key[i] = uint8_t(i);
  int j = 0;
  for (int i = 1; i < 256; i++)
  {
    if (unix_hid_key_to_scancode[i])
      continue;
    while (j < 256 && unix_hid_scancode_to_key[j])
      j++;
    if (j == 256)
      break;
    unix_hid_key_to_scancode[i] = uint8_t(j);
    unix_hid_scancode_to_key[j] = uint8_t(i);
  }

  std::vector<int> offsets(256);
  keyNames.clear();
  for (int code = 0; code < 256; code++)
  {
    const char *name = code == 1 ? "Esc" : nullptr;
    for (int r = 1; r < rows && !name; r++)
      if (kbdMappedNames[r].hid_id == code)
        name = kbdMappedNames[r].name;
    char generated[8];
    if (!name)
    {
      snprintf(generated, sizeof(generated), "K%03d", unix_hid_scancode_to_key[code]);
      name = generated;
    }
    offsets[code] = int(keyNames.size());
    keyNames.insert(keyNames.end(), name, name + strlen(name) + 1);
  }
  for (int code = 0; code < 256; code++)
    key_name[code] = keyNames[offsets[code]] ? &keyNames[offsets[code]] : nullptr;
}
} // namespace HumanInput
