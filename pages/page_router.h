// The page router: which page an inform opens, on the idle screen, over an
// open page and while the movement test or the aging runs, and what the
// doorbell button does. The page framework runs these through
// page_router_hooks (app/hooks.cpp); the framework keeps only the queue,
// the checks of input age and the hand-over to the page on screen.
#pragma once

// An inform with the menu off (the idle screen).
void PageRouterIdleInform(int inform);
// An inform no open page took (DefaultPublicInformProcessing).
void PageRouterPageInform(int inform);
// An inform with the menu off while the movement test or the aging runs.
void PageRouterTestInform(int inform);
// The doorbell button: 1 when the movement test takes the press as its
// test key, else the doorbell is relayed to the other units and 0.
int PageRouterDoorbellKey();
