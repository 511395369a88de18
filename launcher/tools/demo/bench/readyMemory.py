#!/usr/bin/env python3
"""The launcher window's resident size idle on "Ready", the demo game beside a game of many files (by hand).

readyMemory.py <build dir> [--files N] [--rounds R] [--settle-seconds S] [--rate BYTES_PER_S]

For the usual demo game and for a demo game of N small files (default 30000), one after the other in each
round: starts the demo services (run-demo.sh services), puts the game's manifest into a fresh game folder so
that the pack's script installs at once, runs the real launcher (with a configuration folder of its own, as a
new user's) under a private Xvfb on the software Vulkan driver until it logs "Ready", waits S seconds, and
reads the window process's VmRSS, VmHWM and threads (and the resident size of its whole process tree). Then
it stops the launcher, starts it again on the installed game and reads the same after its check reaches
"Ready". Prints each figure and the many-file game's excess over the demo game's, against the goal of the
demo game's resident size + 60 MB.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from footprint import ROOT, in_private_xvfb, rss_kib, stop_services, tree  # noqa: E402

GOAL_MB = 60


def status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM", "RssAnon", "RssFile", "Threads"):
                out[k] = int(v.split()[0])
    return out


class Launcher:
    def __init__(self, run_demo, build, env=None):
        self.p = subprocess.Popen([run_demo, build, "launcher"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, errors="replace", env=env)
        self.log = []
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            self.log.append(line)
            if "demo: state=Ready" in line:
                self.ready.set()

    def wait_ready(self, timeout):
        deadline = time.time() + timeout
        while not self.ready.wait(0.1):
            if self.p.poll() is not None or time.time() > deadline:
                raise SystemExit("the launcher never logged Ready; its last lines:\n" + "".join(self.log[-20:]))

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(30)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


def measure(build, files, rate, settle):
    """{"install": figures, "restart": figures} for one game."""
    run_demo = os.path.join(ROOT, "scripts", "run-demo.sh")
    run = os.path.join(build, "demo-run")
    shutil.rmtree(os.path.join(run, "launcher"), ignore_errors=True)
    # A configuration folder of its own, as a new user's: the store of installed copies knows this game
    # alone, not the copies other trees of this machine registered.
    config = os.path.join(run, "config")
    shutil.rmtree(config, ignore_errors=True)
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    subprocess.run([run_demo, build, "services", "--rate", str(rate)] + (["--files", str(files)] if files else []),
                   check=True, stdout=subprocess.DEVNULL)
    out = {}
    try:
        nyp_dir = os.path.join(run, "nyp")
        nyp = sorted(f for f in os.listdir(nyp_dir) if f.endswith(".nyp")) if os.path.isdir(nyp_dir) else []
        if not nyp:
            raise SystemExit("no manifest in demo-run/nyp")
        game = os.path.join(run, "launcher", "game")
        os.makedirs(game, exist_ok=True)
        shutil.copy(os.path.join(nyp_dir, nyp[0]), os.path.join(game, "game.nyp"))
        for phase in ("install", "restart"):
            launcher = Launcher(run_demo, build, env)
            try:
                t0 = time.time()
                launcher.wait_ready(1800)
                ready_s = time.time() - t0
                time.sleep(settle)
                fig = status(launcher.p.pid)  # run-demo.sh execs the launcher
                fig["tree"] = rss_kib(tree(launcher.p.pid))
                fig["ready_s"] = ready_s
                out[phase] = fig
            finally:
                launcher.stop()
    finally:
        stop_services(run)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--files", type=int, default=30000)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--settle-seconds", type=float, default=5)
    ap.add_argument("--rate", type=int, default=0, help="bytes a second for the web seed and the seeder (0: full speed)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    in_private_xvfb(__file__)
    worst = 0.0
    for r in range(a.rounds):
        demo = measure(build, 0, a.rate, a.settle_seconds)
        many = measure(build, a.files, a.rate, a.settle_seconds)
        for phase in ("install", "restart"):
            for name, fig in (("demo game", demo[phase]), (f"{a.files}-file game", many[phase])):
                print(f"round {r} {phase:7s} {name:16s} VmRSS {fig['VmRSS'] / 1024:7.1f} MiB  VmHWM "
                      f"{fig['VmHWM'] / 1024:7.1f} MiB  anon {fig['RssAnon'] / 1024:7.1f} MiB  tree "
                      f"{fig['tree'] / 1024:7.1f} MiB  threads {fig['Threads']:3d}  Ready after {fig['ready_s']:6.1f} s")
            excess_mb = (many[phase]["VmRSS"] - demo[phase]["VmRSS"]) * 1024 / 1e6
            worst = max(worst, excess_mb)
            print(f"round {r} {phase:7s} excess {excess_mb:7.1f} MB ({excess_mb * 1e6 / max(1, a.files):6.0f} B a file)")
        sys.stdout.flush()
    print(f"goal: the {a.files}-file game's window at most the demo game's VmRSS + {GOAL_MB} MB "
          f"({'met' if worst <= GOAL_MB else 'missed'}: worst excess {worst:.1f} MB)")


if __name__ == "__main__":
    main()
