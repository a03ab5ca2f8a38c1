// The access lists of what the update service writes, and the check that an
// install folder is closed to standard users before a service may serve it.
#pragma once
#include "AfxString.h"
#include <windows.h>

// Only the system and administrators may change the folder and everything
// made in it later; with bUsersRead users may read it (the settings and the
// log), else they get nothing (the staging folder). False (and a log line)
// when the list could not be set.
bool ProtectForService(const CString& strFolder, bool bUsersRead);

// The list ProtectForService sets, in the platform's text form.
const wchar_t* ServiceFolderAccessText(bool bUsersRead);
// Who may start the service and ask how it is: any signed-in user; only
// administrators and the system may change or stop it.
extern const wchar_t kServiceAccessText[];
// The pipe: local users may read and write it (but not make an instance of
// its name beside the service's), the network nobody.
extern const wchar_t kServicePipeAccessText[];

// The folder's access list lets a standard user (Everyone, Users,
// Authenticated Users, Interactive) write into it, or it has no list at all.
// Where the list cannot be read the answer is yes, with a log line.
bool IsFolderWritableByUsers(const CString& strFolder);

// A security descriptor made from its text form, released when it goes.
class CSecurityDescriptor {
public:
    explicit CSecurityDescriptor(const wchar_t* pszText);
    ~CSecurityDescriptor() { if (m_pDescriptor) LocalFree(m_pDescriptor); }
    CSecurityDescriptor(const CSecurityDescriptor&) = delete;
    CSecurityDescriptor& operator=(const CSecurityDescriptor&) = delete;
    PSECURITY_DESCRIPTOR Get() const { return m_pDescriptor; }
    PACL Dacl() const;

private:
    PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
};

// The service acts only on the install folder's own files: true, with its
// path, when its staging folder, config folder, settings or log is a link or
// reaches another place. The service then does nothing.
bool FindLinkAtServiceFiles(CString& strLink);
