// CPackFetch: the small files of a download fetched as pieces of the
// release's pack (FileForm.h), many in one request: the pieces a run needs
// are asked for as ranges, close ones merged, up to a bound per request, and
// the whole pack when most of it is needed. A "multipart/byteranges" answer
// is read as it arrives (CMultipartReader), each piece checked against its
// item exactly as a file fetched alone is and staged as one. Whatever the
// pack road cannot serve (a server that ignores, narrows or refuses ranges,
// a piece with other bytes, an answer that breaks) is left to each file's
// own road, which the caller runs next: the download does not fail for it.
#pragma once
#include "AfxString.h"
#include "HttpDownloader.h"
#include "MultipartReader.h"
#include "UpdateItem.h"
#include <vector>

class CDiskReserve;

// Pieces closer than this are asked for as one range: the gap costs less
// than a part's header and keeps the ranges few.
const long long kPackMergeGapBytes = 32 * 1024;
// The Range header of one request stays within this many characters, well
// below what servers take in one header line (8 KiB and more).
const int kPackMaxRangeChars = 4000;
// The whole pack is asked for once the ranges needed cover this share of it
// (per thousand); a server that answers ranges with the whole pack is read
// through when the pack is at most this many times what was asked for.
const long long kPackWholeShare = 750;
const long long kPackWholeFactor = 2;
// A piece is gathered whole in memory before it is staged; the pack holds
// files below the large size only, and a list that says otherwise is not
// served by the pack.
const long long kMaxPackPieceBytes = 1024 * 1024;

class CPackFetch {
public:
    // What the download run lends the pack road; called on the run's thread,
    // but for PieceTarget, PieceStaged, AddToTotal, IsStopped and Reserve, which the
    // threads that stage pieces call too.
    class IHost {
    public:
        virtual ~IHost() = default;
        virtual bool IsStopped() = 0;
        virtual void PieceStarted(size_t nFile) = 0;
        // nBytes more of file nFile's piece, nSoFar of nPieceSize in all.
        virtual void PieceBytes(size_t nFile, long long nBytes, long long nSoFar, long long nPieceSize) = 0;
        // The download fetches nBytes more (or fewer) than it planned.
        virtual void AddToTotal(long long nBytes) = 0;
        // Where file nFile is staged; false when it may not be staged there
        // (its own road then says why).
        virtual bool PieceTarget(size_t nFile, CString& strTarget) = 0;
        // File nFile lies checked at its target.
        virtual void PieceStaged(size_t nFile) = 0;
        virtual CDiskReserve* Reserve() = 0;
        virtual bool AskCredentials(HINTERNET hRequest) = 0;
    };

    CPackFetch(IHost& host, const CString& strBaseURL, const CString& strWorkFolder);

    // Fetches the pieces of those files that take one; staged[i] is set for
    // each file i staged so. hStop (manual reset) ends it early.
    void Run(const std::vector<const UpdateItem*>& files, HANDLE hStop, std::vector<char>& staged);

    // How the last run went, for the log and the tests.
    int GetRequests() const { return m_nRequests; }

    struct Piece {
        size_t nFile;
        const UpdateItem* pItem;
        const FileForm* pCopy;   // the compressed copy the piece is; null: the file itself
        long long nOffset;
        long long nSize;
    };
    // Ranges of the pack, each holding pieces [nFirstPiece, nEndPiece).
    struct Span {
        long long nFirst;
        long long nLast;
        size_t nFirstPiece;
        size_t nEndPiece;
    };
    struct Request {
        std::vector<Span> spans;
        bool bWhole = false;   // the whole pack, without a Range
    };
    // The requests for pieces sorted by offset in a pack of nPackSize bytes.
    static std::vector<Request> PlanRequests(const std::vector<Piece>& pieces, long long nPackSize);

private:
    class CStager;
    class CPieceRouter;
    class CBodySink;
    enum Outcome { Served, Broken, GiveUp, Stopped };

    Outcome FetchRequest(const Request& request, std::vector<char>& staged);
    static bool OnCredentials(HINTERNET hRequest, void* pContext);

    IHost& m_host;
    CString m_strBaseURL;
    CString m_strWorkFolder;
    HANDLE m_hStop = nullptr;
    std::vector<Piece> m_pieces;   // by offset
    CString m_strPack;
    long long m_nPackSize = 0;
    int m_nRequests = 0;
};

// Whether the item's pack piece is what its own road would fetch first (its
// compressed copy, then pCopy names it, or the file itself, then pCopy is
// null): only then does the pack serve it.
bool TakesPackPiece(const UpdateItem& item, const FileForm*& pCopy);
