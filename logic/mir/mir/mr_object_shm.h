// The shared-memory store of object files (mr_object.h's object_shared_store)
// over the segment's file copies (al_shmimg.h): copies are indexed by the
// file's status in the object-version list, or, with the directory kind of
// segment, by the object's name within the user's package combination. A
// release-60 copy is never taken for one of release 61, nor the other way.
// The program's entry installs it with object_set_shared_store.
#pragma once

#include "logic/mir/mir/mr_object.h"

extern const object_shared_store object_shm_store;
