#pragma once

// Shared libraries loaded at run time; symbols are bound lazily.
void *os_dll_load(const char *path);
void *os_dll_get_symbol(void *handle, const char *name);
bool os_dll_close(void *handle);
// The dynamic loader's message for the last failure, or null.
const char *os_dll_get_last_error_str();
