#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nyvora2/nyPath.h>

// Key-value configuration: every key holds a sorted set of values. Filled from configuration
// text ("key = value" lines, directives in "#" comments) or from the command line.
class NyConfig
{
public:
  typedef std::set<std::string> StrSet;
  typedef std::map<std::string, StrSet> Map;

  class NyConfigParser
  {
  public:
    NyConfigParser() = default;

    bool parse(const std::vector<uint8_t> &buffer, Map &map, const NyPath &basePath);
    bool parseComment(const std::string &comment, Map &map, const NyPath &basePath);
    std::vector<std::string> tokenizeComent(const std::string &comment);
    void addValue(Map &map, const uint8_t *valueStart, const std::string &key, std::string &value, bool atEnd);
    void nextState();

    void cmdIfdef(const std::vector<std::string> &tokens, Map &map);
    void cmdIfndef(const std::vector<std::string> &tokens, Map &map);
    void cmdElif(const std::vector<std::string> &tokens, Map &map);
    void cmdElse(const std::vector<std::string> &tokens, Map &map);
    void cmdUndef(const std::vector<std::string> &tokens, Map &map);
    void cmdInclude(const std::vector<std::string> &tokens, Map &map, const NyPath &basePath);

    int state = 1;     // 0 comment, 1 between entries, 2 key, 3 before "=", 4 before value, 5 value
    int condition = 0; // 0 outside a block, 1 taken branch, 2 skipped (later branch may be taken), 3 skip to #endif
    const uint8_t *position = nullptr;
    const uint8_t *bufferEnd = nullptr;

    // Files being parsed, outermost first: an include of one of them would never end.
    static constexpr size_t maxIncludeDepth = 16;
    std::vector<NyPath> *includeChain = nullptr;
  };

  bool load(const NyPath &path);
  bool load(const NyPath &path, const std::set<std::string> &defines);
  bool parse(const std::vector<uint8_t> &buffer, const NyPath &basePath, bool clear);
  bool parse(const std::vector<uint8_t> &buffer, bool clear);

  // Command line. The first two fail only as their texts say; both add to the store.
  bool parseCommandLine(const char *const *argv, int argc, int first = 1);
  bool parseCommandLineWithColon(const char *const *argv, int argc, int first = 1);
  void parseCommandLineDelim(const char *const *argv, int argc, char delim, int first = 1);

  // Single-value getters read the first (smallest) value of the key's set.
  const std::string &getStr(const std::string &key) const;
  const std::string &getStr(const std::string &key, const std::string &def) const;
  int getInt(const std::string &key) const;
  int getInt(const std::string &key, int def) const;
  bool getBool(const std::string &key) const;
  bool getBool(const std::string &key, bool def) const;
  const StrSet &getStrSet(const std::string &key) const;
  std::set<std::string> getKeys() const;
  void dumpDebug() const;

  static const std::string nilString;
  static const StrSet nilStringSet;

private:
  void addValue(const std::string &key, const std::string &value) { store[key].insert(value); }

  Map store;
};
