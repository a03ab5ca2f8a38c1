/*
 * Asks the system about single files and reads a file whole into memory under a size bound. A
 * failed read goes through one helper that stores the call's name and error code if the caller
 * wants them.
 */
#include "FileBytes.h"
#include "AfxHandle.h"
#include <new>

const wchar_t kPartialFileSuffix[] = L".partial~";

long long GetFileBytes(const CString& strPath)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(strPath, GetFileExInfoStandard, &data)) return -1;
    // The cast comes before the shift because a 32-bit DWORD can't be shifted by 32; high 1 and
    // low 5 give 4294967301.
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void MakeWritable(const CString& strPath)
{
    const DWORD dwAttributes = GetFileAttributesW(strPath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(strPath, dwAttributes & ~FILE_ATTRIBUTE_READONLY);
}

namespace {
bool Failed(FileReadFailure* pFailure, const wchar_t* pszCall, DWORD dwError)
{
    // The callers' GetLastError argument is evaluated before their file handle closes, so the
    // close can't change the code.
    if (pFailure) *pFailure = { pszCall, dwError };
    return false;
}
}

bool ReadWholeFile(const CString& strPath, unsigned long long nMaxBytes, std::string& bytes, FileReadFailure* pFailure,
                   bool bOthersWrite)
{
    const DWORD dwShare = FILE_SHARE_READ | (bOthersWrite ? FILE_SHARE_WRITE : 0);
    CHandle hFile(CreateFileW(strPath, GENERIC_READ, dwShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile) return Failed(pFailure, L"CreateFileW", GetLastError());
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(hFile, &size)) return Failed(pFailure, L"GetFileSizeEx", GetLastError());
    // Checked before memory is taken; a file of exactly nMaxBytes still passes.
    if (static_cast<unsigned long long>(size.QuadPart) > nMaxBytes) return Failed(pFailure, L"GetFileSizeEx", ERROR_FILE_TOO_LARGE);
    try {
        // From here on a failure can leave bytes zeroed or partly filled, so only the return value
        // tells whether they count.
        bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    } catch (const std::bad_alloc&) {
        return Failed(pFailure, L"ReadFile", ERROR_NOT_ENOUGH_MEMORY);
    }
    // Read in pieces: one call takes at most a DWORD's worth.
    size_t nAt = 0;
    while (nAt < bytes.size()) {
        const size_t nLeft = bytes.size() - nAt;
        // A file of 2.5 GiB is asked for as 1, 1 and 0.5 GiB.
        const DWORD dwAsk = nLeft > (1u << 30) ? (1u << 30) : static_cast<DWORD>(nLeft);
        DWORD dwRead = 0;
        if (!ReadFile(hFile, &bytes[nAt], dwAsk, &dwRead, nullptr)) return Failed(pFailure, L"ReadFile", GetLastError());
        if (dwRead == 0) return Failed(pFailure, L"ReadFile", ERROR_HANDLE_EOF);   // it shrank meanwhile
        nAt += dwRead;
    }
    return true;
}
