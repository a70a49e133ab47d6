// Generates the o200k_base conformance strings and counts them with the
// reference package (npm tiktoken, encode_ordinary). Used by
// token_conformance.sh (the full run) and by tests/fixtures/tokens/generate.sh
// (the small committed table).
//
//   node token_cases.js TIKTOKEN_DIR PROSE_FILE STABLE_JSON COUNT OUT_CASES_JSON OUT_COUNTS_JSON
//
// PROSE_FILE holds Finnish prose (one block per line); STABLE_JSON maps code
// points (decimal keys) to their general category in an older Unicode
// (stable_code_points.py): category pools keep only code points whose
// category has not changed since, because the ICU of the build machine
// (Unicode 15.0) and the reference (Unicode 16) class newer ones differently.
// COUNT is the number of strings. Prints the reference's timing as JSON.
"use strict";
const fs = require("fs");
const path = require("path");
const [tiktokenDir, proseFile, stableFile, countText, casesOut, countsOut] = process.argv.slice(2);
const stable = JSON.parse(fs.readFileSync(stableFile, "utf8"));
const { get_encoding } = require(path.join(tiktokenDir, "node_modules", "tiktoken"));

// Deterministic generator so that every run sees the same strings.
let seed = 20261215;
function random() {
  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const randint = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

// Code points of each general category (no surrogates: the service only sees valid UTF-8).
const CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
  "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Co", "Cn"];
const byCategory = {};
for (const cat of CATEGORIES) byCategory[cat] = [];
const catRegex = CATEGORIES.map((c) => [c, new RegExp(`^\\p{${c === "Cn" ? "Cn" : c}}$`, "u")]);
for (let cp = 0; cp <= 0x10ffff; cp++) {
  if (cp >= 0xd800 && cp <= 0xdfff) continue;
  if (cp > 0x2ffff && cp < 0xe0000 && cp % 97 !== 0) continue; // the empty planes, sampled
  const ch = String.fromCodePoint(cp);
  const old = stable[cp] || "Cn";
  for (const [cat, re] of catRegex) {
    if (re.test(ch)) {
      if (old !== cat) break;
      byCategory[cat].push(ch);
      break;
    }
  }
}
const WHITESPACE = [" ", "\t", "\n", "\r", "\r\n", "\u000b", "\u000c", "\u0085", "\u00a0", "\u1680", "\u2000",
  "\u2007", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u200b", "\ufeff", "\u180e"];
const DIGITS = byCategory.Nd;
const EMOJI = ["😀", "👍🏽", "👨‍👩‍👧‍👦", "🏳️‍🌈", "🇫🇮", "🇸🇪🇳🇴", "1️⃣", "#️⃣", "❤️", "🧑🏿‍💻", "👩‍❤️‍💋‍👨", "🐻‍❄️", "☺︎", "🫶🏻"];
const CJK = ["中文", "日本語のテキスト", "한국어 문장입니다", "漢字かなカナ", "ｶﾀｶﾅ", "（全角）", "。、「」", "汉语句子，标点。"];
const SCRIPTS = ["Ελληνικά κείμενα", "Русский текст", "עברית", "العربية ٣٤٥", "हिन्दी पाठ", "ไทยภาษา", "ქართული",
  "Tiếng Việt có dấu", "İstanbul ıı", "Straße ẞ", "ǅemal ǈ ǋ", "ᏣᎳᎩ", "ꦗꦮ"];
const LOOKALIKES = ["<|endoftext|>", "<|endofprompt|>", "<|fim_prefix|>", "<|im_start|>user", "< |endoftext| >",
  "<|endoftext|><|endoftext|>", "<|ENDOFTEXT|>", "<<|endoftext|>>", "<|endoftext", "endoftext|>"];
const CONTRACTIONS = ["don't", "DON'T", "we'LL", "they'Re", "I'M", "he'd", "it'ſ", "you've", "o'clock", "'s", "''s",
  "rock'n'roll", "x'T", "Ä'S", "d'Artagnan", "’s", "can\u2019t"];
const MARKS = byCategory.Mn.concat(byCategory.Mc, byCategory.Me);
const PUNCT = ["!", "?", ".", ",", ";", ":", "/", "//", "\\", "(", ")", "[", "]", "{", "}", "\"", "'", "-", "—",
  "–", "…", "«", "»", "„", "“", "”", "#", "@", "$", "€", "%", "&", "*", "+", "=", "^", "_", "`", "|", "~", "<", ">"];

const prose = fs.readFileSync(proseFile, "utf8").split("\n").filter((l) => l.trim().length > 0);
const proseText = prose.join("\n");

function proseSlice() {
  const start = randint(0, Math.max(0, proseText.length - 1));
  let s = proseText.slice(start, start + randint(1, 600));
  // never cut a surrogate pair in half
  if (/^[\udc00-\udfff]/.test(s)) s = s.slice(1);
  if (/[\ud800-\udbff]$/.test(s)) s = s.slice(0, -1);
  return s;
}
function soup(pools, length) {
  let s = "";
  for (let i = 0; i < length; i++) s += pick(pick(pools));
  return s;
}
const LETTERS = ["a", "b", "k", "ä", "ö", "å", "A", "Ä", "Z", "e", "s", "t"];
const generators = [
  () => proseSlice(),
  () => proseSlice(),
  () => { const cat = pick(CATEGORIES); return soup([byCategory[cat], LETTERS, [" "]], randint(1, 24)); },
  () => soup([byCategory[pick(CATEGORIES)], byCategory[pick(CATEGORIES)]], randint(1, 16)),
  () => soup([WHITESPACE, LETTERS, PUNCT], randint(1, 30)),
  () => pick(WHITESPACE).repeat(randint(1, 12)) + pick(LETTERS) + pick(WHITESPACE).repeat(randint(0, 5)),
  () => soup([EMOJI, [" ", "", "a", "\u200d", "\ufe0f"]], randint(1, 10)),
  () => soup([CJK, SCRIPTS, [" ", "、", "\n"]], randint(1, 6)),
  () => soup([LETTERS, MARKS], randint(1, 12)),
  () => pick(MARKS) + soup([LETTERS, MARKS, ["A", "B"]], randint(0, 8)),
  () => soup([DIGITS, [" ", ",", ".", "x"]], randint(1, 20)),
  () => pick(DIGITS).repeat(randint(1, 9)),
  () => soup([LOOKALIKES, [" ", "\n", "a"]], randint(1, 4)),
  () => soup([CONTRACTIONS, [" ", "", "\n"], LETTERS], randint(1, 8)),
  () => soup([PUNCT, ["\n", "\r", "/", " "], LETTERS], randint(1, 20)),
  () => pick(["a", "ä", " ", "\n", "^", "1", "ab", "\u00a0", "\t", "AB", "!", "中"]).repeat(randint(1, 3000)),
  () => soup([byCategory.Lu, byCategory.Lt, byCategory.Lm, byCategory.Lo, byCategory.Ll, MARKS], randint(1, 12)),
  () => JSON.stringify({ model: "gpt-5.4", messages: [{ role: "user", content: proseSlice() }], max_completion_tokens: 100 }, null, 1),
  () => soup([byCategory.Zs, byCategory.Zl, byCategory.Zp, byCategory.Cc, LETTERS, ["\r\n"]], randint(1, 20)),
  () => soup([byCategory.Co, byCategory.Cn, byCategory.Cf, LETTERS, [" "]], randint(1, 12)),
];

const count = Number(countText);
const cases = [];
// every category alone, and every white-space variant alone, at least once
for (const cat of CATEGORIES) for (let k = 0; k < 3; k++) cases.push(soup([byCategory[cat]], randint(1, 6)));
for (const w of WHITESPACE) cases.push(w, w + w, "a" + w + "b", w + "\n" + w + "x");
for (const s of LOOKALIKES.concat(CONTRACTIONS, EMOJI, CJK, SCRIPTS)) cases.push(s);
while (cases.length < count) cases.push(generators[cases.length % generators.length]());

const enc = get_encoding("o200k_base");
const t0 = process.hrtime.bigint();
const counts = cases.map((s) => enc.encode_ordinary(s).length);
const t1 = process.hrtime.bigint();
fs.writeFileSync(casesOut, JSON.stringify(cases));
fs.writeFileSync(countsOut, JSON.stringify(counts));
const bytes = cases.reduce((n, s) => n + Buffer.byteLength(s, "utf8"), 0);
console.log(JSON.stringify({ strings: cases.length, bytes, seconds: Number(t1 - t0) / 1e9 }));
