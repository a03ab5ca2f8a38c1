/*
 * Gives tests a folder under the loopback server's document root, the URLs that reach it, and the
 * server's records about it. The test session's folder ties both sides together: port files there
 * tell where the server listens, and www below it is the served tree. A ServedFolder creates its
 * own subfolder, a test puts files and rules into it, and the log readers then parse the
 * underscore-named files found there. Nothing is cached, so each call sees the files as they stand
 * at that moment, and a log that does not exist counts as no entries.
 */
#include "TestServer.h"
#include "TestSupport.h"
#include <windows.h>
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace testsupport {

namespace {

std::wstring SessionFolder()
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\test-session";
}

int ReadPort(const wchar_t* pszFile)
{
    std::wstring path = SessionFolder() + L"\\" + pszFile;
    // A missing port file gives 0, and so does text that does not start with a number, since atoi
    // returns 0 for it.
    if (!Exists(path)) return 0;
    return std::atoi(ReadFile(path).c_str());
}

std::wstring Url(const wchar_t* pszScheme, int nPort, const std::wstring& name, const std::wstring& relative)
{
    return std::wstring(pszScheme) + L"://127.0.0.1:" + std::to_wstring(nPort) + L"/" + name + L"/" + relative;
}

} // namespace

int TestServerHttpPort()
{
    return ReadPort(L"http-port");
}

int TestServerHttpsPort()
{
    return ReadPort(L"https-port");
}

int TestServerStallPort()
{
    return ReadPort(L"stall-port");
}

int TestServerFaultyTlsPort(const std::wstring& kind)
{
    return ReadPort((L"tls-" + kind + L"-port").c_str());
}

std::wstring TestServerDocRoot()
{
    return SessionFolder() + L"\\www";
}

ServedFolder::ServedFolder(const std::wstring& prefix)
{
    // Shared by the objects of this process, hence the interlocked increment; the process id in
    // the name keeps test programs that run side by side apart.
    static LONG s_nCounter = 0;
    std::wstring root = TestServerDocRoot();
    MakeFolders(root);
    for (;;) {
        m_name = prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(InterlockedIncrement(&s_nCounter)) + L"-" + std::to_wstring(GetTickCount());
        m_path = root + L"\\" + m_name;
        // CreateDirectoryW fails on a name that exists, so a folder left by an earlier run is
        // never taken over: the next round tries a new counter value.
        if (CreateDirectoryW(m_path.c_str(), nullptr)) break;
    }
}

ServedFolder::~ServedFolder()
{
    RemoveTree(m_path);
}

std::wstring ServedFolder::HttpUrl(const std::wstring& relative) const
{
    return Url(L"http", TestServerHttpPort(), m_name, relative);
}

std::wstring ServedFolder::SecondAddressUrl(const std::wstring& relative) const
{
    return L"http://127.0.0.2:" + std::to_wstring(ReadPort(L"second-http-port")) + L"/" + m_name + L"/" + relative;
}

std::wstring ServedFolder::HttpsUrl(const std::wstring& relative) const
{
    return Url(L"https", TestServerHttpsPort(), m_name, relative);
}

std::wstring ServedFolder::SecondHttpsUrl(const std::wstring& relative) const
{
    return Url(L"https", ReadPort(L"second-https-port"), m_name, relative);
}

void ServedFolder::WriteFile(const std::wstring& relative, const std::string& bytes) const
{
    std::wstring path = m_path + L"\\" + relative;
    // Slashes are turned first because the search for the parent folder below looks for
    // backslashes: css/a.txt needs the folder css made.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    MakeFolders(path.substr(0, path.rfind(L'\\')));
    // The qualifier is needed: inside the class the plain name finds this member, which takes a
    // relative path.
    testsupport::WriteFile(path, bytes);
}

void ServedFolder::WriteRules(const std::string& json) const
{
    // The text is written in full under another name in the same folder, so that the move that
    // follows is a rename within one volume.
    std::wstring temporary = m_path + L"\\_rules.json.new";
    testsupport::WriteFile(temporary, json);
    MoveFileExW(temporary.c_str(), (m_path + L"\\_rules.json").c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::vector<std::string> ServedFolder::RequestLog() const
{
    std::vector<std::string> lines;
    std::wstring path = m_path + L"\\_requests.log";
    if (!Exists(path)) return lines;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        // getline stops at the line feed, so a CRLF line still carries its carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::vector<PostEntry> ServedFolder::PostLog() const
{
    std::vector<PostEntry> entries;
    std::wstring path = m_path + L"\\_posts.log";
    if (!Exists(path)) return entries;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        PostEntry entry;
        // Three tab-separated fields are required, and a line with fewer is dropped.
        if (std::getline(fields, entry.path, '\t') && std::getline(fields, entry.contentType, '\t') &&
            std::getline(fields, entry.userAgent, '\t')) {
            // Read without a tab as delimiter, so tabs within the body are kept. A failed read
            // here just leaves the body empty, and the entry still counts.
            std::getline(fields, entry.body);
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<AccessEntry> ServedFolder::AccessLog() const
{
    std::vector<AccessEntry> entries;
    std::wstring path = m_path + L"\\_access.log";
    if (!Exists(path)) return entries;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        AccessEntry entry;
        // Fields are split at white space, which also swallows a carriage return at the end. The
        // line "3 /file.bin -" gives connection 3 and range "-"; a line short of a field is
        // skipped.
        if (fields >> entry.nConnection >> entry.path >> entry.range) entries.push_back(entry);
    }
    return entries;
}

namespace {
bool SameNameNoCase(const std::string& first, const std::string& other)
{
    if (first.size() != other.size()) return false;
    for (size_t i = 0; i < first.size(); ++i) {
        // tolower is undefined for negative values other than EOF, and a plain char above 127 may
        // be negative, hence the casts.
        if (std::tolower(static_cast<unsigned char>(first[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    }
    return true;
}
}

std::vector<std::pair<std::string, std::string>> ServedFolder::HeaderOfEachRequest(const std::string& name) const
{
    std::vector<std::pair<std::string, std::string>> entries;
    std::wstring path = m_path + L"\\_headers.log";
    if (!Exists(path)) return entries;
    std::istringstream text(ReadFile(path));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string requestPath, field, value;
        if (!std::getline(fields, requestPath, '\t')) continue;
        while (std::getline(fields, field, '\t')) {
            const size_t nColon = field.find(": ");
            // The 2 skips the colon and the blank. When a header is repeated, the last value wins;
            // when it is absent, value stays empty and the request still gets its entry, so
            // positions match the requests.
            if (nColon != std::string::npos && SameNameNoCase(field.substr(0, nColon), name)) value = field.substr(nColon + 2);
        }
        entries.emplace_back(requestPath, value);
    }
    return entries;
}

namespace {
// The most entries of a log of openings and closings ("N open" / "N closed")
// that were open at once.
int MostOpenAtOnce(const std::string& log, const char* pszOpened, const char* pszClosed)
{
    int nOpen = 0, nMost = 0;
    std::istringstream text(log);
    for (std::string line; std::getline(text, line);) {
        std::istringstream fields(line);
        int nConnection = 0;
        std::string what;
        if (!(fields >> nConnection >> what)) continue;
        // Other words leave the count alone. The events 1 open, 2 open, 1 closed, 3 open take
        // nOpen through 1, 2, 1, 2, so the result is 2.
        nOpen += what == pszOpened ? 1 : what == pszClosed ? -1 : 0;
        nMost = std::max(nMost, nOpen);
    }
    return nMost;
}
} // namespace

int ServedFolder::MostConnectionsAtOnce() const
{
    const std::wstring path = m_path + L"\\_connections.log";
    return MostOpenAtOnce(Exists(path) ? ReadFile(path) : "", "open", "closed");
}

int ServedFolder::MostRequestsInFlight() const
{
    const std::wstring path = m_path + L"\\_flight.log";
    return MostOpenAtOnce(Exists(path) ? ReadFile(path) : "", "begin", "end");
}

int ServedFolder::RefusedCount() const
{
    const std::wstring path = m_path + L"\\_refused.log";
    if (!Exists(path)) return 0;
    const std::string text = ReadFile(path);
    // Counts line feeds, so a refusal is counted once its line is complete.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

int ServedFolder::ConnectionCount() const
{
    // Several requests can share a kept-alive connection; the set counts its number once, so 1, 1,
    // 2 gives 2.
    std::set<int> connections;
    for (const AccessEntry& entry : AccessLog()) connections.insert(entry.nConnection);
    return static_cast<int>(connections.size());
}

} // namespace testsupport
