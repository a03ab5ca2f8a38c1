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

// What nListedSize of a fetch is: a form's own size, which the publisher
// wrote and which the bytes must match, so no byte beyond it is taken; or
// the listed file's size, which binds only where the list's source vouches
// for it (the download run knows).
enum FetchBound { FetchFormBytes, FetchListedFile };

// How the download run fetches one file of the server.
class IFormSource {
public:
    virtual ~IFormSource() = default;
    // Fetches strUrlPath (below the base URL) into strTarget, as nListedSize
    // bytes of the download, bounded as bound says; digests receives those
    // of the bytes received (the SHA-256 only with bSha256). False when the
    // transfer failed.
    virtual bool Fetch(const CString& strUrlPath, long long nListedSize, FetchBound bound, bool bSha256,
                       const CString& strTarget, ReceivedDigests& digests) = 0;
    // True once the run was stopped: no further form is tried.
    virtual bool IsStopped() = 0;
    // Before a form is decoded into nBytes on the staging volume: true when
    // they leave the volume's reserve free. Each claim that succeeded is
    // given back once the decode has ended, whatever its outcome.
    virtual bool ClaimDisk(unsigned long long nBytes) = 0;
    virtual void GiveBackDisk(unsigned long long nBytes) = 0;
    // A form has arrived whole and checked; what follows is its decode,
    // which needs no transfer (the plain file's fetch may still follow).
    virtual void FormArrived() {}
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

// The forms of one file tried in order, in two kinds of steps that may run
// on different threads (one at a time): fetching, and decoding a form that
// has arrived. A decode that fails goes on with the next form's fetch.
class CItemForms {
public:
    enum Step {
        Arrived,   // a form arrived whole and checked; DecodeArrived is next
        Unserved,  // its decode failed; FetchNext goes on with the next form
        Served,    // the checked file lies in paths.strResult
        Failed,    // even the plain file failed (or the run stopped); no file there
    };

    CItemForms(const UpdateItem& item, const FormPaths& paths, IFormSource& source);
    // Fetches the next forms in order until one has arrived, or the plain
    // file has served or failed.
    Step FetchNext();
    // Decodes the form that arrived: Served, Unserved, or Failed when stopped.
    Step DecodeArrived();
    // Does every step left on this thread.
    Step Finish(Step step);

    const UpdateItem& GetItem() const { return m_item; }

private:
    bool FetchForm(const FileForm& form, CString& strProblem);
    bool DecodeForm(const FileForm& form, CString& strProblem);
    void LogFallBack(const FileForm& form, const CString& strProblem) const;

    const UpdateItem& m_item;
    FormPaths m_paths;
    IFormSource& m_source;
    std::vector<const FileForm*> m_forms;   // ChooseForms
    size_t m_nNext = 0;                     // the next form to fetch
};

// Leaves the checked file in paths.strResult; false (and no file there)
// when even the plain file failed.
bool FetchItemForms(const UpdateItem& item, const FormPaths& paths, IFormSource& source);
