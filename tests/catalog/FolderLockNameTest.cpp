// The locks' names are what updaters of other releases in the same folder
// meet, so they stay exactly as they have always been made.
#include "FolderLockName.h"
#include <gtest/gtest.h>

TEST(FolderLockName, TheKindsFirstLetterAndTheFoldersHashWhateverItsCase)
{
    const CString strName = FolderLockName(L"Settings", L"C:\\Program Files\\Quillora");
    EXPECT_EQ(0, wcsncmp(strName.GetString(), L"Global\\QuilloraUpdaterS-", 24)) << strName.GetString();
    EXPECT_EQ(24 + 16, strName.GetLength());
    EXPECT_EQ(strName, FolderLockName(L"Settings", L"c:\\program files\\QUILLORA"));
    EXPECT_NE(strName, FolderLockName(L"Install", L"C:\\Program Files\\Quillora"));
    EXPECT_NE(strName, FolderLockName(L"Settings", L"C:\\Program Files\\Quillora2"));
    const wchar_t* kinds[] = { L"Settings", L"Wizard", L"Download", L"Install" };
    for (const wchar_t* pszKind : kinds) {
        for (const wchar_t* pszOther : kinds) {
            if (pszKind != pszOther) EXPECT_NE(FolderLockName(pszKind, L"C:\\Q"), FolderLockName(pszOther, L"C:\\Q"));
        }
    }
}
