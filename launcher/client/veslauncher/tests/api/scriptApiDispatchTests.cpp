// The script API's binding rule: every native signature of the table against each kind of script value,
// too few and too many arguments, the results and the shared result buffer; then the table's own names.
#include "scriptApi.h"
#include "scriptApiFixture.h"

#include <baseUtil/vestaString.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
// Probe natives, one per signature of the table, each writing what it received.
std::string probe_calls;

void probe_add(const char *name, const std::string &args) { probe_calls += std::string(name) + "(" + args + ")"; }
std::string probe_str(const char *s) { return s ? std::string("\"") + s + "\"" : "NULL"; }

bool probe_b() { return probe_add("b", ""), true; }
void probe_v() { probe_add("v", ""); }
int probe_i() { return probe_add("i", ""), 7; }
const char *probe_s() { return probe_add("s", ""), ret_text("text"); }
const char *probe_null() { return probe_add("null", ""), nullptr; }
void probe_v_s(const char *a) { probe_add("v_s", probe_str(a)); }
void probe_v_b(bool a) { probe_add("v_b", a ? "1" : "0"); }
bool probe_b_b(bool a) { return probe_add("b_b", a ? "1" : "0"), !a; }
void probe_v_u(unsigned int a) { probe_add("v_u", std::to_string(a)); }
bool probe_b_ss(const char *a, const char *b) { return probe_add("b_ss", probe_str(a) + "," + probe_str(b)), true; }
void probe_v_ss(const char *a, const char *b) { probe_add("v_ss", probe_str(a) + "," + probe_str(b)); }
bool probe_b_sssi(const char *a, const char *b, const char *c, int d)
{
  return probe_add("b_sssi", probe_str(a) + "," + probe_str(b) + "," + probe_str(c) + "," + std::to_string(d)), true;
}
// As save_file: a string value is written, anything else answers false.
bool probe_b_so(const char *a, SdoradivObject o)
{
  probe_add("b_so", probe_str(a) + "," + std::to_string(int(o.GetType() == OT_STRING)));
  return o.GetType() == OT_STRING;
}

using script_internal::register_native;
const script_internal::ApiEntry probe_api[] = {
  {"probe_b", &register_native<&probe_b>},
  {"probe_v", &register_native<&probe_v>},
  {"probe_i", &register_native<&probe_i>},
  {"probe_s", &register_native<&probe_s>},
  {"probe_null", &register_native<&probe_null>},
  {"probe_v_s", &register_native<&probe_v_s>},
  {"probe_v_b", &register_native<&probe_v_b>},
  {"probe_b_b", &register_native<&probe_b_b>},
  {"probe_v_u", &register_native<&probe_v_u>},
  {"probe_b_ss", &register_native<&probe_b_ss>},
  {"probe_v_ss", &register_native<&probe_v_ss>},
  {"probe_b_sssi", &register_native<&probe_b_sssi>},
  {"probe_b_so", &register_native<&probe_b_so>},
};

const char BAD[] = "error: Incorrect function argument";

class Dispatch : public ScriptApiTest
{
protected:
  void SetUp() override
  {
    ScriptApiTest::SetUp();
    script_internal::set_test_api(probe_api, int(sizeof(probe_api) / sizeof(probe_api[0])));
    ASSERT_TRUE(start());
  }
  // The call's result and what the native received ("-" when it was not called).
  static std::string call(const std::string &code)
  {
    probe_calls.clear();
    std::string r = eval("return " + code);
    return r + " " + (probe_calls.empty() ? "-" : probe_calls);
  }
};
} // namespace

TEST_F(Dispatch, EachSignatureAgainstEachKindOfValue)
{
  const std::string bad = std::string(BAD) + " -";
  // The argument kinds, in order: null, bool, integer, float, string, table.
  const char *const kinds[] = {"null", "true", "3", "-2.75", "\"s\"", "{}"};
  const struct
  {
    const char *fn;
    const char *answers[6]; // per kind; nullptr: refused
  } rows[] = {
    {"probe_v_s", {nullptr, nullptr, nullptr, nullptr, "null v_s(\"s\")", nullptr}},
    {"probe_v_b", {"null v_b(0)", "null v_b(1)", "null v_b(1)", "null v_b(1)", nullptr, nullptr}},
    {"probe_b_b", {"true b_b(0)", "false b_b(1)", "false b_b(1)", "false b_b(1)", nullptr, nullptr}},
    {"probe_v_u", {nullptr, nullptr, "null v_u(3)", "null v_u(4294967294)", nullptr, nullptr}},
  };
  for (const auto &r : rows)
    for (int k = 0; k < 6; k++)
    {
      std::string code = std::string(r.fn) + "(" + kinds[k] + ")";
      EXPECT_EQ(call(code), r.answers[k] ? std::string(r.answers[k]) : bad) << code;
    }

  // Every position of the many-argument signatures, one kind at a time, the others valid.
  const struct
  {
    const char *fn;
    const char *types; // s string, i integer, o any value
    const char *valid;
  } multi[] = {
    {"probe_b_ss", "ss", "true b_ss(\"a\",\"a\")"},
    {"probe_v_ss", "ss", "null v_ss(\"a\",\"a\")"},
    {"probe_b_sssi", "sssi", "true b_sssi(\"a\",\"a\",\"a\",5)"},
    {"probe_b_so", "so", "true b_so(\"a\",1)"},
  };
  for (const auto &m : multi)
  {
    const size_t n = strlen(m.types);
    auto valid = [&](size_t i) { return m.types[i] == 'i' ? std::string("5") : std::string("\"a\""); };
    std::string all;
    for (size_t i = 0; i < n; i++)
      all += (i ? "," : "") + valid(i);
    EXPECT_EQ(call(std::string(m.fn) + "(" + all + ")"), m.valid);
    for (size_t p = 0; p < n; p++)
      for (int k = 0; k < 6; k++)
      {
        std::string args;
        for (size_t i = 0; i < n; i++)
          args += (i ? "," : "") + (i == p ? std::string(kinds[k]) : valid(i));
        const char t = m.types[p];
        const bool accepted = t == 'o' || (t == 's' && k == 4) || (t == 'i' && (k == 2 || k == 3));
        const std::string code = std::string(m.fn) + "(" + args + ")";
        std::string got = call(code);
        if (accepted)
          EXPECT_NE(got, bad) << code;
        else
          EXPECT_EQ(got, bad) << code;
      }
  }
  EXPECT_EQ(call("probe_b_sssi(\"a\",\"b\",\"c\",-1.9)"), "true b_sssi(\"a\",\"b\",\"c\",-1)");
  EXPECT_EQ(call("probe_b_so(\"a\", 1)"), "false b_so(\"a\",0)");
  EXPECT_EQ(call("probe_b_so(\"a\", null)"), "false b_so(\"a\",0)");
}

TEST_F(Dispatch, ResultsOfEachKind)
{
  EXPECT_EQ(call("probe_b()"), "true b()");
  EXPECT_EQ(call("probe_v()"), "null v()");
  EXPECT_EQ(call("probe_i()"), "7 i()");
  EXPECT_EQ(call("probe_s()"), "'text' s()");
  EXPECT_EQ(call("probe_null()"), "null null()") << "a null text yields null";
}

TEST_F(Dispatch, TooFewAndTooManyArguments)
{
  const std::string bad = std::string(BAD) + " -";
  const char *const tooFew[] = {
    "probe_v_s()", "probe_v_b()", "probe_b_b()", "probe_v_u()", "probe_b_ss(\"a\")", "probe_v_ss(\"a\")",
    "probe_b_sssi(\"a\",\"b\",\"c\")", "probe_b_sssi(\"a\")", "probe_b_so()",
  };
  for (const char *code : tooFew)
    EXPECT_EQ(call(code), bad) << code;
  // Only the any-value signature passes with its last argument missing: it takes the free variable, which
  // is no string, so the native answers false.
  EXPECT_EQ(call("probe_b_so(\"a\")"), "false b_so(\"a\",0)");

  EXPECT_EQ(call("probe_v(1, \"x\", {})"), "null v()");
  EXPECT_EQ(call("probe_s(null)"), "'text' s()");
  EXPECT_EQ(call("probe_v_b(true, \"x\")"), "null v_b(1)");
  EXPECT_EQ(call("probe_v_u(1, 2, 3)"), "null v_u(1)");
  EXPECT_EQ(call("probe_b_ss(\"a\", \"b\", {}, null)"), "true b_ss(\"a\",\"b\")");
}

TEST_F(Dispatch, IntegersKeepTheirLow32Bits)
{
  const struct
  {
    const char *arg, *got;
  } rows[] = {
    {"-1", "4294967295"},
    {"0", "0"},
    {"4294967296", "0"},
    {"4294967297", "1"},
    {"0x1FFFFFFFF", "4294967295"},
    {"-1.9", "4294967295"}, // toward zero first
    {"1.9", "1"},
    {"0.0", "0"},
  };
  for (const auto &r : rows)
    EXPECT_EQ(call(std::string("probe_v_u(") + r.arg + ")"), std::string("null v_u(") + r.got + ")") << r.arg;
  EXPECT_EQ(call("probe_b_sssi(\"a\",\"b\",\"c\",4294967295)"), "true b_sssi(\"a\",\"b\",\"c\",-1)");
}

TEST_F(Dispatch, ScriptsCanCatchTheArgumentError)
{
  EXPECT_EQ(eval("try { probe_v_s(1) } catch (e) { return e }"), "'Incorrect function argument'");
}

// ---- the table's own names

namespace
{
class ApiNames : public ScriptApiTest
{
protected:
  void SetUp() override
  {
    ScriptApiTest::SetUp();
    dir.write("launcher.rofs.bin/loc_override.blk", "q_title:t=\"Question\"\nempty_text:t=\"\"\n");
    ASSERT_TRUE(start());
  }
};

// The 43 names of this table part and the argument types of their natives.
const struct
{
  const char *name;
  const char *types; // s string, b bool, i integer
} api_rows[] = {
  {"shell_execute", "sssi"},
  {"start_downloader_project", ""},
  {"check_files", ""},
  {"set_project", "s"},
  {"get_project", ""},
  {"set_tag", "s"},
  {"get_tag", ""},
  {"set_use_release_candidate", "b"},
  {"get_use_release_candidate", ""},
  {"set_check_game_update", "b"},
  {"get_check_game_update", ""},
  {"get_version", ""},
  {"get_status", ""},
  {"set_error", "s"},
  {"get_error", ""},
  {"get_progress", ""},
  {"get_complete", ""},
  {"get_local_game_version", ""},
  {"set_seeding_on", "b"},
  {"pause_download", "b"},
  {"set_utp", "b"},
  {"set_dht", "b"},
  {"set_peer_exchange", "b"},
  {"set_tracker_exchange", "b"},
  {"set_upload_limit", "i"},
  {"set_download_limit", "i"},
  {"get_down_speed_total", ""},
  {"get_down_speed_p2p", ""},
  {"get_down_speed_http", ""},
  {"get_up_speed_total", ""},
  {"get_p2p_seeds", ""},
  {"get_http_seeds", ""},
  {"get_seeds_total", ""},
  {"get_platform", ""},
  {"is_steamos", ""},
  {"is_nvidia", ""},
  {"is_windows_xp", ""},
  {"is_windows_64bit", ""},
  {"is_windows_sse41", ""},
  {"minimize", "b"},
  {"question_message", "ss"},
  {"info_message", "ss"},
  {"error_message", "ss"},
};
} // namespace

TEST_F(ApiNames, EveryNameIsANativeThatChecksItsArguments)
{
  EXPECT_EQ(sizeof(api_rows) / sizeof(api_rows[0]), 43u);
  for (const auto &r : api_rows)
  {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(eval(std::string("return typeof ") + r.name), "'function'");
    const size_t n = strlen(r.types);
    if (n == 0)
      continue;
    // one argument short, and a table in each position
    std::string shortArgs;
    for (size_t i = 0; i + 1 < n; i++)
      shortArgs += std::string(i ? "," : "") + (r.types[i] == 's' ? "\"a\"" : r.types[i] == 'b' ? "true" : "1");
    EXPECT_EQ(eval(std::string(r.name) + "(" + shortArgs + ")"), BAD);
    // a table in each position, and a value its type refuses: a number for a string, a string otherwise
    for (size_t p = 0; p < n; p++)
      for (const char *wrong : {"{}", r.types[p] == 's' ? "1" : "\"a\""})
      {
        std::string args;
        for (size_t i = 0; i < n; i++)
          args += std::string(i ? "," : "") +
                  (i == p ? wrong : r.types[i] == 's' ? "\"a\"" : r.types[i] == 'b' ? "true" : "1");
        EXPECT_EQ(eval(std::string(r.name) + "(" + args + ")"), BAD) << args;
      }
  }
  EXPECT_EQ(eval("set_project(null)"), BAD);
  EXPECT_EQ(eval("set_utp(\"yes\")"), BAD);
  EXPECT_EQ(loader.utp, -1) << "a refused call reaches no native";
}

TEST_F(ApiNames, StringResultsAreNeverNullAndEachCallOverwritesTheBuffer)
{
  EXPECT_EQ(eval("return get_tag()"), "''");
  EXPECT_EQ(eval("return get_error()"), "''");
  eval("set_tag(\"beta\")");
  eval("set_project(\"game\")");
  eval("set_error(\"broken disk\")");
  // the second call rewrites the buffer before the first result is used: each was copied at once
  EXPECT_EQ(eval("return get_tag() + \"|\" + get_project() + \"|\" + get_error()"), "'beta|game|broken disk'");
  EXPECT_EQ(eval("local a = get_project(); local b = get_tag(); return a + b"), "'gamebeta'");
  EXPECT_EQ(eval("set_error(\"\"); return get_error()"), "''");
  EXPECT_EQ(eval("return get_platform() + get_tag()"), "'linuxbeta'");
}

TEST_F(ApiNames, NetworkSettingsReachTheDownloader)
{
  const struct
  {
    const char *code;
    int RecordingDownloader::*field;
    int value;
  } rows[] = {
    {"set_utp(true)", &RecordingDownloader::utp, 1},
    {"set_utp(null)", &RecordingDownloader::utp, 0},
    {"set_utp(1)", &RecordingDownloader::utp, 1},
    {"set_utp(0.0)", &RecordingDownloader::utp, 0},
    {"set_dht(0.5)", &RecordingDownloader::dht, 1},
    {"set_dht(false)", &RecordingDownloader::dht, 0},
    {"set_peer_exchange(2)", &RecordingDownloader::peerExchange, 1},
    {"set_tracker_exchange(true)", &RecordingDownloader::trackerExchange, 1},
  };
  for (const auto &r : rows)
  {
    EXPECT_EQ(eval(r.code), "null") << r.code;
    EXPECT_EQ(loader.*r.field, r.value) << r.code;
  }
  EXPECT_EQ(eval("set_download_limit(-1)"), "null");
  EXPECT_EQ(loader.downloadLimit, 4294967295);
  EXPECT_EQ(eval("set_upload_limit(524288.7)"), "null");
  EXPECT_EQ(loader.uploadLimit, 524288);
  EXPECT_EQ(eval("set_download_limit(0, \"ignored\")"), "null");
  EXPECT_EQ(loader.downloadLimit, 0);
}

TEST_F(ApiNames, SystemQueriesAndDialogs)
{
  EXPECT_EQ(eval("return get_platform()"), "'linux'");
  for (const char *q : {"is_nvidia", "is_windows_xp", "is_windows_64bit", "is_windows_sse41"})
    EXPECT_EQ(eval(std::string("return ") + q + "()"), "false") << q;
  EXPECT_EQ(eval("return is_steamos()"), "false") << "no Steam here";
  EXPECT_EQ(eval("return minimize(true)"), "null");

  static std::vector<std::string> boxes;
  static int answer;
  boxes.clear();
  os::message_box_t prev = os::message_box_hook;
  os::message_box_hook = [](const char *text, const char *title, int buttons) {
    boxes.push_back(std::string(title) + ":" + text + ":" + std::to_string(buttons));
    return answer;
  };
  answer = 1;
  EXPECT_EQ(eval("return question_message(\"q_text\", \"q_title\")"), "true");
  answer = 0;
  EXPECT_EQ(eval("return question_message(\"q_text\", \"q_title\")"), "false");
  EXPECT_EQ(eval("return info_message(\"i_text\", \"i_title\")"), "null");
  EXPECT_EQ(eval("return error_message(\"e_text\", \"e_title\")"), "null");
  // an information without text shows nothing
  EXPECT_EQ(eval("return info_message(\"empty_text\", \"i_title\")"), "null");
  os::message_box_hook = prev;
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].substr(0, 9), "Question:");
  EXPECT_EQ(boxes[0].substr(boxes[0].size() - 2), ":2") << "a yes/no box";
  EXPECT_EQ(boxes[2].substr(boxes[2].size() - 2), ":0");
  EXPECT_EQ(logged("Warning: could not get localized string \"empty_text\" for English language"), 1);

  EXPECT_EQ(eval("return shell_execute(\"\", \"\", \"\", 0)"), "false");
  EXPECT_EQ(logged("os::shell_execute: no path provided"), 1);
}
