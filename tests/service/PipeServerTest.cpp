// The pipe's server in this process, on a pipe name of its own, with jobs
// and callers the test makes up: who may cancel a running job, end to end
// through the pipe.
#include "MachineRegistry.h"
#include "PipeMessage.h"
#include "ServicePipe.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace testsupport;

namespace {
std::wstring PipeName()
{
    return L"\\\\.\\pipe\\QuilloraUpdaterTest-" + std::to_wstring(GetCurrentProcessId());
}

HANDLE Connect(const std::wstring& name)
{
    for (int i = 0; i < 200; ++i) {
        HANDLE hPipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (hPipe != INVALID_HANDLE_VALUE) {
            DWORD dwMode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(hPipe, &dwMode, nullptr, nullptr);
            return hPipe;
        }
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(name.c_str(), 100);
        else Sleep(20);
    }
    return INVALID_HANDLE_VALUE;
}

bool Send(HANDLE hPipe, PipeKind nVerb)
{
    const std::vector<uint8_t> bytes = WritePipeMessage(MakePipeRequest(nVerb));
    DWORD dwDone = 0;
    return WriteFile(hPipe, bytes.data(), static_cast<DWORD>(bytes.size()), &dwDone, nullptr) != FALSE;
}

PipeMessage Receive(HANDLE hPipe)
{
    std::vector<uint8_t> buffer(kMaxPipeMessage);
    DWORD dwDone = 0;
    PipeMessage message;
    if (!ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), &dwDone, nullptr) ||
        ReadPipeMessage(buffer.data(), dwDone, message) != PipeRead::Complete)
        message.nKind = 0;
    return message;
}

// One request on a connection of its own, and its first reply.
PipeMessage Ask(const std::wstring& name, PipeKind nVerb)
{
    HANDLE hPipe = Connect(name);
    if (hPipe == INVALID_HANDLE_VALUE) return PipeMessage();
    PipeMessage reply;
    if (Send(hPipe, nVerb)) reply = Receive(hPipe);
    CloseHandle(hPipe);
    return reply;
}

// The server on its own thread, until the test ends.
class PipeServer {
public:
    explicit PipeServer(PipeServerParts parts) : m_parts(std::move(parts))
    {
        m_parts.strPipeName = PipeName();
        m_thread = std::thread([this] { m_bServed = ServeUpdatePipe(m_jobs, m_hStop, m_parts); });
    }
    ~PipeServer()
    {
        SetEvent(m_hStop);
        m_thread.join();
    }
    bool Served() const { return m_bServed; }

private:
    PipeServerParts m_parts;
    CServiceJobs m_jobs;
    HANDLE m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread m_thread;
    bool m_bServed = false;
};
}

TEST(PipeServer, OnlyTheJobsUserOrAnAdministratorCancelsIt)
{
    // A check or download is served only with a list key.
    controls::CMachinePolicy policy;
    const std::string key = ReadFile(BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\a.pub");
    policy.SetText(L"ListKey", std::wstring(key.begin(), key.end()));

    const CallerIdentity alice = { L"S-1-5-21-1-2-3-1001", false };
    const CallerIdentity bob = { L"S-1-5-21-1-2-3-1002", false };
    const CallerIdentity admin = { L"S-1-5-21-1-2-3-500", true };
    std::atomic<const CallerIdentity*> pCaller{ &alice };
    std::atomic<bool> bJobCancelled{ false };
    PipeServerParts parts;
    parts.identify = [&](HANDLE) { return *pCaller.load(); };
    // A job that reports once, then runs until its connection gives it up.
    parts.runJob = [&](PipeKind, CWorkerLink& link, IJobReport& report) {
        report.Progress(PipeDownloading, 0, 0, CString(L"quillora.dat"));
        WaitUntil([&] { return !link.IsAttached(); }, 30000, 10);
        bJobCancelled = !link.IsAttached();
        JobAnswer answer;
        answer.nOutcome = 2;
        return answer;
    };
    PipeServer server(parts);

    HANDLE hJob = Connect(PipeName());
    ASSERT_NE(INVALID_HANDLE_VALUE, hJob);
    ASSERT_TRUE(Send(hJob, PipeDownload));
    // Its progress: the job runs, asked for by alice.
    const PipeMessage progress = Receive(hJob);
    ASSERT_EQ(PipeProgress, progress.nKind);

    struct Row { const char* what; const CallerIdentity* pCaller; uint8_t nKind, nCode; } rows[] = {
        { "another user", &bob, PipeRefusal, RefusedNotYours },
        { "a caller not known", nullptr, PipeRefusal, RefusedNotYours },
        { "an administrator", &admin, PipeAnswer, 0 },
    };
    const CallerIdentity unknown;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        pCaller = row.pCaller ? row.pCaller : &unknown;
        const PipeMessage reply = Ask(PipeName(), PipeCancel);
        EXPECT_EQ(row.nKind, reply.nKind);
        EXPECT_EQ(row.nCode, reply.nCode);
        if (row.nKind == PipeRefusal) {
            // Refused: the job still runs.
            pCaller = &alice;
            const PipeMessage state = Ask(PipeName(), PipeStatus);
            EXPECT_EQ(PipeState, state.nKind);
            EXPECT_EQ(PipeDownloading, state.nCode);
            EXPECT_FALSE(bJobCancelled);
        }
    }
    // The administrator's cancel ended alice's job: her connection has its answer.
    PipeMessage answer;
    do answer = Receive(hJob);
    while (answer.nKind == PipeProgress);
    CloseHandle(hJob);
    EXPECT_EQ(PipeAnswer, answer.nKind);
    EXPECT_EQ(2u, answer.nCode);
    EXPECT_TRUE(bJobCancelled);

    // Her own cancel of a job of hers is taken.
    pCaller = &alice;
    hJob = Connect(PipeName());
    ASSERT_NE(INVALID_HANDLE_VALUE, hJob);
    ASSERT_TRUE(Send(hJob, PipeCheck));
    ASSERT_EQ(PipeProgress, Receive(hJob).nKind);
    const PipeMessage own = Ask(PipeName(), PipeCancel);
    EXPECT_EQ(PipeAnswer, own.nKind);
    do answer = Receive(hJob);
    while (answer.nKind == PipeProgress);
    CloseHandle(hJob);
    EXPECT_EQ(PipeAnswer, answer.nKind);
}
