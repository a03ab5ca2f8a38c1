#include "RemoteFile.h"
#include "FileBytes.h"
#include "FileDigests.h"
#include "HttpDownloader.h"

namespace {
// A file of this run's own in the temporary folder, removed when the object goes.
class CTemporaryFile {
public:
    CTemporaryFile()
    {
        wchar_t szFolder[MAX_PATH] = {}, szPath[MAX_PATH] = {};
        const DWORD n = GetTempPathW(MAX_PATH, szFolder);
        if (n > 0 && n < MAX_PATH && GetTempFileNameW(szFolder, L"pbv", 0, szPath)) m_strPath = szPath;
    }
    ~CTemporaryFile()
    {
        if (!m_strPath.IsEmpty()) DeleteFileW(m_strPath);
    }
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;
    const CString& GetPath() const { return m_strPath; }

private:
    CString m_strPath;
};

CString ReceiveProblem(const CHttpDownloader& downloader, ULONGLONG nMaxBytes)
{
    CString strTooLong;
    strTooLong.Format(L"the server sends more than the %I64u byte(s) expected", nMaxBytes);
    switch (downloader.GetFailure()) {
    case CHttpDownloader::FailNoLength: return L"the server sent it without a length";
    case CHttpDownloader::FailTooLong: return strTooLong;
    case CHttpDownloader::FailBroken: return L"the transfer broke off";
    case CHttpDownloader::FailLocal: return L"the temporary copy could not be written";
    default: return L"it could not be received";
    }
}

FetchAnswer Fetch(const CString& strURL, ULONGLONG nMaxBytes, CFileDigests* pDigests, const CString& strTarget)
{
    FetchAnswer answer;
    if (strTarget.IsEmpty()) {
        answer.strProblem.Format(L"no temporary file (GetTempFileNameW failed with %lu)", GetLastError());
        return answer;
    }
    CHttpDownloader downloader;
    downloader.m_nMaxLength = nMaxBytes;
    downloader.m_pDigest = pDigests;
    const bool bOpened = downloader.Open(strURL);
    answer.dwStatus = downloader.GetStatusCode();
    if (!bOpened) {
        answer.bTooLong = downloader.GetFailure() == CHttpDownloader::FailTooLong;
        answer.strProblem = answer.bTooLong ? ReceiveProblem(downloader, nMaxBytes) : downloader.GetOpenFailure();
        return answer;
    }
    answer.bReceived = downloader.DownloadToFile(strTarget, nullptr, nullptr);
    answer.nBytes = downloader.GetBytesInFile();
    if (!answer.bReceived) {
        answer.bTooLong = downloader.GetFailure() == CHttpDownloader::FailTooLong;
        answer.strProblem = ReceiveProblem(downloader, nMaxBytes);
    }
    return answer;
}
}

FetchAnswer FetchWhole(const CString& strURL, ULONGLONG nMaxBytes, std::string& bytes)
{
    CTemporaryFile file;
    FetchAnswer answer = Fetch(strURL, nMaxBytes, nullptr, file.GetPath());
    if (!answer.bReceived) return answer;
    FileReadFailure failure;
    if (!ReadWholeFile(file.GetPath(), nMaxBytes, bytes, &failure)) {
        answer.bReceived = false;
        answer.strProblem.Format(L"the temporary copy could not be read (%s failed with %lu)", failure.pszCall,
                                 failure.dwError);
    }
    return answer;
}

FetchAnswer FetchDigests(const CString& strURL, ULONGLONG nMaxBytes, CString& strSha1, CString& strSha256)
{
    CTemporaryFile file;
    CFileDigests digests;
    digests.ComputeSha256();
    FetchAnswer answer = Fetch(strURL, nMaxBytes, &digests, file.GetPath());
    if (answer.bReceived) {
        strSha1 = digests.FingerprintText();
        strSha256 = digests.Sha256Text();
    }
    return answer;
}
