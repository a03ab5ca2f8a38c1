#include "TrustedListKeys.h"
#include "Settings.h"
#include "UpdatePolicy.h"

std::vector<TrustedListKey> GetInstallationListKeys()
{
    return GetTrustedListKeys(ReadSetting(L"ListKey", L""), GetUpdatePolicy().strListKey);
}
