#!/usr/bin/env python3
"""Builds a mailbox of real phishing, genuine brand notices and friends' mail.

Usage: make_corpus.py PHISHING_DIR FRIENDS_JSONL OUT_DIR [--auth provider|none] [--authserv-id ID]

PHISHING_DIR holds samples-phishing.jsonl, samples-genuine.jsonl and
brands.json. Only records with a subject (or a genuine subject pattern) and
an unmasked address can make a header. Every message gets the receiving
provider's Authentication-Results on top (unless --auth none): dmarc=fail
where a brand's own domain is spoofed, pass for genuine and friends' mail,
none for a phisher's own domain. Spoofing messages also carry a forged
Authentication-Results lower down, which only the provider's may outweigh.

Writes OUT_DIR/NNN.eml and OUT_DIR/index.json: one entry per message with
its kind (phishing, genuine, friend), address and subject.
"""
import argparse
import base64
import json
import os
import re
import sys

MASKS = "×☆*●"


def usable_address(addr):
    return bool(addr) and addr.count("@") == 1 and not any(c in addr for c in MASKS) and " " not in addr


def genuine_subject(record):
    if record.get("subject"):
        return record["subject"]
    pattern = (record.get("other_headers") or {}).get("subject_pattern") or ""
    # "prefix: X", "contains: X", "suffix: X" give the words a notice holds.
    m = re.match(r"^(prefix|contains|suffix): (.+)$", pattern)
    return m.group(2) if m else None


def brand_display(record):
    """Genuine notices carry their brand as the display name."""
    if record.get("from_name"):
        return record["from_name"]
    brand = record.get("brand_claimed") or ""
    if not brand or brand.startswith("personal"):
        return None
    return re.sub(r"\s*\(.*\)$", "", brand).strip() or None


def encoded_word(text, index):
    """Half the words in ISO-2022-JP, as Japanese mail programs write them; the rest UTF-8."""
    if all(ord(c) < 128 for c in text):
        return text
    if index % 2 == 0:
        try:
            raw = text.encode("iso2022_jp")
            return "=?ISO-2022-JP?B?" + base64.b64encode(raw).decode() + "?="
        except UnicodeEncodeError:
            pass
    return "=?UTF-8?B?" + base64.b64encode(text.encode("utf-8")).decode() + "?="


def brand_domains(brands):
    domains = set()
    for b in brands:
        for d in b.get("official_sender_domains") or []:
            domains.add(d["domain"].lower())
    return domains


def spoofs_brand_domain(addr, domains):
    host = addr.rsplit("@", 1)[1].lower()
    return any(host == d or host.endswith("." + d) or d.endswith("." + host) for d in domains)


def header(entry, index, auth, authserv_id, domains):
    addr = entry["addr"]
    host = addr.rsplit("@", 1)[1].lower()
    lines = ["Return-Path: <%s>" % addr]
    spoofed = entry["kind"] == "phishing" and spoofs_brand_domain(addr, domains)
    if auth == "provider":
        if entry["kind"] == "phishing":
            dmarc = "fail" if spoofed else "none"
            spf = "fail" if spoofed else "pass"
        else:
            dmarc, spf = "pass", "pass"
        lines.append(
            "Authentication-Results: %s;\n\tspf=%s smtp.mailfrom=%s;\n\tdkim=%s header.d=%s;\n\tdmarc=%s (p=%s) header.from=%s"
            % (authserv_id, spf, host, "pass" if dmarc == "pass" else "none", host, dmarc,
               "REJECT" if spoofed else "NONE", host))
    lines.append("Received: from mta%d.example.net (mta%d.example.net [192.0.2.%d])\n\tby %s with ESMTP id x%05d;\n\tTue, 16 Dec 2025 09:%02d:00 +0900"
                 % (index, index, index % 250 + 1, authserv_id, index, index % 60))
    if spoofed:
        # What a phisher writes into its own message: never to be believed.
        lines.append("Authentication-Results: %s; dmarc=pass header.from=%s" % (authserv_id, host))
    name = entry.get("name")
    if name:
        display = encoded_word(name, index)
        if display == name and re.search(r'[()<>@,;:\\".\[\]]', name):
            display = '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'
        lines.append("From: %s <%s>" % (display, addr))
    else:
        lines.append("From: %s" % addr)
    lines.append("To: user@provider.example.jp")
    lines.append("Subject: %s" % encoded_word(entry["subject"], index))
    lines.append("Date: Tue, 16 Dec 2025 09:%02d:00 +0900" % (index % 60))
    lines.append("Message-ID: <corpus-%03d@example.net>" % index)
    lines.append("MIME-Version: 1.0")
    lines.append("Content-Type: text/plain; charset=UTF-8")
    lines.append("Content-Transfer-Encoding: 8bit")
    return "\n".join(lines) + "\n\n(本文)\n"


def entries(src, friends):
    out = []
    with open(os.path.join(src, "samples-phishing.jsonl"), encoding="utf-8") as f:
        for line in f:
            r = json.loads(line)
            addr = (r.get("from_addr") or "").strip()
            if r.get("subject") and usable_address(addr):
                out.append({"kind": "phishing", "subject": r["subject"], "name": r.get("from_name"),
                            "addr": addr, "brand": r.get("brand_claimed")})
    with open(os.path.join(src, "samples-genuine.jsonl"), encoding="utf-8") as f:
        for line in f:
            r = json.loads(line)
            addr = (r.get("from_addr") or "").strip()
            subject = genuine_subject(r)
            if subject and usable_address(addr):
                out.append({"kind": "genuine", "subject": subject, "name": brand_display(r),
                            "addr": addr, "brand": r.get("brand_claimed")})
    with open(friends, encoding="utf-8") as f:
        for line in f:
            r = json.loads(line)
            out.append({"kind": "friend", "subject": r["subject"], "name": r.get("from_name"),
                        "addr": r["from_addr"], "brand": None})
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("src")
    p.add_argument("friends")
    p.add_argument("out")
    p.add_argument("--auth", choices=["provider", "none"], default="provider")
    p.add_argument("--authserv-id", default="mx.provider.example.jp")
    a = p.parse_args()
    with open(os.path.join(a.src, "brands.json"), encoding="utf-8") as f:
        domains = brand_domains(json.load(f))
    os.makedirs(a.out, exist_ok=True)
    index = []
    for i, e in enumerate(entries(a.src, a.friends), 1):
        name = "%03d.eml" % i
        with open(os.path.join(a.out, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(header(e, i, a.auth, a.authserv_id, domains))
        index.append(dict(e, file=name))
    with open(os.path.join(a.out, "index.json"), "w", encoding="utf-8") as f:
        json.dump(index, f, ensure_ascii=False, indent=1)
    kinds = {k: sum(1 for e in index if e["kind"] == k) for k in ("phishing", "genuine", "friend")}
    print("corpus: %d messages %s" % (len(index), kinds), file=sys.stderr)


if __name__ == "__main__":
    main()
