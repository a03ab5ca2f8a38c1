/*
 * Registers the updater as an on-demand service, or removes it, through the service manager.
 * Registering first checks the install folder, then creates the service or brings an existing one
 * to the same settings, sets who may start it, and only then records the machine scope and
 * protects the config folder. A step that returns a failure ends the run there, and a second run
 * picks up from what exists. Removing asks the service to stop and deletes it.
 */
#include "ServiceRegistration.h"
#include "AfxModulePath.h"
#include "DiagnosticLog.h"
#include "InstallScope.h"
#include "ServiceAccess.h"
#include "ServiceNames.h"
#include "ServiceHandle.h"
#include "Settings.h"

namespace {
// Callers pass GetLastError() as an argument, so the code is read before logging can change it.
ServiceRegistrationExitCode Failed(const wchar_t* pszWhat, const wchar_t* pszCall, DWORD dwError)
{
    LogFailure(pszWhat, pszCall, dwError);
    return RegistrationFailed;
}

// Replaces only the access list; the service's owner and its other security data stay.
bool SetServiceAccess(SC_HANDLE hService)
{
    CSecurityDescriptor descriptor(kServiceAccessText);
    if (!descriptor.Get()) return false;
    if (!SetServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, descriptor.Get())) {
        LogFailure(L"register: who may start the service", L"SetServiceObjectSecurity", GetLastError());
        return false;
    }
    return true;
}
}

ServiceRegistrationExitCode RegisterUpdateService()
{
    const CString strFolder = GetModuleFolder();
    // A system process must not run a program that a standard user can
    // replace, nor write where one can plant links.
    if (IsFolderWritableByUsers(strFolder)) {
        LogLine(L"end: /register-service refused: standard users can write into the install folder " + strFolder +
                L"; install for all users (under Program Files) and register again");
        return RegistrationRefused;
    }
    // The quotes are needed for a path with spaces: without them the service manager could take
    // C:\Program Files\... as the program C:\Program with arguments. The result has the form
    // "C:\Program Files\...\name.exe" /service.
    const CString strCommand = L"\"" + AfxGetModuleFilePath(nullptr) + L"\" " + kServiceRunArgument;
    CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
    if (!manager) return Failed(L"register: opening the service manager", L"OpenSCManagerW", GetLastError());
    // No account is named, which for a new service means LocalSystem.
    CServiceHandle service(CreateServiceW(manager, kUpdateServiceName, kUpdateServiceDisplayName,
                                          SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                          SERVICE_ERROR_NORMAL, strCommand, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
    if (!service) {
        if (GetLastError() != ERROR_SERVICE_EXISTS)
            return Failed(L"register: making the service", L"CreateServiceW", GetLastError());
        // Registered before: the same program, started on demand, as the system.
        CServiceHandle existing(OpenServiceW(manager, kUpdateServiceName, SERVICE_ALL_ACCESS));
        if (!existing) return Failed(L"register: opening the service", L"OpenServiceW", GetLastError());
        // Here a null means "leave as it is", so account, empty password and display name are
        // given in full; a null account would keep whatever was set before.
        if (!ChangeServiceConfigW(existing, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  strCommand, nullptr, nullptr, nullptr, L"LocalSystem", L"",
                                  kUpdateServiceDisplayName))
            return Failed(L"register: setting the service's program", L"ChangeServiceConfigW", GetLastError());
        if (!SetServiceAccess(existing)) return RegistrationFailed;
    } else if (!SetServiceAccess(service)) {
        return RegistrationFailed;
    }
    // Written once the service exists and has its access list, so the setting does not claim a
    // machine install whose service could not be made. If writing fails the service stays
    // registered, and the next run takes the branch for an existing one.
    if (!WriteSetting(kScopeKey, kScopeMachine)) return RegistrationFailed;
    ProtectForService(strFolder + L"\\config", true);
    LogLine(L"end: /register-service: the service " + CString(kUpdateServiceName) + L" runs " + strCommand);
    return RegistrationDone;
}

ServiceRegistrationExitCode UnregisterUpdateService()
{
    CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return Failed(L"unregister: opening the service manager", L"OpenSCManagerW", GetLastError());
    CServiceHandle service(OpenServiceW(manager, kUpdateServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) {
        if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
            return Failed(L"unregister: opening the service", L"OpenServiceW", GetLastError());
        LogLine(L"end: /unregister-service: no service to remove");
        return RegistrationDone;
    }
    SERVICE_STATUS status = {};
    // A failed stop is logged but does not prevent the removal: the service manager marks a
    // running service and drops it once it has stopped and its handles are closed.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
        LogFailure(L"unregister: stopping the service", L"ControlService", GetLastError());
    // Already marked by an earlier removal counts as success.
    if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return Failed(L"unregister: removing the service", L"DeleteService", GetLastError());
    LogLine(L"end: /unregister-service: the service is removed");
    return RegistrationDone;
}
