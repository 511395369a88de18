#pragma once

// Local code page case tables and the case-insensitive comparisons built on them.
// Only bytes 1..127 are folded; bytes above 127 map to themselves.

#ifdef __cplusplus
extern "C"
{
#endif

// Fills the upper/lower case tables from the C locale current at the call.
// Until it runs every byte maps to 0, so call it once at start-up.
void vd_init_local_conv();

int vd_charupr(int c);
int vd_charlwr(int c);

char *vd_strupr(char *s);
char *vd_strlwr(char *s);

int vd_stricmp(const char *a, const char *b);
int vd_strnicmp(const char *a, const char *b, int n);
int vd_memicmp(const void *a, const void *b, int n);

#ifdef __cplusplus
}
#endif
