// The list keys this installation trusts: the machine policy's key alone,
// else the build's keys and the setting "ListKey".
#pragma once
#include "ListKeys.h"

std::vector<TrustedListKey> GetInstallationListKeys();
