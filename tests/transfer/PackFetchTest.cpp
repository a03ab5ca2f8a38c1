// The small files of a published release fetched as pieces of its pack, in
// a few range requests, against the loopback test server: whatever the
// server makes of the ranges, every file arrives byte for byte, the ones
// the pack could not serve on their own road.
#include "Publish.h"
#include "StagingDownload.h"
#include "UpdateList.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

using namespace testsupport;

namespace {
const int kSmallFiles = 24;

std::string Name(int i)
{
    char szName[16];
    sprintf(szName, "f%02d.dat", i);
    return szName;
}

// Even files do not compress (their piece is the file), odd ones do (their
// piece is the compressed copy); one large file stays out of the pack.
std::string Contents(int i)
{
    std::string bytes;
    if (i % 2 == 0) {
        uint32_t n = 2654435761u * static_cast<uint32_t>(i + 1);
        for (int k = 0; k < 16 * 1024; ++k) {
            n = n * 1103515245u + 12345u;
            bytes += static_cast<char>(n >> 24);
        }
    } else {
        for (int k = 0; bytes.size() < 16 * 1024; ++k) bytes += "line " + std::to_string(k * i) + " of file\r\n";
    }
    return bytes;
}

std::string LargeContents() { return std::string(1536 * 1024, 'L') + Contents(0); }

struct Published {
    UpdateScenario s;
    TempFolder release{ L"packrel" };
    UpdateItem root;
    UpdateItem* pUpdate = nullptr;
    std::string packPath;   // below the base URL

    Published()
    {
        for (int i = 0; i < kSmallFiles; ++i) WriteFile(release / std::wstring(Name(i).begin(), Name(i).end()), Contents(i));
        WriteFile(release / L"large.bin", LargeContents());
        std::wstring output;
        EXPECT_EQ(0, PublishRelease(release.Path(), L"1.1.0", {}, s.Server().Path(), &output)) << Utf8(output);
        CString strVersion;
        std::vector<CString> features;
        EXPECT_TRUE(LoadUpdateList(CString((s.Server().Path() + L"\\updatelist.xml").c_str()), strVersion, features, root));
        pUpdate = root.GetSubItemCount() == 1 ? root.GetSubItem(0) : nullptr;
        if (const UpdateItem* pItem = File(Name(0))) packPath = Utf8(GetPackUrlPath(pItem->m_packPiece.m_strPack).GetString());
    }

    UpdateItem* File(const std::string& name) const
    {
        for (int i = 0; pUpdate && i < pUpdate->GetSubItemCount(); ++i) {
            UpdateItem* pItem = pUpdate->GetSubItem(i);
            if (pItem->m_strPath == CString(std::wstring(L"\\") + std::wstring(name.begin(), name.end()))) return pItem;
        }
        return nullptr;
    }

    // Keeps the small files the prune still needs, and the large one.
    void Prune(const std::set<int>& needed)
    {
        for (int i = 0; i < kSmallFiles; ++i) {
            if (needed.count(i)) continue;
            UpdateItem* pItem = File(Name(i));
            delete pUpdate->RemoveSubItemAt(pUpdate->IndexOfSubItem(pItem));
        }
    }

    const std::string& PackPath() const { return packPath; }
    std::wstring WidePackPath() const { return std::wstring(packPath.begin(), packPath.end()); }

    DownloadSettings Settings() const
    {
        DownloadSettings settings;
        settings.strBaseURL = s.Server().HttpUrl().c_str();
        settings.strInstallFolder = s.Install().c_str();
        settings.strStagingFolder = (s.Install() + L"\\update").c_str();
        return settings;
    }

    // The requests for the pack, and for the small files one by one.
    void CountRequests(int& nPack, int& nSmall) const
    {
        nPack = nSmall = 0;
        const std::string large = Sha1Hex(LargeContents());
        for (const AccessEntry& entry : s.Server().AccessLog()) {
            if (entry.path == "/" + PackPath()) ++nPack;
            else if (entry.path != "/large.bin" && entry.path.find(large) == std::string::npos) ++nSmall;
        }
    }

    void ExpectStaged(const std::set<int>& needed) const
    {
        for (int i : needed) {
            const std::wstring path = s.InstallPath(L"\\update\\" + std::wstring(Name(i).begin(), Name(i).end()));
            EXPECT_EQ(Contents(i), ReadFile(path)) << Name(i);
        }
        EXPECT_EQ(LargeContents(), ReadFile(s.InstallPath(L"\\update\\large.bin")));
        for (const wchar_t* pszLeft : { L"\\update\\update\\pack-form", L"\\update\\update\\pack-download" })
            EXPECT_FALSE(Exists(s.InstallPath(pszLeft))) << Utf8(pszLeft);
    }
};

struct CountingObserver : IDownloadObserver {
    std::atomic<int> nStaged{ 0 };
    int nLastTotalPercent = 0;
    std::function<void()> onProgress;
    void OnProgress(int, int nTotalPercent) override
    {
        nLastTotalPercent = nTotalPercent;
        if (onProgress) onProgress();
    }
    void OnFileStaged() override { ++nStaged; }
};

std::set<int> Range(int nFirst, int nEnd, int nStep = 1)
{
    std::set<int> numbers;
    for (int i = nFirst; i < nEnd; i += nStep) numbers.insert(i);
    return numbers;
}
}

TEST(PackFetch, ThePublisherListsEachSmallFilesPieceOfThePackInItsSmallestForm)
{
    Published p;
    ASSERT_TRUE(p.pUpdate);
    const std::string pack = ReadFile(p.s.Server().Path() + L"\\" + p.WidePackPath());
    ASSERT_FALSE(pack.empty());
    EXPECT_NE(std::string::npos, p.PackPath().find(Sha1Hex(pack))) << "named by its content";
    for (int i = 0; i < kSmallFiles; ++i) {
        SCOPED_TRACE(Name(i));
        const UpdateItem* pItem = p.File(Name(i));
        ASSERT_TRUE(pItem);
        const PackPiece& piece = pItem->m_packPiece;
        ASSERT_TRUE(piece.IsListed());
        EXPECT_EQ(static_cast<long long>(pack.size()), piece.m_nPackSize);
        EXPECT_EQ(i % 2 == 1, piece.m_bCompressed);
        const std::string bytes = pack.substr(static_cast<size_t>(piece.m_nOffset), static_cast<size_t>(piece.m_nSize));
        EXPECT_EQ(Utf8(piece.m_strSha1.GetString()), Sha1Hex(bytes));
        if (i % 2 == 0) EXPECT_EQ(Contents(i), bytes);
        else EXPECT_LT(bytes.size(), Contents(i).size() / 4);
    }
    EXPECT_FALSE(p.File("large.bin")->m_packPiece.IsListed()) << "a large file has a lane of its own";
    std::wstring output;
    EXPECT_EQ(0u, RunPublisher({ L"--verify", p.s.Server().HttpUrl() }, &output)) << Utf8(output);
    EXPECT_NE(std::wstring::npos, output.find(p.WidePackPath())) << Utf8(output);
}

TEST(PackFetch, APruneOfFewHalfOrAllSmallFilesTakesThemInOneRequest)
{
    struct Case {
        const char* what;
        std::set<int> needed;
        const char* range;   // the pack request's Range: "-" whole, "," several
    } cases[] = {
        { "a few, far apart: several ranges", { 2, 11, 18 }, "," },
        { "the first half: one range", Range(0, kSmallFiles / 2), "bytes=" },
        { "all: the whole pack", Range(0, kSmallFiles), "-" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Published p;
        ASSERT_TRUE(p.pUpdate);
        p.Prune(c.needed);
        CWorkerLink link;
        CountingObserver observer;
        ASSERT_TRUE(CStagingDownload(link, p.Settings()).Run(*p.pUpdate, observer));
        p.ExpectStaged(c.needed);
        EXPECT_EQ(static_cast<int>(c.needed.size()) + 1, observer.nStaged.load());
        EXPECT_EQ(100, observer.nLastTotalPercent);
        int nPack = 0, nSmall = 0;
        p.CountRequests(nPack, nSmall);
        EXPECT_EQ(1, nPack);
        EXPECT_EQ(0, nSmall) << "no small file fetched alone";
        for (const AccessEntry& entry : p.s.Server().AccessLog()) {
            if (entry.path != "/" + p.PackPath()) continue;
            if (std::string(c.range) == "-") EXPECT_EQ("-", entry.range);
            else EXPECT_NE(std::string::npos, entry.range.find(c.range)) << entry.range;
            if (std::string(c.range) == "bytes=") EXPECT_EQ(std::string::npos, entry.range.find(','));
        }
    }
}

TEST(PackFetch, WhatTheServerMakesOfTheRangesNeverFailsTheDownload)
{
    const std::set<int> kFew = { 2, 11, 18 };
    struct Case {
        const char* what;
        std::string rule;     // for the pack; "CORRUPT" puts the offset of file 11's piece
        int nSmallAlone;      // small files then fetched on their own road
        int nPackRequests;
    } cases[] = {
        { "multipart ranges as asked", "{}", 0, 1 },
        { "several ranges answered with the whole pack (200)", R"({"ignore_multi_ranges": true})", 3, 1 },
        { "every range answered with the whole pack", R"({"ignore_ranges": true})", 3, 1 },
        { "several ranges answered with the first alone", R"({"single_range": true})", 2, 1 },
        { "ranges refused (416)", R"({"range_status": 416})", 3, 1 },
        { "ranges refused (403)", R"({"range_status": 403})", 3, 1 },
        { "one piece with wrong bytes", "CORRUPT", 1, 1 },
        { "the answer breaks once: the rest is asked for again", R"({"drop_after_bytes": 20000, "drop_requests": 1})", 0, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Published p;
        ASSERT_TRUE(p.pUpdate);
        p.Prune(kFew);
        std::string rule = c.rule;
        if (rule == "CORRUPT")
            rule = "{\"corrupt_byte\": " + std::to_string(p.File(Name(11))->m_packPiece.m_nOffset + 5) + "}";
        p.s.Server().WriteRules("{\"" + p.PackPath() + "\": " + rule + "}");
        CWorkerLink link;
        CountingObserver observer;
        ASSERT_TRUE(CStagingDownload(link, p.Settings()).Run(*p.pUpdate, observer));
        p.ExpectStaged(kFew);
        EXPECT_EQ(100, observer.nLastTotalPercent);
        int nPack = 0, nSmall = 0;
        p.CountRequests(nPack, nSmall);
        EXPECT_EQ(c.nPackRequests, nPack);
        EXPECT_EQ(c.nSmallAlone, nSmall);
    }
}

TEST(PackFetch, AStopDuringAMultiRangeAnswerEndsTheRunSoon)
{
    Published p;
    ASSERT_TRUE(p.pUpdate);
    p.Prune({ 1, 9, 17, 22 });
    p.s.Server().WriteRules("{\"" + p.PackPath() + "\": {\"trickle_bytes_per_s\": 4000}}");
    CWorkerLink link;
    CountingObserver observer;
    std::atomic<bool> bProgress{ false };
    observer.onProgress = [&] { bProgress = true; };
    bool bDone = true;
    std::thread worker([&] {
        link.CheckIn();
        bDone = CStagingDownload(link, p.Settings()).Run(*p.pUpdate, observer);
    });
    for (int i = 0; i < 400 && !bProgress; ++i) Sleep(25);
    EXPECT_TRUE(bProgress);
    const DWORD dwStopped = GetTickCount();
    link.Abandon(nullptr);
    worker.join();
    const DWORD dwTook = GetTickCount() - dwStopped;
    EXPECT_FALSE(bDone);
    EXPECT_LT(dwTook, kDownloadStopMilliseconds) << "ended within the bound of a stop";
    int nPack = 0, nSmall = 0;
    p.CountRequests(nPack, nSmall);
    EXPECT_EQ(1, nPack);
    EXPECT_EQ(0, nSmall) << "nothing begun after the stop";
    EXPECT_FALSE(Exists(p.s.InstallPath(L"\\update\\update\\pack-form")));
    EXPECT_FALSE(Exists(p.s.InstallPath(L"\\update\\update\\pack-download")));
    EXPECT_FALSE(Exists(p.s.InstallPath(L"\\update\\large.bin")));
}
