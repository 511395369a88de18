#include <nyvora2/nyDebug.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyStr.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
size_t outputBytes = 0;
void count(const char *s) { outputBytes += std::string(s).size(); }

// Random text drawn mostly from the bytes that steer the parsers.
std::string randomText(std::mt19937 &rng, size_t maxLen)
{
  static const char alphabet[] = "\"\\:;,={}[]/.~ \t\r\nabc01*?\x80\xff";
  std::string s(rng() % (maxLen + 1), ' ');
  for (char &c : s)
    c = alphabet[rng() % (sizeof(alphabet) - 1)];
  return s;
}
} // namespace

// Malformed input never crashes and never reads outside its buffer (the sanitizers watch).
TEST(NyBaseRobustness, RandomInputToTextFunctions)
{
  std::mt19937 rng(2024);
  NyDebug::redirectDebug(count);
  const NyDebug::JsonFilter filters[] = {{"a", 0}, {"b", 2}, {"c", 3}, {nullptr, 0}};
  for (int i = 0; i < 3000; i++)
  {
    std::string s = randomText(rng, i % 10 == 0 ? 3000 : 40);
    // Exact-size heap copy so that any read past the end is caught.
    std::vector<char> exact(s.begin(), s.end());
    outputBytes = 0;
    NyDebug::outFilteredJson(exact.empty() ? "" : exact.data(), unsigned(exact.size()), filters, 4);
    EXPECT_LE(outputBytes, 1024u + 64u + 2u);
    NyDebug::outTab(exact.empty() ? "" : exact.data(), unsigned(exact.size()));

    std::vector<uint8_t> bytes(s.begin(), s.end());
    NyStr::strMap(bytes);
    NyStr::strTable(bytes);
    NyStr::explode(s, std::string("\r\n"));
    NyStr::replace(s, std::string("\\"), std::string("\\\\"));
    NyStr::trim(s);

    NyPath p(s);
    p.tree();
    p.ext();
    p.noExt();
    NyPath q(p);
    q.simplify();
    NyPath::relative(p, NyPath(randomText(rng, 20)));
    p.isRootOf(q);
    p.match(randomText(rng, 8));
  }
  NyDebug::redirectDebug(nullptr);
}
