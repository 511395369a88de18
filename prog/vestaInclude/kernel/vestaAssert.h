#pragma once

#include <baseUtil/vestaSafeArg.h>

// Called by every failed check; verify is true for checks whose expression is always evaluated.
// A true result stops the process at once; no handler means the failure is ignored.
typedef bool (*vgs_assertion_handler_t)(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const VestaSafeArg *args, int nargs);
extern vgs_assertion_handler_t vgs_assertion_handler;

// Formats the standard report and raises the fatal error; returns false when the fatal path returns.
bool default_assertion_handler(bool verify, const char *file, int line, const char *func, const char *cond, const char *fmt,
  const VestaSafeArg *args, int nargs);

template <class... A>
inline bool vesta_assert_failed(bool verify, const char *file, int line, const char *func, const char *cond, const char *fmt,
  const A &...a)
{
  vgs_assertion_handler_t h = vgs_assertion_handler;
  if (!h)
    return false;
  return vesta_with_safe_args([&](const VestaSafeArg *args, int n) { return h(verify, file, line, func, cond, fmt, args, n); },
    a...);
}

// Stop that the crash handler records as an abnormal end.
#define VES_DEBUG_BREAK() __builtin_trap()

#define VES_CHECK_IMPL_(verify, expr, fmt, ...)                                                                   \
  do                                                                                                              \
  {                                                                                                               \
    if (__builtin_expect(!(expr), 0) &&                                                                           \
        vesta_assert_failed(verify, __FILE__, __LINE__, __func__, #expr, fmt __VA_OPT__(, ) __VA_ARGS__))          \
      VES_DEBUG_BREAK();                                                                                          \
  } while (0)

// Plain checks ("assert") and checks whose expression is always evaluated ("verify"); both are on in every build.
#define VES_ASSERT(expr)            VES_CHECK_IMPL_(false, expr, nullptr)
#define VES_ASSERTF(expr, fmt, ...) VES_CHECK_IMPL_(false, expr, fmt __VA_OPT__(, ) __VA_ARGS__)
#define VES_VERIFY(expr)            VES_CHECK_IMPL_(true, expr, nullptr)
#define VES_VERIFYF(expr, fmt, ...) VES_CHECK_IMPL_(true, expr, fmt __VA_OPT__(, ) __VA_ARGS__)
// Unconditional failure with a message (condition text "0").
#define VES_ASSERT_FAIL(fmt, ...) VES_CHECK_IMPL_(false, 0, fmt __VA_OPT__(, ) __VA_ARGS__)

// Check, and leave the function (or loop) when it fails and the handler lets the caller go on.
#define VES_ASSERT_RETURN(expr, ...)                                                  \
  do                                                                                  \
  {                                                                                   \
    if (__builtin_expect(!(expr), 0))                                                 \
    {                                                                                 \
      if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, #expr, nullptr))   \
        VES_DEBUG_BREAK();                                                            \
      return __VA_ARGS__;                                                             \
    }                                                                                 \
  } while (0)
#define VES_ASSERTF_RETURN(expr, ret, fmt, ...)                               \
  do                                                                          \
  {                                                                           \
    if (__builtin_expect(!(expr), 0))                                         \
    {                                                                         \
      if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, #expr, fmt __VA_OPT__(, ) __VA_ARGS__)) \
        VES_DEBUG_BREAK();                                                    \
      return ret;                                                             \
    }                                                                         \
  } while (0)
#define VES_ASSERT_CONTINUE(expr) \
  if (__builtin_expect(!(expr), 0)) \
  {                                 \
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, #expr, nullptr)) \
      VES_DEBUG_BREAK();            \
    continue;                       \
  }
#define VES_ASSERT_BREAK(expr) \
  if (__builtin_expect(!(expr), 0)) \
  {                                 \
    if (vesta_assert_failed(false, __FILE__, __LINE__, __func__, #expr, nullptr)) \
      VES_DEBUG_BREAK();            \
    break;                          \
  }
