/*
 * Obtains one file by working down a short list of candidates. ChooseForms picks at most one patch
 * and one compressed copy from the item, and the plain file stands behind them. FetchNext and
 * DecodeArrived share m_nNext, which moves on before a form is fetched, so the form to decode is
 * the one just behind it. Finish alternates the two until the outcome is Served or Failed, and
 * what a failed form left on disk is deleted before the next one is tried.
 */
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
}

namespace {
// A form that does not say what it decodes to could decode without end; one
// that decodes to another size than the file's is not the file's.
bool DecodesToTheItem(const UpdateItem& item, const FileForm& form)
{
    // The first test matters when both sizes are negative: they would be equal, yet give the
    // decoder no bound.
    return form.m_nDecodedSize >= 0 && form.m_nDecodedSize == item.m_nSize;
}
}

std::vector<const FileForm*> ChooseForms(const UpdateItem& item)
{
    std::vector<const FileForm*> chosen;
    // Without an installed fingerprint there is no base to patch, and a form with an empty
    // m_strBase would otherwise compare as equal.
    if (!item.m_strInstalledFingerprint.IsEmpty()) {
        for (const FileForm& form : item.m_forms) {
            if (form.m_nKind == FileFormPatch && DecodesToTheItem(item, form) &&
                form.m_strBase.CompareNoCase(item.m_strInstalledFingerprint) == 0) {
                // The pointers lead into item.m_forms, so the item must outlive them and its forms
                // must not be changed meanwhile.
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
        // A file of 5000 bytes with a fitting patch of 300 counts as 300; if that patch later
        // fails, the real transfer is larger than planned.
        return forms.empty() ? tree.m_nSize : forms.front()->m_nSize;
    }
    long long nTotal = 0;
    for (const UpdateItem* pSub : tree.m_subItems) {
        if (pSub) nTotal += GetPlannedFetchSize(*pSub);
    }
    return nTotal;
}

// The item and the source are held by reference and must outlive this object; the paths are
// copied.
CItemForms::CItemForms(const UpdateItem& item, const FormPaths& paths, IFormSource& source)
    : m_item(item), m_paths(paths), m_source(source), m_forms(ChooseForms(item))
{
}

// Fetches and checks one form; strProblem says why it did not serve.
bool CItemForms::FetchForm(const FileForm& form, CString& strProblem)
{
    ReceivedDigests received;
    // No SHA-256 is asked for here, since a form is compared by its SHA-1 alone.
    if (!m_source.Fetch(GetFormUrlPath(form), form.m_nSize, FetchFormBytes, false, m_paths.strFormFile, received)) {
        strProblem = L"could not be fetched";
        return false;
    }
    if (GetFileBytes(m_paths.strFormFile) != form.m_nSize ||
        received.strFingerprint.CompareNoCase(form.m_strSha1) != 0) {
        strProblem = L"arrived with other bytes than listed";
        return false;
    }
    m_source.FormArrived();
    return true;
}

bool CItemForms::DecodeForm(const FileForm& form, CString& strProblem)
{
    // The result meets the same check as a plain file (ReceivedFile.h).
    const bool bSha256 = !m_item.m_strSha256.IsEmpty();
    ReceivedDigests decoded;
    IFormSource& source = m_source;
    const std::function<bool()> isStopped = [&source] { return source.IsStopped(); };
    // What it decodes to is bounded by its decoded size; that much must fit
    // the volume beside its reserve before the first byte is written.
    const unsigned long long nDecodedBytes = static_cast<unsigned long long>(form.m_nDecodedSize);
    // A refused claim holds nothing, so this return has nothing to give back; past this point the
    // claim must be returned.
    if (!m_source.ClaimDisk(nDecodedBytes)) {
        strProblem = L"would take the disk's reserve";
        return false;
    }
    CString strDecoding;
    const bool bDecoded = form.m_nKind == FileFormPatch
        ? DecodePatch(m_paths.strInstalledFile, m_paths.strFormFile, m_paths.strResult, form.m_nDecodedSize, bSha256,
                      decoded, strDecoding, isStopped)
        : DecodeCompressedCopy(m_paths.strFormFile, m_paths.strResult, form.m_nDecodedSize, bSha256, decoded,
                               strDecoding, isStopped);
    // Given back before the outcome is looked at, so that success and failure both pass through
    // here.
    m_source.GiveBackDisk(nDecodedBytes);
    if (!bDecoded) {
        strProblem = L"could not be decoded: " + strDecoding;
        return false;
    }
    if (!HasListedContents(m_item, m_paths.strResult, decoded)) {
        strProblem = L"decodes to other contents than listed";
        return false;
    }
    return true;
}

void CItemForms::LogFallBack(const FileForm& form, const CString& strProblem) const
{
    LogLine(L"download: " + m_item.m_strPath + L": the " + KindName(form) + L" " + strProblem +
            L"; the next form is tried");
}

CItemForms::Step CItemForms::FetchNext()
{
    while (m_nNext < m_forms.size()) {
        // Moved on before the fetch, so a form that fails is not tried twice. With a patch and a
        // copy, a failed patch leaves 1, the copy's arrival leaves 2, and DecodeArrived then takes
        // m_forms[1].
        const FileForm& form = *m_forms[m_nNext++];
        CString strProblem;
        if (FetchForm(form, strProblem)) return Arrived;
        DeleteFileW(m_paths.strFormFile);
        DeleteFileW(m_paths.strResult);
        // Asked after the deletions, so a stop leaves no files of this form, and before the log
        // line, since no next form would follow.
        if (m_source.IsStopped()) return Failed;
        LogFallBack(form, strProblem);
    }
    ReceivedDigests received;
    // The plain file needs no decode and goes straight to strResult; its SHA-256 is computed only
    // when the item lists one to compare with.
    if (!m_source.Fetch(m_paths.strPlainUrlPath, m_item.m_nSize, FetchListedFile, !m_item.m_strSha256.IsEmpty(),
                        m_paths.strResult, received))
        return Failed;
    if (HasListedContents(m_item, m_paths.strResult, received)) return Served;
    DeleteFileW(m_paths.strResult);
    return Failed;
}

CItemForms::Step CItemForms::DecodeArrived()
{
    // Nothing has been taken from the list yet, so there is no form to decode, and m_nNext - 1
    // would wrap; Unserved sends the caller to FetchNext.
    if (m_nNext == 0) return Unserved;
    const FileForm& form = *m_forms[m_nNext - 1];
    CString strProblem;
    const bool bServed = DecodeForm(form, strProblem);
    DeleteFileW(m_paths.strFormFile);
    if (bServed) {
        LogFileLine(L"download: " + m_item.m_strPath + L" came as its " + KindName(form));
        return Served;
    }
    DeleteFileW(m_paths.strResult);
    if (m_source.IsStopped()) return Failed;
    LogFallBack(form, strProblem);
    return Unserved;
}

// A patch that fails to decode and a copy that works give Arrived, Unserved, Arrived, Served. The
// loop ends because each FetchNext either moves further along the list or settles the matter with
// the plain file. A step that is already Served or Failed is returned as it is.
CItemForms::Step CItemForms::Finish(Step step)
{
    while (step == Arrived || step == Unserved) step = step == Arrived ? DecodeArrived() : FetchNext();
    return step;
}

bool FetchItemForms(const UpdateItem& item, const FormPaths& paths, IFormSource& source)
{
    CItemForms forms(item, paths, source);
    return forms.Finish(forms.FetchNext()) == CItemForms::Served;
}
