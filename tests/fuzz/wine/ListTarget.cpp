// The update list as downloaded: its items, features, forms and removals.
#include "Fingerprint.h"
#include "FuzzTarget.h"
#include "ItemPath.h"
#include "ListShape.h"
#include "UpdateList.h"
#include <cstdlib>

namespace {
// Checks the items below the given one and recurses into each; the item passed in is not checked
// itself, which suits the root. The root counts as depth 0 and its direct children as 1, so an
// item deeper than kMaxListNesting aborts.
void Walk(const UpdateItem& item, int nDepth)
{
    if (nDepth > kMaxListNesting) abort();
    for (const UpdateItem* pSub : item.m_subItems) {
        // The parent pointer must be the address of the very item that holds the child, not of a
        // copy or a temporary used while parsing.
        if (!pSub || pSub->m_pParent != &item) abort();
        // An item may go without a path; one that is present must be plain.
        if (!pSub->m_strPath.IsEmpty() && !IsPlainItemPath(pSub->m_strPath)) abort();
        for (const FileForm& form : pSub->m_forms) {
            // A form of size 0 aborts, while a decoded size of 0 passes.
            if (form.m_nSize <= 0 || form.m_nDecodedSize < 0 || !IsDigestText(form.m_strTarget, 40, DigestLowercase) || !IsDigestText(form.m_strSha1, 40, DigestLowercase)) abort();
        }
        // The total is dropped; the call is there to run the summing over whatever sizes the list
        // gave.
        pSub->GetTotalFileSize();
        Walk(*pSub, nDepth + 1);
    }
}

void Run(const std::string& input)
{
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    ListTerms terms;
    if (!LoadUpdateListText(input, strVersion, features, root, &terms)) {
        // The outputs start out empty, so anything found in them after a refusal was left behind
        // by the failed load.
        if (!features.empty() || !root.m_subItems.empty() || !strVersion.IsEmpty()) abort();   // untouched
        return;
    }
    if (strVersion.GetLength() > kMaxVersionChars || features.size() > static_cast<size_t>(kMaxFeatureLines)) abort();
    for (const CString& strLine : features) {
        if (strLine.GetLength() > kMaxFeatureLineChars) abort();
        for (int i = 0; i < strLine.GetLength(); ++i) {
            // Control characters abort, a tab (0x09) among them; a space (0x20) is the lowest that
            // passes.
            if (strLine[i] < 0x20) abort();
        }
    }
    for (const ListedRemoval& removal : terms.removals) {
        if (!IsPlainItemPath(removal.strPath) || !IsDigestText(removal.strFingerprint, 40, DigestLowercase)) abort();
    }
    Walk(root, 0);
    // Runs the copying and then the destruction of the copy, which goes before root because locals
    // are destroyed in reverse order.
    std::unique_ptr<UpdateItem> copy = root.CopyTree();
}
}

extern const FuzzTarget g_listTarget = {
    "list", 256 * 1024,
    { "<update version=\"", "<item>", "</item>", "<sub-items>", "</sub-items>", "<name>", "<desc>", "<path>\\",
      "</path>", "<size>", "</size>", "<fingerprint>", "</fingerprint>", "<type>file</type>", "<type>folder</type>",
      "<compulsory>true</compulsory>", "<actions><action command=\"", "<features><line>", "</line>", "<forms>",
      "<patch target=\"", "<compressed target=\"", " sha1=\"", " base=\"", " size=\"", " decoded-size=\"", "</forms>", "<removals>",
      "<remove path=\"\\", "</removals>", " sha256=\"", " expires=\"", " published=\"", " rollout-days=\"",
      " min-windows=\"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "&#x", "&#", "&amp;", "<![CDATA[", "<!--",
      "<?xml version=\"1.0\"?>", "\xEF\xBB\xBF", "\\..\\", "\\update\\", ":", "/>", "\"/>" },
    Run,
};
