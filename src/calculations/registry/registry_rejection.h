// The one failure of the registry reader and recipe: a static reason code and
// whether it is a limit. It never carries text, names or values from the
// file, so nothing of the workbook can leak through a refusal. Thrown inside
// the reader and recipe only; compute_registry_file turns it into an envelope.
// Immutable; safe to read from any thread.
#pragma once

#include <exception>
#include <string_view>

namespace veltrani::calculations::registry {

class Rejection : public std::exception {
  public:
    explicit Rejection(std::string_view reason) : reason_(reason) {}
    // `reason` must be a string literal (a static code).
    std::string_view reason() const { return reason_; }
    bool is_limit() const { return reason_ == "limit_exceeded"; }
    const char* what() const noexcept override { return reason_.data(); }

  private:
    std::string_view reason_;
};

[[noreturn]] inline void reject(std::string_view reason) { throw Rejection(reason); }
[[noreturn]] inline void limit() { throw Rejection("limit_exceeded"); }

}  // namespace veltrani::calculations::registry
