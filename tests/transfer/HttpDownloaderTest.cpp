// CHttpDownloader against the loopback test server and its fault modes.
#include "HttpDownloader.h"
#include "DiagnosticLog.h"
#include "Fingerprint.h"
#include "FileDigests.h"
#include "Sha1.h"
#include "UpdateScenario.h"
#include "TestServer.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace testsupport;

namespace {

// Widening character by character is enough because hex digits are ASCII. The wide form is needed
// to compare with the digest's fingerprint text in the range tests.
std::wstring Sha1Text(const std::string& bytes)
{
    const std::string hex = Sha1Hex(bytes);
    return std::wstring(hex.begin(), hex.end());
}

// Fills the buffer from a linear congruential generator with a fixed start, so a size gives the
// same bytes in every run and a shorter body is a prefix of a longer one. Neighbouring blocks
// differ, so a block lost, repeated or written at the wrong offset shows up when the file is
// compared.
std::string Body(size_t nSize)
{
    std::string bytes(nSize, '\0');
    unsigned n = 12345;
    for (auto& c : bytes) {
        n = n * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state: with a modulus of 2^32 the lowest bits of such a
        // generator have very short periods, the last one merely alternating between 0 and 1.
        c = static_cast<char>(n >> 16);
    }
    return bytes;
}

// What the progress callback saw; it can also tell another thread that the
// first block came.
struct Progress {
    // The three vectors run in parallel: entry i of each comes from the same callback call.
    std::vector<int> blocks;
    std::vector<int> soFar;
    std::vector<DWORD> totals;
    // Borrowed, not owned: the test that sets it creates the event and closes it. Null, the
    // default, means that nobody is told.
    HANDLE hFirstBlock = nullptr;

    // Static, because the downloader takes a plain function pointer with a context; pContext must
    // therefore be the Progress object passed beside it, or the cast gives garbage.
    static void Record(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext)
    {
        auto* self = static_cast<Progress*>(pContext);
        self->blocks.push_back(nBlockSize);
        self->soFar.push_back(nBytesSoFar);
        self->totals.push_back(dwTotalLength);
        // Signalled on every block, not just the first; with the manual-reset event used below the
        // repeats change nothing.
        if (self->hFirstBlock) SetEvent(self->hFirstBlock);
    }

    // The same total in every call, a running count that grows by the block
    // sizes, blocks of 1024 bytes but the last, and a count that ends at
    // the bytes written.
    void ExpectConsistent(size_t nWritten, DWORD dwTotal) const
    {
        // The sum starts at 0, so this check fits transfers that begin at the file's start; after
        // a resume the running count already holds the bytes kept. With no calls at all the loop
        // is skipped and nWritten must be 0. For 5000 bytes it expects four blocks of 1024 and one
        // of 904.
        int nSum = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            nSum += blocks[i];
            EXPECT_EQ(nSum, soFar[i]) << "call " << i;
            EXPECT_EQ(dwTotal, totals[i]) << "call " << i;
            if (i + 1 < blocks.size()) {
                EXPECT_EQ(1024, blocks[i]) << "call " << i;
            }
            EXPECT_GT(blocks[i], 0);
        }
        EXPECT_EQ(nWritten, static_cast<size_t>(nSum));
    }
};

class HttpDownloaderTest : public ::testing::Test {
protected:
    // Declared before m_target, so it is built first and destroyed last. gtest makes a new fixture
    // for each test, and the exact comparisons with RequestLog rely on seeing no other test's
    // requests.
    ServedFolder m_server{ L"dl" };
    TempFolder m_target{ L"dl" };

    std::wstring Target() const { return m_target / L"file.bin"; }
};

// One row of the fault table: what the server does with file.bin, and how far the transfer is
// expected to get. When bOpen is false the test skips the download, so bDownload and nFileSize
// have no effect in that row.
struct FaultCase {
    const char* name;
    const char* rule;       // the rule for file.bin, or null
    size_t nBodySize;
    bool bOpen;
    bool bDownload;
    size_t nFileSize;       // bytes left in the target
};

class DownloaderFaults : public HttpDownloaderTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloaderFaults, OpenDownloadAndWhatIsLeft)
{
    const FaultCase& c = GetParam();
    const std::string body = Body(c.nBodySize);
    m_server.WriteFile(L"file.bin", body);
    // The rule is the bare JSON object and is wrapped here under the file's name, giving for
    // example {"file.bin": {"status": 404}}. With a null rule no rules are written.
    if (c.rule) m_server.WriteRules(std::string("{\"file.bin\": ") + c.rule + "}");

    CHttpDownloader downloader;
    ASSERT_EQ(c.bOpen, downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    if (c.bOpen) {
        Progress progress;
        EXPECT_EQ(c.bDownload, downloader.DownloadToFile(Target().c_str(), &Progress::Record, &progress));
        const std::string written = ReadFile(Target());
        EXPECT_EQ(c.nFileSize, written.size());
        // Comparing with a prefix of the same length serves complete and broken transfers alike:
        // after a cut at 4000 bytes the file must equal the first 4000 bytes of the body.
        EXPECT_EQ(body.substr(0, written.size()), written) << "the bytes kept are the body's first bytes";
        // The total is the declared length even if fewer bytes arrive, so the row cut short still
        // expects 5000 in each call. Without a declared length nothing is written, so there must
        // be no calls and the total is not compared.
        progress.ExpectConsistent(written.size(), static_cast<DWORD>(c.nBodySize));
    }
    downloader.Close();
    // Exactly one entry, also in the failing rows: neither an error status nor a missing answer
    // may lead to a second request.
    EXPECT_EQ(std::vector<std::string>{ "/file.bin" }, m_server.RequestLog());
}

// The sizes probe the block edges: 3072 is three full blocks with no short one, and the large body
// ends in a block of 17 bytes. Cut short by 1000, 5000 leaves 4000, which is three blocks and 928
// bytes, so a partial last block is kept when the connection ends. The 1500 ms stall stays under
// the default timeout of 3000 ms, while the 8000 ms without an answer goes past it.
INSTANTIATE_TEST_SUITE_P(Table, DownloaderFaults, ::testing::Values(
    FaultCase{ "body_with_length", nullptr, 5000, true, true, 5000 },
    FaultCase{ "exact_blocks", nullptr, 3 * 1024, true, true, 3 * 1024 },
    FaultCase{ "empty_body", nullptr, 0, true, true, 0 },
    FaultCase{ "large_body", nullptr, 3 * 1024 * 1024 + 17, true, true, 3 * 1024 * 1024 + 17 },
    FaultCase{ "no_declared_length", "{\"no_length\": true}", 5000, true, false, 0 },
    FaultCase{ "status_404", "{\"status\": 404}", 5000, false, false, 0 },
    FaultCase{ "status_500", "{\"status\": 500}", 5000, false, false, 0 },
    FaultCase{ "status_203_is_success", "{\"status\": 203}", 5000, true, true, 5000 },
    FaultCase{ "body_cut_short", "{\"short_by\": 1000}", 5000, true, false, 4000 },
    FaultCase{ "stall_below_timeout", "{\"stall_ms\": 1500, \"after_bytes\": 2048}", 5000, true, true, 5000 },
    FaultCase{ "slow_trickle", "{\"trickle_bytes_per_s\": 40000}", 12000, true, true, 12000 },
    FaultCase{ "no_answer", "{\"never_answer\": true, \"hold_ms\": 8000}", 5000, false, false, 0 }),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The stall of 8000 ms outlasts the default timeout of 3000 ms. The upper bound of 6000 ms lies
// below the stall, so a downloader that simply waited for the server to go on would fail here, and
// the lower bound catches one that gives up early.
TEST_F(HttpDownloaderTest, StallPastTheTimeoutFailsAfterAboutThreeSeconds)
{
    m_server.WriteFile(L"file.bin", Body(20000));
    m_server.WriteRules("{\"file.bin\": {\"stall_ms\": 8000, \"after_bytes\": 3000}}");
    CHttpDownloader downloader;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    DWORD dwStart = GetTickCount();
    EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000B00 it
    // gives 0xC00, or 3072 ms.
    DWORD dwElapsed = GetTickCount() - dwStart;
    EXPECT_GE(dwElapsed, 2500u);
    EXPECT_LT(dwElapsed, 6000u);
    // Of the 3000 bytes sent, two blocks of 1024 are complete; the other 952 belong to a third
    // block that never fills, and a timed-out read does not write them. A connection that ends
    // early is different: there the partial block is kept.
    EXPECT_EQ(2048u, ReadFile(Target()).size()) << "whole blocks before the stall are kept";
}

TEST_F(HttpDownloaderTest, StallAfterAFastStartFailsAndKeepsTheBodysFirstBytes)
{
    // 48 MiB is 50331648 bytes, so the stall after 40000000 falls well inside the body. How much
    // has reached the file by then is not fixed, which is why the size is checked only against
    // bounds.
    const std::string body = Body(48 * 1024 * 1024);
    m_server.WriteFile(L"file.bin", body);
    m_server.WriteRules("{\"file.bin\": {\"stall_ms\": 6000, \"after_bytes\": 40000000}}");
    CHttpDownloader downloader;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    Progress progress;
    EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), &Progress::Record, &progress));
    const std::string written = ReadFile(Target());
    EXPECT_GT(written.size(), 0u);
    EXPECT_LE(written.size(), 40000000u);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both strings, tens of
    // megabytes each.
    EXPECT_TRUE(body.compare(0, written.size(), written) == 0) << "the bytes kept are the body's first bytes";
    progress.ExpectConsistent(written.size(), static_cast<DWORD>(body.size()));
}

TEST_F(HttpDownloaderTest, RedirectIsFollowedToTheFinalAnswer)
{
    const std::string body = Body(3000);
    m_server.WriteFile(L"real/file.bin", body);
    // The first entry redirects to a file that exists, the second to a name that was never
    // written, so the same mechanism ends once in the body and once in a 404.
    m_server.WriteRules("{\"moved.bin\": {\"redirect\": \"real/file.bin\"},"
                        " \"gone.bin\": {\"redirect\": \"missing.bin\", \"status\": 301}}");
    CHttpDownloader downloader;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"moved.bin").c_str()));
    EXPECT_TRUE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
    EXPECT_EQ(body, ReadFile(Target()));
    // The same object is opened again with no Close in between, so Open has to cope with the
    // request left from the finished download.
    EXPECT_FALSE(downloader.Open(m_server.HttpUrl(L"gone.bin").c_str())) << "the final answer is a 404";
    // Each hop is a request of its own: two entries from the first Open, two from the second, in
    // that order.
    EXPECT_EQ((std::vector<std::string>{ "/moved.bin", "/real/file.bin", "/gone.bin", "/missing.bin" }),
              m_server.RequestLog());
}

TEST_F(HttpDownloaderTest, HttpsIsFetchedOverTls)
{
    // 70000 bytes make 68 full blocks and one of 368. The body is also larger than the 16384 bytes
    // a TLS record can carry, so blocks and records do not line up.
    const std::string body = Body(70000);
    m_server.WriteFile(L"file.bin", body);
    CHttpDownloader downloader;
    ASSERT_TRUE(downloader.Open(m_server.HttpsUrl(L"file.bin").c_str()));
    Progress progress;
    EXPECT_TRUE(downloader.DownloadToFile(Target().c_str(), &Progress::Record, &progress));
    EXPECT_EQ(body, ReadFile(Target()));
    progress.ExpectConsistent(body.size(), static_cast<DWORD>(body.size()));
    // The TLS port speaks nothing but TLS: plain HTTP to it gets no answer.
    std::wstring plain = L"http://127.0.0.1:" + std::to_wstring(TestServerHttpsPort()) + L"/" + m_server.Name() +
                         L"/file.bin";
    EXPECT_FALSE(downloader.Open(plain.c_str()));
}

TEST_F(HttpDownloaderTest, MissingFoldersAreCreatedAndAnExistingTargetIsOverwritten)
{
    const std::string body = Body(1500);
    m_server.WriteFile(L"file.bin", body);
    const std::wstring deep = m_target / L"a\\b\\c\\file.bin";
    const std::wstring existing = m_target / L"existing.bin";
    // Longer than the new body on purpose: if the target were opened without being truncated, 7500
    // of the old bytes would remain behind the 1500 new ones and the comparison would fail.
    WriteFile(existing, std::string(9000, 'x'));
    for (const auto& path : { deep, existing }) {
        CHttpDownloader downloader;
        ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
        EXPECT_TRUE(downloader.DownloadToFile(path.c_str(), nullptr, nullptr));
        EXPECT_EQ(body, ReadFile(path));
    }
}

TEST_F(HttpDownloaderTest, TargetThatCannotBeCreatedFails)
{
    m_server.WriteFile(L"file.bin", Body(1500));
    // A folder occupies the target's path, so no file can be created there. Open still succeeds
    // because it is given only the URL; the target first matters in DownloadToFile.
    MakeFolders(m_target / L"folder");
    CHttpDownloader downloader;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    EXPECT_FALSE(downloader.DownloadToFile((m_target / L"folder").c_str(), nullptr, nullptr));
}

TEST_F(HttpDownloaderTest, StopEventFromAnotherThreadEndsTheTransferAfterTheBlockInProgress)
{
    m_server.WriteFile(L"file.bin", Body(200000));
    // 200000 bytes at 20000 per second take 10 seconds, long enough for a stop in the middle to be
    // told apart from a normal end.
    m_server.WriteRules("{\"file.bin\": {\"trickle_bytes_per_s\": 20000}}");
    CHttpDownloader downloader;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    // Manual-reset and initially unsignalled: it stays set after the first block, however early or
    // late the other thread starts to wait. It must outlive the thread, which uses it by
    // reference.
    CHandle hFirstBlock(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Progress progress;
    progress.hFirstBlock = hFirstBlock.Get();
    std::thread stopper([&] {
        // The wait is bounded so that the join below returns even if no block ever comes; in that
        // case no stop is requested and the checks after it fail instead of the test hanging.
        if (WaitForSingleObject(hFirstBlock.Get(), 5000) == WAIT_OBJECT_0) SetEvent(downloader.GetStopEvent());
    });
    DWORD dwStart = GetTickCount();
    // EXPECT and not ASSERT, because ASSERT returns from the test at once, and destroying a
    // std::thread that has not been joined terminates the process.
    EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), &Progress::Record, &progress));
    stopper.join();
    EXPECT_LT(GetTickCount() - dwStart, 3000u) << "the whole body would take 10 s";
    // The block in progress was written and reported; a second of the
    // trickle at most came after it.
    const size_t nWritten = ReadFile(Target()).size();
    EXPECT_GT(nWritten, 0u);
    EXPECT_LT(nWritten, 20000u);
    progress.ExpectConsistent(nWritten, 200000);
}

TEST_F(HttpDownloaderTest, StopRequestedAfterTheFirstOpenIsKeptTheSignalItWasCreatedWithIsNot)
{
    m_server.WriteFile(L"file.bin", Body(5000));
    // The 800 ms delay leaves a window for the last part of the test, where the stop is set 300 ms
    // after its thread starts and Open is still waiting for the answer.
    m_server.WriteRules("{\"slow.bin\": {\"delay_ms\": 800}}");
    m_server.WriteFile(L"slow.bin", Body(5000));
    {
        // Created signalled: that signal is no stop.
        CHttpDownloader downloader;
        ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
        EXPECT_TRUE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
        EXPECT_EQ(5000u, ReadFile(Target()).size());
    }
    {
        CHttpDownloader downloader;
        ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
        // Set on the test's own thread between the two calls, so the stop is certain to be pending
        // when DownloadToFile begins.
        SetEvent(downloader.GetStopEvent());
        EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
        EXPECT_EQ(CHttpDownloader::FailStopped, downloader.GetFailure());
        EXPECT_EQ(0u, ReadFile(Target()).size()) << "nothing is read after the stop";
    }
    {
        // A stop while Open waits for the server's answer.
        CHttpDownloader downloader;
        std::thread stopper([&] {
            Sleep(300);
            SetEvent(downloader.GetStopEvent());
        });
        bool bOpened = downloader.Open(m_server.HttpUrl(L"slow.bin").c_str());
        // Joined before the ASSERT, which could otherwise leave the scope with the thread still
        // joinable. Open is expected to succeed despite the stop: it must not consume the signal
        // but leave it for DownloadToFile to report.
        stopper.join();
        ASSERT_TRUE(bOpened);
        EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
        EXPECT_EQ(CHttpDownloader::FailStopped, downloader.GetFailure());
    }
}

TEST_F(HttpDownloaderTest, ABodyOverTheLengthLimitFailsAtOnceAndItsFileIsDeleted)
{
    m_server.WriteFile(L"file.bin", Body(50000));
    CHttpDownloader downloader;
    downloader.m_nMaxLength = 10000;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    Progress progress;
    EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), &Progress::Record, &progress));
    EXPECT_EQ(CHttpDownloader::FailTooLong, downloader.GetFailure());
    EXPECT_FALSE(Exists(Target()));
    // No block was reported, so the refusal comes from the declared length of 50000 against the
    // limit of 10000 and not from counting the bytes as they arrive.
    EXPECT_TRUE(progress.blocks.empty());

    // The limit is a plain field that may change between transfers; the next Open and download on
    // the same object work with the new value, even after a failure.
    downloader.m_nMaxLength = 50000;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    EXPECT_TRUE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr)) << "the limit itself is allowed";

    // A limit of 0 (a file listed empty) allows an empty body only.
    m_server.WriteFile(L"empty.bin", "");
    downloader.m_nMaxLength = 0;
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"file.bin").c_str()));
    EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
    EXPECT_EQ(CHttpDownloader::FailTooLong, downloader.GetFailure());
    // The successful download above left its 50000-byte file at this same path, so this also shows
    // that a refused transfer leaves no older file behind.
    EXPECT_FALSE(Exists(Target()));
    ASSERT_TRUE(downloader.Open(m_server.HttpUrl(L"empty.bin").c_str()));
    EXPECT_TRUE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
}

// One row per way a server can answer a range request. bResumed is what IsResumed must say after
// OpenFrom, and nRequests is 2 when the first answer is of no use and the file has to be asked for
// again.
struct RangeCase {
    const char* name;
    const char* rule;
    bool bResumed;
    size_t nRequests;
};

class DownloaderRanges : public HttpDownloaderTest, public ::testing::WithParamInterface<RangeCase> {};

// The first 3000 bytes are in the target (as a broken transfer left them);
// the rest is asked for. Whatever the server answers, the target ends as
// the whole body, and the digest covers all of it.
TEST_P(DownloaderRanges, TheRestContinuesTheFileAnythingElseStartsItAgain)
{
    const RangeCase& c = GetParam();
    const std::string body = Body(10000);
    m_server.WriteFile(L"file.bin", body);
    if (c.rule) m_server.WriteRules(std::string("{\"file.bin\": ") + c.rule + "}");
    // The target holds 3027 bytes, 27 more than the offset. Writing has to begin at 3000 and not
    // at the file's end; appending the remaining 7000 bytes would give 10027 with the stale text
    // in the middle.
    WriteFile(Target(), body.substr(0, 3000) + "stale bytes past the offset");

    CFileDigests digest;
    // SHA-256 is switched on before the first Update so that it sees the same bytes as the SHA-1.
    // The first 3000 bytes are fed by hand because a resuming server does not send them. When the
    // transfer starts again, the digest has to start again too, or it would cover 13000 bytes.
    digest.ComputeSha256();
    digest.Update(body.data(), 3000);
    CHttpDownloader downloader;
    // Only a pointer is handed over, so the digest must outlive the transfer; here it is declared
    // before the downloader and is destroyed after it.
    downloader.m_pDigest = &digest;
    ASSERT_TRUE(downloader.OpenFrom(m_server.HttpUrl(L"file.bin").c_str(), 3000));
    EXPECT_EQ(c.bResumed, downloader.IsResumed());
    Progress progress;
    ASSERT_TRUE(downloader.DownloadToFile(Target().c_str(), &Progress::Record, &progress));
    EXPECT_EQ(body, ReadFile(Target()));
    ASSERT_FALSE(progress.soFar.empty());
    EXPECT_EQ(10000, progress.soFar.back()) << "the running count is the file's";
    // Tells a resume from a fresh start in the first call: with a first block of 1024 bytes the
    // running count is 4024 after a resume and 1024 otherwise.
    EXPECT_EQ(c.bResumed ? 3000 + progress.blocks.front() : progress.blocks.front(), progress.soFar.front());
    EXPECT_EQ(Sha1Text(body), digest.FingerprintText().Str());
    EXPECT_EQ(Utf8ToWide(Sha256Hex(body)).Str(), digest.Sha256Text().Str());

    std::vector<AccessEntry> log = m_server.AccessLog();
    // ASSERT, because the lines below index into the log and must not run if it is shorter than
    // expected.
    ASSERT_EQ(c.nRequests, log.size());
    EXPECT_EQ("bytes=3000-", log[0].range);
    if (c.nRequests > 1) {
        EXPECT_EQ("-", log[1].range) << "the whole file again, without a range";
    }
}

// A server that ignores the range sends the whole body, which can be used at once from offset 0,
// hence one request. An answer for some other range fits neither the offset nor the start, so a
// second request is needed.
INSTANTIATE_TEST_SUITE_P(Table, DownloaderRanges, ::testing::Values(
    RangeCase{ "server_resumes", nullptr, true, 1 },
    RangeCase{ "server_ignores_ranges", "{\"ignore_ranges\": true}", false, 1 },
    RangeCase{ "server_answers_another_range", "{\"wrong_range\": true}", false, 2 }),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(HttpDownloaderTest, ARedirectionLoopFailsLikeAnUnreachableServer)
{
    // Two shapes of loop: a name that leads to itself, and a pair that lead to each other. The
    // second would escape a check that only compares a target with the URL just asked for.
    m_server.WriteRules("{\"loop.bin\": {\"redirect\": \"loop.bin\"},"
                        " \"a.bin\": {\"redirect\": \"b.bin\"}, \"b.bin\": {\"redirect\": \"a.bin\"}}");
    for (const wchar_t* pszName : { L"loop.bin", L"a.bin" }) {
        CHttpDownloader downloader;
        DWORD dwStart = GetTickCount();
        EXPECT_FALSE(downloader.Open(m_server.HttpUrl(pszName).c_str()));
        EXPECT_EQ(CHttpDownloader::FailUnreachable, downloader.GetFailure());
        // Below the 3000 ms timeout, so the loop must be ended by the number of redirections and
        // not by time running out.
        EXPECT_LT(GetTickCount() - dwStart, 3000u);
    }
    // Each loop costs 1 + 10 = 11 requests, and two loops make 22.
    EXPECT_EQ(22u, m_server.RequestLog().size()) << "the request and ten redirections, twice";
}

TEST_F(HttpDownloaderTest, ATlsHandshakeThatNeverComesFailsOpenWithinTheTimeout)
{
    // The URL has no folder name, since the handshake never finishes and no path is ever sent.
    const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(TestServerStallPort()) + L"/file.bin";
    CHttpDownloader downloader;
    DWORD dwStart = GetTickCount();
    EXPECT_FALSE(downloader.Open(url.c_str()));
    DWORD dwElapsed = GetTickCount() - dwStart;
    EXPECT_GE(dwElapsed, 2900u);
    // Near enough to the default timeout of 3000 ms that a second full wait, for instance after a
    // silent retry, would go over it.
    EXPECT_LT(dwElapsed, 4500u);
    EXPECT_EQ(CHttpDownloader::FailUnreachable, downloader.GetFailure());
}

TEST_F(HttpDownloaderTest, NamesOutsideAsciiTravelAsPercentEncodedUtf8)
{
    // One name with a two-byte UTF-8 letter in a subfolder, one with three-byte letters, and one
    // with ASCII punctuation that must arrive unchanged; a plus sign in particular must not turn
    // into a space.
    const std::wstring names[] = { L"plugins/caf\u00e9.dll", L"\u30d5\u30a1\u30a4\u30eb.dll", L"plain+(1)~name.dll" };
    for (const std::wstring& name : names) {
        // The size depends on the name's length, giving 2016, 2008 and 2018 bytes, so a file left
        // over from the previous pass cannot satisfy the comparison.
        const std::string body = Body(2000 + name.size());
        m_server.WriteFile(name, body);
        CHttpDownloader downloader;
        ASSERT_TRUE(downloader.Open(m_server.HttpUrl(name).c_str()));
        EXPECT_TRUE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
        EXPECT_EQ(body, ReadFile(Target()));
    }
    EXPECT_EQ((std::vector<std::string>{ "/plugins/caf\xC3\xA9.dll", "/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.dll",
                                         "/plain+(1)~name.dll" }),
              m_server.RequestLog());
}

TEST_F(HttpDownloaderTest, BadUrlsAndUnreachableServersFailOpen)
{
    // In order: nothing at all, text without a scheme, a scheme other than HTTP or HTTPS, and a
    // well-formed URL to a port where no server is expected to listen.
    for (const wchar_t* pszURL : { L"", L"not a url", L"ftp://127.0.0.1/file.bin", L"http://127.0.0.1:1/file.bin" }) {
        CHttpDownloader downloader;
        EXPECT_FALSE(downloader.Open(pszURL)) << std::string(pszURL, pszURL + wcslen(pszURL));
        // The URL is kept even when Open fails, so a caller can still name it in a message.
        EXPECT_EQ(CString(pszURL), downloader.m_strURL);
        EXPECT_FALSE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr)) << "no request is open";
        // Close must be harmless after a failed Open, and a second time in a row.
        downloader.Close();
        downloader.Close();
    }
}

// Cuts each wide character down to one byte, so it is right for ASCII text only, such as the test
// server's URLs and the certificate kinds passed to it here.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The folder's file over one of the server's faulty TLS ports.
std::wstring FaultyTlsUrl(const ServedFolder& folder, const wchar_t* pszKind)
{
    return L"https://127.0.0.1:" + std::to_wstring(TestServerFaultyTlsPort(pszKind)) + L"/" + folder.Name() + L"/file.bin";
}

// Counts the prompts; the user cancels each.
struct Prompts {
    int nAsked = 0;
    static bool Ask(HINTERNET, void* pContext)
    {
        ++static_cast<Prompts*>(pContext)->nAsked;
        return false;
    }
};

// One row of the redirect table. The start URL and the rules are functions because the table is
// built before any fixture exists, while the served folder's URLs are known only once the test
// runs. Lambdas without captures convert to these plain pointers.
struct RedirectCase {
    const char* name;
    std::wstring (*start)(const ServedFolder&);          // the URL asked for
    std::string (*rules)(const ServedFolder&);
    bool bOpen;
    int nPrompts;
    // The paths expected in the server's log, in order. A redirection that is refused shows as its
    // first path alone, which proves that the second request was never sent.
    std::vector<std::string> requests;
};

class DownloaderRedirects : public HttpDownloaderTest, public ::testing::WithParamInterface<RedirectCase> {};

// Over the session's trusted TLS server, its second port, the plain server
// and the plain one on another address.
TEST_P(DownloaderRedirects, NeverFromHttpsToHttpAndNoPromptForAnotherServer)
{
    const RedirectCase& c = GetParam();
    const std::string body = Body(4000);
    m_server.WriteFile(L"file.bin", body);
    m_server.WriteRules(c.rules(m_server));
    Prompts prompts;
    CHttpDownloader downloader;
    // Both are set before Open, since the prompt is raised while Open handles a 401 answer. The
    // object passed as context must live as long as the downloader may call back.
    downloader.m_pfnCredentialPrompt = &Prompts::Ask;
    downloader.m_pCredentialContext = &prompts;
    ASSERT_EQ(c.bOpen, downloader.Open(c.start(m_server).c_str()));
    if (c.bOpen) {
        EXPECT_TRUE(downloader.DownloadToFile(Target().c_str(), nullptr, nullptr));
        EXPECT_EQ(body, ReadFile(Target()));
    } else {
        // A refused redirection counts as an unwanted answer and not as an unreachable server,
        // because the server did reply.
        EXPECT_EQ(CHttpDownloader::FailStatus, downloader.GetFailure());
    }
    EXPECT_EQ(c.nPrompts, prompts.nAsked);
    EXPECT_EQ(c.requests, m_server.RequestLog());
}

// The first three rows cover the change of scheme: only the step from HTTPS down to HTTP is
// refused, while another port or a step up to HTTPS is followed. The last two answer 401 alike and
// differ in who sends it: the user is asked only if it is the server the caller named, not one
// reached through a redirection.
INSTANTIATE_TEST_SUITE_P(Table, DownloaderRedirects, ::testing::Values(
    RedirectCase{ "https_to_http_refused", [](const ServedFolder& f) { return f.HttpsUrl(L"moved.bin"); },
                  [](const ServedFolder& f) { return "{\"moved.bin\": {\"redirect\": \"" + Narrow(f.HttpUrl(L"file.bin")) + "\"}}"; },
                  false, 0, { "/moved.bin" } },
    RedirectCase{ "https_to_https_on_another_port_followed", [](const ServedFolder& f) { return f.HttpsUrl(L"moved.bin"); },
                  [](const ServedFolder& f) { return "{\"moved.bin\": {\"redirect\": \"" + Narrow(f.SecondHttpsUrl(L"file.bin")) + "\"}}"; },
                  true, 0, { "/moved.bin", "/file.bin" } },
    RedirectCase{ "http_to_https_followed", [](const ServedFolder& f) { return f.HttpUrl(L"moved.bin"); },
                  [](const ServedFolder& f) { return "{\"moved.bin\": {\"redirect\": \"" + Narrow(f.HttpsUrl(L"file.bin")) + "\"}}"; },
                  true, 0, { "/moved.bin", "/file.bin" } },
    RedirectCase{ "401_after_a_redirect_to_another_host_not_prompted", [](const ServedFolder& f) { return f.HttpUrl(L"moved.bin"); },
                  [](const ServedFolder& f) {
                      return "{\"moved.bin\": {\"redirect\": \"" + Narrow(f.SecondAddressUrl(L"auth.bin")) +
                             "\"}, \"auth.bin\": {\"status\": 401}}";
                  },
                  false, 0, { "/moved.bin", "/auth.bin" } },
    RedirectCase{ "401_from_the_server_asked_prompted", [](const ServedFolder& f) { return f.HttpUrl(L"auth.bin"); },
                  [](const ServedFolder&) { return std::string("{\"auth.bin\": {\"status\": 401}}"); },
                  false, 1, { "/auth.bin" } }),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

// Each refused certificate is logged with the error WinINet gave for it.
TEST_F(HttpDownloaderTest, ARefusedCertificateIsLoggedWithItsError)
{
    const struct {
        const wchar_t* kind;
        std::vector<DWORD> errors;   // what WinINet gives on Windows and under Wine
    } cases[] = {
        { L"expired", { ERROR_INTERNET_SEC_CERT_DATE_INVALID } },
        { L"future", { ERROR_INTERNET_SEC_CERT_DATE_INVALID } },
        { L"wronghost", { ERROR_INTERNET_SEC_CERT_CN_INVALID } },
        { L"untrusted", { ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_SEC_CERT_REV_FAILED, ERROR_INTERNET_SEC_INVALID_CERT } },
    };
    m_server.WriteFile(L"file.bin", Body(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.kind));
        const int nPort = TestServerFaultyTlsPort(c.kind);
        ASSERT_NE(0, nPort) << "the test server has no such TLS port";
        // A log of its own for each kind, so that the search below cannot find the line of an
        // earlier certificate.
        const std::wstring log = m_target / (std::wstring(c.kind) + L".log");
        StartDiagnosticLog(log.c_str());
        CHttpDownloader downloader;
        const bool bOpened =
            downloader.Open((L"https://127.0.0.1:" + std::to_wstring(nPort) + L"/" + m_server.Name() + L"/file.bin").c_str());
        // Logging is turned away from the file before it is read back, and before any ASSERT can
        // leave the test.
        StartDiagnosticLog(CString());
        EXPECT_FALSE(bOpened);
        EXPECT_EQ(CHttpDownloader::FailUnreachable, downloader.GetFailure());
        const std::string text = ReadFile(log);
        const size_t nAt = text.find("HttpSendRequestW failed with error ");
        ASSERT_NE(std::string::npos, nAt) << text;
        // 35 is the length of the text searched for, so the pointer lands on the first digit;
        // strtoul then stops at the first character that is not one.
        const DWORD dwLogged = static_cast<DWORD>(std::strtoul(text.c_str() + nAt + 35, nullptr, 10));
        std::printf("%ls certificate: %s", c.kind, text.substr(text.find("GET ")).c_str());
        EXPECT_NE(c.errors.end(), std::find(c.errors.begin(), c.errors.end(), dwLogged)) << text;
    }
    EXPECT_TRUE(m_server.RequestLog().empty()) << "no request went over a refused connection";
}

// A base URL that names an IP address: the certificate that names it both
// as "IP:" and as "DNS:" is taken by Windows and by Wine alike; Wine refuses
// "IP:" alone as a certificate for another host (12038), which Windows takes.
TEST_F(HttpDownloaderTest, ACertificateForAnIpAddressNamesItInBothForms)
{
    // Wine's ntdll exports this function and that of Windows does not. The module is loaded in
    // every process, so its handle can be had without loading it.
    const bool bWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    const struct {
        const char* what;
        int nPort;
        DWORD dwUnderWine;                // Open's error under Wine; ERROR_SUCCESS: taken
        std::vector<DWORD> onWindows;     // what Windows may answer
    } cases[] = {
        { "IP:127.0.0.1,DNS:127.0.0.1", TestServerHttpsPort(), ERROR_SUCCESS, { ERROR_SUCCESS } },
        { "IP:127.0.0.1 alone", TestServerFaultyTlsPort(L"iponly"), ERROR_INTERNET_SEC_CERT_CN_INVALID, { ERROR_SUCCESS } },
        { "DNS:127.0.0.1 alone", TestServerFaultyTlsPort(L"dnsonly"), ERROR_SUCCESS,
          { ERROR_SUCCESS, ERROR_INTERNET_SEC_CERT_CN_INVALID } },
    };
    m_server.WriteFile(L"file.bin", Body(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(0, c.nPort) << "the test server has no such TLS port";
        const std::wstring log = m_target / L"ip.log";
        // All cases share one log name; without the deletion the search could find the failure of
        // an earlier case.
        DeleteFileW(log.c_str());
        StartDiagnosticLog(log.c_str());
        CHttpDownloader downloader;
        const bool bOpened =
            downloader.Open((L"https://127.0.0.1:" + std::to_wstring(c.nPort) + L"/" + m_server.Name() + L"/file.bin").c_str());
        StartDiagnosticLog(CString());
        const std::string text = ReadFile(log);
        const size_t nAt = text.find("HttpSendRequestW failed with error ");
        // Three outcomes in one number: success when Open worked, the logged code when the send
        // failed, and 4294967295 when Open failed without such a line. That last value is in none
        // of the expected lists, so it makes the check fail.
        const DWORD dwError = bOpened ? ERROR_SUCCESS
                                      : nAt == std::string::npos ? ~0u
                                                                 : std::strtoul(text.c_str() + nAt + 35, nullptr, 10);
        std::printf("a certificate with %s: %s\n", c.what, bOpened ? "taken" : text.c_str());
        if (bWine) {
            EXPECT_EQ(c.dwUnderWine, dwError) << text;
        } else {
            EXPECT_NE(c.onWindows.end(), std::find(c.onWindows.begin(), c.onWindows.end(), dwError)) << text;
        }
    }
}

// Why Open failed reads differently for each cause: an answer's status, no
// connection at all, and each refused certificate; the reason is the one
// the log gives beside the failed call.
TEST_F(HttpDownloaderTest, AFailedOpenSaysWhatWentWrong)
{
    // Each row gives a way to fail, the kind of failure, and the texts accepted for it. Where
    // several are listed, WinINet's error differs between platforms, and any one of them will do.
    const struct {
        const char* what;
        std::wstring (*url)(const ServedFolder&);
        const char* rules;
        CHttpDownloader::Failure nFailure;
        std::vector<std::string> reasons;   // one of these, as WinINet reports it on Windows or under Wine
    } cases[] = {
        { "404", [](const ServedFolder& f) { return f.HttpUrl(L"missing.bin"); }, nullptr, CHttpDownloader::FailStatus,
          { "the server answered 404: it has no file at that URL" } },
        { "400", [](const ServedFolder& f) { return f.HttpUrl(L"file.bin"); }, R"({"file.bin": {"status": 400}})",
          CHttpDownloader::FailStatus, { "the server answered 400: it refused the request as malformed" } },
        { "503", [](const ServedFolder& f) { return f.HttpUrl(L"file.bin"); }, R"({"file.bin": {"status": 503}})",
          CHttpDownloader::FailStatus, { "the server answered 503: it failed to answer" } },
        { "a refused connection", [](const ServedFolder&) { return std::wstring(L"http://127.0.0.1:1/file.bin"); },
          nullptr, CHttpDownloader::FailUnreachable,
          { "the server cannot be reached: the connection was refused (error 12029)" } },
        { "a certificate for another host", [](const ServedFolder& f) { return FaultyTlsUrl(f, L"wronghost"); }, nullptr,
          CHttpDownloader::FailUnreachable, { "the server's certificate is issued for another host name (error 12038)" } },
        { "an expired certificate", [](const ServedFolder& f) { return FaultyTlsUrl(f, L"expired"); }, nullptr,
          CHttpDownloader::FailUnreachable,
          { "the server's certificate has expired or is not yet valid (error 12037)" } },
        { "a certificate of no trusted authority", [](const ServedFolder& f) { return FaultyTlsUrl(f, L"untrusted"); },
          nullptr, CHttpDownloader::FailUnreachable,
          { "the server's certificate is not from a trusted authority (error 12045)",
            "the revocation of the server's certificate cannot be checked (error 12057)",
            "the server's certificate is not valid (error 12169)" } },
        { "TLS to a server that speaks plain HTTP", [](const ServedFolder& f) {
              return L"https://127.0.0.1:" + std::to_wstring(TestServerHttpPort()) + L"/" + f.Name() + L"/file.bin";
          }, nullptr, CHttpDownloader::FailUnreachable,
          { "the secure connection failed: no TLS version or cipher that both sides accept, or a broken handshake (error 12175)",
            "the secure connection failed: no TLS version or cipher that both sides accept, or a broken handshake (error 12157)" } },
    };
    m_server.WriteFile(L"file.bin", Body(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows without rules still write an empty set, so that the 400 or 503 from an earlier row
        // no longer applies to file.bin.
        m_server.WriteRules(c.rules ? c.rules : "{}");
        const std::wstring log = m_target / L"open.log";
        DeleteFileW(log.c_str());
        StartDiagnosticLog(log.c_str());
        CHttpDownloader downloader;
        const bool bOpened = downloader.Open(c.url(m_server).c_str());
        StartDiagnosticLog(CString());
        EXPECT_FALSE(bOpened);
        EXPECT_EQ(c.nFailure, downloader.GetFailure());
        const std::string reason = WideToUtf8(downloader.GetOpenFailure());
        std::printf("%s: %s\n", c.what, reason.c_str());
        EXPECT_NE(c.reasons.end(), std::find(c.reasons.begin(), c.reasons.end(), reason)) << reason;
        // When a status such as 404 came back the send itself succeeded, so only the unreachable
        // cases have a failed call to look for in the log.
        if (c.nFailure == CHttpDownloader::FailUnreachable) {
            // The failed call's line names the same cause.
            const std::string text = ReadFile(log);
            // Cuts off the number at the end, since the log puts it before the meaning: from "...
            // another host name (error 12038)" the part before the bracket remains, and that must
            // stand in brackets in the log. Searching from the end leaves any earlier bracket
            // alone.
            const std::string meaning = reason.substr(0, reason.rfind(" (error "));
            EXPECT_NE(std::string::npos, text.find("HttpSendRequestW failed with error ")) << text;
            EXPECT_NE(std::string::npos, text.find("(" + meaning + ")")) << text;
        }
    }
}

TEST_F(HttpDownloaderTest, ConstructedWithTheDocumentedDefaults)
{
    CHttpDownloader downloader;
    EXPECT_TRUE(downloader.m_strURL.IsEmpty());
    // The timing bounds in the stall and handshake tests are built around this default; changing
    // it means changing them too.
    EXPECT_EQ(3000u, downloader.m_dwTimeout);
    // Auto-reset and signalled: the first look finds it set, the second not.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(downloader.GetStopEvent(), 0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(downloader.GetStopEvent(), 0));
}

} // namespace
