// The CSV parsers and the header search on arbitrary bytes, through the table loaders.

#include <coreUtil/locTable.h>
#include <coreUtil/localize.h>
#include <ioSys/memIo.h>
#include <kernel/vestaAssert.h>
#include <kernel/vestaFatal.h>
#include <osApiWrappers/vestaLocalConv.h>

#include <stdint.h>
#include <stddef.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // Set up once per process, since the handlers are global.
  static bool once = [] {
    vd_init_local_conv();
    vgs_fatal_handler = [](const char *, const char *, const char *, int) { return false; };
    vgs_assertion_handler = nullptr;
    return true;
  }();
  (void)once;
  // The 1 MiB cap also keeps size within int for the casts below.
  if (size > (1 << 20))
    return 0;
  std::vector<char> buf(data, data + size); // exactly size bytes, so overreads are caught
  int len = (int)size;
  LocalizationTable::getColForLang(buf.data(), len, "English");
  MemGeneralLoadCB mem(buf.data(), len);
  load_localization_table_from_csv_V2(&mem, "German");
  load_localization_table_from_csv(&mem, 2);
  if (LocalizationTable *t = get_localization_table())
  {
    // One value column per language: the third language takes column 3, so column 2 is passed
    // over.
    int cols[] = {0, 1, 3};
    // An empty language list gets three names, to match the three entries of cols.
    if (t->langCount() == 0)
    {
      t->fullLangList.addNameId("A");
      t->fullLangList.addNameId("B");
      t->fullLangList.addNameId("C");
    }
    t->loadCsvV2Full(buf.data(), len, cols);
  }
  InPlaceMemLoadCB *s = localize_mem(&mem, (size & 1) != 0);
  delete s;
  // Each input has to start without a table, or keys left from the previous one would count as
  // duplicates.
  shutdown_localization();
  return 0;
}
