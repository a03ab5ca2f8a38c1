// An install for all users through the update service, under Wine's service
// manager: registration and removal, the road of /check, /download and
// /install through the service with Quillora started by the user's run, the
// service's refusals, and the runs without a service. Wine runs everything
// as one user, so "for all users" is the setting Scope=machine that
// registration writes (a folder the user cannot write is taken the same way).
#include "FolderLockName.h"
#include "InstallSupport.h"
#include "MachineRegistry.h"
#include "PipeMessage.h"
#include "RotationFixtures.h"
#include "Publish.h"
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <aclapi.h>
#include <gtest/gtest.h>
#include <atomic>
#include <random>
#include <thread>
#include <prsht.h>
#include <sddl.h>

using namespace testsupport;
using namespace installtest;

namespace {
const wchar_t kPipe[] = L"\\\\.\\pipe\\QuilloraUpdater";

std::wstring Fixture(const std::wstring& name)
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name;
}

std::wstring PublicKey(const wchar_t* pszName)
{
    const std::string text = ReadFile(Fixture(std::wstring(pszName) + L".pub"));
    return std::wstring(text.begin(), text.end());
}

void OfferSignedList(const UpdateScenario& s, bool bSigned)
{
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Server().WriteFile(L"quillora.dat", ReadFile(Fixture(L"quillora.dat")));
    s.ServeList(ReadFile(Fixture(L"list.xml")));
    if (bSigned) s.Server().WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(L"list.xml.a.sig")));
}

std::string Log(const UpdateScenario& s)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log"));
}

DWORD RunUpdater(const UpdateScenario& s, const wchar_t* pszArguments, DWORD dwMs = 60000)
{
    return RunProgram(s.Updater(), pszArguments, s.Install(), dwMs);
}

bool IsServiceRegistered()
{
    SC_HANDLE hManager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE hService = hManager ? OpenServiceW(hManager, L"QuilloraUpdater", SERVICE_QUERY_CONFIG) : nullptr;
    const bool bThere = hService != nullptr;
    if (hService) CloseServiceHandle(hService);
    if (hManager) CloseServiceHandle(hManager);
    return bThere;
}

// The service's program and start type as the service manager holds them.
std::wstring ServiceCommand(DWORD& dwStartType)
{
    SC_HANDLE hManager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE hService = hManager ? OpenServiceW(hManager, L"QuilloraUpdater", SERVICE_QUERY_CONFIG) : nullptr;
    std::wstring command;
    DWORD dwNeeded = 0;
    QueryServiceConfigW(hService, nullptr, 0, &dwNeeded);
    std::vector<BYTE> buffer(dwNeeded + 16);
    auto* pConfig = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (hService && QueryServiceConfigW(hService, pConfig, static_cast<DWORD>(buffer.size()), &dwNeeded)) {
        command = pConfig->lpBinaryPathName;
        dwStartType = pConfig->dwStartType;
    }
    if (hService) CloseServiceHandle(hService);
    if (hManager) CloseServiceHandle(hManager);
    return command;
}

// A registered service for the scenario's install, removed at the end.
class RegisteredService {
public:
    explicit RegisteredService(const UpdateScenario& s) : m_s(s) { m_dwRegister = RunUpdater(s, L"/register-service"); }
    ~RegisteredService() { RunUpdater(m_s, L"/unregister-service"); }
    DWORD Result() const { return m_dwRegister; }

private:
    const UpdateScenario& m_s;
    DWORD m_dwRegister;
};

// The machine policy's ListKey (fixture key a), set before the service is
// registered for the scenario's install; both undone at the end.
struct PolicyKeyA {
    PolicyKeyA() { policy.SetText(L"ListKey", PublicKey(L"a")); }
    controls::CMachinePolicy policy;
};
struct KeyedService : PolicyKeyA {
    explicit KeyedService(const UpdateScenario& s) : service(s) {}
    RegisteredService service;
};

// One raw exchange with the service's pipe: what it answers to these bytes.
struct RawAnswer {
    bool bConnected = false;
    PipeRead nRead = PipeRead::Malformed;
    PipeMessage message;
    DWORD dwWriteError = ERROR_SUCCESS;   // of the client's write and read, for a failure's message
    DWORD dwReadError = ERROR_SUCCESS;
};

HANDLE OpenPipe()
{
    for (int i = 0; i < 200; ++i) {
        HANDLE hPipe = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hPipe != INVALID_HANDLE_VALUE) {
            DWORD dwMode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(hPipe, &dwMode, nullptr, nullptr);
            return hPipe;
        }
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(kPipe, 100);
        else Sleep(50);
    }
    return INVALID_HANDLE_VALUE;
}

// beforeRead runs between the client's write and its read.
RawAnswer Exchange(const std::vector<uint8_t>& bytes, const std::function<void()>& beforeRead = nullptr)
{
    RawAnswer answer;
    HANDLE hPipe = OpenPipe();
    if (hPipe == INVALID_HANDLE_VALUE) return answer;
    answer.bConnected = true;
    DWORD dwDone = 0;
    if (!bytes.empty() && !WriteFile(hPipe, bytes.data(), static_cast<DWORD>(bytes.size()), &dwDone, nullptr))
        answer.dwWriteError = GetLastError();
    if (beforeRead) beforeRead();
    std::vector<uint8_t> buffer(kMaxPipeMessage);
    if (ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), &dwDone, nullptr))
        answer.nRead = ReadPipeMessage(buffer.data(), dwDone, answer.message);
    else answer.dwReadError = GetLastError();
    CloseHandle(hPipe);
    return answer;
}

std::vector<uint8_t> Request(PipeKind nVerb)
{
    return WritePipeMessage(MakePipeRequest(nVerb));
}

// Starts the service as a client of the updater does (it is started on demand).
void StartTheService()
{
    SC_HANDLE hManager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE hService = hManager ? OpenServiceW(hManager, L"QuilloraUpdater", SERVICE_START) : nullptr;
    if (hService) StartServiceW(hService, 0, nullptr);
    if (hService) CloseServiceHandle(hService);
    if (hManager) CloseServiceHandle(hManager);
}

DWORD ServiceProcessId()
{
    SC_HANDLE hManager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE hService = hManager ? OpenServiceW(hManager, L"QuilloraUpdater", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status = {};
    DWORD dwNeeded = 0;
    if (hService) QueryServiceStatusEx(hService, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status), &dwNeeded);
    if (hService) CloseServiceHandle(hService);
    if (hManager) CloseServiceHandle(hManager);
    return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

bool ServiceAnswersStatus()
{
    const RawAnswer answer = Exchange(Request(PipeStatus));
    return answer.nRead == PipeRead::Complete && answer.message.nKind == PipeState;
}
}

TEST(UpdateService, RegistersAndIsRemovedTwiceInARow)
{
    UpdateScenario s(L"svcreg");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0u, RunUpdater(s, L"/register-service"));
        ASSERT_TRUE(IsServiceRegistered());
        DWORD dwStartType = 0;
        EXPECT_EQ(L"\"" + s.Updater() + L"\" /service", ServiceCommand(dwStartType));
        EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), dwStartType);
        EXPECT_EQ(L"machine", s.Setting(L"Scope"));
    }
    // Started on demand, it answers; removal stops it.
    StartTheService();
    EXPECT_TRUE(ServiceAnswersStatus());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0u, RunUpdater(s, L"/unregister-service"));
        EXPECT_FALSE(IsServiceRegistered());
    }
}

TEST(UpdateService, RefusesAnInstallFolderThatUsersCanWrite)
{
    UpdateScenario s(L"svcopen");
    // Everyone may write: the list the platform reads back says so.
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                     &pDescriptor, nullptr));
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = nullptr;
    GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              SetNamedSecurityInfoW(const_cast<wchar_t*>(s.Install().c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, pDacl, nullptr));
    LocalFree(pDescriptor);

    EXPECT_EQ(1u, RunUpdater(s, L"/register-service"));
    EXPECT_FALSE(IsServiceRegistered());
    EXPECT_EQ(L"<absent>", s.Setting(L"Scope"));
    EXPECT_NE(std::string::npos, Log(s).find("/register-service refused: standard users can write into the install folder"));
}

TEST(UpdateService, TheWholeRoadOfTheRunsGoesThroughTheService)
{
    UpdateScenario s(L"svcroad");
    OfferSignedList(s, true);
    const KeyedService keyed(s);
    ASSERT_EQ(0u, keyed.service.Result());

    EXPECT_EQ(1u, RunUpdater(s, L"/check"));
    EXPECT_NE(std::string::npos, Log(s).find("end: /check answers 1 through the update service (answered 1)"));
    EXPECT_EQ(1u, RunUpdater(s, L"/download"));
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_FALSE(s.Setting(L"update-cache").empty());
    // What the user's run wrote: nothing but the log; the service did the rest.
    EXPECT_NE(std::string::npos, Log(s).find("service: download answers 1"));

    // Started by Quillora at its exit: nothing is asked of the service while it runs.
    {
        Process quillora(s.InstallPath(L"\\quillora.exe"), L"", s.Install());
        ASSERT_TRUE(WaitUntil([&] { return s.QuilloraStarts() == 1; }, 10000));
        Process install(s.Updater(), L"/install", s.Install());
        EXPECT_EQ(STILL_ACTIVE, install.Wait(1500));
        EXPECT_EQ("1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
        WriteFile(s.InstallPath(L"\\quillora.quit"), "");
        EXPECT_EQ(0u, quillora.Wait(10000));
        DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
        EXPECT_EQ(0u, install.Wait(30000));
    }
    EXPECT_EQ(ReadFile(Fixture(L"quillora.dat")), ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    // Started again by the user's run, not by the service.
    EXPECT_TRUE(WaitUntil([&] { return s.QuilloraStarts() == 2; }, 10000));
    s.EndQuillora();
    EXPECT_NE(std::string::npos, Log(s).find("end: /install answers 0 through the update service (answered 0)"));

    EXPECT_EQ(0u, RunUpdater(s, L"/check"));
    EXPECT_EQ(0u, RunUpdater(s, L"/download"));
}

TEST(UpdateService, TakesOnlySignedListsAndVerbs)
{
    UpdateScenario s(L"svcsign");
    OfferSignedList(s, false);
    // The settings' key does not count for the service: only the build's or the policy's.
    WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());
    RegisteredService service(s);
    ASSERT_EQ(0u, service.Result());
    EXPECT_EQ(0u, RunUpdater(s, L"/check"));
    EXPECT_EQ(2u, RunUpdater(s, L"/download"));
    EXPECT_NE(std::string::npos, Log(s).find("service: a request refused: no trusted list key"));
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));

    // With the policy's key an unsigned list is refused by the check itself.
    controls::CMachinePolicy policy;
    policy.SetText(L"ListKey", PublicKey(L"a"));
    EXPECT_EQ(0u, RunUpdater(s, L"/check"));
    EXPECT_EQ(2u, RunUpdater(s, L"/download"));
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
}

TEST(UpdateService, HostileClientsAreRefusedWhileOthersAreServed)
{
    UpdateScenario s(L"svchostile");
    RegisteredService service(s);
    ASSERT_EQ(0u, service.Result());
    StartTheService();
    ASSERT_TRUE(ServiceAnswersStatus());

    auto WithText = [](PipeKind nVerb, const std::u16string& text) {
        PipeMessage message = MakePipeRequest(nVerb);
        AppendPipeText(message.payload, text);
        return WritePipeMessage(message);
    };
    std::vector<uint8_t> half = Request(PipeCheck);
    half.resize(5);
    std::vector<uint8_t> oversize(kMaxPipeMessage + 100, 'Q');
    struct Case { const char* what; std::vector<uint8_t> bytes; PipeRefusalCode nRefusal; };
    const Case cases[] = {
        { "a path", WithText(PipeInstall, u"C:\\Windows\\System32\\evil.dll"), RefusedPayload },
        { "a URL", WithText(PipeDownload, u"http://127.0.0.1:9/evil/"), RefusedPayload },
        { "garbage", { 'G', 'E', 'T', ' ', '/', '\r', '\n' }, RefusedMalformed },
        { "half a message", half, RefusedMalformed },
        { "an oversize message", oversize, RefusedMalformed },
        { "a reply's kind", WritePipeMessage(MakePipeAnswer(0, u"")), RefusedNotAVerb },
        { "nothing at all", {}, RefusedSilent },
        { "cancel with nothing running", Request(PipeCancel), RefusedNoJob },
    };
    // Each is sent twice: read at once, and read only once the service has
    // logged its refusal (the refusal must still wait there for the client).
    auto Refusals = [&] {
        const std::string log = Log(s);
        size_t n = 0;
        for (size_t at = log.find("service: a request refused"); at != std::string::npos;
             at = log.find("service: a request refused", at + 1))
            ++n;
        return n;
    };
    for (const Case& c : cases) {
        for (bool bLate : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (bLate ? ", read late" : ""));
            const size_t nBefore = Refusals();
            const RawAnswer answer = Exchange(c.bytes, [&] {
                if (bLate) EXPECT_TRUE(WaitUntil([&] { return Refusals() > nBefore; }, 15000));
            });
            ASSERT_TRUE(answer.bConnected);
            ASSERT_EQ(PipeRead::Complete, answer.nRead) << "write error " << answer.dwWriteError << ", read error "
                                                        << answer.dwReadError << "; the log:\n" << Log(s);
            EXPECT_EQ(PipeRefusal, answer.message.nKind);
            EXPECT_EQ(c.nRefusal, answer.message.nCode);
        }
    }

    // A request sent only once its time is up: the silent refusal still
    // waits there for the client, which sends and then reads.
    {
        const size_t nBefore = Refusals();
        HANDLE hPipe = OpenPipe();
        ASSERT_NE(INVALID_HANDLE_VALUE, hPipe);
        EXPECT_TRUE(WaitUntil([&] { return Refusals() > nBefore; }, 15000));
        const std::vector<uint8_t> status = Request(PipeStatus);
        DWORD dwDone = 0;
        EXPECT_TRUE(WriteFile(hPipe, status.data(), static_cast<DWORD>(status.size()), &dwDone, nullptr)) << GetLastError();
        std::vector<uint8_t> buffer(kMaxPipeMessage);
        PipeMessage refusal;
        const BOOL bRead = ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), &dwDone, nullptr);
        EXPECT_TRUE(bRead) << GetLastError();
        CloseHandle(hPipe);
        ASSERT_EQ(PipeRead::Complete, bRead ? ReadPipeMessage(buffer.data(), dwDone, refusal) : PipeRead::Malformed);
        EXPECT_EQ(PipeRefusal, refusal.nKind);
        EXPECT_EQ(RefusedSilent, refusal.nCode);
    }

    // A thousand connections at once that say nothing: one process keeps
    // only a few of them (the rest are dropped at once, or find the pipe
    // busy), and a client among them is still answered.
    std::vector<HANDLE> silent;
    for (int i = 0; i < 1000; ++i) {
        HANDLE hPipe = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (hPipe != INVALID_HANDLE_VALUE) silent.push_back(hPipe);
    }
    EXPECT_FALSE(silent.empty());
    auto Held = [&] {
        size_t n = 0;
        for (HANDLE hPipe : silent) {
            DWORD dwAvailable = 0;
            if (PeekNamedPipe(hPipe, nullptr, 0, nullptr, &dwAvailable, nullptr)) ++n;
        }
        return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return Held() <= 4; }, 2500)) << Held() << " connections of one process held at once";
    // Another process is answered meanwhile (with no list key: refused, but answered).
    EXPECT_EQ(0u, RunUpdater(s, L"/check"));
    EXPECT_NE(std::string::npos, Log(s).find("end: /check answers 0 through the update service (refused")) << Log(s);
    for (HANDLE hPipe : silent) CloseHandle(hPipe);
    EXPECT_TRUE(ServiceAnswersStatus());
}

namespace {
size_t CountOf(const std::string& text, const char* pszWhat)
{
    size_t n = 0;
    for (size_t at = text.find(pszWhat); at != std::string::npos; at = text.find(pszWhat, at + 1)) ++n;
    return n;
}

// Threads that connect, say nothing, read until the service gives up on
// them and connect again at once.
class SilentClients {
public:
    explicit SilentClients(int nThreads)
    {
        for (int i = 0; i < nThreads; ++i)
            m_threads.emplace_back([this] {
                std::vector<uint8_t> buffer(kMaxPipeMessage);
                while (!m_bStop) {
                    HANDLE hPipe = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                    if (hPipe == INVALID_HANDLE_VALUE) {
                        Sleep(1);
                        continue;
                    }
                    ++m_nConnections;
                    DWORD dwDone = 0;
                    ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), &dwDone, nullptr);
                    CloseHandle(hPipe);
                }
            });
    }
    ~SilentClients()
    {
        m_bStop = true;
        for (std::thread& thread : m_threads) thread.join();
    }
    unsigned Connections() const { return m_nConnections; }

private:
    std::atomic<bool> m_bStop{ false };
    std::atomic<unsigned> m_nConnections{ 0 };
    std::vector<std::thread> m_threads;
};
}

// Many silent clients of one process deny no other: each run still gets its
// answer, and the log tells of them in a few lines, not one per connection.
TEST(UpdateService, SilentClientsThatReconnectDenyNoOther)
{
    UpdateScenario s(L"svcstarve");
    OfferSignedList(s, true);
    const KeyedService keyed(s);
    ASSERT_EQ(0u, keyed.service.Result());
    StartTheService();
    ASSERT_TRUE(ServiceAnswersStatus());
    unsigned nConnections = 0;
    {
        SilentClients silent(64);
        ASSERT_TRUE(WaitUntil([&] { return silent.Connections() >= 4; }, 10000));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(1u, RunUpdater(s, L"/check"));
        }
        // Long enough for the connections the service took to be refused.
        EXPECT_TRUE(WaitUntil([&] { return CountOf(Log(s), "no request in time") >= 2; }, 10000));
        nConnections = silent.Connections();
    }
    const std::string log = Log(s);
    EXPECT_EQ(3u, CountOf(log, "end: /check answers 1 through the update service (answered 1)")) << log;
    EXPECT_EQ(0u, CountOf(log, "(no answer)"));
    const size_t nLines = CountOf(log, "no request in time") + CountOf(log, "one more is dropped") +
                          CountOf(log, "kept the pipe open") + CountOf(log, "whose process");
    EXPECT_LT(nLines * 2, nConnections) << nLines << " log lines of " << nConnections << " silent connections";
    std::printf("%u silent connections, %u lines of them in the log\n", nConnections, static_cast<unsigned>(nLines));
}

// A process that takes the pipe's name while the service is stopped: the
// run gets no answer from it, names it, and has the service started (which
// takes the name where the platform lets it, or says why not).
TEST(UpdateService, APipeNameTakenWhileTheServiceIsStoppedIsNamed)
{
    UpdateScenario s(L"svcsquat");
    RegisteredService service(s);
    ASSERT_EQ(0u, service.Result());
    ASSERT_EQ(0u, ServiceProcessId());
    HANDLE hSquat = CreateNamedPipeW(kPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                     4096, 4096, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hSquat);

    EXPECT_EQ(0u, RunUpdater(s, L"/check"));
    DWORD dwAvailable = 0;
    PeekNamedPipe(hSquat, nullptr, 0, nullptr, &dwAvailable, nullptr);
    EXPECT_EQ(0u, dwAvailable) << "the run sent the squatter its request";
    const std::string log = Log(s);
    const std::string held = "the pipe is held by process " + std::to_string(GetCurrentProcessId()) + ", not by the update service";
    EXPECT_NE(std::string::npos, log.find("service: " + held)) << log;
    EXPECT_NE(std::string::npos, log.find("service: starting the update service"));
    // Where the platform refuses the service a name held by another, it
    // stops and says so, and the run tells who holds it; where it does not,
    // the service serves beside it and the run is answered.
    const bool bRefused = log.find("service: another process holds the pipe's name") != std::string::npos;
    if (bRefused) {
        EXPECT_NE(std::string::npos, log.find("end: /check answers 0 through the update service (" + held + ")"));
    } else {
        EXPECT_NE(std::string::npos, log.find("end: /check answers 0 through the update service (refused")) << log;
        std::printf("the platform let the service make its pipe beside another process's\n");
    }
    CloseHandle(hSquat);
    // The name free again: the service is reached.
    EXPECT_EQ(0u, RunUpdater(s, L"/check"));
    const std::string after = Log(s).substr(log.size());
    EXPECT_NE(std::string::npos, after.find("end: /check answers 0 through the update service (refused")) << after;
}

TEST(UpdateService, WithoutAServiceAnInstallForAllUsersIsNotDownloaded)
{
    UpdateScenario s(L"svcnone");
    OfferSignedList(s, true);
    WriteIni(s.Install(), L"Scope", L"machine");
    ASSERT_FALSE(IsServiceRegistered());
    EXPECT_EQ(2u, RunUpdater(s, L"/download"));
    EXPECT_NE(std::string::npos,
              Log(s).find("end: /download answers 2: this install is for all users and the update service "
                          "QuilloraUpdater is not registered"));
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
}

namespace {
// A release of one large file, signed with key a, that comes slowly (20 s).
bool OfferSlowSignedRelease(const UpdateScenario& s)
{
    TempFolder release(L"svcrelease");
    // Bytes that do not compress: the file itself is fetched, at the trickle.
    std::mt19937 random(7);
    std::string bytes(400000, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    WriteFile(release.Path() + L"\\quillora.dat", bytes);
    std::wstring output;
    if (RunPublisher({ release.Path(), L"1.1.0", L"--server-folder", s.Server().Path(), L"--sign", Fixture(L"a.pem") },
                     &output) != 0)
        return false;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Server().WriteRules(R"({"*": {"trickle_bytes_per_s": 20000}})");
    return true;
}

// Sends a download request and reads its progress until a file's transfer has begun.
HANDLE StartSlowDownload()
{
    HANDLE hPipe = OpenPipe();
    if (hPipe == INVALID_HANDLE_VALUE) return hPipe;
    const std::vector<uint8_t> request = Request(PipeDownload);
    DWORD dwDone = 0;
    WriteFile(hPipe, request.data(), static_cast<DWORD>(request.size()), &dwDone, nullptr);
    std::vector<uint8_t> buffer(kMaxPipeMessage);
    for (int i = 0; i < 100; ++i) {
        PipeMessage progress;
        if (!ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), &dwDone, nullptr) ||
            ReadPipeMessage(buffer.data(), dwDone, progress) != PipeRead::Complete || progress.nKind != PipeProgress)
            break;
        if (progress.nCode == PipeDownloading) return hPipe;
    }
    CloseHandle(hPipe);
    return INVALID_HANDLE_VALUE;
}

// The slow download's answer, after any progress still on its way.
PipeMessage AnswerOf(HANDLE hPipe)
{
    std::vector<uint8_t> buffer(kMaxPipeMessage);
    DWORD dwDone = 0;
    PipeMessage message;
    for (int i = 0; i < 1000; ++i) {
        if (!ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), &dwDone, nullptr) ||
            ReadPipeMessage(buffer.data(), dwDone, message) != PipeRead::Complete || message.nKind != PipeProgress)
            break;
    }
    return message;
}
}

TEST(UpdateService, CancelStopsTheRunningDownload)
{
    UpdateScenario s(L"svccancel");
    ASSERT_TRUE(OfferSlowSignedRelease(s));
    const KeyedService keyed(s);
    ASSERT_EQ(0u, keyed.service.Result());
    StartTheService();

    HANDLE hPipe = StartSlowDownload();
    ASSERT_NE(INVALID_HANDLE_VALUE, hPipe);
    const RawAnswer state = Exchange(Request(PipeStatus));
    EXPECT_EQ(PipeState, state.message.nKind);
    EXPECT_EQ(PipeDownloading, state.message.nCode);
    const RawAnswer cancel = Exchange(Request(PipeCancel));
    EXPECT_EQ(PipeAnswer, cancel.message.nKind);
    // The download ends failed, and nothing is pending.
    const PipeMessage answer = AnswerOf(hPipe);
    CloseHandle(hPipe);
    EXPECT_EQ(PipeAnswer, answer.nKind);
    EXPECT_EQ(2u, answer.nCode);
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
    EXPECT_EQ("1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_NE(std::string::npos, Log(s).find("service: the request is cancelled"));
}

TEST(UpdateService, AClientThatGoesAwayCancelsItsRequest)
{
    UpdateScenario s(L"svcgone");
    ASSERT_TRUE(OfferSlowSignedRelease(s));
    const KeyedService keyed(s);
    ASSERT_EQ(0u, keyed.service.Result());
    StartTheService();

    HANDLE hPipe = StartSlowDownload();
    ASSERT_NE(INVALID_HANDLE_VALUE, hPipe);
    // Meanwhile another request waits for nothing: it is refused.
    const RawAnswer busy = Exchange(Request(PipeCheck));
    EXPECT_EQ(PipeRefusal, busy.message.nKind);
    EXPECT_EQ(RefusedBusy, busy.message.nCode);
    CloseHandle(hPipe);

    EXPECT_TRUE(WaitUntil([&] { return Log(s).find("service: the client went away or spoke: its request is cancelled") !=
                                       std::string::npos; },
                          10000));
    EXPECT_TRUE(WaitUntil([&] {
        const RawAnswer state = Exchange(Request(PipeStatus));
        return state.message.nKind == PipeState && state.message.nCode == PipeIdle;
    }, 15000));
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
    EXPECT_EQ("1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
}

TEST(UpdateService, TheWizardShowsWhatTheServiceChecksAndDownloads)
{
    UpdateScenario s(L"svcwizard");
    OfferSignedList(s, true);
    const KeyedService keyed(s);
    ASSERT_EQ(0u, keyed.service.Result());
    {
        Process wizard(s.Updater(), L"", s.Install());
        HWND hSheet = WaitForWizard(wizard.Id());
        ASSERT_TRUE(hSheet);
        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, 1));
        ASSERT_TRUE(WaitUntil([&] { return ControlText(CurrentPage(hSheet), 1005) == L"New version: 1.1.0"; }, 20000));
        EXPECT_TRUE(WaitUntil([&] { return ControlText(CurrentPage(hSheet), 1006) == L"    Signed release"; }, 2000));
        ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 10000));
        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, 2));
        ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 20000));
        EXPECT_EQ(L"100%", ControlText(CurrentPage(hSheet), 1020));
        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, 3));
        EXPECT_EQ(L"Please restart Quillora to complete the update process.", ControlText(CurrentPage(hSheet), 1023));
        PressWizardButton(hSheet, PSBTN_FINISH);
        EXPECT_EQ(0u, wizard.Wait(10000));
    }
    // The service staged and recorded the update; the wizard wrote neither.
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
    EXPECT_NE(std::string::npos, Log(s).find("service: download answers 1"));
    EXPECT_EQ(0u, RunUpdater(s, L"/install"));
    EXPECT_EQ(ReadFile(Fixture(L"quillora.dat")), ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_TRUE(WaitUntil([&] { return s.QuilloraStarts() == 1; }, 10000));
    s.EndQuillora();
}

TEST(UpdateService, WithoutAServiceTheWizardOffersAdministratorRights)
{
    UpdateScenario s(L"svcelevate");
    OfferSignedList(s, true);
    WriteIni(s.Install(), L"Scope", L"machine");
    ASSERT_FALSE(IsServiceRegistered());
    Process wizard(s.Updater(), L"", s.Install());
    const MessageDialog offer = WaitForMessageDialog(wizard.Id(), L"Confirmation");
    ASSERT_TRUE(offer.hWnd);
    EXPECT_NE(std::wstring::npos, offer.content.find(L"installed for all users"));
    EXPECT_NE(std::wstring::npos, offer.content.find(L"run as administrator"));
    // Declined: nothing is asked of the server, nothing is written.
    PostMessageW(offer.hWnd, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(0u, wizard.Wait(10000));
    EXPECT_TRUE(s.Requests().empty());
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
    EXPECT_NE(std::string::npos, Log(s).find("end: the user declined to run the update with administrator rights"));
}

TEST(UpdateService, KilledInTheMiddleOfAnInstallItRecoversAtItsNextStart)
{
    std::vector<StagedFile> files;
    const size_t kBig = 8u << 20;
    files.push_back({ L"\\quillora.dat", std::string(kBig, 'o'), std::string(kBig, 'n') });
    for (int i = 0; i < 200; ++i) {
        std::wstring path = L"\\brushes\\set" + std::to_wstring(i / 50) + L"\\brush" + std::to_wstring(i) + L".qlb";
        files.push_back({ path, i % 2 ? "old brush " + std::to_string(i) : "", "new brush " + std::to_string(i) });
    }
    files.push_back({ L"\\bin\\Shapeloom.dll", std::string(kBig, 'O'), std::string(kBig, 'N') });

    // How long one install through the service takes here, so that the kills land inside it.
    DWORD dwRun = 0;
    {
        UpdateScenario s(L"svckill");
        StagePending(s, files);
        const FileMap before = InstalledFileMap(s);
        RegisteredService service(s);
        ASSERT_EQ(0u, service.Result());
        StartTheService();
        ASSERT_TRUE(WaitUntil([] { return ServiceProcessId() != 0; }, 10000));
        const DWORD dwStart = GetTickCount();
        EXPECT_EQ(0u, RunUpdater(s, L"/install"));
        dwRun = GetTickCount() - dwStart;
        EndQuilloraOf(s);
        EXPECT_EQ(ExpectedNewSet(before, files), InstalledFileMap(s));
    }
    std::printf("one /install through the service: about %lu ms\n", dwRun);

    for (unsigned nSeed : { 11u, 23u, 37u, 41u, 59u, 67u }) {
        SCOPED_TRACE("seed " + std::to_string(nSeed));
        std::mt19937 random(nSeed);
        UpdateScenario s(L"svckill");
        StagePending(s, files);
        const FileMap before = InstalledFileMap(s);
        const FileMap after = ExpectedNewSet(before, files);
        RegisteredService service(s);
        ASSERT_EQ(0u, service.Result());
        StartTheService();
        ASSERT_TRUE(WaitUntil([] { return ServiceProcessId() != 0; }, 10000));
        {
            Process install(s.Updater(), L"/install", s.Install());
            Sleep(std::uniform_int_distribution<DWORD>(0, dwRun + 200)(random));
            const DWORD dwPid = ServiceProcessId();
            HANDLE hService = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, dwPid);
            if (hService) {
                TerminateProcess(hService, 9);
                WaitForSingleObject(hService, 5000);
                CloseHandle(hService);
            }
            // The client's request broke (or was answered). Where the install
            // was cut short it asks again, and the service, started anew,
            // finishes or undoes it first: Quillora starts only on a folder
            // of all old or all new files.
            const DWORD dwCode = install.Wait(60000);
            EXPECT_NE(STILL_ACTIVE, dwCode);
            const FileMap atTheEnd = InstalledFileMap(s);
            if (atTheEnd != before && atTheEnd != after) {
                EXPECT_EQ(1u, dwCode);
                EXPECT_FALSE(WaitUntil([&] { return s.QuilloraStarts() >= 1; }, 3000))
                    << "Quillora was started on a folder of old and new files";
            }
        }
        for (int i = 0; i < 30 && s.QuilloraStarts() < 1; ++i) Sleep(50);
        EndQuilloraOf(s);
        // The next /install starts the service again, which first finishes or
        // undoes what was cut short.
        EXPECT_EQ(0u, RunUpdater(s, L"/install"));
        EndQuilloraOf(s);
        EXPECT_EQ(after, InstalledFileMap(s));
        ExpectNothingPendingOrLeft(s);
        const std::string log = Log(s);
        std::printf("seed %u: %s\n", nSeed,
                    log.find("service: an installation was cut short") != std::string::npos ? "cut short, recovered at the next start"
                    : log.find("service: install answers 0") != std::string::npos ? "killed after or before its install"
                                                                                   : "killed before the request");
    }
}

namespace {
// The size of an installed file, -1 while it is not there (between the moves
// of one step). Asked without opening it: an open file would hold up the
// install that moves it.
long long SizeOf(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
}

// The service is killed once the install has put some files in place and not
// others, while the user's /install waits for its answer.
TEST(UpdateService, KilledHalfWayWhileAUserWaitsQuilloraStartsOnlyOnAWholeFolder)
{
    std::vector<StagedFile> files;
    for (int i = 0; i < 400; ++i) {
        std::wstring path = L"\\brushes\\set" + std::to_wstring(i / 100) + L"\\brush" + std::to_wstring(i) + L".qlb";
        // Old and new differ in size: told apart without opening them.
        files.push_back({ path, "old " + std::to_string(i), "new brush " + std::to_string(i) });
    }
    UpdateScenario s(L"svchalf");
    StagePending(s, files);
    const FileMap before = InstalledFileMap(s);
    const FileMap after = ExpectedNewSet(before, files);
    RegisteredService service(s);
    ASSERT_EQ(0u, service.Result());
    StartTheService();
    ASSERT_TRUE(WaitUntil([] { return ServiceProcessId() != 0; }, 10000));
    const DWORD dwPid = ServiceProcessId();
    HANDLE hService = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, dwPid);
    ASSERT_TRUE(hService);

    Process install(s.Updater(), L"/install", s.Install());
    // Half way: of a sample across the steps, one file is new and one is not.
    const int sample[] = { 0, 150, 399 };
    const bool bHalfWay = WaitUntil([&] {
        bool bOld = false, bNew = false;
        for (int i : sample) {
            const bool bIsNew = SizeOf(s.InstallPath(files[i].path)) == static_cast<long long>(files[i].newBytes.size());
            bOld |= !bIsNew;
            bNew |= bIsNew;
        }
        return bOld && bNew;
    }, 60000, 1);
    TerminateProcess(hService, 9);
    WaitForSingleObject(hService, 5000);
    CloseHandle(hService);
    ASSERT_TRUE(bHalfWay) << "the install was never seen half way";

    EXPECT_EQ(0u, install.Wait(60000));
    // Started again by the second request, the service undid or finished the
    // cut-short install before installing: Quillora starts on the new files.
    EXPECT_EQ(after, InstalledFileMap(s));
    EXPECT_TRUE(WaitForQuilloraStarts(s, 1));
    EndQuilloraOf(s);
    ExpectNothingPendingOrLeft(s);
    const std::string log = Log(s);
    EXPECT_NE(std::string::npos, log.find("install: the update service gave no answer (its installation may have been cut short): asking it again"));
    EXPECT_NE(std::string::npos, log.find("service: an installation was cut short: recovering it"));
}

namespace {
// The allowed rights of one trustee in a list, in its text form ("AU"), and
// whether it has a deny entry.
struct Rights {
    ACCESS_MASK allowed = 0;
    bool bDenied = false;
};

Rights RightsOf(PSECURITY_DESCRIPTOR pDescriptor, WELL_KNOWN_SID_TYPE nTrustee)
{
    Rights rights;
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = nullptr;
    if (!GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted) || !pDacl) return rights;
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        ACE_HEADER* pHeader = nullptr;
        if (!GetAce(pDacl, i, reinterpret_cast<void**>(&pHeader))) continue;
        auto* pAce = reinterpret_cast<ACCESS_ALLOWED_ACE*>(pHeader);
        if (!IsWellKnownSid(&pAce->SidStart, nTrustee)) continue;
        if (pHeader->AceType == ACCESS_ALLOWED_ACE_TYPE) rights.allowed |= pAce->Mask;
        if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE) rights.bDenied = true;
    }
    return rights;
}
}

TEST(UpdateService, ItsServiceAndPipeLetUsersOnlyStartAndAsk)
{
    UpdateScenario s(L"svcacl");
    RegisteredService service(s);
    ASSERT_EQ(0u, service.Result());

    // Who may do what with the service, as the service manager holds it.
    SC_HANDLE hManager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE hService = OpenServiceW(hManager, L"QuilloraUpdater", READ_CONTROL);
    ASSERT_TRUE(hService);
    DWORD dwNeeded = 0;
    QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, nullptr, 0, &dwNeeded);
    std::vector<BYTE> descriptor(dwNeeded + 16);
    ASSERT_TRUE(QueryServiceObjectSecurity(hService, DACL_SECURITY_INFORMATION, descriptor.data(),
                                           static_cast<DWORD>(descriptor.size()), &dwNeeded));
    CloseServiceHandle(hService);
    CloseServiceHandle(hManager);
    // Wine's service manager takes the list and hands back an empty one
    // ("D:"); Windows keeps it, and there it is checked.
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pServiceDacl = nullptr;
    GetSecurityDescriptorDacl(descriptor.data(), &bPresent, &pServiceDacl, &bDefaulted);
    if (pServiceDacl && pServiceDacl->AceCount > 0) {
        const Rights users = RightsOf(descriptor.data(), WinAuthenticatedUserSid);
        EXPECT_EQ(static_cast<ACCESS_MASK>(SERVICE_START), users.allowed & SERVICE_START);
        EXPECT_EQ(static_cast<ACCESS_MASK>(SERVICE_QUERY_STATUS), users.allowed & SERVICE_QUERY_STATUS);
        EXPECT_EQ(0u, users.allowed & (SERVICE_STOP | SERVICE_CHANGE_CONFIG | DELETE | WRITE_DAC | WRITE_OWNER));
        EXPECT_EQ(0u, RightsOf(descriptor.data(), WinWorldSid).allowed);
        EXPECT_NE(0u, RightsOf(descriptor.data(), WinBuiltinAdministratorsSid).allowed & SERVICE_STOP);
    } else {
        std::printf("the service manager keeps no list of the service here: the service's list is not checked\n");
    }

    // The pipe: the network is denied, users may only read and write it.
    StartTheService();
    HANDLE hPipe = OpenPipe();
    ASSERT_NE(INVALID_HANDLE_VALUE, hPipe);
    PSECURITY_DESCRIPTOR pPipe = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(hPipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &pPipe));
    CloseHandle(hPipe);
    EXPECT_TRUE(RightsOf(pPipe, WinNetworkSid).bDenied);
    const Rights pipeUsers = RightsOf(pPipe, WinAuthenticatedUserSid);
    EXPECT_NE(0u, pipeUsers.allowed);
    EXPECT_EQ(0u, pipeUsers.allowed & (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL));
    // Nor may they make an instance of its name (the generic write holds that right).
    EXPECT_EQ(0u, pipeUsers.allowed & (FILE_CREATE_PIPE_INSTANCE | GENERIC_WRITE));
    EXPECT_EQ(0u, RightsOf(pPipe, WinWorldSid).allowed);
    LocalFree(pPipe);
}

TEST(UpdateService, AWizardCancelledDuringTheDownloadCancelsTheServicesDownload)
{
    UpdateScenario s(L"svcwizcancel");
    ASSERT_TRUE(OfferSlowSignedRelease(s));
    const KeyedService keyed(s);
    ASSERT_EQ(0u, keyed.service.Result());

    Process wizard(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, 1));
    ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 20000));
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, 2));
    // The service's progress reaches the page: its file is named there.
    ASSERT_TRUE(WaitUntil([&] { return ControlText(CurrentPage(hSheet), 1015).find(L"quillora.dat") != std::wstring::npos; },
                          20000))
        << Narrow(ControlText(CurrentPage(hSheet), 1015));
    PostMessageW(hSheet, WM_COMMAND, IDCANCEL, 0);
    MessageDialog ask = WaitForMessageDialog(wizard.Id(), L"Confirmation");
    ASSERT_TRUE(ask.hWnd);
    PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, wizard.Wait(10000));

    EXPECT_TRUE(WaitUntil([&] { return Log(s).find("service: the client went away or spoke: its request is cancelled") !=
                                       std::string::npos; },
                          10000));
    EXPECT_TRUE(WaitUntil([&] {
        const RawAnswer state = Exchange(Request(PipeStatus));
        return state.message.nKind == PipeState && state.message.nCode == PipeIdle;
    }, 15000));
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
}

namespace {
// The access list of a file or folder in its text form; empty when it cannot be read.
std::wstring AccessListText(const std::wstring& path)
{
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &pDescriptor) != ERROR_SUCCESS)
        return std::wstring();
    wchar_t* pszText = nullptr;
    std::wstring text;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(pDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &pszText, nullptr)) {
        text = pszText;
        LocalFree(pszText);
    }
    LocalFree(pDescriptor);
    return text;
}
}

// A link at the service's staging folder, config folder, settings or log:
// the service neither sets the access list of what it points to nor reads,
// writes or asks anything through it.
TEST(UpdateService, DoesNothingThroughALinkAtItsFolders)
{
    struct Row {
        const wchar_t* pszLink;   // in the install folder
        bool bFolder;             // the link points to a folder (else to a file)
    } rows[] = {
        { L"\\update", true },
        { L"\\config", true },
        { L"\\config\\update.ini", false },
        { L"\\config\\updater.log", false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(Utf8(row.pszLink)));
        UpdateScenario s(L"svclink");
        OfferSignedList(s, true);
        controls::CMachinePolicy policy;
        policy.SetText(L"ListKey", PublicKey(L"a"));
        RegisteredService service(s);
        ASSERT_EQ(0u, service.Result());

        // The target: a folder or a file outside, with what the link's place
        // holds (the settings, so that the user's run still asks the service).
        TempFolder outside(L"svcvictim");
        const std::string settings = ReadFile(s.InstallPath(L"\\config\\update.ini"));
        const std::wstring target = row.bFolder ? outside / L"dir" : outside / L"victim";
        if (row.bFolder) {
            MakeFolders(target);
            WriteFile(target + L"\\update.ini", settings);
        } else {
            WriteFile(target, std::wstring(row.pszLink).find(L"update.ini") != std::wstring::npos ? settings : "keep");
        }
        const std::string targetBytes = ReadFile(row.bFolder ? target + L"\\update.ini" : target);
        const std::wstring targetAccess = AccessListText(target);
        ASSERT_FALSE(targetAccess.empty());
        const std::wstring place = s.InstallPath(row.pszLink);
        if (row.bFolder) RemoveTree(place);
        else DeleteFileW(place.c_str());
        if (!MakeHostLink(target, place)) GTEST_SKIP() << "no symbolic links here";

        EXPECT_EQ(2u, RunUpdater(s, L"/download"));
        EXPECT_TRUE(s.Requests().empty());
        EXPECT_EQ(targetAccess, AccessListText(target));
        EXPECT_EQ(targetBytes, ReadFile(row.bFolder ? target + L"\\update.ini" : target));
        if (row.bFolder) EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((target + L"\\updater.log").c_str()));
        if (wcscmp(row.pszLink, L"\\update") == 0) {
            EXPECT_NE(std::string::npos, Log(s).find("is a link to another place: the service does nothing"));
            EXPECT_NE(std::string::npos, Log(s).find("end: /download answers 2 through the update service (answered 2)"));
        }
    }
}

namespace {
// One request and the service's answer after its progress; an empty
// message when none came within dwMs.
PipeMessage AnswerWithin(PipeKind nVerb, DWORD dwMs)
{
    PipeMessage message;
    HANDLE hPipe = OpenPipe();
    if (hPipe == INVALID_HANDLE_VALUE) return message;
    const std::vector<uint8_t> request = Request(nVerb);
    DWORD dwDone = 0;
    WriteFile(hPipe, request.data(), static_cast<DWORD>(request.size()), &dwDone, nullptr);
    std::vector<uint8_t> buffer(kMaxPipeMessage);
    const DWORD dwStart = GetTickCount();
    while (GetTickCount() - dwStart < dwMs) {
        DWORD dwAvailable = 0;
        if (!PeekNamedPipe(hPipe, nullptr, 0, nullptr, &dwAvailable, nullptr)) break;
        if (dwAvailable == 0) {
            Sleep(50);
            continue;
        }
        if (!ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), &dwDone, nullptr) ||
            ReadPipeMessage(buffer.data(), dwDone, message) != PipeRead::Complete)
            break;
        if (message.nKind != PipeProgress) break;
        message = PipeMessage();
    }
    CloseHandle(hPipe);
    return message;
}
}

// The service's install never waits without end: for another run's lock of
// the folder, or for a Quillora mutex it can see, it waits its time and
// answers that the update stays pending.
TEST(UpdateService, AnInstallHeldUpByALockOrQuilloraAnswersPendingInItsTime)
{
    struct Row { const char* what; std::wstring mutex; const char* call; } rows[] = {
        { "another run holds the install lock", L"", "WaitForSingleObject" },
        { "Quillora's mutex is held", L"_QUILLORA_MUTEX_@@@_", "OpenMutexW" },
    };
    const std::vector<StagedFile> files = { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        UpdateScenario s(L"svcheld");
        StagePending(s, files);
        RegisteredService service(s);
        ASSERT_EQ(0u, service.Result());
        StartTheService();
        ASSERT_TRUE(ServiceAnswersStatus());
        const std::wstring name =
            row.mutex.empty() ? std::wstring(FolderLockName(L"Install", s.Install().c_str()).GetString()) : row.mutex;
        HANDLE hHeld = CreateMutexW(nullptr, TRUE, name.c_str());
        ASSERT_TRUE(hHeld);

        // The service's own bound is 30 s: the answer comes well within this.
        const PipeMessage answer = AnswerWithin(PipeInstall, 120000);
        ASSERT_EQ(PipeAnswer, answer.nKind) << "no answer while the mutex is held";
        EXPECT_EQ(1u, answer.nCode);
        std::u16string text;
        ASSERT_TRUE(ReadPipeAnswer(answer, text));
        EXPECT_NE(std::string::npos, Narrow(std::wstring(text.begin(), text.end())).find(row.call)) << Log(s);
        EXPECT_EQ("1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
        EXPECT_FALSE(s.Setting(L"update-cache").empty()) << "the update stays pending";

        // Free again: the next install puts it in place.
        ReleaseMutex(hHeld);
        CloseHandle(hHeld);
        const PipeMessage installed = AnswerWithin(PipeInstall, 120000);
        EXPECT_EQ(PipeAnswer, installed.nKind);
        EXPECT_EQ(0u, installed.nCode);
        EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    }
}

// The service follows the list key's rotations as a user's install does:
// once a rotation is taken, the key it retired (here one of the build's)
// verifies nothing, and a later rotation from the new key is taken too.
TEST(UpdateService, FollowsTheListKeysRotationsAndRefusesRetiredKeys)
{
    UpdateScenario s(L"svcrot");
    ASSERT_TRUE(CopyFileW((BinFolder() + L"\\UpdaterKeyed.exe").c_str(), s.Updater().c_str(), FALSE));
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Server().WriteFile(L"quillora.dat", ReadFile(Fixture(L"quillora.dat")));
    s.ServeList(ReadFile(Fixture(L"list.xml")));
    RegisteredService service(s);
    ASSERT_EQ(0u, service.Result());
    const Rotation aToC{ 1, L"a", L"c", L"a", L"c" }, cToD{ 2, L"c", L"d", L"c", L"d" };
    const auto signedBy = [&](const wchar_t* pszKey) {
        s.Server().WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(std::wstring(L"list.xml.") + pszKey + L".sig")));
    };

    s.Server().WriteFile(L"listkeys.xml", ListKeysXml({ aToC }));
    signedBy(L"c");
    EXPECT_EQ(1u, RunUpdater(s, L"/check"));
    EXPECT_EQ(L"1 " + PublicKey(L"c"), s.Setting(L"ListKeyRotation"));

    // The retired build key, with the rotation gone from the server.
    DeleteFileW((s.Server().Path() + L"\\listkeys.xml").c_str());
    signedBy(L"a");
    EXPECT_EQ(0u, RunUpdater(s, L"/check"));
    EXPECT_EQ(2u, RunUpdater(s, L"/download"));
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
    EXPECT_NE(std::string::npos, Log(s).find("check: the list is signed only by the retired key " +
                                             SigningKeyBytes(L"a")));

    s.Server().WriteFile(L"listkeys.xml", ListKeysXml({ aToC, cToD }));
    signedBy(L"d");
    EXPECT_EQ(1u, RunUpdater(s, L"/check"));
    EXPECT_EQ(L"2 " + PublicKey(L"d"), s.Setting(L"ListKeyRotation"));
}
