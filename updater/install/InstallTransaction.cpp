#include "InstallTransaction.h"
#include "AfxFileFind.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "Settings.h"
#include <set>

namespace {
const size_t kBackupsPerFolder = 64;

bool Exists(const CString& strPath)
{
    return GetFileAttributesW(strPath) != INVALID_FILE_ATTRIBUTES;
}

bool Fail(InstallFailure& failure, const CString& strPath, const wchar_t* pszCall, DWORD dwError)
{
    failure.strPath = strPath;
    failure.strCall = pszCall;
    failure.dwError = dwError;
    // A name the system can never take stays impossible; anything else (a
    // file in use, access denied, a full disk) may pass by the next run.
    failure.bCanPass = dwError != ERROR_INVALID_NAME && dwError != ERROR_FILENAME_EXCED_RANGE &&
                       dwError != ERROR_BAD_PATHNAME && dwError != ERROR_DIRECTORY;
    return false;
}

void MakeWritable(const CString& strPath)
{
    const DWORD dwAttributes = GetFileAttributesW(strPath);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(strPath, dwAttributes & ~FILE_ATTRIBUTE_READONLY);
}

// Moves a file, copying where the two paths lie on different volumes.
bool MoveOrCopy(const CString& strFrom, const CString& strTo, const wchar_t*& pszCall, DWORD& dwError)
{
    pszCall = L"MoveFileExW";
    if (MoveFileExW(strFrom, strTo, MOVEFILE_REPLACE_EXISTING)) return true;
    dwError = GetLastError();
    if (dwError != ERROR_NOT_SAME_DEVICE) return false;
    pszCall = L"CopyFileW";
    MakeWritable(strTo);
    if (CopyFileW(strFrom, strTo, FALSE)) return true;
    dwError = GetLastError();
    return false;
}

// Every folder of an item path that does not exist below the root yet,
// outermost first.
void AddMissingFolders(const CString& strRoot, const CString& strPath, std::set<CString>& known,
                       std::vector<CString>& folders)
{
    for (int nSlash = strPath.Find(L'\\', 1); nSlash > 0; nSlash = strPath.Find(L'\\', nSlash + 1)) {
        CString strFolder = strPath.Left(nSlash);
        if (known.count(strFolder)) continue;
        known.insert(strFolder);
        if (!Exists(strRoot + strFolder)) folders.push_back(strFolder);
    }
}
}

InstallFolders GetInstallFolders(bool bLongPaths)
{
    auto form = [bLongPaths](const CString& strPath) { return bLongPaths ? ExtendedLengthPath(strPath) : strPath; };
    InstallFolders folders;
    folders.strInstall = form(GetModuleFolder());
    folders.strStaging = form(GetUpdateFolder());
    folders.strWork = form(GetUpdateWorkFolder());
    folders.strJournal = form(GetInstallJournalPath());
    folders.strBackup = form(GetInstallBackupFolder());
    return folders;
}

CInstallTransaction::CInstallTransaction(const InstallFolders& folders)
    : m_folders(folders)
{
}

CString CInstallTransaction::Installed(const CString& strPath) const
{
    return m_folders.strInstall + strPath;
}

CString CInstallTransaction::Staged(const CString& strPath) const
{
    return m_folders.strStaging + strPath;
}

// Backups go 64 to a folder: a system that looks names up without regard to
// case reads the whole folder for each new name, which in one folder of
// thousands would cost the square of the file count.
CString CInstallTransaction::BackupFolder(size_t nIndex) const
{
    CString str;
    str.Format(L"%s\\%u", m_folders.strBackup.GetString(), static_cast<unsigned>(nIndex / kBackupsPerFolder));
    return str;
}

CString CInstallTransaction::Backup(size_t nIndex) const
{
    CString str;
    str.Format(L"%s\\%u", BackupFolder(nIndex).GetString(), static_cast<unsigned>(nIndex % kBackupsPerFolder));
    return str;
}

JournalState CInstallTransaction::Recover(InstallFailure& failure)
{
    InstallJournal journal;
    const JournalState state = ReadInstallJournal(m_folders.strJournal, journal);
    if (state == JournalState::Committed) {
        Complete();
        return state;
    }
    if (state == JournalState::Planned) return Undo(journal, failure) ? JournalState::None : JournalState::Planned;
    // A plan that was never finished changed nothing.
    DeleteFileW(m_folders.strJournal);
    DeleteFileW(m_folders.strJournal + L".new");
    RemoveBackups();
    return JournalState::None;
}

InstallJournal CInstallTransaction::Plan(const std::vector<CString>& files, const std::vector<char>* pInstalled) const
{
    InstallJournal journal;
    std::set<CString> known;
    for (size_t i = 0; i < files.size(); ++i) {
        const CString& strPath = files[i];
        AddMissingFolders(m_folders.strInstall, strPath, known, journal.createdFolders);
        JournalFile file;
        file.strPath = strPath;
        file.bHadOriginal = pInstalled && i < pInstalled->size() ? (*pInstalled)[i] != 0 : Exists(Installed(strPath));
        journal.files.push_back(file);
    }
    return journal;
}

bool CInstallTransaction::Apply(const std::vector<CString>& files, InstallFailure& failure,
                                const std::vector<char>* pInstalled)
{
    const InstallJournal journal = Plan(files, pInstalled);
    RemoveBackups();
    m_createdBackupFolders.clear();
    CreateDirectoryW(m_folders.strWork, nullptr);
    if (!CreateDirectoryW(m_folders.strBackup, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(failure, L"\\update\\update\\backup", L"CreateDirectoryW", GetLastError());
    if (!WriteInstallJournal(m_folders.strJournal, journal))
        return Fail(failure, L"\\update\\update\\journal", L"WriteFile", GetLastError());

    bool bPlaced = CreateFolders(journal, failure);
    for (size_t i = 0; bPlaced && i < journal.files.size(); ++i) bPlaced = PutInPlace(i, journal.files[i], failure);
    if (bPlaced && !MarkInstallJournalCommitted(m_folders.strJournal)) {
        bPlaced = Fail(failure, L"\\update\\update\\journal", L"WriteFile", GetLastError());
    }
    if (!bPlaced) {
        InstallFailure undoFailure;
        Undo(journal, undoFailure);
        return false;
    }
    return true;
}

bool CInstallTransaction::CreateFolders(const InstallJournal& journal, InstallFailure& failure)
{
    for (const CString& strFolder : journal.createdFolders) {
        if (!CreateDirectoryW(Installed(strFolder), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Fail(failure, strFolder, L"CreateDirectoryW", GetLastError());
    }
    return true;
}

bool CInstallTransaction::PutInPlace(size_t nIndex, const JournalFile& file, InstallFailure& failure)
{
    const wchar_t* pszCall = L"";
    DWORD dwError = 0;
    const CString strTarget = Installed(file.strPath);
    const size_t nGroup = nIndex / kBackupsPerFolder;
    if (file.bHadOriginal && !m_createdBackupFolders.count(nGroup)) {
        if (!CreateDirectoryW(BackupFolder(nIndex), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Fail(failure, file.strPath, L"CreateDirectoryW", GetLastError());
        m_createdBackupFolders.insert(nGroup);
    }
    if (file.bHadOriginal && !MoveOrCopy(strTarget, Backup(nIndex), pszCall, dwError))
        return Fail(failure, file.strPath, pszCall, dwError);
    if (!MoveOrCopy(Staged(file.strPath), strTarget, pszCall, dwError))
        return Fail(failure, file.strPath, pszCall, dwError);
    LogLine((file.bHadOriginal ? L"install: replaced " : L"install: added ") + file.strPath);
    return true;
}

bool CInstallTransaction::Undo(const InstallJournal& journal, InstallFailure& failure)
{
    bool bUndone = true;
    for (size_t i = journal.files.size(); i-- > 0;) {
        const wchar_t* pszCall = L"";
        if (UndoFile(i, journal.files[i], pszCall)) {
            LogLine(L"install: put back " + journal.files[i].strPath);
            continue;
        }
        LogFailure(L"install: putting back " + journal.files[i].strPath, pszCall, GetLastError());
        if (bUndone) Fail(failure, journal.files[i].strPath, pszCall, GetLastError());
        bUndone = false;
    }
    for (size_t i = journal.createdFolders.size(); i-- > 0;) RemoveDirectoryW(Installed(journal.createdFolders[i]));
    // An undo that could not finish keeps its journal for the next run.
    if (!bUndone) return false;
    DeleteFileW(m_folders.strJournal);
    RemoveBackups();
    return true;
}

// The plan tells whether the file was replaced: after its installed file has
// gone aside, and before the staged one has arrived, its place is empty.
bool CInstallTransaction::UndoFile(size_t nIndex, const JournalFile& file, const wchar_t*& pszCall)
{
    pszCall = L"MoveFileExW";
    const CString strTarget = Installed(file.strPath);
    const CString strBackup = Backup(nIndex);
    const CString strStaged = Staged(file.strPath);
    const bool bBackedUp = file.bHadOriginal && Exists(strBackup);
    const bool bReplaced = Exists(strTarget) && (bBackedUp || !file.bHadOriginal);
    if (bReplaced) {
        if (!Exists(strStaged)) {
            // Back into the staging folder: the update stays whole for a retry.
            CreateFolderForFile(strStaged);
            if (!MoveFileExW(strTarget, strStaged, MOVEFILE_COPY_ALLOWED)) return false;
        } else {
            MakeWritable(strTarget);
            pszCall = L"DeleteFileW";
            if (!DeleteFileW(strTarget)) return false;
            pszCall = L"MoveFileExW";
        }
    }
    if (bBackedUp && !MoveFileExW(strBackup, strTarget, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING))
        return false;
    return true;
}

void CInstallTransaction::Complete()
{
    WriteSetting(L"update-cache", L"");
    DeleteFileW(m_folders.strWork + L"\\manifest");
    RemoveBackups();
    RemoveStagedLeftovers();
    // The journal goes last: until then a killed run is completed again.
    DeleteFileW(m_folders.strJournal);
    DeleteFolderTree(m_folders.strStaging);
}

void CInstallTransaction::RemoveLeftovers()
{
    RemoveBackups();
    // Only empty folders go: a wizard may be filling the staging folder.
    RemoveDirectoryW(m_folders.strWork);
    RemoveDirectoryW(m_folders.strStaging);
}

void CInstallTransaction::RemoveBackups()
{
    RemoveBackupsIn(m_folders.strBackup);
}

void CInstallTransaction::RemoveBackupsIn(const CString& strFolder)
{
    CFileFind finder;
    BOOL bMore = finder.FindFile(strFolder + L"\\*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const CString strPath = finder.GetFilePath();
        if (finder.IsDirectory() && !finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) {
            RemoveBackupsIn(strPath);
            continue;
        }
        if (DeleteFileW(strPath) || RemoveDirectoryW(strPath)) continue;
        // A read-only file goes once writable; the running updater's own old
        // program file cannot go yet.
        if (finder.MatchesMask(FILE_ATTRIBUTE_READONLY)) MakeWritable(strPath);
        if (!DeleteFileW(strPath)) MoveFileExW(strPath, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    finder.Close();
    RemoveDirectoryW(strFolder);
}

void CInstallTransaction::RemoveStagedLeftovers()
{
    CFileFind finder;
    BOOL bMore = finder.FindFile(m_folders.strStaging + L"\\*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const CString strPath = finder.GetFilePath();
        if (strPath.CompareNoCase(m_folders.strWork) == 0) continue;
        if (finder.IsDirectory() && !finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) DeleteFolderTree(strPath);
        else if (finder.IsDirectory()) RemoveDirectoryW(strPath);
        else DeleteFileW(strPath);
    }
    finder.Close();
}
