/*
 * Writes one line, ended with CR LF, to standard output in the encoding that suits the handle, and
 * drops it quietly when there is no usable handle.
 */
#include "ConsoleOutput.h"
#include <string>

void Say(const CString& strLine)
{
    HANDLE hOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (hOut == nullptr || hOut == INVALID_HANDLE_VALUE) return;
    const CString strText = strLine + L"\r\n";
    DWORD dwMode = 0, dwWritten = 0;
    // GetConsoleMode fails for a file or a pipe, which is how a redirected output is recognised;
    // the mode itself is not used.
    if (GetConsoleMode(hOut, &dwMode)) {
        WriteConsoleW(hOut, strText.GetString(), static_cast<DWORD>(strText.GetLength()), &dwWritten, nullptr);
        return;
    }
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) return;
    std::string utf8(static_cast<size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), &utf8[0], nBytes, nullptr, nullptr);
    WriteFile(hOut, utf8.data(), static_cast<DWORD>(utf8.size()), &dwWritten, nullptr);
}
