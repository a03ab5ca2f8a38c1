#include "UpdateScenario.h"
#include <tlhelp32.h>
#include <wincrypt.h>
#include <bcrypt.h>

namespace testsupport {

// Gives an empty string when the provider, the hash object or the digest cannot be had; a
// successful result has 40 digits.
std::string Sha1Hex(const std::string& bytes)
{
    HCRYPTPROV hProv = 0;
    HCRYPTHASH hHash = 0;
    std::string hex;
    // CRYPT_VERIFYCONTEXT gives a temporary context without a stored key container, which plain
    // hashing does not need and the account may not have.
    if (!CryptAcquireContextW(&hProv, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return hex;
    if (CryptCreateHash(hProv, CALG_SHA1, 0, 0, &hHash)) {
        CryptHashData(hHash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0);
        BYTE digest[20];
        DWORD n = sizeof(digest);
        if (CryptGetHashParam(hHash, HP_HASHVAL, digest, &n, 0)) {
            static const char kDigits[] = "0123456789abcdef";
            for (BYTE b : digest) {
                // High half first: the byte 0xA7 gives the digits at 10 and 7, "a7".
                hex += kDigits[b >> 4];
                hex += kDigits[b & 15];
            }
        }
        CryptDestroyHash(hHash);
    }
    CryptReleaseContext(hProv, 0);
    return hex;
}

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char digest[32] = {};
    BCRYPT_ALG_HANDLE hAlg = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hAlg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return std::string();
    BCRYPT_HASH_HANDLE hHash = nullptr;
    if (BCRYPT_SUCCESS(BCryptCreateHash(hAlg, &hHash, nullptr, 0, nullptr, 0, 0))) {
        // The cast only meets the parameter's non-const type; the call reads the bytes and leaves
        // them alone.
        BCryptHashData(hHash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), 0);
        BCryptFinishHash(hHash, digest, sizeof(digest), 0);
        BCryptDestroyHash(hHash);
    }
    BCryptCloseAlgorithmProvider(hAlg, 0);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string Utf8(const std::wstring& w)
{
    // The first call measures, the second writes. As the length is passed rather than -1, n counts
    // no terminator; the single character U+00E4 gives n = 2, and an empty text gives an empty
    // string.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

namespace {
std::wstring UrlPath(const std::wstring& itemPath)
{
    // Item paths begin with a backslash, which is dropped here: "\bin\tool.dll" becomes
    // "bin/tool.dll". An empty path would make substr throw.
    std::wstring relative = itemPath.substr(1);
    for (wchar_t& c : relative) if (c == L'\\') c = L'/';
    return relative;
}
}

std::string UpdateListXml(const std::string& version, const std::vector<std::string>& features,
                          const std::vector<OfferedFile>& files)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update version=\"" + version + "\">\n  <features>\n";
    for (const auto& f : features) xml += "    <feature>" + f + "</feature>\n";
    xml += "  </features>\n  <item><name>Quillora " + version + "</name><type>update</type><sub-items>\n";
    for (const auto& file : files) {
        // A given fingerprint or size wins over the real one, so a test can offer an entry that
        // does not match its bytes. A size of 0 counts as given; negative values fall back to the
        // real size.
        std::string fingerprint = file.fingerprint.empty() ? Sha1Hex(file.bytes) : file.fingerprint;
        int size = file.size >= 0 ? file.size : static_cast<int>(file.bytes.size());
        const std::string attribute = file.sha256.empty() ? "" : " sha256=\"" + file.sha256 + "\"";
        xml += "    <item" + attribute + "><type>file</type><path>" + Utf8(file.path) + "</path><size>" + std::to_string(size) +
               "</size><fingerprint>" + fingerprint + "</fingerprint></item>\n";
    }
    xml += "  </sub-items></item>\n</update>\n";
    return xml;
}

UpdateScenario::UpdateScenario(const wchar_t* pszFolderPrefix)
    : m_install(pszFolderPrefix)
{
    CopyBuilt(L"Updater.exe", m_install.Path());
    CopyBuilt(L"quillora.exe", m_install.Path());
    // m_server is a member and so already constructed here, which is why its address can go into
    // the settings.
    WriteIni(m_install.Path(), L"UpdateURL", m_server.HttpUrl().c_str());
    WriteIni(m_install.Path(), L"version", L"1.0.0");
}

UpdateScenario::~UpdateScenario()
{
    // Must run in the destructor's body: the members go afterwards, and TempFolder cannot delete a
    // program file that is still running.
    EndQuillora();
}

void UpdateScenario::Installed(const std::wstring& path, const std::string& bytes) const
{
    // Joined without a separator, so the path has to bring its own leading backslash.
    WriteFile(m_install.Path() + path, bytes);
}

void UpdateScenario::Offer(const std::string& version, const std::vector<std::string>& features,
                           const std::vector<OfferedFile>& files) const
{
    // The files go first and the list last, so that a client which sees the new list finds its
    // files already served.
    for (const auto& file : files) m_server.WriteFile(UrlPath(file.path), file.bytes);
    ServeList(UpdateListXml(version, features, files));
}

namespace {
// Lines of the stand-in's log beside it ("started pid=...", "exited pid=...").
int CountLogLines(const std::wstring& install, const char* pszWhat)
{
    std::string log = ReadFile(install + L"\\quillora-starts.log");
    int n = 0;
    // Counts occurrences of the text, so two on one line would count twice.
    for (size_t pos = log.find(pszWhat); pos != std::string::npos; pos = log.find(pszWhat, pos + 1)) ++n;
    return n;
}
}

std::vector<std::wstring> UpdateScenario::StagingLeftovers() const
{
    std::vector<std::wstring> left;
    for (const std::wstring& file : ListFiles(InstallPath(L"\\update"))) {
        // Paths are relative to the staging folder, so this prefix is its inner "update" folder.
        // rfind from position 0 matches at the start only; a "rollback" folder elsewhere still
        // counts as left over.
        if (file.rfind(L"\\update\\rollback\\", 0) != 0) left.push_back(file);
    }
    return left;
}

std::vector<std::wstring> UpdateScenario::ListFilesLeft() const
{
    std::vector<std::wstring> names;
    for (const wchar_t* pszFolder : { L"\\update\\", L"\\update\\update\\" }) {
        WIN32_FIND_DATAW data;
        HANDLE hFind = FindFirstFileW((InstallPath(pszFolder) + L"updatelist*").c_str(), &data);
        // No match and no such folder both end here, and add no names.
        if (hFind == INVALID_HANDLE_VALUE) continue;
        // FindFirstFileW has already filled in the first match, hence the test at the loop's end.
        // The folder is put in front to tell the two places apart.
        do names.push_back(pszFolder + std::wstring(data.cFileName));
        while (FindNextFileW(hFind, &data));
        FindClose(hFind);
    }
    return names;
}

int UpdateScenario::QuilloraStarts() const
{
    return CountLogLines(m_install.Path(), "started");
}

namespace {
// Whether a process runs whose program lies in the folder: a Quillora that
// an updater created but that has not written its first line yet counts too.
bool RunsProgramIn(const std::wstring& folder)
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) return false;
    // The closing backslash keeps a sibling out: "c:\t\road1\" does not match
    // "c:\t\road12\quillora.exe". Both sides are lowercased because Windows paths ignore case.
    std::wstring prefix = folder + L"\\";
    CharLowerBuffW(&prefix[0], static_cast<DWORD>(prefix.size()));
    bool bFound = false;
    // Sets dwSize, without which Process32FirstW fails.
    PROCESSENTRY32W entry = { sizeof(entry) };
    for (BOOL bMore = Process32FirstW(hSnapshot, &entry); bMore && !bFound; bMore = Process32NextW(hSnapshot, &entry)) {
        HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        // Processes that may not be opened, such as protected system ones, are passed over.
        if (!hProcess) continue;
        wchar_t szImage[MAX_PATH * 2] = {};
        DWORD dwChars = MAX_PATH * 2;
        if (QueryFullProcessImageNameW(hProcess, 0, szImage, &dwChars)) {
            std::wstring image(szImage, dwChars);
            CharLowerBuffW(&image[0], static_cast<DWORD>(image.size()));
            // Only quillora.exe counts, so an Updater.exe running from the same folder does not
            // hold up EndQuillora.
            bFound = image.compare(0, prefix.size(), prefix) == 0 && image.find(L"quillora.exe") != std::wstring::npos;
        }
        CloseHandle(hProcess);
    }
    CloseHandle(hSnapshot);
    return bFound;
}
}

void UpdateScenario::EndQuillora() const
{
    WriteFile(m_install.Path() + L"\\quillora.quit", "");
    // Both tests are needed. With a process created but nothing logged yet, 0 exits >= 0 starts
    // already holds, and only the process list shows it. The wait's result is dropped: after 10 s
    // the caller goes on either way.
    WaitUntil([&] { return CountLogLines(m_install.Path(), "exited") >= QuilloraStarts() && !RunsProgramIn(m_install.Path()); },
              10000);
}

} // namespace testsupport
