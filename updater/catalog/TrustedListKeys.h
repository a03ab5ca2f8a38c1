// The list keys this installation trusts: the machine policy's key alone;
// else, once a rotation of the list key has been taken, the key it named
// alone; else the build's keys and the setting "ListKey".
#pragma once
#include "ListKeyRotation.h"
#include "ListKeys.h"

// The setting that keeps the rotation taken last, "N KEY" (KeptRotationText).
extern const wchar_t kKeptRotationSetting[];

// Whether the setting "ListKey" adds a key. The update service leaves it
// out: it trusts only what the build and the machine's policy name.
enum ListKeySettingUse { HonourListKeySetting, IgnoreListKeySetting };

std::vector<TrustedListKey> GetInstallationListKeys(ListKeySettingUse nUse = HonourListKeySetting);

// The rotation kept in the settings; number 0 when none. A value that
// cannot be read is logged and kept as a rotation that nothing follows and
// whose key verifies nothing: the install then trusts no list until it is
// mended, rather than falling back to keys that a rotation may have retired.
KeptRotation GetKeptRotation();

// Keeps the rotation in the settings unless one as high or higher is kept
// already (never lowered). False when it was not written.
bool KeepRotation(const KeptRotation& rotation);

// Rotations are followed only without the policy's key (an administrator's
// pin is never replaced from the server) and with a key to follow from.
bool FollowsKeyRotations(ListKeySettingUse nUse = HonourListKeySetting);

// The keys of the build and the settings that a kept rotation has retired
// (for the log, to name the key of a list refused for it); none without one.
std::vector<CString> GetRetiredListKeys(ListKeySettingUse nUse = HonourListKeySetting);
