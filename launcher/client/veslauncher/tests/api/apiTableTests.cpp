// The launcher's script API as a whole: exactly its 76 names, each reached from one interface script with
// arguments it accepts.
#include "app.h"
#include "os.h"
#include "api/scriptApiFixture.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{
// The expected side of both tests. Order is free, since the first test sorts and the second looks
// up each name alone. A name added here also needs its call and append in CALL_ALL, and both
// counts of 76 below raised.
const char *const all_names[] = {
  "debug", "get_localized_text", "get_current_language", "set_current_language",
  "get_default_resolution", "fill_video_modes",
  "open_url", "make_full_path", "file_exists", "save_file", "remove_file", "shell_execute", "set_execute_on_exit",
  "get_program_start_error", "set_launcher_id",
  "start_downloader_project", "check_files", "set_project", "get_project", "set_tag", "get_tag",
  "set_use_release_candidate", "get_use_release_candidate", "set_check_game_update", "get_check_game_update",
  "get_version", "get_status", "set_error", "get_error", "get_progress", "get_complete", "get_local_game_version",
  "set_seeding_on", "pause_download",
  "set_utp", "set_dht", "set_peer_exchange", "set_tracker_exchange", "set_upload_limit", "set_download_limit",
  "get_down_speed_total", "get_down_speed_p2p", "get_down_speed_http", "get_up_speed_total", "get_p2p_seeds",
  "get_http_seeds", "get_seeds_total",
  "determine_download_folder", "set_download_folder", "get_download_folder", "set_packs_folder",
  "get_packs_folder", "set_nyp_path", "get_nyp_path", "add_cache_folder", "set_game_bundle_path",
  "get_game_bundle_path", "set_game_icns_path", "get_game_icns_path", "set_game_info_plist_path",
  "get_game_info_plist_path",
  "get_news", "exit_application", "restart_application", "get_time_diff",
  "is_joystick_active", "get_platform", "is_steamos", "is_nvidia", "is_windows_xp", "is_windows_64bit",
  "is_windows_sse41", "minimize", "question_message", "info_message", "error_message",
};

// One call of every name with arguments it takes; each appends its name once it returned.
const char CALL_ALL[] = R"(
reached <- []
function call_all()
{
  local r = reached
  debug("api: every name"); r.append("debug")
  get_localized_text("nyvora/none"); r.append("get_localized_text")
  get_current_language(); r.append("get_current_language")
  set_current_language("English"); r.append("set_current_language")
  get_default_resolution(640, 480); r.append("get_default_resolution")
  fill_video_modes("noSuchList", 640, 480); r.append("fill_video_modes")
  open_url("ftp://refused.invalid/"); r.append("open_url")
  make_full_path("a", "b"); r.append("make_full_path")
  file_exists("saved.txt"); r.append("file_exists")
  save_file("saved.txt", "text"); r.append("save_file")
  remove_file("saved.txt"); r.append("remove_file")
  shell_execute("", "", "", 0); r.append("shell_execute")
  set_execute_on_exit("", ""); r.append("set_execute_on_exit")
  get_program_start_error(""); r.append("get_program_start_error")
  set_launcher_id(""); r.append("set_launcher_id")
  set_project(""); r.append("set_project")
  start_downloader_project(); r.append("start_downloader_project")
  check_files(); r.append("check_files")
  get_project(); r.append("get_project")
  set_tag("t"); r.append("set_tag")
  get_tag(); r.append("get_tag")
  set_use_release_candidate(false); r.append("set_use_release_candidate")
  get_use_release_candidate(); r.append("get_use_release_candidate")
  set_check_game_update(true); r.append("set_check_game_update")
  get_check_game_update(); r.append("get_check_game_update")
  get_version(); r.append("get_version")
  get_status(); r.append("get_status")
  set_error(""); r.append("set_error")
  get_error(); r.append("get_error")
  get_progress(); r.append("get_progress")
  get_complete(); r.append("get_complete")
  get_local_game_version(); r.append("get_local_game_version")
  set_seeding_on(false); r.append("set_seeding_on")
  pause_download(true); r.append("pause_download")
  set_utp(true); r.append("set_utp")
  set_dht(false); r.append("set_dht")
  set_peer_exchange(false); r.append("set_peer_exchange")
  set_tracker_exchange(false); r.append("set_tracker_exchange")
  set_upload_limit(0); r.append("set_upload_limit")
  set_download_limit(0); r.append("set_download_limit")
  get_down_speed_total(); r.append("get_down_speed_total")
  get_down_speed_p2p(); r.append("get_down_speed_p2p")
  get_down_speed_http(); r.append("get_down_speed_http")
  get_up_speed_total(); r.append("get_up_speed_total")
  get_p2p_seeds(); r.append("get_p2p_seeds")
  get_http_seeds(); r.append("get_http_seeds")
  get_seeds_total(); r.append("get_seeds_total")
  set_download_folder("game"); r.append("set_download_folder")
  determine_download_folder(); r.append("determine_download_folder")
  get_download_folder(); r.append("get_download_folder")
  set_packs_folder("game/content"); r.append("set_packs_folder")
  get_packs_folder(); r.append("get_packs_folder")
  set_nyp_path("game/demo.nyp"); r.append("set_nyp_path")
  get_nyp_path(); r.append("get_nyp_path")
  add_cache_folder("cache"); r.append("add_cache_folder")
  set_game_bundle_path("b"); r.append("set_game_bundle_path")
  get_game_bundle_path(); r.append("get_game_bundle_path")
  set_game_icns_path("i"); r.append("set_game_icns_path")
  get_game_icns_path(); r.append("get_game_icns_path")
  set_game_info_plist_path("p"); r.append("set_game_info_plist_path")
  get_game_info_plist_path(); r.append("get_game_info_plist_path")
  get_news("", "newsContainer"); r.append("get_news")
  get_time_diff(true); r.append("get_time_diff")
  is_joystick_active(); r.append("is_joystick_active")
  get_platform(); r.append("get_platform")
  is_steamos(); r.append("is_steamos")
  is_nvidia(); r.append("is_nvidia")
  is_windows_xp(); r.append("is_windows_xp")
  is_windows_64bit(); r.append("is_windows_64bit")
  is_windows_sse41(); r.append("is_windows_sse41")
  minimize(false); r.append("minimize")
  question_message("q", "t"); r.append("question_message")
  info_message("i", "t"); r.append("info_message")
  error_message("e", "t"); r.append("error_message")
  restart_application(); r.append("restart_application")
  exit_application(); r.append("exit_application")
  return r.len()
}
)";

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class ApiTable : public ScriptApiTest
{
};
} // namespace

// Compares the registered table with all_names in both directions, so a name missing from the
// table and a name nobody listed both fail.
TEST_F(ApiTable, HoldsExactlyItsNames)
{
  int count = 0;
  const script_internal::ApiEntry *rows = script_internal::api_entries(count);
  std::vector<std::string> have;
  for (int i = 0; i < count; i++)
    have.push_back(rows[i].name);
  std::vector<std::string> want(std::begin(all_names), std::end(all_names));
  // Checks the list itself, not the table: a name dropped from both would still compare equal
  // below, and only this count would show it. It is an ASSERT, so the comparison is not reached
  // with a wrong list.
  ASSERT_EQ(want.size(), 76u);
  // A set drops repeats, so 77 rows with one name twice give 76 against 77. The comparison below
  // would fail too, but this one says why.
  EXPECT_EQ(std::set<std::string>(have.begin(), have.end()).size(), have.size()) << "a name registered twice";
  // Registration order is not part of the contract, so both sides are sorted before they are
  // compared element by element.
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(have, want);
}

// Goes beyond the table: each name must be visible to a script as a function, and must return when
// called. The side effects checked at the end show that some calls reached the launcher's own
// state and log.
TEST_F(ApiTable, OneScriptReachesEveryName)
{
  // Static storage lets the lambda below use the counter without capturing it, and only a lambda
  // without captures converts to a plain function pointer. A static outlives one run of the test,
  // hence the separate reset.
  static int boxes;
  boxes = 0;
  os::message_box_t prev = os::message_box_hook;
  // Answers at once with 0, so the three message calls in the script do not wait for a user.
  os::message_box_hook = [](const char *, const char *, int) {
    boxes++;
    return 0;
  };
  // Loading the script only defines call_all and the empty list; the API calls are made by the
  // eval further down.
  ASSERT_TRUE(start(CALL_ALL));
  // Looking at each name first reports every missing one by name, whereas call_all would stop at
  // the first. The inner quotes are part of the expected text, because eval shows a string quoted
  // and a number, such as the 76 below, bare.
  for (const char *name : all_names)
    EXPECT_EQ(eval(std::string("return typeof ") + name), "'function'") << name;
  // The length counts the calls that returned, so a call that raises an error ends the function
  // before any number comes back. The list lives at script level and is not emptied: a second
  // call_all in the same script would return 152, so it is called once.
  EXPECT_EQ(eval("return call_all()"), "76");
  os::message_box_hook = prev;
  // The script calls restart_application and exit_application last. Both only leave a request in
  // these flags, so call_all can still return its count and the test process goes on.
  EXPECT_TRUE(app::exit_requested);
  EXPECT_TRUE(app::restart_on_exit);
  // The flags are global to the process, so they are cleared here to keep a pending exit or
  // restart from reaching later tests.
  app::exit_requested = false;
  app::restart_on_exit = false;
  // Exactly one line shows that the script's debug call arrived in the log, and was not written
  // twice.
  EXPECT_EQ(logged("api: every name"), 1);
  // CALL_ALL sets an empty project just before start_downloader_project, so the start is turned
  // down with this line and no download begins. Keep that order when editing the script: a real
  // project name there would change what the call does.
  EXPECT_EQ(logged("start_downloader_project: no project set"), 1);
}
