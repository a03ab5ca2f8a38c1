/*
 * Finds the version of the running Windows and parses, prints and compares versions as a major and
 * minor pair. The system is asked through ntdll first and through GetVersionExW only if that
 * fails; with both failing the version stays 0.0.
 */
#include "WindowsVersion.h"
#include "DiagnosticLog.h"

namespace {
typedef LONG(WINAPI* RtlGetVersionProc)(OSVERSIONINFOW*);

bool ParseNumber(const CString& strText, int nFirst, int nEnd, DWORD& nValue)
{
    // Four digits keep the value at 9999 or less, so the DWORD cannot overflow. An empty range is
    // refused, which makes "10." and ".1" fail.
    if (nEnd <= nFirst || nEnd - nFirst > 4) return false;
    nValue = 0;
    for (int i = nFirst; i < nEnd; ++i) {
        if (strText[i] < L'0' || strText[i] > L'9') return false;
        nValue = nValue * 10 + static_cast<DWORD>(strText[i] - L'0');
    }
    return true;
}
}

WindowsVersion GetRunningWindowsVersion()
{
    WindowsVersion version;
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // GetVersionEx answers 6.2 to every program without the newest
    // compatibility entries; the kernel's answer is the system's own.
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC pfnFound = hNtdll ? GetProcAddress(hNtdll, "RtlGetVersion") : nullptr;
    auto pfnRtlGetVersion = reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(pfnFound));
    // Zero is the success status; any other answer falls through to GetVersionExW.
    if (pfnRtlGetVersion && pfnRtlGetVersion(&info) == 0) {
        version.nMajor = info.dwMajorVersion;
        version.nMinor = info.dwMinorVersion;
        return version;
    }
    LogLine(L"windows version: RtlGetVersion is not available; asking GetVersionExW");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (GetVersionExW(&info)) {
        version.nMajor = info.dwMajorVersion;
        version.nMinor = info.dwMinorVersion;
    } else {
        LogFailure(L"windows version", L"GetVersionExW", GetLastError());
    }
#pragma GCC diagnostic pop
    return version;
}

bool ParseWindowsVersion(const CString& strText, WindowsVersion& version)
{
    // Splits at the first dot. In "6.1.2" the second part is "1.2", whose dot ParseNumber refuses.
    // On failure version may already be partly overwritten.
    const int nDot = strText.Find(L'.');
    if (nDot < 0) return false;
    return ParseNumber(strText, 0, nDot, version.nMajor) &&
           ParseNumber(strText, nDot + 1, strText.GetLength(), version.nMinor);
}

CString WindowsVersionText(const WindowsVersion& version)
{
    CString strText;
    strText.Format(L"%lu.%lu", version.nMajor, version.nMinor);
    return strText;
}

CString WindowsVersionName(const WindowsVersion& version)
{
    if (version.nMajor < 10 || version.nMinor != 0) return WindowsVersionText(version);
    CString strName;
    strName.Format(L"%lu", version.nMajor);
    return strName;
}

bool IsAtLeast(const WindowsVersion& running, const WindowsVersion& needed)
{
    // The minor number counts only between equal majors: 10.0 is at least 6.3 although 0 is less
    // than 3.
    if (running.nMajor != needed.nMajor) return running.nMajor > needed.nMajor;
    return running.nMinor >= needed.nMinor;
}
