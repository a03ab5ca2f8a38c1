// One file of an update through CFileTransfer: a transfer that breaks is
// resumed (or fetched whole again) up to three times, its fingerprint
// computed from what was written.
#include "FileTransfer.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Larger than what the dropped tries of any case bring together (four times 20,000 at most in the
// failing one), so a break always leaves something to fetch.
const size_t kSize = 200000;

// The same seed gives the same bytes on every run, and they vary along the file, so a block
// written at the wrong offset shows in the comparison. The unsigned arithmetic wraps by
// definition; the byte comes from bits 16 to 23 because the low bits of such a generator repeat
// quickly.
std::string Pattern(size_t nSize, unsigned nSeed)
{
    std::string bytes(nSize, '\0');
    for (auto& c : bytes) {
        nSeed = nSeed * 1103515245u + 12345u;
        c = static_cast<char>(nSeed >> 16);
    }
    return bytes;
}

std::string Body()
{
    return Pattern(kSize, 777);
}

// Sizes summed over the run: every byte of the file counted once.
struct Counted {
    long long nSum = 0;
    int nLastSoFar = 0;
    static void Add(int nBlockSize, int nBytesSoFar, DWORD, void* pContext)
    {
        // nSum depends on the block sizes, nLastSoFar on the transfer's own running total.
        // Checking both catches a restart that resets one and not the other.
        auto* self = static_cast<Counted*>(pContext);
        self->nSum += nBlockSize;
        self->nLastSoFar = nBytesSoFar;
    }
};

struct BreakCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // The JSON value for file.bin alone; the test wraps it into the whole rules object.
    const char* rule;
    bool bArrives;
    int nRetries;
    // A "-" is a request without a range.
    std::vector<std::string> ranges;   // of the requests, in order
};

class FileTransferBreaks : public ::testing::TestWithParam<BreakCase> {
protected:
    ServedFolder m_server{ L"ft" };
    TempFolder m_target{ L"ft" };
};

TEST_P(FileTransferBreaks, RetriedResumedAndFingerprinted)
{
    const BreakCase& c = GetParam();
    const std::string body = Body();
    m_server.WriteFile(L"file.bin", body);
    m_server.WriteRules(std::string("{\"file.bin\": ") + c.rule + "}");
    const std::wstring target = m_target / L"file.bin";

    CFileTransfer transfer(m_server.HttpUrl(L"file.bin").c_str(), target.c_str());
    ASSERT_TRUE(transfer.Open());
    Counted counted;
    EXPECT_EQ(c.bArrives, transfer.Receive(&Counted::Add, &counted));
    // Closed before the file is read back. The retry count and the fingerprint are asked for
    // afterwards, so they have to outlast Close.
    transfer.Close();
    EXPECT_EQ(c.nRetries, transfer.GetRetries());
    std::vector<std::string> ranges;
    for (const AccessEntry& entry : m_server.AccessLog()) ranges.push_back(entry.range);
    // Compares number, order and offsets at once: a retry too many or a resume from the wrong byte
    // fails here even when the file comes out right.
    EXPECT_EQ(c.ranges, ranges);
    if (c.bArrives) {
        EXPECT_EQ(body, ReadFile(target));
        const std::string hex = Sha1Hex(body);
        EXPECT_EQ(std::wstring(hex.begin(), hex.end()), std::wstring(transfer.GetFingerprint()));
        EXPECT_EQ(static_cast<long long>(kSize), counted.nSum) << "every byte counted once";
        EXPECT_EQ(static_cast<int>(kSize), counted.nLastSoFar);
    } else {
        // A failed transfer may leave its partial file behind; it just must not have the full
        // length.
        EXPECT_LT(ReadFile(target).size(), kSize);
    }
}

// Without drop_requests the rule hits every try: 20,000 bytes each time move the offset to 20,000,
// 40,000 and 60,000, and the third retry is the last. With short_by the first try brings 195,000
// bytes and each later one asks for the last 5,000, gets none of them and repeats the same offset.
// Where ranges are ignored, the reply to the ranged request is itself the whole file, so no third
// request follows.
INSTANTIATE_TEST_SUITE_P(Table, FileTransferBreaks, ::testing::Values(
    BreakCase{ "dropped_once_resumes", R"({"drop_after_bytes": 100000, "drop_requests": 1})", true, 1,
               { "-", "bytes=100000-" } },
    BreakCase{ "reset_once_resumes", R"({"drop_after_bytes": 71680, "drop_requests": 1, "drop_reset": true})", true,
               1, { "-", "bytes=71680-" } },
    BreakCase{ "dropped_twice_resumes_twice", R"({"drop_after_bytes": 50000, "drop_requests": 2})", true, 2,
               { "-", "bytes=50000-", "bytes=100000-" } },
    BreakCase{ "ranges_ignored_fetches_whole_again",
               R"({"drop_after_bytes": 100000, "drop_requests": 1, "ignore_ranges": true})", true, 1,
               { "-", "bytes=100000-" } },
    BreakCase{ "dropped_on_every_try_fails_after_three_retries", R"({"drop_after_bytes": 20000})", false, 3,
               { "-", "bytes=20000-", "bytes=40000-", "bytes=60000-" } },
    BreakCase{ "cut_short_on_every_try", R"({"short_by": 5000})", false, 3,
               { "-", "bytes=195000-", "bytes=195000-", "bytes=195000-" } }),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

// A file A of 150,000 bytes breaks after 100,000; by the time the rest is
// asked for, the server may hold another file B of 200,000 bytes under the
// same name. The transfer ends with one whole file, never a mix of both.
struct ResumeCase {
    const char* name;
    // The complete rules object this time, since a case may need rules for several names. A
    // sequence holds one entry for each request in turn.
    const char* rules;
    char cFinal;                            // 'A' or 'B': the file that arrives
    std::vector<std::string> requests;      // "<path> <range>" in order
};

class FileTransferResumes : public ::testing::TestWithParam<ResumeCase> {
protected:
    ServedFolder m_server{ L"fr" };
    TempFolder m_target{ L"fr" };
};

TEST_P(FileTransferResumes, OneWholeFileArrivesNeverASplice)
{
    const ResumeCase& c = GetParam();
    // 100,000 bytes of A followed by the last 100,000 of B would be exactly as long as B, so only
    // comparing contents exposes a mix. The different seeds make sure the contents differ.
    const std::string a = Pattern(150000, 1), b = Pattern(200000, 2);
    m_server.WriteFile(L"a.bin", a);
    m_server.WriteFile(L"b.bin", b);
    m_server.WriteRules(c.rules);
    const std::wstring target = m_target / L"file.bin";

    CFileTransfer transfer(m_server.HttpUrl(L"file.bin").c_str(), target.c_str());
    ASSERT_TRUE(transfer.Open());
    Counted counted;
    ASSERT_TRUE(transfer.Receive(&Counted::Add, &counted));
    transfer.Close();
    const std::string& expected = c.cFinal == 'A' ? a : b;
    // EXPECT_TRUE on the comparison keeps the files' bytes out of the failure message.
    EXPECT_TRUE(expected == ReadFile(target)) << "the whole of file " << c.cFinal;
    const std::string hex = Sha1Hex(expected);
    EXPECT_EQ(std::wstring(hex.begin(), hex.end()), std::wstring(transfer.GetFingerprint())) << "the digest starts over with the file";
    // When B replaces A, the 100,000 bytes already reported for A must not stay in the sum:
    // 200,000 is expected, not 300,000.
    EXPECT_EQ(static_cast<long long>(expected.size()), counted.nSum) << "every byte counted once";
    std::vector<std::string> requests;
    for (const AccessEntry& entry : m_server.AccessLog()) requests.push_back(entry.path + " " + entry.range);
    EXPECT_EQ(c.requests, requests);
}

// The request lists tell two kinds of restart apart. After a changed ETag or Last-Modified, the
// reply to the ranged request already carries all of B, so two requests do. A part of a file with
// another total, or a 416, brings nothing usable, and a third request without a range follows.
// After a redirect the resume goes straight to /real.bin.
INSTANTIATE_TEST_SUITE_P(Table, FileTransferResumes, ::testing::Values(
    ResumeCase{ "same_etag_resumes",
                R"({"file.bin": {"serve": "a.bin", "etag": "\"v1\"", "sequence": [{"drop_after_bytes": 100000}, {}]}})",
                'A', { "/file.bin -", "/file.bin bytes=100000-" } },
    ResumeCase{ "changed_etag_restarts_from_zero",
                R"({"file.bin": {"sequence": [{"serve": "a.bin", "etag": "\"v1\"", "drop_after_bytes": 100000},
                                              {"serve": "b.bin", "etag": "\"v2\""}]}})",
                'B', { "/file.bin -", "/file.bin bytes=100000-" } },
    ResumeCase{ "content_range_of_another_total_restarts",
                R"({"file.bin": {"sequence": [{"serve": "a.bin", "drop_after_bytes": 100000}, {"serve": "b.bin"}]}})",
                'B', { "/file.bin -", "/file.bin bytes=100000-", "/file.bin -" } },
    ResumeCase{ "last_modified_only_resumes",
                R"({"file.bin": {"serve": "a.bin", "last_modified": "Wed, 01 Jan 2025 10:00:00 GMT",
                                 "sequence": [{"drop_after_bytes": 100000}, {}]}})",
                'A', { "/file.bin -", "/file.bin bytes=100000-" } },
    ResumeCase{ "last_modified_changed_restarts_from_zero",
                R"({"file.bin": {"sequence": [{"serve": "a.bin", "last_modified": "Wed, 01 Jan 2025 10:00:00 GMT", "drop_after_bytes": 100000},
                                              {"serve": "b.bin", "last_modified": "Thu, 02 Jan 2025 10:00:00 GMT"}]}})",
                'B', { "/file.bin -", "/file.bin bytes=100000-" } },
    ResumeCase{ "416_restarts_from_zero",
                R"({"file.bin": {"serve": "a.bin", "sequence": [{"drop_after_bytes": 100000}, {"range_status": 416}, {}]}})",
                'A', { "/file.bin -", "/file.bin bytes=100000-", "/file.bin -" } },
    ResumeCase{ "resumed_at_the_url_that_answered",
                R"({"file.bin": {"redirect": "real.bin"},
                    "real.bin": {"serve": "a.bin", "etag": "\"v1\"", "sequence": [{"drop_after_bytes": 100000}, {}]}})",
                'A', { "/file.bin -", "/real.bin -", "/real.bin bytes=100000-" } }),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST(FileTransfer, AnErrorStatusOnATryIsNotTriedAgain)
{
    ServedFolder server{ L"ft" };
    TempFolder folder{ L"ft" };
    server.WriteFile(L"file.bin", Body());
    server.WriteRules(R"({"file.bin": {"drop_after_bytes": 30000, "drop_requests": 1}})");
    CFileTransfer transfer(server.HttpUrl(L"file.bin").c_str(), (folder / L"file.bin").c_str());
    // Open has to come before the rules change: the first request goes out under the drop rule,
    // and only the retry meets the 404.
    ASSERT_TRUE(transfer.Open());
    // The file goes away while the first try runs.
    server.WriteRules(R"({"file.bin": {"status": 404}})");
    EXPECT_FALSE(transfer.Receive(nullptr, nullptr));
    // The broken try and the one answered 404. Treating the status as another break would add
    // more.
    EXPECT_EQ(2u, server.RequestLog().size());
}

TEST(FileTransfer, AStopEndsTheTransferWithoutAnotherTry)
{
    ServedFolder server{ L"ft" };
    TempFolder folder{ L"ft" };
    server.WriteFile(L"file.bin", Body());
    server.WriteRules(R"({"file.bin": {"drop_after_bytes": 30000}})");
    CFileTransfer transfer(server.HttpUrl(L"file.bin").c_str(), (folder / L"file.bin").c_str());
    ASSERT_TRUE(transfer.Open());
    struct Stopper {
        HANDLE hStop;
        static void OnBlock(int, int nSoFar, DWORD, void* pContext)
        {
            // 20,000 lies below the 30,000 where the server drops, so the stop comes in mid-body.
            // Blocks need not end on that number, hence >=; setting the event again changes
            // nothing.
            if (nSoFar >= 20000) SetEvent(static_cast<Stopper*>(pContext)->hStop);
        }
    } stopper{ transfer.GetStopEvent() };
    EXPECT_FALSE(transfer.Receive(&Stopper::OnBlock, &stopper));
    // Every request would be dropped under this rule, so without the stop the three retries would
    // make four requests.
    EXPECT_EQ(1u, server.RequestLog().size()) << "no request after the stop";
}

// The stop comes with the last block before the connection closes, so the
// end of the body is read before anything else has looked at the stop: it
// still ends the transfer as stopped, never as a break to try again. Each
// round gives the race another chance.
TEST(FileTransfer, AStopWithTheLastBlockBeforeABreakIsNeverRetried)
{
    ServedFolder server{ L"ft" };
    TempFolder folder{ L"ft" };
    server.WriteFile(L"file.bin", Body());
    server.WriteRules(R"({"file.bin": {"drop_after_bytes": 30000}})");
    struct Stopper {
        HANDLE hStop;
        static void OnBlock(int, int nSoFar, DWORD, void* pContext)
        {
            // 30,000 is all the server sends before it drops the connection, so only the last
            // block sets the event.
            if (nSoFar >= 30000) SetEvent(static_cast<Stopper*>(pContext)->hStop);
        }
    };
    const int kRounds = 30;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        SCOPED_TRACE(nRound);
        // The server and its log serve all rounds, so each round counts from where the log stood.
        const size_t nBefore = server.RequestLog().size();
        CFileTransfer transfer(server.HttpUrl(L"file.bin").c_str(), (folder / L"file.bin").c_str());
        ASSERT_TRUE(transfer.Open());
        // Each round has its own transfer and takes the stop event from it.
        Stopper stopper{ transfer.GetStopEvent() };
        EXPECT_FALSE(transfer.Receive(&Stopper::OnBlock, &stopper));
        transfer.Close();
        // The result alone cannot tell a stop from a break, as Receive returns false for both; the
        // failure kind and the zero retries do.
        EXPECT_EQ(CHttpDownloader::FailStopped, transfer.GetFailure());
        EXPECT_EQ(0, transfer.GetRetries());
        ASSERT_EQ(nBefore + 1, server.RequestLog().size()) << "no request after the stop";
    }
}

} // namespace
