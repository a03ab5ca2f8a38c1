// Registry views of 64-bit Windows: a 32-bit and a 64-bit build of one
// server keep their class keys apart (each view has its own "CLSID" and
// "Interface" under HKEY_CLASSES_ROOT), while everything else there, such as
// programmatic identifiers and the entries of file extensions, is one key
// that both builds share.
#pragma once
#include <windows.h>

// The flag that opens the other build's view (KEY_WOW64_32KEY in a 64-bit
// process, KEY_WOW64_64KEY in a 32-bit one on 64-bit Windows); 0 where there
// is no other view.
REGSAM OtherRegistryView();
// Whether the class has an in-process server in the other build's view.
bool IsClassRegisteredInOtherView(const CLSID& clsid);
// Whether a key directly below HKEY_CLASSES_ROOT has a copy in each view.
bool IsKeyPerView(const wchar_t* pszName);
