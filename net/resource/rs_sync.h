// Resource locks: one reader/writer count per resource id, so that a file
// is never replaced while it is read or applied. The transfer takes the
// write lock of a resource it receives and the read lock of one it sends;
// the update task takes read locks while it applies a resource. Nothing
// waits: a lock that cannot be had fails at once.
#pragma once

#include <cstdint>

// Clears the lock list. 0.
int RsSync_Init();
// One more reader of rid: 0, or -1 while rid is written.
int RsSync_Read(uint32_t rid);
// The one writer of rid: 0, or -1 while anyone reads or writes it.
int RsSync_Write(uint32_t rid);
// 0, or -1 when no such lock is held.
int RsSync_Read_Release(uint32_t rid);
int RsSync_Write_Release(uint32_t rid);
