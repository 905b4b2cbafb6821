// Inside the ONVIF module: the SOAP context every probe and camera exchange
// uses (time-outs, namespace table, WS-Addressing header) and its end.
#pragma once

#include "soapH.h"

// A new context: receive (and connect) time-out seconds, the namespace
// table, the WS-Security plug-in. Null (and "sopa new error") when it cannot
// be made.
struct soap* onvif_soap_new(int timeout_s);
// Fresh WS-Addressing header: new message id, To and Action of the probe.
void onvif_soap_header(struct soap* soap);
// False (with a line) on the host when the unit shares the host's own
// network: cameras are reached only from a namespace of the unit's own, so
// that nothing run here probes a real LAN. Always true on the board.
bool onvif_network_allowed();
// Deletes, ends and frees the context.
void onvif_soap_free(struct soap* soap);
// The fault code and string of the last answer ("" when none).
const char* onvif_fault_code(struct soap* soap);
const char* onvif_fault_string(struct soap* soap);
