// "/register-service" and "/unregister-service", run by an administrator
// (as Quillora's installer would). Both may run again: registering again
// sets the same program, removing a service that is not there succeeds.
#pragma once

// Exit codes of both runs.
enum ServiceRegistrationExitCode {
    RegistrationDone = 0,
    RegistrationRefused = 1,   // the install folder is open to standard users
    RegistrationFailed = 2,    // the service manager refused (the log names the call)
};

ServiceRegistrationExitCode RegisterUpdateService();
ServiceRegistrationExitCode UnregisterUpdateService();
