/*
 * Wraps OpenSSL for SHA-256 digests, random hex tokens, version-4 UUIDs and comparison through
 * CRYPTO_memcmp. Every hex output goes through to_hex, lowercase with the high nibble first.
 */
#include "common/hashing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace veltrani::common {
namespace {

// Two lowercase digits per byte, high nibble first: byte 0xA5 becomes "a5".
std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = DIGITS[data[i] >> 4];
        out[2 * i + 1] = DIGITS[data[i] & 0x0f];
    }
    return out;
}

}  // namespace

// Holds the OpenSSL context behind the header, so callers need no OpenSSL includes.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(new State) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        // A throwing constructor never runs the destructor, so the context and State are released
        // here; freeing a null context does nothing.
        EVP_MD_CTX_free(state_->ctx);
        delete state_;
        throw std::runtime_error("sha256 init failed");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finishes the context; SHA-256 gives 32 bytes, which to_hex writes as 64 digits.
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    return to_hex(digest, length);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.hex_digest();
}

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    // A count of zero skips the generator and returns an empty string.
    if (bytes > 0 && RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return to_hex(buffer.data(), buffer.size());
}

std::string random_uuid4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("random generator failed");
    // Sets the version nibble to 4 and the top two variant bits to 10, as a version-4 UUID
    // requires.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string hex = to_hex(b, sizeof b);
    // Splits the 32 digits into groups of 8-4-4-4-12, 36 characters with the dashes.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Lengths leak, contents do not; this matches hmac.compare_digest.
    if (a.size() != b.size()) {
        // Still touch the data so timing depends only on the lengths.
        volatile unsigned char sink = 0;
        for (char c : a) sink = sink | static_cast<unsigned char>(c);
        (void)sink;
        return false;
    }
    // Two empty strings are equal without calling CRYPTO_memcmp.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace veltrani::common
