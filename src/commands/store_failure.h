// The answer to a store call that failed.
#pragma once

#include <optional>

#include "store/types.h"

namespace reminders {

// Ends the run with "failed" and the store's description of `error` as it is (empty included),
// or `fallback` when there is no error or it has no description; with "timeout" and "Reminders
// did not answer in time." when the error says the store did not answer within a bound.
[[noreturn]] void failFromStore(const std::optional<StoreError>& error, const Text& fallback);

// The message of a failed read of the store that came without a description.
inline constexpr const char16_t* kStoreUnreadable = u"Reminders could not be read.";

}  // namespace reminders
