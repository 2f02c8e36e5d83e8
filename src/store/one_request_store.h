// A store whose access request is the same on every system: both of Store's requests ask it.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "store/store.h"

namespace reminders {

class OneRequestStore : public Store {
 public:
  void requestFullAccessToReminders(RequestCompletion completion,
                                    std::optional<StoreError>& error) final {
    request(std::move(completion), error);
  }
  void requestAccessToEntityType(int64_t, RequestCompletion completion,
                                 std::optional<StoreError>& error) final {
    request(std::move(completion), error);
  }

 protected:
  // Asks for access as Store's requests do (their contract in store.h).
  virtual void request(RequestCompletion completion, std::optional<StoreError>& error) = 0;
};

}  // namespace reminders
