#include "text/collation.h"

#include <unicode/ustring.h>

#include <cstring>

namespace reminders {
namespace {

// The C and POSIX locales reach ICU as en_US_POSIX, whose collation orders by code point with
// capitals in a block of their own, so "a" and "A" would differ at every strength. Those locales
// name no language's alphabet; the root order (the common order of every language) stands in.
// So it does for a locale name ICU cannot take (such as one of twelve letters), which leaves the
// locale bogus and its parts null.
icu::Locale collationLocale(const icu::Locale& locale) {
  if (locale.isBogus()) return icu::Locale::getRoot();
  const char* variant = locale.getVariant();
  if (variant != nullptr && std::strcmp(variant, "POSIX") == 0) return icu::Locale::getRoot();
  return locale;
}

}  // namespace

LocalizedComparison::LocalizedComparison() : LocalizedComparison(icu::Locale::getDefault()) {}

LocalizedComparison::LocalizedComparison(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  collator_.reset(icu::Collator::createInstance(collationLocale(locale), status));
  if (U_FAILURE(status)) {
    collator_.reset();
    return;
  }
  collator_->setStrength(icu::Collator::SECONDARY);
}

int LocalizedComparison::compare(std::u16string_view a, std::u16string_view b) const {
  const auto aLength = static_cast<int32_t>(a.size());
  const auto bLength = static_cast<int32_t>(b.size());
  if (!collator_) {
    UErrorCode status = U_ZERO_ERROR;
    return u_strCaseCompare(a.data(), aLength, b.data(), bLength, U_FOLD_CASE_DEFAULT, &status);
  }
  UErrorCode status = U_ZERO_ERROR;
  return collator_->compare(a.data(), aLength, b.data(), bLength, status);
}

}  // namespace reminders
