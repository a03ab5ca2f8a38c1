// One file of an update fetched in the first of its forms that works: a
// patch from the installed content, else the compressed copy, else the
// plain file. Each form is checked against its own listed size and SHA-1
// before it is decoded, and each result against the item before it counts.
// A patch or compressed copy that fails in any way is written to the
// diagnostic log and the next form is tried; only the plain file's failure
// fails the file.
#pragma once
#include "AfxString.h"
#include "ReceivedFile.h"
#include "UpdateItem.h"
#include <vector>

// How the download run fetches one file of the server.
class IFormSource {
public:
    virtual ~IFormSource() = default;
    // Fetches strUrlPath (below the base URL) into strTarget, as nListedSize
    // bytes of the download; digests receives those of the bytes received
    // (the SHA-256 only with bSha256). False when the transfer failed.
    virtual bool Fetch(const CString& strUrlPath, long long nListedSize, bool bSha256, const CString& strTarget,
                       ReceivedDigests& digests) = 0;
    // True once the run was stopped: no further form is tried.
    virtual bool IsStopped() = 0;
};

struct FormPaths {
    CString strPlainUrlPath;    // the plain file below the base URL
    CString strInstalledFile;   // the installed file, a patch's base
    CString strFormFile;        // where a form is received
    CString strResult;          // where the checked file is left
};

// The forms to try before the plain file, in order: the first patch whose
// base is the installed content, then the first compressed copy; each with
// its decoded size.
std::vector<const FileForm*> ChooseForms(const UpdateItem& item);

// The bytes a download of the tree will fetch when every first choice works.
long long GetPlannedFetchSize(const UpdateItem& tree);

// Leaves the checked file in paths.strResult; false (and no file there)
// when even the plain file failed.
bool FetchItemForms(const UpdateItem& item, const FormPaths& paths, IFormSource& source);
