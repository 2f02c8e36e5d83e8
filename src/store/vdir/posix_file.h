// Every system call of the local store, one header for each job; this one gathers them for the
// files that use several.
#pragma once

#include "store/vdir/atomic_write.h"
#include "store/vdir/directory.h"
#include "store/vdir/file_read.h"
#include "store/vdir/thread_limits.h"
