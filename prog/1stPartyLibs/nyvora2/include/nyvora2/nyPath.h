#pragma once

#include <string>
#include <vector>

// File-system path with "/" as the only separator, normalised whenever it is built from text.
class NyPath
{
public:
  NyPath() = default;
  NyPath(const std::string &text);
  NyPath(const char *text);
  // For text that already names a place rather than coming from a user or a configuration (a
  // manifest's file names, a part cut from a path): normalised as usual, but a leading "~" is kept
  // as a name; only the constructors above expand it to the home folder.
  struct KeepTilde
  {
  };
  static constexpr KeepTilde keepTilde{};
  NyPath(const std::string &text, KeepTilde);
  NyPath(const NyPath &) = default;
  NyPath(NyPath &&) = default;
  NyPath &operator=(const NyPath &) = default;
  NyPath &operator=(NyPath &&) = default;
  NyPath &operator=(const std::string &text);
  NyPath &operator=(const char *text);

  // Normalises in place: "~" expansion, "\" to "/", one trailing "/" and one leading "./" removed.
  void correctPath();

  const std::string &str() const { return text; }
  const char *c_str() const { return text.c_str(); }
  bool empty() const { return text.empty(); }
  size_t length() const { return text.size(); }

  bool operator==(const NyPath &other) const;
  bool operator!=(const NyPath &other) const { return !(*this == other); }
  bool operator<(const NyPath &other) const;

  bool full() const;
  // True when this path's components lead the other's; both are compared in simplified form.
  bool isRootOf(const NyPath &other) const;
  bool match(const NyPath &mask) const;
  bool match(const std::string &mask) const;
  bool match(const char *mask) const;
  bool fileMatch(const NyPath &mask) const;
  bool fileMatch(const std::string &mask) const;
  bool fileMatch(const char *mask) const;

  std::string unify() const;
  std::string ext() const;
  // The parts below are cut from this path, whose "~" was expanded (or kept) when it was made:
  // none of them expands a "~" again.
  NyPath noExt() const;
  NyPath file() const;
  NyPath base() const;
  NyPath shift() const;
  NyPath root() const;
  std::vector<NyPath> tree() const;

  // The part joins the path as a name: a leading "~" of it is not expanded.
  NyPath &append(const std::string &part);
  NyPath &prepend(const std::string &part);
  NyPath &setExt(const std::string &extension);
  void popSlash();
  NyPath &simplify();
  NyPath &relative(const NyPath &basePath);

  static NyPath combine(const NyPath &basePath, const std::string &part);
  static NyPath relative(const NyPath &path, const NyPath &basePath);
  static NyPath makeFullPath(const NyPath &basePath, const NyPath &path);

private:
  void normalise(bool expandHome);

  std::string text;
};
