// The SIP configuration page (page 38): the SIP settings as a list beside a
// QR code of the account, their edits, the defaults and the registration
// by hand. The record and its file: call/sip_config.h.
#pragma once

// List page 0..2 of the page's eleven rows: labels, values (passwords as
// fifteen asterisks), the scroll bar. 0.
int DisplaySipConfigPageIcon(int page);
