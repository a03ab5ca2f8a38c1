/*
 * Fetches many small files as byte ranges of one pack and stages each under its own target path.
 * Run picks the usable pieces, sorts them, has PlanRequests join them into requests and repeats a
 * round when an answer breaks off. In FetchRequest the received bytes flow from CBodySink, through
 * CMultipartReader if the answer has several parts, to CPieceRouter, which gathers whole pieces,
 * and on to CStager, whose threads check and write them. The staged flags carry the result: a file
 * whose flag stays 0 is left to be fetched on its own. Requests and queued jobs index m_pieces, so
 * it must not change while an answer is being read.
 */
#include "PackFetch.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "DiskReserve.h"
#include "FileDigests.h"
#include "FormDecode.h"
#include "FolderTree.h"
#include "FormFetch.h"
#include "ReceivedFile.h"
#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
    // Characters outside ASCII become '?', so the header parsers get one char for each wide
    // character.
    for (const wchar_t* p = strText.GetString(); *p; ++p) text += *p < 0x80 ? static_cast<char>(*p) : '?';
    return text;
}

// The run's stop forwarded to one transfer's own stop event.
class CStopForward {
public:
    CStopForward(HANDLE hStop, HANDLE hTransferStop) : m_hTransferStop(hTransferStop)
    {
        // The callback gets this object's address, which is why copying is deleted. Without a stop
        // handle, or when registering fails, m_hWait stays null and the destructor has nothing to
        // undo.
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

// Decides whether a file can come out of the pack. pCopy is set only for a piece that is a
// compressed form and must be decoded; for a piece that is the file itself the result is true with
// pCopy null.
bool TakesPackPiece(const UpdateItem& item, const FileForm*& pCopy)
{
    pCopy = nullptr;
    const PackPiece& piece = item.m_packPiece;
    if (!piece.IsListed() || item.IsContainer() || piece.m_nSize > kMaxPackPieceBytes) return false;
    const std::vector<const FileForm*> forms = ChooseForms(item);
    if (piece.m_bCompressed) {
        // The piece must be the very form that ChooseForms puts first, equal in size and digest,
        // so the pack brings the same bytes that fetching this form would.
        if (forms.empty() || forms.front()->m_nKind != FileFormCompressed) return false;
        const FileForm& copy = *forms.front();
        if (copy.m_nSize != piece.m_nSize || copy.m_strSha1.CompareNoCase(piece.m_strSha1) != 0) return false;
        pCopy = &copy;
        return true;
    }
    // A plain piece serves only when no form is chosen, and it must agree with the file's own size
    // and fingerprint.
    return forms.empty() && piece.m_nSize == item.m_nSize && piece.m_strSha1.CompareNoCase(item.m_strFingerprint) == 0;
}

// Turns pieces into spans and spans into requests. The pieces must be sorted by offset and must
// not overlap, as Run leaves them; the gap arithmetic and the piece index ranges of the spans rest
// on that.
std::vector<CPackFetch::Request> CPackFetch::PlanRequests(const std::vector<Piece>& pieces, long long nPackSize)
{
    std::vector<Span> spans;
    long long nCovered = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const long long nLast = pieces[i].nOffset + pieces[i].nSize - 1;
        // For pieces at 0-99 and 150-249 the gap is 150 - 99 - 1 = 50 bytes. If that is within the
        // limit they become the one span 0-249, and nCovered grows by 150, since the gap is
        // transferred too.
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
    // The share is counted in thousandths of the pack. From that point on a single request without
    // ranges replaces the list of spans.
    if (nCovered * 1000 >= nPackSize * kPackWholeShare) {
        Request whole;
        whole.bWhole = true;
        // The one span names all pieces, so the router finds them just as it would in a range.
        whole.spans.push_back({ 0, nPackSize - 1, 0, pieces.size() });
        requests.push_back(whole);
        return requests;
    }
    int nChars = 0;
    for (const Span& span : spans) {
        // The 2 stands for the dash and the comma: 100-249 takes 3 + 3 + 2 = 8 characters.
        const int nSpanChars = static_cast<int>(Number(span.nFirst).GetLength() + Number(span.nLast).GetLength()) + 2;
        // The test for empty makes sure that back() below has a request to return. A span always
        // goes somewhere, even if it alone were over the limit.
        if (requests.empty() || nChars + nSpanChars > kPackMaxRangeChars) {
            requests.emplace_back();
            nChars = 0;
        }
        requests.back().spans.push_back(span);
        nChars += nSpanChars;
    }
    return requests;
}

// Stages whole pieces on a few threads of its own: under Wine each file's
// create, write, close and rename cost a millisecond or more, most of it
// waiting, so several at once keep up with the bytes of one answer. Holds
// at most kQueuedBytes of pieces; without threads it stages on the caller's.
class CPackFetch::CStager {
public:
    CStager(CPackFetch& fetch, std::vector<char>& staged) : m_fetch(fetch), m_staged(staged)
    {
        // The threads start in the constructor's body, when the mutex, the condition and the
        // queue, declared after m_threads, already exist.
        for (int i = 0; i < kThreads; ++i) {
            try {
                // Numbers start at 1 because 0 belongs to the caller's thread. The number goes
                // into the names of the work files, so two threads never write the same one.
                m_threads.emplace_back(&CStager::Loop, this, i + 1);
            } catch (const std::exception&) {
                LogFailure(L"download: pack: starting a thread that stages pieces", L"CreateThread", GetLastError());
                // The threads already started go on alone; with none at all, Hand stages directly.
                break;
            }
        }
    }
    ~CStager() { Finish(); }
    CStager(const CStager&) = delete;
    CStager& operator=(const CStager&) = delete;

    // Takes a whole piece (index into the fetch's pieces) and its bytes.
    void Hand(size_t nPiece, std::string&& bytes)
    {
        if (m_threads.empty()) {
            Stage(0, nPiece, bytes);
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits while the queue is full; a stop empties it soon.
        m_cvChanged.wait(lock, [&] { return m_nQueuedBytes + bytes.size() <= kQueuedBytes || m_queue.empty(); });
        m_nQueuedBytes += bytes.size();
        m_queue.emplace_back(nPiece, std::move(bytes));
        // The same condition wakes both the threads that want work and a Hand that waits for room,
        // so all are woken and each tests its own condition.
        m_cvChanged.notify_all();
    }

    // Every piece handed over staged (or left to its own road).
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bEnding = true;
            m_cvChanged.notify_all();
        }
        // Joining waits for the queue to drain, because Loop ends only when it is empty. Clearing
        // the list afterwards lets the destructor call Finish a second time without effect.
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }

private:
    static const int kThreads = 4;
    static const size_t kQueuedBytes = 16 * 1024 * 1024;

    void Loop(int nThread)
    {
        for (;;) {
            std::pair<size_t, std::string> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cvChanged.wait(lock, [&] { return !m_queue.empty() || m_bEnding; });
                // The ending flag alone does not end a thread: jobs still queued are taken first.
                if (m_queue.empty()) return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Runs without the lock, so that the threads write at the same time and Hand can go on
            // queueing.
            Stage(nThread, job.first, job.second);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Room is given back only now, since the bytes stayed in memory while they were
                // staged.
                m_nQueuedBytes -= job.second.size();
                m_cvChanged.notify_all();
            }
        }
    }

    CString WorkPath(const wchar_t* pszName, int nThread) const
    {
        CString strPath;
        strPath.Format(L"%s\\%s-%d", m_fetch.m_strWorkFolder.GetString(), pszName, nThread);
        return strPath;
    }

    // Takes one piece to its target or gives it up. Exceptions are caught inside, because one that
    // left a thread's function would end the process.
    void Stage(int nThread, size_t nPiece, const std::string& bytes)
    {
        const Piece& piece = m_fetch.m_pieces[nPiece];
        IHost& host = m_fetch.m_host;
        if (host.IsStopped()) return;   // nothing is staged after a stop
        const CString strResult = WorkPath(L"pack-download", nThread);
        const CString strForm = WorkPath(L"pack-form", nThread);
        CString strProblem, strTarget;
        bool bStaged = false;
        try {
            // When the host names no target, strProblem stays empty and the piece is given up
            // without a log line.
            bStaged = host.PieceTarget(piece.nFile, strTarget) &&
                      CheckAndStage(piece, bytes, strForm, strResult, strTarget, strProblem);
            if (bStaged) host.PieceStaged(piece.nFile);
        } catch (const std::exception& e) {
            strProblem = L"could not be staged: " + ExceptionTextForLog(e.what());
        }
        if (bStaged) {
            // The threads write without a lock: each piece has its own element, and chars, unlike
            // the bits of a vector<bool>, are separate objects. The flags are read after Finish
            // has joined the threads.
            m_staged[piece.nFile] = 1;
        } else {
            // Fetched again on its own road, which the total plans already.
            host.AddToTotal(static_cast<long long>(bytes.size()));
            if (!strProblem.IsEmpty())
                LogLine(L"download: " + piece.pItem->m_strPath + L": its piece of the pack " + strProblem +
                        L"; the file is fetched on its own");
            // What a failed write, decoding or check may have left goes away, so the work folder
            // keeps no half result.
            DeleteFileW(strResult);
        }
        if (piece.pCopy) DeleteFileW(strForm);
    }

    bool ClaimDisk(unsigned long long nBytes, CString& strProblem)
    {
        CDiskReserve* pReserve = m_fetch.m_host.Reserve();
        if (!pReserve || pReserve->Claim(nBytes)) return true;
        strProblem = L"would take the disk's reserve";
        return false;
    }

    // Writes the bytes to strPath; with strTarget, renames the file there
    // before it is closed (the rename needs no second open of it).
    bool WriteBytes(const CString& strPath, const std::string& bytes, const CString& strTarget, CString& strProblem)
    {
        if (!ClaimDisk(bytes.size(), strProblem)) return false;
        CClaimedWrite claim(m_fetch.m_host.Reserve(), bytes.size());
        // Renaming through the open handle needs the DELETE right, so it is asked for only when
        // there is a target.
        const DWORD dwAccess = GENERIC_WRITE | (strTarget.IsEmpty() ? 0 : DELETE);
        CHandle hFile(CreateFileW(strPath, dwAccess, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!hFile) {
            LogFailure(L"download: pack: writing " + strPath, L"CreateFileW", GetLastError());
            strProblem = L"could not be written";
            return false;
        }
        DWORD dwWritten = 0;
        // A short write counts as a failure too, even when WriteFile reports success.
        if (!WriteFile(hFile.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr) ||
            dwWritten != bytes.size()) {
            LogFailure(L"download: pack: writing " + strPath, L"WriteFile", GetLastError());
            strProblem = L"could not be written";
            return false;
        }
        if (strTarget.IsEmpty() || RenameOpenFile(hFile.Get(), strTarget)) return true;
        // The file was opened without sharing, so it must be closed before MoveFileExW can open it
        // by its path.
        hFile.Close();
        return MoveToTarget(strPath, strTarget, strProblem);
    }

    static bool RenameOpenFile(HANDLE hFile, const CString& strTarget)
    {
        const size_t nNameBytes = static_cast<size_t>(strTarget.GetLength()) * sizeof(wchar_t);
        // The structure ends in the first character of the name, so its size plus the name's bytes
        // leaves room for a final null, which the zero-filled vector provides.
        std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + nNameBytes);
        auto* pInfo = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        pInfo->ReplaceIfExists = TRUE;
        pInfo->RootDirectory = nullptr;
        // The length is in bytes and leaves out the null: a name of 20 characters gives 40.
        pInfo->FileNameLength = static_cast<DWORD>(nNameBytes);
        memcpy(pInfo->FileName, strTarget.GetString(), nNameBytes);
        // The second try is for a folder that was just made; another error ends the loop at once
        // and leaves the caller to move the file by path.
        for (int nTry = 0; nTry < 2; ++nTry) {
            if (SetFileInformationByHandle(hFile, FileRenameInfo, pInfo, static_cast<DWORD>(buffer.size()))) return true;
            // Thousands of pieces share a few folders: each is made once,
            // when the first file for it finds it missing.
            if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
            CreateFolderForFile(strTarget);
        }
        return false;
    }

    static bool MoveToTarget(const CString& strPath, const CString& strTarget, CString& strProblem)
    {
        if (MoveFileExW(strPath, strTarget, MOVEFILE_REPLACE_EXISTING)) return true;
        if (GetLastError() == ERROR_PATH_NOT_FOUND) {
            // Needed here as well, since a decoded result comes this way without having gone
            // through RenameOpenFile.
            CreateFolderForFile(strTarget);
            if (MoveFileExW(strPath, strTarget, MOVEFILE_REPLACE_EXISTING)) return true;
        }
        LogFailure(L"download: staging " + strTarget, L"MoveFileExW", GetLastError());
        strProblem = L"could not be staged";
        return false;
    }

    // The piece meets the check of its form, or of the file, as if fetched
    // alone, before the checked file goes to strTarget.
    bool CheckAndStage(const Piece& piece, const std::string& bytes, const CString& strForm, const CString& strResult,
                       const CString& strTarget, CString& strProblem)
    {
        const UpdateItem& item = *piece.pItem;
        CFileDigests digests;
        // SHA-256 is worked out only if the piece is the file itself and the list gives one. For a
        // compressed piece it concerns the decoded contents, and DecodeCompressedCopy is asked for
        // it below.
        if (!piece.pCopy && !item.m_strSha256.IsEmpty()) digests.ComputeSha256();
        digests.Update(bytes.data(), bytes.size());
        ReceivedDigests received;
        received.strFingerprint = digests.FingerprintText();
        received.strSha256 = digests.Sha256Text();
        if (!piece.pCopy) {
            // The digests come from the bytes in memory, so a piece that does not match is turned
            // away before WriteBytes creates a file.
            if (!HasListedContents(item, strResult, received)) {
                strProblem = L"arrived with other bytes than listed";
                return false;
            }
            return WriteBytes(strResult, bytes, strTarget, strProblem);
        }
        const FileForm& copy = *piece.pCopy;
        // The compressed bytes are compared with the list before they reach the decoder.
        if (static_cast<long long>(bytes.size()) != copy.m_nSize || received.strFingerprint.CompareNoCase(copy.m_strSha1) != 0) {
            strProblem = L"arrived with other bytes than listed";
            return false;
        }
        // An empty target leaves the file under its work name, where the decoder reads it.
        if (!WriteBytes(strForm, bytes, CString(), strProblem)) return false;
        const unsigned long long nDecoded = static_cast<unsigned long long>(copy.m_nDecodedSize);
        // The decoded file lies on the disk beside the compressed one, so its size is claimed
        // separately.
        if (!ClaimDisk(nDecoded, strProblem)) {
            strProblem += L" once decoded";
            return false;
        }
        ReceivedDigests decoded;
        CString strDecoding;
        IHost& host = m_fetch.m_host;
        const bool bDecoded = DecodeCompressedCopy(strForm, strResult, copy.m_nDecodedSize, !item.m_strSha256.IsEmpty(),
                                                   decoded, strDecoding, [&host] { return host.IsStopped(); });
        // Settled before the result is looked at, so a decoding that failed does not keep its
        // claim.
        if (CDiskReserve* pReserve = host.Reserve()) pReserve->Settle(nDecoded);
        if (!bDecoded) {
            strProblem = L"could not be decoded: " + strDecoding;
            return false;
        }
        if (!HasListedContents(item, strResult, decoded)) {
            strProblem = L"decodes to other contents than listed";
            return false;
        }
        return MoveToTarget(strResult, strTarget, strProblem);
    }

    CPackFetch& m_fetch;
    std::vector<char>& m_staged;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_cvChanged;
    std::deque<std::pair<size_t, std::string>> m_queue;
    size_t m_nQueuedBytes = 0;
    bool m_bEnding = false;
};

// Hands the bytes of one stretch of the pack to the pieces inside it, each
// gathered whole and handed to the stager once its last byte came.
class CPackFetch::CPieceRouter {
public:
    CPieceRouter(CPackFetch& fetch, CStager& stager) : m_fetch(fetch), m_stager(stager) {}
    ~CPieceRouter() { Abandon(); }

    // The stretch from nFirst on, holding the pieces listed (by offset).
    void Begin(long long nFirst, std::vector<size_t> pieces)
    {
        // Drops a piece left unfinished by the previous stretch, so that its bytes are not joined
        // to those of the new one.
        Abandon();
        m_nAt = nFirst;
        m_pieces = std::move(pieces);
        m_nNext = 0;
    }

    // m_nAt is the offset in the pack of the byte at pData. Take a piece at 100 of 50 bytes in a
    // stretch from 80: a first block of 40 skips 20 and gathers 20, and a second of 40 gathers the
    // other 30, hands the piece over and leaves 10 to the gap or the next piece. False means the
    // run was stopped.
    bool Feed(const uint8_t* pData, size_t nSize)
    {
        while (nSize > 0) {
            if (m_fetch.m_host.IsStopped()) return false;
            if (m_nNext >= m_pieces.size()) return true;   // the rest is a gap
            const size_t nPiece = m_pieces[m_nNext];
            const Piece& piece = m_fetch.m_pieces[nPiece];
            if (m_nAt < piece.nOffset) {
                const size_t nSkip = static_cast<size_t>(std::min<long long>(piece.nOffset - m_nAt, nSize));
                pData += nSkip;
                nSize -= nSkip;
                m_nAt += nSkip;
                continue;
            }
            const long long nPieceEnd = piece.nOffset + piece.nSize;
            if (m_nAt >= nPieceEnd) {   // begun before this stretch: not whole here
                ++m_nNext;
                continue;
            }
            if (m_nAt > piece.nOffset && m_bytes.empty()) {   // the stretch begins inside it
                const size_t nSkip = static_cast<size_t>(std::min<long long>(nPieceEnd - m_nAt, nSize));
                pData += nSkip;
                nSize -= nSkip;
                m_nAt += nSkip;
                if (m_nAt == nPieceEnd) ++m_nNext;
                continue;
            }
            const size_t nTake = static_cast<size_t>(std::min<long long>(nPieceEnd - m_nAt, nSize));
            // An empty m_bytes means that no piece is in progress. At least one byte is appended
            // below, so PieceStarted is called once for each gathering of a piece.
            if (m_bytes.empty()) {
                m_bytes.reserve(static_cast<size_t>(piece.nSize));
                m_fetch.m_host.PieceStarted(piece.nFile);
            }
            m_bytes.append(reinterpret_cast<const char*>(pData), nTake);
            m_fetch.m_host.PieceBytes(piece.nFile, static_cast<long long>(nTake), static_cast<long long>(m_bytes.size()),
                                      piece.nSize);
            pData += nTake;
            nSize -= nTake;
            m_nAt += nTake;
            if (m_nAt == nPieceEnd) {
                m_stager.Hand(nPiece, std::move(m_bytes));
                // A moved-from string has no promised contents, and the tests on m_bytes.empty()
                // need it to be truly empty.
                m_bytes = std::string();
                ++m_nNext;
            }
        }
        return true;
    }

    // The stretch ended; a piece begun and not finished is dropped, and
    // what it reported counts again on its own road.
    void Abandon()
    {
        // The size of m_bytes is exactly what PieceBytes has reported for this piece, so the total
        // grows by the bytes that will come twice.
        if (!m_bytes.empty()) m_fetch.m_host.AddToTotal(static_cast<long long>(m_bytes.size()));
        m_bytes = std::string();
        m_pieces.clear();
        m_nNext = 0;
    }

private:
    CPackFetch& m_fetch;
    CStager& m_stager;
    std::vector<size_t> m_pieces;
    size_t m_nNext = 0;
    long long m_nAt = 0;
    std::string m_bytes;   // of the piece in progress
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
        // The spans keep the order of the request, so the index that BeginPart receives fits
        // m_request.spans too.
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
                // Both ends count: in a stretch 0-999 a piece at 950 of 50 bytes ends at 999 and
                // is taken, while one of 51 is left out and stays unstaged.
                if (piece.nOffset >= nFirst && piece.nOffset + piece.nSize - 1 <= nLast) inside.push_back(i);
            }
        }
        m_router.Begin(nFirst, std::move(inside));
    }

    bool Take(const BYTE* pData, UINT nSize) override
    {
        // Without a reader the body is one stretch and its bytes go to the router as they are.
        if (!m_pReader) return m_router.Feed(pData, nSize);
        if (m_pReader->Feed(pData, nSize)) return true;
        const std::string& problem = m_pReader->Problem();
        m_strProblem = CString(std::wstring(problem.begin(), problem.end()).c_str());
        return false;
    }

    bool IsMultipart() const { return m_pReader != nullptr; }
    // A single stretch carries no closing mark, so whether it came whole is for ReceiveToSink to
    // tell.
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
        // A piece that came whole has already been handed over and is not affected.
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
    // A plain callback has no object of its own; FetchRequest passes this as the context.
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
        // The first usable piece sets the pack and its size; pieces that name another are passed
        // over and keep their flag at 0.
        if (m_strPack.IsEmpty()) {
            m_strPack = piece.m_strPack;
            m_nPackSize = piece.m_nPackSize;
        }
        if (piece.m_strPack != m_strPack || piece.m_nPackSize != m_nPackSize) continue;
        m_pieces.push_back({ i, files[i], pCopy, piece.m_nOffset, piece.m_nSize });
    }
    // One piece is as fast on its own road.
    if (m_pieces.size() < 2) return;
    // PlanRequests, the overlap test below and the router all rely on this order.
    std::sort(m_pieces.begin(), m_pieces.end(), [](const Piece& a, const Piece& b) { return a.nOffset < b.nOffset; });
    std::vector<Piece> apart;
    for (const Piece& piece : m_pieces) {
        // Of two pieces that overlap, the one that comes first in the order stays: after 0-99 one
        // at 50-149 is dropped, as is a second at 0-99. The dropped file is left to its own fetch.
        if (apart.empty() || piece.nOffset >= apart.back().nOffset + apart.back().nSize) apart.push_back(piece);
    }
    m_pieces.swap(apart);

    std::vector<Piece> all = m_pieces;
    // One first round and up to kBrokenRetries more, three in all.
    for (int nRound = 0; nRound <= kBrokenRetries; ++nRound) {
        // What is still to come, asked for anew after an answer that broke.
        std::vector<Piece> left;
        for (const Piece& piece : all) {
            // This holds for each piece not staged, so in a repeated round one that failed its
            // check is asked for again as well.
            if (!staged[piece.nFile]) left.push_back(piece);
        }
        if (left.empty()) break;
        // The swap comes before the planning, because the requests hold indexes into m_pieces as
        // it stands now.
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
            // The remaining requests are still made; what the broken one lacked waits for the next
            // round.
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
    // Declared after the downloader, so it is destroyed first, while the event it may still set
    // exists.
    CStopForward forward(m_hStop, downloader.GetStopEvent());
    // Two spans give "Range: bytes=0-99,200-299". A request for the whole pack sends no such
    // header.
    const CString strHeaders = request.bWhole ? CString() : L"Range: bytes=" + strRanges + L"\r\n";
    if (!downloader.OpenWithHeaders(strURL, strHeaders)) {
        downloader.Close();
        if (m_host.IsStopped()) return Stopped;
        LogLine(L"download: pack: " + downloader.GetOpenFailure() + L"; its files are fetched one request each");
        return GiveUp;
    }
    const DWORD dwStatus = downloader.GetStatusCode();
    // The order of these three matters on the early returns: they are destroyed in reverse, the
    // router before the stager it refers to, and the stager joins its threads last.
    CStager stager(*this, staged);
    CPieceRouter router(*this, stager);
    CBodySink sink(*this, router, request);
    const unsigned long long nPackSize = static_cast<unsigned long long>(m_nPackSize);
    CString strValue;
    bool bNarrowed = false;
    // A partial answer to a request that named no range is not accepted and falls to the last
    // branch.
    if (dwStatus == HTTP_STATUS_PARTIAL_CONTENT && !request.bWhole) {
        std::string boundary;
        uint64_t nFirst = 0, nLast = 0, nTotal = 0;
        if (downloader.QueryResponseHeader(HTTP_QUERY_CONTENT_TYPE, strValue) &&
            ReadByteRangesBoundary(Narrow(strValue), boundary)) {
            sink.ReadParts(boundary);
            // Sets a ceiling, not an expected length: for two spans of 1000 bytes it is 2000 + 2 *
            // 8192 + 65536 = 83920.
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
    // Read before Close, while the downloader still holds the outcome of this transfer.
    const CHttpDownloader::Failure failure = downloader.GetFailure();
    downloader.Close();
    // The router is emptied first and the stager finished after it, so the staged flags are final
    // when Run looks at them to plan another round.
    router.Abandon();
    stager.Finish();
    // A stop is tested first, because it also makes the sink refuse bytes and would otherwise look
    // like a faulty answer.
    if (m_host.IsStopped() || failure == CHttpDownloader::FailStopped) return Stopped;
    if (bReceived && sink.IsComplete()) {
        if (bNarrowed) {
            LogLine(L"download: pack: the server answered one range of several; the files outside it are fetched one "
                    L"request each");
            // Pieces already staged from that one range keep their flags; giving up only ends
            // further requests to the pack.
            return GiveUp;
        }
        return Served;
    }
    if (failure == CHttpDownloader::FailBroken) {
        LogLine(L"download: pack: the answer broke off; what it had not brought is asked for again");
        return Broken;
    }
    CString strWhy = sink.Problem();
    // The sink has a reason only when the multipart reader refused the body; otherwise the two
    // texts tell a body without its closing delimiter from a transfer that failed.
    if (strWhy.IsEmpty()) strWhy = bReceived ? CString(L"the answer ended before its last part") : CString(L"the answer was not received whole");
    LogLine(L"download: pack: " + strWhy + L"; the files it did not bring are fetched one request each");
    return GiveUp;
}
