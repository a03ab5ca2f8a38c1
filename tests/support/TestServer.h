// Helpers for the loopback test server of the test session
// (tools/testserver/testserver.py describes what it serves and its rules).
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The server's ports as the session wrote them; 0 when it does not run.
int TestServerHttpPort();
int TestServerHttpsPort();
// A port that accepts connections and never says anything.
int TestServerStallPort();
// HTTPS with a faulty certificate: "expired", "future" (not yet valid),
// "wronghost" or "untrusted"; or with one that names 127.0.0.1 only as
// "IP:127.0.0.1" ("iponly") or only as "DNS:127.0.0.1" ("dnsonly").
int TestServerFaultyTlsPort(const std::wstring& kind);

// One request as the server's access log shows it.
struct AccessEntry {
    int nConnection = 0;    // the connection it came on, numbered by the server
    std::string path;       // "/file.bin"
    std::string range;      // its Range header, "-" for none
};
// One POST the collector recorded.
struct PostEntry {
    std::string path;          // "/report"
    std::string contentType;
    std::string userAgent;
    std::string body;
};

// The served folder, as a Windows path.
std::wstring TestServerDocRoot();

// A folder of the served tree for one test, with a unique name, removed with
// everything in it when the object goes.
class ServedFolder {
public:
    explicit ServedFolder(const std::wstring& prefix = L"t");
    ~ServedFolder();
    ServedFolder(const ServedFolder&) = delete;
    ServedFolder& operator=(const ServedFolder&) = delete;

    const std::wstring& Name() const { return m_name; }
    const std::wstring& Path() const { return m_path; }
    // "http://127.0.0.1:PORT/NAME/" followed by the relative path, which is
    // given with forward slashes.
    std::wstring HttpUrl(const std::wstring& relative = L"") const;
    std::wstring HttpsUrl(const std::wstring& relative = L"") const;
    // The same folder over HTTPS on the second TLS port.
    std::wstring SecondHttpsUrl(const std::wstring& relative = L"") const;
    // The same folder over plain HTTP on 127.0.0.2.
    std::wstring SecondAddressUrl(const std::wstring& relative = L"") const;

    // Writes a file to be served (relative path with / or \).
    void WriteFile(const std::wstring& relative, const std::string& bytes) const;
    // Replaces the folder's rules (_rules.json) with this JSON text, as one
    // step, so that a request never sees half a file.
    void WriteRules(const std::string& json) const;
    // The paths requested so far, one entry per request ("/file.bin").
    std::vector<std::string> RequestLog() const;
    // Every request so far with its connection and range.
    std::vector<AccessEntry> AccessLog() const;
    // For every request so far, its path and the value of one of its headers
    // (the name compared without regard to case; "" when it had none).
    std::vector<std::pair<std::string, std::string>> HeaderOfEachRequest(const std::string& name) const;
    // How many connections the requests so far came on.
    int ConnectionCount() const;
    // The most connections that asked this folder and were open at once.
    int MostConnectionsAtOnce() const;
    // The most requests of this folder whose answers were under way at once.
    int MostRequestsInFlight() const;
    // The POSTs the collector recorded so far, in the order they came.
    std::vector<PostEntry> PostLog() const;
    // Requests refused by the "one_connection" rule.
    int RefusedCount() const;

private:
    std::wstring m_name;
    std::wstring m_path;
};

} // namespace testsupport
