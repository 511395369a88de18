#pragma once

// Base of the engine's exceptions (stream and script errors): a code, a static message text and the
// call stack of the place where the exception was built. Only the destructor is virtual.
class VestaException
{
public:
  static constexpr int STACK_SLOTS = 32;

  int excCode;
  const char *excDesc; // static text, never formatted
  void *stack[STACK_SLOTS];

  VestaException(int code, const char *desc);
  virtual ~VestaException() {}

  int code() const { return excCode; }
  const char *desc() const { return excDesc ? excDesc : ""; }
};
