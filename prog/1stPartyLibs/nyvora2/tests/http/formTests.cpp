#include <nyvora2/nyHttp.h>

#include <gtest/gtest.h>

#include "tests/nyTestSupport.h"

namespace
{

struct Composed
{
  std::set<std::string> lines;
  std::string body;
};

Composed compose(NyHttp::HttpReq &req)
{
  Composed c;
  std::vector<uint8_t> body;
  req.composeRequest(c.lines, body);
  c.body = str(body);
  return c;
}
} // namespace

TEST(HttpForm, MultipartPartsInNameOrderWithFileHeaders)
{
  TempDir tmp;
  tmp.write("x.bin", std::string("\x01\x02", 2));
  NyFormData form;
  form["b"] = std::string("\x02", 1);
  form["a"] = NyPath(tmp.path("x.bin"));
  std::vector<uint8_t> out;
  std::string boundary;
  form.encode(out, boundary);
  ASSERT_EQ(boundary.size(), 24u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const std::string b = boundary;
  EXPECT_EQ(str(out), "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"; filename=\"x.bin\"\r\n" +
                        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                        std::string("\x01\x02", 2) + "\r\n--" + b +
                        "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n\x02\r\n--" + b + "--\r\n");
}

TEST(HttpForm, EmptyFormLeavesOutputsAlone)
{
  NyFormData form;
  std::vector<uint8_t> out = bytesOf("keep");
  std::string boundary = "old";
  form.encode(out, boundary);
  EXPECT_EQ(str(out), "keep");
  EXPECT_EQ(boundary, "old");
}

TEST(HttpForm, StringTurnsFileFieldBackIntoPlainField)
{
  TempDir tmp;
  tmp.write("f.txt", "file");
  NyFormData form;
  form["f"] = NyPath(tmp.path("f.txt"));
  EXPECT_EQ(form.chunks["f"].fileName, "f.txt");
  form["f"] = "text";
  EXPECT_EQ(form.chunks["f"].fileName, "");
  EXPECT_EQ(str(form.chunks["f"].data), "text");
}

TEST(HttpForm, MissingFileLeavesFieldAndLogs)
{
  LogCapture log;
  NyFormData form;
  form["f"] = NyPath("/nonexistent/nyform/file.bin");
  EXPECT_EQ(form.chunks["f"].fileName, "");
  EXPECT_TRUE(form.chunks["f"].data.empty());
  bool logged = false;
  for (const auto &l : log.lines())
    logged |= l.rfind("Couldn't get file /nonexistent/nyform/file.bin stats", 0) == 0;
  EXPECT_TRUE(logged);
}

TEST(HttpForm, UrlEncodeKeepsOnlyLettersAndDigits)
{
  struct Case
  {
    std::string in, out;
  } cases[] = {
    {"aZ09", "aZ09"},
    {"a b", "a+b"},
    {"-._~", "%2d%2e%5f%7e"},
    {"\xe9", "%e9"},
    {std::string("\0", 1), "%00"},
    {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(str(NyHttp::HttpReq::urlEncode(c.in)), c.out) << c.in;
}

TEST(HttpForm, CombineUriJoinsSortedPairsWithRawKeys)
{
  NyHttp::HttpReq req("http://h/", NyHttp::StrMap{{"b", "x y"}, {"a", "1&2"}, {"k=&", ""}}, NyHttp::HttpReq::POST, 1,
    1, nullptr);
  EXPECT_EQ(str(req.combineUri()), "a=1%262&b=x+y&k=&=");
  NyHttp::HttpReq empty("http://h/", NyHttp::HttpReq::GET, 1, 1, nullptr);
  EXPECT_TRUE(empty.combineUri().empty());
}

TEST(HttpForm, ArrayValuesGoUnderIndexedKeys)
{
  NyHttp::StrMap map{{"guids[1]", "old"}, {"other", "x"}};
  NyHttp::addArrayToUri(map, "guids", {"beta", "alpha"});
  EXPECT_EQ(map, (NyHttp::StrMap{{"guids[0]", "alpha"}, {"guids[1]", "beta"}, {"other", "x"}}));
  NyHttp::HttpReq req("http://h/", map, NyHttp::HttpReq::GET, 1, 1, nullptr);
  EXPECT_EQ(str(req.combineUri()), "guids[0]=alpha&guids[1]=beta&other=x");
}

TEST(HttpForm, HeaderLookupsIgnoreCase)
{
  NyHttp::HttpReq req("http://h/", NyHttp::StrMap{}, NyHttp::StrMap{{"content-type", "a"}, {"Content-Typ", "b"}},
    NyHttp::HttpReq::GET, 1, 1, nullptr);
  req.headers["CONTENT-TYPE"] = "c";
  EXPECT_TRUE(req.headerPresented("Content-Type"));
  EXPECT_FALSE(req.headerPresented("Content-Types"));
  req.removeHeader("Content-Type");
  EXPECT_EQ(req.headers, (NyHttp::StrMap{{"Content-Typ", "b"}}));
}

TEST(HttpForm, ComposeChoosesBodyAndContentType)
{
  const std::string id = "X-Client-Id: unknown_";
  {
    SCOPED_TRACE("raw body keeps the caller's content type");
    NyHttp::HttpReq req("http://h/", bytesOf("raw"), NyHttp::StrMap{{"content-type", "text/x"}}, 1, 1, nullptr);
    Composed c = compose(req);
    EXPECT_EQ(c.body, "raw");
    EXPECT_EQ(c.lines, (std::set<std::string>{id, "content-type: text/x"}));
  }
  {
    SCOPED_TRACE("raw body without content type");
    NyHttp::HttpReq req("http://h/", bytesOf("raw"), 1, 1, nullptr);
    EXPECT_EQ(compose(req).lines, (std::set<std::string>{id, "Content-Type: application/octet-stream"}));
  }
  {
    SCOPED_TRACE("form drops the caller's content type");
    NyFormData form;
    form["f"] = "v";
    NyHttp::HttpReq req("http://h/", form, NyHttp::StrMap{{"content-type", "text/x"}, {"Accept", "*/*"}}, 1, 1, nullptr);
    Composed c = compose(req);
    ASSERT_EQ(c.lines.size(), 3u);
    auto it = c.lines.begin();
    EXPECT_EQ(*it++, "Accept: */*");
    EXPECT_EQ(it->rfind("Content-Type: multipart/form-data; boundary=", 0), 0u);
    EXPECT_NE(c.body.find("name=\"f\"\r\n\r\nv\r\n"), std::string::npos);
    EXPECT_TRUE(req.formData.empty());
  }
  {
    SCOPED_TRACE("POST without anything is an empty URL-encoded form");
    NyHttp::HttpReq req("http://h/", NyHttp::StrMap{}, NyHttp::StrMap{{"Content-Type", "x"}}, NyHttp::HttpReq::POST, 1,
      1, nullptr);
    Composed c = compose(req);
    EXPECT_EQ(c.body, "");
    EXPECT_EQ(c.lines, (std::set<std::string>{id, "Content-Type: application/x-www-form-urlencoded"}));
  }
  {
    SCOPED_TRACE("GET and HEAD add no content type; params become the query");
    for (auto m : {NyHttp::HttpReq::GET, NyHttp::HttpReq::HEAD})
    {
      NyHttp::HttpReq req("http://h/", NyHttp::StrMap{{"q", "1"}}, m, 1, 1, nullptr);
      Composed c = compose(req);
      EXPECT_EQ(c.body, "q=1");
      EXPECT_EQ(c.lines, (std::set<std::string>{id}));
      EXPECT_TRUE(req.params.empty());
    }
  }
  {
    SCOPED_TRACE("a header line equal to the client id line counts once");
    NyHttp::HttpReq req("http://h/", NyHttp::StrMap{}, NyHttp::StrMap{{"X-Client-Id", "unknown_"}}, NyHttp::HttpReq::GET,
      1, 1, nullptr);
    EXPECT_EQ(compose(req).lines, (std::set<std::string>{id}));
  }
}

namespace
{
struct ProgressCb : IHttpCallback
{
  bool onHttpStart(const std::string &) override { return true; }
  void onHttpResponse(const std::string &, const std::vector<uint8_t> &) override {}
  void onHttpError(const std::string &, int) override {}
  void onHttpEnd(const std::string &) override {}
  void onHttpProgress(const std::string &, int percent) override { seen.push_back(percent); }
  std::vector<int> seen;
};
} // namespace

TEST(HttpTransferCallbacks, ProgressPercentCutTowardZero)
{
  ProgressCb cb;
  NyHttp::HttpReq req("http://h/", NyHttp::HttpReq::GET, 1, 1, &cb);
  struct Case
  {
    double total, now;
    int percent;
  } cases[] = {{0, 100, 0}, {0.5, 100, 0}, {1024, 512, 50}, {1024, 1023, 99}, {1024, 1024, 100}, {3, 1, 33}};
  for (const auto &c : cases)
  {
    cb.seen.clear();
    EXPECT_EQ(NyHttp::HttpReq::onProgress(&req, c.total, c.now, 0, 0), 0);
    EXPECT_EQ(cb.seen, std::vector<int>{c.percent}) << c.total << " " << c.now;
  }
  EXPECT_EQ(NyHttp::HttpReq::onProgress(nullptr, 10, 5, 0, 0), 0);
}

TEST(HttpTransferCallbacks, DataAndHeadersAppendUntilStopped)
{
  ProgressCb cb;
  NyHttp::HttpReqAsync req("http://h/x", NyHttp::HttpReq::GET, 1u, 1u, static_cast<IHttpCallback *>(&cb));
  char data[] = "abcdef";
  EXPECT_EQ(NyHttp::HttpReq::onDataReceived(data, 2, 3, static_cast<NyHttp::HttpReq *>(&req)), 6u);
  EXPECT_EQ(NyHttp::HttpReq::onHeaderReceived(data, 1, 2, static_cast<NyHttp::HttpReq *>(&req)), 2u);
  EXPECT_EQ(NyHttp::HttpReq::onDataReceived(nullptr, 1, 4, static_cast<NyHttp::HttpReq *>(&req)), 0u);
  EXPECT_EQ(NyHttp::HttpReq::onDataReceived(data, 0, 4, static_cast<NyHttp::HttpReq *>(&req)), 0u);
  EXPECT_EQ(NyHttp::HttpReq::onDataReceived(data, 1, 1, nullptr), 0u);
  EXPECT_EQ(str(req.answer), "abcdef");
  EXPECT_EQ(str(req.answerHeaders), "ab");

  LogCapture log;
  req.stopEvent.set(); // what cancel does
  EXPECT_EQ(NyHttp::HttpReq::onDataReceived(data, 1, 1, static_cast<NyHttp::HttpReq *>(&req)), 0u);
  EXPECT_EQ(NyHttp::HttpReq::onHeaderReceived(data, 1, 1, static_cast<NyHttp::HttpReq *>(&req)), 0u);
  EXPECT_EQ(NyHttp::HttpReq::onProgress(static_cast<NyHttp::HttpReq *>(&req), 10, 5, 0, 0), 1);
  EXPECT_EQ(str(req.answer), "abcdef");
  EXPECT_TRUE(log.has("Download of http://h/x terminated"));
}
