#!/usr/bin/env python3
# Writes {code point: general category} for every code point that Python's
# Unicode tables (an older Unicode than both the build machine's ICU and the
# reference tokenizer) assign; token_cases.js keeps only code points whose
# category still agrees, so the conformance strings avoid code points that
# newer Unicode versions assigned after the build machine's ICU.
import json
import sys
import unicodedata

table = {}
for cp in range(0x110000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    cat = unicodedata.category(chr(cp))
    if cat != "Cn":
        table[cp] = cat
json.dump(table, open(sys.argv[1], "w"))
