/*
 * Opens libecal at run time and fills one process-wide table with the addresses of the functions
 * the store calls. loadLibecal runs load once, load opens the library and has take look up each
 * name, and the first failure ends the work with its reason. The result, good or bad, is kept in
 * statics, so later callers get the same table or the same error without another attempt.
 */
#include "store/eds/libecal.h"

#include <dlfcn.h>

#include <mutex>

namespace reminders::eds {
namespace {

// Takes `name` from the loaded library into `slot`; false when it is missing.
template <class F>
bool take(void* library, const char* name, F& slot, std::string& why) {
  // F is deduced from the slot, so the address gets the type the table declares. The name is only
  // a string: one that does not belong to the slot still compiles and would be called with the
  // wrong signature.
  slot = reinterpret_cast<F>(::dlsym(library, name));
  if (slot == nullptr) why = std::string("The desktop's task library lacks ") + name + ".";
  return slot != nullptr;
}

bool load(Libecal& t, std::string& why) {
  // libecal's dependencies (libedataserver, libical-glib) come with it, and a lookup through its
  // handle searches them too. The library stays loaded until the process ends.
  void* library = ::dlopen(REMINDERS_LIBECAL_SONAME, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    why = "The desktop's task library (" REMINDERS_LIBECAL_SONAME ") could not be loaded.";
    return false;
  }
  // The chain stops at the first missing name, so the reason names that one and the slots after it
  // stay null. A new field of Libecal needs its own line here, or it stays null although the load
  // succeeds.
  return take(library, "e_source_registry_new_sync", t.registryNewSync, why) &&
         take(library, "e_source_registry_list_enabled", t.registryListEnabled, why) &&
         take(library, "e_source_registry_ref_source", t.registryRefSource, why) &&
         take(library, "e_source_registry_check_enabled", t.registryCheckEnabled, why) &&
         take(library, "e_source_get_uid", t.sourceGetUid, why) &&
         take(library, "e_source_get_parent", t.sourceGetParent, why) &&
         take(library, "e_source_get_display_name", t.sourceGetDisplayName, why) &&
         take(library, "e_source_has_extension", t.sourceHasExtension, why) &&
         take(library, "e_cal_client_connect_sync", t.calClientConnectSync, why) &&
         take(library, "e_client_is_readonly", t.clientIsReadonly, why) &&
         take(library, "e_cal_client_get_object_list_sync", t.calClientGetObjectListSync, why) &&
         take(library, "e_cal_client_get_objects_for_uid_sync", t.calClientGetObjectsForUidSync,
              why) &&
         take(library, "e_cal_client_modify_object_sync", t.calClientModifyObjectSync, why) &&
         take(library, "e_cal_client_create_object_sync", t.calClientCreateObjectSync, why) &&
         take(library, "e_cal_client_remove_object_sync", t.calClientRemoveObjectSync, why) &&
         take(library, "e_cal_client_get_timezone_sync", t.calClientGetTimezoneSync, why) &&
         take(library, "e_cal_client_add_timezone_sync", t.calClientAddTimezoneSync, why) &&
         take(library, "e_cal_client_error_quark", t.calClientErrorQuark, why) &&
         take(library, "e_client_error_quark", t.clientErrorQuark, why) &&
         take(library, "e_cal_component_get_icalcomponent", t.calComponentGetIcalcomponent, why) &&
         take(library, "i_cal_object_get_native", t.icalObjectGetNative, why) &&
         take(library, "i_cal_component_new_from_string", t.icalComponentNewFromString, why) &&
         take(library, "i_cal_timezone_get_component", t.icalTimezoneGetComponent, why) &&
         take(library, "i_cal_timezone_new", t.icalTimezoneNew, why) &&
         take(library, "i_cal_timezone_set_component", t.icalTimezoneSetComponent, why);
}

}  // namespace

Outcome loadLibecal(const Libecal*& lib) {
  static std::once_flag once;
  static Libecal table;
  static bool loaded = false;
  static std::string reason;
  // Callers that arrive during the first load wait here until it ends, so the reads below see
  // finished values. A failed load also counts as done and is not tried again.
  std::call_once(once, [] { loaded = load(table, reason); });
  // A partly filled table is never handed out: after a failure the caller gets null and the stored
  // reason. The pointer refers to a static, so callers must not free it.
  lib = loaded ? &table : nullptr;
  return loaded ? Outcome() : Outcome::error(reason);
}

}  // namespace reminders::eds
