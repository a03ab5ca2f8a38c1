#include "PackFetch.h"
#include "AfxFile.h"
#include "DiagnosticLog.h"
#include "DiskReserve.h"
#include "FileBytes.h"
#include "FileDigests.h"
#include "FormDecode.h"
#include "FormFetch.h"
#include "ReceivedFile.h"
#include <algorithm>
#include <functional>
#include <memory>

namespace {
// Beside the ranges asked, an answer holds each part's delimiter and
// headers and a little more.
const unsigned long long kPartOverheadBytes = 8 * 1024;
const unsigned long long kAnswerOverheadBytes = 64 * 1024;
// An answer that broke is asked for again, for what it had not brought, this often.
const int kBrokenRetries = 2;

CString Number(long long n)
{
    CString strNumber;
    strNumber.Format(L"%I64d", n);
    return strNumber;
}

std::string Narrow(const CString& strText)
{
    std::string text;
    for (const wchar_t* p = strText.GetString(); *p; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '?';
    return text;
}

// The run's stop forwarded to one transfer's own stop event.
class CStopForward {
public:
    CStopForward(HANDLE hStop, HANDLE hTransferStop) : m_hTransferStop(hTransferStop)
    {
        if (hStop && !RegisterWaitForSingleObject(&m_hWait, hStop, &CStopForward::OnStop, this, INFINITE,
                                                  WT_EXECUTEONLYONCE)) {
            LogFailure(L"download: pack: watching the stop", L"RegisterWaitForSingleObject", GetLastError());
            m_hWait = nullptr;
        }
    }
    ~CStopForward()
    {
        // Waits for a callback that runs, so that it never outlives the transfer.
        if (m_hWait) UnregisterWaitEx(m_hWait, INVALID_HANDLE_VALUE);
    }
    CStopForward(const CStopForward&) = delete;
    CStopForward& operator=(const CStopForward&) = delete;

private:
    static void CALLBACK OnStop(PVOID pContext, BOOLEAN)
    {
        SetEvent(static_cast<CStopForward*>(pContext)->m_hTransferStop);
    }

    HANDLE m_hTransferStop;
    HANDLE m_hWait = nullptr;
};
}

bool TakesPackPiece(const UpdateItem& item, const FileForm*& pCopy)
{
    pCopy = nullptr;
    const PackPiece& piece = item.m_packPiece;
    if (!piece.IsListed() || item.IsContainer()) return false;
    const std::vector<const FileForm*> forms = ChooseForms(item);
    if (piece.m_bCompressed) {
        if (forms.empty() || forms.front()->m_nKind != FileFormCompressed) return false;
        const FileForm& copy = *forms.front();
        if (copy.m_nSize != piece.m_nSize || copy.m_strSha1.CompareNoCase(piece.m_strSha1) != 0) return false;
        pCopy = &copy;
        return true;
    }
    return forms.empty() && piece.m_nSize == item.m_nSize && piece.m_strSha1.CompareNoCase(item.m_strFingerprint) == 0;
}

std::vector<CPackFetch::Request> CPackFetch::PlanRequests(const std::vector<Piece>& pieces, long long nPackSize)
{
    std::vector<Span> spans;
    long long nCovered = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const long long nLast = pieces[i].nOffset + pieces[i].nSize - 1;
        if (!spans.empty() && pieces[i].nOffset - spans.back().nLast - 1 <= kPackMergeGapBytes) {
            nCovered += nLast - spans.back().nLast;
            spans.back().nLast = nLast;
            spans.back().nEndPiece = i + 1;
            continue;
        }
        spans.push_back({ pieces[i].nOffset, nLast, i, i + 1 });
        nCovered += pieces[i].nSize;
    }
    std::vector<Request> requests;
    if (spans.empty()) return requests;
    if (nCovered * 1000 >= nPackSize * kPackWholeShare) {
        Request whole;
        whole.bWhole = true;
        whole.spans.push_back({ 0, nPackSize - 1, 0, pieces.size() });
        requests.push_back(whole);
        return requests;
    }
    int nChars = 0;
    for (const Span& span : spans) {
        const int nSpanChars = static_cast<int>(Number(span.nFirst).GetLength() + Number(span.nLast).GetLength()) + 2;
        if (requests.empty() || nChars + nSpanChars > kPackMaxRangeChars) {
            requests.emplace_back();
            nChars = 0;
        }
        requests.back().spans.push_back(span);
        nChars += nSpanChars;
    }
    return requests;
}

// Hands the bytes of one stretch of the pack to the pieces inside it, each
// written to the work folder, checked and staged once its last byte came.
class CPackFetch::CPieceRouter {
public:
    CPieceRouter(CPackFetch& fetch, std::vector<char>& staged) : m_fetch(fetch), m_staged(staged) {}
    ~CPieceRouter() { Abandon(); }

    // The stretch [nFirst, nLast] of the pack, holding the pieces listed (by offset).
    void Begin(long long nFirst, std::vector<size_t> pieces)
    {
        Abandon();
        m_nAt = nFirst;
        m_pieces = std::move(pieces);
        m_nNext = 0;
        m_nOpenedFor = kNone;
    }

    bool Feed(const uint8_t* pData, size_t nSize)
    {
        while (nSize > 0) {
            if (m_fetch.m_host.IsStopped()) return false;
            if (m_nNext >= m_pieces.size()) return true;   // the rest is a gap
            const Piece& piece = m_fetch.m_pieces[m_pieces[m_nNext]];
            if (m_nAt < piece.nOffset) {
                const size_t nSkip = static_cast<size_t>(std::min<long long>(piece.nOffset - m_nAt, nSize));
                pData += nSkip;
                nSize -= nSkip;
                m_nAt += nSkip;
                continue;
            }
            const long long nPieceEnd = piece.nOffset + piece.nSize;
            if (m_nAt >= nPieceEnd) {   // a piece that overlaps the one before
                ++m_nNext;
                continue;
            }
            const size_t nTake = static_cast<size_t>(std::min<long long>(nPieceEnd - m_nAt, nSize));
            if (m_nOpenedFor != m_nNext) {
                m_nOpenedFor = m_nNext;
                OpenPiece(piece);
            }
            if (m_pFile && !m_bPieceFailed) WriteToPiece(piece, pData, nTake);
            pData += nTake;
            nSize -= nTake;
            m_nAt += nTake;
            if (m_nAt == nPieceEnd) {
                FinishPiece(piece);
                ++m_nNext;
            }
        }
        return true;
    }

    // The stretch ended; a piece begun and not finished is dropped.
    void Abandon()
    {
        ClosePiece();
        m_pieces.clear();
        m_nNext = 0;
        m_nOpenedFor = kNone;
    }

private:
    CString PiecePath(const Piece& piece) const
    {
        return m_fetch.m_strWorkFolder + (piece.pCopy ? L"\\pack-form" : L"\\pack-download");
    }
    CString ResultPath() const { return m_fetch.m_strWorkFolder + L"\\pack-download"; }

    bool OpenPiece(const Piece& piece)
    {
        m_bPieceFailed = true;
        m_nWritten = 0;
        m_pDigests.reset(new CFileDigests);
        if (!piece.pCopy && !piece.pItem->m_strSha256.IsEmpty()) m_pDigests->ComputeSha256();
        m_pFile.reset(new CFile);
        if (!m_pFile->Open(PiecePath(piece), CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) {
            LogFailure(L"download: pack: writing " + PiecePath(piece), L"CreateFileW", GetLastError());
            m_pFile.reset();
            return false;
        }
        m_bPieceFailed = false;
        m_fetch.m_host.PieceStarted(piece.nFile);
        return true;
    }

    void WriteToPiece(const Piece& piece, const uint8_t* pData, size_t nSize)
    {
        CDiskReserve* pReserve = m_fetch.m_host.Reserve();
        if (pReserve && !pReserve->Claim(nSize)) {
            LogLine(L"download: pack: " + piece.pItem->m_strPath + L" would take the disk's reserve");
            m_bPieceFailed = true;
            return;
        }
        try {
            m_pFile->Write(pData, static_cast<UINT>(nSize));
        } catch (const CFileException&) {
            LogFailure(L"download: pack: writing " + PiecePath(piece), L"WriteFile", GetLastError());
            m_bPieceFailed = true;
            return;
        }
        m_pDigests->Update(pData, nSize);
        m_nWritten += static_cast<long long>(nSize);
        m_fetch.m_host.PieceBytes(piece.nFile, static_cast<long long>(nSize), m_nWritten, piece.nSize);
    }

    // The progress counts the pieces (not what lies between them); a piece
    // that does not serve is fetched again on its own road, which the total
    // plans already, so what it reported counts beside.
    void GiveBackPiece() { m_fetch.m_host.AddToTotal(m_nWritten); }

    // What a piece left in the work folder, once it served or failed: a
    // compressed copy's received form, and the result unless it was staged.
    void RemovePieceFiles(const Piece& piece, bool bStaged)
    {
        if (piece.pCopy) DeleteFileW(m_fetch.m_strWorkFolder + L"\\pack-form");
        if (!bStaged) DeleteFileW(ResultPath());
    }

    void ClosePiece()
    {
        if (!m_pFile) return;
        m_pFile->Close();
        m_pFile.reset();
        GiveBackPiece();
        if (m_nOpenedFor < m_pieces.size()) RemovePieceFiles(m_fetch.m_pieces[m_pieces[m_nOpenedFor]], false);
    }

    void FinishPiece(const Piece& piece)
    {
        if (!m_pFile) return;
        m_pFile->Close();
        m_pFile.reset();
        CString strProblem;
        const bool bStaged =
            !m_bPieceFailed && CheckPiece(piece, strProblem) && m_fetch.m_host.StagePiece(piece.nFile, ResultPath());
        if (bStaged) {
            m_staged[piece.nFile] = 1;
        } else {
            GiveBackPiece();
            if (!strProblem.IsEmpty())
                LogLine(L"download: " + piece.pItem->m_strPath + L": its piece of the pack " + strProblem +
                        L"; the file is fetched on its own");
        }
        RemovePieceFiles(piece, bStaged);
    }

    // The piece meets the check of its form, or of the file, as if fetched alone.
    bool CheckPiece(const Piece& piece, CString& strProblem)
    {
        const UpdateItem& item = *piece.pItem;
        ReceivedDigests digests;
        digests.strFingerprint = m_pDigests->FingerprintText();
        digests.strSha256 = m_pDigests->Sha256Text();
        if (!piece.pCopy) {
            if (HasListedContents(item, ResultPath(), digests)) return true;
            strProblem = L"arrived with other bytes than listed";
            return false;
        }
        const FileForm& copy = *piece.pCopy;
        if (m_nWritten != copy.m_nSize || digests.strFingerprint.CompareNoCase(copy.m_strSha1) != 0) {
            strProblem = L"arrived with other bytes than listed";
            return false;
        }
        CDiskReserve* pReserve = m_fetch.m_host.Reserve();
        const unsigned long long nDecoded = static_cast<unsigned long long>(copy.m_nDecodedSize);
        if (pReserve && !pReserve->Claim(nDecoded)) {
            strProblem = L"would take the disk's reserve once decoded";
            return false;
        }
        ReceivedDigests decoded;
        CString strDecoding;
        IHost& host = m_fetch.m_host;
        const bool bDecoded = DecodeCompressedCopy(PiecePath(piece), ResultPath(), copy.m_nDecodedSize,
                                                   !item.m_strSha256.IsEmpty(), decoded, strDecoding,
                                                   [&host] { return host.IsStopped(); });
        if (pReserve) pReserve->Settle(nDecoded);
        if (!bDecoded) {
            strProblem = L"could not be decoded: " + strDecoding;
            return false;
        }
        if (!HasListedContents(item, ResultPath(), decoded)) {
            strProblem = L"decodes to other contents than listed";
            return false;
        }
        return true;
    }

    CPackFetch& m_fetch;
    std::vector<char>& m_staged;
    static const size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> m_pieces;
    size_t m_nNext = 0;
    size_t m_nOpenedFor = kNone;   // the piece whose file was opened (or tried)
    long long m_nAt = 0;
    std::unique_ptr<CFile> m_pFile;
    std::unique_ptr<CFileDigests> m_pDigests;
    long long m_nWritten = 0;
    bool m_bPieceFailed = false;
};

// An answer's body: the parts of a multipart answer, or one stretch of the
// pack (a single range, or the whole of it).
class CPackFetch::CBodySink : public CHttpDownloader::IBodySink, private CMultipartReader::IParts {
public:
    CBodySink(CPackFetch& fetch, CPieceRouter& router, const Request& request)
        : m_fetch(fetch), m_router(router), m_request(request)
    {
    }

    void ReadParts(const std::string& boundary)
    {
        std::vector<ByteSpan> spans;
        for (const Span& span : m_request.spans)
            spans.push_back({ static_cast<uint64_t>(span.nFirst), static_cast<uint64_t>(span.nLast) });
        m_pReader.reset(new CMultipartReader(boundary, spans, static_cast<uint64_t>(m_fetch.m_nPackSize), *this));
    }

    // One stretch: the pieces of the request that lie wholly inside it.
    void ReadStretch(long long nFirst, long long nLast)
    {
        std::vector<size_t> inside;
        for (const Span& span : m_request.spans) {
            for (size_t i = span.nFirstPiece; i < span.nEndPiece; ++i) {
                const Piece& piece = m_fetch.m_pieces[i];
                if (piece.nOffset >= nFirst && piece.nOffset + piece.nSize - 1 <= nLast) inside.push_back(i);
            }
        }
        m_router.Begin(nFirst, std::move(inside));
    }

    bool Take(const BYTE* pData, UINT nSize) override
    {
        if (!m_pReader) return m_router.Feed(pData, nSize);
        if (m_pReader->Feed(pData, nSize)) return true;
        const std::string& problem = m_pReader->Problem();
        m_strProblem = CString(std::wstring(problem.begin(), problem.end()).c_str());
        return false;
    }

    bool IsMultipart() const { return m_pReader != nullptr; }
    bool IsComplete() const { return !m_pReader || m_pReader->IsComplete(); }
    CString Problem() const { return m_strProblem; }

private:
    bool BeginPart(size_t nSpan) override
    {
        const Span& span = m_request.spans[nSpan];
        std::vector<size_t> pieces;
        for (size_t i = span.nFirstPiece; i < span.nEndPiece; ++i) pieces.push_back(i);
        m_router.Begin(span.nFirst, std::move(pieces));
        return true;
    }
    bool PartBytes(const uint8_t* pData, size_t nSize) override { return m_router.Feed(pData, nSize); }
    bool EndPart() override
    {
        m_router.Abandon();
        return true;
    }

    CPackFetch& m_fetch;
    CPieceRouter& m_router;
    const Request& m_request;
    std::unique_ptr<CMultipartReader> m_pReader;
    CString m_strProblem;
};

CPackFetch::CPackFetch(IHost& host, const CString& strBaseURL, const CString& strWorkFolder)
    : m_host(host), m_strBaseURL(strBaseURL), m_strWorkFolder(strWorkFolder)
{
}

bool CPackFetch::OnCredentials(HINTERNET hRequest, void* pContext)
{
    return static_cast<CPackFetch*>(pContext)->m_host.AskCredentials(hRequest);
}

void CPackFetch::Run(const std::vector<const UpdateItem*>& files, HANDLE hStop, std::vector<char>& staged)
{
    staged.assign(files.size(), 0);
    m_hStop = hStop;
    m_pieces.clear();
    m_nRequests = 0;
    // The pieces of one pack (the list names one), none overlapping another.
    for (size_t i = 0; i < files.size(); ++i) {
        const FileForm* pCopy = nullptr;
        if (!TakesPackPiece(*files[i], pCopy)) continue;
        const PackPiece& piece = files[i]->m_packPiece;
        if (m_strPack.IsEmpty()) {
            m_strPack = piece.m_strPack;
            m_nPackSize = piece.m_nPackSize;
        }
        if (piece.m_strPack != m_strPack || piece.m_nPackSize != m_nPackSize) continue;
        m_pieces.push_back({ i, files[i], pCopy, piece.m_nOffset, piece.m_nSize });
    }
    // One piece is as fast on its own road.
    if (m_pieces.size() < 2) return;
    std::sort(m_pieces.begin(), m_pieces.end(), [](const Piece& a, const Piece& b) { return a.nOffset < b.nOffset; });
    std::vector<Piece> apart;
    for (const Piece& piece : m_pieces) {
        if (apart.empty() || piece.nOffset >= apart.back().nOffset + apart.back().nSize) apart.push_back(piece);
    }
    m_pieces.swap(apart);

    std::vector<Piece> all = m_pieces;
    for (int nRound = 0; nRound <= kBrokenRetries; ++nRound) {
        // What is still to come, asked for anew after an answer that broke.
        std::vector<Piece> left;
        for (const Piece& piece : all) {
            if (!staged[piece.nFile]) left.push_back(piece);
        }
        if (left.empty()) break;
        m_pieces.swap(left);
        const std::vector<Request> requests = PlanRequests(m_pieces, m_nPackSize);
        long long nPlanned = 0;
        for (const Request& request : requests) {
            for (const Span& span : request.spans) nPlanned += span.nLast - span.nFirst + 1;
        }
        CString strLine;
        strLine.Format(L"download: pack: %u files in %u request(s), %I64d bytes", static_cast<unsigned>(m_pieces.size()),
                       static_cast<unsigned>(requests.size()), nPlanned);
        LogLine(strLine);
        bool bBroken = false;
        for (const Request& request : requests) {
            if (m_host.IsStopped()) return;
            const Outcome outcome = FetchRequest(request, staged);
            if (outcome == Stopped) return;
            if (outcome == GiveUp) return;
            if (outcome == Broken) bBroken = true;
        }
        if (!bBroken) break;
    }
}

CPackFetch::Outcome CPackFetch::FetchRequest(const Request& request, std::vector<char>& staged)
{
    ++m_nRequests;
    const CString strURL = m_strBaseURL + GetPackUrlPath(m_strPack);
    unsigned long long nAsked = 0;
    CString strRanges;
    for (const Span& span : request.spans) {
        nAsked += static_cast<unsigned long long>(span.nLast - span.nFirst + 1);
        if (!strRanges.IsEmpty()) strRanges += L",";
        strRanges += Number(span.nFirst) + L"-" + Number(span.nLast);
    }
    CHttpDownloader downloader;
    downloader.m_pfnCredentialPrompt = OnCredentials;
    downloader.m_pCredentialContext = this;
    downloader.m_pDiskReserve = m_host.Reserve();
    CStopForward forward(m_hStop, downloader.GetStopEvent());
    const CString strHeaders = request.bWhole ? CString() : L"Range: bytes=" + strRanges + L"\r\n";
    if (!downloader.OpenWithHeaders(strURL, strHeaders)) {
        downloader.Close();
        if (m_host.IsStopped()) return Stopped;
        LogLine(L"download: pack: " + downloader.GetOpenFailure() + L"; its files are fetched one request each");
        return GiveUp;
    }
    const DWORD dwStatus = downloader.GetStatusCode();
    CPieceRouter router(*this, staged);
    CBodySink sink(*this, router, request);
    const unsigned long long nPackSize = static_cast<unsigned long long>(m_nPackSize);
    CString strValue;
    bool bNarrowed = false;
    if (dwStatus == HTTP_STATUS_PARTIAL_CONTENT && !request.bWhole) {
        std::string boundary;
        uint64_t nFirst = 0, nLast = 0, nTotal = 0;
        if (downloader.QueryResponseHeader(HTTP_QUERY_CONTENT_TYPE, strValue) &&
            ReadByteRangesBoundary(Narrow(strValue), boundary)) {
            sink.ReadParts(boundary);
            downloader.m_nMaxLength = nAsked + request.spans.size() * kPartOverheadBytes + kAnswerOverheadBytes;
        } else if (downloader.QueryResponseHeader(HTTP_QUERY_CONTENT_RANGE, strValue) &&
                   ParseByteContentRange(Narrow(strValue), nFirst, nLast, nTotal) && nTotal == nPackSize) {
            // One range where several were asked: what lies inside it serves.
            bNarrowed = request.spans.size() > 1;
            sink.ReadStretch(static_cast<long long>(nFirst), static_cast<long long>(nLast));
            downloader.m_nMaxLength = nLast - nFirst + 1;
        } else {
            downloader.Close();
            LogLine(L"download: pack: the server's partial answer names no range of the pack; its files are fetched "
                    L"one request each");
            return GiveUp;
        }
    } else if (dwStatus == HTTP_STATUS_OK) {
        // The whole pack: read through when it costs little more than the ranges.
        if (!request.bWhole && nPackSize > nAsked * kPackWholeFactor) {
            downloader.Close();
            LogLine(L"download: pack: the server answers ranges with the whole pack (" + Number(m_nPackSize) +
                    L" bytes for " + Number(static_cast<long long>(nAsked)) + L"); its files are fetched one request each");
            return GiveUp;
        }
        if (!request.bWhole) LogLine(L"download: pack: the server answers ranges with the whole pack; it is read through");
        sink.ReadStretch(0, m_nPackSize - 1);
        downloader.m_nMaxLength = nPackSize;
    } else {
        downloader.Close();
        CString strLine;
        strLine.Format(L"download: pack: status %lu is no answer to a range; its files are fetched one request each", dwStatus);
        LogLine(strLine);
        return GiveUp;
    }
    const bool bReceived = downloader.ReceiveToSink(sink);
    const CHttpDownloader::Failure failure = downloader.GetFailure();
    downloader.Close();
    router.Abandon();
    if (m_host.IsStopped() || failure == CHttpDownloader::FailStopped) return Stopped;
    if (bReceived && sink.IsComplete()) {
        if (bNarrowed) {
            LogLine(L"download: pack: the server answered one range of several; the files outside it are fetched one "
                    L"request each");
            return GiveUp;
        }
        return Served;
    }
    if (failure == CHttpDownloader::FailBroken) {
        LogLine(L"download: pack: the answer broke off; what it had not brought is asked for again");
        return Broken;
    }
    CString strWhy = sink.Problem();
    if (strWhy.IsEmpty()) strWhy = bReceived ? CString(L"the answer ended before its last part") : CString(L"the answer was not received whole");
    LogLine(L"download: pack: " + strWhy + L"; the files it did not bring are fetched one request each");
    return GiveUp;
}
