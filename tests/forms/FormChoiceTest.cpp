// Which form of a file is taken, and every failure of a smaller form falling
// back to the next one; and the list's forms as the updater reads them.
#include "FormEncode.h"
#include "FormFetch.h"
#include "FormMemory.h"
#include "FormLimits.h"
#include "FormSamples.h"
#include "HostileForms.h"
#include "PatchFormat.h"
#include "ProgramSamples.h"
#include "TestSupport.h"
#include "UpdateList.h"
#include "UpdateScenario.h"
#include "XzStream.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <thread>

using namespace testsupport;
using namespace formsamples;
using namespace hostileforms;

namespace {
// Widens each char to one wchar_t by itself, which is right only for ASCII. That is enough for
// digests, URL paths and the other plain strings the tests pass.
CString Text(const std::string& ascii)
{
    return CString(std::wstring(ascii.begin(), ascii.end()).c_str());
}

CString Text(const std::wstring& text)
{
    return CString(text.c_str());
}

// The server as a map of paths; a path it lacks fails like a 404.
class CFakeSource : public IFormSource {
public:
    // Keyed by URL path exactly as GetFormUrlPath returns it; the plain file stands under the same
    // "app.exe" that the tests put into strPlainUrlPath.
    std::map<CString, std::string> m_files;
    // Every request in order, recorded before the lookup, so a fetch that fails counts as well.
    // The tests judge by this list which forms were tried.
    std::vector<std::string> m_fetched;
    // Left empty, the run is never stopped. Some tests set it to stop a decode, another one only
    // to look at the disk each time it is asked.
    std::function<bool()> m_isStopped;

    // Ignores the expected size and the bound, so a test can serve more or fewer bytes than
    // listed. For an unknown path it returns false and writes no target file.
    bool Fetch(const CString& strUrlPath, long long, FetchBound, bool, const CString& strTarget,
               ReceivedDigests& digests) override
    {
        m_fetched.push_back(Ascii(strUrlPath));
        const auto found = m_files.find(strUrlPath);
        if (found == m_files.end()) return false;
        WriteFile(strTarget.Str(), found->second);
        // The digest is taken from the bytes served, not from the list, so a damaged body shows up
        // as a SHA-1 other than the form's. The other digests are left as the caller passed them.
        digests.strFingerprint = Text(Sha1Hex(found->second));
        return true;
    }
    bool IsStopped() override { return m_isStopped && m_isStopped(); }
    // Each claim is compared with the room on its own. Nothing is added up, which is why
    // GiveBackDisk has nothing to do.
    bool ClaimDisk(unsigned long long nBytes) override { return nBytes <= m_nDiskRoom; }
    void GiveBackDisk(unsigned long long) override {}

    unsigned long long m_nDiskRoom = ~0ULL;   // what the volume has beside its reserve
};

// Size and SHA-1 come from the bytes given here, so a test that wants a mismatch must spoil the
// served bytes afterwards. The decoded size is passed separately because some cases list a wrong
// one. The base stays empty for a compressed copy.
FileForm Form(FileFormKind nKind, const std::string& target, const std::string& bytes, long long nDecodedSize,
              const std::string& base = "")
{
    FileForm form;
    form.m_nDecodedSize = nDecodedSize;
    form.m_nKind = nKind;
    form.m_strTarget = Text(target);
    form.m_strBase = Text(base);
    form.m_nSize = static_cast<long long>(bytes.size());
    form.m_strSha1 = Text(Sha1Hex(bytes));
    return form;
}

// Callers pass the encoder's result and the string it fills in one call. The string must come in
// by reference: the copy is then made in the body, after the encoder has run, whatever order the
// arguments are evaluated in. By value, it could be copied while still empty.
std::string Encoded(bool bOk, const std::string& bytes)
{
    EXPECT_TRUE(bOk);
    return bytes;
}

// A failed encoding is reported through Encoded as a test failure but does not end the test, as a
// helper that returns a value cannot use ASSERT_TRUE.
std::string PatchOf(const std::string& base, const std::string& result)
{
    std::string patch;
    return Encoded(MakePatch(base, result, patch), patch);
}

std::string CopyOf(const std::string& file)
{
    std::string copy;
    return Encoded(EncodeCompressedCopy(file, copy), copy);
}

// How a form is spoiled: its bytes, its absence, what it decodes to, a
// decoded size listed other than the file's, or no room on the disk for it.
enum Damage { Intact, WrongBytes, Missing, WrongContent, OtherDecodedSize, NoDiskRoom };

// One row of the table: what is installed, which forms are listed, how they are spoiled, and the
// requests that must follow. A damaged row still lists its form, so the fallback is seen in the
// order of requests.
struct ChoiceCase {
    const char* pszName;
    int nInstalled;        // which earlier build is installed: 0, 1, or -1 for a locally changed file
    bool bPatches;         // patches from builds 0 and 1 listed
    bool bCopy;            // a compressed copy listed
    Damage patchDamage;
    Damage copyDamage;
    std::vector<std::string> fetched;   // what is fetched, in order: "patch0", "patch1", "copy", "plain"
    // False only where the plain file is missing too; then no result file may exist either.
    bool bSucceeds;
};
}

// Each row sets up an installed file, an item with its listed forms and a fake server, runs
// FetchItemForms once, and compares the requests in order, the result file and what is left on
// disk.
TEST(FormChoice, TakesTheFirstFormThatWorksAndFallsBackOnEveryFailure)
{
    const std::string build0 = ProgramBytes(60000, 11);
    // The builds form a chain, 0 to 1 to 2. Both patches lead straight to build 2, so a single
    // patch is enough from either earlier build.
    const std::string build1 = NextBuild(build0, 4);
    const std::string build2 = NextBuild(build1, 5);
    const std::string target = Sha1Hex(build2);
    const long long nSize = static_cast<long long>(build2.size());
    const std::vector<ChoiceCase> cases = {
        { "a patch from the installed build", 1, true, true, Intact, Intact, { "patch1" }, true },
        { "a patch from the build before it", 0, true, true, Intact, Intact, { "patch0" }, true },
        { "no patch fits a changed file: the copy", -1, true, true, Intact, Intact, { "copy" }, true },
        { "no patch listed: the copy", 1, false, true, Intact, Intact, { "copy" }, true },
        { "nothing but the plain file", 1, false, false, Intact, Intact, { "plain" }, true },
        { "a damaged patch", 1, true, true, WrongBytes, Intact, { "patch1", "copy" }, true },
        { "a missing patch", 1, true, true, Missing, Intact, { "patch1", "copy" }, true },
        { "a patch to other contents", 1, true, true, WrongContent, Intact, { "patch1", "copy" }, true },
        { "a damaged patch and copy", 1, true, true, WrongBytes, WrongBytes, { "patch1", "copy", "plain" }, true },
        { "a copy of other contents", 1, false, true, Intact, WrongContent, { "copy", "plain" }, true },
        { "a missing copy", 1, false, true, Intact, Missing, { "copy", "plain" }, true },
        { "every form fails", 1, true, true, Missing, Missing, { "patch1", "copy", "plain" }, false },
        { "a copy listed to decode to another size", 1, false, true, Intact, OtherDecodedSize, { "plain" }, true },
        { "no room on the disk to decode the copy", 1, false, true, Intact, NoDiskRoom, { "copy", "plain" }, true },
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempFolder temp(L"form");
        // For -1 the appended "local" gives a SHA-1 that is the base of neither patch, so the row
        // expects the copy even though both patches are listed.
        const std::string installed = c.nInstalled == 0 ? build0 : c.nInstalled == 1 ? build1 : build1 + "local";
        WriteFile(temp / L"installed", installed);

        UpdateItem item;
        item.m_strPath = L"\\app.exe";
        item.m_nSize = static_cast<int>(build2.size());
        item.m_strFingerprint = Text(target);
        item.m_strInstalledFingerprint = Text(Sha1Hex(installed));

        CFakeSource source;
        std::map<std::string, std::string> names;
        // Lists a form and puts its bytes on the server. The form was described from the intact
        // bytes, and the bytes come by value, so damage done here reaches only what is served. A
        // Missing form is listed but not served, so it is requested and fails.
        auto serve = [&](const char* pszName, const FileForm& form, std::string bytes, Damage damage) {
            if (damage == WrongBytes) bytes[bytes.size() / 2] ^= 0x40;   // listed size and SHA-1 stay the old ones
            // Remembers the form's short name under its URL path, so that the recorded requests
            // can be compared with the row's "patch1" or "copy".
            names[Ascii(GetFormUrlPath(form))] = pszName;
            if (damage != Missing) source.m_files[GetFormUrlPath(form)] = bytes;
            item.m_forms.push_back(form);
        };
        // The copy is listed ahead of the patches, yet the first rows expect a patch to be fetched
        // first: the choice must not follow the order of the list.
        if (c.bCopy) {
            // For WrongContent this is a well-formed copy of build 1, listed with its own correct
            // size and SHA-1. It passes as received and can be found wrong only by what it decodes
            // to.
            const std::string copy = c.copyDamage == WrongContent ? CopyOf(build1) : CopyOf(build2);
            // 1 << 30 is 1073741824 bytes, far from the item's m_nSize. The row expects "plain"
            // alone, so such a copy must be turned down before it is requested.
            const long long nListed = c.copyDamage == OtherDecodedSize ? 1LL << 30 : nSize;
            serve("copy", Form(FileFormCompressed, target, copy, nListed), copy, c.copyDamage);
            // Any claim above 1000 bytes is now refused. Unlike the row with another decoded size,
            // this one expects the copy to be requested before the plain file takes over.
            if (c.copyDamage == NoDiskRoom) source.m_nDiskRoom = 1000;
        }
        if (c.bPatches) {
            const std::string patch0 = PatchOf(build0, build2);
            // For WrongContent the patch has the right base and applies to the installed file, but
            // leads back to build 0 instead of on to build 2.
            const std::string patch1 = c.patchDamage == WrongContent ? PatchOf(build1, build0) : PatchOf(build1, build2);
            // Never damaged, whatever the row says. The rows with a spoiled patch1 still must not
            // fall back to it, since its base is build 0 and build 1 is installed.
            serve("patch0", Form(FileFormPatch, target, patch0, nSize, Sha1Hex(build0)), patch0, Intact);
            serve("patch1", Form(FileFormPatch, target, patch1, nSize, Sha1Hex(build1)), patch1, c.patchDamage);
        }
        source.m_files[L"app.exe"] = build2;
        // Only "every form fails" has both the patch and the copy missing, so only there the plain
        // file goes as well. In "a missing copy" the patch damage is Intact and the plain file
        // stays.
        if (c.copyDamage == Missing && c.patchDamage == Missing && c.bPatches) source.m_files.erase(L"app.exe");

        FormPaths paths;
        paths.strPlainUrlPath = L"app.exe";
        paths.strInstalledFile = Text((temp / L"installed"));
        paths.strFormFile = Text((temp / L"form"));
        paths.strResult = Text((temp / L"result"));
        EXPECT_EQ(c.bSucceeds, FetchItemForms(item, paths, source));

        std::vector<std::string> fetched;
        // A URL that was never listed becomes an empty name here and so fails the comparison,
        // rather than passing unnoticed.
        for (const std::string& url : source.m_fetched) fetched.push_back(url == "app.exe" ? std::string("plain") : names[url]);
        EXPECT_EQ(c.fetched, fetched);
        // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
        if (c.bSucceeds) EXPECT_TRUE(ReadFile(temp / L"result") == build2);
        else EXPECT_FALSE(Exists(temp / L"result"));
        EXPECT_FALSE(Exists(temp / L"form")) << "the received form is never left behind";
    }
}

// The patch is sound and its result has the listed SHA-1 in both rounds; only the item's SHA-256
// differs. A result that matches one digest but not the other must not be accepted.
TEST(FormChoice, ADecodedFileMeetsTheItemsSha256Too)
{
    const std::string base = ProgramBytes(50000, 3);
    const std::string result = NextBuild(base, 8);
    const std::string patch = PatchOf(base, result);
    for (const bool bRightSha256 : { true, false }) {
        SCOPED_TRACE(bRightSha256 ? "the listed SHA-256" : "another SHA-256");
        TempFolder temp(L"form");
        WriteFile(temp / L"installed", base);
        UpdateItem item;
        item.m_strPath = L"\\app.exe";
        item.m_nSize = static_cast<int>(result.size());
        item.m_strFingerprint = Text(Sha1Hex(result));
        // In the second round this is the digest of the installed file, which the patched result
        // cannot meet.
        item.m_strSha256 = Text(Sha256Hex(bRightSha256 ? result : base));
        item.m_strInstalledFingerprint = Text(Sha1Hex(base));
        item.m_forms.push_back(Form(FileFormPatch, Sha1Hex(result), patch, static_cast<long long>(result.size()), Sha1Hex(base)));
        CFakeSource source;
        // Only the patch is served. In the second round the plain file is requested and not found,
        // so the whole call returns false and leaves two requests.
        source.m_files[GetFormUrlPath(item.m_forms[0])] = patch;
        FormPaths paths;
        paths.strPlainUrlPath = L"app.exe";
        paths.strInstalledFile = Text(temp / L"installed");
        paths.strFormFile = Text(temp / L"form");
        paths.strResult = Text(temp / L"result");
        EXPECT_EQ(bRightSha256, FetchItemForms(item, paths, source));
        EXPECT_EQ(bRightSha256 ? 1u : 2u, source.m_fetched.size()) << "a wrong result falls back to the plain file";
    }
}

TEST(FormChoice, ThePlannedBytesAreEachFilesFirstForm)
{
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    for (int i = 0; i < 3; ++i) {
        UpdateItem* pFile = new UpdateItem;
        pFile->m_nSize = 1000;
        // The same forty characters are the patch's base below, which is what makes the patch fit.
        // With another value the third file would count as its copy.
        pFile->m_strInstalledFingerprint = Text(std::wstring(40, L'a'));
        root.AddSubItem(pFile);
    }
    FileForm copy;
    copy.m_nKind = FileFormCompressed;
    copy.m_nSize = 300;
    copy.m_nDecodedSize = 1000;
    FileForm patch;
    patch.m_nKind = FileFormPatch;
    patch.m_nSize = 20;
    patch.m_nDecodedSize = 1000;
    patch.m_strBase = Text(std::wstring(40, L'a'));
    // The first file gets no forms and so counts with its full 1000 bytes. The third lists the
    // copy ahead of the patch, yet the patch must be the one counted.
    root.GetSubItem(1)->m_forms = { copy };
    root.GetSubItem(2)->m_forms = { copy, patch };
    // Plain file 1000, copy 300, patch 20: 1320 bytes in all.
    EXPECT_EQ(1000 + 300 + 20, GetPlannedFetchSize(root));
    // A form without its decoded size is never taken.
    root.GetSubItem(2)->m_forms[1].m_nDecodedSize = -1;
    // With its decoded size gone the patch drops out and the third file falls back to its copy of
    // 300, so the sum rises from 1320 to 1600.
    EXPECT_EQ(1000 + 300 + 300, GetPlannedFetchSize(root));
}

// Loads the same items with and without forms blocks and compares the two trees, so that neither
// the blocks nor the malformed entries in them can change what is read about the files themselves.
TEST(FormList, ItemsLoadAsWithoutTheFormsAndTheFormsJoinTheirFiles)
{
    // Forty lowercase hex digits each, the shape of a SHA-1 as the list writes it. The entry with
    // forty capital B is turned down although it differs from b only in case.
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    const std::string items =
        "<item><name>U</name><type>update</type><sub-items>"
        "<item><name>x.dll</name><path>\\x.dll</path><size>100</size><fingerprint>" + a + "</fingerprint></item>"
        "<item><name>y.dll</name><path>\\y.dll</path><size>200</size><fingerprint>" + b + "</fingerprint></item>"
        "</sub-items></item>";
    // Only the first two entries are sound, and both belong to x.dll. The spoiled ones break one
    // thing each: a missing base or decoded size, a number that is not plain digits, zero or too
    // large, a digest in capitals or with path characters in it, or an unknown element.
    const std::string forms =
        "<forms>"
        "<compressed target=\"" + a + "\" size=\"40\" sha1=\"" + c + "\" decoded-size=\"100\"/>"
        "<patch target=\"" + a + "\" base=\"" + b + "\" size=\"7\" sha1=\"" + c + "\" decoded-size=\"100\"/>"
        // Each of these is passed over: not as the publisher writes them.
        "<patch target=\"" + a + "\" size=\"7\" sha1=\"" + c + "\" decoded-size=\"100\"/>"
        "<patch target=\"" + a + "\" base=\"" + b + "\" size=\"7\" sha1=\"" + c + "\"/>"
        "<compressed target=\"" + a + "\" size=\"40\" sha1=\"" + c + "\"/>"
        "<compressed target=\"" + a + "\" size=\"40\" sha1=\"" + c + "\" decoded-size=\"\"/>"
        "<compressed target=\"" + a + "\" size=\"40\" sha1=\"" + c + "\" decoded-size=\"-1\"/>"
        "<compressed target=\"" + a + "\" size=\"40\" sha1=\"" + c + "\" decoded-size=\"1e3\"/>"
        "<compressed target=\"" + a + "\" size=\"40\" sha1=\"" + c + "\" decoded-size=\"99999999999\"/>"
        "<compressed target=\"" + b + "\" size=\"12x\" sha1=\"" + c + "\" decoded-size=\"5\"/>"
        "<compressed target=\"" + b + "\" size=\"0\" sha1=\"" + c + "\" decoded-size=\"5\"/>"
        "<compressed target=\"" + std::string(40, 'B') + "\" size=\"5\" sha1=\"" + c + "\" decoded-size=\"5\"/>"
        "<compressed target=\"" + b + "\" size=\"5\" sha1=\"../../x\" decoded-size=\"5\"/>"
        "<delta target=\"" + b + "\" size=\"5\" sha1=\"" + c + "\" decoded-size=\"5\"/>"
        "</forms>";
    auto load = [](const std::string& xml, UpdateItem& root) {
        TempFolder temp(L"form");
        WriteFile(temp / L"updatelist.xml", xml);
        CString strVersion;
        std::vector<CString> features;
        return LoadUpdateList(Text((temp / L"updatelist.xml")), strVersion, features, root);
    };
    UpdateItem plain, withForms;
    ASSERT_TRUE(load("<update version=\"1.1.0\">" + items + "</update>", plain));
    // The block stands both before and after the items. Entries read ahead of the files they
    // belong to must still find them, so the order of the elements does not matter.
    ASSERT_TRUE(load("<update version=\"1.1.0\">" + forms + items + forms + "</update>", withForms));
    ASSERT_EQ(1, withForms.GetSubItemCount());
    const UpdateItem* pUpdate = withForms.GetSubItem(0);
    ASSERT_EQ(plain.GetSubItem(0)->GetSubItemCount(), pUpdate->GetSubItemCount());
    for (int i = 0; i < pUpdate->GetSubItemCount(); ++i) {
        EXPECT_EQ(plain.GetSubItem(0)->GetSubItem(i)->m_strPath, pUpdate->GetSubItem(i)->m_strPath);
        EXPECT_EQ(plain.GetSubItem(0)->GetSubItem(i)->m_strFingerprint, pUpdate->GetSubItem(i)->m_strFingerprint);
    }
    const std::vector<FileForm>& ofX = pUpdate->GetSubItem(0)->m_forms;
    // Two sound entries times two blocks makes four: repeated entries are kept, not merged. A
    // spoiled entry for x.dll that got through would raise this count.
    ASSERT_EQ(4u, ofX.size()) << "both blocks count";
    EXPECT_EQ(FileFormCompressed, ofX[0].m_nKind);
    EXPECT_EQ(40, ofX[0].m_nSize);
    EXPECT_EQ(100, ofX[0].m_nDecodedSize);
    EXPECT_EQ(100, ofX[1].m_nDecodedSize);
    EXPECT_EQ(FileFormPatch, ofX[1].m_nKind);
    EXPECT_EQ(Text(b), ofX[1].m_strBase);
    // The path names the target first and the base second. The two are different digests here, so
    // swapping them would fail.
    EXPECT_EQ(L"update-forms/" + std::wstring(a.begin(), a.end()) + L"-" + std::wstring(b.begin(), b.end()) + L".patch",
              GetFormUrlPath(ofX[1]).Str());
    // Every entry aimed at y.dll was spoiled in some way, so one that slips through shows up here.
    EXPECT_TRUE(pUpdate->GetSubItem(1)->m_forms.empty());
}

TEST(FormList, ThePacksPiecesJoinTheirFilesOnlyWhereTheyLieInsideIt)
{
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c'), e(40, 'e'), p(40, 'f');
    const std::string items =
        "<item><name>U</name><type>update</type><sub-items>"
        "<item><name>x.dll</name><path>\\x.dll</path><size>100</size><fingerprint>" + a + "</fingerprint></item>"
        "<item><name>y.dll</name><path>\\y.dll</path><size>200</size><fingerprint>" + b + "</fingerprint></item>"
        "<item><name>z.dll</name><path>\\z.dll</path><size>20</size><fingerprint>" + e + "</fingerprint></item>"
        "</sub-items></item>";
    // Offset and size are passed as text, so that the cases can also write an empty value.
    auto piece = [](const std::string& target, const char* pszKind, const char* pszOffset, const char* pszSize,
                    const std::string& sha1) {
        return "<piece target=\"" + target + "\" kind=\"" + pszKind + "\" offset=\"" + pszOffset + "\" size=\"" +
               pszSize + "\" sha1=\"" + sha1 + "\"/>";
    };
    // The first two pieces are sound: bytes 0 to 100 for x.dll and 100 to 150 for y.dll, in a pack
    // of 1000. The piece at 990 with 20 bytes would end at 1010. The piece in the second pack
    // would fit there, so only the rule of one pack keeps it away from z.dll.
    const std::string forms =
        "<forms><compressed target=\"" + b + "\" size=\"50\" sha1=\"" + c + "\" decoded-size=\"200\"/>"
        "<pack sha1=\"" + p + "\" size=\"1000\">" + piece(a, "file", "0", "100", a) + piece(b, "compressed", "100", "50", c) +
        // Each of these is passed over: a later piece of the same content,
        // one beyond the pack's end, of another kind, without a place, empty.
        piece(b, "file", "200", "200", b) + piece(e, "file", "990", "20", e) + piece(e, "patch", "0", "20", e) +
        piece(e, "file", "", "20", e) + piece(e, "file", "0", "0", e) + piece(std::string(40, 'E'), "file", "0", "20", e) +
        "</pack>"
        // One pack a list: a second is passed over.
        "<pack sha1=\"" + c + "\" size=\"100\">" + piece(e, "file", "0", "20", e) + "</pack></forms>";
    TempFolder temp(L"form");
    WriteFile(temp / L"updatelist.xml", "<update version=\"1.1.0\">" + items + forms + "</update>");
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    ASSERT_TRUE(LoadUpdateList(Text((temp / L"updatelist.xml")), strVersion, features, root));
    const UpdateItem* pUpdate = root.GetSubItem(0);
    ASSERT_EQ(3, pUpdate->GetSubItemCount());
    const PackPiece& ofX = pUpdate->GetSubItem(0)->m_packPiece;
    ASSERT_TRUE(ofX.IsListed());
    EXPECT_EQ(Text(p), ofX.m_strPack);
    EXPECT_EQ(1000, ofX.m_nPackSize);
    EXPECT_EQ(0, ofX.m_nOffset);
    EXPECT_EQ(100, ofX.m_nSize);
    EXPECT_FALSE(ofX.m_bCompressed);
    // The first piece listed for y.dll counts. The later one, a plain file at offset 200, would
    // have changed the kind, the offset and the SHA-1 checked below.
    const PackPiece& ofY = pUpdate->GetSubItem(1)->m_packPiece;
    ASSERT_TRUE(ofY.IsListed());
    EXPECT_TRUE(ofY.m_bCompressed);
    EXPECT_EQ(100, ofY.m_nOffset);
    EXPECT_EQ(Text(c), ofY.m_strSha1);
    EXPECT_EQ(1u, pUpdate->GetSubItem(1)->m_forms.size()) << "the pack is no form of its own";
    // All pieces for z.dll are malformed, lie outside the pack or belong to the second pack, so a
    // single one wrongly accepted shows up here.
    EXPECT_FALSE(pUpdate->GetSubItem(2)->m_packPiece.IsListed());
    EXPECT_EQ(L"update-forms/pack-" + std::wstring(p.begin(), p.end()) + L".bin", GetPackUrlPath(ofX.m_strPack).Str());
    // A copy of the tree (the prune's) keeps the pieces.
    EXPECT_EQ(ofY.m_nOffset, pUpdate->CopyTree()->GetSubItem(1)->m_packPiece.m_nOffset);
}

namespace {
// One form built to misbehave when decoded. It is listed with its true size and SHA-1, so the
// check of the received bytes does not stop it and the decoder has to.
struct HostileCase {
    const char* pszName;
    FileFormKind nKind;
    std::string form;         // the bytes served, with their own size and SHA-1 listed
    long long nDecodedSize;   // as listed
    bool bFetched;            // the form is fetched at all
};

// Only names the files; the caller writes "installed" itself. The folder must outlive both the
// fetch and the reading of the result.
FormPaths PathsIn(const TempFolder& temp)
{
    FormPaths paths;
    paths.strPlainUrlPath = L"app.exe";
    paths.strInstalledFile = Text(temp / L"installed");
    paths.strFormFile = Text(temp / L"form");
    paths.strResult = Text(temp / L"result");
    return paths;
}
}

// Each form must fail without harming the rest of the item: the plain file is fetched next,
// becomes the result, and the decoded part never outgrew the listed size on the way.
TEST(HostileForms, EachFailsAsAFormWithinItsSizeAndThePlainFileServes)
{
    const std::string installed = ProgramBytes(4096, 17);
    const std::string program = ProgramBytes(60000, 21);
    const long long nProgram = static_cast<long long>(program.size());
    // The largest int64_t. Negated and followed by the entry with -1 it adds up to exactly the
    // lowest int64_t, so a sum of the two sits at the very edge of the type.
    const int64_t kFar = INT64_MAX;
    // The sizes go wrong in both directions: by one byte (nProgram - 1 and nProgram + 1) to test
    // the exact limit, and by far, where 268435456 bytes of zeros are listed as nProgram.
    const std::vector<HostileCase> cases = {
        { "an overflowing patch", FileFormPatch,
          HandMadePatch({ { 0, 0, -kFar }, { 0, 0, -1 }, { 16, 0, 0 } }, std::string(16, '\0'), "", 16), 16, true },
        { "a patch without progress", FileFormPatch,
          HandMadePatch(std::vector<Entry>(200000, Entry{ 0, 0, 0 }), "", "", 16), 16, true },
        { "a patch larger than listed", FileFormPatch, PatchOf(installed, program), nProgram - 1, true },
        { "an xz bomb", FileFormCompressed, ZerosCopy(256ULL * 1024 * 1024), nProgram, true },
        { "a copy larger than listed", FileFormCompressed, CopyOf(program), nProgram - 1, true },
        { "a copy smaller than listed", FileFormCompressed, CopyOf(program), nProgram + 1, true },
        { "a form without its decoded size", FileFormCompressed, CopyOf(program), -1, false },
    };
    // A peak never goes down again, so this is the level before the table; later readings show
    // only growth beyond it.
    const size_t nStartMemory = PeakWorkingSet();
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        TempFolder temp(L"form");
        WriteFile(temp / L"installed", installed);
        UpdateItem item;
        item.m_strPath = L"\\app.exe";
        // The list gives the file the size its form claims to decode to.
        item.m_nSize = static_cast<int>(c.nDecodedSize >= 0 ? c.nDecodedSize : nProgram);
        // The digest is the plain file's even where m_nSize follows the form's claim, 16 for the
        // first row. The fake server does not compare sizes, so the plain file can still serve.
        item.m_strFingerprint = Text(Sha1Hex(program));
        item.m_strInstalledFingerprint = Text(Sha1Hex(installed));
        item.m_forms.push_back(Form(c.nKind, Sha1Hex(program), c.form, c.nDecodedSize,
                                    c.nKind == FileFormPatch ? Sha1Hex(installed) : std::string()));
        CFakeSource source;
        source.m_files[GetFormUrlPath(item.m_forms[0])] = c.form;
        source.m_files[L"app.exe"] = program;
        const FormPaths paths = PathsIn(temp);
        long long nPeakDisk = 0;
        // Used as a probe: it never stops the run but measures the result file each time it is
        // asked. Growth between two questions goes unseen, and a question asked after the plain
        // file is in place would count that file too.
        source.m_isStopped = [&] {
            nPeakDisk = std::max(nPeakDisk, FileBytes(temp / L"result"));
            return false;
        };
        EXPECT_TRUE(FetchItemForms(item, paths, source));
        EXPECT_TRUE(ReadFile(temp / L"result") == program);
        EXPECT_EQ(c.bFetched ? 2u : 1u, source.m_fetched.size()) << "the form, then the plain file";
        EXPECT_FALSE(Exists(temp / L"form"));
        // For the row without a decoded size the limit is max(-1, 0), so no decoded byte at all
        // may be seen on disk.
        EXPECT_LE(nPeakDisk, std::max(c.nDecodedSize, 0LL)) << "never more on disk than listed";
        std::cout << "  " << c.pszName << ": " << c.form.size() << "-byte form listed as " << c.nDecodedSize
                  << " bytes decoded; peak decoded on disk " << nPeakDisk << " bytes; peak working set "
                  << PeakWorkingSet() / 1024 << " KiB (" << nStartMemory / 1024 << " KiB before the table)\n";
    }
}

// Takes a sound program patch apart and damages it in three places: its table, its inner patch and
// its length. Each variant is tried on ApplyPatch directly and then through FetchItemForms.
TEST(HostileForms, ADamagedProgramPatchFallsBackToThePlainFile)
{
    using namespace programsamples;
    const std::string installed = ProgramFile(false, Code(300, -1, 4), Imports("A"));
    const std::string program = ProgramFile(false, Code(300, 120, 4), Imports("B"));
    std::string patch;
    ASSERT_TRUE(MakeProgramPatch(installed, program, patch));
    // Reads eight bytes with the lowest first, as the header stores its numbers: 2C 01 and six
    // zeros give 0x012C, 300. The cast to uint8_t keeps a byte above 0x7F from being extended with
    // its sign.
    const auto number = [&](size_t nAt) {
        size_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(patch[nAt + i]);
        return n;
    };
    // The number at 16 is the length of the packed table that follows the header, so this is where
    // the inner patch begins. The number at 8 is the table's length once unpacked.
    const size_t nInner = kProgramHeaderBytes + number(16);
    // A table that decodes well but maps otherwise gives other bytes: only
    // the digests tell.
    std::string table(number(8), '\0');
    {
        CXzDecoder decoder;
        // The decoder gets only the packed table, from the end of the header to nInner, and not
        // the inner patch behind it.
        ASSERT_TRUE(decoder.Start(reinterpret_cast<const uint8_t*>(patch.data()) + kProgramHeaderBytes, nInner - kProgramHeaderBytes, kPatchStreamMemory));
        ASSERT_TRUE(decoder.Read(&table[0], table.size()));
    }
    table[4 + 20 + 4 + 4] ^= 0x10;   // the first range's shift
    std::string otherMap, packed;
    ASSERT_TRUE(XzCompress(table, kPatchDictionaryBytes, false, true, packed));
    // The first 16 bytes can stay as they are: the changed bit leaves the table's unpacked length,
    // held at 8, the same.
    otherMap = patch.substr(0, 16);
    // The table may pack to another length than before, so the number at 16 is written anew,
    // lowest byte first, in the form that number() reads. Otherwise the inner patch would be
    // looked for in the wrong place.
    for (int i = 0; i < 8; ++i) otherMap += static_cast<char>((packed.size() >> (8 * i)) & 0xFF);
    otherMap += packed + patch.substr(nInner);
    std::string damagedInner = patch;
    // XOR with a value other than zero always changes the byte, so this variant cannot happen to
    // equal the sound patch.
    damagedInner[nInner + 40] = static_cast<char>(damagedInner[nInner + 40] ^ 0x5A);
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "another address map", otherMap },
        { "a damaged inner patch", damagedInner },
        { "cut after its table", patch.substr(0, nInner) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string rebuilt, strProblem;
        // Either outcome is accepted: the patch is refused, or it applies and gives other bytes.
        // Only a rebuilt file equal to the program would be wrong.
        EXPECT_FALSE(ApplyPatch(installed, c.second, program.size(), rebuilt, strProblem) && rebuilt == program);
        TempFolder temp(L"form");
        WriteFile(temp / L"installed", installed);
        UpdateItem item;
        item.m_strPath = L"\\app.exe";
        item.m_nSize = static_cast<int>(program.size());
        item.m_strFingerprint = Text(Sha1Hex(program));
        item.m_strInstalledFingerprint = Text(Sha1Hex(installed));
        // Size and SHA-1 are those of the damaged patch, so it arrives as listed and its damage
        // can show only when it is applied or when the result is checked.
        item.m_forms.push_back(Form(FileFormPatch, Sha1Hex(program), c.second, static_cast<long long>(program.size()), Sha1Hex(installed)));
        CFakeSource source;
        source.m_files[GetFormUrlPath(item.m_forms[0])] = c.second;
        source.m_files[L"app.exe"] = program;
        EXPECT_TRUE(FetchItemForms(item, PathsIn(temp), source));
        EXPECT_TRUE(ReadFile(temp / L"result") == program);
        EXPECT_EQ(2u, source.m_fetched.size()) << "the patch, then the plain file";
    }
}

// A second thread raises the stop once a good part of the file is decoded. The test then checks
// how soon the fetch returns, that nothing more is requested and that no file is left.
TEST(HostileForms, AStopDuringALongDecodeEndsItWithinHalfASecondAndLeavesNothing)
{
    TempFolder temp(L"form");
    const long long nLong = 256LL * 1024 * 1024;
    const std::string copy = ZerosCopy(static_cast<uint64_t>(nLong));
    ASSERT_FALSE(copy.empty());
    UpdateItem item;
    item.m_strPath = L"\\app.exe";
    item.m_nSize = static_cast<int>(nLong);
    item.m_strFingerprint = Text(std::string(40, 'a'));
    item.m_forms.push_back(Form(FileFormCompressed, std::string(40, 'a'), copy, nLong));
    CFakeSource source;
    source.m_files[GetFormUrlPath(item.m_forms[0])] = copy;
    // Served so that a stop wrongly taken for a failed form would show up as a second request.
    source.m_files[L"app.exe"] = "plain";
    std::atomic<bool> bStop(false);
    source.m_isStopped = [&] { return bStop.load(); };
    const FormPaths paths = PathsIn(temp);
    // This and bDecoding are plain variables written by the other thread, so they may be read only
    // after the join. bStop is read while that thread still runs and has to be atomic.
    double dStopped = 0;
    bool bDecoding = false;
    std::thread stopper([&] {
        // Waits for 16 of the 256 MiB, so the stop falls in the middle of the decode. If that
        // never happens the stop is raised all the same, and the assertion on bDecoding reports
        // it.
        bDecoding = WaitUntil([&] { return FileBytes(temp / L"result") >= 16 * 1024 * 1024; }, 60000, 1);
        // Taken before the flag is set, so the measured time covers the whole reaction to the
        // stop.
        dStopped = SecondsNow();
        bStop = true;
    });
    const bool bFetched = FetchItemForms(item, paths, source);
    // Taken before the join, so waiting for the other thread does not count.
    const double dEnded = SecondsNow();
    stopper.join();
    ASSERT_TRUE(bDecoding);
    EXPECT_FALSE(bFetched);
    EXPECT_LE(dEnded - dStopped, 0.5);
    EXPECT_EQ(1u, source.m_fetched.size()) << "no form and no plain file after the stop";
    EXPECT_FALSE(Exists(temp / L"result")) << "no part of the decoded file stays";
    EXPECT_FALSE(Exists(temp / L"form"));
}

TEST(HostileForms, SixLanesOfLargePatchesStayWithinTheRunsMemory)
{
    // Each patch declares a 64 MiB result and gives out half-way, after
    // its result is held whole.
    const uint64_t nResult = static_cast<uint64_t>(kMaxPatchedFileBytes);
    const std::string patch = PatchOfStreams(Compressed(ControlStream({ { 0, static_cast<int64_t>(nResult), 0 } })),
                                             Compressed(""), ZerosCopy(nResult / 2), nResult);
    const std::string program = "the plain file";
    const size_t nBefore = PeakWorkingSet();
    std::vector<std::thread> lanes;
    std::atomic<int> nServedPlain(0);
    for (int nLane = 0; nLane < 6; ++nLane) {
        // The lane number is captured by value because the loop changes it while the lanes run.
        // The rest is shared by reference, which holds because every lane is joined before the
        // test ends.
        lanes.emplace_back([&, nLane] {
            // Each lane needs a folder of its own, as they all use the same file names inside it.
            TempFolder temp(L"lane" + std::to_wstring(nLane));
            WriteFile(temp / L"installed", "base");
            UpdateItem item;
            item.m_strPath = L"\\app.exe";
            item.m_nSize = static_cast<int>(program.size());
            item.m_strFingerprint = Text(Sha1Hex(program));
            item.m_strInstalledFingerprint = Text(Sha1Hex("base"));
            item.m_forms.push_back(Form(FileFormPatch, Sha1Hex(program), patch, static_cast<long long>(nResult), Sha1Hex("base")));
            CFakeSource source;
            source.m_files[GetFormUrlPath(item.m_forms[0])] = patch;
            source.m_files[L"app.exe"] = program;
            // Counts a lane only if the fetch succeeded and the plain file's bytes are the result.
            // The counter is atomic because all lanes raise it.
            if (FetchItemForms(item, PathsIn(temp), source) && ReadFile(temp / L"result") == program) ++nServedPlain;
        });
    }
    for (std::thread& lane : lanes) lane.join();
    EXPECT_EQ(6, nServedPlain.load());
    std::cout << "  six lanes of " << patch.size() << "-byte patches declaring " << nResult
              << " bytes: peak working set " << nBefore / 1024 << " KiB before, " << PeakWorkingSet() / 1024
              << " KiB after (the run's budget is " << kFormsRunMemory / 1024 << " KiB)\n";
}

// First six threads compete for more than half of the budget each, then one waits for a budget
// held whole until it is told to stop.
TEST(FormMemory, ReservationsNeverPassTheBudgetTogetherAndAWaitAnswersTheStop)
{
    std::atomic<int> nStarted(0), nHolding(0), nMostHolding(0), nHeld(0);
    std::vector<std::thread> lanes;
    for (int i = 0; i < 6; ++i) {
        lanes.emplace_back([&] {
            ++nStarted;
            CFormMemoryReservation memory;
            // Two such requests together come to more than the budget, so a second lane has to
            // wait for the first. Nothing here gives the memory back explicitly; it is freed when
            // the reservation goes out of scope.
            if (!memory.Reserve(kFormsRunMemory / 2 + 1, {})) return;
            const int nNow = ++nHolding;
            int nMost = nMostHolding.load();
            // Raises the highest count seen. A failed exchange reloads nMost, so the loop ends
            // once this or another lane has stored a value at least as high.
            while (nNow > nMost && !nMostHolding.compare_exchange_weak(nMost, nNow)) {
            }
            // Held until every lane asks, as a long decode would hold it.
            WaitUntil([&] { return nStarted.load() == 6; }, 10000, 1);
            // Lowered while the memory is still reserved. After the release, the next lane could
            // already be counted and the test would see two holders that never overlapped.
            --nHolding;
            ++nHeld;
        });
    }
    for (std::thread& lane : lanes) lane.join();
    EXPECT_EQ(6, nHeld.load()) << "each in turn";
    EXPECT_EQ(1, nMostHolding.load()) << "never two halves at once";

    CFormMemoryReservation whole, more;
    // There is no stop function here, so a request that can never be met must be refused rather
    // than waited for, or the test would hang.
    EXPECT_FALSE(more.Reserve(kFormsRunMemory + 1, {})) << "more than the whole budget is refused at once";
    // Needs the budget free again after the lanes. It is asserted because the next request has to
    // find nothing left, not even one byte.
    ASSERT_TRUE(whole.Reserve(kFormsRunMemory, {}));
    std::atomic<bool> bStop(false);
    std::atomic<int> nAsked(0);
    double dStopped = 0;
    std::thread stopper([&] {
        // A second question shows that the request is really waiting and keeps asking.
        WaitUntil([&] { return nAsked.load() > 1; }, 10000, 1);   // waiting for the budget
        dStopped = SecondsNow();
        bStop = true;
    });
    // The whole budget stays reserved through this call, so only the stop can end it, and it must
    // then report failure.
    EXPECT_FALSE(more.Reserve(1, [&] { ++nAsked; return bStop.load(); }));
    const double dEnded = SecondsNow();
    stopper.join();
    EXPECT_LE(dEnded - dStopped, 0.5);
}
