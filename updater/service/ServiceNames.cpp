/*
 * Gives registration and the running service one spelling of the names they share.
 */
#include "ServiceNames.h"

const wchar_t kUpdateServiceName[] = L"QuilloraUpdater";
const wchar_t kUpdateServiceDisplayName[] = L"Quillora Updater";
const wchar_t kUpdateServicePipe[] = L"\\\\.\\pipe\\QuilloraUpdater";
const wchar_t kServiceRunArgument[] = L"/service";
