#include "PublishedVersion.h"
#include "LineFolder.h"
#include "ReleaseLine.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include "Version.h"
#include "ListShape.h"
#include "RemoteFile.h"
#include "RequestUrl.h"

namespace {
enum ListThere { NoList, UnreadableList, ReadableList };

// The version a list file offers, read as the updater reads it.
ListThere ReadOfferedVersion(const CString& strList, CString& strVersion)
{
    if (GetFileAttributesW(strList) == INVALID_FILE_ATTRIBUTES) return NoList;
    std::vector<CString> features;
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    return LoadUpdateList(strList, strVersion, features, root) ? ReadableList : UnreadableList;
}

void AddNote(CString& strNote, const CString& strLine)
{
    if (!strNote.IsEmpty()) strNote += L"\r\n";
    strNote += L"  replaced: " + strLine;
}

// A release of an older line goes beside a list of a newer one; in its own
// line it would be hidden from installs held there (they read the top list
// while it is within their prefix).
bool CheckLineIsOlderThanTop(const PublisherOptions& options, CString& strProblem)
{
    const CString strTop = options.m_strServer + L"\\updatelist.xml";
    const CString strLine = ReleaseLineOfVersion(options.m_strVersion);
    CString strThere;
    if (ReadOfferedVersion(strTop, strThere) != ReadableList) {
        strProblem = strTop + L": no list a newer line could be read from; --line-only is for a release of an "
                              L"older line than the server folder's list offers";
        return false;
    }
    if (ReleaseLineOfVersion(strThere) == strLine || CompareVersions(strThere, options.m_strVersion) <= 0) {
        strProblem = strTop + L" offers " + strThere + L", and --line-only is for a release of an older line than "
                              L"that; publish " + options.m_strVersion + L" without --line-only";
        return false;
    }
    return true;
}

// strWhere offers strThere: the version published must be higher, or, for a
// pull-back, lower. bLineList: the list of the release's own line, which may
// already offer the version pulled back to (or a later one of the line,
// which goes too).
bool CheckAgainstOffered(const CString& strWhere, const CString& strThere, const PublisherOptions& options,
                         CString& strProblem, CString& strNote, bool bLineList = false)
{
    if (options.m_bPullBack) {
        if (CompareVersions(options.m_strVersion, strThere) < 0 || bLineList) {
            AddNote(strNote, L"version " + strThere + L" in " + strWhere + L" by " + options.m_strVersion +
                                 L" (--pull-back-to: installs above it return to it)");
            return true;
        }
        strProblem = strWhere + L" offers version " + strThere + L", and " + options.m_strVersion +
                     L" is not below it: nothing to pull back. Publish it as an update without --pull-back-to";
        return false;
    }
    if (CompareVersions(options.m_strVersion, strThere) > 0) return true;
    if (options.m_bReplaceNewer) {
        AddNote(strNote, L"version " + strThere + L" in " + strWhere + L" by " + options.m_strVersion + L" (--replace-newer)");
        return true;
    }
    strProblem = strWhere + L" already offers version " + strThere + L", and " + options.m_strVersion +
                 L" is not higher: installs at " + strThere +
                 L" would never be offered it. Publish a higher version (to roll back, a higher version that "
                 L"carries the old files), or give --replace-newer if replacing it is meant (as when the same "
                 L"version is published again to widen its rollout or to renew its expiry)";
    return false;
}

bool CheckOneList(const CString& strList, const PublisherOptions& options, CString& strProblem, CString& strNote,
                  bool bLineList = false)
{
    CString strThere;
    switch (ReadOfferedVersion(strList, strThere)) {
    case NoList:
        return true;
    case UnreadableList:
        // No install can read it either: replacing it withholds nothing.
        AddNote(strNote, strList + L", which cannot be read as an update list");
        return true;
    case ReadableList:
        break;
    }
    return CheckAgainstOffered(strList, strThere, options, strProblem, strNote, bLineList);
}

// The list users see now, at the live base URL (for --line-only, the list of
// the release's line there). One that cannot be fetched or read stops the
// publish unless --live-optional says to go on: a wrong URL must not pass the
// guard silently.
bool CheckLiveList(const PublisherOptions& options, CString& strProblem, CString& strNote)
{
    const CString strLine = ReleaseLineOfVersion(options.m_strVersion);
    const CString strFetched =
        options.m_strLiveUrl + (options.m_bLineOnly && !strLine.IsEmpty() ? ReleaseLineUrlPath(strLine) : CString()) +
        L"updatelist.xml";
    const CString strURL = UrlForLog(strFetched);
    std::string list;
    const FetchAnswer answer = FetchWhole(strFetched, static_cast<ULONGLONG>(kMaxListBytes), list);
    CString strWhy = answer.strProblem;
    CString strThere;
    if (answer.bReceived) {
        std::vector<CString> features;
        UpdateItem root;
        root.m_nType = ItemTypeUpdate;
        if (LoadUpdateListText(list, strThere, features, root)) {
            if (!CheckAgainstOffered(strURL, strThere, options, strProblem, strNote)) return false;
            if (!strNote.IsEmpty()) strNote += L"\r\n";
            strNote += L"  live list: " + strURL + L" offers version " + strThere;
            return true;
        }
        strWhy = L"the answer is no update list the updater can read";
    }
    if (options.m_bLiveOptional) {
        if (!strNote.IsEmpty()) strNote += L"\r\n";
        strNote += L"  live list not checked (--live-optional): " + strURL + L": " + strWhy;
        return true;
    }
    strProblem = L"the list users see now, " + strURL + L", cannot be read (" + strWhy +
                 L"), so the version cannot be checked against it. Mend --live-url (the base URL installs use, "
                 L"ending with \"/\"), or give --live-optional to publish without that check (the first release)";
    return false;
}
}

bool CheckVersionGoesUp(const PublisherOptions& options, CString& strProblem, CString& strNote)
{
    if (!options.m_strServer.IsEmpty()) {
        if (options.m_bLineOnly ? !CheckLineIsOlderThanTop(options, strProblem)
                                : !CheckOneList(options.m_strServer + L"\\updatelist.xml", options, strProblem, strNote))
            return false;
        // The line's installs, too, would never be offered a lower version.
        const CString strLineFolder = LineFolderOf(options.m_strServer, options.m_strVersion);
        if (!strLineFolder.IsEmpty() &&
            !CheckOneList(strLineFolder + L"\\updatelist.xml", options, strProblem, strNote, true))
            return false;
    }
    if (!options.m_strList.IsEmpty() && !CheckOneList(options.m_strList, options, strProblem, strNote)) return false;
    return options.m_strLiveUrl.IsEmpty() || CheckLiveList(options, strProblem, strNote);
}
