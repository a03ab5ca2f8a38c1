/*
 * Turns a stream into a temporary file that lives as long as its CStreamDocument. CopyFrom has
 * CreateCopy open a new file, then moves the data across in chunks of at most 64 KiB. The
 * destructor deletes the file by its path, also after a copy that broke off.
 */
#include "StreamDocument.h"
#include <memory>
#include <new>
#include "AfxHandle.h"

namespace {

const ULONG kCopyChunk = 64 * 1024;

HRESULT TooLarge()
{
    return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
}

HRESULT LastError()
{
    DWORD dwError = GetLastError();
    // An error code of 0 would turn into S_OK, so a failure that left no code, such as a short
    // write, becomes E_FAIL.
    return dwError ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
}

} // namespace

CStreamDocument::~CStreamDocument()
{
    if (!m_strPath.empty()) DeleteFileW(m_strPath.c_str());
}

// A fresh name in the temporary folder (an isolated host's own one), never
// an existing file's.
HRESULT CStreamDocument::CreateCopy(HANDLE* phFile)
{
    wchar_t szFolder[MAX_PATH + 1] = {};
    DWORD cchFolder = GetTempPathW(MAX_PATH + 1, szFolder);
    if (!cchFolder || cchFolder > MAX_PATH) return LastError();
    for (int nTry = 0; nTry < 4; ++nTry) {
        GUID guid = {};
        wchar_t szGuid[40] = {};
        if (FAILED(CoCreateGuid(&guid)) || !StringFromGUID2(guid, szGuid, 40)) return E_FAIL;
        std::wstring strPath = std::wstring(szFolder) + L"Peekframe-" + szGuid + L".qlx";
        HANDLE hFile = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY,
                                   nullptr);
        if (hFile != INVALID_HANDLE_VALUE) {
            // Set only once the file exists, so the destructor never deletes a file that this
            // object did not create.
            m_strPath = strPath;
            *phFile = hFile;
            return S_OK;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return LastError();
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
}

HRESULT CStreamDocument::CopyFrom(IStream* pStream)
{
    if (!pStream) return E_POINTER;
    STATSTG stat = {};
    // Stat only spares a useless copy; a stream that gives no size, or one too small, is caught by
    // the running total below.
    if (SUCCEEDED(pStream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart > kMaxStreamDocumentBytes)
        return TooLarge();
    // A stream that cannot seek is read from where it stands.
    LARGE_INTEGER liStart = {};
    pStream->Seek(liStart, STREAM_SEEK_SET, nullptr);

    HANDLE hCreated = nullptr;
    HRESULT hr = CreateCopy(&hCreated);
    if (FAILED(hr)) return hr;
    CHandle hFile(hCreated);
    std::unique_ptr<BYTE[]> pBuffer(new (std::nothrow) BYTE[kCopyChunk]);
    if (!pBuffer) return E_OUTOFMEMORY;
    ULONGLONG nTotal = 0;
    for (;;) {
        ULONG nRead = 0;
        hr = pStream->Read(pBuffer.get(), kCopyChunk, &nRead);
        if (FAILED(hr)) return hr;
        if (nRead > kCopyChunk) return E_UNEXPECTED;
        nTotal += nRead;
        if (nTotal > kMaxStreamDocumentBytes) return TooLarge();
        DWORD dwWritten = 0;
        if (nRead && (!WriteFile(hFile, pBuffer.get(), nRead, &dwWritten, nullptr) || dwWritten != nRead))
            return LastError();
        // A short read with S_OK goes on; S_FALSE ends the copy after its last bytes are written.
        if (hr == S_FALSE || nRead == 0) break;
    }
    return nTotal ? S_OK : E_FAIL;
}
