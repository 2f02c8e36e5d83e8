// The calls of evolution-data-server's client libraries that the desktop store makes, loaded
// when a store instance is made rather than when the program starts.
//
// The desktop helper's `status` only asks the session bus whether the store's services are
// there (GIO, which the helper links); libecal and libedataserver, with everything they pull in,
// cost more to load than the whole of such a run. So they are opened with dlopen, and the few
// calls used are taken from them into this table. Each entry has the type of the function the
// library's header declares, so a call through the table is checked as a direct call would be.
#pragma once

#include <libecal/libecal.h>

#include "store/outcome.h"

namespace reminders::eds {

struct Libecal {
  decltype(&e_source_registry_new_sync) registryNewSync;
  decltype(&e_source_registry_list_enabled) registryListEnabled;
  decltype(&e_source_registry_ref_source) registryRefSource;
  decltype(&e_source_registry_check_enabled) registryCheckEnabled;
  decltype(&e_source_get_uid) sourceGetUid;
  decltype(&e_source_get_parent) sourceGetParent;
  decltype(&e_source_get_display_name) sourceGetDisplayName;
  decltype(&e_source_has_extension) sourceHasExtension;
  decltype(&e_cal_client_connect_sync) calClientConnectSync;
  decltype(&e_client_is_readonly) clientIsReadonly;
  decltype(&e_cal_client_get_object_list_sync) calClientGetObjectListSync;
  decltype(&e_cal_client_get_objects_for_uid_sync) calClientGetObjectsForUidSync;
  decltype(&e_cal_client_modify_object_sync) calClientModifyObjectSync;
  decltype(&e_cal_client_create_object_sync) calClientCreateObjectSync;
  decltype(&e_cal_client_remove_object_sync) calClientRemoveObjectSync;
  decltype(&e_cal_client_get_timezone_sync) calClientGetTimezoneSync;
  decltype(&e_cal_client_add_timezone_sync) calClientAddTimezoneSync;
  decltype(&e_cal_client_error_quark) calClientErrorQuark;
  decltype(&e_client_error_quark) clientErrorQuark;
  decltype(&e_cal_component_get_icalcomponent) calComponentGetIcalcomponent;
  decltype(&i_cal_object_get_native) icalObjectGetNative;
  decltype(&i_cal_component_new_from_string) icalComponentNewFromString;
  decltype(&i_cal_timezone_get_component) icalTimezoneGetComponent;
  decltype(&i_cal_timezone_new) icalTimezoneNew;
  decltype(&i_cal_timezone_set_component) icalTimezoneSetComponent;
};

// The table into `lib`, loaded on the first call (thread-safe); fails, `lib` null, when a
// library or one of its calls is missing.
Outcome loadLibecal(const Libecal*& lib);

}  // namespace reminders::eds
