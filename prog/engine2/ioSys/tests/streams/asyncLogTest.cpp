#include "streamTestUtil.h"
#include <ioSys/asyncWrite.h>
#include <kernel/vestaLog.h>
#include <kernel/vestaLogInternal.h>

// The log writes its files through asynchronous writers once this library is linked.
TEST(AsyncLog, LogFileGoesThroughWriter)
{
  ASSERT_NE(vgs_log_write_stream_backend, nullptr);
  static int opens;
  opens = 0;
  const LogWriteStreamBackend *real = vgs_log_write_stream_backend;
  static const LogWriteStreamBackend *realStatic;
  realStatic = real;
  static const LogWriteStreamBackend counting = {
    [](const char *p, int sz) {
      opens++;
      EXPECT_EQ(sz, 131072);
      void *w = realStatic->open(p, sz);
      EXPECT_NE(w, nullptr);
      return w;
    },
    [](void *o, const void *d, int n) { realStatic->write(o, d, n); },
    [](void *o) { realStatic->flush(o); },
    [](void *o) { realStatic->close(o); },
  };
  vgs_log_write_stream_backend = &counting;

  TempDir td;
  std::string name = td.path("game.log");
  start_classic_debug_system(name.c_str());
  debug("first line %d", 1);
  logerr("second %s", "line");
  flush_debug_file();
  std::string text = td.read("game.log");
  EXPECT_NE(text.find("first line 1"), std::string::npos) << text;
  EXPECT_NE(text.find("second line"), std::string::npos) << text;
  close_debug_files();
  EXPECT_EQ(opens, 1);
  start_classic_debug_system(nullptr);
  vgs_log_write_stream_backend = real;

  vesta_log_use_async_writer(false);
  EXPECT_EQ(vgs_log_write_stream_backend, nullptr);
  vesta_log_use_async_writer(true);
  EXPECT_EQ(vgs_log_write_stream_backend, real);
}

// The log's file backend refuses a link planted at the log's path.
TEST(AsyncLog, PlantedLinkAtTheLogIsNotFollowed)
{
  ASSERT_NE(vgs_log_write_stream_backend, nullptr);
  TempDir td;
  td.write("victim", "precious");
  std::string name = td.path("game.log");
  start_classic_debug_system(name.c_str());
  unlink(name.c_str());
  ASSERT_EQ(symlink(td.path("victim").c_str(), name.c_str()), 0);
  debug("secret line");
  flush_debug_file();
  EXPECT_EQ(td.read("victim"), "precious");
  close_debug_files();
  start_classic_debug_system(nullptr);
}
