/*
 * Establishes which user is behind a pipe connection or a process, and decides who may cancel a
 * job. For a pipe, the thread takes on the client's identity just long enough to open its token,
 * then reverts before the token is examined. Failures yield an empty SID and no administrator
 * flag, which MayCancelJob treats as a caller without rights.
 */
#include "CallerIdentity.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include <sddl.h>
#include <vector>

namespace {
std::wstring TokenUserSid(HANDLE hToken, const wchar_t* pszWhat)
{
    DWORD dwNeeded = 0;
    // This call is meant to fail: it only reports the size needed. Zero means that even the size
    // could not be had, and the limit bounds the allocation.
    GetTokenInformation(hToken, TokenUser, nullptr, 0, &dwNeeded);
    if (dwNeeded == 0 || dwNeeded > 4096) {
        LogFailure(pszWhat, L"GetTokenInformation", GetLastError());
        return std::wstring();
    }
    std::vector<BYTE> buffer(dwNeeded);
    if (!GetTokenInformation(hToken, TokenUser, buffer.data(), dwNeeded, &dwNeeded)) {
        LogFailure(pszWhat, L"GetTokenInformation", GetLastError());
        return std::wstring();
    }
    wchar_t* pszSid = nullptr;
    // The SID pointer leads into buffer, which must stay alive until the conversion is done.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &pszSid)) {
        LogFailure(pszWhat, L"ConvertSidToStringSidW", GetLastError());
        return std::wstring();
    }
    std::wstring strSid(pszSid);
    // The conversion allocates the string with LocalAlloc, so it is copied and then released with
    // LocalFree.
    LocalFree(pszSid);
    return strSid;
}

// CheckTokenMembership needs an impersonation token, such as the one a pipe client gives. It
// counts only enabled groups, so an administrator who is not elevated yields false.
bool IsAdministratorToken(HANDLE hToken)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD dwSize = sizeof(sid);
    BOOL bMember = FALSE;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &dwSize) ||
        !CheckTokenMembership(hToken, sid, &bMember)) {
        LogFailure(L"service: is the caller an administrator", L"CheckTokenMembership", GetLastError());
        return false;
    }
    return bMember != FALSE;
}
}

namespace {
// An anonymous caller (one that connected at anonymous level) is no one in
// particular: every other anonymous caller has the same SID.
bool IsKnownUser(const std::wstring& strSid)
{
    return !strSid.empty() && _wcsicmp(strSid.c_str(), L"S-1-5-7") != 0;
}
}

bool MayCancelJob(const CallerIdentity& owner, const CallerIdentity& caller)
{
    // Tested before the administrator flag and before the comparison, so two unknown or two
    // anonymous identities never match as the same user.
    if (!IsKnownUser(caller.strSid)) return false;
    if (caller.bAdministrator) return true;
    return IsKnownUser(owner.strSid) && _wcsicmp(owner.strSid.c_str(), caller.strSid.c_str()) == 0;
}

CallerIdentity IdentifyPipeClient(HANDLE hPipe)
{
    CallerIdentity identity;
    if (!ImpersonateNamedPipeClient(hPipe)) {
        LogFailure(L"service: who sent the request", L"ImpersonateNamedPipeClient", GetLastError());
        return identity;
    }
    HANDLE hRaw = nullptr;
    // TRUE has the access check made against the service's own identity; a client's identity may
    // lack the right to open the token.
    const BOOL bOpened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &hRaw);
    // Saved now because RevertToSelf may change the last error.
    const DWORD dwError = GetLastError();
    // Nothing of the service runs as its caller: back at once.
    if (!RevertToSelf()) {
        LogFailure(L"service: back from the caller's identity", L"RevertToSelf", GetLastError());
        if (bOpened) CloseHandle(hRaw);
        // If reverting fails, this thread would go on with the client's identity, so the process
        // ends instead.
        ExitProcess(ERROR_CANNOT_IMPERSONATE);
    }
    if (!bOpened) {
        LogFailure(L"service: who sent the request", L"OpenThreadToken", dwError);
        return identity;
    }
    CHandle hToken(hRaw);
    identity.strSid = TokenUserSid(hToken, L"service: who sent the request");
    identity.bAdministrator = !identity.strSid.empty() && IsAdministratorToken(hToken);
    return identity;
}

std::wstring ProcessUserSid(DWORD dwProcessId, const wchar_t*& pszCall, DWORD& dwError)
{
    // The limited query right is enough to open the token and is granted for more processes than
    // the full one.
    CHandle hProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId));
    if (!hProcess) {
        pszCall = L"OpenProcess";
        dwError = GetLastError();
        return std::wstring();
    }
    HANDLE hRaw = nullptr;
    if (!OpenProcessToken(hProcess, TOKEN_QUERY, &hRaw)) {
        pszCall = L"OpenProcessToken";
        dwError = GetLastError();
        return std::wstring();
    }
    CHandle hToken(hRaw);
    return TokenUserSid(hToken, L"service: whose process connects");
}
