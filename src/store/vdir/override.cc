#include "store/vdir/override.h"

namespace reminders::vdir {

bool namesOccurrence(const StoredDate& id, const StoredDate& anchor) {
  using Form = StoredDate::Form;
  const bool idDate = id.form == Form::kDate;
  if (idDate != (anchor.form == Form::kDate)) return false;
  if (id == anchor) return true;
  if (idDate || id.form == Form::kOwnZone || anchor.form == Form::kOwnZone) return false;
  const auto a = toInstant(id);
  const auto b = toInstant(anchor);
  return a && b && *a == *b;
}

}  // namespace reminders::vdir
