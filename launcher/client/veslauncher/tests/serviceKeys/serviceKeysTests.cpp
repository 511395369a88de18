// The optional service and torrent blocks of config.blk: what each block sets on the real downloader,
// what is logged, and that absent blocks or keys leave the defaults.
#include "app.h"

#include "src/nydLoader.h"

#include <vestaTest/logCapture.h>

#include <gtest/gtest.h>
#include <ioSys/dataBlock.h>
#include <nyload/nydLoader.h>
#include <nyvora2/nyvora2Session.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
DataBlock config_from(const char *text)
{
  // The function returns a value, so it can only use EXPECT: text that does not parse marks the
  // test as failed and the block is still returned.
  DataBlock b;
  EXPECT_TRUE(b.loadText(text, int(strlen(text)))) << text;
  return b;
}

// Joins the eight keys in a fixed order, with "-" for a key that was not read, so that absent and
// false stay distinct. A torrent block with lsd:b=no alone gives "-|-|-|-|-|0|-|-", where the
// sixth place is lsd.
std::string show(const app::ServiceKeys &k)
{
  auto s = [](const std::optional<std::string> &v) { return v ? *v : std::string("-"); };
  auto b = [](const std::optional<bool> &v) { return v ? (*v ? "1" : "0") : "-"; };
  return s(k.gameVersionUrl) + "|" + s(k.nypDownloadUrl) + "|" + s(k.nypVersionCheckUrl) + "|" + b(k.failback) + "|" + b(k.dht) +
         "|" + b(k.lsd) + "|" + b(k.portMapping) + "|" + (k.firstPort ? std::to_string(*k.firstPort) : "-");
}

// The downloader's switches and listen ports as it would make its session.
std::string downloader_state(const NydLoader &d)
{
  // Three digits for dht, lsd and port mapping, then the port range: everything off with firstPort
  // 41000 reads "000 41000-41009", ten ports counting the first.
  return std::string(d.dhtEnabled ? "1" : "0") + (d.lsdEnabled ? "1" : "0") + (d.portMapping ? "1" : "0") + " " +
         std::to_string(d.listenPortFirst) + "-" + std::to_string(d.listenPortLast);
}

// Owns one downloader and releases it through free(). Each row makes a new one, so settings
// applied by one row cannot show up in the next.
struct Downloader
{
  INyvora2Downloader *d = nyvora2_create_downloader();
  ~Downloader() { d->free(); }
  // The cast holds only because the factory's object is a NydLoader; it gives access to fields
  // that the interface lacks.
  NydLoader &loader() const { return *static_cast<NydLoader *>(d); }
};
} // namespace

// Reading and applying are checked apart. A port out of range is still read, so it appears in the
// keys, but it is dropped when applied: 65530 would need ports up to 65539, so the downloader
// keeps 27032-27042 and a line says why.
TEST(ServiceKeys, BlocksSetTheKeysTheyHoldAndLogEachOne)
{
  struct Row
  {
    const char *config;
    const char *keys;
    const char *downloader; // dht, lsd, port mapping, listen ports
    std::vector<std::string> log;
  } rows[] = {
    {"", "-|-|-|-|-|-|-|-", "111 27032-27042", {}},
    {"curCircuitSel:t=\"production\"\nother{ dht:b=no\n}", "-|-|-|-|-|-|-|-", "111 27032-27042", {}},
    {"services{}\ntorrent{}", "-|-|-|-|-|-|-|-", "111 27032-27042", {}},
    {"services{ gameVersionUrl:t=\"http://127.0.0.1:5/v\" nypDownloadUrl:t=\"http://127.0.0.1:5/n\""
     " nypVersionCheckUrl:t=\"http://127.0.0.1:5/c\" failback:b=no\n}",
      "http://127.0.0.1:5/v|http://127.0.0.1:5/n|http://127.0.0.1:5/c|0|-|-|-|-", "111 27032-27042",
      {"config.blk services/gameVersionUrl: http://127.0.0.1:5/v", "config.blk services/nypDownloadUrl: http://127.0.0.1:5/n",
        "config.blk services/nypVersionCheckUrl: http://127.0.0.1:5/c", "config.blk services/failback: no"}},
    {"torrent{ dht:b=no\nlsd:b=no\nportMapping:b=no\nfirstPort:i=41000\n}", "-|-|-|-|0|0|0|41000", "000 41000-41009",
      {"config.blk torrent/dht: no", "config.blk torrent/lsd: no", "config.blk torrent/portMapping: no",
        "config.blk torrent/firstPort: 41000"}},
    // One key alone changes only itself.
    {"torrent{ lsd:b=no\n}", "-|-|-|-|-|0|-|-", "101 27032-27042", {"config.blk torrent/lsd: no"}},
    {"services{ failback:b=yes\n}\ntorrent{ dht:b=yes\n}", "-|-|-|1|1|-|-|-", "111 27032-27042",
      {"config.blk services/failback: yes", "config.blk torrent/dht: yes"}},
    // A key of the wrong type is not read as its default.
    {"torrent{ dht:i=0\nfirstPort:t=\"41000\" }", "-|-|-|-|-|-|-|-", "111 27032-27042",
      {"config.blk torrent/dht has the wrong type, ignored", "config.blk torrent/firstPort has the wrong type, ignored"}},
    // Ten ports must fit below 65536.
    {"torrent{ firstPort:i=65530\n}", "-|-|-|-|-|-|-|65530", "111 27032-27042",
      {"config.blk torrent/firstPort: 65530 is not a port, ignored"}},
    {"torrent{ firstPort:i=0\n}", "-|-|-|-|-|-|-|0", "111 27032-27042", {"config.blk torrent/firstPort: 0 is not a port, ignored"}},
  };
  // One session serves all rows, as nothing is read back from it; the service keys are checked
  // through the log.
  INyvora2Session *session = nyvora2_create_session(nullptr);
  ASSERT_NE(session, nullptr);
  for (const Row &r : rows)
  {
    SCOPED_TRACE(r.config);
    // The capture starts before the keys are read, so lines from both reading and applying are
    // counted.
    LogCapture log;
    const DataBlock cfg = config_from(r.config);
    const app::ServiceKeys k = app::read_service_keys(cfg);
    EXPECT_EQ(show(k), r.keys);
    Downloader d;
    app::apply_service_keys(k, session, d.d);
    EXPECT_EQ(downloader_state(d.loader()), r.downloader);
    std::vector<std::string> lines;
    // Only lines that begin with "config.blk " are compared, so other debug output does not
    // matter, but the order of the remaining ones does.
    for (const std::string &l : log.texts(LOGLEVEL_DEBUG))
      if (l.rfind("config.blk ", 0) == 0)
        lines.push_back(l);
    EXPECT_EQ(lines, r.log);
  }
  session->free();
}

// Without a session the service keys have nowhere to go and are not logged as set, while the
// torrent keys still reach the downloader: dht:b=no turns "111" into "011".
TEST(ServiceKeys, WithoutASessionOnlyTheDownloaderIsSet)
{
  const DataBlock cfg = config_from("services{ gameVersionUrl:t=\"http://127.0.0.1:5/v\" }\ntorrent{ dht:b=no\n}");
  LogCapture log;
  Downloader d;
  app::apply_service_keys(app::read_service_keys(cfg), nullptr, d.d);
  EXPECT_EQ(downloader_state(d.loader()), "011 27032-27042");
  EXPECT_EQ(log.count("config.blk services/gameVersionUrl: http://127.0.0.1:5/v"), 0);
  EXPECT_EQ(log.count("config.blk torrent/dht: no"), 1);
  // With neither target the call just has to return; nothing else is checked.
  app::apply_service_keys(app::read_service_keys(cfg), nullptr, nullptr);
}
