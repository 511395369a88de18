#include <gtest/gtest.h>

#include <functional>

#include <nyvora2/nyUrl.h>

#include "tests/nyTestSupport.h"

TEST(Url, Parts)
{
  struct Case
  {
    const char *url, *proto, *host, *site, *uri, *noProto;
    int port;
  };
  const Case cases[] = {
    {"abc://h1:8443/a/b", "abc", "h1", "abc://h1", ":8443/a/b", "h1:8443/a/b", 8443},
    {"h1/a", "", "h1", "h1", "/a", "h1/a", -1},
    {"abc://h1/p:x", "abc", "h1", "abc://h1", "/p:x", "h1/p:x", -1}, // a ":" in the path is no port
    {"abc://h1/p:80", "abc", "h1", "abc://h1", "/p:80", "h1/p:80", -1},
    {"abc://h1:", "abc", "h1", "abc://h1", ":", "h1:", 0},
    {"abc://h1:x/y", "abc", "h1", "abc://h1", ":x/y", "h1:x/y", -1},
    {"abc://", "abc", "", "abc://", "", "", -1},
    {"h1", "", "h1", "h1", "", "h1", -1},
    {":80", "", "", "", ":80", ":80", 80},
    {"abc://h1:99999999999/", "abc", "h1", "abc://h1", ":99999999999/", "h1:99999999999/", -1},
    {"", "", "", "", "", "", -1},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.url);
    NyUrl u(c.url);
    EXPECT_EQ(u.proto(), c.proto);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.site(), c.site);
    EXPECT_EQ(u.uri(), c.uri);
    EXPECT_EQ(u.noProto(), c.noProto);
    EXPECT_EQ(u.port(-1), c.port);
    EXPECT_EQ(u.str(), c.url); // queries change nothing
  }
  size_t a = 0, b = 0;
  NyUrl().getHostPos(a, b);
  EXPECT_EQ(a, (size_t)-1);
  EXPECT_EQ(b, (size_t)-1);
  NyUrl("abc://h1/x").getPortPos(a, b);
  EXPECT_EQ(a, (size_t)-1);
  NyUrl("abc://h1:80/x").getPortPos(a, b);
  EXPECT_EQ(a, 9u);
  EXPECT_EQ(b, 11u);
}

TEST(Url, Setters)
{
  struct Case
  {
    const char *url;
    std::function<void(NyUrl &)> op;
    const char *want;
  };
  const Case cases[] = {
    {"abc://h1:", [](NyUrl &u) { u.setPort(8080); }, "abc://h1:8080"},
    {"abc://h1/x", [](NyUrl &u) { u.setPort(81); }, "abc://h1:81/x"},
    {"abc://h1:80/x", [](NyUrl &u) { u.setPort(81); }, "abc://h1:81/x"},
    {"abc://h1/p:80", [](NyUrl &u) { u.setPort(81); }, "abc://h1:81/p:80"},
    {"h1", [](NyUrl &u) { u.setProto("xyz"); }, "xyz://h1"},
    {"h1", [](NyUrl &u) { u.setProto("xyz://"); }, "xyz://h1"},
    {"abc://h1", [](NyUrl &u) { u.setProto("xyz"); }, "xyz://h1"},
    {"", [](NyUrl &u) { u.setProto("xyz"); }, "xyz://"},
    {"abc://h1:80/a", [](NyUrl &u) { u.setHost("h2"); }, "abc://h2:80/a"},
    {"abc://h1:80/a", [](NyUrl &u) { u.setSite("xyz://h3"); }, "xyz://h3:80/a"},
    {"abc://h1:80/a", [](NyUrl &u) { u.setUri("/b"); }, "abc://h1/b"},
    {"", [](NyUrl &u) { u.setHost("h"); u.setSite("s"); u.setUri("/u"); u.setPort(1); }, ""},
    {"abc://h1", [](NyUrl &u) { u.append("x"); }, "abc://h1/x"},
    {"abc://h1", [](NyUrl &u) { u.append("/x"); }, "abc://h1/x"},
    {"abc://h1/", [](NyUrl &u) { u.append("/x"); }, "abc://h1//x"},
    {"abc://h1/", [](NyUrl &u) { u.append("x"); }, "abc://h1/x"},
    {"abc://h1", [](NyUrl &u) { u.append(""); }, "abc://h1"},
    {"", [](NyUrl &u) { u.append("x"); }, "x"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.url);
    NyUrl u(c.url);
    c.op(u);
    EXPECT_EQ(u.str(), c.want);
  }
  EXPECT_EQ(NyUrl::combine(NyUrl("abc://h1"), "a/b").str(), "abc://h1/a/b");
  NyUrl chained("abc://h1");
  chained.setProto("https").setPort(8443).append("v1");
  EXPECT_EQ(chained.str(), "https://h1:8443/v1");
}

TEST(Url, Urlencode)
{
  EXPECT_EQ(NyUrl::urlencode("a b&c"), "a+b%26c");
  EXPECT_EQ(NyUrl::urlencode("1.5-2"), "1.5%2d2");
  EXPECT_EQ(NyUrl::urlencode("\xC3"), "%c3");
  EXPECT_EQ(NyUrl::urlencode(std::string("\0~_", 3)), "%00%7e%5f");
  EXPECT_EQ(NyUrl::urlencode(""), "");
}

// On well-formed addresses our parts agree with urllib.parse, and decoding our encoding gives the text back.
TEST(Url, AgreesWithPythonUrllib)
{
  const char *urls[] = {"https://example.com:8443/a/b?x=1", "http://cdn.example.net/game/v1/file.bin",
    "ftp://h1:21/", "http://h1"};
  TempDir tmp;
  std::string script = "import urllib.parse as p\n";
  for (const char *u : urls)
    script += std::string("r = p.urlsplit('") + u + "')\nprint(r.scheme, r.hostname, r.port or -1)\n";
  std::string text = "a b&c=d/e\xC3\xA9~";
  // The printed lines wait in the text layer's buffer unless flushed before the bytes are written below it.
  script += "import sys\nsys.stdout.flush()\nsys.stdout.buffer.write(p.unquote_plus('" + NyUrl::urlencode(text) + "').encode() + b'\\n')\n";
  int status = -1;
  std::string out = runPython(tmp, script, &status);
  ASSERT_EQ(status, 0);
  std::string want;
  for (const char *u : urls)
  {
    NyUrl url(u);
    want += url.proto() + " " + url.host() + " " + std::to_string(url.port(-1)) + "\n";
  }
  want += text + "\n";
  EXPECT_EQ(out, want);
}
