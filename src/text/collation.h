// The localized, case-insensitive order of texts shown to the user.
#pragma once

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <string_view>

namespace reminders {

// Compares texts by the alphabetical order of a locale, ignoring letter case but not accents
// (an ICU collator at secondary strength). The empty text comes before every text that holds
// letters or digits. Unpaired surrogates are compared as the collator sees them; the texts are
// not repaired first.
class LocalizedComparison {
 public:
  // The order of the process's current locale (ICU's default locale, from the environment).
  LocalizedComparison();
  explicit LocalizedComparison(const icu::Locale& locale);

  // Negative when a comes first, zero when the two rank the same, positive when b comes first.
  int compare(std::u16string_view a, std::u16string_view b) const;

 private:
  // Absent only when ICU could not open any collator; comparison then folds case by code point.
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace reminders
