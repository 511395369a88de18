#pragma once

// Small helpers of the launcher's application module.

#include <baseUtil/vestaString.h>

#include <stdint.h>
#include <string>
#include <vector>

class NyPath;

struct AppSettings
{
  std::string id;
  std::string version;
  int32_t width = 900;
  int32_t height = 700;
};

// 32 lower-case hex digits of the MD5 of the text; 32 "0" for a null or empty text.
String md5_str(const char *text);
// Appends every run of the text that ends at a delimiter (empty runs too); nothing for a null or empty text.
void tokenize(const char *text, std::vector<std::string> &out, char delim);
void get_app_settings(const char *settings_path, const char *version_path, AppSettings &out);

namespace app_utils
{
// The argument as it may be logged: partner-platform identities and one-time tokens are hidden.
// hide_next carries "the previous argument named an identity option" from one call to the next.
std::string log_safe_arg(const std::string &arg, bool &hide_next);
// A blank-separated argument text with the same treatment.
std::string log_safe_args(const std::string &args);
// True when the relative program path stays inside the folder: no ".." component, not absolute, and its
// resolved form (links followed as far as they exist) below the resolved folder. full is the folder joined
// with the program and simplified, whatever the answer.
bool program_inside_folder(const NyPath &folder, const std::string &program, NyPath &full);
} // namespace app_utils
