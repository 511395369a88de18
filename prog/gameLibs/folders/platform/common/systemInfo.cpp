/*
 * Supplies an empty system id, so callers get no identifier here.
 */
#include <folders/folders.h>

String systeminfo::get_system_id() { return String(); }
