#pragma once
// The calling thread's script machine as native code sees it: opening and closing it, compiling and
// running scripts, and making tables, arrays, user data, instances and named native functions.

#include <kernel/vestaException.h>
#include <sdoradiv.h>

class SdoradivObject;

// Thrown by the facade and the binding layer when a script operation fails. The text is not owned: it is
// a constant, or the machine's last-error string, which the default constructor leaves on the stack.
class SdoradivError : public VestaException
{
public:
  const SDChar *description;

  SdoradivError();
  explicit SdoradivError(const SDChar *text) : VestaException(1, text), description(text) {}
};

class SdoradivVM
{
public:
  // Flag of Init: leave out the math and string libraries.
  static constexpr unsigned NO_STD_LIBS = 8;

  // constant-initialised, so every user reads them directly without a thread-local wrapper
  static inline thread_local HSDORADIVVM _VM = nullptr;
  static inline thread_local SdoradivObject *_root = nullptr;
  static inline thread_local SdoradivObject *_nativeClassesTable = nullptr;

  static void Init(unsigned flags = 0);
  static void Shutdown(bool = true);
  static void Cleanup();
  static bool Update() { return true; }
  static void PrintFunc(HSDORADIVVM v, const SDChar *fmt, ...) __attribute__((format(printf, 2, 3)));

  static SdoradivObject *GetRootTable() { return _root; }
  static SdoradivObject *GetNativeClassesTable() { return _nativeClassesTable; }
  static void PushRootTable();

  static bool CompileBuffer(const SDChar *s, SdoradivObject &out, const SDChar *sourcename = "console_buffer");
  static bool RunScript(const SdoradivObject &closure, SdoradivObject &result, const SdoradivObject *thisObj = nullptr);

  static SdoradivObject CreateTable();
  static SdoradivObject CreateArray(int size);
  static SdoradivObject CreateUserData(int size);
  static SdoradivObject CreateInstance(const SdoradivObject &cls);
  static SdoradivObject CreateFunction(SDFUNCTION func);
  // Named forms: into the object the caller pushed, into the root table, into the target.
  static SdoradivObject CreateFunction(SDFUNCTION func, const SDChar *name, const SDChar *typeMask = nullptr);
  static SdoradivObject CreateFunctionGlobal(SDFUNCTION func, const SDChar *name, const SDChar *typeMask = nullptr);
  static SdoradivObject CreateFunction(const SdoradivObject &target, SDFUNCTION func, const SDChar *name,
    const SDChar *typeMask = nullptr);
};
