// SIP tools pages: the SIP divert auto test.
#pragma once

void stop_sip_autotest();
