// The version of the running Windows, and the "MAJOR.MINOR" form in which an
// update list names the oldest one a release runs on.
#pragma once
#include "AfxString.h"

struct WindowsVersion {
    DWORD nMajor = 0;
    DWORD nMinor = 0;
};

// As the system reports it to any program: the kernel's own answer, which
// no compatibility setting of the executable's manifest bends.
WindowsVersion GetRunningWindowsVersion();

// Two decimal numbers of at most four digits with one dot between them.
bool ParseWindowsVersion(const CString& strText, WindowsVersion& version);
CString WindowsVersionText(const WindowsVersion& version);
bool IsAtLeast(const WindowsVersion& running, const WindowsVersion& needed);
