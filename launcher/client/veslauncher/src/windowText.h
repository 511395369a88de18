#pragma once

// Texts on their way into the window, which has room for a few lines of 720 pixels: a path as deep as the
// disk allows would fill them and hide the words after it.

#include <stddef.h>
#include <initializer_list>
#include <string>

namespace window_text
{
// At most this many characters of a path are shown.
constexpr size_t MAX_SHOWN_PATH = 48;

// A text as the log keeps it (its paths whole) and as the window shows it (its paths shortened).
struct ShownText
{
  std::string whole, shown;
};

// One path as the window shows it: a path longer than MAX_SHOWN_PATH characters is shortened in its middle,
// to its first folder, "…", and as many of its last parts as fit (a file name too long on its own keeps its
// start and its end). A path inside gameFolder keeps the game folder's name beside the file, cut in its
// middle when it is long, so that the text says which folder is meant. A name is only cut between the
// characters a user sees: never before a combining mark, a variation selector or a joiner, nor inside a
// flag or an emoji's tag sequence.
std::string shorten_path(const std::string &path, const std::string &gameFolder = std::string());

// The format with its "%s" places taken by the values in order, each shortened by shorten_path where a
// game folder is given; the format is never used as a printf format.
std::string fill_places(const std::string &format, std::initializer_list<std::string> values,
  const std::string *gameFolder = nullptr);

// The format with its "%s" places taken by the paths in order, each shortened by shorten_path.
std::string fill_shortened(const std::string &format, std::initializer_list<std::string> paths,
  const std::string &gameFolder = std::string());

// For a text whose paths are not known apart from it: every path found in it shortened. A path is a word
// that starts with "/" and runs to the next blank, across blanks up to a word that goes on with a "/"
// (folders with blanks in their names), without the sign that ends a sentence. Only for showing: the log
// keeps the whole text.
std::string shorten_paths(const std::string &text);
} // namespace window_text
