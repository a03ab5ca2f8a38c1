// The system's own credential prompt for a proxy (407) or a server (401)
// that asks for a user name and password. Workers never show a window: they
// send UM_ASK_CREDENTIALS to their page, whose handler shows the prompt on
// the interface thread and answers whether to send the request again. The
// updater stores no credentials itself; WinINet keeps what was typed for
// the session.
#pragma once
#include <windows.h>
#include <wininet.h>

#define UM_ASK_CREDENTIALS (WM_APP + 3)   // lParam: the request (HINTERNET); answer: 1 to send again

// Interface thread: shows the prompt owned by hOwner; true when the user
// gave credentials and the request is to be sent again.
bool PromptForCredentials(HWND hOwner, HINTERNET hRequest);
