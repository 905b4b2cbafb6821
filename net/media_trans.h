// Media-push task (id 123).
#pragma once

#include <cstdint>

int qel_TaskInit_QelMediaTrans();
