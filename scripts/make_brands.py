#!/usr/bin/env python3
"""Writes data/brands.toml from a brands.json of the phishing research.

  make_brands.py BRANDS_JSON > data/brands.toml

For each brand: its name, the name forms without their parenthesised notes,
and the organisational domains of its documented senders (the Public Suffix
List of the publicsuffix package decides where the organisation starts).
Look-alike spellings the program's folding already meets (Cyrillic and Greek
letters, katakana written with kanji, hidden characters) are left out;
misspellings it cannot meet are kept. A few forms are left out because
ordinary words contain them (see SKIP).
"""
import json
import re
import sys

PSL = "/usr/share/publicsuffix/public_suffix_list.dat"

# Forms that ordinary mail holds: "auto" is an English word, "Merica" is
# inside "America", 野村 is a family name.
SKIP = {"auto", "Merica", "野村"}
# Notes that say the form is a look-alike the folding meets anyway.
FOLDED_NOTES = re.compile(r"Cyrillic|Greek|→|hidden", re.I)

# Free-mail and carrier domains: a brand word in such an address is a
# person's own choice of name.
PERSONAL = [
    "gmail.com", "googlemail.com", "yahoo.co.jp", "ymail.ne.jp", "yahoo.com", "icloud.com", "me.com", "mac.com",
    "outlook.jp", "outlook.com", "hotmail.com", "hotmail.co.jp", "live.jp", "live.com", "msn.com", "aol.com",
    "docomo.ne.jp", "ezweb.ne.jp", "au.com", "softbank.ne.jp", "i.softbank.jp", "disney.ne.jp",
    "ymobile.ne.jp", "rakumail.jp", "nifty.com", "biglobe.ne.jp", "so-net.ne.jp", "ocn.ne.jp", "excite.co.jp",
    "mail.ru", "protonmail.com", "proton.me", "zoho.com",
]


def load_suffixes():
    rules, exceptions = set(), set()
    with open(PSL, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("//"):
                continue
            rule = line.split()[0].lower()
            (exceptions if rule.startswith("!") else rules).add(rule.lstrip("!"))
    return rules, exceptions


def org_domain(domain, suffixes):
    rules, exceptions = suffixes
    labels = domain.lower().rstrip(".").split(".")
    for i in range(len(labels)):
        candidate = ".".join(labels[i:])
        wildcard = ".".join(["*"] + labels[i + 1:])
        if candidate in exceptions:
            return ".".join(labels[i:])
        if candidate in rules or wildcard in rules:
            return ".".join(labels[i - 1:]) if i > 0 else domain
    return ".".join(labels[-2:])


def clean_name(name):
    note = re.search(r"\s*\(([^)]*)\)\s*$", name)
    if note and FOLDED_NOTES.search(note.group(1)):
        return None
    name = re.sub(r"\s*\([^)]*\)\s*$", "", name).strip()
    if not name or name in SKIP or "?" in name:
        return None
    return name


def toml_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    suffixes = load_suffixes()
    with open(argv[1], encoding="utf-8") as f:
        records = json.load(f)
    out = ["# Brands that phishing aimed at Japanese users claims, and the domains that",
           "# send their mail. Made by scripts/make_brands.py; a brands.toml in the",
           "# working folder adds to it (see README).", "",
           "personal_domains = [" + ", ".join(map(toml_string, PERSONAL)) + "]", ""]
    for r in records:
        names = []
        for n in r["names"]:
            c = clean_name(n)
            if c and c not in names:
                names.append(c)
        domains = []
        for d in r["official_sender_domains"]:
            o = org_domain(d["domain"], suffixes)
            if o not in domains:
                domains.append(o)
        out += ["[[brand]]", "name = " + toml_string(r["brand"]),
                "names = [" + ", ".join(map(toml_string, names)) + "]"]
        if domains:
            out.append("domains = [" + ", ".join(map(toml_string, domains)) + "]")
        out.append("")
    sys.stdout.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
