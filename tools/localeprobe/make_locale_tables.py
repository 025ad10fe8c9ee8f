#!/usr/bin/env python3
"""Turns localeprobe's measurements into the engine's locale tables and the
reference orders its tests compare with.

Usage: make_locale_tables.py MEASUREDIR SOURCE TESTDATADIR

SOURCE (engine/locale/LocaleTables.cpp) receives, for every locale whose ANSI
code page is single-byte, its sort table (the weights of each byte and of the
byte pairs and triples that weigh as one letter), its case maps and its code
page's conversions, with identical tables stored once. The double-byte locales
are listed without tables. TESTDATADIR/orders.txt names, per locale, the file
in TESTDATADIR/orders/ that holds the order the Windows calls gave the corpus.

How a sort key is read: LCMapStringA(LCMAP_SORTKEY) with SORT_STRINGSORT and
NORM_IGNORENONSPACE gives the primary weights, then four levels each opened by
0x01 and a closing 0x00. With these flags only the primary and the case level
hold anything. The case level drops default weights (0x02) at its end, so the
case weights of a byte are read from the key of the byte followed by an upper
case letter, whose own case weight stays.
"""
import hashlib
import os
import sys

SINGLE_BYTE = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}
DOUBLE_BYTE = {932, 936, 949, 950}
MAX_PRIMARY = 4
MAX_CASE = 2

# Wine names two locales like others that Windows names apart; the names
# Windows gives keep the list's display names unique.
WINDOWS_NAMES = {
    0x040A: "Spanish (Spain, Traditional Sort)",
    0x0803: "Valencian (Spain)",
}


def levels(hex_key):
    """The primary and case levels of a sort key.

    Wine writes the weight of one symbol (U+0385 in code page 1253) with a
    stray 0x01 0x00 and a stray 0x00 in the case level; its comparisons treat
    that symbol as its primary weight alone, so the strays are dropped.
    """
    body = bytes.fromhex(hex_key)[:-1]
    primary, _diacritic, case, extra, special = body.rsplit(b"\x01", 4)
    if extra or special:
        raise ValueError("unexpected sort key level in " + hex_key)
    return primary.replace(b"\x01\x00", b""), case.replace(b"\x00", b"")


def read_sort(path):
    """(weights of each byte, contractions, upper map, lower map)."""
    entries, upper, lower = {}, list(range(256)), list(range(256))
    for line in open(path):
        fields = line.split()
        if fields[0] in ("s", "p"):
            entries[bytes.fromhex(fields[1])] = [levels(k) for k in fields[2:5]]
        elif fields[0] == "u":
            upper[int(fields[1], 16)] = int(fields[2], 16)
        elif fields[0] == "l":
            lower[int(fields[1], 16)] = int(fields[2], 16)
    followers = [entries[b"B"][0], entries[b"X"][0]]

    def weights(text):
        (primary, case), *followed = entries[text]
        for (p, c), (fp, fc) in zip(followed, followers):
            if fc and p == primary + fp and c.endswith(fc):
                case = c[: len(c) - len(fc)]
                break
        else:
            raise ValueError("no case weights for %s in %s" % (text.hex(), path))
        if min(primary + case, default=2) < 2:
            # The engine ends a text's weights with 0 and fills a short case
            # level with 2; both need every weight to be 2 or more.
            raise ValueError("weight below 2 for %s in %s" % (text.hex(), path))
        if len(primary) > MAX_PRIMARY or len(case) > MAX_CASE:
            raise ValueError("weights too long for %s in %s" % (text.hex(), path))
        return primary, case

    singles = [weights(bytes([b])) for b in range(256)]
    contractions = {t: weights(t) for t in entries if len(t) > 1}
    return singles, contractions, upper, lower


def read_code_page(path):
    to_unicode, undefined, from_unicode = [0xFFFD] * 256, set(range(256)), []
    for line in open(path):
        fields = line.split()
        if fields[0] == "m":
            b = int(fields[1], 16)
            to_unicode[b] = int(fields[2], 16)
            if len(fields) < 4:
                undefined.discard(b)
        elif fields[0] == "w":
            from_unicode.append((int(fields[1], 16), int(fields[2], 16)))
    return to_unicode, undefined, sorted(from_unicode)


def c_bytes(data):
    return "{" + ",".join("0x%02x" % b for b in data) + "}" if data else "{}"


def c_string(text):
    out = '"'
    for b in text:
        if b in (0x22, 0x5C) or b < 0x20 or b > 0x7E:
            out += '\\%03o' % b
        else:
            out += chr(b)
    return out + '"'


def c_weights(w):
    primary, case = w
    return "{%s,%d,%s,%d}" % (c_bytes(primary), len(primary), c_bytes(case), len(case))


class Unique:
    """Stores equal values once and hands out their index."""

    def __init__(self):
        self.values, self.index = [], {}

    def add(self, value):
        key = repr(value)
        if key not in self.index:
            self.index[key] = len(self.values)
            self.values.append(value)
        return self.index[key]


def main():
    measure_dir, source, testdata = sys.argv[1:4]
    locales = []
    for line in open(os.path.join(measure_dir, "locales.txt"), encoding="utf-8"):
        head, display = line.rstrip("\n").split("|", 1)
        lcid, cp, short = head.split()
        lcid, cp = int(lcid, 16), int(cp)
        if cp in SINGLE_BYTE or cp in DOUBLE_BYTE:
            display = WINDOWS_NAMES.get(lcid, display)
            locales.append((lcid, cp, short, display.encode("cp1252", "replace")))
    names = [l[3].lower() for l in locales]
    if len(set(names)) != len(names):
        raise ValueError("display names are not unique")

    sorts, cases, rows = Unique(), Unique(), []
    for lcid, cp, short, display in sorted(locales):
        sort_index = case_index = -1
        if cp in SINGLE_BYTE:
            singles, contractions, upper, lower = read_sort(
                os.path.join(measure_dir, "sort-%04x.txt" % lcid))
            sort_index = sorts.add((singles, sorted(contractions.items())))
            case_index = cases.add((upper, lower))
        rows.append((lcid, cp, sort_index, case_index, short, display))

    code_pages = sorted({cp for _, cp, _, _ in locales if cp in SINGLE_BYTE})
    out = []
    w = out.append
    w("// Generated by tools/localeprobe/make_locale_tables.py from what the Windows")
    w("// text calls answered; remake it with scripts/measure-locales, do not edit.")
    w('#include "engine/locale/LocaleTables.h"')
    w("")
    w("namespace vorezi::locale_tables {")
    w("namespace {")
    w("")
    for i, (singles, contractions) in enumerate(sorts.values):
        w("constexpr TWeights kBytes%d[256] = {" % i)
        for b in range(0, 256, 4):
            w("    " + ", ".join(c_weights(x) for x in singles[b:b + 4]) + ",")
        w("};")
        if contractions:
            w("constexpr TContraction kContractions%d[] = {" % i)
            for text, weights in contractions:
                w("    {%s, %d, %s}," % (c_bytes(text), len(text), c_weights(weights)))
            w("};")
        w("")
    for cp in code_pages:
        to_unicode, undefined, from_unicode = read_code_page(
            os.path.join(measure_dir, "codepage-%d.txt" % cp))
        w("constexpr TUnicodeByte kFromUnicode%d[] = {" % cp)
        for i in range(0, len(from_unicode), 8):
            w("    " + ", ".join("{0x%04x,0x%02x}" % p for p in from_unicode[i:i + 8]) + ",")
        w("};")
        w("")
    w("}  // namespace")
    w("")
    w("const TSortTable kSortTables[] = {")
    for i, (_, contractions) in enumerate(sorts.values):
        if contractions:
            w("    {kBytes%d, kContractions%d, %d}," % (i, i, len(contractions)))
        else:
            w("    {kBytes%d, nullptr, 0}," % i)
    w("};")
    w("const std::size_t kSortTableCount = %d;" % len(sorts.values))
    w("")
    w("const TCaseMap kCaseMaps[] = {")
    for upper, lower in cases.values:
        w("    {%s," % c_bytes(upper))
        w("     %s}," % c_bytes(lower))
    w("};")
    w("const std::size_t kCaseMapCount = %d;" % len(cases.values))
    w("")
    w("const TCodePageTable kCodePages[] = {")
    for cp in code_pages:
        to_unicode, undefined, from_unicode = read_code_page(
            os.path.join(measure_dir, "codepage-%d.txt" % cp))
        bitmap = [0] * 32
        for b in undefined:
            bitmap[b // 8] |= 1 << (b % 8)
        w("    {%d," % cp)
        w("     {" + ",".join("0x%04x" % u for u in to_unicode) + "},")
        w("     %s," % c_bytes(bitmap))
        w("     kFromUnicode%d, %d}," % (cp, len(from_unicode)))
    w("};")
    w("const std::size_t kCodePageCount = %d;" % len(code_pages))
    w("")
    w("const TLocaleEntry kLocales[] = {")
    for lcid, cp, sort_index, case_index, short, display in rows:
        w("    {0x%04x, %d, %d, %d, %s, %s}," % (lcid, cp, sort_index, case_index,
                                               c_string(short.encode("ascii")),
                                               c_string(display)))
    w("};")
    w("const std::size_t kLocaleCount = %d;" % len(rows))
    w("")
    w("}  // namespace vorezi::locale_tables")
    with open(source, "w") as f:
        f.write("\n".join(out) + "\n")

    # Reference orders, one file for each distinct order.
    orders_dir = os.path.join(testdata, "orders")
    os.makedirs(orders_dir, exist_ok=True)
    for name in os.listdir(orders_dir):
        os.remove(os.path.join(orders_dir, name))
    index, written = [], {}
    for lcid, cp, sort_index, _, _, _ in rows:
        if sort_index < 0:
            continue
        text = open(os.path.join(measure_dir, "order-%04x.txt" % lcid)).read()
        digest = hashlib.sha1(text.encode()).hexdigest()
        if digest not in written:
            written[digest] = "order-%04x.txt" % lcid
            with open(os.path.join(orders_dir, written[digest]), "w") as f:
                f.write(text)
        index.append("%04x %d %s" % (lcid, cp, written[digest]))
    with open(os.path.join(testdata, "orders.txt"), "w") as f:
        f.write("\n".join(index) + "\n")


if __name__ == "__main__":
    main()
