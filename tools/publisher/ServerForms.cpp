#include "ServerForms.h"
#include "AfxFile.h"
#include "FileBytes.h"
#include "FormDecode.h"
#include "FormEncode.h"
#include "FormLimits.h"
#include "OutputFiles.h"
#include "Sha1.h"
#include "XzStream.h"
#include "Fingerprint.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace {
// A compressed copy of a larger file would not fit the publisher's memory
// (a 32-bit process) beside the encoder's.
const long long kMaxCopiedFileBytes = 256LL * 1024 * 1024;

// Files from this size on are sampled before their copy is made: a copy at
// the strongest preset costs seconds per MiB of bytes that do not compress.
const long long kSampledFileBytes = 4LL * 1024 * 1024;
const int kSampleSlices = 16;
const UINT kSampleSliceBytes = 64 * 1024;
// A copy is made only when the sample, compressed quickly, loses at least
// this share of its bytes (per thousand): a copy that saves less costs the
// updater a decoding for next to nothing.
const size_t kSampleGainPerMille = 10;

// What the threads may hold at once in a 32-bit publisher's address space;
// a file that needs more alone is worked on alone.
const uint64_t kMemoryBudget = 1280ULL * 1024 * 1024;
const unsigned kMaxThreads = 8;

CString BytesFingerprint(const std::string& bytes)
{
    CSha1 sha1;
    sha1.Update(bytes.data(), bytes.size());
    unsigned char digest[CSha1::DigestSize];
    sha1.Final(digest);
    return DigestToText(digest);
}

// Paths of forms written (or being written) in this run: two files of the
// same contents share their forms' names and bytes, so the second is not
// written again.
class CWrittenForms {
public:
    bool Claim(const CString& strPath)
    {
        CString strKey = strPath;
        strKey.MakeLower();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paths.insert(strKey.Str()).second;
    }

private:
    std::mutex m_mutex;
    std::set<std::wstring> m_paths;
};

bool WriteForm(const CString& strServer, FileForm& form, const std::string& bytes, const std::string& content,
               CWrittenForms& written, CString& strProblem)
{
    form.m_nDecodedSize = static_cast<long long>(content.size());
    form.m_nSize = static_cast<long long>(bytes.size());
    form.m_strSha1 = BytesFingerprint(bytes);
    CString strPath = strServer + L"\\" + GetFormUrlPath(form);
    strPath.Replace(L'/', L'\\');
    if (!written.Claim(strPath) || WriteWholeFile(strPath, bytes)) return true;
    strProblem = strPath + L": cannot write this form here";
    return false;
}

bool HasBase(const std::vector<FileForm>& forms, const CString& strBase)
{
    for (const FileForm& form : forms) {
        if (form.m_nKind == FileFormPatch && form.m_strBase == strBase) return true;
    }
    return false;
}

// Whether a compressed copy of the file may pay: slices spread over the
// file, compressed quickly, must lose some of their bytes. Small files are
// not sampled; a file that cannot be read is left to the whole read.
bool CopyMayPay(const CString& strSource, long long nSize)
{
    if (nSize < kSampledFileBytes) return true;
    CFile file;
    if (!file.Open(strSource, CFile::modeRead | CFile::shareDenyWrite)) return true;
    std::string sample;
    try {
        sample.resize(static_cast<size_t>(kSampleSlices) * kSampleSliceBytes);
        const long long nStride = (nSize - kSampleSliceBytes) / (kSampleSlices - 1);
        size_t nFilled = 0;
        for (int i = 0; i < kSampleSlices; ++i) {
            file.Seek(nStride * i, CFile::begin);
            nFilled += file.Read(&sample[nFilled], kSampleSliceBytes);
        }
        sample.resize(nFilled);
    } catch (const CFileException&) {
        return true;
    }
    const size_t nCompressed = XzQuickCompressedSize(sample);
    if (nCompressed == 0) return true;
    return nCompressed * 1000 <= sample.size() * (1000 - kSampleGainPerMille);
}

// The earlier releases' contents that a file may be patched from, in the
// order of the releases, each base once.
std::vector<std::pair<const EarlierRelease*, const ReleaseFile*>> PatchBases(const ReleaseFile& file,
                                                                            const std::vector<EarlierRelease>& earlier)
{
    std::vector<std::pair<const EarlierRelease*, const ReleaseFile*>> bases;
    if (static_cast<long long>(file.m_nSize) > kMaxPatchedFileBytes) return bases;
    for (const EarlierRelease& release : earlier) {
        const ReleaseFile* pBase = release.Find(file.m_strPath);
        if (!pBase || pBase->m_strFingerprint == file.m_strFingerprint) continue;
        bases.emplace_back(&release, pBase);
    }
    return bases;
}

// One file's forms, made on a thread of the pool.
struct FileWork {
    const ReleaseFile* pFile = nullptr;
    bool bCopy = false;
    std::vector<std::pair<const EarlierRelease*, const ReleaseFile*>> bases;
    uint64_t nMemory = 0;       // the most it holds at once
    bool bParallelCopy = false;  // the copy's variants at once
    std::vector<FileForm> forms;
    FormTotals totals;
    bool bFailed = false;
    CString strProblem;
};

void PlanWork(const CString& strRelease, const ReleaseFile& file, const std::vector<EarlierRelease>& earlier,
              FileWork& work)
{
    work.pFile = &file;
    const long long nSize = static_cast<long long>(file.m_nSize);
    if (nSize > kMaxCopiedFileBytes) return;   // too large for a copy: plain only
    work.bases = PatchBases(file, earlier);
    work.bCopy = CopyMayPay(strRelease + file.m_strPath, nSize);
    if (!work.bCopy && work.bases.empty()) return;
    const uint64_t nCopy = work.bCopy ? CompressedCopyMemory(static_cast<size_t>(nSize)) : 0;
    uint64_t nPatch = 0;
    for (const auto& base : work.bases)
        nPatch = std::max(nPatch, PatchMemory(static_cast<size_t>(base.second->m_nSize), static_cast<size_t>(nSize)));
    // The content, and the larger of its copy and its patches.
    work.nMemory = static_cast<uint64_t>(nSize) + std::max(nCopy, nPatch);
    const uint64_t nParallelCopy = static_cast<uint64_t>(nSize) + nCopy * CompressedCopyVariants();
    work.bParallelCopy = work.bCopy && nParallelCopy <= kMemoryBudget / 2 && nParallelCopy > work.nMemory;
    if (work.bParallelCopy) work.nMemory = nParallelCopy;
}

bool MakeFileForms(const CString& strRelease, const CString& strServer, FileWork& work, CWrittenForms& written)
{
    const ReleaseFile* pFile = work.pFile;
    const CString strSource = strRelease + pFile->m_strPath;
    std::string content;
    if (!ReadWholeFile(strSource, kMaxCopiedFileBytes, content)) return true;   // too large for a copy: plain only
    if (BytesFingerprint(content) != pFile->m_strFingerprint) {
        work.strProblem = strSource + L": the file changed while it was being published";
        return false;
    }
    ULONGLONG nBest = pFile->m_nSize;
    std::string copy;
    if (work.bCopy && EncodeCompressedCopy(content, copy, work.bParallelCopy) && copy.size() < nBest) {
        FileForm form;
        form.m_nKind = FileFormCompressed;
        form.m_strTarget = pFile->m_strFingerprint;
        if (!WriteForm(strServer, form, copy, content, written, work.strProblem)) return false;
        work.forms.push_back(form);
        ++work.totals.m_nCopies;
        work.totals.m_nCopyBytes += copy.size();
        nBest = copy.size();
    }
    std::string().swap(copy);
    for (const auto& entry : work.bases) {
        const ReleaseFile* pBase = entry.second;
        if (HasBase(work.forms, pBase->m_strFingerprint)) continue;
        std::string base, patch;
        if (!ReadWholeFile(entry.first->m_strFolder + pBase->m_strPath, kMaxPatchedFileBytes, base)) continue;
        if (BytesFingerprint(base) != pBase->m_strFingerprint) {
            work.strProblem = entry.first->m_strFolder + pBase->m_strPath + L": the file changed while it was being read";
            return false;
        }
        if (!MakePatch(base, content, patch)) continue;
        // Program files may patch smaller in their program form.
        std::string programPatch;
        if (MakeProgramPatch(base, content, programPatch) && programPatch.size() < patch.size()) patch.swap(programPatch);
        if (patch.size() >= nBest) continue;
        FileForm form;
        form.m_nKind = FileFormPatch;
        form.m_strTarget = pFile->m_strFingerprint;
        form.m_strBase = pBase->m_strFingerprint;
        if (!WriteForm(strServer, form, patch, content, written, work.strProblem)) return false;
        work.forms.push_back(form);
        ++work.totals.m_nPatches;
        work.totals.m_nPatchBytes += patch.size();
    }
    return true;
}

// Hands the files to a few threads, each admitted while what they hold
// together stays in the budget (one at a time always runs).
class CFormsPool {
public:
    CFormsPool(const CString& strRelease, const CString& strServer, std::vector<FileWork>& work)
        : m_strRelease(strRelease), m_strServer(strServer), m_work(work)
    {
    }

    void Run()
    {
        unsigned nThreads = std::max(1u, std::min({ std::thread::hardware_concurrency(), kMaxThreads,
                                                    static_cast<unsigned>(m_work.size()) }));
        std::vector<std::thread> threads;
        for (unsigned i = 1; i < nThreads; ++i) {
            try {
                threads.emplace_back(&CFormsPool::Loop, this);
            } catch (const std::system_error&) {
                break;   // fewer threads; this one works too
            }
        }
        Loop();
        for (std::thread& thread : threads) thread.join();
    }

private:
    void Loop()
    {
        for (;;) {
            const size_t nItem = m_nNext.fetch_add(1);
            if (nItem >= m_work.size()) return;
            FileWork& work = m_work[nItem];
            if (m_bFailed.load()) {
                work.bFailed = true;   // not begun: the run has failed already
                continue;
            }
            if (!work.bCopy && work.bases.empty()) continue;
            Admit(work.nMemory);
            bool bMade = false;
            try {
                bMade = MakeFileForms(m_strRelease, m_strServer, work, m_written);
            } catch (const std::bad_alloc&) {
                work.strProblem = m_strRelease + work.pFile->m_strPath + L": out of memory while making its forms";
            }
            Leave(work.nMemory);
            if (!bMade) {
                work.bFailed = true;
                m_bFailed.store(true);
            }
        }
    }

    void Admit(uint64_t nMemory)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvLeft.wait(lock, [&] { return m_nHeld == 0 || m_nHeld + nMemory <= kMemoryBudget; });
        m_nHeld += nMemory;
    }

    void Leave(uint64_t nMemory)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nHeld -= nMemory;
        }
        m_cvLeft.notify_all();
    }

    const CString& m_strRelease;
    const CString& m_strServer;
    std::vector<FileWork>& m_work;
    CWrittenForms m_written;
    std::atomic<size_t> m_nNext{ 0 };
    std::atomic<bool> m_bFailed{ false };
    std::mutex m_mutex;
    std::condition_variable m_cvLeft;
    uint64_t m_nHeld = 0;
};
}

bool WriteServerForms(const CString& strRelease, const CString& strServer, const std::vector<const ReleaseFile*>& files,
                      const std::vector<EarlierRelease>& earlier, std::vector<FileForm>& forms, FormTotals& totals,
                      CString& strProblem)
{
    std::vector<FileWork> work(files.size());
    for (size_t i = 0; i < files.size(); ++i) PlanWork(strRelease, *files[i], earlier, work[i]);
    CFormsPool(strRelease, strServer, work).Run();
    // In list order, whichever thread finished first.
    for (FileWork& done : work) {
        if (done.bFailed && !done.strProblem.IsEmpty()) {
            strProblem = done.strProblem;
            return false;
        }
    }
    for (FileWork& done : work) {
        if (done.bFailed) {
            strProblem = L"making the forms failed";
            return false;
        }
        forms.insert(forms.end(), done.forms.begin(), done.forms.end());
        totals.m_nCopies += done.totals.m_nCopies;
        totals.m_nPatches += done.totals.m_nPatches;
        totals.m_nCopyBytes += done.totals.m_nCopyBytes;
        totals.m_nPatchBytes += done.totals.m_nPatchBytes;
    }
    return true;
}
