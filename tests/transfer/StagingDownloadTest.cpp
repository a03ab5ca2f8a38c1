// The download run in-process, without any window, against the loopback
// test server: the files of a tree into the staging folder, the refusals
// that stage nothing, and a stop at any point of the run.
#include "DiagnosticLog.h"
#include "FormEncode.h"
#include "FormLimits.h"
#include "FormMemory.h"
#include "ReceivedFile.h"
#include "RequestUrl.h"
#include "StagingDownload.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

using namespace testsupport;

namespace {
const std::vector<OfferedFile> kTwoFiles = { { L"\\a.dll", std::string(30000, 'a') },
                                             { L"\\sub\\b.dll", std::string(10000, 'b') } };

DownloadSettings SettingsFor(const UpdateScenario& s)
{
    DownloadSettings settings;
    settings.strBaseURL = s.Server().HttpUrl().c_str();
    settings.strInstallFolder = s.Install().c_str();
    settings.strStagingFolder = (s.Install() + L"\\update").c_str();
    return settings;
}

CString Ascii(const std::string& text)
{
    return std::wstring(text.begin(), text.end()).c_str();
}

// An update item holding the files as the list would describe them.
std::unique_ptr<UpdateItem> TreeOf(const std::vector<OfferedFile>& files)
{
    auto pRoot = std::make_unique<UpdateItem>();
    pRoot->m_nType = ItemTypeUpdate;
    for (const OfferedFile& file : files) {
        auto* pFile = new UpdateItem;
        pFile->m_nType = ItemTypeFile;
        pFile->m_strPath = file.path.c_str();
        pFile->m_nSize = static_cast<int>(file.bytes.size());
        pFile->m_strFingerprint = Ascii(file.fingerprint.empty() ? Sha1Hex(file.bytes) : file.fingerprint);
        pFile->m_strSha256 = Ascii(file.sha256);
        pRoot->AddSubItem(pFile);
    }
    return pRoot;
}

struct RecordingObserver : IDownloadObserver {
    std::vector<CString> started;
    int nStaged = 0;
    int nLastTotalPercent = 0;
    std::function<void()> onStaged;
    std::function<void()> onProgress;
    void OnFileStarted(const CString& strRelative) override { started.push_back(strRelative); }
    void OnProgress(int, int nTotalPercent) override
    {
        nLastTotalPercent = nTotalPercent;
        if (onProgress) onProgress();
    }
    void OnFileStaged() override
    {
        ++nStaged;
        if (onStaged) onStaged();
    }
};

// The staging folder's files, the work folder's left aside.
std::vector<std::wstring> StagedFiles(const UpdateScenario& s)
{
    std::vector<std::wstring> staged;
    for (const std::wstring& file : ListFiles(s.Install() + L"\\update")) {
        if (file.rfind(L"\\update\\", 0) != 0) staged.push_back(file);
    }
    return staged;
}
}

TEST(StagingDownload, EveryFileArrivesUnderItsOwnNameInOrder)
{
    UpdateScenario s;
    s.Offer("1.1.0", {}, kTwoFiles);
    CWorkerLink link;
    RecordingObserver observer;
    auto pTree = TreeOf(kTwoFiles);
    ASSERT_TRUE(CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer));
    ASSERT_EQ(2u, observer.started.size());
    EXPECT_EQ(CString(L"a.dll"), observer.started[0]);
    EXPECT_EQ(CString(L"sub\\b.dll"), observer.started[1]);
    EXPECT_EQ(2, observer.nStaged);
    EXPECT_EQ(100, observer.nLastTotalPercent);
    EXPECT_EQ(kTwoFiles[0].bytes, ReadFile(s.InstallPath(L"\\update\\a.dll")));
    EXPECT_EQ(kTwoFiles[1].bytes, ReadFile(s.InstallPath(L"\\update\\sub\\b.dll")));
    EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\update\\download"))) << "the temporary name is gone";
}

TEST(StagingDownload, RefusalsStageNothingAndFetchNothingAfter)
{
    struct Case {
        const char* what;
        std::vector<OfferedFile> listed;   // as the tree describes them
        void (*prepare)(const UpdateScenario&);
        size_t nStarted;
    } cases[] = {
        { "the first file's fingerprint differs",
          { { L"\\a.dll", kTwoFiles[0].bytes, Sha1Hex("other") }, kTwoFiles[1] }, [](const UpdateScenario&) {}, 1 },
        { "the first file would take a folder's place", kTwoFiles,
          [](const UpdateScenario& s) { MakeFolders(s.InstallPath(L"\\a.dll")); }, 0 },
        { "the first file is missing on the server", kTwoFiles,
          [](const UpdateScenario& s) { DeleteFileW((s.Server().Path() + L"\\a.dll").c_str()); }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        s.Offer("1.1.0", {}, kTwoFiles);
        c.prepare(s);
        CWorkerLink link;
        RecordingObserver observer;
        auto pTree = TreeOf(c.listed);
        EXPECT_FALSE(CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer));
        EXPECT_EQ(c.nStarted, observer.started.size());
        EXPECT_EQ(0, observer.nStaged);
        EXPECT_TRUE(StagedFiles(s).empty());
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\update\\download")));
        for (const std::string& request : s.Requests()) EXPECT_EQ(std::string::npos, request.find("b.dll"));
    }
}

TEST(StagingDownload, AStopAtAnyPointEndsTheRunAndStagesNoPartialFile)
{
    enum StopPoint { BeforeTheRun, DuringAFile, AfterTheFirstFile };
    const char* names[] = { "before the run", "during a file", "after the first file" };
    for (StopPoint nPoint : { BeforeTheRun, DuringAFile, AfterTheFirstFile }) {
        SCOPED_TRACE(names[nPoint]);
        UpdateScenario s;
        s.Offer("1.1.0", {}, kTwoFiles);
        if (nPoint == DuringAFile) s.Server().WriteRules(R"({"a.dll": {"trickle_bytes_per_s": 2000}})");
        CWorkerLink link;
        if (nPoint == BeforeTheRun) link.Abandon(nullptr);
        RecordingObserver observer;
        std::atomic<bool> bStopNow{ false };
        if (nPoint == DuringAFile) observer.onProgress = [&] { bStopNow = true; };
        if (nPoint == AfterTheFirstFile) observer.onStaged = [&] { link.Abandon(nullptr); };
        auto pTree = TreeOf(kTwoFiles);
        bool bDone = true;
        std::thread worker([&] {
            link.CheckIn();
            bDone = CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer);
        });
        DWORD dwStopped = GetTickCount();
        if (nPoint == DuringAFile) {
            for (int i = 0; i < 200 && !bStopNow; ++i) Sleep(25);
            EXPECT_TRUE(bStopNow);
            dwStopped = GetTickCount();
            link.Abandon(nullptr);
        }
        worker.join();
        EXPECT_FALSE(bDone);
        EXPECT_LT(GetTickCount() - dwStopped, 3000u) << "ended soon after the stop";
        EXPECT_EQ(nPoint == AfterTheFirstFile ? 1 : 0, observer.nStaged);
        EXPECT_EQ(nPoint == AfterTheFirstFile ? 1u : 0u, StagedFiles(s).size());
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\update\\download")));
        for (const std::string& request : s.Requests()) EXPECT_EQ(std::string::npos, request.find("b.dll"));
    }
}

TEST(StagingDownload, TheItemsSha256IsCheckedWhereItCarriesOne)
{
    const std::string a = kTwoFiles[0].bytes, b = kTwoFiles[1].bytes;
    std::string upper = Sha256Hex(b);
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* what;
        std::string sha256A, sha256B;
        bool bStaged;
        int nStaged;
    } cases[] = {
        { "no SHA-256, as lists without it", "", "", true, 2 },
        { "both right", Sha256Hex(a), Sha256Hex(b), true, 2 },
        { "right, in capitals", "", upper, true, 2 },
        { "the second one wrong", Sha256Hex(a), Sha256Hex("other"), false, 1 },
        { "not a SHA-256 at all", "", "1234", false, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        s.Offer("1.1.0", {}, kTwoFiles);
        std::vector<OfferedFile> listed = kTwoFiles;
        listed[0].sha256 = c.sha256A;
        listed[1].sha256 = c.sha256B;
        CWorkerLink link;
        RecordingObserver observer;
        auto pTree = TreeOf(listed);
        EXPECT_EQ(c.bStaged, CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer));
        EXPECT_EQ(c.nStaged, observer.nStaged);
        EXPECT_EQ(c.bStaged, Exists(s.InstallPath(L"\\update\\sub\\b.dll")));
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\update\\download"))) << "a refused file is deleted";
    }
}

// A file large enough to pass through the writer's full buffers, whose
// digests run beside its writes, and that ends in a part buffer: a change
// in its last block alone must show in the digest it changes.
TEST(StagingDownload, TheLastBlockOfALargeFileCountsInEachDigest)
{
    std::string bytes(3 * 512 * 1024 + 700, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    std::string changed = bytes;
    changed.back() = static_cast<char>(changed.back() + 1);
    struct Case {
        const char* what;
        std::string fingerprint, sha256;
        bool bStaged;
    } cases[] = {
        { "both digests of the bytes served", Sha1Hex(bytes), Sha256Hex(bytes), true },
        { "the SHA-256 of another last block", Sha1Hex(bytes), Sha256Hex(changed), false },
        { "the SHA-1 of another last block", Sha1Hex(changed), Sha256Hex(bytes), false },
        { "the SHA-1 alone, of another last block", Sha1Hex(changed), "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        const std::vector<OfferedFile> offered = { { L"\\big.dat", bytes } };
        s.Offer("1.1.0", {}, offered);
        std::vector<OfferedFile> listed = offered;
        listed[0].fingerprint = c.fingerprint;
        listed[0].sha256 = c.sha256;
        CWorkerLink link;
        RecordingObserver observer;
        auto pTree = TreeOf(listed);
        EXPECT_EQ(c.bStaged, CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer));
        EXPECT_EQ(c.bStaged, Exists(s.InstallPath(L"\\update\\big.dat")));
        if (c.bStaged) EXPECT_EQ(bytes, ReadFile(s.InstallPath(L"\\update\\big.dat")));
    }
}

// Every form in which a file arrives (a plain copy, or one decoded from a
// patch or a compressed copy) meets its item here.
TEST(StagingDownload, AReceivedFileMeetsItsItemsDigests)
{
    TempFolder folder(L"qrf");
    const std::string bytes = "decoded contents";
    const std::wstring file = folder / L"received";
    WriteFile(file, bytes);
    struct Case { const char* what; std::string fingerprint, sha256; bool bListed; } cases[] = {
        { "both digests right", Sha1Hex(bytes), Sha256Hex(bytes), true },
        { "the fingerprint alone", Sha1Hex(bytes), "", true },
        { "the SHA-256 alone", "", Sha256Hex(bytes), true },
        { "decoded to other contents", Sha1Hex("expected"), Sha256Hex("expected"), false },
        { "a right fingerprint, a wrong SHA-256", Sha1Hex(bytes), Sha256Hex("expected"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateItem item;
        item.m_strPath = L"\\a.dll";
        item.m_strFingerprint = Ascii(c.fingerprint);
        item.m_strSha256 = Ascii(c.sha256);
        EXPECT_EQ(c.bListed, HasListedContents(item, file.c_str()));
        EXPECT_EQ(c.bListed, HasListedContents(item, file.c_str(), Ascii(Sha1Hex(bytes)))) << "with the fingerprint known";
    }
    UpdateItem item;
    item.m_strSha256 = Ascii(Sha256Hex(bytes));
    EXPECT_FALSE(HasListedContents(item, (folder / L"missing").c_str())) << "a file that cannot be read";
}

namespace {
// Small files of different contents, in folders of ten.
std::vector<OfferedFile> ManySmallFiles(int nCount)
{
    std::vector<OfferedFile> files;
    for (int i = 0; i < nCount; ++i) {
        std::string bytes(2000 + i * 7, static_cast<char>('a' + i % 26));
        bytes += std::to_string(i);
        files.push_back({ L"\\parts\\p" + std::to_wstring(i / 10) + L"\\f" + std::to_wstring(i) + L".dll", bytes });
    }
    return files;
}

// Every lane's temporary names are gone.
void ExpectNoPartialFiles(const UpdateScenario& s)
{
    for (const std::wstring& file : ListFiles(s.Install() + L"\\update")) {
        EXPECT_NE(0u, file.rfind(L"\\update\\download", 0)) << "left: " << std::string(file.begin(), file.end());
        EXPECT_NE(0u, file.rfind(L"\\update\\form", 0)) << "left: " << std::string(file.begin(), file.end());
    }
}

void ExpectStagedAsOffered(const UpdateScenario& s, const std::vector<OfferedFile>& files)
{
    EXPECT_EQ(files.size(), StagedFiles(s).size());
    for (const OfferedFile& file : files) EXPECT_EQ(file.bytes, ReadFile(s.InstallPath(L"\\update" + file.path)));
}

// Offers the files with the server's rules and downloads them all.
bool OfferAndDownload(const UpdateScenario& s, const std::vector<OfferedFile>& files, const std::string& rules,
                      RecordingObserver& observer)
{
    s.Offer("1.1.0", {}, files);
    s.Server().WriteRules(rules);
    CWorkerLink link;
    auto pTree = TreeOf(files);
    return CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer);
}

struct CountingObserver : RecordingObserver {
    std::atomic<int> nInside{ 0 };
    bool bOverlapped = false;
    void OnFileStarted(const CString& strRelative) override
    {
        if (++nInside > 1) bOverlapped = true;
        RecordingObserver::OnFileStarted(strRelative);
        --nInside;
    }
};
}

TEST(ParallelDownload, ManyFilesArriveOverAFewConnectionsAtOnce)
{
    UpdateScenario s;
    const std::vector<OfferedFile> files = ManySmallFiles(60);
    CountingObserver observer;
    // Answers that take a moment, so that transfers overlap.
    ASSERT_TRUE(OfferAndDownload(s, files, R"({"*": {"delay_ms": 30}})", observer));
    ExpectStagedAsOffered(s, files);
    ExpectNoPartialFiles(s);
    EXPECT_EQ(100, observer.nLastTotalPercent) << "the total counts every byte once";
    EXPECT_EQ(60, observer.nStaged);
    EXPECT_EQ(60u, std::set<CString>(observer.started.begin(), observer.started.end()).size());
    EXPECT_EQ(CString(L"parts\\p0\\f0.dll"), observer.started[0]) << "the first file comes first";
    EXPECT_FALSE(observer.bOverlapped) << "the observer is told one thing at a time";
    EXPECT_LE(s.Server().ConnectionCount(), kDownloadConnections);
    EXPECT_GE(s.Server().MostConnectionsAtOnce(), 2) << "files come several at once";
    EXPECT_EQ(60u, s.Requests().size()) << "each file asked once";
}

TEST(ParallelDownload, LatencyIsPaidAFewFilesAtATime)
{
    // Each answer waits 20 ms, as over a slow line: files fetched one after
    // another would never have two requests under way at once. How long it
    // takes is for the benchmarks; what is counted here is the overlap.
    UpdateScenario s;
    const std::vector<OfferedFile> files = ManySmallFiles(200);
    RecordingObserver observer;
    ASSERT_TRUE(OfferAndDownload(s, files, R"({"*": {"delay_ms": 20}})", observer));
    ExpectStagedAsOffered(s, files);
    EXPECT_GE(s.Server().MostRequestsInFlight(), 2) << "the latency is paid a few files at a time";
    EXPECT_LE(s.Server().MostRequestsInFlight(), kDownloadConnections) << "never more than the lanes";
    EXPECT_EQ(200u, s.Requests().size()) << "each file asked once";
}

TEST(ParallelDownload, OneFailureAmongManyStopsEveryTransfer)
{
    struct Case {
        const char* what;
        std::string rules;
        bool bBadFingerprint;
    } cases[] = {
        { "a 404", R"({"*": {"trickle_bytes_per_s": 20000}, "parts/p2/f25.dll": {"status": 404}})", false },
        { "other contents than listed", R"({"*": {"trickle_bytes_per_s": 20000}})", true },
        { "no declared length", R"({"*": {"trickle_bytes_per_s": 20000}, "parts/p2/f25.dll": {"no_length": true}})", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        std::vector<OfferedFile> files = ManySmallFiles(60);
        s.Offer("1.1.0", {}, files);
        if (c.bBadFingerprint) files[25].fingerprint = Sha1Hex("something else");
        s.Server().WriteRules(c.rules);
        CWorkerLink link;
        RecordingObserver observer;
        auto pTree = TreeOf(files);
        const DWORD dwStart = GetTickCount();
        EXPECT_FALSE(CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer));
        EXPECT_LT(GetTickCount() - dwStart, 30000u);
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\parts\\p2\\f25.dll"))) << "the failed file is not staged";
        EXPECT_LT(observer.nStaged, 60);
        ExpectNoPartialFiles(s);
        // Nothing is asked for once the run has returned.
        const size_t nAsked = s.Requests().size();
        EXPECT_LT(nAsked, 60u) << "the files after the failure are not begun";
        Sleep(300);
        EXPECT_EQ(nAsked, s.Requests().size());
    }
}

TEST(ParallelDownload, AStopEndsEveryTransfer)
{
    UpdateScenario s;
    const std::vector<OfferedFile> files = ManySmallFiles(40);
    s.Offer("1.1.0", {}, files);
    s.Server().WriteRules(R"({"*": {"trickle_bytes_per_s": 4000}})");
    CWorkerLink link;
    RecordingObserver observer;
    auto pTree = TreeOf(files);
    bool bDone = true;
    std::thread worker([&] {
        link.CheckIn();
        bDone = CStagingDownload(link, SettingsFor(s)).Run(*pTree, observer);
    });
    // Once several transfers run at once.
    EXPECT_TRUE(WaitUntil([&] { return s.Server().MostConnectionsAtOnce() >= 3; }, 20000, 10));
    const DWORD dwStopped = GetTickCount();
    link.Abandon(nullptr);
    worker.join();
    EXPECT_FALSE(bDone);
    EXPECT_LT(GetTickCount() - dwStopped, 3000u) << "every transfer ended soon after the stop";
    ExpectNoPartialFiles(s);
    const size_t nAsked = s.Requests().size();
    Sleep(300);
    EXPECT_EQ(nAsked, s.Requests().size()) << "nothing is asked for after the stop";
    EXPECT_EQ(static_cast<size_t>(observer.nStaged), StagedFiles(s).size()) << "only whole files are staged";
}

TEST(ParallelDownload, AServerThatAllowsOneConnectionStillGivesEveryFile)
{
    UpdateScenario s;
    const std::vector<OfferedFile> files = ManySmallFiles(30);
    RecordingObserver observer;
    ASSERT_TRUE(OfferAndDownload(s, files, R"({"*": {"one_connection": true, "delay_ms": 10}})", observer));
    ExpectStagedAsOffered(s, files);
    ExpectNoPartialFiles(s);
    EXPECT_EQ(100, observer.nLastTotalPercent);
    EXPECT_GE(s.Server().RefusedCount(), 1) << "further connections were tried and refused";
}

namespace {
struct HostileCase {
    const char* what;
    bool bListSigned;
    bool bForm;                // the file lists a compressed copy of 328 bytes, tried first
    const char* pszServed;     // the rule for what is served in the form's place, or the plain file's
    bool bStaged;              // the plain file arrives in the end
    unsigned long long nMostBytes;   // the most the work folder may hold at once
};
}

// Bytes from the server beyond what the list allows never reach the disk:
// a form stops at its listed size, a signed list's file at its own; each
// ends as a failed form (the next form serves) or a failed file.
TEST(HostileTransfers, EachEndsAsAFailedFormOrFileBeforeItsBytesReachTheDisk)
{
    const std::string plain(2000, 'p');
    const char* const kEndless = R"({"endless_length": 1073741824})";
    const char* const kLarger = R"({"serve": "large.bin"})";
    const HostileCase cases[] = {
        { "a form served without end", false, true, kEndless, true, 329 + plain.size() },
        { "a form served far larger than listed", false, true, kLarger, true, 329 + plain.size() },
        { "a form served without end, signed list", true, true, kEndless, true, 329 + plain.size() },
        { "a signed list's file served without end", true, false, kEndless, false, plain.size() + 1 },
        { "a signed list's file served far larger than listed", true, false, kLarger, false, plain.size() + 1 },
        // Sizes of an unsigned list may be wrong: such a file is still taken.
        { "an unsigned list's file larger than listed", false, false, nullptr, true, 3 * plain.size() },
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        const std::vector<OfferedFile> files = { { L"\\a.dll", plain } };
        s.Offer("1.1.0", {}, files);
        if (c.pszServed == kLarger) s.Server().WriteFile(L"large.bin", std::string(64u << 20, 'L'));
        auto pTree = TreeOf(files);
        UpdateItem* pItem = pTree->m_subItems.front();
        std::string path = "a.dll";
        if (c.bForm) {
            FileForm form;
            form.m_nKind = FileFormCompressed;
            form.m_strTarget = pItem->m_strFingerprint;
            form.m_nSize = 328;
            form.m_strSha1 = Ascii(Sha1Hex(std::string(328, 'c')));
            form.m_nDecodedSize = 2000;
            pItem->m_forms.push_back(form);
            const CString strForm = GetFormUrlPath(form);
            path = std::string(strForm.GetString(), strForm.GetString() + strForm.GetLength());
        }
        if (!c.pszServed) pItem->m_nSize = 1000;   // listed smaller than served
        if (c.pszServed) s.Server().WriteRules("{\"" + path + "\": " + c.pszServed + "}");
        DownloadSettings settings = SettingsFor(s);
        settings.bListSigned = c.bListSigned;
        MakeFolders(s.InstallPath(L"\\update\\update"));
        RecordingObserver observer;
        PeakFolderBytes peak(s.InstallPath(L"\\update\\update"));
        CWorkerLink link;
        const DWORD dwStart = GetTickCount();
        EXPECT_EQ(c.bStaged, CStagingDownload(link, settings).Run(*pTree, observer));
        const unsigned long long nPeak = peak.Stop();
        std::printf("%s: at most %I64u bytes in the work folder, %lu ms\n", c.what, nPeak, GetTickCount() - dwStart);
        EXPECT_LE(nPeak, c.nMostBytes);
        EXPECT_EQ(c.bStaged, Exists(s.InstallPath(L"\\update\\a.dll")));
        if (c.bStaged) EXPECT_EQ(plain, ReadFile(s.InstallPath(L"\\update\\a.dll")));
        if (c.bForm) {
            const std::vector<std::string> asked = s.Requests();
            EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), "/" + path)) << "the form was tried";
        }
        ExpectNoPartialFiles(s);
    }
}

namespace {
std::string Narrow(const CString& str)
{
    return std::string(str.GetString(), str.GetString() + str.GetLength());
}

// A form of the file served and listed on its item.
void ServeForm(const UpdateScenario& s, UpdateItem& item, FileFormKind nKind, const std::string& bytes,
               const std::string& base = std::string())
{
    FileForm form;
    form.m_nKind = nKind;
    form.m_strTarget = item.m_strFingerprint;
    form.m_strBase = Ascii(base.empty() ? std::string() : Sha1Hex(base));
    form.m_nSize = static_cast<long long>(bytes.size());
    form.m_strSha1 = Ascii(Sha1Hex(bytes));
    form.m_nDecodedSize = item.m_nSize;
    item.m_forms.push_back(form);
    std::wstring path = GetFormUrlPath(form).GetString();
    std::replace(path.begin(), path.end(), L'/', L'\\');
    s.Server().WriteFile(path, bytes);
}
}

// Files whose patches decode beside the lane that fetches: one patch that
// cannot be decoded falls back to its file's compressed copy, while the
// other files arrive, over one connection. Its decode waits for memory that
// the case holds until every other file is staged: a lane that decoded it
// itself would fetch nothing more meanwhile.
TEST(ParallelDownload, AFailedPatchAmongManyFallsBackWhileOtherFilesArrive)
{
    UpdateScenario s;
    std::vector<OfferedFile> files = ManySmallFiles(16);
    const size_t nFailing = 7;
    std::string large(2 * 1024 * 1024, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 7);
    files[nFailing].bytes = large;
    s.Offer("1.1.0", {}, files);
    auto pTree = TreeOf(files);
    for (size_t i = 0; i < files.size(); ++i) {
        UpdateItem& item = *pTree->m_subItems[i];
        std::string installed = files[i].bytes;
        installed[installed.size() / 3] ^= 0x5A;
        s.Installed(files[i].path, installed);
        item.m_strInstalledFingerprint = Ascii(Sha1Hex(installed));
        std::string patch, copy;
        ASSERT_TRUE(MakePatch(installed, files[i].bytes, patch));
        if (i == nFailing) {
            // Listed with its own bytes, so it arrives checked and fails in its decode.
            patch[patch.size() / 2] ^= 0x10;
            ASSERT_TRUE(EncodeCompressedCopy(files[i].bytes, copy));
        }
        ServeForm(s, item, FileFormPatch, patch, installed);
        if (!copy.empty()) ServeForm(s, item, FileFormCompressed, copy);
    }
    // What a small file's patch reserves fits beside the hold; the failing
    // one's, with its 2 MiB base and result, does not.
    const uint64_t nSmallDecode = 3 * kPatchStreamMemory + kProgramMapMemory + 1024 * 1024;
    CFormMemoryReservation hold;
    ASSERT_TRUE(hold.Reserve(kFormsRunMemory - nSmallDecode, {}));
    CHandle hOthersStaged(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    RecordingObserver observer;
    observer.onStaged = [&] {
        if (observer.nStaged == static_cast<int>(files.size()) - 1) SetEvent(hOthersStaged.Get());
    };
    bool bOthersFirst = false;
    std::thread releaser([&] {
        bOthersFirst = WaitForSingleObject(hOthersStaged.Get(), 30000) == WAIT_OBJECT_0;
        hold.Release();
    });
    TempFolder folder(L"sdl");
    const std::wstring logPath = folder / L"updater.log";
    StartDiagnosticLog(logPath.c_str());
    DownloadSettings settings = SettingsFor(s);
    settings.nConnections = 1;
    CWorkerLink link;
    const bool bStaged = CStagingDownload(link, settings).Run(*pTree, observer);
    releaser.join();
    StartDiagnosticLog(CString());
    ASSERT_TRUE(bStaged);
    EXPECT_TRUE(bOthersFirst) << "the other files arrive while the failing patch waits to decode";
    ExpectStagedAsOffered(s, files);
    ExpectNoPartialFiles(s);
    EXPECT_EQ(100, observer.nLastTotalPercent) << "the total counts the copy fetched after the patch";

    const UpdateItem& failing = *pTree->m_subItems[nFailing];
    const std::string patchPath = "/" + Narrow(GetFormUrlPath(failing.m_forms[0]));
    const std::string copyPath = "/" + Narrow(GetFormUrlPath(failing.m_forms[1]));
    const std::vector<std::string> asked = s.Requests();
    const auto patchAt = std::find(asked.begin(), asked.end(), patchPath);
    const auto copyAt = std::find(asked.begin(), asked.end(), copyPath);
    ASSERT_NE(asked.end(), patchAt);
    ASSERT_NE(asked.end(), copyAt);
    EXPECT_LT(patchAt, copyAt) << "the copy after the patch";
    EXPECT_EQ(asked.end(), std::find(asked.begin(), asked.end(), "/" + Narrow(ItemPathForUrl(failing.m_strPath))))
        << "the copy serves; the plain file is never asked for";
    EXPECT_EQ(files.size() + 1, asked.size()) << "each other file's patch once, the failing file's patch and copy";

    const std::string log = ReadFile(logPath);
    const std::string why = Narrow(failing.m_strPath) + ": the patch could not be decoded: ";
    const size_t nWhy = log.find(why);
    ASSERT_NE(std::string::npos, nWhy) << log;
    EXPECT_NE(std::string::npos, log.find("; the next form is tried", nWhy)) << log;
    EXPECT_EQ(log.find("the next form is tried"), log.rfind("the next form is tried")) << "no other form failed";
}
