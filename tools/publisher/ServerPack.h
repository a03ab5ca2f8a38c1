// The release's pack in the server folder, "update-forms/pack-<SHA-1>.bin":
// every file below kPackedFileBytes in the form an install without its
// earlier content fetches first (its compressed copy where there is one,
// else the file itself), end to end without gaps, in list order. An updater
// asks for the pieces it needs in a few range requests instead of one
// request a file. Named by its SHA-1, so that a mirror may cache it and the
// packs of several releases lie side by side.
#pragma once
#include "FileForm.h"
#include "ReleaseTree.h"
#include <vector>

// Files from this size on are fetched on their own lane and stay out of the pack.
const ULONGLONG kPackedFileBytes = 1024 * 1024;
// The pack stays within the list's sizes (below 2 GiB) and the publisher's
// memory; files beyond it are fetched one request each.
const ULONGLONG kMaxPackBytes = 256ULL * 1024 * 1024;

struct PackEntry {
    CString m_strTarget;   // fingerprint of the file
    PackPiece m_piece;
};

struct ServerPack {
    CString m_strSha1;     // empty: no pack (fewer than two small files)
    long long m_nSize = 0;
    std::vector<PackEntry> m_entries;   // by offset

    bool IsWritten() const { return !m_strSha1.IsEmpty(); }
};

// Writes the pack of files into strServer; forms are the release's forms
// as WriteServerForms wrote them there. Each piece is checked against the
// digest it is listed with as it is read.
bool WriteServerPack(const CString& strRelease, const CString& strServer, const std::vector<const ReleaseFile*>& files,
                     const std::vector<FileForm>& forms, ServerPack& pack, CString& strProblem);

// Copies the pack from the server folder into a line's folder, checked
// against its SHA-1.
bool CopyPackToLine(const CString& strServer, const CString& strLineFolder, const ServerPack& pack, CString& strProblem);
