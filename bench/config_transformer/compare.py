#!/usr/bin/env python3
"""Times the Clash configuration patch done with Python's json module, as a
reference for bench_config_transformer. The input is the file that
`bench_config_transformer --write-clash-config=PATH` writes, so both sides
patch the same text.

    python3 bench/config_transformer/compare.py /tmp/clash.json [--runs 15]

Prints the median wall time in milliseconds (last line: "python_median_ms <x>").
"""
import argparse
import json
import statistics
import sys
import time

PROXY_PORT = 20080
TUN_DEVICE_ID = "dev://utun1989"
BYPASS_SITES = ["intranet.example.com", "mail.example.com", "printer.local"]


def is_ipv4(text):
    parts = text.split(".")
    if len(parts) != 4:
        return False
    for part in parts:
        if not part or len(part) > 3 or not part.isascii() or not part.isdigit() or int(part) > 255:
            return False
    return True


def patch(text):
    """Text in, text out: the same steps the client takes for a Clash config."""
    config = json.loads(text)
    if not isinstance(config, dict):
        return text
    tun = config.get("tun")
    if isinstance(tun, dict) and tun.get("enable") is True:
        tun["device-id"] = TUN_DEVICE_ID
        tun["route-all"] = True
        for key in ("auto-route", "auto-detect-interface", "stack"):
            tun.pop(key, None)
        excludes, seen = [], set()
        for proxy in config.get("proxies") or []:
            server = proxy.get("server") if isinstance(proxy, dict) else None
            if isinstance(server, str) and is_ipv4(server):
                cidr = server + "/32"
                if cidr not in seen:
                    seen.add(cidr)
                    excludes.append(cidr)
        if excludes:
            tun["route-exclude-address"] = excludes
    config["mixed-port"] = PROXY_PORT
    config.pop("port", None)
    config.pop("socks-port", None)
    rules = config.get("rules")
    if not isinstance(rules, list):
        rules = []
    extra = ["DOMAIN,%s,DIRECT" % site for site in reversed(BYPASS_SITES)]
    at = next((i for i, r in enumerate(rules) if isinstance(r, str) and r.startswith("MATCH,")), len(rules))
    rules[at:at] = extra
    config["rules"] = rules
    return json.dumps(config, indent=2, ensure_ascii=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("config", help="Clash configuration written by bench_config_transformer")
    parser.add_argument("--runs", type=int, default=15, help="timed runs (default 15)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    try:
        with open(args.config, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        sys.exit("cannot read %s: %s" % (args.config, e.strerror))
    try:
        json.loads(text)
    except ValueError as e:
        sys.exit("%s is not JSON: %s" % (args.config, e))

    out = patch(text)  # warm-up
    if out == text:
        sys.exit("the patch left the input unchanged")
    times = []
    for _ in range(args.runs):
        start = time.perf_counter()
        patch(text)
        times.append((time.perf_counter() - start) * 1000.0)
    print("input_bytes %d runs %d" % (len(text.encode("utf-8")), args.runs))
    print("python_median_ms %.3f" % statistics.median(times))


if __name__ == "__main__":
    main()
