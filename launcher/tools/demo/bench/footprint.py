#!/usr/bin/env python3
"""The launcher's footprint next to a web-based launcher's, in one run (by hand, not in CI).

footprint.py <build dir> [--rate BYTES_PER_S] [--idle-seconds N] [--files N]

Starts the demo services (run-demo.sh services), then the launcher binary with the demo pack in a fresh
demo-run/launcher, under a private Xvfb of 1280 x 1024 (the window keeps the pack's 800 x 600) on the software Vulkan driver. The demo game's
manifest is put into the game folder first, so the pack's script starts the download at once, as it does
to resume one. Measured:
  - time from the launcher's start to the first drawn frame of its window (more than one colour in it);
  - peak resident memory while downloading (the process's high-water mark when "Ready" is logged);
  - CPU while idle on the "Ready" screen over N seconds, in per cent of one core.
The peer is Debian's chromium --headless showing the launcher's own status page: the time until its
screenshot of the page is written, the peak resident memory of all its processes while the launcher
downloads, and their CPU over the same idle seconds.
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def tree(pid):
    """The pid and every descendant of it."""
    children = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                st = f.read()
        except OSError:
            continue
        ppid = int(st[st.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(d))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                st = f.read()
            fields = st[st.rindex(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICKS


def rss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/statm") as f:
                total += int(f.read().split()[1]) * PAGE_KIB
        except OSError:
            pass
    return total


def hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads a window's pixels with XGetImage."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        # A window that is not mapped yet gives BadMatch: not fatal here.
        self.handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x.XSetErrorHandler(ctypes.cast(self.handler, ctypes.c_void_p))
        self.d = self.x.XOpenDisplay(None)
        if not self.d:
            raise SystemExit("cannot open the display")

    def colours(self, window, w, h):
        """The number of distinct pixel values in the window (up to 3), 0 when it cannot be read."""
        img = self.x.XGetImage(self.d, window, 0, 0, w, h, 0xFFFFFFFF, 2)
        if not img:
            return 0
        im = img.contents
        seen = set()
        step = max(1, im.bytes_per_line * im.height // 200000)
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        bpp = max(1, im.bits_per_pixel // 8)
        for at in range(0, len(raw) - bpp, step * bpp):
            seen.add(raw[at:at + bpp])
            if len(seen) > 2:
                break
        self.x.XFree(im.data)
        self.x.XFree(img)
        return len(seen)


def find_window(pid, deadline):
    while time.time() < deadline:
        r = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True)
        for w in r.stdout.split():
            g = subprocess.run(["xdotool", "getwindowgeometry", w], capture_output=True, text=True).stdout
            m = re.search(r"Geometry: (\d+)x(\d+)", g)
            if m and int(m.group(1)) > 100:
                return int(w), int(m.group(1)), int(m.group(2))
        time.sleep(0.01)
    return None


def stop_services(run):
    """Stops the demo services that run-demo.sh started in run, and waits (at most 10 s) for them to end."""
    pid_file = os.path.join(run, "services.pid")
    if not os.path.exists(pid_file):
        return
    try:
        pid = int(open(pid_file).read())
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            os.kill(pid, 0)
            time.sleep(0.1)
    except (OSError, ValueError):
        pass


def in_private_xvfb(script):
    """Runs the script again under a private Xvfb (once), on the software Vulkan driver."""
    if os.environ.get("FOOTPRINT_IN_XVFB") != "1":
        env = dict(os.environ, FOOTPRINT_IN_XVFB="1")
        os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-noreset -screen 0 1280x1024x24", sys.executable,
                                os.path.abspath(script)] + sys.argv[1:], env)
    os.environ.setdefault("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--rate", type=int, default=1 << 20)
    ap.add_argument("--idle-seconds", type=int, default=30)
    ap.add_argument("--files", type=int, default=0, help="a demo game of that many small files (0: the usual one)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    in_private_xvfb(__file__)
    run_demo = os.path.join(ROOT, "scripts", "run-demo.sh")
    run = os.path.join(build, "demo-run")
    shutil.rmtree(os.path.join(run, "launcher"), ignore_errors=True)
    subprocess.run([run_demo, build, "services", "--rate", str(a.rate)] + (["--files", str(a.files)] if a.files else []), check=True,
                   stdout=subprocess.DEVNULL)
    endpoints = dict(l.split(None, 1) for l in open(os.path.join(run, "endpoints.txt")).read().splitlines() if l)
    status_url = endpoints["status"].strip()
    nyp = [f for f in os.listdir(os.path.join(run, "nyp")) if f.endswith(".nyp")] if os.path.isdir(os.path.join(run, "nyp")) else []
    game = os.path.join(run, "launcher", "game")
    os.makedirs(game, exist_ok=True)
    first = sorted(nyp)[0] if nyp else None
    if first:
        shutil.copy(os.path.join(run, "nyp", first), os.path.join(game, "game.nyp"))
    else:
        print("no manifest found in demo-run/nyp: the download waits for a click on Install")

    figures = {}
    chromium = None
    profile = tempfile.mkdtemp(prefix="footprint_chromium_")
    launcher = None
    try:
        screen = Screen()
        t0 = time.time()
        launcher = subprocess.Popen([run_demo, build, "launcher"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                    errors="replace")
        log = []
        ready = threading.Event()

        def reader():
            for line in launcher.stdout:
                log.append(line)
                if "demo: state=Ready" in line:
                    ready.set()
        threading.Thread(target=reader, daemon=True).start()
        win = find_window(launcher.pid, t0 + 30)
        if not win:
            raise SystemExit("no launcher window within 30 s")
        while time.time() < t0 + 30 and launcher.poll() is None and screen.colours(*win) < 2:
            time.sleep(0.005)
        if launcher.poll() is not None:
            raise SystemExit("the launcher ended before its first frame; its last lines:\n" + "".join(log[-20:]))
        figures["launcher first frame s"] = time.time() - t0

        # The peer: first the time to its screenshot of the status page, then the page kept open.
        t1 = time.time()
        shot = os.path.join(profile, "shot.png")
        subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}/a",
                        "--window-size=800,600", f"--screenshot={shot}", status_url], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        figures["chromium screenshot s"] = time.time() - t1
        chromium = subprocess.Popen(["chromium", "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={profile}/b",
                                     "--window-size=800,600", "--remote-debugging-port=0", status_url],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak_chromium = 0
        launcher_pid = launcher.pid  # run-demo.sh execs the launcher
        deadline = time.time() + 1800
        while not ready.is_set() and time.time() < deadline and launcher.poll() is None:
            peak_chromium = max(peak_chromium, rss_kib(tree(chromium.pid)))
            time.sleep(0.1)
        if not ready.is_set():
            raise SystemExit("the launcher never logged Ready; its last lines:\n" + "".join(log[-20:]))
        figures["launcher peak RSS while downloading MiB"] = hwm_kib(launcher_pid) / 1024
        figures["chromium peak RSS while downloading MiB"] = peak_chromium / 1024

        time.sleep(1)
        c0, p0, w0 = cpu_seconds([launcher_pid]), cpu_seconds(tree(chromium.pid)), time.time()
        time.sleep(a.idle_seconds)
        c1, p1, w1 = cpu_seconds([launcher_pid]), cpu_seconds(tree(chromium.pid)), time.time()
        figures["launcher idle CPU % of a core"] = 100 * (c1 - c0) / (w1 - w0)
        figures["chromium idle CPU % of a core"] = 100 * (p1 - p0) / (w1 - w0)
    finally:
        for p in (launcher, chromium):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        stop_services(run)
        shutil.rmtree(profile, ignore_errors=True)
        # What was measured before a failure is still shown.
        for k, v in figures.items():
            print(f"{k:45s} {v:8.2f}")
    print("goals: first frame < 1 s; idle CPU <= 5 % and below chromium's; peak RSS < 200 MiB and below chromium's")


if __name__ == "__main__":
    main()
