// The support address that the error texts name. It is set once, at build
// time (QUILLORA_SUPPORT_EMAIL in updater/CMakeLists.txt), for the string
// table and the code alike.
#pragma once

#define QUILLORA_WIDEN2(x) L##x
#define QUILLORA_WIDEN(x) QUILLORA_WIDEN2(x)
static const wchar_t* const kSupportEmail = QUILLORA_WIDEN(QUILLORA_SUPPORT_EMAIL);
