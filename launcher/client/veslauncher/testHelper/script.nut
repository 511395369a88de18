// The interface script of the scripted test launcher: each entry point traces itself.
function onApplicationStart(cfg) {
  test_trace("onApplicationStart config=" + (cfg != null ? "yes" : "no"))
  if (test_env_int("LAUNCHER_TEST_RESTART_AT_START", 0))
    test_restart_on_exit()
  return test_env_int("LAUNCHER_TEST_START", 1) != 0
}

cycles <- 0
function scriptWorkCycle() {
  test_trace("scriptWorkCycle")
  cycles = cycles + 1
  if (cycles >= test_env_int("LAUNCHER_TEST_EXIT_AFTER", 1))
    test_exit()
}

function onApplicationClose() {
  test_trace("onApplicationClose")
  return true
}
