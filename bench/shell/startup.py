#!/usr/bin/env python3
"""Start-up, memory and idle CPU of the real client, offscreen, against the
service simulator, each run with a private HOME.

  python3 bench/shell/startup.py [--build build] [--runs 10] [--idle 60]

- start: process start -> "main page drawn" in the log (median of --runs);
- memory: resident set 10 s after start, window shown and window hidden
  (start in background);
- idle CPU: share of one core over --idle seconds with the window hidden;
- web engine: whether any QtWebEngine library (or the web sign-in library
  that brings it) is mapped into the started client; it should be loaded
  only when a web sign-in starts.
"""
import argparse, json, os, shutil, signal, statistics, subprocess, sys, tempfile, time

def start_sim(bin_dir, work):
    state = os.path.join(work, "sim-state")
    os.makedirs(state)
    sim = subprocess.Popen([os.path.join(bin_dir, "corvane-service-sim"), "--port", "0", "--state-dir", state,
                            "--core", os.path.join(bin_dir, "clash-rs")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    url = sim.stdout.readline().strip()
    if not url:
        sys.exit("bench: the simulator did not start")
    return sim, url

def prepare_home(work, n, url, background):
    home = os.path.join(work, f"home{n}")
    runtime = os.path.join(home, "Library/Application Support/com.corvane")
    os.makedirs(runtime)
    with open(os.path.join(runtime, "settings.json"), "w") as f:
        json.dump({"serviceBaseUrl": url, "geoIpSourceA": url, "geoIpSourceB": url, "geoIpSourceC": url,
                   "proxyToolPath": os.path.join(ROOT, "tests/fixtures/networksetup")}, f)
    if background:
        conf = os.path.join(home, ".config/com.corvane")
        os.makedirs(conf)
        with open(os.path.join(conf, "Corvane.conf"), "w") as f:
            f.write('[General]\napp_data="{\\"background\\": true, \\"currentLocale\\": \\"en\\"}"\n')
    return home, os.path.join(runtime, "log/app.log")

def launch(bin_dir, home, work):
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
               FAKE_NETWORKSETUP_STATE=os.path.join(work, "networksetup"))
    env.pop("XDG_CONFIG_HOME", None)
    return subprocess.Popen([os.path.join(bin_dir, "Corvane")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def wait_for(log, text, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open(log, "rb") as f:
                if text in f.read():
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.002)
    return False

def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        proc.kill()

def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0

def web_engine_libraries(pid):
    """Names of the web-engine libraries mapped into the process."""
    names = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(maxsplit=5)
            name = os.path.basename(fields[5].strip()) if len(fields) == 6 else ""
            if "WebEngine" in name or name.startswith("libcorvane_websignin"):
                names.add(name)
    return sorted(names)

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--idle", type=int, default=60)
    args = ap.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    work = tempfile.mkdtemp(prefix="corvane-bench-")
    sim, url = start_sim(bin_dir, work)
    try:
        times = []
        for n in range(args.runs):
            home, log = prepare_home(work, n, url, background=False)
            t0 = time.monotonic()
            proc = launch(bin_dir, home, work)
            ok = wait_for(log, b"main page drawn", 30)
            times.append((time.monotonic() - t0) * 1000)
            stop(proc)
            if not ok:
                sys.exit("bench: the main page was not drawn within 30 s")
        print(f"start to first frame of the main page: median {statistics.median(times):.0f} ms "
              f"(min {min(times):.0f}, max {max(times):.0f}, {args.runs} runs)")

        for background in (False, True):
            home, log = prepare_home(work, f"mem{int(background)}", url, background)
            proc = launch(bin_dir, home, work)
            time.sleep(10)
            print(f"resident memory 10 s after start, window {'hidden' if background else 'shown'}: "
                  f"{rss_mb(proc.pid):.1f} MB")
            mapped = web_engine_libraries(proc.pid)
            print(f"web engine mapped 10 s after start, window {'hidden' if background else 'shown'}: "
                  f"{'yes: ' + ', '.join(mapped) if mapped else 'no'}")
            if background:
                before = cpu_seconds(proc.pid)
                time.sleep(args.idle)
                used = cpu_seconds(proc.pid) - before
                print(f"CPU with the window hidden over {args.idle} s: {100 * used / args.idle:.3f} % of one core")
            stop(proc)
    finally:
        stop(sim)
        shutil.rmtree(work, ignore_errors=True)

if __name__ == "__main__":
    main()
