/*
 * Fills a NyConfig from an argument array in three styles, each storing through addValue. The
 * first two keep an option's name in pending until the next argument shows whether a value
 * follows; the third finds key and value inside one argument. A null argument counts as empty
 * text, and a negative first starts at 0.
 */
#include <nyvora2/nyConfig.h>

#include <cstring>

#include <nyvora2/nyDebug.h>

// Command-line forms of NyConfig; a key given without a value gets "1", which getBool reads as true.

static const char *optionName(const char *arg) { return arg[1] == '-' ? arg + 2 : arg + 1; }

bool NyConfig::parseCommandLine(const char *const *argv, int argc, int first)
{
  if (!argv || first >= argc)
    return true;
  std::string pending;
  for (int i = first < 0 ? 0 : first; i < argc; ++i)
  {
    const char *arg = argv[i] ? argv[i] : "";
    if (arg[0] == '-')
    {
      // Another dash closes the open option, so a value cannot start with one: "-n -5" stores n =
      // 1 and then opens an option named 5.
      if (!pending.empty())
        addValue(pending, "1");
      pending = optionName(arg);
    }
    else
    {
      if (pending.empty())
      {
        NyDebug::out("Unexpected parameter %s", arg);
        return false;
      }
      addValue(pending, arg);
      pending.clear();
    }
  }
  if (!pending.empty())
    addValue(pending, "1");
  return true;
}

bool NyConfig::parseCommandLineWithColon(const char *const *argv, int argc, int first)
{
  if (!argv || first >= argc)
    return true;
  std::string pending;
  for (int i = first < 0 ? 0 : first; i < argc; ++i)
  {
    const char *arg = argv[i] ? argv[i] : "";
    // Tested before the dash, so "-v a:b" stores v = 1 and a = b. Only the first colon splits.
    if (const char *colon = strchr(arg, ':'))
    {
      if (!pending.empty())
        addValue(pending, "1");
      addValue(std::string(arg, (size_t)(colon - arg)), colon + 1);
      pending.clear();
    }
    else if (arg[0] == '-')
    {
      if (!pending.empty())
        addValue(pending, "1");
      pending = arg + 1;
    }
    else if (!pending.empty())
    {
      addValue(pending, arg);
      pending.clear();
    }
    else
      NyDebug::out("NyConfig: Skipping unexpected parameter '%s'", arg);
  }
  if (!pending.empty())
    addValue(pending, "1");
  return true;
}

void NyConfig::parseCommandLineDelim(const char *const *argv, int argc, char delim, int first)
{
  if (!argv || first >= argc)
    return;
  for (int i = first < 0 ? 0 : first; i < argc; ++i)
  {
    const char *arg = argv[i] ? argv[i] : "";
    if (arg[0] != '-')
    {
      NyDebug::out("Unexpected parameter %s", arg);
      continue;
    }
    std::string text = optionName(arg);
    size_t d = text.find(delim);
    // Splits at the first delim: with '=', "--a=b=c" stores a with the value "b=c".
    if (d != std::string::npos)
      addValue(text.substr(0, d), text.substr(d + 1));
    else
      addValue(text, "1");
  }
}
