// Where the update service of an install for all users is found.
#pragma once
#include <windows.h>

// The service's name in the service manager.
extern const wchar_t kUpdateServiceName[];
// The name people see in the list of services.
extern const wchar_t kUpdateServiceDisplayName[];
// The service's own pipe; only the service makes it (first instance).
extern const wchar_t kUpdateServicePipe[];
// What a client asks of the pipe: no more than its list grants users (not
// the generic write, which would make an instance of the name).
const DWORD kServicePipeClientAccess = FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;
// The argument of the service's program: the install folder's updater.
extern const wchar_t kServiceRunArgument[];
