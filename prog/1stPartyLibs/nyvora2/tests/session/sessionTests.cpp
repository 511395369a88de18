#include "sessionFixture.h"
#include <chrono>
#include <deque>
#include <curl/curl.h>
#include <thread>

// ---- options and state

TEST_F(Session, StringOptionsReplaceAndRestoreTheirFieldsWithALogLine)
{
  const struct
  {
    Nyvora2SessionOptions id;
    std::string NySession::*field;
    const char *line;
    const char *def;
  } rows[] = {
    {NYVORA2_OPT_LOGIN_URL, &NySession::loginUrl, "Overrided login URL: %s", "https://login.nyvora.net/login.php"},
    {NYVORA2_OPT_TOKEN_LOGIN_URL, &NySession::tokenLoginUrl, "Overrided token login URL: %s",
      "https://login.nyvora.net/login_token.php"},
    {NYVORA2_OPT_PSN_LOGIN_URL, &NySession::psnLoginUrl, "Overrided PSN login URL: %s",
      "https://login.nyvora.net/login_psn.php"},
    {NYVORA2_OPT_NYP_DOWNLOAD_URL, &NySession::nypDownloadUrl, "Overrided .nyp download URL: %s",
      "https://nypmaster.nyvora.net/nyitem/get_nyp.php"},
    {NYVORA2_OPT_USER_STOKEN_URL, &NySession::userStokenUrl, "Overrided short token URL: %s",
      "https://api.nyvora.net/user_stoken.php"},
    {NYVORA2_OPT_STOKEN_LOGIN_URL, &NySession::stokenLoginUrl, "Overrided short token login URL: %s",
      "https://api.nyvora.net/login_stoken.php"},
    {NYVORA2_OPT_TAG_USER_URL, &NySession::tagUserUrl, "Overrided tag user URL: %s", "https://login.nyvora.net/tag.php"},
    {NYVORA2_OPT_STEAM_LOGIN_URL, &NySession::steamLoginUrl, "Overrided Steam login URL: %s",
      "https://login.nyvora.net/login_steam.php"},
    {NYVORA2_OPT_STEAM_LINK_URL, &NySession::steamLinkUrl, "Overrided Steam link URL: %s",
      "https://login.nyvora.net/steam_link.php"},
    {NYVORA2_OPT_ORCHID_BUY_GOLD_URL, &NySession::orchidBuyGoldUrl, "Overrided Orchid purchase gold URL: %s", ""},
    {NYVORA2_OPT_ORCHID_PAYMENT_CONF_URL, &NySession::orchidPaymentConfUrl, "Overrided Orchid payment conf URL: %s",
      ""},
    {NYVORA2_OPT_PXL_LOGIN_URL, &NySession::pxlLoginUrl, "Overrided PXL login URL: %s",
      "https://login.nyvora.net/login_pxl.php"},
    {NYVORA2_OPT_NYP_VERSION_CHECK_URL, &NySession::nypVersionCheckUrl, "Overrided .nyp version check URL: %s",
      "https://nypmaster.nyvora.net/nyitem/get_version_nyp.php"},
    {NYVORA2_OPT_TWO_STEP_CODE_URL, &NySession::twoStepCodeUrl, "Overrided two step code URL: %s",
      "https://login.nyvora.net/api/auth/requestTwoStep"},
    {NYVORA2_OPT_SSO_STOKEN_LOGIN_URL, &NySession::ssoStokenLoginUrl, "Overrided SSO short token login URL: %s",
      "https://sso.nyvora.net/sso/LoginByStoken"},
    {NYVORA2_OPT_FAILBACK_IP, &NySession::failbackAddress, "Overrided failback IP: %s", "198.51.100.10"},
    {NYVORA2_OPT_NYPMASTER_FAILBACK_IP, &NySession::nypmasterFailbackAddress, "Overrided nypmaster failback IP: %s",
      "198.51.100.20"},
    {NYVORA2_OPT_GAME_VERSION_URL, &NySession::gameVersionUrl, "Overrided game version URL: %s",
      "https://nypmaster.nyvora.net/nyitem/get_version.php"},
  };
  auto line = [](const char *fmt, const std::string &v) {
    char buf[512];
    snprintf(buf, sizeof(buf), fmt, v.c_str());
    return std::string(buf);
  };
  for (const auto &r : rows)
  {
    log.clear();
    EXPECT_EQ(s->setOptionStringSync(r.id, "http://127.0.0.1:1/x"), NYVORA2_OK) << r.line;
    EXPECT_EQ(s->*r.field, "http://127.0.0.1:1/x");
    EXPECT_TRUE(log.has(line(r.line, "http://127.0.0.1:1/x"))) << r.line;
    for (const char *restore : {static_cast<const char *>(nullptr), ""})
    {
      s->setOptionStringSync(r.id, "http://127.0.0.1:1/x");
      log.clear();
      EXPECT_EQ(s->setOptionStringSync(r.id, restore), NYVORA2_OK);
      EXPECT_EQ(s->*r.field, r.def) << r.line;
      EXPECT_TRUE(log.has(line(r.line, r.def))) << r.line;
    }
  }
  log.clear();
  for (int id : {0, 1, 14, 15, 16, 18, 28, 29})
    EXPECT_EQ(s->setOptionStringSync(Nyvora2SessionOptions(id), "x"), NYVORA2_WRONG_ARGS) << id;
  EXPECT_TRUE(log.lines().empty());
  // Fixed defaults without an option.
  EXPECT_EQ(s->ssoShortTokenUrl, "https://sso.nyvora.net/en/sso/getShortToken");
  EXPECT_EQ(s->epicLoginUrl, "https://login.nyvora.net/login_epic.php");
  EXPECT_EQ(s->xboxLinkUrl, "https://login.nyvora.net/live_link.php");
}

TEST_F(Session, IntOptionsReachTheTransportAndTheSession)
{
  NyHttp *http = NyHttp::self();
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_CONNECT_TIMEOUT, 20), NYVORA2_OK);
  EXPECT_EQ(http->defaultConnectTimeoutSec, 20u);
  EXPECT_EQ(s->psnConnectTimeout, 20);
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_PSN_CONNECT_TIMEOUT, 7), NYVORA2_OK);
  EXPECT_EQ(http->defaultConnectTimeoutSec, 20u);
  EXPECT_EQ(s->psnConnectTimeout, 7);
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_TIMEOUT, 30), NYVORA2_OK);
  EXPECT_EQ(http->defaultTimeoutSec, 30u);
  EXPECT_EQ(s->psnTimeout, 30);
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_PSN_TIMEOUT, 9), NYVORA2_OK);
  EXPECT_EQ(http->defaultTimeoutSec, 30u);
  EXPECT_EQ(s->psnTimeout, 9);
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_VERBOSE, 3), NYVORA2_OK);
  EXPECT_TRUE(http->verbose);
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_FAILBACK, 0), NYVORA2_OK);
  EXPECT_FALSE(s->failbackEnabled);
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_NYPMASTER_FAILBACK, 0), NYVORA2_OK);
  EXPECT_FALSE(s->nypmasterFailbackEnabled);
  EXPECT_EQ(s->setOptionIntSync(NYVORA2_OPT_NYPMASTER_TIMEOUT, 44), NYVORA2_OK);
  EXPECT_EQ(NypmasterGetFile::defaultTimeoutSec.load(), 44u);
  NypmasterGetFile::defaultTimeoutSec = 0;
  http->verbose = false;
  for (int id : {0, 6, 14, 15, 17, 19, 29})
    EXPECT_EQ(s->setOptionIntSync(Nyvora2SessionOptions(id), 1), NYVORA2_WRONG_ARGS) << id;
}

TEST_F(Session, ListOptionsSetTheTransportListsOrChangeNothing)
{
  NyHttp *http = NyHttp::self();
  const char *three[] = {"*", "/a.pem", "host"};
  EXPECT_EQ(s->setOptionStringsSync(NYVORA2_OPT_CA_FILES, three, 3), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->setOptionStringsSync(NYVORA2_OPT_CA_FILES, nullptr, 2), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(http->caFiles["*"], NyPath(srv->file("ca.crt")));
  const char *pairs[] = {"svc.nytest", "/b.pem", "", "/c.pem", "late", "/d.pem"};
  EXPECT_EQ(s->setOptionStringsSync(NYVORA2_OPT_CA_FILES, pairs, 6), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(http->caFiles["svc.nytest"], NyPath("/b.pem")); // pairs before the bad one stay
  EXPECT_EQ(http->caFiles.count("late"), 0u);

  const char *dns[] = {"127.0.0.1:53", "127.0.0.9", "127.0.0.1:53"};
  EXPECT_EQ(s->setOptionStringsSync(NYVORA2_OPT_DNS_SERVERS, dns, 3), NYVORA2_OK);
  EXPECT_EQ(http->dnsServers, (std::set<std::string>{"127.0.0.1:53", "127.0.0.9"}));
  const char *bad[] = {"127.0.0.3", ""};
  EXPECT_EQ(s->setOptionStringsSync(NYVORA2_OPT_DNS_SERVERS, bad, 2), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(http->dnsServers.size(), 2u);
  EXPECT_EQ(s->setOptionStringsSync(NYVORA2_OPT_DNS_SERVERS, dns, 0), NYVORA2_OK);
  EXPECT_TRUE(http->dnsServers.empty());
  EXPECT_EQ(s->setOptionStringsSync(NYVORA2_OPT_LOGIN_URL, dns, 1), NYVORA2_WRONG_ARGS);
}

TEST_F(Session, UserStateAndTokenArithmetic)
{
  INyvora2String *t = s->getUserTokenSync();
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->string(), "");
  t->free();
  EXPECT_EQ(s->getStateSync(), 0);
  EXPECT_FALSE(s->isHasTwoStepRequest());

  int64_t before = time(nullptr);
  s->onLogin("me", "Nick", "42", "tok", "jwt", "a,b", "en", 3600);
  int64_t after = time(nullptr);
  EXPECT_EQ(s->getStateSync() & 1, 1);
  EXPECT_EQ(s->getUserTokenLifeTime(), 3600);
  EXPECT_GE(s->getUserTokenExpirationTime(), before + 3600);
  EXPECT_LE(s->getUserTokenExpirationTime(), after + 3600);
  t = s->getUserJwtSync();
  EXPECT_STREQ(t->string(), "jwt");
  t->free();
  s->onNewToken("tok2", 0);
  EXPECT_EQ(s->getUserTokenLifeTime(), 0);
  EXPECT_LE(s->getUserTokenExpirationTime(), int64_t(time(nullptr)));
  t = s->getUserTokenSync();
  EXPECT_STREQ(t->string(), "tok2");
  t->free();

  s->onTwoStepResponse("req", "", true, false, true);
  EXPECT_FALSE(s->isHasTwoStepRequest());
  EXPECT_TRUE(s->isHasHaldenPassTwoStepTypeSync());
  EXPECT_TRUE(s->isHasKXAssistantTwoStepTypeSync());
  EXPECT_FALSE(s->isHasEmailTwoStepTypeSync());
  s->onTwoStepResponse("req", "user", false, true, false);
  EXPECT_TRUE(s->isHasTwoStepRequest());
}

TEST_F(Session, StatusTablesOfTextAnswers)
{
  const struct
  {
    const char *body;
    Nyvora2Status st;
  } rows[] = {
    {"DONE", NYVORA2_OK},        {"ERRORx", NYVORA2_ERROR},   {"LOGINERROR", NYVORA2_LOGIN_ERROR},
    {"WRONG", NYVORA2_WRONG_ARGS}, {"EMPTY", NYVORA2_NO_ITEM}, {"ALREADY", NYVORA2_ALREADY},
    {"FORBIDDEN", NYVORA2_FORBIDDEN}, {"FROZEN", NYVORA2_FROZEN}, {"NOITEM\n", NYVORA2_NO_ITEM},
    {"done", Nyvora2Status(77)}, {"", Nyvora2Status(77)},     {"1.2.3", Nyvora2Status(77)},
  };
  for (const auto &r : rows)
  {
    std::vector<uint8_t> body(r.body, r.body + strlen(r.body));
    EXPECT_EQ(NySession::checkServerAnswer(body, Nyvora2Status(77)), r.st) << r.body;
  }
  EXPECT_EQ(NySession::FailbackAction::getFailbackUrl("/login.php", "10.0.0.1"), "https://10.0.0.1/login.php");
  EXPECT_EQ(NySession::FailbackAction::getFailbackUrl("login.php", "10.0.0.1:8443"), "https://10.0.0.1:8443/login.php");
}

// ---- versions

TEST_F(Session, VersionCheckComparesBytesWithTheInstalledManifest)
{
  const struct
  {
    const char *proj;
    Nyvora2Status st;
    bool newer;
  } rows[] = {
    {"game", NYVORA2_OK, false},
    {"trail", NYVORA2_OK, true},
    // No published version is no reason to fetch the manifest again.
    {"done", NYVORA2_OK, false},
    {"empty", NYVORA2_OK, false},
    {"noitem", NYVORA2_NO_ITEM, false},
    {"emptyword", NYVORA2_NO_ITEM, false},
    {"frozen", NYVORA2_FROZEN, false},
    {"error", NYVORA2_ERROR, false},
    {"wrong", NYVORA2_WRONG_ARGS, false},
  };
  for (const auto &r : rows)
  {
    NyFs::saveFile(NyPath(tmp.path(std::string(r.proj) + ".nyp")), std::string("d3:nypd7:version5:1.2.3ee"));
    bool newer = !r.newer;
    EXPECT_EQ(s->checkVersionSync(dir(), r.proj, &newer), r.st) << r.proj;
    if (r.st == NYVORA2_OK)
      EXPECT_EQ(newer, r.newer) << r.proj;
    else
      EXPECT_EQ(newer, !r.newer) << r.proj; // untouched
  }
  EXPECT_EQ(lastVersionQuery("plain"), "proj=wrong&tag=");
  bool newer = false;
  EXPECT_EQ(s->checkTagVersionSync(dir(), "trail", "beta", &newer), NYVORA2_OK);
  EXPECT_EQ(lastVersionQuery("plain"), "proj=trail&tag=beta");
}

TEST_F(Session, VersionOperationsCheckArgumentsAndTheInstalledManifest)
{
  int before = versionHits("plain");
  bool newer = false;
  INyvora2Binary *bin = nullptr;
  INyvora2String *str = nullptr;
  Nyvora2AsyncCall call{nullptr, nullptr};
  EXPECT_EQ(s->checkVersionSync(dir(), "absent", &newer), NYVORA2_NOT_FOUND);
  EXPECT_EQ(s->checkTagVersionSync(dir(), "absent", "t", &newer), NYVORA2_NOT_FOUND);
  EXPECT_EQ(s->getLocalVersionSync(dir(), "absent", &bin), NYVORA2_NOT_FOUND);
  EXPECT_EQ(s->checkVersionSync(dir(), "game", nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->checkVersionSync(nullptr, "game", &newer), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->checkVersionSync(dir(), "", &newer), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->checkTagVersionSync(dir(), "game", "", &newer), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->checkVersionAsync(dir(), "game", nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->getRemoteVersionSync("game", nullptr, nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->getRemoteVersionAsync(nullptr, nullptr, &call), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->getCurrentNypSync("", &bin), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->getTagCurrentNypSync("game", nullptr, &bin), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->getLocalVersionAsync(dir(), "game", nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(s->checkNewerNypNypSync(dir(), "game", nullptr, nullptr), NYVORA2_WRONG_ARGS);
  EXPECT_EQ(bin, nullptr);
  EXPECT_EQ(str, nullptr);
  EXPECT_EQ(versionHits("plain"), before);
}

TEST_F(Session, RemoteVersionSendsTheTagOnlyWhenGiven)
{
  INyvora2String *v = nullptr;
  ASSERT_EQ(s->getRemoteVersionSync("game", nullptr, &v), NYVORA2_OK);
  EXPECT_STREQ(v->string(), "1.2.3");
  v->free();
  EXPECT_EQ(lastVersionQuery("plain"), "proj=game");
  v = nullptr;
  ASSERT_EQ(s->getRemoteVersionSync("trail", "beta", &v), NYVORA2_OK);
  EXPECT_EQ(std::string(v->string(), v->length()), "1.2.3\n");
  v->free();
  EXPECT_EQ(lastVersionQuery("plain"), "proj=trail&tag=beta");
  for (const char *empty : {"done", "empty"})
  {
    v = nullptr;
    ASSERT_EQ(s->getRemoteVersionSync(empty, "", &v), NYVORA2_OK) << empty;
    EXPECT_EQ(v->length(), 0u);
    v->free();
  }
  v = nullptr;
  EXPECT_EQ(s->getRemoteVersionSync("frozen", "", &v), NYVORA2_FROZEN);
  EXPECT_EQ(v, nullptr);
}

TEST_F(Session, LocalVersionIsReadFromTheManifest)
{
  const struct
  {
    const char *name, *content;
    Nyvora2Status st;
    const char *version;
  } rows[] = {
    {"text", "d3:nypd7:version5:1.2.3ee", NYVORA2_OK, "1.2.3"},
    {"int", "d3:nypd7:versioni42eee", NYVORA2_OK, "42"},
    {"nonyp", "d7:version3:1.0e", NYVORA2_NOT_FOUND, nullptr},
    {"broken", "d3:nypd7:version5:1.2", NYVORA2_NOT_FOUND, nullptr},
    {"empty", "", NYVORA2_NOT_FOUND, nullptr},
  };
  for (const auto &r : rows)
  {
    NyFs::saveFile(NyPath(tmp.path(std::string(r.name) + ".nyp")), std::string(r.content));
    INyvora2Binary *b = nullptr;
    EXPECT_EQ(s->getLocalVersionSync(dir(), r.name, &b), r.st) << r.name;
    if (r.version)
    {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(bytes(b), r.version);
      b->free();
    }
    else
      EXPECT_EQ(b, nullptr);
  }
  // No request: the callback runs on this thread before the call returns.
  Results res;
  Nyvora2AsyncCall call{&res, nullptr};
  ASSERT_EQ(s->getLocalVersionAsync(dir(), "game", &call), NYVORA2_OK);
  EXPECT_EQ(res.calls, 1);
  EXPECT_EQ(res.thread, std::this_thread::get_id());
  EXPECT_EQ(res.msg, NYVORA2_MSG_LOCAL_VERSION);
  EXPECT_EQ(res.handle, call.handle);
  ASSERT_NE(res.result, nullptr);
  auto *b = const_cast<INyvora2Binary *>(static_cast<const INyvora2Binary *>(res.result));
  EXPECT_EQ(bytes(b), "1.2.3");
  b->free();
}

// The installed version is what the manifest says at each call: rewritten in place with the same size,
// replaced by another file, emptied, removed.
TEST_F(Session, LocalVersionFollowsEveryChangeOfTheManifest)
{
  const NyPath nyp(tmp.path("game.nyp"));
  auto version = [&]() {
    INyvora2Binary *b = nullptr;
    const Nyvora2Status st = s->getLocalVersionSync(dir(), "game", &b);
    std::string v = st == NYVORA2_OK && b ? bytes(b) : "<" + std::to_string(int(st)) + ">";
    if (b)
      b->free();
    return v;
  };
  ASSERT_TRUE(NyFs::saveFile(nyp, std::string("d3:nypd7:version5:1.0.1ee")));
  EXPECT_EQ(version(), "1.0.1");
  EXPECT_EQ(version(), "1.0.1");
  // The same size, at once.
  FILE *f = fopen(nyp.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, 22, SEEK_SET), 0);
  fputc('2', f);
  fclose(f);
  EXPECT_EQ(version(), "1.0.2");
  const std::string other = tmp.path("other.nyp");
  ASSERT_TRUE(NyFs::saveFile(NyPath(other), std::string("d3:nypd7:version5:1.0.3ee")));
  ASSERT_EQ(rename(other.c_str(), nyp.c_str()), 0);
  EXPECT_EQ(version(), "1.0.3");
  ASSERT_TRUE(NyFs::saveFile(nyp, std::string()));
  EXPECT_EQ(version(), "<" + std::to_string(int(NYVORA2_NOT_FOUND)) + ">");
  ASSERT_TRUE(NyFs::saveFile(nyp, std::string("d3:nypd7:version3:2.0ee")));
  EXPECT_EQ(version(), "2.0");
  ASSERT_EQ(remove(nyp.c_str()), 0);
  EXPECT_EQ(version(), "<" + std::to_string(int(NYVORA2_NOT_FOUND)) + ">");
}

// ---- manifests through the master

TEST_F(Session, CurrentManifestComesVerifiedFromTheMaster)
{
  s->setOptionStringSync(NYVORA2_OPT_NYP_DOWNLOAD_URL, master("good-session").c_str());
  INyvora2Binary *b = nullptr;
  ASSERT_EQ(s->getCurrentNypSync("game", &b), NYVORA2_OK);
  EXPECT_EQ(bytes(b), fileBody());
  b->free();
  b = nullptr;
  ASSERT_EQ(s->getTagCurrentNypSync("game", "beta", &b), NYVORA2_OK);
  b->free();
  auto q = srv->masterQueries("good-session");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], "consist=1&proj=game&tag=");
  EXPECT_EQ(q[1], "consist=1&proj=game&tag=beta");

  // The master's hash in capitals is the same hash.
  s->setOptionStringSync(NYVORA2_OPT_NYP_DOWNLOAD_URL, master("upper").c_str());
  b = nullptr;
  ASSERT_EQ(s->getCurrentNypSync("game", &b), NYVORA2_OK);
  b->free();

  const struct
  {
    const char *scenario;
    Nyvora2Status st;
  } rows[] = {
    {"noitem", NYVORA2_NO_ITEM},
    {"done", NYVORA2_OK},          // no result
    {"noitemfile", NYVORA2_NO_ITEM}, // a file that reads as a text answer
    {"emptyfile", NYVORA2_ERROR},
    {"oneline", NYVORA2_ERROR}, // unusable answer, also at the failback
  };
  for (const auto &r : rows)
  {
    s->setOptionStringSync(NYVORA2_OPT_NYP_DOWNLOAD_URL, master(r.scenario).c_str());
    b = nullptr;
    EXPECT_EQ(s->getCurrentNypSync("game", &b), r.st) << r.scenario;
    EXPECT_EQ(b, nullptr) << r.scenario;
  }
}

TEST_F(Session, NewerManifestCheckSendsTheInstalledVersion)
{
  s->setOptionStringSync(NYVORA2_OPT_NYP_VERSION_CHECK_URL, master("good-newer").c_str());
  INyvora2Binary *b = nullptr;
  ASSERT_EQ(s->checkNewerNypNypSync(dir(), "game", nullptr, &b), NYVORA2_OK);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(bytes(b), fileBody());
  b->free();
  b = nullptr;
  ASSERT_EQ(s->checkNewerNypNypSync(dir(), "absent", "beta", &b), NYVORA2_OK);
  b->free();
  auto q = srv->masterQueries("good-newer");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0], "proj=game&tag=&ver=1%2e2%2e3");
  EXPECT_EQ(q[1], "proj=absent&tag=beta&ver=");

  s->setOptionStringSync(NYVORA2_OPT_NYP_VERSION_CHECK_URL, master("done").c_str());
  b = nullptr;
  EXPECT_EQ(s->checkNewerNypNypSync(dir(), "game", nullptr, &b), NYVORA2_OK);
  EXPECT_EQ(b, nullptr); // nothing newer
  // Without a descriptor the Async form runs to its end.
  s->setOptionStringSync(NYVORA2_OPT_NYP_VERSION_CHECK_URL, master("noitem").c_str());
  EXPECT_EQ(s->checkNewerNypAsync(dir(), "game", nullptr, nullptr), NYVORA2_NO_ITEM);
  s->setOptionStringSync(NYVORA2_OPT_NYP_VERSION_CHECK_URL, master("good-newer").c_str());
  EXPECT_EQ(s->checkNewerNypAsync(dir(), "game", nullptr, nullptr), NYVORA2_OK);
}

// ---- failback

TEST_F(Session, UnreachableServiceIsAskedOnceAtTheFailbackAddressWithCertificateChecks)
{
  s->setOptionStringSync(NYVORA2_OPT_GAME_VERSION_URL,
    ("http://127.0.0.1:" + std::to_string(closedPort()) + "/nyitem/get_version.php").c_str());
  int before = versionHits("failbacktls");
  log.clear();
  INyvora2String *v = nullptr;
  ASSERT_EQ(s->getRemoteVersionSync("game", "beta", &v), NYVORA2_OK);
  EXPECT_STREQ(v->string(), "1.2.3");
  v->free();
  EXPECT_TRUE(log.has("Couldn't work with /nyitem/get_version.php, doing failback call"));
  EXPECT_EQ(versionHits("failbacktls"), before + 1);
  EXPECT_EQ(lastVersionQuery("failbacktls"), "proj=game&tag=beta");

  bool newer = true;
  ASSERT_EQ(s->checkVersionSync(dir(), "game", &newer), NYVORA2_OK);
  EXPECT_FALSE(newer);

  // Switched off: the connect failure is the answer.
  s->setOptionIntSync(NYVORA2_OPT_NYPMASTER_FAILBACK, 0);
  v = nullptr;
  EXPECT_EQ(s->getRemoteVersionSync("game", nullptr, &v), NYVORA2_ERROR);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(versionHits("failbacktls"), before + 2);
}

TEST_F(Session, NoFailbackAfterAnAnswerOrATlsFailure)
{
  int before = versionHits("failbacktls");
  const struct
  {
    std::string url;
    Nyvora2Status st;
  } rows[] = {
    {srv->plainUrl("/status/500"), NYVORA2_ERROR},
    // The service's certificate does not name the host: its address is no place for the request either.
    {srv->tlsUrl("wronghost", "/nyitem/get_version.php"), NYVORA2_SSL_CA_CERT},
    {versionUrl(), NYVORA2_FROZEN},
  };
  for (const auto &r : rows)
  {
    log.clear();
    s->setOptionStringSync(NYVORA2_OPT_GAME_VERSION_URL, r.url.c_str());
    INyvora2String *v = nullptr;
    EXPECT_EQ(s->getRemoteVersionSync("frozen", nullptr, &v), r.st) << r.url;
    for (const auto &l : log.lines())
      EXPECT_EQ(l.find("failback"), std::string::npos) << l;
  }
  EXPECT_EQ(versionHits("failbacktls"), before);
}

TEST_F(Session, FailbackToAServerWhoseCertificateDoesNotNameTheAddressFails)
{
  // The plain failback server speaks no TLS at all; the wrong-host one has a certificate without the address.
  s->setOptionStringSync(NYVORA2_OPT_GAME_VERSION_URL,
    ("http://127.0.0.1:" + std::to_string(closedPort()) + "/nyitem/get_version.php").c_str());
  s->setOptionStringSync(NYVORA2_OPT_NYPMASTER_FAILBACK_IP,
    ("127.0.0.1:" + std::to_string(srv->port("wronghost"))).c_str());
  INyvora2String *v = nullptr;
  EXPECT_EQ(s->getRemoteVersionSync("game", nullptr, &v), NYVORA2_SSL_CA_CERT);
  EXPECT_EQ(v, nullptr);
}

// The failback request can end before the first request's own end comes back from its handler: the
// action must stay running until that last end, or free() could delete it under the first request.
TEST_F(Session, AFailbackActionEndsOnlyWithTheLastOfItsRequests)
{
  const std::string first = "http://127.0.0.1:" + std::to_string(closedPort()) + "/nyitem/get_version.php";
  NySession::GetVersionAction a(*s, NySession::GET_VERSION, NYVORA2_MSG_REMOTE_VERSION, nullptr);
  a.doneEvent.reset();
  a.path = "/nyitem/get_version.php";
  a.fields = {{"proj", "game"}};
  a.usePost = false;
  // As the first request's thread does: the error handler starts the failback request and returns.
  a.onHttpError(first, CURLE_COULDNT_CONNECT);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (a.openRequests.load() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(a.openRequests.load(), 1) << "the failback request did not end";
  EXPECT_EQ(a.status, NYVORA2_OK);
  EXPECT_TRUE(a.running()) << "finished while the first request was still in its handlers";
  a.onHttpEnd(first);
  EXPECT_FALSE(a.running());
  ASSERT_NE(a.result, nullptr);
  auto *v = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(a.result));
  EXPECT_STREQ(v->string(), "1.2.3");
  v->free();
}

// Sessions freed while their actions are in the middle of a failback: some wait for them, some are left to
// end on their own (no wait at all), and the first request's end can come after the failback's. Each
// action reports once and nothing touches an action or a session after it is gone.
TEST_F(Session, FreedWhileFailbackActionsAreInFlight)
{
  const int saved = NySession::freeWaitMs;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort());
  const std::string ca = srv->file("ca.crt");
  const char *cas[] = {"*", ca.c_str()};
  std::deque<Results> results;
  for (int i = 0; i < 24; i++)
  {
    SCOPED_TRACE(i);
    NySession::freeWaitMs = i % 2 ? 0 : saved;
    auto *t = static_cast<NySession *>(nyvora2_create_session(nullptr));
    t->setOptionStringSync(NYVORA2_OPT_GAME_VERSION_URL, (unreachable + "/nyitem/get_version.php").c_str());
    t->setOptionStringSync(NYVORA2_OPT_NYP_VERSION_CHECK_URL, (unreachable + "/nyitem/get_version_nyp.php").c_str());
    t->setOptionStringSync(NYVORA2_OPT_NYPMASTER_FAILBACK_IP, failbackTls().c_str());
    ASSERT_EQ(t->setOptionStringsSync(NYVORA2_OPT_CA_FILES, cas, 2), NYVORA2_OK);
    Results &version = results.emplace_back(), &check = results.emplace_back();
    Nyvora2AsyncCall a{&version, nullptr}, b{&check, nullptr};
    ASSERT_EQ(t->getRemoteVersionAsync("game", nullptr, &a), NYVORA2_OK);
    ASSERT_EQ(t->checkVersionAsync(dir(), "game", &b), NYVORA2_OK);
    if (i % 4 == 0)
    {
      ASSERT_TRUE(version.entered.wait(20000)); // freed with one of its actions ended, in its callback
    }
    t->free();
  }
  for (Results &r : results)
  {
    ASSERT_TRUE(r.ended.wait(20000));
    EXPECT_EQ(r.calls, 1);
    if (r.msg == NYVORA2_MSG_REMOTE_VERSION && r.status == NYVORA2_OK && r.result)
      const_cast<INyvora2String *>(static_cast<const INyvora2String *>(r.result))->free();
  }
  NySession::freeWaitMs = saved;
}

// ---- the Async convention

TEST_F(Session, AsyncCallReportsOnceAndExcludesItsKindMeanwhile)
{
  Results res;
  Nyvora2AsyncCall call{&res, nullptr};
  Nyvora2Status inner = NYVORA2_OK;
  res.inside = [&] {
    Nyvora2AsyncCall again{nullptr, nullptr};
    inner = s->getRemoteVersionAsync("game", nullptr, &again);
  };
  ASSERT_EQ(s->getRemoteVersionAsync("game", nullptr, &call), NYVORA2_OK);
  ASSERT_NE(call.handle, nullptr);
  ASSERT_TRUE(res.ended.wait(20000));
  EXPECT_EQ(inner, NYVORA2_BUSY);
  EXPECT_EQ(res.calls, 1);
  EXPECT_EQ(res.msg, NYVORA2_MSG_REMOTE_VERSION);
  EXPECT_EQ(res.handle, call.handle);
  EXPECT_EQ(res.status, NYVORA2_OK);
  EXPECT_NE(res.thread, std::this_thread::get_id());
  auto *v = const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res.result));
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->string(), "1.2.3");
  v->free();
  // Finished: the same call is accepted again (the finished action is collected first).
  auto *action = static_cast<NySession::AsyncAction *>(call.handle);
  action->wait();
  res.inside = nullptr;
  Results res2;
  Nyvora2AsyncCall call2{&res2, nullptr};
  ASSERT_EQ(s->getRemoteVersionAsync("game", "x", &call2), NYVORA2_OK);
  ASSERT_TRUE(res2.ended.wait(20000));
  const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res2.result))->free();
  EXPECT_EQ(res2.calls, 1);
}

TEST_F(Session, PlainAndTaggedFormsShareTheirKind)
{
  s->setOptionStringSync(NYVORA2_OPT_NYP_DOWNLOAD_URL, master("slow").c_str());
  Results res;
  Nyvora2AsyncCall call{&res, nullptr};
  ASSERT_EQ(s->getTagCurrentNypAsync("game", "beta", &call), NYVORA2_OK);
  INyvora2Binary *b = nullptr;
  EXPECT_EQ(s->getCurrentNypSync("game", &b), NYVORA2_BUSY);
  // Another kind runs meanwhile.
  INyvora2String *v = nullptr;
  ASSERT_EQ(s->getRemoteVersionSync("game", nullptr, &v), NYVORA2_OK);
  v->free();
  // free stops the download: one callback with the failure, no retry.
  s->free();
  s = nullptr;
  EXPECT_EQ(res.calls, 1);
  EXPECT_EQ(res.status, NYVORA2_ERROR);
  EXPECT_EQ(res.result, nullptr);
}

TEST_F(Session, FreeStopsARunningRequest)
{
  log.clear();
  Results res;
  Nyvora2AsyncCall call{&res, nullptr};
  ASSERT_EQ(s->getRemoteVersionAsync("slow", nullptr, &call), NYVORA2_OK);
  auto t0 = std::chrono::steady_clock::now();
  s->free();
  s = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
  EXPECT_EQ(res.calls, 1);
  EXPECT_EQ(res.status, NYVORA2_ERROR);
  EXPECT_TRUE(log.has("Action 22 is active, stop it"));
}

TEST_F(Session, FreeDoesNotWaitWithoutLimit)
{
  // A callback that does not return keeps its action running past free's wait.
  int saved = NySession::freeWaitMs;
  NySession::freeWaitMs = 300;
  Results res;
  res.hold = true;
  Nyvora2AsyncCall call{&res, nullptr};
  ASSERT_EQ(s->getRemoteVersionAsync("game", nullptr, &call), NYVORA2_OK);
  ASSERT_TRUE(res.entered.wait(20000));
  log.clear();
  auto t0 = std::chrono::steady_clock::now();
  s->free(); // returns; the action and the session go when the callback ends
  s = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(log.has("Action 22 is still active, waiting more"));
  EXPECT_TRUE(log.has("Session freed with actions still active"));
  res.release();
  ASSERT_TRUE(res.ended.wait(10000));
  const_cast<INyvora2String *>(static_cast<const INyvora2String *>(res.result))->free();
  NySession::freeWaitMs = saved;
  // The request thread deletes the session; the transport's teardown waits for it.
}
