#include "FormFetch.h"
#include "DiagnosticLog.h"
#include "FileBytes.h"
#include "FormDecode.h"
#include <functional>

namespace {
const wchar_t* KindName(const FileForm& form)
{
    return form.m_nKind == FileFormPatch ? L"patch" : L"compressed copy";
}

// Fetches, checks and decodes one form; strProblem says why it did not serve.
bool TryForm(const UpdateItem& item, const FileForm& form, const FormPaths& paths, IFormSource& source,
             CString& strProblem)
{
    ReceivedDigests received;
    if (!source.Fetch(GetFormUrlPath(form), form.m_nSize, FetchFormBytes, false, paths.strFormFile, received)) {
        strProblem = L"could not be fetched";
        return false;
    }
    if (GetFileBytes(paths.strFormFile) != form.m_nSize || received.strFingerprint.CompareNoCase(form.m_strSha1) != 0) {
        strProblem = L"arrived with other bytes than listed";
        return false;
    }
    source.FormArrived();
    // The result meets the same check as a plain file (ReceivedFile.h).
    const bool bSha256 = !item.m_strSha256.IsEmpty();
    ReceivedDigests decoded;
    const std::function<bool()> isStopped = [&source] { return source.IsStopped(); };
    // What it decodes to is bounded by its decoded size; that much must fit
    // the volume beside its reserve before the first byte is written.
    const unsigned long long nDecodedBytes = static_cast<unsigned long long>(form.m_nDecodedSize);
    if (!source.ClaimDisk(nDecodedBytes)) {
        strProblem = L"would take the disk's reserve";
        return false;
    }
    CString strDecoding;
    const bool bDecoded = form.m_nKind == FileFormPatch
        ? DecodePatch(paths.strInstalledFile, paths.strFormFile, paths.strResult, form.m_nDecodedSize, bSha256, decoded,
                      strDecoding, isStopped)
        : DecodeCompressedCopy(paths.strFormFile, paths.strResult, form.m_nDecodedSize, bSha256, decoded, strDecoding,
                               isStopped);
    source.GiveBackDisk(nDecodedBytes);
    if (!bDecoded) {
        strProblem = L"could not be decoded: " + strDecoding;
        return false;
    }
    if (!HasListedContents(item, paths.strResult, decoded)) {
        strProblem = L"decodes to other contents than listed";
        return false;
    }
    return true;
}
}

namespace {
// A form that does not say what it decodes to could decode without end; one
// that decodes to another size than the file's is not the file's.
bool DecodesToTheItem(const UpdateItem& item, const FileForm& form)
{
    return form.m_nDecodedSize >= 0 && form.m_nDecodedSize == item.m_nSize;
}
}

std::vector<const FileForm*> ChooseForms(const UpdateItem& item)
{
    std::vector<const FileForm*> chosen;
    if (!item.m_strInstalledFingerprint.IsEmpty()) {
        for (const FileForm& form : item.m_forms) {
            if (form.m_nKind == FileFormPatch && DecodesToTheItem(item, form) &&
                form.m_strBase.CompareNoCase(item.m_strInstalledFingerprint) == 0) {
                chosen.push_back(&form);
                break;
            }
        }
    }
    for (const FileForm& form : item.m_forms) {
        if (form.m_nKind == FileFormCompressed && DecodesToTheItem(item, form)) {
            chosen.push_back(&form);
            break;
        }
    }
    return chosen;
}

long long GetPlannedFetchSize(const UpdateItem& tree)
{
    if (!tree.IsContainer()) {
        const std::vector<const FileForm*> forms = ChooseForms(tree);
        return forms.empty() ? tree.m_nSize : forms.front()->m_nSize;
    }
    long long nTotal = 0;
    for (const UpdateItem* pSub : tree.m_subItems) {
        if (pSub) nTotal += GetPlannedFetchSize(*pSub);
    }
    return nTotal;
}

bool FetchItemForms(const UpdateItem& item, const FormPaths& paths, IFormSource& source)
{
    for (const FileForm* pForm : ChooseForms(item)) {
        CString strProblem;
        const bool bServed = TryForm(item, *pForm, paths, source, strProblem);
        DeleteFileW(paths.strFormFile);
        if (bServed) {
            LogFileLine(L"download: " + item.m_strPath + L" came as its " + KindName(*pForm));
            return true;
        }
        DeleteFileW(paths.strResult);
        if (source.IsStopped()) return false;
        LogLine(L"download: " + item.m_strPath + L": the " + KindName(*pForm) + L" " + strProblem +
                L"; the next form is tried");
    }
    ReceivedDigests received;
    if (!source.Fetch(paths.strPlainUrlPath, item.m_nSize, FetchListedFile, !item.m_strSha256.IsEmpty(), paths.strResult,
                      received))
        return false;
    if (HasListedContents(item, paths.strResult, received)) return true;
    DeleteFileW(paths.strResult);
    return false;
}
