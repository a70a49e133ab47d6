// The one "value or refusal" type of the service. A refusal is an expected
// failure with a short machine code and a message meant for the caller
// (Finnish for users, English for protocol and calculation codes). Results
// are plain values: thread-safe as any value type (const access from many
// threads, mutation by one).
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace veltrani::common {

struct Refusal {
    std::string code;     // static snake_case identifier, e.g. "json_too_deep"
    std::string message;  // the exact text the caller shows or returns
};

template <class T, class E = Refusal>
class [[nodiscard]] Result {
  public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
    Result(E refusal) : state_(std::in_place_index<1>, std::move(refusal)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the value of a refusal is a programmer error.
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    const E& refusal() const {
        assert(!ok());
        return std::get<1>(state_);
    }

  private:
    std::variant<T, E> state_;
};

}  // namespace veltrani::common
