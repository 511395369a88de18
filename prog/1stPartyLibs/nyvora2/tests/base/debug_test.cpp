/*
 * Tests the text that NyDebug hands to its two output functions, the redirected and the external
 * one. The fixture installs callbacks that append each call to a vector, so a test sees both the
 * text and how it was split into calls. The setters and flags are global to the process, which is
 * why the fixture puts them back after each test. The last test uses atomic counters and a
 * blocking callback instead, since its output functions run on several threads.
 */
#include <nyvora2/nyDebug.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Global because the outputs are plain function pointers and can carry no state. One entry is one
// call, not one message.
std::vector<std::string> redirected, external;
void toRedirect(const char *s) { redirected.push_back(s); }
void toExternal(const char *s) { external.push_back(s); }

// Installs both outputs for one test and restores the defaults afterwards.
class NyDebugTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    redirected.clear();
    external.clear();
    NyDebug::redirectDebug(toRedirect);
    NyDebug::setExternalDebug(toExternal);
  }
  // A test may leave the flags or outputs changed, even when an assertion ends it early; without
  // this the next test would inherit them.
  void TearDown() override
  {
    NyDebug::redirectDebug(nullptr);
    NyDebug::setExternalDebug(nullptr);
    NyDebug::appendNewLine = true;
    NyDebug::appendNewLineExternal = true;
    NyDebug::debugThreads = false;
  }
  static std::string joined(const std::vector<std::string> &v)
  {
    std::string s;
    for (auto &x : v)
      s += x;
    return s;
  }
};
} // namespace

TEST_F(NyDebugTest, OutCallsEachFunctionWithTextThenLineFeed)
{
  NyDebug::out("value %d of %s", 7, "x");
  EXPECT_EQ(redirected, (std::vector<std::string>{"value 7 of x", "\n"}));
  EXPECT_EQ(external, (std::vector<std::string>{"value 7 of x", "\n"}));

  NyDebug::appendNewLine = false;
  NyDebug::appendNewLineExternal = false;
  NyDebug::push("p%s", "ush");
  EXPECT_EQ(redirected.back(), "push");
  EXPECT_EQ(external.back(), "push");
  // Two calls from out() plus one from push(): with the flags off no line feed follows.
  EXPECT_EQ(redirected.size(), 3u);
}

// An empty result suppresses the line feed as well, so the output functions are not called at all.
TEST_F(NyDebugTest, EmptyMessageWritesNothing)
{
  NyDebug::out("%s", "");
  NyDebug::push("%s", "");
  EXPECT_TRUE(redirected.empty());
  EXPECT_TRUE(external.empty());
}

TEST_F(NyDebugTest, LongMessagesAreNotCut)
{
  std::string big(5000, 'q');
  NyDebug::out("%s!", big.c_str());
  // The 5001 characters arrive in one call, the line feed in a second.
  ASSERT_EQ(redirected.size(), 2u);
  EXPECT_EQ(redirected[0], big + "!");
}

TEST_F(NyDebugTest, ThreadPrefix)
{
  NyDebug::debugThreads = true;
  std::string want;
  // The expected prefix is built on the logging thread itself, since it holds the low 32 bits of
  // that thread's own pthread_self() in hex. The main thread reads want after join().
  std::thread t([&] {
    char buf[32];
    snprintf(buf, sizeof(buf), "[Thread %x] ", unsigned(uint64_t(pthread_self()) & 0xFFFFFFFFu));
    want = std::string(buf) + "hi";
    NyDebug::out("hi");
  });
  t.join();
  ASSERT_FALSE(redirected.empty());
  EXPECT_EQ(redirected[0], want);
}

// Each call checks what the call before it installed, and the last one on either output puts the
// fixture's function back.
TEST_F(NyDebugTest, SettersReturnThePreviousFunction)
{
  EXPECT_EQ(NyDebug::setExternalDebug(nullptr), &toExternal);
  EXPECT_EQ(NyDebug::setExternalDebug(toExternal), nullptr);
  EXPECT_EQ(NyDebug::redirectDebug(toExternal), &toRedirect);
  EXPECT_EQ(NyDebug::redirectDebug(toRedirect), &toExternal);
}

TEST_F(NyDebugTest, NothingInstalledDropsEverything)
{
  NyDebug::redirectDebug(nullptr);
  NyDebug::setExternalDebug(nullptr);
  NyDebug::out("x");
  NyDebug::outTab("abc", 3);
  NyDebug::JsonFilter f[] = {{"a", 0}};
  NyDebug::outFilteredJson("{\"a\":\"b\"}", 9, f, 1);
  EXPECT_TRUE(redirected.empty());
  EXPECT_TRUE(external.empty());
}

namespace
{
// Logs again only for the exact text "outer"; the nested "inner" and the line feeds fall through,
// so the recursion ends after one level.
void reentrant(const char *s)
{
  redirected.push_back(s);
  if (std::string(s) == "outer")
    NyDebug::out("inner"); // the log's lock is recursive
}
} // namespace

TEST_F(NyDebugTest, OutputFunctionMayLogItself)
{
  NyDebug::setExternalDebug(nullptr);
  NyDebug::redirectDebug(reentrant);
  NyDebug::out("outer");
  // The nested message finishes first: "outer", then "inner" with its line feed, then the line
  // feed that belongs to "outer".
  EXPECT_EQ(redirected, (std::vector<std::string>{"outer", "inner", "\n", "\n"}));
}

TEST_F(NyDebugTest, OutTabBlanksControlAndHighBytes)
{
  // Tab, line feed and the two bytes of the UTF-8 letter become one blank each, so the real blank
  // after c grows to three. The length leaves out the terminating zero.
  const char text[] = "a\tb\nc \xc3\xa9!";
  NyDebug::outTab(text, sizeof(text) - 1);
  ASSERT_EQ(redirected.size(), 1u); // the line feed is part of the one text
  EXPECT_EQ(redirected[0], "a b c   !\n");
  EXPECT_EQ(external[0], "a b c   !\n");

  redirected.clear();
  // A null text or a length of zero writes nothing, not even a line feed.
  NyDebug::outTab(nullptr, 5);
  NyDebug::outTab("abc", 0);
  EXPECT_TRUE(redirected.empty());
}

TEST_F(NyDebugTest, OutTabSendsAtMostOneChunk)
{
  // Of 3000 bytes the first 1024 go out and the other 1976 are dropped. The full chunk has no room
  // for the line feed, which therefore comes as a second call.
  std::string text(3000, 'z');
  NyDebug::outTab(text.data(), unsigned(text.size()));
  ASSERT_EQ(redirected.size(), 2u);
  EXPECT_EQ(redirected[0], std::string(1024, 'z'));
  EXPECT_EQ(redirected[1], "\n");

  redirected.clear();
  NyDebug::appendNewLine = false;
  NyDebug::outTab("abc", 3);
  EXPECT_EQ(redirected, (std::vector<std::string>{"abc"}));
}

TEST_F(NyDebugTest, FilteredJsonHidesSecrets)
{
  // The number sets how much of a string stays visible: 0 replaces the value by its byte count, 2
  // keeps the first half, rounded up. So "abcdefg" shows four letters and three stars.
  const NyDebug::JsonFilter filters[] = {{"a", 0}, {"b", 0}, {"c", 2}, {"", 0}};
  // Sizes count the raw bytes between the quotes, so an escaped quote counts as two; a value that
  // is not a string is counted whole, as the 19 bytes of the object. A name matches only as a
  // complete key followed by a colon, and a string cut off before its closing quote is still
  // hidden.
  struct Case
  {
    const char *name;
    std::string in, out;
  } cases[] = {
    {"whole string hidden", "{\"a\":\"" + std::string(120, 'S') + "\",\"x\":1}", "{\"a\":[120 bytes],\"x\":1}"},
    {"half visible", "{\"c\":\"0123456789\"}", "{\"c\":\"01234*****\"}"},
    {"odd length", "{\"c\":\"abcdefg\"}", "{\"c\":\"abcd***\"}"},
    {"blank after colon", "{\"a\": \"secret\"}", "{\"a\":[6 bytes]}"},
    {"blanks around colon", "{\"b\" :\t\"secret\" }", "{\"b\":[6 bytes] }"},
    {"escaped quote", "{\"a\":\"se\\\"cret\",\"k\":2}", "{\"a\":[8 bytes],\"k\":2}"},
    {"number", "{\"a\":123456,\"k\":2}", "{\"a\":[6 bytes],\"k\":2}"},
    {"object", "{\"b\":{\"p\":\"q\",\"r\":[1,2]},\"k\":2}", "{\"b\":[19 bytes],\"k\":2}"},
    {"partial on non-string hides it all", "{\"c\":12345678}", "{\"c\":[8 bytes]}"},
    {"unterminated string", "{\"a\":\"abc", "{\"a\":[3 bytes]"},
    {"unterminated partial", "{\"c\":\"abcdef", "{\"c\":\"abc***"},
    {"other keys untouched", "{\"ab\":\"v\",\"x\":\"a\"}", "{\"ab\":\"v\",\"x\":\"a\"}"},
    {"key as value", "[\"a\",\"b\"]", "[\"a\",\"b\"]"},
    {"control bytes", "{\"x\":\"1\n2\"}", "{\"x\":\"1 2\"}"},
  };
  for (const Case &c : cases)
  {
    redirected.clear();
    NyDebug::outFilteredJson(c.in.data(), unsigned(c.in.size()), filters, 4);
    // Text, replacements and line feed come as a single call as long as they fit one chunk.
    ASSERT_EQ(redirected.size(), 1u) << c.name;
    EXPECT_EQ(redirected[0], c.out + "\n") << c.name;
  }
}

// A null filter list, whatever its count, or a count of zero shows the values as they are; control
// bytes still turn into blanks.
TEST_F(NyDebugTest, FilteredJsonWithoutFiltersIsOutTab)
{
  NyDebug::outFilteredJson("{\"a\":\t1}", 8, nullptr, 3);
  ASSERT_EQ(redirected.size(), 1u);
  EXPECT_EQ(redirected[0], "{\"a\": 1}\n");
  redirected.clear();
  NyDebug::JsonFilter f[] = {{"a", 0}};
  NyDebug::outFilteredJson("{}", 2, f, 0);
  EXPECT_EQ(redirected[0], "{}\n");
  redirected.clear();
  NyDebug::outFilteredJson(nullptr, 2, f, 1);
  NyDebug::outFilteredJson("{}", 0, f, 1);
  EXPECT_TRUE(redirected.empty());
}

TEST_F(NyDebugTest, FilteredJsonStopsAfterOneChunk)
{
  const NyDebug::JsonFilter filters[] = {{"tok", 0}};
  // The pad member with its comma takes 8 + 1010 + 2 = 1020 bytes, so the 16 bytes of "tok":[50
  // bytes] no longer fit into a chunk of 1024.
  std::string text = "{\"pad\":\"" + std::string(1010, 'p') + "\",\"tok\":\"" + std::string(50, 's') + "\",\"tail\":1}";
  NyDebug::outFilteredJson(text.data(), unsigned(text.size()), filters, 1);
  std::string all = joined(redirected);
  // Looks for two letters because "[50 bytes]" itself contains a single s.
  EXPECT_EQ(all.find("ss"), std::string::npos) << "secret leaked";
  EXPECT_NE(all.find("\"tok\":[50 bytes]"), std::string::npos);
  EXPECT_EQ(all.find("tail"), std::string::npos); // output is limited to about one chunk
  EXPECT_EQ(all.back(), '\n');
  // The replacement did not fit into the first chunk, so that chunk went out on its own.
  ASSERT_GE(redirected.size(), 2u);
  EXPECT_EQ(redirected[0].substr(0, 8), "{\"pad\":\"");
  EXPECT_EQ(redirected[1].substr(0, 6), "\"tok\":");
}

namespace
{
// Atomic because the callbacks run on the pushing and holding threads while the test's thread
// reads and sets these.
std::atomic<int> firstCount{0}, secondCount{0};
std::atomic<bool> holdOut{false}, holding{false};
void countFirst(const char *) { firstCount++; }
void countSecond(const char *) { secondCount++; }
// Keeps the log's lock, inside out(), while the test wants it held.
void holdTheLock(const char *s)
{
  // Blocks on the exact text "hold" only, so the line feed after it and the "free" of the other
  // thread pass straight through.
  if (std::string(s) != "hold")
    return;
  holding = true;
  while (holdOut)
    std::this_thread::yield();
}
} // namespace

// push() takes no lock (thread stop and kill paths use it), yet its outputs change under it: a thread
// keeps pushing while they are set and cleared, and a push goes out while another thread holds the lock.
TEST_F(NyDebugTest, PushGoesOutWhileTheOutputsChangeAndTheLockIsHeld)
{
  NyDebug::redirectDebug(nullptr);
  NyDebug::setExternalDebug(countFirst);
  std::atomic<bool> quit{false};
  std::thread pusher([&] {
    while (!quit)
      NyDebug::push("p");
  });
  // Changes until many pushes have gone out in between.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Runs until at least 200 calls were counted and 2000 changes made, or ten seconds passed. The
  // output cycles through none, countSecond and countFirst, so pushes meet both a cleared and a
  // swapped function.
  for (int i = 0; (firstCount + secondCount < 200 || i < 2000) && std::chrono::steady_clock::now() < until; i++)
    NyDebug::setExternalDebug(i % 3 == 0 ? nullptr : i % 3 == 1 ? countSecond : countFirst);
  quit = true;
  pusher.join();
  EXPECT_GE(firstCount + secondCount, 200);

  NyDebug::setExternalDebug(nullptr);
  NyDebug::redirectDebug(holdTheLock);
  // Must be set before the holder starts, or holdTheLock() would return at once and the lock would
  // not be held.
  holdOut = true;
  std::thread holder([] { NyDebug::out("hold"); });
  // Once holding is true the other thread is inside out(), so the push below really meets a held
  // lock.
  while (!holding)
    std::this_thread::yield();
  std::atomic<bool> pushed{false};
  std::thread lockFree([&] {
    NyDebug::push("free");
    pushed = true;
  });
  // The deadline turns a push that blocks into a failed expectation instead of a hanging test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pushed && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_TRUE(pushed) << "push waited for the lock";
  // Releases the holder, and with it a push that did wait, so both joins return. An assertion that
  // left the test before this would destroy running threads, which ends the process.
  holdOut = false;
  holder.join();
  lockFree.join();
}
