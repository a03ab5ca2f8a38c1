/*
 * Turns the command line into a PublisherOptions, or prints why it cannot and returns false, so
 * the caller has only an exit code left to give. ParsePublisherOptions reads the arguments once
 * from left to right, then checks which options go together, and last hands the result to
 * CheckOptions for the tests that look at the disk or compare paths. Those comparisons work on the
 * text of the paths alone, so each path goes through FullPath before it is stored. --help and
 * --new-key return early, with no release folder or version set.
 */
#include "PublisherOptions.h"
#include "ConsoleOutput.h"
#include "AfxFile.h"
#include "ListSignature.h"
#include "RolloutNumber.h"
#include "WindowsVersion.h"
#include <string>

// Shown for --help and after each usage error. The limits written here, such as 1 to 30 days, are
// plain text and do not follow the constants the parser checks against, so change both together.
const wchar_t kPublisherUsage[] =
    L"usage: publisher RELEASE-FOLDER VERSION [--feature TEXT]... [--features-file FILE]\r\n"
    L"                 [--title TEXT] [--list FILE] [--server-folder FOLDER]\r\n"
    L"                 [--sign KEY-FILE [--expires-in DAYS] [--rotate-to NEW-KEY-FILE]]\r\n"
    L"                 [--rollout-days N [--published YYYY-MM-DD]] [--min-windows MAJOR.MINOR]\r\n"
    L"                 [--delta-from FOLDER]...\r\n"
    L"                 [--replace-newer] [--line-only]\r\n"
    L"       publisher --new-key KEY-FILE\r\n"
    L"\r\n"
    L"Writes the update list of the release in RELEASE-FOLDER, offering VERSION\r\n"
    L"(three numbers, such as 1.1.0).\r\n"
    L"  --feature TEXT          a feature line shown to the user (repeatable)\r\n"
    L"  --features-file FILE    feature lines, one a line, UTF-8\r\n"
    L"  --title TEXT            name of the update (default \"Quillora VERSION\")\r\n"
    L"  --list FILE             where to write the list\r\n"
    L"  --server-folder FOLDER  lay out the folder the base URL points at: every\r\n"
    L"                          file under its path and a compressed copy of it,\r\n"
    L"                          then updatelist.xml; the same again in the release\r\n"
    L"                          line's folder, lines\\MAJOR.MINOR, which later releases\r\n"
    L"                          of other lines leave alone\r\n"
    L"  --delta-from FOLDER     an earlier release, laid out like the install folder:\r\n"
    L"                          patches from its files to the changed ones go into\r\n"
    L"                          the server folder too (repeatable)\r\n"
    L"  --sign KEY-FILE         sign the list with this PEM private key (as openssl\r\n"
    L"                          writes it) into LIST.sig beside every list written\r\n"
    L"  --expires-in DAYS       the signed list expires DAYS days from today (UTC)\r\n"
    L"  --rotate-to NEW-KEY-FILE  replace the list key: listkeys.xml in the server\r\n"
    L"                          folder gets the next rotation, signed by the key of\r\n"
    L"                          --sign and by this one, and the list is signed with\r\n"
    L"                          this one; installs then trust only this key\r\n"
    L"  --rollout-days N        a phased rollout: the release reaches a growing share\r\n"
    L"                          of installs over N days (1 to 30) from its publishing\r\n"
    L"  --published YYYY-MM-DD  the day the rollout begins (default today, UTC)\r\n"
    L"  --min-windows MAJOR.MINOR  the oldest Windows the release runs on (6.1 is\r\n"
    L"                          Windows 7, 10.0 Windows 10); older ones are not offered it\r\n"
    L"  --replace-newer         replace a list that offers a version as high or\r\n"
    L"                          higher (refused without it: versions only go up)\r\n"
    L"  --line-only             a release of an older line than the server folder's\r\n"
    L"                          list offers (1.1.2 beside 1.2.0): written into its\r\n"
    L"                          line's folder only, the top list stays\r\n"
    L"  --new-key KEY-FILE      make a P-256 key pair: the private key into the new\r\n"
    L"                          KEY-FILE, the public key text for the updater printed\r\n"
    L"Give --list, --server-folder or both.\r\n"
    L"Exit codes: 0 written; 1 wrong arguments (or a version not higher than the\r\n"
    L"list it would replace); 2 the release holds a name or a file\r\n"
    L"the updater would not take (nothing written); 3 writing failed.";

namespace {
// An empty string counts as blank too, since the loop then finds nothing to object to. Only spaces
// and tabs are looked for.
bool IsBlank(const CString& str)
{
    for (int i = 0; i < str.GetLength(); ++i) {
        if (str[i] != L' ' && str[i] != L'\t') return false;
    }
    return true;
}

// Blank lines carry nothing to show.
void AddFeature(const CString& strLine, std::vector<CString>& features)
{
    // The line is kept as it came, with any blanks around its text.
    if (!IsBlank(strLine)) features.push_back(strLine);
}

// Reads the whole file as bytes, cuts it at line feeds and converts line by line. False when it
// cannot be opened or read, or when a line is not valid UTF-8; lines before the bad one are then
// already in features, which does no harm as the parser gives up. An empty file succeeds and adds
// nothing.
bool ReadFeaturesFile(const CString& strPath, std::vector<CString>& features)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite)) return false;
    std::string bytes;
    char buffer[4096];
    try {
        for (UINT n; (n = file.Read(buffer, sizeof(buffer))) > 0;) bytes.append(buffer, n);
    } catch (const CFileException&) {
        return false;
    }
    // A byte order mark left in place would become an invisible first character of the first
    // feature. A file shorter than three bytes simply compares unequal.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    size_t nStart = 0;
    while (nStart < bytes.size()) {
        size_t nEnd = bytes.find('\n', nStart);
        // The last line may lack its line feed. nStart then ends up one past the size, which ends
        // the loop.
        if (nEnd == std::string::npos) nEnd = bytes.size();
        std::string line = bytes.substr(nStart, nEnd - nStart);
        nStart = nEnd + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Must come before the conversion: for a line without bytes MultiByteToWideChar returns 0,
        // which is taken below as bad UTF-8 and would refuse the whole file.
        if (line.empty()) continue;
        // The first call only counts the UTF-16 units, the second fills the buffer: the bytes C3
        // A9 give 1. MB_ERR_INVALID_CHARS makes bad bytes fail here instead of turning into
        // replacement characters in the list.
        const int nChars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()), nullptr, 0);
        if (nChars <= 0) return false;
        std::wstring wide(static_cast<size_t>(nChars), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()), &wide[0], nChars);
        AddFeature(CString(wide), features);
    }
    return true;
}

// Makes a path absolute against the current folder and without a closing backslash, so that "out\"
// and "out" compare equal in IsSameOrBelow. The path need not exist.
CString FullPath(const CString& strPath)
{
    wchar_t szFull[32768];
    DWORD n = GetFullPathNameW(strPath, 32768, szFull, nullptr);
    // 0 means the call failed, and 32768 or more that the buffer was too small; the path then
    // stays as it was typed.
    CString strFull = (n > 0 && n < 32768) ? CString(szFull) : strPath;
    // Keep "C:\" whole; cut the backslash of any other folder path.
    while (strFull.GetLength() > 3 && strFull[strFull.GetLength() - 1] == L'\\') strFull = strFull.Left(strFull.GetLength() - 1);
    return strFull;
}

bool IsFolder(const CString& strPath)
{
    DWORD dwAttributes = GetFileAttributesW(strPath);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would pass as a folder.
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True when strPath is strFolder or lies below it (no link resolution).
bool IsSameOrBelow(const CString& strPath, const CString& strFolder)
{
    if (strPath.CompareNoCase(strFolder) == 0) return true;
    CString strPrefix = strFolder;
    if (strPrefix[strPrefix.GetLength() - 1] != L'\\') strPrefix += L'\\';
    return strPath.GetLength() > strPrefix.GetLength() && strPath.Left(strPrefix.GetLength()).CompareNoCase(strPrefix) == 0;
}

// Has five digits, as many as ParseDays lets through; a longer limit needs the length test there
// raised too.
const int kMaxExpiryDays = 36500;

// Takes digits only, so no sign, blank or decimal point. The five-character limit keeps the sum at
// 99999 at most, far from overflowing an int, before the range is checked: 36500 passes, 36501 and
// 0 do not. nDays may hold a partial value after a false return.
bool ParseDays(const CString& strValue, int& nDays)
{
    if (strValue.IsEmpty() || strValue.GetLength() > 5) return false;
    nDays = 0;
    for (int i = 0; i < strValue.GetLength(); ++i) {
        if (strValue[i] < L'0' || strValue[i] > L'9') return false;
        nDays = nDays * 10 + (strValue[i] - L'0');
    }
    return nDays >= 1 && nDays <= kMaxExpiryDays;
}

// For a well-formed command line whose folder, file or version will not do: the reason alone,
// without the long usage text. Returns false so that callers can return its result directly.
bool Fail(const CString& strWhy)
{
    Say(L"publisher: " + strWhy);
    return false;
}

// For a command line that is itself wrong: the reason, then the usage text. Also returns false for
// the caller to pass on.
bool Usage(const CString& strWhy)
{
    if (!strWhy.IsEmpty()) Say(L"publisher: " + strWhy);
    Say(kPublisherUsage);
    return false;
}

// Runs last, once the options are known to fit together and the paths are full. Stops at the first
// problem, so one run reports one reason.
bool CheckOptions(PublisherOptions& options)
{
    if (!IsFolder(options.m_strRelease)) return Fail(options.m_strRelease + L": no such folder");
    if (!IsPublishableVersion(options.m_strVersion))
        return Fail(L"the version \"" + options.m_strVersion + L"\" is not three numbers such as 1.1.0");
    // Anything written inside the release would become part of the next one.
    if (!options.m_strServer.IsEmpty() && IsSameOrBelow(options.m_strServer, options.m_strRelease))
        return Fail(options.m_strServer + L": the server folder must lie outside the release folder");
    // The list is kept out of the release folder only; it may lie in the server folder.
    if (!options.m_strList.IsEmpty() && IsSameOrBelow(options.m_strList, options.m_strRelease))
        return Fail(options.m_strList + L": the list must lie outside the release folder");
    // A private key inside what gets published would be served to everyone.
    if (!options.m_strSigningKey.IsEmpty() && IsSameOrBelow(options.m_strSigningKey, options.m_strRelease))
        return Fail(options.m_strSigningKey + L": the signing key must lie outside the release folder");
    // The test for an empty server folder must come first, as IsSameOrBelow reads the last
    // character of the folder it is given.
    if (!options.m_strSigningKey.IsEmpty() && !options.m_strServer.IsEmpty() &&
        IsSameOrBelow(options.m_strSigningKey, options.m_strServer))
        return Fail(options.m_strSigningKey + L": the signing key must lie outside the server folder");
    // The server folder needs no test for being empty here: the parser has already refused
    // --rotate-to without --server-folder.
    if (!options.m_strRotateTo.IsEmpty() &&
        (IsSameOrBelow(options.m_strRotateTo, options.m_strRelease) || IsSameOrBelow(options.m_strRotateTo, options.m_strServer)))
        return Fail(options.m_strRotateTo + L": the new key must lie outside the release and the server folder");
    // The reverse of the server folder check above; together they keep either folder from
    // containing the other.
    if (!options.m_strServer.IsEmpty() && IsSameOrBelow(options.m_strRelease, options.m_strServer))
        return Fail(options.m_strRelease + L": the release folder must lie outside the server folder");
    for (const CString& strEarlier : options.m_deltaFrom) {
        if (!IsFolder(strEarlier)) return Fail(strEarlier + L": no such folder (--delta-from)");
    }
    return true;
}
}

// True for exactly three dot-separated decimal numbers, each at most 2147483647. An empty string,
// an empty part as in "1..0", a sign or a suffix such as "1.1.0b" is refused.
bool IsPublishableVersion(const CString& strVersion)
{
    int nComponents = 0, nDigits = 0;
    long long nValue = 0;
    for (int i = 0; i <= strVersion.GetLength(); ++i) {
        // The end of the text is treated as one more dot, so the last number is closed by the same
        // branch as the others: "1.1.0" counts 3, while "1.1." fails because no digit precedes
        // that final dot.
        const wchar_t ch = i < strVersion.GetLength() ? strVersion[i] : L'.';
        if (ch >= L'0' && ch <= L'9') {
            nValue = nValue * 10 + (ch - L'0');
            // The digit limit also stops long runs of leading zeros, which the value test alone
            // would let through.
            if (++nDigits > 10 || nValue > 0x7FFFFFFF) return false;
        } else if (ch == L'.' && nDigits > 0) {
            ++nComponents;
            nDigits = 0;
            nValue = 0;
        } else {
            return false;
        }
    }
    return nComponents == 3;
}

// True means the options can be acted on, but the caller must look at m_bHelp first and
// m_strNewKey next, since the release fields are unset in both cases. An option given twice keeps
// its last value, except --feature, --features-file and --delta-from, which add up in the order
// given.
bool ParsePublisherOptions(int argc, wchar_t** argv, PublisherOptions& options)
{
    std::vector<CString> positional;
    for (int i = 1; i < argc; ++i) {
        const CString strArg = argv[i];
        // Leaves at once: arguments after it are not read, and the checks further down are
        // skipped.
        if (strArg == L"--help" || strArg == L"-h" || strArg == L"/?") {
            options.m_bHelp = true;
            Say(kPublisherUsage);
            return true;
        }
        // Whatever does not start with two dashes counts as the release folder or the version, a
        // single-dash word included; a wrong number of them is noticed only after the loop.
        if (strArg.Left(2) != L"--") {
            positional.push_back(strArg);
            continue;
        }
        if (strArg == L"--replace-newer") {
            options.m_bReplaceNewer = true;
            continue;
        }
        if (strArg == L"--line-only") {
            options.m_bLineOnly = true;
            continue;
        }
        // Unknown names are refused before a value is looked for, so a mistyped last option is
        // reported as unknown and not as lacking its value.
        if (strArg != L"--feature" && strArg != L"--features-file" && strArg != L"--title" && strArg != L"--list" &&
            strArg != L"--server-folder" && strArg != L"--sign" && strArg != L"--expires-in" && strArg != L"--new-key" &&
            strArg != L"--rollout-days" && strArg != L"--published" && strArg != L"--min-windows" &&
            strArg != L"--delta-from" && strArg != L"--rotate-to")
            return Usage(L"unknown option " + strArg);
        if (i + 1 >= argc) return Usage(L"the option " + strArg + L" needs a value");
        // The next argument is taken whatever it looks like, so a feature text may itself begin
        // with two dashes.
        const CString strValue = argv[++i];
        if (strArg == L"--feature") {
            AddFeature(strValue, options.m_features);
        } else if (strArg == L"--features-file") {
            if (!ReadFeaturesFile(strValue, options.m_features))
                return Fail(strValue + L": cannot read this features file (UTF-8 text, one feature a line)");
        } else if (strArg == L"--title") {
            options.m_strTitle = strValue;
        } else if (strArg == L"--list") {
            options.m_strList = FullPath(strValue);
        } else if (strArg == L"--sign") {
            options.m_strSigningKey = FullPath(strValue);
        } else if (strArg == L"--rotate-to") {
            options.m_strRotateTo = FullPath(strValue);
        } else if (strArg == L"--delta-from") {
            options.m_deltaFrom.push_back(FullPath(strValue));
        } else if (strArg == L"--new-key") {
            options.m_strNewKey = FullPath(strValue);
        } else if (strArg == L"--expires-in") {
            if (!ParseDays(strValue, options.m_nExpiresInDays))
                return Usage(L"--expires-in needs a number of days from 1 to " + CString(std::to_wstring(kMaxExpiryDays)));
        } else if (strArg == L"--rollout-days") {
            // The updater's own readers: what they cannot read would hold the release back everywhere.
            if (!ParseRolloutDays(strValue, options.m_nRolloutDays))
                return Usage(L"--rollout-days \"" + strValue + L"\": needs a number of days from 1 to " +
                             CString(std::to_wstring(kMaxRolloutDays)));
        } else if (strArg == L"--published") {
            // nDate serves only to check the date; the text is what gets stored and later listed.
            int nDate = 0;
            if (!ParseRolloutStart(strValue, nDate))
                return Usage(L"--published \"" + strValue + L"\": needs a date YYYY-MM-DD from 1601 on, such as 2026-03-01");
            options.m_strPublished = strValue;
        } else if (strArg == L"--min-windows") {
            WindowsVersion version;
            if (!ParseWindowsVersion(strValue, version))
                return Usage(L"--min-windows \"" + strValue + L"\": needs MAJOR.MINOR as Windows reports it, such as 6.1 or 10.0");
            // Stores the text made from the parsed version, not the words typed.
            options.m_strMinWindows = WindowsVersionText(version);
        } else {
            // Only --server-folder is left here. A name added to the list of known options needs
            // its own branch above, or its value would end up as the server folder.
            options.m_strServer = FullPath(strValue);
        }
    }
    if (!options.m_strNewKey.IsEmpty()) {
        // Three arguments are the program, --new-key and its file, so anything more is refused.
        if (argc != 3) return Usage(L"--new-key KEY-FILE stands alone");
        return true;
    }
    if (options.m_nExpiresInDays > 0 && options.m_strSigningKey.IsEmpty())
        return Usage(L"--expires-in needs --sign: only a signed list is held to its expiry");
    if (!options.m_strRotateTo.IsEmpty() && options.m_strSigningKey.IsEmpty())
        return Usage(L"--rotate-to needs --sign with the key that signs today: both sign the rotation");
    if (!options.m_strRotateTo.IsEmpty() && options.m_strServer.IsEmpty())
        return Usage(L"--rotate-to needs --server-folder: listkeys.xml lies beside the list there");
    if (!options.m_strPublished.IsEmpty() && options.m_nRolloutDays == 0)
        return Usage(L"--published needs --rollout-days: only a rollout counts its days from it");
    if (positional.size() != 2) return Usage(L"give the release folder and the version");
    if (options.m_strList.IsEmpty() && options.m_strServer.IsEmpty()) return Usage(L"give --list, --server-folder or both");
    if (options.m_bLineOnly && options.m_strServer.IsEmpty())
        return Usage(L"--line-only needs --server-folder: it writes the folder of the release's line there");
    if (options.m_bLineOnly && !options.m_strRotateTo.IsEmpty())
        return Usage(L"--rotate-to cannot go with --line-only: listkeys.xml lies beside the top list, which --line-only leaves alone");
    if (!options.m_deltaFrom.empty() && options.m_strServer.IsEmpty())
        return Usage(L"--delta-from needs --server-folder: the patches lie beside the files");
    // Positional arguments are made sense of only now, as options may stand before, between or
    // after them.
    options.m_strRelease = FullPath(positional[0]);
    options.m_strVersion = positional[1];
    // Needs the version set just above: 1.1.0 gives "Quillora 1.1.0". An empty --title gets this
    // default as well.
    if (options.m_strTitle.IsEmpty()) options.m_strTitle = L"Quillora " + options.m_strVersion;
    return CheckOptions(options);
}
