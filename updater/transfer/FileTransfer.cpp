#include "FileTransfer.h"

namespace {
// The pause before try n (1-based) is this many milliseconds times 2^(n-1).
const DWORD kFirstPauseMs = 250;
}

CFileTransfer::CFileTransfer(const CString& strURL, const CString& strTarget)
    : m_strURL(strURL), m_strTarget(strTarget)
{
    m_downloader.m_pDigest = &m_digest;
}

bool CFileTransfer::Open()
{
    if (m_downloader.Open(m_strURL)) return true;
    m_downloader.Close();
    return false;
}

bool CFileTransfer::Receive(DownloadProgressProc pfnCallback, void* pContext)
{
    m_pfnCallback = pfnCallback;
    m_pContext = pContext;
    for (;;) {
        if (m_downloader.DownloadToFile(m_strTarget, &CFileTransfer::OnBlock, this)) return true;
        if (m_downloader.GetFailure() != CHttpDownloader::FailBroken) return false;
        do {
            if (m_nRetries == kRetries) return false;
            ++m_nRetries;
            if (WaitForSingleObject(GetStopEvent(), kFirstPauseMs << (m_nRetries - 1)) == WAIT_OBJECT_0) return false;
        } while (!Reopen());
    }
}

bool CFileTransfer::Reopen()
{
    // The digest has seen exactly the bytes in the file, so the rest of the
    // body continues it; a body from the first byte starts it over.
    if (m_downloader.OpenFrom(m_strURL, m_downloader.GetBytesInFile())) return true;
    // A refusal is the server's answer and is final; no answer may pass.
    if (m_downloader.GetFailure() == CHttpDownloader::FailStatus) m_nRetries = kRetries;
    return false;
}

void CFileTransfer::OnBlock(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext)
{
    CFileTransfer* pThis = static_cast<CFileTransfer*>(pContext);
    const ULONGLONG nSoFar = pThis->m_downloader.GetBytesInFile();
    int nNew = 0;
    if (nSoFar > pThis->m_nReported) {
        const ULONGLONG nBeyond = nSoFar - pThis->m_nReported;
        nNew = nBeyond < static_cast<ULONGLONG>(nBlockSize) ? static_cast<int>(nBeyond) : nBlockSize;
        pThis->m_nReported = nSoFar;
    }
    if (pThis->m_pfnCallback) pThis->m_pfnCallback(nNew, nBytesSoFar, dwTotalLength, pThis->m_pContext);
}
