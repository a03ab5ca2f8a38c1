#include "PublishedVersion.h"
#include "LineFolder.h"
#include "ReleaseLine.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include "Version.h"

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

bool CheckOneList(const CString& strList, const PublisherOptions& options, CString& strProblem, CString& strNote)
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
    if (CompareVersions(options.m_strVersion, strThere) > 0) return true;
    if (options.m_bReplaceNewer) {
        AddNote(strNote, L"version " + strThere + L" in " + strList + L" by " + options.m_strVersion + L" (--replace-newer)");
        return true;
    }
    strProblem = strList + L" already offers version " + strThere + L", and " + options.m_strVersion +
                 L" is not higher: installs at " + strThere +
                 L" would never be offered it. Publish a higher version (to roll back, a higher version that "
                 L"carries the old files), or give --replace-newer if replacing it is meant";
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
            !CheckOneList(strLineFolder + L"\\updatelist.xml", options, strProblem, strNote))
            return false;
    }
    return options.m_strList.IsEmpty() || CheckOneList(options.m_strList, options, strProblem, strNote);
}
