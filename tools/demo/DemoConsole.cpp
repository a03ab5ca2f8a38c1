/*
 * Sends the bytes straight to the handle, so they stay UTF-8 and the newline a bare LF; without a
 * standard output it does nothing.
 */
#include "DemoConsole.h"
#include <windows.h>

void SayLine(const std::wstring& line)
{
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (hOut == nullptr || hOut == INVALID_HANDLE_VALUE) return;
    const std::wstring text = line + L"\n";
    // This call only measures; the explicit length leaves out the terminating zero.
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (nBytes <= 0) return;
    std::string utf8(static_cast<size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], nBytes, nullptr, nullptr);
    DWORD dwWritten = 0;
    WriteFile(hOut, utf8.data(), static_cast<DWORD>(utf8.size()), &dwWritten, nullptr);
}
