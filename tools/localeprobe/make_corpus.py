#!/usr/bin/env python3
"""Writes the test corpus of each single-byte code page: strings that exercise
every byte in several positions, punctuation between words, case and accent
variants, ligatures, contractions and prefixes. The same seed gives the same
corpus, so the files can be made again and compared.

Usage: make_corpus.py MEASUREDIR OUTDIR
MEASUREDIR is localeprobe's output (codepage-CP.txt and sort-LCID.txt files).
"""
import glob
import os
import random
import sys
import unicodedata


def code_page_chars(path):
    chars = {}
    for line in open(path):
        kind, a, b = line.split()
        if kind == "m":
            chars[int(a, 16)] = chr(int(b, 16))
    return chars


def contraction_bytes(measure_dir, code_page, locales):
    found = set()
    for lcid, cp in locales:
        if cp != code_page:
            continue
        for line in open(os.path.join(measure_dir, "sort-%04x.txt" % lcid)):
            if line.startswith("p "):
                found.update(bytes.fromhex(line.split()[1]))
    return sorted(found)


def corpus(code_page, chars, contracting):
    rng = random.Random(code_page)
    defined = [b for b in range(1, 256) if b in chars]
    letters = [b for b in defined if chars[b].isalpha()]
    by_base = {}
    for b in letters:
        base = unicodedata.normalize("NFD", chars[b])[0].lower()
        by_base.setdefault(base, []).append(b)
    out = []

    def add(seq):
        out.append(bytes(seq))

    # Every byte alone, before and after a letter, and inside a word.
    for b in range(1, 256):
        add([b])
        add([b, ord("a")])
        add([ord("a"), b])
        add([ord("m"), b, ord("o"), ord("n")])
    # Words and their case and accent variants.
    words = []
    for _ in range(160):
        words.append([rng.choice(b"abcdeghilmnoprstuyz") for _ in range(rng.randint(3, 7))])
    for w in words:
        add(w)
        for _ in range(5):
            v = []
            for c in w:
                options = by_base.get(chr(c), [c])
                pick = rng.choice(options) if rng.random() < 0.4 else c
                if rng.random() < 0.3 and pick in chars:
                    up = chars[pick].upper()
                    ups = [b for b in defined if chars[b] == up]
                    if ups:
                        pick = ups[0]
                v.append(pick)
            add(v)
    # Punctuation and spaces between words.
    separators = [b" ", b"-", b"'", b".", b",", b"/", b"&", b"_", b"", b"  ", b"--"]
    for fixed in (b"O'Neil", b"O-Neil", b"O Neil", b"ONeil", b"co-op", b"co op", b"coop",
                  b"Co-op", b"re-sort", b"resort", b"re sort"):
        add(fixed)
    for _ in range(500):
        a, b = rng.choice(words), rng.choice(words)
        add(bytes(a[: rng.randint(1, len(a))]) + rng.choice(separators) + bytes(b))
    # Random strings over every defined byte.
    for _ in range(600):
        add([rng.choice(defined) for _ in range(rng.randint(1, 6))])
    # Strings over the letters that take part in contractions, in both cases.
    pool = sorted(set(contracting) | set(b"aeAE"))
    pool = [b for b in pool if b in chars]
    for _ in range(500):
        add([rng.choice(pool) for _ in range(rng.randint(2, 5))])
    # Numbers with fractions and superscripts.
    for _ in range(150):
        add([rng.choice([b for b in defined if chars[b].isdigit() or chars[b].isnumeric()])
             for _ in range(rng.randint(1, 3))])
    # Prefixes of some of the strings above.
    for s in rng.sample(out, 120):
        for n in range(1, len(s)):
            add(s[:n])
    seen, unique = set(), []
    for s in out:
        if s and 0 not in s and s not in seen:
            seen.add(s)
            unique.append(s)
    return unique


def main():
    measure_dir, out_dir = sys.argv[1], sys.argv[2]
    locales = []
    for line in open(os.path.join(measure_dir, "locales.txt"), encoding="utf-8"):
        lcid, cp = line.split()[:2]
        if os.path.exists(os.path.join(measure_dir, "sort-%s.txt" % lcid)):
            locales.append((int(lcid, 16), int(cp)))
    os.makedirs(out_dir, exist_ok=True)
    for path in sorted(glob.glob(os.path.join(measure_dir, "codepage-*.txt"))):
        code_page = int(os.path.basename(path)[9:-4])
        strings = corpus(code_page, code_page_chars(path),
                         contraction_bytes(measure_dir, code_page, locales))
        with open(os.path.join(out_dir, "corpus-%d.txt" % code_page), "w") as f:
            for s in strings:
                f.write(s.hex() + "\n")


if __name__ == "__main__":
    main()
