// The User-Agent of every request: the updater and its version, the
// installed Quillora and the running Windows, so that a server's access log
// counts which versions are out there.
#pragma once
#include "AfxString.h"
#include "WindowsVersion.h"

// "Quillora-Updater/1.0 (Quillora 1.1.0; Windows 6.1)". An installed version
// that is not digits and dots of a sane length (a settings file edited by
// hand) shows as "?": nothing of it reaches the header.
CString UserAgentText(const CString& strInstalledVersion, const WindowsVersion& windows);

// This process's: the installed version of the settings, the running Windows.
CString ProcessUserAgent();
