/*
 * Thin layer over the POSIX dlopen calls, where a null handle or symbol name gives null or false
 * without reaching them.
 */
#include <osApiWrappers/dynLib.h>

#include <dlfcn.h>

void *os_dll_load(const char *path) { return dlopen(path, RTLD_LAZY); }

void *os_dll_get_symbol(void *handle, const char *name) { return (handle && name) ? dlsym(handle, name) : nullptr; }

bool os_dll_close(void *handle) { return handle && dlclose(handle) == 0; }

const char *os_dll_get_last_error_str() { return dlerror(); }
