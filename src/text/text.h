// The text type of the helper: what the store hands over and what the answers are made from.
#pragma once

#include <optional>
#include <string>

namespace reminders {

// A text as the store keeps it: UTF-16 code units, surrogates not necessarily paired.
using Text = std::u16string;
// A text the store may not supply.
using OptText = std::optional<std::u16string>;

}  // namespace reminders
