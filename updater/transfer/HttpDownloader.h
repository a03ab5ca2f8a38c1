// CHttpDownloader: fetches one file with an HTTP GET and writes the response
// body to a local file, reporting after every block. Lives on a worker's
// stack for one file: construct, Open, DownloadToFile when Open succeeded,
// Close. No operation throws; failures are reported as false.
#pragma once
#include "AfxHandle.h"
#include "AfxString.h"
#include "InternetHandles.h"
#include <memory>

class CBufferedFileWriter;
class CFile;

// Called after every block written: the block's size, the bytes written so
// far for this file, the declared total length (its low 32 bits), and the
// context given to DownloadToFile.
typedef void (*DownloadProgressProc)(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext);

class CHttpDownloader {
public:
    CHttpDownloader();
    ~CHttpDownloader();
    CHttpDownloader(const CHttpDownloader&) = delete;
    CHttpDownloader& operator=(const CHttpDownloader&) = delete;

    // Sends a GET for the URL; true when the final answer has a status from
    // 200 to 299. What was created stays held until Close.
    bool Open(const CString& strURL);
    // Receives the body of the open request into strPath (created, or
    // truncated when it exists). True only when the whole declared length
    // was written.
    bool DownloadToFile(const CString& strPath, DownloadProgressProc pfnCallback, void* pContext);
    // Releases the request, the connection and the session; safe at any time.
    void Close();

    // Another thread may signal this event to stop a running DownloadToFile
    // after the block in progress.
    HANDLE GetStopEvent() const { return m_hStopEvent.Get(); }

private:
    bool SendGetRequest();
    bool ReceiveToFile(CFile& file, DownloadProgressProc pfnCallback, void* pContext);
    bool ReceiveBlocks(CBufferedFileWriter& writer, ULONGLONG nTotal, DownloadProgressProc pfnCallback, void* pContext);

public:
    CString m_strURL;
    DWORD m_dwTimeout = 3000;   // connect and receive time-out, milliseconds

private:
    std::unique_ptr<CHttpFile> m_pFile;
    std::unique_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CHttpConnection> m_pConnection;
    CHandle m_hStopEvent;
};
