#!/usr/bin/env python3
"""The engine against randomly damaged PDF files.

Makes COUNT damaged files from seeds (small documents made here, and the
corpus files that qpdf --check passes, up to a size), runs the engine on each
and counts what a user would suffer:

  crash      the engine ended by a signal or an unexpected status
  hang       no answer within the time bound
  refused    an error text (not a fault by itself: qpdf may not read the file)
  check      the output fails qpdf --check while the input passes it
  pages      the output has fewer or more pages than qpdf reads in the input
  content    a page's content streams decode differently from qpdf's reading
             of the input (page-digest)

Damage: truncation, flipped bytes, a deleted "endstream", broken lengths
(another number, past the end, a reference to the stream itself, to a missing
object or to an object holding the length), and mixtures of two.

usage: damaged_files.py BUILD_DIR [COUNT] [LEVEL] [SEED] [--engine PATH]
Prints a table; exit status 0 whatever it finds (a measurement, not a test).
"""

import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile

ENGINE_TIMEOUT = 60


def classic_pdf(objects, trailer, version="1.4"):
    out = b"%PDF-" + version.encode() + b"\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for number, body in objects:
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    size = max(offsets) + 1
    xref = len(out)
    out += b"xref\n0 %d\n" % size
    for i in range(size):
        if i in offsets:
            out += b"%010d 00000 n\r\n" % offsets[i]
        else:
            out += b"0000000000 65535 f\r\n" if i == 0 else b"0000000000 00000 f\r\n"
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (size, trailer, xref)
    return out


def stream(data, entries=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), entries) + data + b"\nendstream"


def made_seeds(rng):
    """Documents of a few pages, text and a raw image, classic cross-reference."""
    seeds = []
    for variant in range(6):
        pages = 1 + variant % 3
        objects = [(1, b"<< /Type /Catalog /Pages 2 0 R >>")]
        kids = []
        number = 3
        font = 100
        objects.append((font, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"))
        image = 101
        w, h = 48, 32
        pixels = bytes((x * 5 + y * 3 + variant * 40) % 256 for y in range(h) for x in range(w) for _ in range(3))
        objects.append((image, stream(pixels, b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                                              b"/ColorSpace /DeviceRGB /BitsPerComponent 8" % (w, h))))
        for p in range(pages):
            page, content = number, number + 1
            number += 2
            kids.append(b"%d 0 R" % page)
            text = b"".join(b"BT /F1 %d Tf 72 %d Td (Page %d line %d) Tj ET\n" % (10 + i % 5, 700 - 14 * i, p + 1, i)
                            for i in range(20 + variant * 5))
            text += b"q 96 0 0 64 300 300 cm /Im1 Do Q\n"
            objects.append((page, b"<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 612 792 ] "
                                  b"/Resources << /Font << /F1 %d 0 R >> /XObject << /Im1 %d 0 R >> >> "
                                  b"/Contents %d 0 R >>" % (font, image, content)))
            objects.append((content, stream(text)))
        objects.append((2, b"<< /Type /Pages /Kids [ %s ] /Count %d >>" % (b" ".join(kids), pages)))
        objects.sort()
        seeds.append(("made-%d" % variant, classic_pdf(objects, b"/Root 1 0 R")))
    return seeds


def qpdf_check(path):
    try:
        return subprocess.run(["qpdf", "--check", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=120).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def corpus_seeds(corpus, max_size):
    seeds = []
    if not os.path.isdir(corpus):
        return seeds
    for name in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, name)
        if not name.endswith(".pdf") or os.path.getsize(path) > max_size:
            continue
        if subprocess.run(["qpdf", "--requires-password", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode in (0, 3):
            continue  # encrypted: the engine refuses it whatever the damage
        if qpdf_check(path):
            with open(path, "rb") as f:
                seeds.append((name[:-4], f.read()))
    return seeds


LENGTH = re.compile(rb"/Length\s+(\d+)(\s+\d+\s+R)?")
OBJ = re.compile(rb"(\d+)\s+(\d+)\s+obj\b")


def damage_truncate(rng, data):
    return data[: rng.randrange(len(data) // 8, len(data))], "truncated"


def damage_flip(rng, data):
    out = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        i = rng.randrange(len(out))
        out[i] ^= 1 << rng.randrange(8)
    return bytes(out), "flipped"


def damage_endstream(rng, data):
    spots = [m.start() for m in re.finditer(rb"endstream", data)]
    if not spots:
        return damage_flip(rng, data)
    at = rng.choice(spots)
    return data[:at] + data[at + 9:], "no endstream"


def damage_length(rng, data):
    matches = list(LENGTH.finditer(data))
    if not matches:
        return damage_flip(rng, data)
    m = rng.choice(matches)
    owner = None
    for o in OBJ.finditer(data, 0, m.start()):
        owner = o
    kind = rng.choice(["other", "past end", "self", "missing", "zero"])
    if kind == "self" and owner is not None:
        new = b"/Length %s %s R" % (owner.group(1), owner.group(2))
    elif kind == "missing":
        new = b"/Length 999999 0 R"
    elif kind == "past end":
        new = b"/Length %d" % (len(data) * 2 + rng.randrange(1000))
    elif kind == "zero":
        new = b"/Length 0"
    else:
        value = int(m.group(1)) if not m.group(2) else 100
        new = b"/Length %d" % max(0, value + rng.randint(-50, 50))
    return data[: m.start()] + new + data[m.end():], "length " + kind


DAMAGES = [damage_truncate, damage_flip, damage_endstream, damage_length]


def damaged(rng, data):
    first = rng.choice(DAMAGES)
    out, label = first(rng, data)
    if rng.random() < 0.2:
        second = rng.choice(DAMAGES)
        out, label2 = second(rng, out)
        label += " + " + label2
    return out, label


def digest(tool, path):
    try:
        run = subprocess.run([tool, path], capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None
    if run.returncode != 0:
        return None
    return run.stdout.decode("latin-1").splitlines()


def examine(args):
    engine, digest_tool, level, path = args
    out = path + ".out.pdf"
    try:
        run = subprocess.run([engine, path, out, level], capture_output=True, timeout=ENGINE_TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"hang"}
    finding = set()
    answer = run.stdout.decode("utf-8", "replace")
    if run.returncode == 1:
        finding.add("refused")
        if os.path.exists(out):
            finding.add("wrote when refused")
        if digest(digest_tool, path) is not None:
            finding.add("refused, qpdf reads")
        return finding
    if run.returncode != 0:
        return {"crash"}
    if '"keptOriginal":true' in answer:
        finding.add("kept input")
        return finding
    finding.add("rewritten")
    if qpdf_check(path) and not qpdf_check(out):
        finding.add("check")
    before = digest(digest_tool, path)
    after = digest(digest_tool, out)
    if before is not None:
        if after is None or after[0] != before[0]:
            finding.add("pages")
        elif after != before:
            finding.add("content")
    os.remove(out)
    return finding


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("count", nargs="?", type=int, default=1000)
    parser.add_argument("level", nargs="?", default="light")
    parser.add_argument("seed", nargs="?", type=int, default=13)
    parser.add_argument("--engine", default=None)
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus"))
    parser.add_argument("--max-seed-size", type=int, default=400_000)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    parser.add_argument("--keep", default=None, help="folder to keep the damaged files that showed a fault")
    options = parser.parse_args()

    engine = options.engine or os.path.join(options.build, "bench", "compress-file")
    digest_tool = os.path.join(options.build, "bench", "page-digest")
    for tool in (engine, digest_tool):
        if not os.access(tool, os.X_OK):
            print("%s not built: skipped" % tool)
            return 0

    rng = random.Random(options.seed)
    seeds = made_seeds(rng) + corpus_seeds(options.corpus, options.max_seed_size)
    work = tempfile.mkdtemp(prefix="damaged-")
    jobs = []
    labels = []
    for i in range(options.count):
        name, data = seeds[i % len(seeds)]
        bad, label = damaged(rng, data)
        path = os.path.join(work, "%04d-%s.pdf" % (i, name))
        with open(path, "wb") as f:
            f.write(bad)
        jobs.append((engine, digest_tool, options.level, path))
        labels.append(label)

    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        findings = list(pool.map(examine, jobs))

    kinds = ["crash", "hang", "refused", "refused, qpdf reads", "wrote when refused", "kept input", "rewritten", "check", "pages",
             "content"]
    totals = {k: 0 for k in kinds}
    by_damage = {}
    faults = []
    for job, label, finding in zip(jobs, labels, findings):
        family = label.split(" + ")[0]
        family = "length" if family.startswith("length") else family
        row = by_damage.setdefault(family, {k: 0 for k in kinds} | {"files": 0})
        row["files"] += 1
        for k in finding:
            totals[k] += 1
            row[k] += 1
        if finding & {"crash", "hang", "check", "pages", "content", "wrote when refused"}:
            faults.append((os.path.basename(job[3]), label, sorted(finding)))

    print("damaged files: %d from %d seeds, level %s, random seed %d" %
          (options.count, len(seeds), options.level, options.seed))
    print("| damage | files | " + " | ".join(kinds) + " |")
    print("|---" * (len(kinds) + 2) + "|")
    for family in sorted(by_damage):
        row = by_damage[family]
        print("| %s | %d | " % (family, row["files"]) + " | ".join(str(row[k]) for k in kinds) + " |")
    print("| all | %d | " % options.count + " | ".join(str(totals[k]) for k in kinds) + " |")
    for name, label, finding in faults[:40]:
        print("fault %s (%s): %s" % (name, label, ", ".join(finding)))
    if options.keep:
        os.makedirs(options.keep, exist_ok=True)
        for name, _, _ in faults:
            os.replace(os.path.join(work, name), os.path.join(options.keep, name))
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
