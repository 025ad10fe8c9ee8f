/* Measures how Windows orders and case-maps text in every locale whose ANSI
 * code page is single-byte, and how those code pages convert to and from
 * Unicode. Built with a Windows cross compiler and run under a Windows
 * implementation; its output is turned into the engine's locale tables by
 * make_locale_tables.py.
 *
 * Usage: localeprobe OUTDIR [CORPUSDIR]
 *   OUTDIR/locales.txt          LCID CODEPAGE SHORTNAME|English display name (UTF-8)
 *   OUTDIR/codepage-CP.txt      m BYTE CODEPOINT [undefined]  (byte to Unicode)
 *                               w CODEPOINT BYTE   (Unicode to byte, best fit)
 *   OUTDIR/sort-LCID.txt        s BYTE KEYS        sort keys of one byte (alone,
 *                                                  followed by 'B', by 'X')
 *                               p BYTES KEYS       two or three bytes whose primary
 *                                                  weights are not those of their parts
 *                               u BYTE BYTE        upper case (linguistic)
 *                               l BYTE BYTE        lower case (linguistic)
 *   OUTDIR/order-LCID.txt       cs I I I ...       stable order of the corpus (for
 *                                                  every locale whose code page has one)
 *                               ci I I I ...       the same after upper-casing
 *                               up BYTES           bytes 1..255 upper-cased
 * Sort keys are asked with SORT_STRINGSORT | NORM_IGNORENONSPACE, the flags
 * the engine's string keys are compared with. CORPUSDIR holds corpus-CP.txt,
 * one string a line in hexadecimal.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SORT_FLAGS (SORT_STRINGSORT | NORM_IGNORENONSPACE)
#define CASE_FLAGS (LCMAP_LINGUISTIC_CASING)

static const char* g_out;
static const char* g_corpus;

typedef struct {
  LCID id;
  int codePage;
} Locale;

static Locale g_locales[1024];
static int g_count;

static FILE* OpenOut(const char* name) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\%s", g_out, name);
  FILE* f = fopen(path, "wb");
  if (!f) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
  return f;
}

static void PutUtf8(FILE* f, const WCHAR* text) {
  char buffer[512];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  fputs(buffer, f);
}

static BOOL CALLBACK OnLocale(LPWSTR text) {
  if (g_count < 1024) g_locales[g_count++].id = (LCID)wcstoul(text, NULL, 16);
  return TRUE;
}

static int IsSingleByte(int cp) { return cp == 874 || (cp >= 1250 && cp <= 1258); }

static int SortKey(LCID id, const char* text, int length, unsigned char* key, int size) {
  return LCMapStringA(id, LCMAP_SORTKEY | SORT_FLAGS, text, length, (char*)key, size);
}

/* Length of the first level (the primary weights) of a sort key: the key
   ends with four level separators (0x01) and a zero, and the levels after the
   first hold no 0x01; a primary weight itself may (Wine gives some symbols a
   weight with 0x01 0x00 in it). */
static int PrimaryLength(const unsigned char* key, int length) {
  int separators = 0;
  int i = length - 1; /* the closing zero */
  while (i > 0 && separators < 4) {
    --i;
    if (key[i] == 1) ++separators;
  }
  return i;
}

static void PutHex(FILE* f, const unsigned char* bytes, int length) {
  for (int i = 0; i < length; ++i) fprintf(f, "%02x", bytes[i]);
}

typedef struct {
  unsigned char key[64];
  int primary;
} Weights;

/* Writes the sort keys of `text` alone and followed by 'B' and by 'X': a key
   drops the case weights that equal the default at its end, and a letter
   after the text keeps them. */
static void PutKeys(FILE* f, LCID id, const char* text, int length) {
  static const char followers[] = "BX";
  char buffer[8];
  unsigned char key[128];
  memcpy(buffer, text, length);
  for (int i = -1; i < 2; ++i) {
    int n = length;
    if (i >= 0) buffer[n++] = followers[i];
    int k = SortKey(id, buffer, n, key, sizeof key);
    fputc(' ', f);
    PutHex(f, key, k);
  }
  fputc('\n', f);
}

static void WriteLocales(void) {
  FILE* f = OpenOut("locales.txt");
  for (int i = 0; i < g_count; ++i) {
    WCHAR cp[16], name[128], english[256];
    LCID id = g_locales[i].id;
    GetLocaleInfoW(id, LOCALE_IDEFAULTANSICODEPAGE, cp, 16);
    g_locales[i].codePage = (int)wcstol(cp, NULL, 10);
    if (!GetLocaleInfoW(id, LOCALE_SNAME, name, 128)) name[0] = 0;
    if (!GetLocaleInfoW(id, LOCALE_SENGLISHDISPLAYNAME, english, 256)) english[0] = 0;
    fprintf(f, "%04lx %d ", (unsigned long)id, g_locales[i].codePage);
    PutUtf8(f, name);
    fputc('|', f);
    PutUtf8(f, english);
    fputc('\n', f);
  }
  fclose(f);
}

static void WriteCodePage(int cp) {
  char name[64];
  snprintf(name, sizeof name, "codepage-%d.txt", cp);
  FILE* f = OpenOut(name);
  for (int b = 0; b < 256; ++b) {
    char in = (char)b;
    WCHAR out[4];
    if (MultiByteToWideChar(cp, 0, &in, 1, out, 4) != 1) continue;
    int defined = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, out + 1, 3) == 1;
    fprintf(f, "m %02x %04x%s\n", b, out[0], defined ? "" : " undefined");
  }
  for (int c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    WCHAR in = (WCHAR)c;
    char out[8];
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(cp, 0, &in, 1, out, sizeof out, NULL, &usedDefault);
    if (n == 1 && !usedDefault) fprintf(f, "w %04x %02x\n", c, (unsigned char)out[0]);
  }
  fclose(f);
}

static void WriteSort(LCID id) {
  static Weights single[256];
  char name[64];
  snprintf(name, sizeof name, "sort-%04lx.txt", (unsigned long)id);
  FILE* f = OpenOut(name);
  for (int b = 0; b < 256; ++b) {
    char c = (char)b;
    int n = SortKey(id, &c, 1, single[b].key, sizeof single[b].key);
    single[b].primary = PrimaryLength(single[b].key, n);
    fprintf(f, "s %02x", b);
    PutKeys(f, id, &c, 1);
  }
  /* Pairs whose primary weights differ from their two parts': contractions. */
  static unsigned char isPair[256][256];
  memset(isPair, 0, sizeof isPair);
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      char text[2] = {(char)a, (char)b};
      unsigned char key[128];
      int n = SortKey(id, text, 2, key, sizeof key);
      int p = PrimaryLength(key, n);
      if (p == single[a].primary + single[b].primary &&
          memcmp(key, single[a].key, single[a].primary) == 0 &&
          memcmp(key + single[a].primary, single[b].key, single[b].primary) == 0)
        continue;
      isPair[a][b] = 1;
      fprintf(f, "p %02x%02x", a, b);
      PutKeys(f, id, text, 2);
    }
  }
  /* Three bytes that begin with a contraction: a longer contraction when the
     primary weights are not those of the pair and the third byte. */
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      if (!isPair[a][b]) continue;
      char pairText[2] = {(char)a, (char)b};
      unsigned char pairKey[128];
      int pn = SortKey(id, pairText, 2, pairKey, sizeof pairKey);
      int pp = PrimaryLength(pairKey, pn);
      for (int c = 1; c < 256; ++c) {
        char text[3] = {(char)a, (char)b, (char)c};
        unsigned char key[128];
        int n = SortKey(id, text, 3, key, sizeof key);
        int p = PrimaryLength(key, n);
        if (p == pp + single[c].primary && memcmp(key, pairKey, pp) == 0 &&
            memcmp(key + pp, single[c].key, single[c].primary) == 0)
          continue;
        fprintf(f, "p %02x%02x%02x", a, b, c);
        PutKeys(f, id, text, 3);
      }
    }
  }
  for (int b = 1; b < 256; ++b) {
    char in = (char)b, up = 0, low = 0;
    if (LCMapStringA(id, LCMAP_UPPERCASE | CASE_FLAGS, &in, 1, &up, 1) != 1) up = in;
    if (LCMapStringA(id, LCMAP_LOWERCASE | CASE_FLAGS, &in, 1, &low, 1) != 1) low = in;
    fprintf(f, "u %02x %02x\nl %02x %02x\n", b, (unsigned char)up, b, (unsigned char)low);
  }
  fclose(f);
}

/* ---- Reference orders of a corpus ---------------------------------------- */

typedef struct {
  char* text;
  int length;
} Text;

static LCID g_sortLocale;
static Text* g_texts;

static int Less(int x, int y) {
  int r = CompareStringA(g_sortLocale, SORT_FLAGS, g_texts[x].text, g_texts[x].length,
                         g_texts[y].text, g_texts[y].length);
  return r == CSTR_LESS_THAN;
}

/* Stable merge sort of indexes: equal strings keep their input order. */
static void MergeSort(int* items, int* scratch, int count) {
  if (count < 2) return;
  int half = count / 2;
  MergeSort(items, scratch, half);
  MergeSort(items + half, scratch, count - half);
  int i = 0, j = half, k = 0;
  while (i < half && j < count) scratch[k++] = Less(items[j], items[i]) ? items[j++] : items[i++];
  while (i < half) scratch[k++] = items[i++];
  while (j < count) scratch[k++] = items[j++];
  memcpy(items, scratch, count * sizeof *items);
}

static int ReadCorpus(int cp, Text** texts) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\corpus-%d.txt", g_corpus, cp);
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  int capacity = 8192, count = 0;
  *texts = malloc(capacity * sizeof **texts);
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    int n = (int)strcspn(line, "\r\n") / 2;
    if (count == capacity) *texts = realloc(*texts, (capacity *= 2) * sizeof **texts);
    Text* t = &(*texts)[count++];
    t->text = malloc(n + 1);
    t->length = n;
    for (int i = 0; i < n; ++i) {
      unsigned v;
      sscanf(line + 2 * i, "%2x", &v);
      t->text[i] = (char)v;
    }
  }
  fclose(f);
  return count;
}

static void WriteOrder(LCID id, int cp) {
  Text* texts;
  int count = ReadCorpus(cp, &texts);
  if (count < 0) return;
  char name[64];
  snprintf(name, sizeof name, "order-%04lx.txt", (unsigned long)id);
  FILE* f = OpenOut(name);
  int* items = malloc(count * sizeof *items);
  int* scratch = malloc(count * sizeof *items);
  g_sortLocale = id;
  g_texts = texts;
  /* The upper-casing of every byte in one call, beside the per-byte calls
     the tables are made from. */
  char all[255], upper[255];
  for (int b = 1; b < 256; ++b) all[b - 1] = (char)b;
  if (IsSingleByte(cp) &&
      LCMapStringA(id, LCMAP_UPPERCASE | CASE_FLAGS, all, 255, upper, 255) == 255) {
    fputs("up ", f);
    PutHex(f, (const unsigned char*)upper, 255);
    fputc('\n', f);
  }
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (int i = 0; i < count; ++i)
        LCMapStringA(id, LCMAP_UPPERCASE | CASE_FLAGS, texts[i].text, texts[i].length,
                     texts[i].text, texts[i].length);
    }
    for (int i = 0; i < count; ++i) items[i] = i;
    MergeSort(items, scratch, count);
    fputs(pass == 0 ? "cs" : "ci", f);
    for (int i = 0; i < count; ++i) fprintf(f, " %d", items[i]);
    fputc('\n', f);
  }
  fclose(f);
  for (int i = 0; i < count; ++i) free(texts[i].text);
  free(texts);
  free(items);
  free(scratch);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: localeprobe OUTDIR [CORPUSDIR] [LCID...]\n");
    return 2;
  }
  g_out = argv[1];
  g_corpus = argc > 2 ? argv[2] : NULL;
  EnumSystemLocalesW(OnLocale, LCID_SUPPORTED);
  WriteLocales();
  int seen[65536] = {0};
  for (int i = 0; i < g_count; ++i) {
    int cp = g_locales[i].codePage;
    if (!IsSingleByte(cp)) continue;
    if (!seen[cp]) WriteCodePage(cp);
    seen[cp] = 1;
  }
  for (int i = 0; i < g_count; ++i) {
    int wanted = argc <= 3;
    for (int a = 3; a < argc; ++a) wanted |= strtoul(argv[a], NULL, 16) == g_locales[i].id;
    if (!wanted) continue;
    if (IsSingleByte(g_locales[i].codePage)) WriteSort(g_locales[i].id);
    /* Any locale whose code page has a corpus gets its orders: the
       double-byte ones too, to measure how far another comparison is. */
    if (g_corpus) WriteOrder(g_locales[i].id, g_locales[i].codePage);
  }
  return 0;
}
