/*
 * Joins the release's small files into one pack and copies the finished pack into a line's folder.
 * WriteServerPack picks the files, AppendPiece reads, checks and appends each one, and the pack's
 * name is the SHA-1 of the joined bytes, so the entries learn it last. The compressed copies are
 * read back from the server folder, so the forms must be written first; CopyPackToLine in turn
 * needs the pack file that WriteServerPack left there.
 */
#include "ServerPack.h"
#include "FileBytes.h"
#include "FolderTree.h"
#include "Fingerprint.h"
#include "OutputFiles.h"
#include "Sha1.h"
#include <map>
#include <set>

namespace {
CString BytesSha1(const char* pData, size_t nSize)
{
    CSha1 sha1;
    sha1.Update(pData, nSize);
    unsigned char digest[CSha1::DigestSize];
    sha1.Final(digest);
    return DigestToText(digest);
}

CString ServerPath(const CString& strFolder, const CString& strUrlPath)
{
    CString strPath = strFolder + L"\\" + strUrlPath;
    // Runs over the whole path, so forward slashes in strFolder are turned as well.
    strPath.Replace(L'/', L'\\');
    return strPath;
}

// The compressed copy of each content, by its fingerprint.
std::map<CString, const FileForm*> CopiesByTarget(const std::vector<FileForm>& forms)
{
    std::map<CString, const FileForm*> copies;
    // Patches are passed over, as they need a base to be decoded. The map points into forms, which
    // must not grow or go away while the map is used.
    for (const FileForm& form : forms) {
        if (form.m_nKind == FileFormCompressed) copies.emplace(form.m_strTarget, &form);
    }
    return copies;
}

// Appends one file's piece to the pack's bytes; false with strProblem when
// what it reads is not what the list will say.
bool AppendPiece(const CString& strRelease, const CString& strServer, const ReleaseFile& file, const FileForm* pCopy,
                 std::string& bytes, PackEntry& entry, CString& strProblem)
{
    const CString strSource = pCopy ? ServerPath(strServer, GetFormUrlPath(*pCopy)) : strRelease + file.m_strPath;
    // The digest is that of the bytes as packed: a copy's own SHA-1, or the fingerprint of a plain
    // file. m_strTarget below stays the fingerprint of the decoded file in both cases.
    const CString strListed = pCopy ? pCopy->m_strSha1 : file.m_strFingerprint;
    std::string piece;
    if (!ReadWholeFile(strSource, kPackedFileBytes, piece)) {
        strProblem = strSource + L": cannot be read into the pack";
        return false;
    }
    if (BytesSha1(piece.data(), piece.size()).CompareNoCase(strListed) != 0) {
        strProblem = strSource + L": the file changed while it was being published";
        return false;
    }
    entry.m_strTarget = file.m_strFingerprint;
    // The offset is taken before the piece is appended: pieces of 300 and 500 bytes get offsets 0
    // and 300, and the next one starts at 800.
    entry.m_piece.m_nOffset = static_cast<long long>(bytes.size());
    entry.m_piece.m_nSize = static_cast<long long>(piece.size());
    entry.m_piece.m_bCompressed = pCopy != nullptr;
    entry.m_piece.m_strSha1 = strListed;
    bytes += piece;
    return true;
}
}

bool WriteServerPack(const CString& strRelease, const CString& strServer, const std::vector<const ReleaseFile*>& files,
                     const std::vector<FileForm>& forms, ServerPack& pack, CString& strProblem)
{
    pack = ServerPack();
    const std::map<CString, const FileForm*> copies = CopiesByTarget(forms);
    std::set<std::wstring> packed;   // each content once, however many files share it
    std::string bytes;
    std::vector<PackEntry> entries;
    for (const ReleaseFile* pFile : files) {
        // The plain size decides, even where a smaller copy is packed: 1,048,575 bytes go in,
        // 1,048,576 stay out. Empty files have no bytes to pack.
        if (pFile->m_nSize == 0 || pFile->m_nSize >= kPackedFileBytes) continue;
        if (!packed.insert(pFile->m_strFingerprint.GetString()).second) continue;
        const auto found = copies.find(pFile->m_strFingerprint);
        const FileForm* pCopy = found == copies.end() ? nullptr : found->second;
        const ULONGLONG nPiece = pCopy ? static_cast<ULONGLONG>(pCopy->m_nSize) : pFile->m_nSize;
        // Goes on instead of stopping, because a later, smaller piece may still fit: with 200 KiB
        // left, one of 300 KiB is skipped and one of 100 KiB is taken.
        if (bytes.size() + nPiece > kMaxPackBytes) continue;
        PackEntry entry;
        if (!AppendPiece(strRelease, strServer, *pFile, pCopy, bytes, entry, strProblem)) return false;
        entries.push_back(entry);
    }
    // A single piece is fetched as fast on its own.
    if (entries.size() < 2) return true;
    // The digest covers all pieces, so it can be taken only now, and a second pass gives each
    // entry the pack's name and size.
    pack.m_strSha1 = BytesSha1(bytes.data(), bytes.size());
    pack.m_nSize = static_cast<long long>(bytes.size());
    for (PackEntry& entry : entries) {
        entry.m_piece.m_strPack = pack.m_strSha1;
        entry.m_piece.m_nPackSize = pack.m_nSize;
    }
    pack.m_entries = std::move(entries);
    const CString strPath = ServerPath(strServer, GetPackUrlPath(pack.m_strSha1));
    CreateFolderForFile(strPath);
    if (WriteWholeFile(strPath, bytes)) return true;
    strProblem = strPath + L": cannot write the pack here";
    // Emptied again so that IsWritten does not report a pack whose file could not be written.
    pack = ServerPack();
    return false;
}

bool CopyPackToLine(const CString& strServer, const CString& strLineFolder, const ServerPack& pack, CString& strProblem)
{
    // A release without a pack is no failure; there is just nothing to copy.
    if (!pack.IsWritten()) return true;
    const CString strSource = ServerPath(strServer, GetPackUrlPath(pack.m_strSha1));
    const CString strTarget = ServerPath(strLineFolder, GetPackUrlPath(pack.m_strSha1));
    CreateFolderForFile(strTarget);
    // FALSE lets the copy replace a pack of the same name left by an earlier run.
    if (!CopyFileW(strSource, strTarget, FALSE)) {
        strProblem.Format(L"%s: cannot copy the pack here (CopyFileW failed with error %lu)", strTarget.GetString(),
                          GetLastError());
        return false;
    }
    // The target is hashed, not the source, so this catches a source that changed as well as a
    // copy that came out different.
    if (GetFileFingerprint(strTarget).CompareNoCase(pack.m_strSha1) != 0) {
        strProblem = strSource + L": the pack changed while it was being published";
        return false;
    }
    return true;
}
