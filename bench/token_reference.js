// Reference figures from npm tiktoken (encode_ordinary, o200k_base) for
// token_conformance.sh, printed as JSON on stdout.
//   node token_reference.js TIKTOKEN_DIR text FILE      -> {"bytes", "tokens", "seconds"}
//   node token_reference.js TIKTOKEN_DIR runs LENGTH    -> [{"unit", "length", "tokens", "seconds"}...]
//   node token_reference.js TIKTOKEN_DIR list CASES_JSON OUT_JSON -> {"strings", "seconds"}
"use strict";
const fs = require("fs");
const path = require("path");
const [tiktokenDir, mode, arg, out] = process.argv.slice(2);
const { get_encoding } = require(path.join(tiktokenDir, "node_modules", "tiktoken"));
const t0 = process.hrtime.bigint();
const enc = get_encoding("o200k_base");
const loadSeconds = Number(process.hrtime.bigint() - t0) / 1e9;
const timed = (f) => {
  const start = process.hrtime.bigint();
  const value = f();
  return [value, Number(process.hrtime.bigint() - start) / 1e9];
};
if (mode === "text") {
  const text = fs.readFileSync(arg, "utf8");
  const [tokens, seconds] = timed(() => enc.encode_ordinary(text).length);
  console.log(JSON.stringify({ bytes: Buffer.byteLength(text, "utf8"), tokens, seconds, load_seconds: loadSeconds }));
} else if (mode === "runs") {
  const length = Number(arg);
  const rows = [];
  for (const unit of ["a", "ä", " ", "\n", "^", "1"]) {
    const text = unit.repeat(length);
    const [tokens, seconds] = timed(() => enc.encode_ordinary(text).length);
    rows.push({ unit, length, tokens, seconds });
  }
  console.log(JSON.stringify(rows));
} else if (mode === "list") {
  const cases = JSON.parse(fs.readFileSync(arg, "utf8"));
  const [counts, seconds] = timed(() => cases.map((s) => enc.encode_ordinary(s).length));
  fs.writeFileSync(out, JSON.stringify(counts));
  console.log(JSON.stringify({ strings: cases.length, seconds }));
}
