#pragma once

// Texts on their way into the window, which has room for a few lines of 720 pixels: a path as deep as the
// disk allows would fill them and hide the words after it.

#include <stddef.h>
#include <string>

namespace window_text
{
// At most this many characters of a path are shown.
constexpr size_t MAX_SHOWN_PATH = 48;

// The text with every path in it longer than MAX_SHOWN_PATH characters shortened in its middle: its first
// folder, "…", and as many of its last parts as fit (a file name too long on its own keeps its start and
// its end). A path is a word that starts with "/" and runs to the next blank, across blanks where the next
// word goes on with a "/" (a folder with a blank in its name), without the sign that ends a sentence.
// UTF-8 characters are never cut. Only for showing: the log keeps the whole text.
std::string shorten_paths(const std::string &text);
} // namespace window_text
