/*
 * Runs WinINet's error dialog for a refused password on the request; only
 * ERROR_INTERNET_FORCE_RETRY counts as yes.
 */
#include "CredentialPrompt.h"

bool PromptForCredentials(HWND hOwner, HINTERNET hRequest)
{
    const DWORD dwFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA |
                          FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS;
    return InternetErrorDlg(hOwner, hRequest, ERROR_INTERNET_INCORRECT_PASSWORD, dwFlags, nullptr) ==
           ERROR_INTERNET_FORCE_RETRY;
}
