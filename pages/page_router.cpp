// The page router: the pages the framework's informs open (the call pages
// 27 and 13, the monitor 28, the divert 53, the movement test 51), the aging
// steps and the doorbell button. Runs on the video-menu thread.
#include "pages/page_router.h"

#include "pages/service/movement_test.h"
#include "pages/service/service_pages.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"

namespace {

// A call page: opened with the time-lapse counter started.
void open_counted(int number, int sub)
{
    StartInitOneMenu(number, sub, 1);
    API_TimeLapseStart(0, 0);
}

// The door's call ends the aging before its page opens.
void open_door_call()
{
    API_AutoAgingExit();
    open_counted(27, 31);
}

}  // namespace

void PageRouterIdleInform(int inform)
{
    switch (inform) {
    case INFORM_DOOR_CALL_RINGING: open_door_call(); break;
    case INFORM_DOOR_CALL_ENDED: CloseOneMenu(); break;
    case INFORM_MONITOR_STARTED: StartInitOneMenu(28, 31, 1); break;
    case INFORM_IM_RINGING:
    case INFORM_INNER_RINGING: open_counted(13, 0); break;
    case INFORM_DOOR_CALL_DIVERTED: StartInitOneMenu(53, 0, 1); break;
    default: break;
    }
}

void PageRouterPageInform(int inform)
{
    switch (inform) {
    case INFORM_DOOR_CALL_RINGING: open_door_call(); break;
    case INFORM_DOOR_CALL_ENDED:
    case INFORM_SD_UPGRADE_START: CloseOneMenu(); break;
    case INFORM_MONITOR_STARTED: StartInitOneMenu(28, 31, 1); break;
    case INFORM_IM_CALLING:
    case INFORM_INNER_CALLING: StartInitOneMenu(13, 0, 1); break;
    case INFORM_IM_RINGING:
    case INFORM_INNER_RINGING: open_counted(13, 0); break;
    case INFORM_DOOR_CALL_DIVERTED: StartInitOneMenu(53, 0, 1); break;
    case INFORM_MOVEMENT_TEST_START: StartInitOneMenu(51, 0, 1); break;
    default: break;
    }
}

void PageRouterTestInform(int inform)
{
    switch (inform) {
    case INFORM_DOOR_CALL_RINGING: open_door_call(); break;
    case INFORM_MONITOR_STARTED:
    case INFORM_MOVEMENT_TEST_START: StartInitOneMenu(51, 0, 1); break;
    case INFORM_AGING_STEP: AutoAgingProcess(); break;
    case INFORM_AGING_ENTER: API_AutoAgingEnter(); break;
    default: break;
    }
}

int PageRouterDoorbellKey()
{
    if (GetMovementTestState() != 0) return 1;
    Api_DoorBell_LocalTouch();
    return 0;
}
