// The process's limits that the query's reading threads are fitted to: its cores, its
// descriptors, and a descriptor table of each thread's own.
#pragma once

#include <cstddef>

namespace reminders::vdir {

// Gives the calling thread a descriptor table of its own (a copy), so the opens and closes of
// several reading threads do not contend for one lock. Not done under ThreadSanitizer, which
// models descriptors per process.
void useOwnDescriptorTable();

// Raises the soft limit of open descriptors to the hard one, for a run that holds many
// directories open at once.
void raiseDescriptorLimit();

// The number of cores the process may run on (taskset and cgroups included), at least 1.
size_t usableCores();

}  // namespace reminders::vdir
