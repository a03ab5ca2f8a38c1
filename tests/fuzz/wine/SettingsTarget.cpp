// The settings file config\update.ini beside the program, and the values
// read from it handed to the readers that take them.
#include "FuzzTarget.h"
#include "ListKeys.h"
#include "ListSignature.h"
#include "RequestUrl.h"
#include "RolloutNumber.h"
#include "Settings.h"
#include "TrustedListKeys.h"
#include "UiLanguage.h"
#include "Version.h"
#include <cstdlib>

namespace {
// Writes the input to the settings path the program itself reads, then fetches values through
// ReadSetting as the product does. The folder has to exist before the file, and the file before
// the first read.
void Run(const std::string& input)
{
    static const std::wstring strConfig = std::wstring(GetModuleFolder().GetString()) + L"\\config";
    // The result is ignored because the call fails on every run after the first, when the folder
    // exists; if it could not be made, WriteFuzzFile aborts.
    CreateDirectoryW(strConfig.c_str(), nullptr);
    WriteFuzzFile(GetSettingsPath().GetString(), input);

    const CString strURL = ReadSetting(L"UpdateURL", kDefaultUpdateURL);
    // The limit applies to the setting alone, before the file name is appended.
    if (strURL.GetLength() > 254) abort();
    RequestUrl url;
    ReadRequestUrl(strURL + L"updatelist.xml", url);
    UrlForLog(strURL);

    double dNumber = -1;
    // Negating the whole range also catches a NaN, which fails both comparisons; 1 itself is out
    // of range.
    if (ParseRolloutNumber(ReadSetting(kRolloutNumberKey, L""), dNumber) && !(dNumber >= 0 && dNumber < 1)) abort();

    for (const CString& strKey : GetListKeys(ReadSetting(L"ListKey", L""))) {
        std::string der, blob;
        // Only text that decodes as base64 reaches the key conversion, whose result is not
        // checked.
        if (DecodeBase64(strKey, der)) PublicKeyInfoToEccBlob(der, blob);
    }
    // A kept rotation is read whole or kept as one that verifies nothing.
    const KeptRotation kept = GetKeptRotation();
    // Number and key go together: 0 with a key aborts, and so does 7 without one.
    if (kept.nNumber > kMaxRotationNumber || (kept.nNumber == 0) != kept.strKey.IsEmpty()) abort();
    // The highest number is exempt from the key check, as it may stand with a text that is no key.
    if (kept.nNumber > 0 && kept.nNumber < kMaxRotationNumber && !IsP256PublicKeyText(kept.strKey)) abort();
    bool bUnknown = false;
    ChooseUiLanguage(ReadSetting(L"Language", L""), 0x0409, bUnknown);
    // The outcome is dropped here; the calls only have to return for any text the file holds.
    CompareVersions(ReadSetting(L"version", L"1.0.0"), ReadSetting(kVersionBeforeUpdateKey, L""));
    ReadSetting(L"update-cache", L"");
}
}

extern const FuzzTarget g_settingsTarget = {
    "settings", 16 * 1024,
    { "[Settings]\r\n", "UpdateURL=", "http://", "https://", "user:pass@", "127.0.0.1:8080/", "rollout-number=0.",
      "ListKey=", "ListKeyRotation=1 ", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", "Language=", "de-DE", "zh-Hans", "version=",
      "version-before-update=", "update-cache=", "\r\n", "[", "]", "=", ";", "\"" },
    Run,
};
