// The publisher's side of the forms: a compressed copy of a file and a
// patch between two contents. The same input always gives the same bytes.
#pragma once
#include <string>

// False when liblzma fails (memory).
bool EncodeCompressedCopy(const std::string& file, std::string& copy);

// The patch (PatchFormat.h) that turns base into result. False when either
// is over kMaxPatchedFileBytes or memory runs out.
bool MakePatch(const std::string& base, const std::string& result, std::string& patch);
