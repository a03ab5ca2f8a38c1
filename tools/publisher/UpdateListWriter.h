// Writes the update list of a release: one update item at the top holding
// the release's folders as folder items and its files as file items, every
// file with its path, size, fingerprint and SHA-256. UTF-8; the same release always
// gives the same bytes.
#pragma once
#include "FileForm.h"
#include "ReleaseTree.h"
#include "ServerPack.h"
#include "UpdateList.h"
#include <string>

struct UpdateListContent {
    CString m_strVersion;
    CString m_strTitle;
    std::vector<CString> m_features;
    CString m_strExpires;      // YYYY-MM-DD, or empty: the list does not expire
    std::vector<FileForm> m_forms;   // written in a "forms" block after the item
    ServerPack m_pack;               // in the same block, after the forms
    CString m_strPublished;    // YYYY-MM-DD the rollout counts from; empty without one
    int m_nRolloutDays = 0;    // 0: no phased rollout
    CString m_strMinWindows;   // MAJOR.MINOR, or empty: any Windows
    std::vector<ListedRemoval> m_removals;   // written in a "removals" block after the item
    bool m_bImportant = false;               // important="yes"
    CString m_strRequiredBelow;              // required-below="VERSION", or empty
    bool m_bDowngradeAllowed = false;        // downgrade="allowed": only ever in a signed list
    CString m_strDowngradeUpTo;              // downgrade-up-to="VERSION": the highest release pulled back
};

std::string WriteUpdateList(const UpdateListContent& content, const ReleaseFolder& root);

// The text as element content: UTF-8, markup characters escaped, and every
// white space that the parser would drop or merge (at either end, in a run,
// or other than a single blank) written as a character reference.
std::string XmlText(const CString& strText);
