// URLs as the requests read them: split for a request, made from an item's
// path, and shown in the log without what must stay private.
#pragma once
#include <windows.h>
#include <wininet.h>
#include "AfxString.h"

// An http or https URL, split as the request goes out.
struct RequestUrl {
    bool bSecure = false;
    CString strServer;
    INTERNET_PORT nPort = 0;
    CString strObject;   // path and query, as sent on the wire
};

// Splits strURL the way WinINet reads it (InternetCrackUrlW). False for any
// scheme but http and https, and for a URL whose server part WinINet would
// read otherwise than it is written: a user name and password holding "#",
// "?", "/" or "@" sends the request to another server, with part of the
// password in its name or path. A user name or password that reads
// unambiguously is never sent (credentials come from the system's prompt).
bool ReadRequestUrl(const CString& strURL, RequestUrl& url);

// The URL as the log shows it: no user name or password, and "?…" in the
// place of a query (signed download links carry their tokens there).
CString UrlForLog(const CString& strURL);

// An item path ("\plugins\100%.dll") as the path that follows the base URL
// ("plugins/100%25.dll"): backslashes become "/", and every byte of the
// name's UTF-8 form outside A-Z a-z 0-9 - . _ ~ is percent-encoded, so that
// the server is asked for exactly the file of that name.
CString ItemPathForUrl(const CString& strItemPath);
