// The demo interface: the demo game's state, its install, pause and resume, its update and its start.
// Everything goes through the launcher's script API; no remote value reaches a file, a program or a URL.

gameArgs <- ""
started <- false // an action was asked for in this run
// An install, update or check runs: the game's files may be being replaced, so the game must not start.
// It ends once the game is complete again; the launcher reads the game incomplete from the start request
// on (unless a run is still going, which then keeps its own state), however late its work begins.
acting <- false
paused <- false
lastLine <- ""
installed <- "" // the version of the last complete install seen; a download in progress already names its own
refused <- "" // why the last start began nothing, for the window; "" once one began
playError <- "" // why the game could not start, until the next action

function loc(key) { return get_localized_text(key) }

function begins(text, prefix) { return prefix.len() > 0 && text.len() >= prefix.len() && text.slice(0, prefix.len()) == prefix }

// Only real changes reach the scene: an unchanged window is not drawn again.
function setText(id, text) {
  local obj = find_element(id)
  if (obj != null && obj.getFinalProp("text") != text)
    obj.text = text
}

// The state line is a text area: its text goes in as its value, which wraps it anew.
function setStateText(text) {
  local obj = find_element("stateLabel")
  if (obj != null && obj.getFinalProp("text") != text)
    obj.setValue(text)
}

function setEnabled(obj, on) {
  if (obj != null && obj.isEnabled() != on)
    obj.enable(on)
}

function startAction() {
  ::started = true
  ::acting = true
  ::paused = false
  setEnabled(find_element("playButton"), false)
  setText("pauseButton", loc("demo/pause"))
  setEnabled(find_element("installButton"), false)
  ::refused = ""
  if (!start_downloader_project()) {
    ::acting = false
    // Without a project nothing will ever run: say so instead of showing a check that never comes.
    if (get_project() == "")
      ::refused = loc("demo/no_game")
  }
}

function onApplicationStart(cfg) {
  local demo = cfg.getBlockByName("demo")
  local project = demo != null ? demo.getStr("project", "") : ""
  local gameFolder = demo != null ? demo.getStr("gameFolder", "") : ""
  local newsUrl = demo != null ? demo.getStr("newsUrl", "") : ""
  ::gameArgs = demo != null ? demo.getStr("gameArgs", "") : ""
  set_project(project)
  set_download_folder(gameFolder)
  set_seeding_on(false)
  set_dht(false)
  get_news(newsUrl, "newsContainer")
  setStateText(loc("demo/not_installed"))
  // A game installed before (or a download cut short) goes on at once.
  if (file_exists(get_nyp_path()))
    startAction()
  return true
}

function stateText(progress) {
  if (::refused.len() > 0)
    return ::refused
  local status = get_status()
  if (status == loc("nyvora/error")) {
    local error = get_error()
    return loc("demo/error") + " " + (error.len() > 0 ? error : loc("nyvora/err_unknown"))
  }
  if (::playError.len() > 0)
    return loc("demo/error") + " " + ::playError
  if (get_complete() && !::acting)
    return loc("demo/ready")
  if (!::started)
    return loc("demo/not_installed")
  if (begins(status, loc("nyvora/downloading"))) {
    if (::paused)
      return loc("demo/paused") + " " + progress + "%"
    return loc("demo/downloading") + " " + progress + "%"
  }
  // The launcher's own words while no download server sends (none answers, or they lack the files); it
  // goes on by itself.
  if (status == loc("nyvora/no_servers") || status == loc("nyvora/no_files_on_servers"))
    return ::paused ? loc("demo/paused") + " " + progress + "%" : status
  // The check itself; and a start that has said nothing yet, where the last run's text still stands.
  if (status == "" || status == loc("nyvora/checking_files") || status == loc("nyvora/download_complete"))
    return loc("demo/checking")
  // Every other status says what the launcher does as it stands: it looks for updates, connects to the
  // servers, fetches the list of files, writes the files to the disk, patches or finishes the download.
  return status
}

function scriptWorkCycle() {
  local complete = get_complete()
  if (::acting && complete)
    ::acting = false
  local progress = get_progress()
  local state = stateText(progress)
  if (complete)
    ::installed = get_local_game_version()
  local version = ::installed
  local busy = ::acting && get_status() != loc("nyvora/error")
  setStateText(state)
  local bar = find_element("progressBar")
  if (bar != null && bar.getValue() != progress)
    bar.setValue(progress)
  // The speed only while bytes arrive: paused, or before the first bytes, there is none to show.
  local speed = get_down_speed_total()
  local moving = busy && !::paused && speed != "0" && begins(get_status(), loc("nyvora/downloading"))
  setText("speedLabel", moving ? speed + ", " + loc("demo/seeds") + " " + get_seeds_total() : "")
  setText("versionLabel", version.len() > 0 ? loc("demo/installed_version") + " " + version : "")
  setText("installButton", version.len() > 0 ? loc("demo/update") : loc("demo/install"))
  setEnabled(find_element("installButton"), !busy)
  setEnabled(find_element("playButton"), complete)
  local line = "demo: state=" + state + " progress=" + progress + " version=" + version
  if (line != ::lastLine) {
    ::lastLine = line
    debug(line)
  }
}

function onInstall(obj) {
  ::playError = ""
  startAction()
}

function onPause(obj) {
  local want = !::paused
  if (!pause_download(want) && want)
    return
  ::paused = want
  setText("pauseButton", loc(::paused ? "demo/resume" : "demo/pause"))
}

function onPlay(obj) {
  if (::acting || !get_complete())
    return
  local program = make_full_path(get_download_folder(), "bin/game")
  // The window stays while the game cannot start: after the exit no one would learn why.
  ::playError = get_program_start_error(program)
  if (::playError.len() > 0) {
    debug("demo: the game cannot start: " + ::playError)
    return
  }
  set_execute_on_exit(program, ::gameArgs)
  exit_application()
}

function onApplicationClose() {
  return true
}
