#include "PublishedCheck.h"
#include "ConsoleOutput.h"
#include "ListKeyRecord.h"
#include "ListShape.h"
#include "ListSignature.h"
#include "ReleaseOffer.h"
#include "RemoteFile.h"
#include "RequestUrl.h"
#include "SigningGuard.h"
#include "UpdateList.h"
#include "VerifyTable.h"
#include <set>

namespace {
// A signed list that expires within this many days gets a warning.
const int kExpiryWarningDays = 7;

CString Number(ULONGLONG n)
{
    CString str;
    str.Format(L"%I64u", n);
    return str;
}

CString StatusText(const FetchAnswer& answer)
{
    if (answer.dwStatus == 0) return L"-";
    return Number(answer.dwStatus);
}

// A text of the list as a row shows it: cut, and without control characters.
CString Printable(const CString& strText, int nMaxChars)
{
    CString strShown;
    for (int i = 0; i < strText.GetLength() && i < nMaxChars; ++i)
        strShown += strText[i] < L' ' || strText[i] == 0x7F ? L'?' : strText[i];
    return strShown;
}

void Fault(VerifyRow& row, const CString& strWhy)
{
    row.bFault = true;
    if (!row.strNote.IsEmpty()) row.strNote += L"; ";
    row.strNote += strWhy;
}

// A row for an answer that brought no body: what came instead.
void NotReceived(VerifyRow& row, const FetchAnswer& answer, const CString& strMissing)
{
    row.strStatus = StatusText(answer);
    row.strSize = L"-";
    row.strDigests = L"-";
    Fault(row, answer.dwStatus == 404 ? strMissing : answer.strProblem);
}

class CPublishedCheck {
public:
    explicit CPublishedCheck(const PublisherOptions& options) : m_options(options), m_strBase(options.m_strVerifyUrl) {}

    int Run()
    {
        Say(L"publisher: verifying what " + UrlForLog(m_strBase) + L" serves, as an install fetches it");
        if (CheckList()) {
            FindKey();
            CheckSignature();
            CheckFiles(m_root);
        }
        return m_table.Print() ? 0 : 1;
    }

private:
    bool CheckList()
    {
        VerifyRow& row = m_table.Add(L"updatelist.xml");
        const FetchAnswer answer = FetchWhole(m_strBase + L"updatelist.xml", static_cast<ULONGLONG>(kMaxListBytes), m_list);
        if (!answer.bReceived) {
            NotReceived(row, answer, L"missing: no list at this base URL");
            return false;
        }
        row.strStatus = StatusText(answer);
        row.strSize = Number(m_list.size());
        row.strDigests = L"-";
        m_root.m_nType = ItemTypeUpdate;
        std::vector<CString> features;
        if (!LoadUpdateListText(m_list, m_strVersion, features, m_root, &m_terms)) {
            Fault(row, L"not an update list the updater can read");
            return false;
        }
        row.strNote = L"version " + m_strVersion;
        CheckExpiry(row);
        return true;
    }

    void CheckExpiry(VerifyRow& row)
    {
        if (!m_terms.bExpiresGiven) return;
        int nExpires = 0;
        if (!ParseListExpiry(m_terms.strExpires, nExpires)) {
            Fault(row, L"its expiry \"" + Printable(m_terms.strExpires, 20) + L"\" is no date: installs that trust a key refuse it");
            return;
        }
        const int nToday = TodayAsDate();
        const int nDaysLeft = DaysBetween(nToday, nExpires);
        CString strDays;
        strDays.Format(L"%d", nDaysLeft);
        if (IsListExpired(nExpires, nToday)) {
            Fault(row, L"expired on " + m_terms.strExpires + L": sign and publish it again (--replace-newer --expires-in DAYS)");
        } else if (nDaysLeft < kExpiryWarningDays) {
            row.bWarning = true;
            row.strNote += L", expires " + m_terms.strExpires + L", in " + strDays +
                           L" day(s): sign and publish it again soon (--replace-newer --expires-in DAYS)";
        } else {
            row.strNote += L", expires " + m_terms.strExpires + L" (in " + strDays + L" days)";
        }
    }

    // --list-key, else the key the folder records; none: the list may be unsigned.
    void FindKey()
    {
        if (!m_options.m_strListKey.IsEmpty()) {
            m_strKey = m_options.m_strListKey;
            m_strKeySource = L"--list-key";
            return;
        }
        VerifyRow& row = m_table.Add(kListKeyRecordName);
        std::string text;
        const FetchAnswer answer = FetchWhole(m_strBase + kListKeyRecordName, kMaxListKeyTextBytes, text);
        row.strDigests = L"-";
        if (!answer.bReceived && answer.dwStatus == 404) {
            row.strStatus = StatusText(answer);
            row.strSize = L"-";
            row.strNote = L"none: the folder records no key (give --list-key to check a signature)";
            return;
        }
        if (!answer.bReceived) {
            NotReceived(row, answer, CString());
            return;
        }
        row.strStatus = StatusText(answer);
        row.strSize = Number(text.size());
        if (!ReadListKeyText(text, m_strKey)) {
            Fault(row, L"not a public key text (give --list-key KEY to check the signature)");
            return;
        }
        m_strKeySource = L"the folder's key";
        row.strNote = L"key " + ShortKey(m_strKey);
    }

    void CheckSignature()
    {
        VerifyRow& row = m_table.Add(L"updatelist.xml.sig");
        std::string signature;
        const FetchAnswer answer = FetchWhole(m_strBase + L"updatelist.xml.sig", kMaxListSignatureBytes, signature);
        if (!answer.bReceived && answer.dwStatus == 404 && m_strKey.IsEmpty()) {
            row.strStatus = StatusText(answer);
            row.strSize = row.strDigests = L"-";
            row.strNote = L"none: an unsigned list, which only installs without a list key take";
            return;
        }
        if (!answer.bReceived) {
            NotReceived(row, answer, L"missing: installs that trust " + ShortKey(m_strKey) + L" refuse the list");
            return;
        }
        row.strStatus = StatusText(answer);
        row.strSize = Number(signature.size());
        if (m_strKey.IsEmpty()) {
            row.strDigests = L"-";
            Fault(row, L"no key to check it with: give --list-key KEY");
            return;
        }
        CString strProblem;
        const ListSignatureResult nResult = VerifyListSignature(m_list, signature, { m_strKey }, strProblem);
        if (nResult == ListSignatureValid) {
            row.strDigests = L"OK";
            row.strNote = L"verifies with " + m_strKeySource + L" " + ShortKey(m_strKey);
            return;
        }
        row.strDigests = L"fault";
        Fault(row, L"does not verify with " + m_strKeySource + L" " + ShortKey(m_strKey) + L": " + strProblem);
    }

    void CheckFiles(const UpdateItem& item)
    {
        for (int i = 0; i < item.GetSubItemCount(); ++i) {
            const UpdateItem& sub = *item.GetSubItem(i);
            if (sub.m_nType != ItemTypeFile) {
                CheckFiles(sub);
                continue;
            }
            CheckFile(ItemPathForUrl(sub.m_strPath), sub.m_nSize, sub.m_strFingerprint, sub.m_strSha256);
            for (const FileForm& form : sub.m_forms) {
                const CString strPath = GetFormUrlPath(form);
                if (!m_formsSeen.insert(std::wstring(strPath.GetString())).second) continue;
                CheckFile(strPath, form.m_nSize, form.m_strSha1, CString());
            }
        }
    }

    void CheckFile(const CString& strPath, long long nListed, const CString& strSha1, const CString& strSha256)
    {
        VerifyRow& row = m_table.Add(strPath);
        if (nListed < 0) {
            row.strStatus = row.strSize = row.strDigests = L"-";
            Fault(row, L"the list gives no size");
            return;
        }
        CString strGotSha1, strGotSha256;
        const FetchAnswer answer = FetchDigests(m_strBase + strPath, static_cast<ULONGLONG>(nListed), strGotSha1, strGotSha256);
        const CString strListed = Number(static_cast<ULONGLONG>(nListed));
        if (!answer.bReceived) {
            NotReceived(row, answer, L"missing");
            if (answer.bTooLong) row.strSize = L"over " + strListed;
            else if (answer.nBytes > 0) row.strSize = Number(answer.nBytes) + L" of " + strListed;
            return;
        }
        row.strStatus = StatusText(answer);
        if (answer.nBytes != static_cast<ULONGLONG>(nListed)) {
            row.strSize = Number(answer.nBytes) + L" of " + strListed;
            row.strDigests = L"-";
            Fault(row, L"shorter than listed (truncated, or still uploading)");
            return;
        }
        row.strSize = strListed;
        const bool bSha1 = strGotSha1.CompareNoCase(strSha1) == 0;
        const bool bSha256 = strSha256.IsEmpty() || strGotSha256.CompareNoCase(strSha256) == 0;
        row.strDigests = bSha1 && bSha256 ? L"OK" : L"fault";
        if (!bSha1) Fault(row, L"SHA-1 " + strGotSha1 + L", the list says " + Printable(strSha1, 40));
        if (!bSha256) Fault(row, L"SHA-256 differs from the list's");
    }

    const PublisherOptions& m_options;
    const CString m_strBase;
    CVerifyTable m_table;
    std::string m_list;
    CString m_strVersion;
    UpdateItem m_root;
    ListTerms m_terms;
    CString m_strKey, m_strKeySource;
    std::set<std::wstring> m_formsSeen;
};
}

int VerifyPublished(const PublisherOptions& options)
{
    CPublishedCheck check(options);
    return check.Run();
}
