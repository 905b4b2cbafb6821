// The elapsed-time counter of the call and monitor screens: minutes and
// seconds at the top left, counting up or down once a second. Its timer
// counts in the timer thread and posts a tick; the drawing happens on the
// video-menu thread, and only while the page it was started on is shown.
#pragma once

// Creates the counter's 1 s timer.
int TimeLapseInit();
// mode 0 counts up from seconds, 1 counts down to 0 and stays; the page on
// screen is the counter's page. The timer restarts.
int TimeLapseStart(int mode, int seconds);
int TimeLapseStop();
// 0 hides the counter (ticks stop drawing it); 1 shows it and draws
// "mm:ss" when its page is on screen (minutes of 100 or more in three digits).
int OSD_UpdateTimeLapseDisp(int show);
int TimeLapseShow();
int TimeLapseHide();
// The timer's callback (timer thread): counts, posts a tick unless hidden,
// restarts itself.
void TimeLapseTimerCallBack();
