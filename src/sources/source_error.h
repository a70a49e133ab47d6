// SourceError: the failure for input or material that the user can correct.
// It carries one Finnish message that reaches the user unchanged (never
// wrapped or translated). It derives from std::invalid_argument so that every
// handler that catches invalid values catches it too. Immutable once thrown,
// so it may be read from any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace veltrani::sources {

class SourceError : public std::invalid_argument {
  public:
    explicit SourceError(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace veltrani::sources
