// A whole update scenario for process-level tests: a throw-away install
// folder with Updater.exe and the stand-in Quillora, and a served folder of
// the test server that offers a release through its update list.
#pragma once
#include "TestServer.h"
#include "TestSupport.h"
#include <string>
#include <vector>

namespace testsupport {

// SHA-1 of bytes as 40 lowercase digits, computed by the platform's
// CryptoAPI (independently of the updater's own code).
std::string Sha1Hex(const std::string& bytes);
// SHA-256 of bytes as 64 lowercase digits, by the platform's CNG.
std::string Sha256Hex(const std::string& bytes);
// UTF-8 bytes of a wide text.
std::string Utf8(const std::wstring& text);

struct OfferedFile {
    std::wstring path;        // item path, "\bin\tool.dll"
    std::string bytes;        // what the server serves
    std::string fingerprint;  // empty: the SHA-1 of bytes
    int size = -1;            // -1: the size of bytes
    std::string sha256;       // the item's attribute "sha256"; empty: none
};

// An update list offering the files as one update item.
std::string UpdateListXml(const std::string& version, const std::vector<std::string>& features,
                          const std::vector<OfferedFile>& files);

class UpdateScenario {
public:
    // The install folder's name begins with folderPrefix.
    explicit UpdateScenario(const wchar_t* pszFolderPrefix = L"road");
    ~UpdateScenario();
    UpdateScenario(const UpdateScenario&) = delete;
    UpdateScenario& operator=(const UpdateScenario&) = delete;

    std::wstring Install() const { return m_install.Path(); }
    std::wstring InstallPath(const std::wstring& relative) const { return m_install.Path() + relative; }
    std::wstring Updater() const { return m_install.Path() + L"\\Updater.exe"; }
    const ServedFolder& Server() const { return m_server; }

    // A file of the installed product, by item path.
    void Installed(const std::wstring& path, const std::string& bytes) const;
    // Serves the files and a list offering them; the list is served as
    // updatelist.xml unless a raw list is given.
    void Offer(const std::string& version, const std::vector<std::string>& features,
               const std::vector<OfferedFile>& files) const;
    void ServeList(const std::string& xml) const { m_server.WriteFile(L"updatelist.xml", xml); }
    // The paths requested from the server, "/updatelist.xml" ...
    std::vector<std::string> Requests() const { return m_server.RequestLog(); }

    // The update lists a check left in the staging folder or its work
    // folder ("updatelist*"), by name; none once every check has ended.
    std::vector<std::wstring> ListFilesLeft() const;
    // The files of the staging folder but the last installation's rollback
    // set (the work folder's "rollback"): none once an installation or a
    // wizard has cleaned up.
    std::vector<std::wstring> StagingLeftovers() const;

    std::wstring Setting(const wchar_t* pszKey) const { return ReadIni(m_install.Path(), pszKey); }
    // Waits until every Quillora that started in the folder has exited.
    void EndQuillora() const;
    int QuilloraStarts() const;

private:
    TempFolder m_install;
    ServedFolder m_server{ L"road" };
};

} // namespace testsupport
