/*
 * Turns a rollback record into lines of text and back, and answers where a step's backup lies,
 * whether a set is to be kept and how many bytes a folder holds. Writing checks no field, while
 * reading checks each one, in the same fixed order of header, run, from, to and steps. The small
 * parsers each judge one field or line, and a single false from them refuses the whole record. No
 * state is kept between calls.
 */
#include "RollbackSet.h"
#include "AfxFileFind.h"
#include "FileBytes.h"
#include "Fingerprint.h"
#include "ItemPath.h"
#include "Settings.h"
#include "TextFile.h"
#include "UpdatePolicy.h"
#include <set>

namespace {
// Compared whole with the first line, so a changed text makes records already on disk unreadable.
const char kHeader[] = "Quillora rollback set 1";
const char kRunKey[] = "run";
const char kFromKey[] = "from";
const char kToKey[] = "to";
const char kStepKey[] = "step";
const char kNone[] = "-";
const size_t kBackupsPerFolder = 64;
// An installation plans at most this many steps: more is no record of ours.
const size_t kMaxIndex = 10000000;
const int kMaxVersionChars = 32;

// A version goes back into the settings file: digits and dots only, so no
// line break or section can reach it.
bool IsVersionText(const CString& str)
{
    if (str.IsEmpty() || str.GetLength() > kMaxVersionChars) return false;
    for (int i = 0; i < str.GetLength(); ++i) {
        if ((str[i] < L'0' || str[i] > L'9') && str[i] != L'.') return false;
    }
    return true;
}

// A plain name in the work folder, as the installation names its backups.
bool IsRunName(const CString& str)
{
    // Seven is the length of the prefix. Without backslash, colon or dot in the name, it cannot
    // lead out of the folder it is appended to.
    if (str.GetLength() < 7 || str.GetLength() > 64 || str.Left(7) != L"backup-") return false;
    for (int i = 0; i < str.GetLength(); ++i) {
        const wchar_t ch = str[i];
        if (!(ch >= L'a' && ch <= L'z') && !(ch >= L'0' && ch <= L'9') && ch != L'-') return false;
    }
    return true;
}

bool ParseIndex(const std::string& str, size_t& nIndex)
{
    // Eight digits stay below 100,000,000, so the sum cannot overflow even a 32-bit size_t; the
    // range check comes last. Leading zeros pass: "007" gives 7.
    if (str.empty() || str.size() > 8) return false;
    nIndex = 0;
    for (char ch : str) {
        if (ch < '0' || ch > '9') return false;
        nIndex = nIndex * 10 + static_cast<size_t>(ch - '0');
    }
    return nIndex < kMaxIndex;
}

// "-" where the side has no file, else a fingerprint.
bool ParseDigest(const std::string& str, bool bExpected, CString& strDigest)
{
    // A side without a file must hold exactly "-", and strDigest then stays as the caller passed
    // it, empty for a new entry.
    if (!bExpected) return str == kNone;
    strDigest = Utf8ToWide(str);
    return IsDigestText(strDigest, 40, DigestAnyCase);
}

bool ParseStep(const std::vector<std::string>& fields, RollbackEntry& entry)
{
    if (fields.size() != 6 || fields[0] != kStepKey) return false;
    // The kind has to be parsed before the fingerprints, because HasInstalled and HasEarlier
    // derive from it which side must have one.
    if (!ParseIndex(fields[1], entry.nIndex) || !KindOfName(fields[2], entry.nKind)) return false;
    if (!ParseDigest(fields[3], entry.HasInstalled(), entry.strInstalled)) return false;
    if (!ParseDigest(fields[4], entry.HasEarlier(), entry.strEarlier)) return false;
    entry.strPath = Utf8ToWide(fields[5]);
    return IsPlainItemPath(entry.strPath);
}

bool ParseNamed(const std::string& strLine, const char* pszKey, CString& strValue)
{
    const std::vector<std::string> fields = SplitFields(strLine);
    if (fields.size() != 2 || fields[0] != pszKey) return false;
    strValue = Utf8ToWide(fields[1]);
    return true;
}

std::string DigestField(const CString& strDigest)
{
    return strDigest.IsEmpty() ? std::string(kNone) : WideToUtf8(strDigest);
}
}

CString GetRollbackRecordPath()
{
    return GetRollbackSetFolder() + L"\\record";
}

CString GetRollbackJournalPath()
{
    return GetRollbackSetFolder() + L"\\journal";
}

CString RollbackSlotOf(size_t nIndex)
{
    CString str;
    // Step 200 gives "\3\8": 200 / 64 is 3, remainder 8. The casts match %u, which reads 32 bits
    // where size_t may have 64.
    str.Format(L"\\%u\\%u", static_cast<unsigned>(nIndex / kBackupsPerFolder), static_cast<unsigned>(nIndex % kBackupsPerFolder));
    return str;
}

bool WriteRollbackRecord(const CString& strPath, const RollbackRecord& record)
{
    std::string text = std::string(kHeader) + "\n";
    text += std::string(kRunKey) + "\t" + WideToUtf8(record.strRun) + "\n";
    text += std::string(kFromKey) + "\t" + WideToUtf8(record.strFromVersion) + "\n";
    text += std::string(kToKey) + "\t" + WideToUtf8(record.strToVersion) + "\n";
    for (const RollbackEntry& entry : record.entries) {
        text += std::string(kStepKey) + "\t" + std::to_string(entry.nIndex) + "\t" + NameOfStepKind(entry.nKind) + "\t" +
                DigestField(entry.strInstalled) + "\t" + DigestField(entry.strEarlier) + "\t" + WideToUtf8(entry.strPath) + "\n";
    }
    return WriteTextFileWhole(strPath, text);
}

bool ReadRollbackRecord(const CString& strPath, RollbackRecord& record)
{
    std::vector<std::string> lines;
    // Four lines are the header and the three named ones; a record without steps is accepted and
    // has no entries.
    if (!ReadTextFileLines(strPath, lines) || lines.size() < 4 || lines[0] != kHeader) return false;
    // Filled apart from the caller's record, which therefore stays unchanged when any line is
    // refused.
    RollbackRecord result;
    if (!ParseNamed(lines[1], kRunKey, result.strRun) || !IsRunName(result.strRun)) return false;
    if (!ParseNamed(lines[2], kFromKey, result.strFromVersion) || !IsVersionText(result.strFromVersion)) return false;
    if (!ParseNamed(lines[3], kToKey, result.strToVersion) || !IsVersionText(result.strToVersion)) return false;
    std::set<size_t> indices;
    std::set<CString> paths;
    for (size_t i = 4; i < lines.size(); ++i) {
        RollbackEntry entry;
        if (!ParseStep(SplitFields(lines[i]), entry)) return false;
        // One step per index and per path: the system compares names
        // without regard to case.
        CString strKey = entry.strPath;
        if (!indices.insert(entry.nIndex).second || !paths.insert(strKey.MakeUpper()).second) return false;
        result.entries.push_back(entry);
    }
    record = result;
    return true;
}

bool IsRollbackSetKept()
{
    const int nPolicy = GetUpdatePolicy().nKeepRollback;
    // A negative policy value leaves the choice to the setting; of the others only 1 keeps the
    // set. A missing setting reads as "1", so sets are kept by default.
    if (nPolicy >= 0) return nPolicy == 1;
    return ReadSetting(L"KeepRollback", L"1") != L"0";
}

unsigned long long FolderBytes(const CString& strFolder)
{
    unsigned long long nBytes = 0;
    CFileFind finder;
    BOOL bMore = finder.FindFile(strFolder + L"\\*");
    while (bMore) {
        bMore = finder.FindNextFile();
        // Links are skipped before the folder test, as a junction to a parent folder would
        // otherwise make the recursion endless.
        if (finder.IsDots() || finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (finder.IsDirectory()) {
            nBytes += FolderBytes(finder.GetFilePath());
            continue;
        }
        const long long nFile = GetFileBytes(finder.GetFilePath());
        // A negative size would wrap to a huge number in the unsigned sum.
        if (nFile > 0) nBytes += static_cast<unsigned long long>(nFile);
    }
    finder.Close();
    return nBytes;
}
