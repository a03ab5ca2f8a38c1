// Runs the publisher of the build (publisher.exe in the bin folder) and
// captures what it prints.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace testsupport {

// One argument quoted so that the program's command-line parser reads it
// back unchanged (blanks, quotes, trailing backslashes).
std::wstring QuoteArgument(const std::wstring& argument);

// Runs publisher.exe with these arguments and gives its exit code (0 written,
// 1 wrong arguments, 2 a name or file refused, 3 writing failed), or
// STILL_ACTIVE when it had to be ended. pOutput, when given, receives its
// messages.
DWORD RunPublisher(const std::vector<std::wstring>& arguments, std::wstring* pOutput = nullptr,
                   DWORD dwMilliseconds = 120000);

// Publishes the release folder as this version onto a server folder (the
// files under their paths, then updatelist.xml), the way a release goes out.
int PublishRelease(const std::wstring& releaseFolder, const std::wstring& version,
                   const std::vector<std::wstring>& features, const std::wstring& serverFolder,
                   std::wstring* pOutput = nullptr);

} // namespace testsupport
