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
// "MAJOR.MINOR", as the system numbers it ("6.1", "10.0").
CString WindowsVersionText(const WindowsVersion& version);
// The version as people name it, for messages and the log: "10" for 10.0
// (and any later major version without a minor one), else "MAJOR.MINOR"
// ("6.1").
CString WindowsVersionName(const WindowsVersion& version);
bool IsAtLeast(const WindowsVersion& running, const WindowsVersion& needed);
