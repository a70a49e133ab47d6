// SHA-256 digests, random tokens and constant-time comparison over OpenSSL.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace veltrani::common {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for content that is streamed (files).
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    std::string hex_digest();  // finishes the digest; call once

  private:
    struct State;
    State* state_;
};

// `bytes` random bytes from the OS generator, as 2*bytes hex digits.
std::string random_hex(std::size_t bytes);

// Random version-4 UUID in its canonical 36-character form.
std::string random_uuid4();

// Compares two byte strings without an early exit on the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace veltrani::common
