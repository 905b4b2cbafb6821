// Call record pages (page 4 with the list sub-layouts 23 and 24).
#pragma once

// The current tab of page 4: 16 recordings, 17 missed, 18 incoming, 19
// outgoing. Pages that open page 4 on a tab set it first.
extern int callRecordSubIcon;
