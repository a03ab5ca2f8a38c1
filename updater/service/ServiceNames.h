// Where the update service of an install for all users is found.
#pragma once

// The service's name in the service manager.
extern const wchar_t kUpdateServiceName[];
// The name people see in the list of services.
extern const wchar_t kUpdateServiceDisplayName[];
// The service's own pipe; only the service makes it (first instance).
extern const wchar_t kUpdateServicePipe[];
// The argument of the service's program: the install folder's updater.
extern const wchar_t kServiceRunArgument[];
