/*
 * Turns a fetched compressed copy or patch into the finished file on disk and hashes the bytes on
 * their way out. Both entry points check the listed size, reserve memory, and only then create the
 * target through CHashedOutput. A compressed copy runs through the decoder chunk by chunk, while a
 * patch is applied whole in memory and its result written afterwards. Finish hands over the
 * digests and keeps the file; on a return without it the destructor deletes the file. Each false
 * return leaves its reason in strProblem.
 */
#include "FormDecode.h"
#include "AfxFile.h"
#include "FileBytes.h"
#include "FileDigests.h"
#include "FormLimits.h"
#include "FormMemory.h"
#include "PatchFormat.h"
#include "XzStream.h"
#include <new>
#include <vector>

namespace {
// Sizes both buffers of CopyDecoded, which DecodeCompressedCopy reserves as 2 * kChunkBytes, and
// sets how much is written between two questions to isStopped.
const UINT kChunkBytes = 1024 * 1024;
const wchar_t kStopped[] = L"the decode was stopped";

// The decoded file, hashed as it is written; removed again unless it was
// finished, so that a failed or stopped decode leaves no part of it.
class CHashedOutput {
public:
    CHashedOutput(const CString& strPath, bool bSha256) : m_strPath(strPath)
    {
        // Has to be asked for before the first Write, because the digests only see bytes as they
        // pass.
        if (bSha256) m_digests.ComputeSha256();
    }
    ~CHashedOutput()
    {
        // A file that this object could not open is not its own to delete.
        if (!m_bCreated || m_bFinished) return;
        // The file is open with shareExclusive, so it must be closed before DeleteFileW can
        // succeed.
        m_file.Close();
        DeleteFileW(m_strPath);
    }
    CHashedOutput(const CHashedOutput&) = delete;
    CHashedOutput& operator=(const CHashedOutput&) = delete;

    bool Open()
    {
        // modeCreate empties a file already at the path, so after this a failed decode also costs
        // the earlier file.
        m_bCreated = m_file.Open(m_strPath, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeBinary) != FALSE;
        return m_bCreated;
    }
    void Write(const void* pData, size_t nSize)
    {
        m_digests.Update(pData, nSize);
        m_file.Write(pData, static_cast<UINT>(nSize));
    }
    void Finish(ReceivedDigests& digests)
    {
        // Closed before it counts as finished: should the close throw, m_bFinished is still false
        // and the destructor removes the file.
        m_file.Close();
        m_bFinished = true;
        digests.strFingerprint = m_digests.FingerprintText();
        digests.strSha256 = m_digests.Sha256Text();
    }

private:
    CString m_strPath;
    CFile m_file;
    CFileDigests m_digests;
    bool m_bCreated = false;
    bool m_bFinished = false;
};

CString SystemProblem(const wchar_t* pszWhat, DWORD dwError)
{
    CString strProblem;
    strProblem.Format(L"%s failed (error %lu)", pszWhat, dwError);
    return strProblem;
}

bool IsStopped(const std::function<bool()>& isStopped)
{
    // An empty function, the default argument of both decodes, means the run cannot be stopped.
    return isStopped && isStopped();
}

// The run's memory for one decode; strProblem says why it was not had.
bool ReserveMemory(CFormMemoryReservation& memory, uint64_t nBytes, const std::function<bool()>& isStopped,
                   CString& strProblem)
{
    if (memory.Reserve(nBytes, isStopped)) return true;
    // Reserve returns false for a stop as well as for a full budget, so isStopped is asked again
    // to tell them apart; it must keep answering true once it has.
    if (IsStopped(isStopped)) strProblem = kStopped;
    else strProblem.Format(L"%llu bytes of memory would pass the forms' memory bound", static_cast<unsigned long long>(nBytes));
    return false;
}

CString AsciiText(const std::string& text)
{
    // Widens each char by itself, which is right for ASCII only.
    return CString(std::wstring(text.begin(), text.end()).c_str());
}

// Decodes input into output, no further than nDecodedSize bytes.
bool CopyDecoded(CFile& input, CXzDecoder& decoder, uint64_t nDecodedSize, CHashedOutput& output,
                 const std::function<bool()>& isStopped, CString& strProblem)
{
    std::vector<uint8_t> in(kChunkBytes), out(kChunkBytes);
    uint64_t nWritten = 0;
    // At the top of each round nWritten is at most nDecodedSize, so nLeft cannot wrap below zero.
    while (!decoder.IsEnded()) {
        if (IsStopped(isStopped)) {
            strProblem = kStopped;
            return false;
        }
        if (decoder.NeedsInput()) {
            const UINT nRead = input.Read(in.data(), kChunkBytes);
            // At the end of the file nRead is 0 and is fed all the same, so that the decoder can
            // learn that nothing follows.
            decoder.Feed(in.data(), nRead);
        }
        // One byte more than is left shows a copy that decodes beyond it.
        const uint64_t nLeft = nDecodedSize - nWritten;
        // With 10 bytes left it asks for 11, and an eleventh byte fails the copy below. With 0
        // left it still asks for 1, which lets the stream reach its end. With a full chunk or more
        // left it asks for the buffer's size, and any excess shows in a later round.
        const size_t nAsk = nLeft < out.size() ? static_cast<size_t>(nLeft) + 1 : out.size();
        size_t nOut = 0;
        if (!decoder.ReadSome(out.data(), nAsk, nOut)) {
            if (decoder.GetLastResult() == LZMA_MEMLIMIT_ERROR) strProblem = L"the stream needs more memory to decode than the bound allows";
            else strProblem.Format(L"the stream is corrupt (stream status %d)", decoder.GetLastResult());
            return false;
        }
        // Tested before the write, so no byte past the listed size reaches the file.
        if (nOut > nLeft) {
            strProblem.Format(L"the output passes the listed %llu bytes", static_cast<unsigned long long>(nDecodedSize));
            return false;
        }
        if (nOut > 0) output.Write(out.data(), nOut);
        nWritten += nOut;
        // No output, no end and no wish for input: another round would change nothing, so the loop
        // would never finish.
        if (nOut == 0 && !decoder.IsEnded() && !decoder.NeedsInput()) {
            strProblem = L"the stream ends early";
            return false;
        }
    }
    if (nWritten == nDecodedSize) return true;
    strProblem.Format(L"the output is %llu bytes, not the listed %llu", static_cast<unsigned long long>(nWritten),
                      static_cast<unsigned long long>(nDecodedSize));
    return false;
}
}

bool DecodeCompressedCopy(const CString& strForm, const CString& strTarget, long long nDecodedSize, bool bSha256,
                          ReceivedDigests& digests, CString& strProblem, const std::function<bool()>& isStopped)
{
    // A negative size would become a huge unsigned bound in the cast below.
    if (nDecodedSize < 0) {
        strProblem = L"no decoded size is listed";
        return false;
    }
    CFile input;
    CFileException error;
    if (!input.Open(strForm, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary, &error)) {
        strProblem = SystemProblem(L"opening the compressed copy", error.m_dwError);
        return false;
    }
    // Declared before the output and the decoder, so it is destroyed after them and the budget
    // stays held while they live.
    CFormMemoryReservation memory;
    if (!ReserveMemory(memory, kCopyDecoderMemory + 2ULL * kChunkBytes, isStopped, strProblem)) return false;
    CHashedOutput output(strTarget, bSha256);
    if (!output.Open()) {
        strProblem = SystemProblem(L"creating the decoded file", GetLastError());
        return false;
    }
    try {
        CXzDecoder decoder;
        // The decoder's limit is the amount reserved for it above, so the two must change
        // together.
        if (!decoder.Start(nullptr, 0, kCopyDecoderMemory)) {
            strProblem = L"the stream decoder cannot start";
            return false;
        }
        if (!CopyDecoded(input, decoder, static_cast<uint64_t>(nDecodedSize), output, isStopped, strProblem)) return false;
        output.Finish(digests);
        return true;
    } catch (const CFileException& e) {
        strProblem = SystemProblem(L"reading or writing while decoding", e.m_dwError);
    } catch (const std::bad_alloc&) {
        strProblem = L"no memory to decode";
    }
    return false;
}

bool DecodePatch(const CString& strBase, const CString& strForm, const CString& strTarget, long long nDecodedSize,
                 bool bSha256, ReceivedDigests& digests, CString& strProblem, const std::function<bool()>& isStopped)
{
    if (nDecodedSize < 0 || nDecodedSize > kMaxPatchedFileBytes) {
        strProblem = L"the listed decoded size is beyond the memory bound";
        return false;
    }
    const long long nBase = GetFileBytes(strBase);
    const long long nPatch = GetFileBytes(strForm);
    if (nBase < 0 || nBase > kMaxPatchedFileBytes || nPatch < 0 || nPatch > kMaxPatchedFileBytes) {
        strProblem = L"the patch or its base cannot be read whole within the memory bound";
        return false;
    }
    // The base, the patch and the result are held whole beside the three
    // stream decoders.
    CFormMemoryReservation memory;
    // A 30 MiB base, a 2 MiB patch and a 32 MiB result count 64 MiB, plus the fixed amounts for
    // the streams and the maps.
    const uint64_t nMemory = static_cast<uint64_t>(nBase) + static_cast<uint64_t>(nPatch) +
                             static_cast<uint64_t>(nDecodedSize) + 3 * kPatchStreamMemory + kProgramMapMemory;
    if (!ReserveMemory(memory, nMemory, isStopped, strProblem)) return false;
    std::string base, patch, result;
    // The sizes measured above serve as limits here, so a file that has grown since is refused
    // instead of outgrowing the reservation.
    if (!ReadWholeFile(strBase, nBase, base) || !ReadWholeFile(strForm, nPatch, patch)) {
        strProblem = L"the patch or its base cannot be read whole within the memory bound";
        return false;
    }
    std::string strApplied;
    if (!ApplyPatch(base, patch, static_cast<uint64_t>(nDecodedSize), result, strApplied, isStopped)) {
        strProblem = IsStopped(isStopped) ? CString(kStopped) : AsciiText(strApplied);
        return false;
    }
    // Swapping with an empty string gives the memory back, which clear() need not do; only the
    // result is needed from here on.
    std::string().swap(patch);
    std::string().swap(base);
    // Created only once the patch has applied, so a patch that fails leaves whatever is at
    // strTarget untouched.
    CHashedOutput output(strTarget, bSha256);
    if (!output.Open()) {
        strProblem = SystemProblem(L"creating the patched file", GetLastError());
        return false;
    }
    try {
        // A result of 2.5 MiB goes out as 1, 1 and 0.5 MiB; an empty one skips the loop and still
        // leaves a finished, empty file.
        for (size_t nAt = 0; nAt < result.size(); nAt += kChunkBytes) {
            if (IsStopped(isStopped)) {
                strProblem = kStopped;
                return false;
            }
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
