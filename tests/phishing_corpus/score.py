#!/usr/bin/env python3
"""Scores one --check --dry-run --json run against the corpus index.

Usage: score.py INDEX_JSON CHECK_JSONL LABEL [MIN_PHISHING_PERCENT]

Every message of the run is matched to its corpus entry by address and
subject. Prints the figures and every miss; exits 1 when a genuine or
friend's message was chosen, when the share of the phishing chosen is below
the minimum, or when a message cannot be matched. The share of the phishing
that claims a brand (the records name one) is printed beside it: spam that
claims no brand is beyond this rule.
"""
import json
import sys


def shown(text):
    """The subject as the run shows it: one 〓 for a character Shift_JIS cannot hold."""
    out = []
    for c in text or "":
        try:
            c.encode("cp932")
            out.append(c)
        except UnicodeEncodeError:
            out.append("〓")
    return "".join(out)


def main():
    index_path, run_path, label = sys.argv[1:4]
    minimum = float(sys.argv[4]) if len(sys.argv) > 4 else None
    with open(index_path, encoding="utf-8") as f:
        index = json.load(f)
    messages = []
    with open(run_path, encoding="utf-8") as f:
        for line in f:
            obj = json.loads(line)
            if obj.get("type") == "message":
                messages.append(obj)
    failures = []
    if len(messages) != len(index):
        failures.append("the run examined %d messages, the corpus has %d" % (len(messages), len(index)))
    remaining = list(index)
    outcome = []
    for m in messages:
        found = None
        for e in remaining:
            if e["addr"] in m.get("sender", "") and shown(e["subject"]) == m.get("subject"):
                found = e
                break
        if found is None:
            failures.append("no corpus entry for %r / %r" % (m.get("sender"), m.get("subject")))
            continue
        remaining.remove(found)
        outcome.append((found, m))

    def count(kind, chosen):
        return sum(1 for e, m in outcome if e["kind"] == kind and bool(m.get("chosen")) == chosen)

    phishing = count("phishing", True) + count("phishing", False)
    caught = count("phishing", True)
    claiming = [(e, m) for e, m in outcome if e["kind"] == "phishing" and e.get("brand")]
    claimingCaught = sum(1 for e, m in claiming if m.get("chosen"))
    share = 100.0 * claimingCaught / len(claiming) if claiming else 0.0
    print("%s: phishing chosen %d of %d (%.1f %%), of those claiming a brand %d of %d (%.1f %%); "
          "genuine chosen %d of %d; friends chosen %d of %d"
          % (label, caught, phishing, 100.0 * caught / phishing if phishing else 0.0, claimingCaught, len(claiming),
             share, count("genuine", True), count("genuine", True) + count("genuine", False),
             count("friend", True), count("friend", True) + count("friend", False)))
    rules = {}
    for e, m in outcome:
        if m.get("chosen"):
            key = "%s/%s" % (m.get("rule"), m.get("reason") or "-")
            rules[key] = rules.get(key, 0) + 1
    print("  chosen by: " + ", ".join("%s %d" % kv for kv in sorted(rules.items())))
    for e, m in outcome:
        if e["kind"] == "phishing" and not m.get("chosen"):
            print("  missed: %s <%s> %s (claims %s)" % (e.get("name"), e["addr"], e["subject"], e.get("brand")))
    for e, m in outcome:
        if e["kind"] != "phishing" and m.get("chosen"):
            failures.append("%s mail chosen: %s <%s> %s (%s %s %s)" % (e["kind"], e.get("name"), e["addr"], e["subject"],
                                                                     m.get("rule"), m.get("brand"), m.get("reason")))
    overall = 100.0 * caught / phishing if phishing else 0.0
    if minimum is not None and overall < minimum:
        failures.append("%.1f %% of the phishing chosen, at least %.0f %% wanted" % (overall, minimum))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
