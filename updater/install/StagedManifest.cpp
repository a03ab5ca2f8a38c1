/*
 * Turns a tree of update items into a flat record of staged files, writes it as tab-separated
 * lines and reads it back. StagedFilesOf takes sizes and missing fingerprints from the staged
 * copies on disk, so the staging folder must be filled before it is called. Writer and reader
 * share the key strings and the field order, so a change to one needs the same change in the
 * other. Reading is all or nothing: one line that does not parse rejects the record.
 */
#include "StagedManifest.h"
#include "FileBytes.h"
#include "Fingerprint.h"
#include "ItemPath.h"
#include "Settings.h"
#include "TextFile.h"
#include "UpdateItem.h"
#include <set>

namespace {
// Compared as a whole line when read, so any change here makes records already on disk unreadable.
const char kHeader[] = "Quillora staged update 1";
const char kVersionKey[] = "installed-version";
const char kFileKey[] = "file";
const char kRemoveKey[] = "remove";

long long StagedSize(const CString& strPath)
{
    const long long nBytes = GetFileBytes(strPath);
    // A negative size is recorded as 0, because ParseNumber accepts no minus sign and a single
    // "-1" would make the whole record unreadable.
    return nBytes < 0 ? 0 : nBytes;
}

// What was really staged: the staged copy's own size, and the fingerprint
// that the download checked it against (or its own where the list gave
// none). The list's size only fed the progress bars.
void CollectFiles(const UpdateItem& item, const CString& strStagingFolder, std::set<CString>& seen,
                  std::vector<StagedFile>& files)
{
    for (const UpdateItem* pSub : item.m_subItems) {
        if (!pSub) continue;
        if (pSub->IsContainer()) {
            CollectFiles(*pSub, strStagingFolder, seen, files);
            continue;
        }
        CString strKey = pSub->m_strPath;
        // The first item with a path wins: "\bin\Tool.dll" after "\bin\tool.dll" gives the same
        // upper-case key and is skipped. The recursion shares one set, so this holds across
        // containers too.
        if (!seen.insert(strKey.MakeUpper()).second) continue;   // one path, one file
        StagedFile file;
        file.strPath = pSub->m_strPath;
        file.nSize = StagedSize(strStagingFolder + file.strPath);
        file.strFingerprint = pSub->m_strFingerprint;
        file.strFingerprint.MakeLower();
        // The fingerprint cannot stay empty: ParseFileLine demands 40 characters and would refuse
        // the record.
        if (file.strFingerprint.IsEmpty()) file.strFingerprint = GetFileFingerprint(strStagingFolder + file.strPath);
        files.push_back(file);
    }
}

template <class TNumber>
bool ParseNumber(const std::string& text, TNumber& nValue)
{
    // Eighteen digits at most, so the largest value, 10^18 - 1, fits a signed 64-bit number and
    // the loop cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    nValue = 0;
    for (char ch : text) {
        // Signs and spaces are refused as well. nValue then keeps the digits read so far, so a
        // caller must drop it on false.
        if (ch < '0' || ch > '9') return false;
        nValue = nValue * 10 + static_cast<TNumber>(ch - '0');
    }
    return true;
}

bool ParseFileLine(const std::vector<std::string>& fields, StagedFile& file)
{
    if ((fields.size() != 4 && fields.size() != 5) || fields[0] != kFileKey) return false;
    if (!ParseNumber(fields[1], file.nSize)) return false;
    unsigned long long nFormerWriteTime = 0;
    if (fields.size() == 5 && !ParseNumber(fields[3], nFormerWriteTime)) return false;
    file.strFingerprint = Utf8ToWide(fields[2]);
    // The path is the last field in both forms: index 3 of four fields, index 4 of five, where
    // index 3 holds the former write time.
    file.strPath = Utf8ToWide(fields.back());
    return file.strFingerprint.GetLength() == 40 && file.strPath.GetLength() > 1 && file.strPath[0] == L'\\';
}

bool ParseRemoveLine(const std::vector<std::string>& fields, StagedRemoval& removal)
{
    if (fields.size() != 3 || fields[0] != kRemoveKey) return false;
    removal.strFingerprint = Utf8ToWide(fields[1]);
    removal.strPath = Utf8ToWide(fields[2]);
    return removal.strFingerprint.GetLength() == 40 && IsPlainItemPath(removal.strPath);
}
}

CString GetStagedManifestPath()
{
    return GetUpdateWorkFolder() + L"\\manifest";
}

std::vector<StagedFile> StagedFilesOf(const UpdateItem& root, const CString& strStagingFolder)
{
    std::vector<StagedFile> files;
    std::set<CString> seen;
    CollectFiles(root, strStagingFolder, seen, files);
    return files;
}

bool WriteStagedManifest(const CString& strPath, const StagedManifest& manifest)
{
    std::string text = std::string(kHeader) + "\n";
    text += std::string(kVersionKey) + "\t" + WideToUtf8(manifest.strInstalledVersion) + "\n";
    for (const StagedFile& file : manifest.files) {
        text += std::string(kFileKey) + "\t" + std::to_string(file.nSize) + "\t" + WideToUtf8(file.strFingerprint) + "\t" +
                WideToUtf8(file.strPath) + "\n";
    }
    for (const StagedRemoval& removal : manifest.removals)
        text += std::string(kRemoveKey) + "\t" + WideToUtf8(removal.strFingerprint) + "\t" + WideToUtf8(removal.strPath) + "\n";
    return WriteTextFileWhole(strPath, text);
}

bool ReadStagedManifest(const CString& strPath, StagedManifest& manifest)
{
    std::vector<std::string> lines;
    if (!ReadTextFileLines(strPath, lines) || lines.size() < 2 || lines[0] != kHeader) return false;
    std::vector<std::string> version = SplitFields(lines[1]);
    if (version.size() != 2 || version[0] != kVersionKey) return false;
    StagedManifest result;
    result.strInstalledVersion = Utf8ToWide(version[1]);
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitFields(lines[i]);
        StagedRemoval removal;
        // A damaged "remove" line falls through to ParseFileLine, fails there on its key and so
        // rejects the record.
        if (ParseRemoveLine(fields, removal)) {
            result.removals.push_back(removal);
            continue;
        }
        StagedFile file;
        if (!ParseFileLine(fields, file)) return false;
        result.files.push_back(file);
    }
    // Assigned only after every line has parsed, so on false the caller's manifest is as it was.
    manifest = result;
    return true;
}
