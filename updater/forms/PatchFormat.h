// A patch of one file: the differ's three streams (control, diff and
// extra), each compressed as .xz, behind a header of 32 bytes: "DIFFXZ01",
// then as little-endian 64-bit numbers the bytes of the control stream, of
// the diff stream, and the size of the patched file. The extra stream runs
// to the end.
#pragma once
#include "AfxString.h"
#include <cstddef>
#include <string>

const char kPatchMagic[8] = { 'D', 'I', 'F', 'F', 'X', 'Z', '0', '1' };
const size_t kPatchHeaderBytes = 32;

// Applies patch to base. False, with the reason in strProblem, for a patch
// that is corrupt, that does not fit the memory bound (FormLimits.h), or
// that ends early.
bool ApplyPatch(const std::string& base, const std::string& patch, std::string& result, CString& strProblem);
