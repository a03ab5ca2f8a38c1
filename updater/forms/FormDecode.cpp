#include "FormDecode.h"
#include "AfxFile.h"
#include "FileDigests.h"
#include "FormLimits.h"
#include "PatchFormat.h"
#include "XzStream.h"
#include <new>
#include <vector>

namespace {
const UINT kChunkBytes = 1024 * 1024;

// The decoded file, hashed as it is written.
class CHashedOutput {
public:
    explicit CHashedOutput(bool bSha256)
    {
        if (bSha256) m_digests.ComputeSha256();
    }
    bool Open(const CString& strPath)
    {
        return m_file.Open(strPath, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeBinary) != FALSE;
    }
    void Write(const void* pData, size_t nSize)
    {
        m_digests.Update(pData, nSize);
        m_file.Write(pData, static_cast<UINT>(nSize));
    }
    void Finish(ReceivedDigests& digests)
    {
        m_file.Close();
        digests.strFingerprint = m_digests.FingerprintText();
        digests.strSha256 = m_digests.Sha256Text();
    }

private:
    CFile m_file;
    CFileDigests m_digests;
};

CString SystemProblem(const wchar_t* pszWhat, DWORD dwError)
{
    CString strProblem;
    strProblem.Format(L"%s failed (error %lu)", pszWhat, dwError);
    return strProblem;
}
}

bool ReadWholeFile(const CString& strPath, long long nMaxBytes, std::string& bytes)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary)) return false;
    try {
        const ULONGLONG nLength = file.GetLength();
        if (nLength > static_cast<ULONGLONG>(nMaxBytes)) return false;
        bytes.assign(static_cast<size_t>(nLength), '\0');
        return bytes.empty() || file.Read(&bytes[0], static_cast<UINT>(nLength)) == nLength;
    } catch (const CFileException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool DecodeCompressedCopy(const CString& strForm, const CString& strTarget, bool bSha256, ReceivedDigests& digests,
                          CString& strProblem)
{
    CFile input;
    CFileException error;
    if (!input.Open(strForm, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, &error)) {
        strProblem = SystemProblem(L"opening the compressed copy", error.m_dwError);
        return false;
    }
    CHashedOutput output(bSha256);
    if (!output.Open(strTarget)) {
        strProblem = SystemProblem(L"creating the decoded file", GetLastError());
        return false;
    }
    try {
        std::vector<uint8_t> in(kChunkBytes), out(kChunkBytes);
        CXzDecoder decoder;
        if (!decoder.Start(nullptr, 0, kCopyDecoderMemory)) {
            strProblem = L"the stream decoder cannot start";
            return false;
        }
        while (!decoder.IsEnded()) {
            if (decoder.NeedsInput()) {
                const UINT nRead = input.Read(in.data(), kChunkBytes);
                decoder.Feed(in.data(), nRead);
            }
            size_t nOut = 0;
            if (!decoder.ReadSome(out.data(), out.size(), nOut)) {
                strProblem.Format(L"the compressed copy is corrupt or needs too much memory (stream status %d)",
                                  decoder.GetLastResult());
                return false;
            }
            if (nOut > 0) output.Write(out.data(), nOut);
            if (nOut == 0 && !decoder.IsEnded() && !decoder.NeedsInput()) {
                strProblem = L"the compressed copy ends early";
                return false;
            }
        }
        output.Finish(digests);
        return true;
    } catch (const CFileException& e) {
        strProblem = SystemProblem(L"reading or writing while decoding", e.m_dwError);
    } catch (const std::bad_alloc&) {
        strProblem = L"no memory to decode the compressed copy";
    }
    return false;
}

bool DecodePatch(const CString& strBase, const CString& strForm, const CString& strTarget, bool bSha256,
                 ReceivedDigests& digests, CString& strProblem)
{
    std::string base, patch, result;
    if (!ReadWholeFile(strBase, kMaxPatchedFileBytes, base)) {
        strProblem = L"the installed file cannot be read whole within the memory bound";
        return false;
    }
    if (!ReadWholeFile(strForm, kMaxPatchedFileBytes, patch)) {
        strProblem = L"the patch cannot be read whole within the memory bound";
        return false;
    }
    if (!ApplyPatch(base, patch, result, strProblem)) return false;
    CHashedOutput output(bSha256);
    if (!output.Open(strTarget)) {
        strProblem = SystemProblem(L"creating the patched file", GetLastError());
        return false;
    }
    try {
        for (size_t nAt = 0; nAt < result.size(); nAt += kChunkBytes) {
            const size_t nLeft = result.size() - nAt;
            output.Write(result.data() + nAt, nLeft < kChunkBytes ? nLeft : kChunkBytes);
        }
        output.Finish(digests);
        return true;
    } catch (const CFileException& e) {
        strProblem = SystemProblem(L"writing the patched file", e.m_dwError);
        return false;
    }
}
