// The Finnish guidance pieces of chapter writing, compiled in (a missing
// resource file must never turn into silently empty guidance). Each piece has
// a stable key; builders join pieces by key, and the digest over all pieces in
// key order makes every wording change a deliberate diff. Immutable after
// static initialisation; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace veltrani::writing {

// Every piece by key, in key order. Texts are trimmed full sentences.
const std::map<std::string, std::string, std::less<>>& prompt_pieces();

// The piece with this key; a missing key is a programmer error (asserted).
const std::string& prompt_piece(std::string_view key);

// SHA-256 over "key\ttext\n" of every piece in key order.
std::string prompt_pieces_digest();

}  // namespace veltrani::writing
