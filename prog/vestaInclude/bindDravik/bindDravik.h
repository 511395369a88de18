#pragma once
// The engine's script host: the calling thread's script machine, script files run on it and the list of
// files that have run, code strings, and the print function that sends script output to the log.

#include <baseUtil/tab.h>
#include <sdplus/sdoradivObject.h>
#include <sdplus/sdoradivVM.h>

class SdModules;

namespace binddravik
{
void init_vm(unsigned flags = 0);
HSDORADIVVM get_vm();
void close_vm(bool flag = true);

// Opens (trying name, then name + ".nut"), compiles and runs a script file with the root table as `this`.
bool run_script(const char *name);
void include_once(const char *name);
void set_include_path(const char *path);
// The names of the files that ran, in order; the texts stay owned by the list.
void get_run_files(Tab<const char *> &files);
// Null on success, else the error text (owned by the machine).
const char *exec_script_code(const char *code, SdoradivObject *result = nullptr, SdoradivObject *thisObj = nullptr);

void script_print_func(HSDORADIVVM v, const SDChar *fmt, ...) __attribute__((format(printf, 2, 3)));

// Hot reload. Every 1.3 s of accumulated dt the run files whose modification time or size changed run again;
// then each registered function handle gets the new function found under its old path from the root table,
// and each registered instance moves to the new class found under its class's path. True when a file ran.
bool check_changed_script_files(float dt);
// The handle must hold a script function reachable from the root table; unregister it before it goes.
void register_reloadable_function(SdoradivObject *func);
void unregister_reloadable_function(SdoradivObject *func);
// The record must hold an instance with a reference of its own (reference table, as SdoradivObject keeps
// one); a reload may replace the instance in it by a rebuilt one when the new class has more fields.
void register_reloadable_class_instance(SDObject *inst);
void unregister_reloadable_class_instance(SDObject *inst);

// The table "vesta" (script files, log, fatal errors, assertions, call stacks, the clock) and the root
// functions for file searches, templates and variable traces.
void register_vesta_basic_api();

// "loc" in the root table and the text look-ups in the table "vesta".
void register_vesta_localization_api(HSDORADIVVM v);
// The same look-ups and doesLocTextExist as the native module "vesta.localize" of the manager's VM.
void register_vesta_localization_module(SdModules *module_mgr);

// Point2, Point3, Color3, Color4, TMatrix, BSphere3, BezierSpline and BBox2 as script classes, and the
// functions of the table "math" (angles, random numbers, rotation and colour matrices).
void register_math_classes();

// The script class "DataBlock" and the root function datablock_set_root.
void register_data_block();

// The state of the scripts' own random generator, shared by every machine of the process.
extern uint32_t script_rnd_seed;

// When set, receives the errors of run_script in place of the fatal error.
extern void (*sdoradiv_error_handler)(SdoradivError err);
} // namespace binddravik
