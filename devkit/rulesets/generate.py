#!/usr/bin/env python3
"""Builds the bundled rule-set files from the readable sources.

Each file in sources/ is one rule set; sources/<stem>.txt becomes
assets/core/srs/<stem>.srs. One entry a line, '#' starts a comment:

    example.com            the domain and every subdomain (domain_suffix)
    domain:www.example.com exactly this name (domain)
    keyword:example        any name containing the text (domain_keyword)
    cidr:192.0.2.0/24      an IPv4 or IPv6 network (ip_cidr)

The output is the rule-set source format (JSON, see README.md), sorted and
without duplicates, so the same sources always give the same bytes.

    generate.py            write the files
    generate.py --check    fail when a file differs from its source
"""
import ipaddress
import json
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
SOURCES = HERE / "sources"
OUTPUT = ROOT / "assets" / "core" / "srs"
FORMAT_VERSION = 1

LABEL = re.compile(r"^(?!-)[a-z0-9-]{1,63}(?<!-)$")
KINDS = {"": "domain_suffix", "domain": "domain", "keyword": "domain_keyword", "cidr": "ip_cidr"}


def valid_domain(name):
    return 0 < len(name) <= 253 and all(LABEL.match(label) for label in name.split("."))


def parse(path):
    found = {kind: set() for kind in KINDS.values()}
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip().lower()
        if not line:
            continue
        prefix, _, value = line.rpartition(":") if line.startswith(("domain:", "keyword:")) else ("", "", line)
        if line.startswith("cidr:"):
            prefix, value = "cidr", line[len("cidr:"):]
        where = f"{path.name}:{number}"
        if prefix == "cidr":
            try:
                value = str(ipaddress.ip_network(value, strict=True))
            except ValueError as e:
                sys.exit(f"{where}: {e}")
        elif prefix == "keyword":
            if not re.fullmatch(r"[a-z0-9.-]+", value):
                sys.exit(f"{where}: bad keyword {value!r}")
        elif not valid_domain(value):
            sys.exit(f"{where}: bad domain {value!r}")
        found[KINDS[prefix]].add(value)
    rule = {kind: sorted(values) for kind, values in found.items() if values}
    if not rule:
        sys.exit(f"{path.name}: no entries")
    return {"version": FORMAT_VERSION, "rules": [rule]}


def render(rule_set):
    return (json.dumps(rule_set, indent=2, ensure_ascii=True) + "\n").encode("ascii")


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    sources = sorted(SOURCES.glob("*.txt"))
    if not check:
        OUTPUT.mkdir(parents=True, exist_ok=True)
    for source in sources:
        target = OUTPUT / (source.stem + ".srs")
        data = render(parse(source))
        if check:
            if not target.exists() or target.read_bytes() != data:
                stale.append(target.name)
        else:
            target.write_bytes(data)
    if check and stale:
        sys.exit("out of date (run generate.py): " + ", ".join(stale))
    print(f"{len(sources)} rule sets {'checked' if check else 'written'} in {OUTPUT}")


if __name__ == "__main__":
    main()
