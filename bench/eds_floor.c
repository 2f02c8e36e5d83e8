/* The desktop store's floor: a minimal C client of libecal making the same calls as the
 * helper, and no more: the registry, then each list opened and queried on a thread of its own
 * (or the one task looked up and saved), printing only a count.
 *   eds_floor open LIST...              the open tasks of the lists
 *   eds_floor completed SINCE LIST...   the tasks completed at or after SINCE (YYYYMMDDTHHMMSSZ)
 *   eds_floor close LIST UID            marks one task completed and saves it
 *   eds_floor hold LIST...              opens the lists and keeps them open until killed
 * Exits 1 on any error. */
#include <libecal/libecal.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static ESourceRegistry* registry;
static const char* sexp;

struct job {
  const char* uid;
  ECalClient* client;
  guint count;
  gboolean ok;
};

static ECalClient* connect_list(const char* uid) {
  ESource* source = e_source_registry_ref_source(registry, uid);
  if (source == NULL) return NULL;
  EClient* client =
      e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_TASKS, (guint32)-1, NULL, NULL);
  g_object_unref(source);
  return client ? E_CAL_CLIENT(client) : NULL;
}

static void* query(void* arg) {
  struct job* job = arg;
  job->client = connect_list(job->uid);
  if (job->client == NULL) return NULL;
  if (sexp == NULL) {
    job->ok = TRUE;
    return NULL;
  }
  GSList* found = NULL;
  if (!e_cal_client_get_object_list_sync(job->client, sexp, &found, NULL, NULL)) return NULL;
  job->count = g_slist_length(found);
  g_slist_free_full(found, g_object_unref);
  job->ok = TRUE;
  return NULL;
}

static int run_lists(int n, char** uids) {
  struct job jobs[64];
  pthread_t threads[64];
  if (n > 64) return 1;
  for (int i = 0; i < n; ++i) {
    memset(&jobs[i], 0, sizeof jobs[i]);
    jobs[i].uid = uids[i];
    pthread_create(&threads[i], NULL, query, &jobs[i]);
  }
  guint total = 0;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    pthread_join(threads[i], NULL);
    if (!jobs[i].ok) failed = 1;
    total += jobs[i].count;
  }
  printf("%u\n", total);
  if (sexp == NULL && !failed) {
    /* hold: stay connected until killed */
    printf("holding\n");
    fflush(stdout);
    for (;;) pause();
  }
  return failed;
}

static int close_task(const char* list, const char* uid) {
  ECalClient* client = connect_list(list);
  if (client == NULL) return 1;
  /* The task with its exceptions, as the helper reads it. */
  GSList* comps = NULL;
  if (!e_cal_client_get_objects_for_uid_sync(client, uid, &comps, NULL, NULL) || comps == NULL) {
    return 1;
  }
  ICalComponent* comp = e_cal_component_get_icalcomponent(comps->data);
  icalcomponent* todo = i_cal_object_get_native(I_CAL_OBJECT(comp));
  icalcomponent_set_status(todo, ICAL_STATUS_COMPLETED);
  icaltimetype now = icaltime_current_time_with_zone(icaltimezone_get_utc_timezone());
  icalcomponent_add_property(todo, icalproperty_new_completed(now));
  icalcomponent_add_property(todo, icalproperty_new_percentcomplete(100));
  if (!e_cal_client_modify_object_sync(client, comp, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                       NULL, NULL)) {
    return 1;
  }
  printf("1\n");
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  registry = e_source_registry_new_sync(NULL, NULL);
  if (registry == NULL) return 1;
  if (strcmp(argv[1], "open") == 0) {
    sexp = "(not (is-completed?))";
    return run_lists(argc - 2, argv + 2);
  }
  if (strcmp(argv[1], "completed") == 0 && argc >= 4) {
    static char buf[256];
    snprintf(buf, sizeof buf, "(and (is-completed?) (not (completed-before? (make-time \"%s\"))))",
             argv[2]);
    sexp = buf;
    return run_lists(argc - 3, argv + 3);
  }
  if (strcmp(argv[1], "close") == 0 && argc == 4) return close_task(argv[2], argv[3]);
  if (strcmp(argv[1], "hold") == 0) return run_lists(argc - 2, argv + 2);
  return 1;
}
