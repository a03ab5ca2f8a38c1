// publisher: makes the update list "updatelist.xml" of a release, and can lay
// out the server folder that the updater's base URL points at.
//
//   publisher RELEASE-FOLDER VERSION [--feature TEXT]... [--features-file FILE]
//             [--title TEXT] [--list FILE] [--server-folder FOLDER]
//
// RELEASE-FOLDER holds the files as they are to be installed; VERSION is the
// offered version, three numbers such as 1.1.0. --feature adds one feature
// line, --features-file adds one per line of a UTF-8 file; --title names the
// update item (default "Quillora VERSION"). --list writes the list to FILE;
// --server-folder copies every file under its item path into FOLDER and then
// writes FOLDER\updatelist.xml. At least one of the two is needed.
//
// Exit codes: 0 written; 1 wrong arguments; 2 the release holds a name or a
// file the updater would not take (the message names it, nothing is
// written); 3 writing failed. Messages go to standard output.
#include "ConsoleOutput.h"
#include "ListCheck.h"
#include "OutputFiles.h"
#include "PublisherOptions.h"
#include "ServerFolder.h"

namespace {
int Publish(const PublisherOptions& options)
{
    ReleaseFolder root;
    CString strProblem;
    if (!ReadReleaseTree(options.m_strRelease, root, strProblem)) {
        Say(L"publisher: " + strProblem);
        Say(L"publisher: nothing was written; rename or remove that entry and publish again");
        return PublishRefused;
    }
    std::vector<const ReleaseFile*> files;
    CollectReleaseFiles(root, files);
    // Most likely the wrong folder; an update without files offers nothing.
    if (files.empty()) {
        Say(L"publisher: " + options.m_strRelease + L": holds no file to publish; nothing was written");
        return PublishBadArguments;
    }

    UpdateListContent content;
    content.m_strVersion = options.m_strVersion;
    content.m_strTitle = options.m_strTitle;
    content.m_features = options.m_features;
    const std::string list = WriteUpdateList(content, root);
    switch (CheckListReadsBack(list, content, root, options.m_strRelease, strProblem)) {
    case ListReadsBack:
        break;
    case ListTextDiffers:
        Say(L"publisher: " + strProblem + L"; nothing was written");
        return PublishBadArguments;
    case ListFileDiffers:
        Say(L"publisher: " + strProblem);
        Say(L"publisher: nothing was written; rename or remove that entry and publish again");
        return PublishRefused;
    }

    if (!options.m_strList.IsEmpty() && !ReplaceWholeFile(options.m_strList, list)) {
        Say(L"publisher: " + options.m_strList + L": cannot write the list here");
        return PublishWriteFailed;
    }
    if (!options.m_strServer.IsEmpty() &&
        !LayOutServerFolder(options.m_strRelease, options.m_strServer, list, root, strProblem)) {
        Say(L"publisher: " + strProblem);
        return PublishWriteFailed;
    }

    ULONGLONG nBytes = 0;
    for (const ReleaseFile* pFile : files) nBytes += pFile->m_nSize;
    CString strSummary;
    strSummary.Format(L"publisher: version %s, %d file(s), %I64u byte(s), %d feature line(s)",
                      options.m_strVersion.GetString(), static_cast<int>(files.size()), nBytes,
                      static_cast<int>(options.m_features.size()));
    Say(strSummary);
    if (!options.m_strList.IsEmpty()) Say(L"  list: " + options.m_strList);
    if (!options.m_strServer.IsEmpty()) Say(L"  server folder: " + options.m_strServer);
    return PublishWritten;
}
}

int wmain(int argc, wchar_t** argv)
{
    PublisherOptions options;
    if (!ParsePublisherOptions(argc, argv, options)) return PublishBadArguments;
    if (options.m_bHelp) return PublishWritten;
    return Publish(options);
}
