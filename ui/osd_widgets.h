// On-screen widgets the video-menu task draws through: texts by message id
// or given, labels, the elapsed-time counter, the clock, the log window,
// the remote-menu text, QR codes and screenshots. Each module has its own
// header; this one brings them together for the screen task and the pages.
#pragma once

#include "ui/log_view.h"
#include "ui/menu2bmpfile.h"
#include "ui/osd_date_time.h"
#include "ui/osd_label.h"
#include "ui/osd_string.h"
#include "ui/osd_time_lapse.h"
#include "ui/qrenc_draw.h"
#include "ui/rm_client.h"
