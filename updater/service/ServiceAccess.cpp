/*
 * Builds access lists from their text form, sets them on folders, and reads back whether a folder
 * is open to standard users. ProtectForService picks a text, has CSecurityDescriptor turn it into
 * a list and puts that on the folder; IsFolderWritableByUsers goes the other way and judges a list
 * entry by entry. A list that cannot be made, set or read gives the refusing answer: false from
 * the first, true from the second. FindLinkAtServiceFiles stands apart: CServiceJobs::Run calls it
 * before a job touches the service's paths.
 */
#include "ServiceAccess.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "LinkCheck.h"
#include "Settings.h"
#include <aclapi.h>
#include <sddl.h>

// FA: all access; 0x1200a9: read, list and execute.
const wchar_t kServiceAccessText[] =
    L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLORPRC;;;AU)";
// Users: read, write data and attributes (0x12018b), not the generic write,
// which holds the right to make another instance of the pipe.
const wchar_t kServicePipeAccessText[] = L"D:(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12018b;;;AU)";

namespace {
// P keeps the parent's entries out, and OICI hands each entry on to files and folders made inside.
const wchar_t kFolderForUsersRead[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
const wchar_t kFolderForNobodyElse[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The rights that let a user put or change a file in a folder.
const ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                 FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;

bool IsStandardUserSid(PSID pSid)
{
    static const WELL_KNOWN_SID_TYPE kUsers[] = { WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid,
                                                  WinInteractiveSid };
    for (WELL_KNOWN_SID_TYPE nType : kUsers)
        if (IsWellKnownSid(pSid, nType)) return true;
    return false;
}
}

CSecurityDescriptor::CSecurityDescriptor(const wchar_t* pszText)
{
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(pszText, SDDL_REVISION_1, &m_pDescriptor, nullptr)) {
        LogFailure(L"service: an access list", L"ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
        m_pDescriptor = nullptr;
    }
}

// The list lies inside the descriptor, so the pointer is good only while this object lives. Null
// means either that the text could not be converted or that it holds no list.
PACL CSecurityDescriptor::Dacl() const
{
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = nullptr;
    if (!m_pDescriptor || !GetSecurityDescriptorDacl(m_pDescriptor, &bPresent, &pDacl, &bDefaulted) || !bPresent)
        return nullptr;
    return pDacl;
}

const wchar_t* ServiceFolderAccessText(bool bUsersRead)
{
    return bUsersRead ? kFolderForUsersRead : kFolderForNobodyElse;
}

bool ProtectForService(const CString& strFolder, bool bUsersRead)
{
    CSecurityDescriptor descriptor(ServiceFolderAccessText(bUsersRead));
    PACL pDacl = descriptor.Dacl();
    // A null list must not reach the call below: set as a folder's list, it would give everybody
    // full access.
    if (!pDacl) return false;
    const DWORD dwError = SetNamedSecurityInfoW(const_cast<wchar_t*>(strFolder.GetString()), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, pDacl, nullptr);
    if (dwError != ERROR_SUCCESS) {
        LogFailure(L"service: the access list of " + strFolder, L"SetNamedSecurityInfoW", dwError);
        return false;
    }
    return true;
}

bool IsFolderWritableByUsers(const CString& strFolder)
{
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    PACL pDacl = nullptr;
    const DWORD dwError = GetNamedSecurityInfoW(strFolder.GetString(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, &pDacl, nullptr, &pDescriptor);
    if (dwError != ERROR_SUCCESS) {
        LogFailure(L"service: the access list of " + strFolder, L"GetNamedSecurityInfoW", dwError);
        return true;
    }
    bool bWritable = pDacl == nullptr;   // no list: everybody may do anything
    for (DWORD i = 0; pDacl && i < pDacl->AceCount && !bWritable; ++i) {
        ACE_HEADER* pHeader = nullptr;
        if (!GetAce(pDacl, i, reinterpret_cast<void**>(&pHeader))) continue;
        // An inherit-only entry counts for children, not for the folder itself. Deny entries are
        // passed over, so an allow entry that one of them blocks still makes the answer yes.
        if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE || (pHeader->AceFlags & INHERIT_ONLY_ACE)) continue;
        auto* pAce = reinterpret_cast<ACCESS_ALLOWED_ACE*>(pHeader);
        // One shared bit is enough. Read and execute, 0x1200a9, shares none with kWriteRights;
        // modify, 0x1301bf, shares 0x10006 (delete, add file, add subfolder) and makes the folder
        // writable.
        if ((pAce->Mask & kWriteRights) && IsStandardUserSid(&pAce->SidStart)) bWritable = true;
    }
    // pDacl points into this block, so it is freed only after the loop.
    LocalFree(pDescriptor);
    return bWritable;
}

bool FindLinkAtServiceFiles(CString& strLink)
{
    static const wchar_t* const kNames[] = { L"\\update", L"\\config", L"\\config\\update.ini",
                                             L"\\config\\updater.log" };
    const CString strFolder = GetModuleFolder();
    for (const wchar_t* pszName : kNames) {
        const CString strPath = strFolder + pszName;
        if (IsLinkPath(strPath) || LeadsElsewhere(strPath)) {
            strLink = strPath;
            return true;
        }
    }
    return false;
}
