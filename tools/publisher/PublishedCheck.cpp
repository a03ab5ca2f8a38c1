/*
 * Fetches a list from a base URL and then everything that list names, and collects the results as
 * rows of one table whose outcome becomes the exit code. The list is loaded first, because the
 * files to check come from it. The key is settled next, from the option, the folder's record or
 * the rotation chain, and the signature is checked with it. The files follow, and last the same
 * checks run on the folder of the list's release line, with the key already found. A fault marks
 * its row and the run goes on, except that a list which cannot be loaded ends the checks of its
 * folder.
 */
#include "PublishedCheck.h"
#include "ConsoleOutput.h"
#include "ListKeyRecord.h"
#include "ListKeyRotation.h"
#include "ReleaseLine.h"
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

// A row can collect several reasons: each is joined to the note already there, such as the
// version, with "; ". The fault mark is not taken back by later steps.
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
    // Only a 404 gets the caller's wording; any other failure shows the fetch's own problem.
    // Callers that deal with 404 beforehand pass an empty text.
    Fault(row, answer.dwStatus == 404 ? strMissing : answer.strProblem);
}

// One folder the base URL serves: the top, or a release line's below it.
struct ServedList {
    CString strPrefix;    // "" or "lines/1.1/"
    std::string list;
    CString strVersion;
    UpdateItem root;
    ListTerms terms;
    ServedList() { root.m_nType = ItemTypeUpdate; }
};

// A base URL that ends in a line's folder, ".../lines/1.1/": the URL above
// it, where the key record and listkeys.xml lie for installs held at that
// line; empty for any other base URL.
CString TopOfLineBase(const CString& strBase)
{
    if (strBase.IsEmpty() || strBase[strBase.GetLength() - 1] != L'/') return CString();
    const CString strInner = strBase.Left(strBase.GetLength() - 1);
    const CString strLine = strInner.Mid(strInner.ReverseFind(L'/') + 1);
    // The last path segment must be exactly a release line's name; a longer version or another
    // folder name is no line folder.
    if (strLine.IsEmpty() || ReleaseLineOfPrefix(strLine) != strLine) return CString();
    const CString strSuffix = L"/" + ReleaseLineUrlPath(strLine);   // "/lines/1.1/"
    // The slash that opens the suffix also ends the top URL, hence the plus one. With
    // ".../app/lines/1.1/" the suffix is 11 characters long, 10 of them are cut off, and
    // ".../app/" is left.
    const int nTop = strBase.GetLength() - strSuffix.GetLength() + 1;
    // An nTop of 1 or less means that nothing but a slash, or not even the whole suffix, would
    // remain as the top.
    if (nTop <= 1 || strBase.Right(strSuffix.GetLength()) != strSuffix) return CString();
    return strBase.Left(nTop);
}

// One verification run, used once. The methods pass their results on through m_strKey,
// m_strKeySource and the table, so the order of calls in Run matters.
class CPublishedCheck {
public:
    explicit CPublishedCheck(const PublisherOptions& options)
        : m_options(options), m_strBase(options.m_strVerifyUrl), m_strTop(TopOfLineBase(options.m_strVerifyUrl))
    {
        // The key and the chain of a line's folder are the top's.
        m_strKeyBase = m_strTop.IsEmpty() ? m_strBase : m_strTop;
        // A line's folder lies two levels below the top, so the rows show the top's files as
        // "../../" and the name.
        m_strKeyRow = m_strTop.IsEmpty() ? CString() : CString(L"../../");
    }

    int Run()
    {
        Say(L"publisher: verifying what " + UrlForLog(m_strBase) + L" serves, as an install fetches it");
        ServedList top;
        // Without a readable list there is no version, no expiry and no file to check, so only the
        // list's own row is printed.
        if (CheckList(top, false)) {
            // FindKey must come before CheckKeyChain, which compares its key with the chain's or
            // supplies one where none was found; CheckSignature needs the outcome of both.
            FindKey();
            CheckKeyChain();
            CheckSignature(top);
            CheckFiles(top.strPrefix, top.root);
            // A line's folder has no line folders of its own.
            if (m_strTop.IsEmpty()) CheckLineFolder(top.strVersion);
        }
        return m_table.Print() ? 0 : 1;
    }

private:
    // bMayBeMissing: a missing list is a warning, not a fault.
    bool CheckList(ServedList& served, bool bMayBeMissing)
    {
        const CString strPath = served.strPrefix + L"updatelist.xml";
        VerifyRow& row = m_table.Add(strPath);
        const FetchAnswer answer = FetchWhole(m_strBase + strPath, static_cast<ULONGLONG>(kMaxListBytes), served.list);
        // Only a 404 is softened to a warning. A server error or a broken transfer is a fault even
        // where the list may be missing.
        if (!answer.bReceived && answer.dwStatus == 404 && bMayBeMissing) {
            row.strStatus = StatusText(answer);
            row.strSize = row.strDigests = L"-";
            row.bWarning = true;
            row.strNote = L"none: installs held at this release line are not served from here once a newer line is "
                          L"out; publish this release again to write its line's folder";
            return false;
        }
        if (!answer.bReceived) {
            NotReceived(row, answer, L"missing: no list at this base URL");
            return false;
        }
        row.strStatus = StatusText(answer);
        row.strSize = Number(served.list.size());
        row.strDigests = L"-";
        std::vector<CString> features;
        if (!LoadUpdateListText(served.list, served.strVersion, features, served.root, &served.terms)) {
            Fault(row, L"not an update list the updater can read");
            return false;
        }
        row.strNote = L"version " + served.strVersion;
        // Refused items make the row a fault, but the method still returns true, so that the items
        // that did load are checked as well.
        if (served.terms.nRefusedItems > 0) {
            CString strCount;
            strCount.Format(L"%d", served.terms.nRefusedItems);
            Fault(row, strCount + L" item(s) that installs refuse, with every file inside them (not checked here): " +
                           served.terms.strFirstRefusal);
        }
        CheckExpiry(row, served.terms);
        return true;
    }

    void CheckExpiry(VerifyRow& row, const ListTerms& terms)
    {
        if (!terms.bExpiresGiven) return;
        int nExpires = 0;
        // An expiry that is given but does not parse is a fault, not the same as no expiry.
        if (!ParseListExpiry(terms.strExpires, nExpires)) {
            Fault(row, L"its expiry \"" + Printable(terms.strExpires, 20) + L"\" is no date: installs that trust a key refuse it");
            return;
        }
        const int nToday = TodayAsDate();
        const int nDaysLeft = DaysBetween(nToday, nExpires);
        CString strDays;
        strDays.Format(L"%d", nDaysLeft);
        // IsListExpired decides first, and the day count only chooses between a warning and a
        // plain note. With a limit of 7, a list with 6 days left gets the warning and one with 7
        // days left does not.
        if (IsListExpired(nExpires, nToday)) {
            Fault(row, L"expired on " + terms.strExpires + L": sign and publish it again (--replace-newer --expires-in DAYS)");
        } else if (nDaysLeft < kExpiryWarningDays) {
            row.bWarning = true;
            row.strNote += L", expires " + terms.strExpires + L", in " + strDays +
                           L" day(s): sign and publish it again soon (--replace-newer --expires-in DAYS)";
        } else {
            row.strNote += L", expires " + terms.strExpires + L" (in " + strDays + L" days)";
        }
    }

    // --list-key, else the key the folder records; none: the list may be unsigned.
    void FindKey()
    {
        // A key given as an option wins, and the folder's record is then not even fetched.
        if (!m_options.m_strListKey.IsEmpty()) {
            m_strKey = m_options.m_strListKey;
            m_strKeySource = L"--list-key";
            return;
        }
        VerifyRow& row = m_table.Add(m_strKeyRow + kListKeyRecordName);
        std::string text;
        const FetchAnswer answer = FetchWhole(m_strKeyBase + kListKeyRecordName, kMaxListKeyTextBytes, text);
        row.strDigests = L"-";
        // A folder without a record is no fault. m_strKey stays empty, and CheckKeyChain may still
        // fill it.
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

    // listkeys.xml, which installs fetch before the list: a chain whose every
    // rotation both its keys signed, ending at the key that signs the list.
    void CheckKeyChain()
    {
        std::string text;
        const FetchAnswer answer = FetchWhole(m_strKeyBase + L"listkeys.xml", kMaxListKeysBytes, text);
        // Rotations are optional: the row is added only after this test, so a folder without the
        // file shows nothing about it.
        if (!answer.bReceived && answer.dwStatus == 404) return;
        VerifyRow& row = m_table.Add(m_strKeyRow + L"listkeys.xml");
        if (!answer.bReceived) {
            NotReceived(row, answer, CString());
            return;
        }
        row.strStatus = StatusText(answer);
        row.strSize = Number(text.size());
        std::vector<KeyRotation> chain;
        CString strProblem;
        if (!ReadKeyRotations(text, chain, strProblem)) {
            row.strDigests = L"-";
            Fault(row, L"installs refuse it: " + strProblem);
            return;
        }
        std::vector<CString> notes;
        // The walk starts with no rotation kept and trusts only the key that the first rotation
        // names as its previous one. It has to arrive at the last rotation's number; stopping at
        // an earlier one means that a link did not verify.
        const KeptRotation reached = FollowKeyRotations(chain, KeptRotation(), { chain.front().strPrevious }, notes);
        if (reached.nNumber != chain.back().nNumber) {
            row.strDigests = L"fault";
            Fault(row, L"a rotation whose signatures do not verify" + (notes.empty() ? CString() : L": " + Printable(notes.front(), 200)));
            return;
        }
        row.strDigests = L"OK";
        CString strNote;
        strNote.Format(L"%d rotation(s), the list key is now ", static_cast<int>(chain.size()));
        row.strNote = strNote + ShortKey(chain.back().strKey);
        // The chain's last key serves when no other was found. Otherwise the two must be the same
        // key; on a mismatch m_strKey is kept, so the signature is still checked with the option's
        // or the record's key.
        if (m_strKey.IsEmpty()) {
            m_strKey = chain.back().strKey;
            m_strKeySource = L"the last rotation's key";
        } else if (!IsSameListKey(m_strKey, chain.back().strKey)) {
            Fault(row, L"installs that take it trust only " + ShortKey(chain.back().strKey) + L", not " + m_strKeySource +
                           L" " + ShortKey(m_strKey));
        }
    }

    void CheckSignature(const ServedList& served)
    {
        const CString strPath = served.strPrefix + L"updatelist.xml.sig";
        VerifyRow& row = m_table.Add(strPath);
        std::string signature;
        const FetchAnswer answer = FetchWhole(m_strBase + strPath, kMaxListSignatureBytes, signature);
        // A missing signature is acceptable only while no key is known. Once there is a key, the
        // same 404 is a fault below.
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
        // A signature that nothing can check is a fault too, since the run could not show that it
        // is good.
        if (m_strKey.IsEmpty()) {
            row.strDigests = L"-";
            Fault(row, L"no key to check it with: give --list-key KEY");
            return;
        }
        CString strProblem;
        // The bytes checked are the ones CheckList fetched, not a second download, and m_strKey is
        // the only key accepted.
        const ListSignatureResult nResult = VerifyListSignature(served.list, signature, { m_strKey }, strProblem);
        if (nResult == ListSignatureValid) {
            row.strDigests = L"OK";
            row.strNote = L"verifies with " + m_strKeySource + L" " + ShortKey(m_strKey);
            return;
        }
        row.strDigests = L"fault";
        Fault(row, L"does not verify with " + m_strKeySource + L" " + ShortKey(m_strKey) + L": " + strProblem);
    }

    // The folder of the list's release line, which installs held at that
    // line read once a newer line is out.
    void CheckLineFolder(const CString& strTopVersion)
    {
        // A version that yields no release line has no line folder to look at.
        const CString strLine = ReleaseLineOfVersion(strTopVersion);
        if (strLine.IsEmpty()) return;
        ServedList line;
        line.strPrefix = ReleaseLineUrlPath(strLine);
        // A missing line list is only a warning, and its signature and files are then skipped.
        if (!CheckList(line, true)) return;
        CheckSignature(line);
        CheckFiles(line.strPrefix, line.root);
    }

    void CheckFiles(const CString& strPrefix, const UpdateItem& item)
    {
        for (int i = 0; i < item.GetSubItemCount(); ++i) {
            const UpdateItem& sub = *item.GetSubItem(i);
            // Folders get no row of their own. The prefix goes down unchanged because it names the
            // served folder, and a file's URL is built from it and the file's own path.
            if (sub.m_nType != ItemTypeFile) {
                CheckFiles(strPrefix, sub);
                continue;
            }
            CheckFile(strPrefix + ItemPathForUrl(sub.m_strPath), sub.m_nSize, sub.m_strFingerprint, sub.m_strSha256);
            for (const FileForm& form : sub.m_forms) {
                const CString strPath = strPrefix + GetFormUrlPath(form);
                // Several files can share a form, which is fetched once. The key of the set
                // includes the prefix, so the same form under the top and under a line's folder is
                // checked in both places.
                if (!m_formsSeen.insert(std::wstring(strPath.GetString())).second) continue;
                CheckFile(strPath, form.m_nSize, form.m_strSha1, CString());
            }
            // A pack is checked whole, not piece by piece, and also once per folder. m_strPack
            // both leads to its URL and is the SHA-1 expected of it.
            const PackPiece& piece = sub.m_packPiece;
            if (piece.IsListed()) {
                const CString strPack = strPrefix + GetPackUrlPath(piece.m_strPack);
                if (m_formsSeen.insert(std::wstring(strPack.GetString())).second)
                    CheckFile(strPack, piece.m_nPackSize, piece.m_strPack, CString());
            }
        }
    }

    void CheckFile(const CString& strPath, long long nListed, const CString& strSha1, const CString& strSha256)
    {
        VerifyRow& row = m_table.Add(strPath);
        // This has to come before the casts to ULONGLONG, where -1 would turn into an enormous
        // limit.
        if (nListed < 0) {
            row.strStatus = row.strSize = row.strDigests = L"-";
            Fault(row, L"the list gives no size");
            return;
        }
        CString strGotSha1, strGotSha256;
        const FetchAnswer answer = FetchDigests(m_strBase + strPath, static_cast<ULONGLONG>(nListed), strGotSha1, strGotSha256);
        const CString strListed = Number(static_cast<ULONGLONG>(nListed));
        if (!answer.bReceived) {
            // NotReceived sets the size to "-", so the lines that put in what is known of the size
            // must follow it.
            NotReceived(row, answer, L"missing");
            if (answer.bTooLong) row.strSize = L"over " + strListed;
            else if (answer.nBytes > 0) row.strSize = Number(answer.nBytes) + L" of " + strListed;
            return;
        }
        row.strStatus = StatusText(answer);
        // The listed size was also the fetch's limit. If 600 of 1000 listed bytes came, the row
        // shows "600 of 1000", and the digests are left out because they could only differ.
        if (answer.nBytes != static_cast<ULONGLONG>(nListed)) {
            row.strSize = Number(answer.nBytes) + L" of " + strListed;
            row.strDigests = L"-";
            Fault(row, L"shorter than listed (truncated, or still uploading)");
            return;
        }
        row.strSize = strListed;
        const bool bSha1 = strGotSha1.CompareNoCase(strSha1) == 0;
        // SHA-256 is compared only where the list gives one; forms and packs pass an empty text
        // and rest on SHA-1 alone. Letter case in the hex digits does not matter.
        const bool bSha256 = strSha256.IsEmpty() || strGotSha256.CompareNoCase(strSha256) == 0;
        row.strDigests = bSha1 && bSha256 ? L"OK" : L"fault";
        if (!bSha1) Fault(row, L"SHA-1 " + strGotSha1 + L", the list says " + Printable(strSha1, 40));
        if (!bSha256) Fault(row, L"SHA-256 differs from the list's");
    }

    // A reference, so the options must outlive this object.
    const PublisherOptions& m_options;
    // Paths are appended directly, so the base has to end with "/".
    const CString m_strBase;
    const CString m_strTop;         // above a line's folder given as the base; empty otherwise
    CString m_strKeyBase;           // where updatelist.key and listkeys.xml are fetched
    CString m_strKeyRow;            // their rows' path before the name, relative to the base
    // Each method is done with its row before another one is added, so no row reference is held
    // across a later Add.
    CVerifyTable m_table;
    // Both are empty until a key is found. The source is the wording used in the notes and is set
    // together with the key.
    CString m_strKey, m_strKeySource;
    // Full paths, prefix included, of the forms and packs already checked.
    std::set<std::wstring> m_formsSeen;
};
}

int VerifyPublished(const PublisherOptions& options)
{
    CPublishedCheck check(options);
    return check.Run();
}
