/*
 * Keeps the profiler interface callable while measuring nothing: tokens and enter values are 0,
 * and the dump is a fixed message.
 */
#include <perfMon/microprofile.h>

namespace microprofile
{
void init() {}
void shutdown() {}
Token get_token(const char *, const char *, uint32_t, TokenType) { return 0; }
uint64_t enter(Token, TokenType) { return 0; }
void leave(Token, uint64_t, TokenType) {}
void flip() {}
void enable_gpu() {}
void disable_gpu() {}
String dump_html() { return String("Microprofiler disabled at compile time"); }
} // namespace microprofile
