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

// A piece of the release's pack: one file of the server that holds the small
// files' smallest forms end to end, so that many of them come in a few
// requests. Named by its SHA-1 like a form. The piece is the file's
// compressed copy (the form of the same SHA-1 says what it decodes to) or
// the file itself.
struct PackPiece {
    CString m_strPack;          // SHA-1 of the pack; empty: the file has no piece
    long long m_nPackSize = 0;  // bytes of the pack
    long long m_nOffset = 0;    // where the piece begins in it
    long long m_nSize = 0;      // bytes of the piece
    bool m_bCompressed = false; // the compressed copy, else the file itself
    CString m_strSha1;          // SHA-1 of the piece's bytes

    bool IsListed() const { return !m_strPack.IsEmpty(); }
};

// Where the pack lies under the base URL, from its SHA-1 alone.
CString GetPackUrlPath(const CString& strPackSha1);
