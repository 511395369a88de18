#pragma once

// Interface of a sampling profiler that this build does not include: every call does nothing.

#include <baseUtil/vestaString.h>
#include <stdint.h>

namespace microprofile
{
typedef uint64_t Token;
typedef int TokenType;

void init();
void shutdown();
Token get_token(const char *group, const char *name, uint32_t color, TokenType type);
uint64_t enter(Token token, TokenType type);
void leave(Token token, uint64_t tick, TokenType type);
void flip();
void enable_gpu();
void disable_gpu();
String dump_html();
} // namespace microprofile
