#!/usr/bin/env python3
# Writes the expected key maps and names, one "k2s X code", "s2k code X" and "name code text" line each,
# from the mapping rows and the two fill passes, for the key-table test to compare with its own dump.
import sys

rule_names = ("Esc 1 2 3 4 5 6 7 8 9 0 - = BackSpace Tab Q W E R T Y U I O P [ ] Enter L.Ctrl A S D F G H J K L ; ' ~ "
              "L.Shift \\ Z X C V B N M , . / R.Shift * L.Alt Space CapsLock F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 NumLock "
              "ScrLock Num7 Num8 Num9 Num- Num4 Num5 Num6 Num+ Num1 Num2 Num3 Num0 Num.").split() + ["F11", "F12"]
rule_codes = list(range(1, 84)) + [87, 88]
assert len(rule_names) == len(rule_codes) == 85
rule_rows = [(code + 8, code, name) for code, name in zip(rule_codes, rule_names)]
other_rows = [(104, 0x9C, "NumEnter"), (105, 0x9D, "R.Ctrl"), (106, 0xB5, "Num/"), (107, 0xB7, "SysRq"),
              (108, 0xB8, "R.Alt"), (127, 0xC5, "Pause"), (110, 0xC7, "Home"), (111, 0xC8, "Up"),
              (112, 0xC9, "PageUp"), (113, 0xCB, "Left"), (114, 0xCD, "Right"), (115, 0xCF, "End"),
              (116, 0xD0, "Down"), (117, 0xD1, "PageDown"), (118, 0xD2, "Insert"), (119, 0xD3, "Delete"),
              (133, 0xDB, "L.Cmd"), (134, 0xDC, "R.Cmd"), (135, 0xDD, "AppMenu")]
rows = [rule_rows[0], (0, 0xFF, "Section-\u00a7")] + rule_rows[1:] + other_rows
assert len(rows) == 105

k2s = [0] * 256
s2k = [0] * 256
for x, code, _ in rows:
    assert k2s[x] == 0 and s2k[code] == 0
    k2s[x] = code
    s2k[code] = x
for i in range(1, 256):
    if k2s[i] == 0 and s2k[i] == 0:
        k2s[i] = s2k[i] = i
for i in range(1, 256):
    if k2s[i] == 0:
        j = next(j for j in range(256) if s2k[j] == 0)
        k2s[i] = j
        s2k[j] = i

names = {code: name for _, code, name in rows[1:]}
names[1] = "Esc"
out = sys.stdout.buffer
for i in range(256):
    out.write(b"k2s %d %d\n" % (i, k2s[i]))
for i in range(256):
    out.write(b"s2k %d %d\n" % (i, s2k[i]))
for j in range(256):
    out.write(b"name %d " % j + names.get(j, "K%03d" % s2k[j]).encode() + b"\n")
