// The file of a loaded module, whatever the length of its path.
#pragma once
#include "AfxString.h"

// The full path of the module's file (null: the program's); empty when the
// system cannot tell.
CString AfxGetModuleFilePath(HMODULE hModule);
// The file's name without its folder and extension ("Updater").
CString AfxGetModuleBaseName(HMODULE hModule);
