// File fingerprints. The expected digests were computed with other SHA-1
// programs from the same bytes.
#include "Fingerprint.h"
#include "CatalogTestUtil.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Writes known bytes to temporary files and compares what GetFileFingerprint returns with SHA-1
// digests fixed as lower-case hexadecimal text. FingerprintOf does this round trip for the table
// of the first test; the later tests make their own files, because they depend on how a file is
// opened elsewhere. A file that cannot be read gives empty text.
CString FingerprintOf(const std::string& bytes)
{
    TempFolder folder(L"qfp");
    WriteFile(folder / L"f.bin", bytes);
    return GetFileFingerprint(CString(folder / L"f.bin"));
}
}

TEST(Fingerprint, KnownDigests)
{
    struct Case { const char* what; std::string bytes; const wchar_t* digest; };
    // The lengths sit on edges. 63, 64 and 65 surround the 64-byte block of SHA-1; 15999, 16000
    // and 16001 surround a 16000-byte read, which is exactly 250 such blocks. The 448-bit message
    // is 56 bytes long, so the padding byte and the 8-byte length no longer fit and spill into a
    // second block.
    const Case cases[] = {
        { "empty file", "", L"da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "abc", L"a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          L"84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { "one million a", std::string(1000000, 'a'), L"34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
        { "1 byte", Pattern(1), L"5ba93c9db0cff93f52b521d7420e43f6eda2784f" },
        { "63 bytes", Pattern(63), L"dba1c0f21c62eea4b5d19857487ded0db6095343" },
        { "64 bytes", Pattern(64), L"4360095a2eea45a13a83190aeb049821aee57f46" },
        { "65 bytes", Pattern(65), L"c0cfbc1b7f847964bf5e51ded17c7d0e2c0f4555" },
        { "15999 bytes", Pattern(15999), L"11012e2af4cb6ed083189c05a5097353cbaeded9" },
        { "16000 bytes, one full block and an empty read", Pattern(16000), L"e6031a659189a6a561e7880c3ef4fb5e1043df65" },
        { "16001 bytes", Pattern(16001), L"89dbdf6593442039ab5a660dfd9ae11fc3ff592e" },
        { "32000 bytes", Pattern(32000), L"59015fb209014933df853bb47e12b1cd340f66f3" },
        { "100000 bytes", Pattern(100000), L"756465f055d9020cfd4580f35c52cb4e467bf9b3" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CString strFingerprint = FingerprintOf(c.bytes);
        EXPECT_EQ(CString(c.digest), strFingerprint);
        // Stops the test here, since the loop below indexes 40 characters and a failed read would
        // give empty text.
        ASSERT_EQ(40, strFingerprint.GetLength());
        for (int i = 0; i < 40; ++i) {
            const wchar_t ch = strFingerprint[i];
            EXPECT_TRUE((ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f'));
        }
    }
}

TEST(Fingerprint, DigestTextKeepsLeadingZeros)
{
    // The 15 bytes not given are zero. 0x0a must come out as "0a": dropping its zero would shorten
    // the text and shift all digits after it.
    unsigned char digest[20] = { 0x00, 0x0a, 0xf0, 0xff, 0x01 };
    EXPECT_EQ(CString(L"000af0ff01000000000000000000000000000000"), DigestToText(digest));
}

TEST(Fingerprint, UnreadableFileGivesTextMatchingNoListedFingerprint)
{
    TempFolder folder(L"qfp");
    MakeFolders(folder / L"a folder");
    // Empty text cannot equal a 40-digit digest, so an unreadable file never passes for a matching
    // one.
    EXPECT_TRUE(GetFileFingerprint(CString(folder / L"a folder")).IsEmpty());
    EXPECT_TRUE(GetFileFingerprint(CString(folder / L"missing.bin")).IsEmpty());

    // Locked against every other opener.
    WriteFile(folder / L"locked.bin", "abc");
    // Share mode 0 makes Windows refuse other opens until this handle is closed.
    HANDLE hLocked = CreateFileW((folder / L"locked.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hLocked);
    EXPECT_TRUE(GetFileFingerprint(CString(folder / L"locked.bin")).IsEmpty());
    CloseHandle(hLocked);
    // The same file gives its digest once the handle is closed, which shows that the lock, and not
    // the contents, caused the empty result.
    EXPECT_EQ(CString(L"a9993e364706816aba3e25717850c26c9cd0d89d"), GetFileFingerprint(CString(folder / L"locked.bin")));
}

TEST(Fingerprint, FileOpenForWritingElsewhereIsStillRead)
{
    TempFolder folder(L"qfp");
    WriteFile(folder / L"busy.bin", "abc");
    // This handle permits sharing, but a reader gets in only if its own share mode also allows the
    // writer that is already there. The handle therefore stays open until after the check.
    HANDLE hBusy = CreateFileW((folder / L"busy.bin").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hBusy);
    EXPECT_EQ(CString(L"a9993e364706816aba3e25717850c26c9cd0d89d"), GetFileFingerprint(CString(folder / L"busy.bin")));
    CloseHandle(hBusy);
}
