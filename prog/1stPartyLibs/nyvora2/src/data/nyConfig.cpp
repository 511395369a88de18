/*
 * Reads key=value text with #ifdef-style directives into a map from each key to a set of values,
 * and answers typed lookups on it. The parser walks the bytes through numbered states: 1 between
 * entries, 0 in a comment or directive, 2 in a key, 3 after the key, 4 before the value, 5 in the
 * value. A directive runs when its line ends, and #include starts another parser on the same map.
 * Conditions test the map as filled so far, so the order of lines matters.
 */
#include <nyvora2/nyConfig.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <nyvora2/nyDebug.h>
#include <nyvora2/nyFs.h>

// getStr and getStrSet return references; these two give them something lasting to refer to when a
// key is absent.
const std::string NyConfig::nilString;
const NyConfig::StrSet NyConfig::nilStringSet;

namespace
{
bool isBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0; }
bool isLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }
// A key ends at the first byte outside this set, and unless that byte is a blank or '=' the parse
// fails, as with the dot in "a.b=1".
bool isKeyChar(uint8_t c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ',';
}

NyPath simplified(const NyPath &p)
{
  NyPath s(p);
  s.simplify();
  return s;
}
} // namespace

// ---- parser ----

void NyConfig::NyConfigParser::nextState() { state = state >= 5 ? 1 : state + 1; }

// Each blank ends a token, so a directive and its name must be exactly one blank apart: with two
// after "#ifdef", tokens[1] is empty.
std::vector<std::string> NyConfig::NyConfigParser::tokenizeComent(const std::string &comment)
{
  std::vector<std::string> tokens;
  if (comment.empty())
    return tokens;
  std::string cur;
  for (size_t k = 0; k < comment.size(); ++k)
  {
    char c = comment[k];
    if (c == ' ' || c == '\t')
    {
      if (k != 0)
        tokens.push_back(cur);
      cur.clear();
    }
    else
      cur.push_back(c);
  }
  tokens.push_back(cur);
  return tokens;
}

void NyConfig::NyConfigParser::addValue(Map &map, const uint8_t *valueStart, const std::string &key, std::string &value,
  bool atEnd)
{
  const uint8_t *end = atEnd ? bufferEnd : position;
  if (!end || end < valueStart)
    end = valueStart;
  // Trimming may stop at the first byte because parse leaves state 4 only on a non-blank one.
  while (end > valueStart + 1 && isBlank(end[-1]))
    --end;
  value.assign((const char *)valueStart, (size_t)(end - valueStart));
  // Values of a key form a set: repeats collapse and their order in the text is lost.
  map[key].insert(value);
}

// condition holds the place in an #ifdef group: 0 outside one, 1 in the branch that applies, 2
// while no branch has matched yet, 3 once the matching branch has passed. #undef and #include act
// only under 0 and 1, as do values closed by a line end.
void NyConfig::NyConfigParser::cmdIfdef(const std::vector<std::string> &tokens, Map &map)
{
  if (tokens.size() >= 2)
    condition = map.count(tokens[1]) ? 1 : 2;
}

void NyConfig::NyConfigParser::cmdIfndef(const std::vector<std::string> &tokens, Map &map)
{
  if (tokens.size() >= 2)
    condition = map.count(tokens[1]) ? 2 : 1;
}

// With only B defined, "#ifdef A", "#elif B", "#else" take condition through 2, 1 and 3, so just
// the middle branch applies.
void NyConfig::NyConfigParser::cmdElif(const std::vector<std::string> &tokens, Map &map)
{
  if (condition == 2)
  {
    if (tokens.size() >= 2 && map.count(tokens[1]))
      condition = 1;
  }
  else
    condition = 3;
}

void NyConfig::NyConfigParser::cmdElse(const std::vector<std::string> &, Map &)
{
  condition = condition == 2 ? 1 : 3;
}

void NyConfig::NyConfigParser::cmdUndef(const std::vector<std::string> &tokens, Map &map)
{
  if (tokens.size() >= 2 && (condition == 0 || condition == 1))
    map.erase(tokens[1]);
}

void NyConfig::NyConfigParser::cmdInclude(const std::vector<std::string> &tokens, Map &map, const NyPath &basePath)
{
  if (tokens.size() < 2)
    return;
  std::string name = tokens[1];
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  // The file opened is named by the text up to a NUL byte: compare includes by that name too, or a
  // file that includes itself through names differing behind a NUL is read again and again.
  name.resize(strnlen(name.c_str(), name.size()));
  if (name.empty())
    return;
  NyPath path = NyPath::combine(basePath, name);

  // A parser started on a bare buffer has no chain, so one begins here; it outlives the nested
  // parse that points to it.
  std::vector<NyPath> localChain;
  std::vector<NyPath> *chain = includeChain ? includeChain : &localChain;
  NyPath key = simplified(path);
  // The chain lists just the files still open, so including one file twice in a row is allowed and
  // only a cycle is refused.
  for (const NyPath &p : *chain)
    if (simplified(p) == key)
    {
      NyDebug::out("Config file %s includes itself, include skipped", path.c_str());
      return;
    }
  if (chain->size() >= maxIncludeDepth)
  {
    NyDebug::out("Config includes nested too deep at %s, include skipped", path.c_str());
    return;
  }

  std::vector<uint8_t> data;
  if (!NyFs::loadFile(path, data))
  {
    NyDebug::out("Couldn't include config file %s", path.c_str());
    return;
  }
  // The included text gets its own state and condition, so its #ifdef groups must close within it.
  // It fills the same map, so keys it sets count in later conditions of the including text.
  NyConfigParser sub;
  sub.includeChain = chain;
  chain->push_back(path);
  // An error inside the included file ends only that file; what it stored stays.
  sub.parse(data, map, path.base());
  chain->pop_back();
}

// False means a directive out of place and ends the parse; ordinary comments and unknown words
// pass as true.
bool NyConfig::NyConfigParser::parseComment(const std::string &comment, Map &map, const NyPath &basePath)
{
  std::vector<std::string> tokens = tokenizeComent(comment);
  if (tokens.empty())
    return true;
  const std::string &cmd = tokens[0];
  bool named = tokens.size() >= 2;
  if (cmd == "#ifdef" || cmd == "#ifndef")
  {
    if (!named)
      return true;
    // A single number holds the condition, so groups cannot nest, even inside a skipped branch.
    if (condition != 0)
    {
      NyDebug::out(cmd == "#ifdef" ? "Unexpected #ifdef before closing #endif" : "Unexpected #ifndef before closing #endif");
      return false;
    }
    if (cmd == "#ifdef")
      cmdIfdef(tokens, map);
    else
      cmdIfndef(tokens, map);
  }
  else if (cmd == "#elif")
  {
    if (!named)
      return true;
    if (condition == 0)
    {
      NyDebug::out("Unexpected #elif");
      return false;
    }
    cmdElif(tokens, map);
  }
  else if (cmd == "#else")
  {
    if (condition == 0)
    {
      NyDebug::out("Unexpected #else");
      return false;
    }
    cmdElse(tokens, map);
  }
  else if (cmd == "#endif")
  {
    if (condition == 0)
    {
      NyDebug::out("Unexpected #endif");
      return false;
    }
    condition = 0;
  }
  else if (cmd == "#undef")
  {
    if (named)
      cmdUndef(tokens, map);
  }
  else if (cmd == "#include")
  {
    if (named && (condition == 0 || condition == 1))
      cmdInclude(tokens, map, basePath);
  }
  return true;
}

// On an error the entries stored so far stay in map. position is a member because addValue takes
// the end of the value from it.
bool NyConfig::NyConfigParser::parse(const std::vector<uint8_t> &buffer, Map &map, const NyPath &basePath)
{
  if (buffer.empty())
    return true;
  const uint8_t *begin = buffer.data();
  bufferEnd = begin + buffer.size();
  const uint8_t *start = begin;
  std::string key, value;

  for (position = begin; position < bufferEnd; ++position)
  {
    uint8_t c = *position;
    switch (state)
    {
      case 1:
        if (isBlank(c))
          break;
        if (c == ';' || c == '#')
        {
          start = position;
          state = 0;
        }
        else if (isKeyChar(c))
        {
          start = position;
          state = 2;
        }
        else
        {
          NyDebug::out("Unexpected character %c in state %d", c, 1);
          return false;
        }
        break;
      case 0:
        if (isLineEnd(c))
        {
          if (!parseComment(std::string((const char *)start, (size_t)(position - start)), map, basePath))
            return false;
          state = 1;
        }
        break;
      case 2:
        if (isKeyChar(c))
          break;
        key.assign((const char *)start, (size_t)(position - start));
        if (isBlank(c))
          state = 3;
        else if (c == '=')
          state = 4;
        else
        {
          NyDebug::out("Unexpected character %c in state %d", c, 2);
          return false;
        }
        break;
      case 3:
        if (isBlank(c))
          break;
        if (c != '=')
        {
          NyDebug::out("Unexpected character %c in state %d", c, 3);
          return false;
        }
        state = 4;
        break;
      case 4:
        if (isBlank(c))
          break;
        start = position;
        state = 5;
        break;
      case 5:
        // Only a line end closes a value, so "a=b ; c" stores "b ; c".
        if (isLineEnd(c))
        {
          // Skipped branches still run through the states, so a syntax error there fails the parse
          // too.
          if (condition == 0 || condition == 1)
            addValue(map, start, key, value, false);
          key.clear();
          state = 1;
        }
        break;
    }
  }

  // The text need not end in a newline. A last line such as "#endif" is run here, before the test
  // of condition below, which would otherwise report the group as open.
  switch (state)
  {
    case 2:
    case 3: NyDebug::out("Unexpected end of buffer in state %d", state); return false;
    case 4: map[key].insert(std::string()); break;
    case 5:
      if (condition == 2 || condition == 3)
      {
        NyDebug::out("Closing #endif lost");
        return false;
      }
      addValue(map, start, key, value, true);
      break;
    case 0:
      if (!parseComment(std::string((const char *)start, (size_t)(bufferEnd - start)), map, basePath))
        return false;
      break;
  }
  if (condition != 0)
  {
    NyDebug::out("Closing #endif lost");
    return false;
  }
  return true;
}

// ---- store ----

bool NyConfig::load(const NyPath &path)
{
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(path, data))
    return false;
  // Cleared after reading, so a file that cannot be loaded leaves the old content in place.
  store.clear();
  // The chain starts with the top file itself, so that an include leading back to it is noticed.
  std::vector<NyPath> chain{path};
  NyConfigParser parser;
  parser.includeChain = &chain;
  return parser.parse(data, store, path.base());
}

bool NyConfig::load(const NyPath &path, const std::set<std::string> &defines)
{
  // Cleared before the file is read, so a failed load leaves just the defines. They go in ahead of
  // the parse because #ifdef tests the store.
  store.clear();
  for (const std::string &name : defines)
    addValue(name, "1");
  std::vector<uint8_t> data;
  if (!NyFs::loadFile(path, data))
    return false;
  std::vector<NyPath> chain{path};
  NyConfigParser parser;
  parser.includeChain = &chain;
  return parser.parse(data, store, path.base());
}

bool NyConfig::parse(const std::vector<uint8_t> &buffer, const NyPath &basePath, bool clear)
{
  // Without clear, keys already stored also decide the #ifdef lines of the new text.
  if (clear)
    store.clear();
  NyConfigParser parser;
  return parser.parse(buffer, store, basePath);
}

bool NyConfig::parse(const std::vector<uint8_t> &buffer, bool clear) { return parse(buffer, NyPath(), clear); }

const std::string &NyConfig::getStr(const std::string &key) const { return getStr(key, nilString); }

// With several values the first in set order is returned, not the first in the text. The result
// may refer to def itself, so a default built from a literal in the call lives only until the end
// of that statement.
const std::string &NyConfig::getStr(const std::string &key, const std::string &def) const
{
  auto it = store.find(key);
  if (it == store.end() || it->second.empty())
    return def;
  return *it->second.begin();
}

int NyConfig::getInt(const std::string &key) const { return getInt(key, 0); }

int NyConfig::getInt(const std::string &key, int def) const
{
  auto it = store.find(key);
  if (it == store.end() || it->second.empty() || it->second.begin()->empty())
    return def;
  // strtol reads just the leading number: "12abc" gives 12, while "abc" gives 0 and not def.
  return (int)strtol(it->second.begin()->c_str(), nullptr, 10);
}

bool NyConfig::getBool(const std::string &key) const { return getBool(key, false); }

bool NyConfig::getBool(const std::string &key, bool def) const
{
  auto it = store.find(key);
  if (it == store.end() || it->second.empty() || it->second.begin()->empty())
    return def;
  const std::string &v = *it->second.begin();
  // Any other text is false even when def is true; def serves only for a missing or empty value.
  return v == "1" || strcasecmp(v.c_str(), "true") == 0 || strcasecmp(v.c_str(), "yes") == 0 ||
         strcasecmp(v.c_str(), "on") == 0;
}

// Refers to the set inside the store, so the reference must not be used after a load or a clearing
// parse.
const NyConfig::StrSet &NyConfig::getStrSet(const std::string &key) const
{
  auto it = store.find(key);
  return it == store.end() ? nilStringSet : it->second;
}

std::set<std::string> NyConfig::getKeys() const
{
  std::set<std::string> keys;
  // The hint saves a search when keys arrive in ascending order; the result is the same if they do
  // not.
  for (const auto &kv : store)
    keys.insert(keys.end(), kv.first);
  return keys;
}

void NyConfig::dumpDebug() const
{
  for (const auto &kv : store)
    for (const std::string &v : kv.second)
      NyDebug::out("%s = %s", kv.first.c_str(), v.c_str());
}
