/*
 * Starts publisher.exe with quoted arguments and hands back its exit code and printed text.
 * PublishRelease builds the argument list, RunPublisher quotes and joins it and names a temporary
 * file, and RunCapturing runs the child with both output streams sent to that file. The text is
 * read once the wait for the child is over, then decoded from UTF-8, and the file is deleted.
 */
#include "Publish.h"
#include "TestSupport.h"

namespace testsupport {

namespace {
std::wstring FromUtf8(const std::string& bytes)
{
    // MultiByteToWideChar fails on a length of 0, so empty input is answered first.
    if (bytes.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], n);
    return text;
}

// An inheritable handle, closed when the object goes.
class InheritableFile {
public:
    InheritableFile(const std::wstring& path, DWORD dwAccess, DWORD dwDisposition)
    {
        // TRUE is bInheritHandle: without it the child could not use the handle as a standard
        // stream.
        SECURITY_ATTRIBUTES sa = { sizeof(sa), nullptr, TRUE };
        m_h = CreateFileW(path.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                          dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~InheritableFile()
    {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

DWORD RunCapturing(const std::wstring& program, const std::wstring& arguments, const std::wstring& outputPath,
                   DWORD dwMilliseconds)
{
    InheritableFile input(L"NUL", GENERIC_READ, OPEN_EXISTING);
    InheritableFile output(outputPath, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring commandLine = QuoteArgument(program) + L" " + arguments;
    // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input.Get();
    si.hStdOutput = output.Get();
    si.hStdError = output.Get();
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return static_cast<DWORD>(-1);
    // Stays STILL_ACTIVE when the wait runs out, even though the child is then terminated; that is
    // how callers tell a timeout from an exit.
    DWORD dwCode = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, dwMilliseconds) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &dwCode);
    } else {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return dwCode;
}
}

std::wstring QuoteArgument(const std::wstring& argument)
{
    // A backslash alone needs no quotes, so C:\out passes unchanged. An empty argument must be
    // quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t nBackslashes = 0;
    for (wchar_t ch : argument) {
        if (ch == L'\\') {
            ++nBackslashes;
            continue;
        }
        // Backslashes double only before a quote; the quote itself is escaped.
        quoted.append(ch == L'"' ? nBackslashes * 2 + 1 : nBackslashes, L'\\');
        nBackslashes = 0;
        quoted += ch;
    }
    quoted.append(nBackslashes * 2, L'\\');
    return quoted + L"\"";
}

DWORD RunPublisher(const std::vector<std::wstring>& arguments, std::wstring* pOutput, DWORD dwMilliseconds)
{
    std::wstring commandLine;
    for (const std::wstring& argument : arguments) commandLine += (commandLine.empty() ? L"" : L" ") + QuoteArgument(argument);
    wchar_t szFolder[MAX_PATH] = {}, szOutput[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szFolder);
    // With 0 as the number, this call picks an unused name and creates the file; RunCapturing then
    // opens it with CREATE_ALWAYS.
    GetTempFileNameW(szFolder, L"pbo", 0, szOutput);
    const DWORD dwCode = RunCapturing(BinFolder() + L"\\publisher.exe", commandLine, szOutput, dwMilliseconds);
    if (pOutput) *pOutput = FromUtf8(ReadFile(szOutput));
    DeleteFileW(szOutput);
    return dwCode;
}

int PublishRelease(const std::wstring& releaseFolder, const std::wstring& version,
                   const std::vector<std::wstring>& features, const std::wstring& serverFolder, std::wstring* pOutput)
{
    std::vector<std::wstring> arguments = { releaseFolder, version, L"--server-folder", serverFolder };
    for (const std::wstring& feature : features) {
        arguments.push_back(L"--feature");
        arguments.push_back(feature);
    }
    return static_cast<int>(RunPublisher(arguments, pOutput));
}

} // namespace testsupport
