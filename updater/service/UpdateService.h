// "Updater /service": the update service's program, started by the service
// manager as LocalSystem. It serves its pipe (ServicePipe) until stopped, or
// until nobody has asked anything for a while (it is started on demand), and
// first finishes or undoes an installation that was cut short.
#pragma once

// The exit code: 0, or 2 when the program was not started as a service.
int RunUpdateService();
