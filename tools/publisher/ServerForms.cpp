#include "ServerForms.h"
#include "FileBytes.h"
#include "FormDecode.h"
#include "FormEncode.h"
#include "FormLimits.h"
#include "OutputFiles.h"
#include "Sha1.h"
#include "Fingerprint.h"

namespace {
// A compressed copy of a larger file would not fit the publisher's memory
// (a 32-bit process) beside the encoder's.
const long long kMaxCopiedFileBytes = 256LL * 1024 * 1024;

CString BytesFingerprint(const std::string& bytes)
{
    CSha1 sha1;
    sha1.Update(bytes.data(), bytes.size());
    unsigned char digest[CSha1::DigestSize];
    sha1.Final(digest);
    return DigestToText(digest);
}

bool WriteForm(const CString& strServer, FileForm& form, const std::string& bytes, const std::string& content,
               CString& strProblem)
{
    form.m_nDecodedSize = static_cast<long long>(content.size());
    form.m_nSize = static_cast<long long>(bytes.size());
    form.m_strSha1 = BytesFingerprint(bytes);
    CString strPath = strServer + L"\\" + GetFormUrlPath(form);
    strPath.Replace(L'/', L'\\');
    if (WriteWholeFile(strPath, bytes)) return true;
    strProblem = strPath + L": cannot write this form here";
    return false;
}

bool HasBase(const std::vector<FileForm>& forms, size_t nFirst, const CString& strBase)
{
    for (size_t i = nFirst; i < forms.size(); ++i) {
        if (forms[i].m_nKind == FileFormPatch && forms[i].m_strBase == strBase) return true;
    }
    return false;
}
}

bool WriteServerForms(const CString& strRelease, const CString& strServer, const std::vector<const ReleaseFile*>& files,
                      const std::vector<EarlierRelease>& earlier, std::vector<FileForm>& forms, FormTotals& totals,
                      CString& strProblem)
{
    for (const ReleaseFile* pFile : files) {
        const CString strSource = strRelease + pFile->m_strPath;
        std::string content;
        if (!ReadWholeFile(strSource, kMaxCopiedFileBytes, content)) continue;   // too large for a copy: plain only
        if (BytesFingerprint(content) != pFile->m_strFingerprint) {
            strProblem = strSource + L": the file changed while it was being published";
            return false;
        }
        const size_t nFirst = forms.size();
        ULONGLONG nBest = pFile->m_nSize;
        std::string copy;
        if (EncodeCompressedCopy(content, copy) && copy.size() < nBest) {
            FileForm form;
            form.m_nKind = FileFormCompressed;
            form.m_strTarget = pFile->m_strFingerprint;
            if (!WriteForm(strServer, form, copy, content, strProblem)) return false;
            forms.push_back(form);
            ++totals.m_nCopies;
            totals.m_nCopyBytes += copy.size();
            nBest = copy.size();
        }
        if (static_cast<long long>(content.size()) > kMaxPatchedFileBytes) continue;
        for (const EarlierRelease& release : earlier) {
            const ReleaseFile* pBase = release.Find(pFile->m_strPath);
            if (!pBase || pBase->m_strFingerprint == pFile->m_strFingerprint) continue;
            if (HasBase(forms, nFirst, pBase->m_strFingerprint)) continue;
            std::string base, patch;
            if (!ReadWholeFile(release.m_strFolder + pBase->m_strPath, kMaxPatchedFileBytes, base)) continue;
            if (BytesFingerprint(base) != pBase->m_strFingerprint) {
                strProblem = release.m_strFolder + pBase->m_strPath + L": the file changed while it was being read";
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
            if (!WriteForm(strServer, form, patch, content, strProblem)) return false;
            forms.push_back(form);
            ++totals.m_nPatches;
            totals.m_nPatchBytes += patch.size();
        }
    }
    return true;
}
