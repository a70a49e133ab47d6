// The failures an extraction reader throws to stop reading. The dispatcher
// in source_extraction.cpp turns each into a status and one warning:
//   ExtractionFailure  a fixed diagnostic text, used as the warning unchanged;
//   EncryptedInput     the same for encrypted input (status "encrypted");
//   MalformedInput     input a parser refused; the warning names only the
//                      short category `kind` (an identifier without spaces).
// Never put source text or a library's error text into any of them.
// Immutable values: each stays on the thread that threw it.
#pragma once

#include <stdexcept>
#include <string>

namespace veltrani::sources {

class ExtractionFailure : public std::runtime_error {
  public:
    explicit ExtractionFailure(const std::string& diagnostic) : std::runtime_error(diagnostic) {}
};

class EncryptedInput : public ExtractionFailure {
  public:
    using ExtractionFailure::ExtractionFailure;
};

class MalformedInput : public std::runtime_error {
  public:
    explicit MalformedInput(const std::string& kind) : std::runtime_error(kind) {}
    const char* kind() const noexcept { return what(); }
};

}  // namespace veltrani::sources
