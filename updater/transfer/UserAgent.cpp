/*
 * Builds the User-Agent text from the updater's version, the installed version and the Windows
 * version, with "?" in place of an installed version that fails a length and character check.
 */
#include "UserAgent.h"
#include "Settings.h"
#include "UpdaterVersion.h"

namespace {
// As long as any version the update list may name.
const int kMaxVersionChars = 32;

bool IsVersionText(const CString& strVersion)
{
    if (strVersion.IsEmpty() || strVersion.GetLength() > kMaxVersionChars) return false;
    for (int i = 0; i < strVersion.GetLength(); ++i) {
        // Only characters are checked, not their arrangement, so "1..2" passes while "1.0 beta"
        // does not.
        if ((strVersion[i] < L'0' || strVersion[i] > L'9') && strVersion[i] != L'.') return false;
    }
    return true;
}
}

CString UserAgentText(const CString& strInstalledVersion, const WindowsVersion& windows)
{
    const CString strInstalled = IsVersionText(strInstalledVersion) ? strInstalledVersion : CString(L"?");
    CString strAgent;
    // The L prefix makes the joined literal wide, so UPDATER_VERSION_TEXT must be a string
    // literal, not a variable.
    strAgent.Format(L"Quillora-Updater/%s (Quillora %s; Windows %s)", L"" UPDATER_VERSION_TEXT, strInstalled.GetString(),
                    WindowsVersionText(windows).GetString());
    return strAgent;
}

CString ProcessUserAgent()
{
    return UserAgentText(GetInstalledVersion(), GetRunningWindowsVersion());
}
