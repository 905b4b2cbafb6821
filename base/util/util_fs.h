// The kind of file system the unit runs on.
#pragma once

// 1 when a yaffs2 file system is mounted (the output of "mount" names one),
// 0 when not, -1 when mount cannot run.
int GetFileSystemType();
