#pragma once
// The standard libraries that the VM's facade registers into the root table.

#include <sdoradiv.h>

// Each adds its functions and constants to the table on top of the stack; the stack stays as it was.
SDInteger sdstd_register_mathlib(HSDORADIVVM v);
SDInteger sdstd_register_stringlib(HSDORADIVVM v);

// Formats the string at stack position nformatstringidx with the values after it; the text lives in
// the VM's scratch pad until its next use.
SDRESULT sdstd_format(HSDORADIVVM v, SDInteger nformatstringidx, SDInteger *outlen, SDChar **output);
// Pushes a string formatted from C arguments, or null on an encoding error.
void sdstd_pushstringf(HSDORADIVVM v, const SDChar *fmt, ...) __attribute__((format(printf, 2, 3)));
