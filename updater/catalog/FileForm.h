// The smaller forms in which the server may also offer a file of the list:
// a patch from an earlier content, or a compressed copy. Listed in the block
// "forms" beside the items (which older updaters pass over) and tied to a
// file item by the fingerprint of the content they decode to.
#pragma once
#include "AfxString.h"
#include <vector>

enum FileFormKind { FileFormPatch, FileFormCompressed };

struct FileForm {
    FileFormKind m_nKind = FileFormCompressed;
    CString m_strTarget;    // fingerprint of the decoded file
    CString m_strBase;      // a patch's: fingerprint of the content it applies to
    long long m_nSize = 0;  // bytes of the form's own file
    CString m_strSha1;      // SHA-1 of the form's own file
    long long m_nDecodedSize = -1;   // bytes of the decoded file; decoding stops there
};

// At most this many forms are kept for one file; a list offering more is
// hostile or broken, and the plain file still serves.
const size_t kMaxFormsPerFile = 32;

// Where the form lies under the base URL; derived from the fingerprints
// alone, so that one server folder holds the forms of several releases and
// no text of the list reaches a URL.
CString GetFormUrlPath(const FileForm& form);

// 40 hexadecimal digits, as the publisher writes them (lowercase).
bool IsFingerprintText(const CString& strText);
