// The failure of the spending guard: a machine code, the Finnish message that
// reaches the user unchanged, and the HTTP status the handler answers with
// (409 unless the raiser says otherwise). It is an exception because a budget
// failure ends the whole request; the HTTP handler catches it in one place.
// A plain value type: safe to copy and read from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace veltrani::budget {

class BudgetError : public std::runtime_error {
  public:
    BudgetError(std::string code, const std::string& message, int status = 409)
        : std::runtime_error(message), code_(std::move(code)), status_(status) {}

    const std::string& code() const { return code_; }
    std::string message() const { return what(); }
    int status() const { return status_; }

  private:
    std::string code_;
    int status_;
};

// The refusals raised before anything is reserved or sent.
inline constexpr const char* BUDGET_ID_INVALID_MESSAGE = "Virheellinen budjettitunniste.";
inline constexpr const char* LIMIT_RANGE_MESSAGE =
    "Budjetin on oltava positiivinen euromäärä (enintään 1000000).";
inline constexpr const char* LIMIT_DECIMALS_MESSAGE =
    "Budjetissa sallitaan enintään kuusi desimaalia.";
inline constexpr const char* UNSUPPORTED_REQUEST_MESSAGE =
    "Budjettisuoja ei tue tätä mallia tai pyyntömuotoa. Käytä tuettua tekstimallia ja rajattua "
    "Chat Completions -pyyntöä.";
inline constexpr const char* INPUT_TOO_LARGE_MESSAGE =
    "Mallipyynnön sisältö ylittää turvallisen syöterajan. Aiempi analyysi säilyy.";

}  // namespace veltrani::budget
