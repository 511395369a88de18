// md5_str, tokenize, get_app_settings and the log form of identity arguments.
#include "appUtils.h"

#include <ioSys/dataBlock.h>
#include <kernel/vestaLog.h>
#include <memory/vestaMem.h>
#include <nyvora2/nyFs.h>
#include <nyvora2/nyPath.h>
#include <nyvora2/nyStr.h>

#include <openssl/evp.h>
#include <string.h>

#include <filesystem>

// Helpers for hashing and splitting text, loading start-up settings, masking identities in logged
// arguments and checking that a program lies inside a folder. log_safe_args splits with tokenize
// and passes each part through log_safe_arg in order, because one flag carries over from part to
// part. Nothing is cached here, but get_app_settings changes DataBlock's shared flags.
String md5_str(const char *text)
{
  if (!text || !*text)
    return String("00000000000000000000000000000000");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(text, strlen(text), digest, &len, EVP_md5(), nullptr) || len != 16)
  {
    logerr("md5_str: digest failed");
    return String("00000000000000000000000000000000");
  }
  char hex[33];
  for (int i = 0; i < 16; i++)
  {
    hex[i * 2] = NyStr::hexChars[digest[i] >> 4];
    hex[i * 2 + 1] = NyStr::hexChars[digest[i] & 15];
  }
  hex[32] = 0;
  return String(hex);
}

void tokenize(const char *text, std::vector<std::string> &out, char delim)
{
  if (!text || !*text)
    return;
  const char *start = text;
  // The loop has no end condition because the terminating zero must also close a run: "a,,b" split
  // at ',' gives "a", "", "b", and "a," gives "a", "".
  for (const char *p = text;; p++)
    if (*p == delim || !*p)
    {
      out.emplace_back(start, (size_t)(p - start));
      if (!*p)
        break;
      start = p + 1;
    }
}

void get_app_settings(const char *settings_path, const char *version_path, AppSettings &out)
{
  // These flags are static, so they stay changed for every DataBlock loaded after this call.
  DataBlock::fatalOnMissingFile = false;
  DataBlock::fatalOnLoadFailed = false;
  DataBlock::fatalOnBadVarType = false;
  DataBlock::fatalOnMissingVar = false;
  DataBlock::allowVarTypeChange = true;

  DataBlock blk(tmpmem);
  // When loading fails, width, height and id keep what the caller had in out.
  if (settings_path && blk.load(settings_path))
  {
    out.width = blk.getInt("width", 900);
    out.height = blk.getInt("height", 700);
    out.id = blk.getStr("id_win32", "");
  }
  else
    debug("Couldn't read or parse %s", settings_path ? settings_path : "");

  std::vector<uint8_t> bytes;
  if (version_path && NyFs::loadFile(NyPath(version_path), bytes))
    out.version = NyStr::trim(std::string(bytes.begin(), bytes.end()));
  else
    debug("Couldn't read %s", version_path ? version_path : "");
}

namespace app_utils
{
static const char *const identityPrefixes[] = {"/viewer_id=", "/onetime_token="};
static const char *const identityOptions[] = {"-pxl_user_id", "-pxl_token"};

std::string log_safe_arg(const std::string &arg, bool &hide_next)
{
  if (hide_next)
  {
    // Cleared before returning, so one option hides one argument, even if that argument looks like
    // an option itself.
    hide_next = false;
    return "***";
  }
  for (const char *p : identityPrefixes)
    if (arg.compare(0, strlen(p), p) == 0)
      return std::string(p) + (arg.size() > strlen(p) ? "***" : "");
  for (const char *o : identityOptions)
    if (arg == o)
      hide_next = true;
  return arg;
}

std::string log_safe_args(const std::string &args)
{
  std::vector<std::string> parts;
  tokenize(args.c_str(), parts, ' ');
  std::string out;
  bool hide = false;
  for (size_t i = 0; i < parts.size(); i++)
  {
    if (i)
      out += ' ';
    out += log_safe_arg(parts[i], hide);
  }
  return out;
}
} // namespace app_utils

bool app_utils::program_inside_folder(const NyPath &folder, const std::string &program, NyPath &full)
{
  full = NyPath::combine(folder, program);
  full.simplify();
  if (program.empty())
    return false;
  // As written: relative, without a way up, and the same path once joined and made relative again.
  const NyPath written(program);
  if (written.full())
    return false;
  // Whole components are compared, so "a..b" passes, while "bin/../x" is refused although it would
  // end up inside.
  for (const std::string &part : NyStr::explode(written.str(), '/'))
    if (part == "..")
      return false;
  if (NyPath::relative(full, folder) != written)
    return false;
  // As the system will open it: a link on the way may lead out of the folder.
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical accepts a path whose tail does not exist yet, and with ec it reports errors
  // without throwing.
  const fs::path base = fs::weakly_canonical(fs::path(folder.str()), ec);
  if (ec)
    return false;
  const fs::path target = fs::weakly_canonical(fs::path(full.str()), ec);
  if (ec)
    return false;
  // With base /g, target /g/bin/x gives "bin/x" and passes; /h/x gives "../h/x" and fails; "." is
  // the folder itself.
  const fs::path rel = target.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}
