// The publisher's side of the forms: a compressed copy of a file and a
// patch between two contents. The same input always gives the same bytes.
#pragma once
#include <string>

// False when liblzma fails (memory).
bool EncodeCompressedCopy(const std::string& file, std::string& copy);

// The patch (PatchFormat.h) that turns base into result. False when either
// is over kMaxPatchedFileBytes or memory runs out.
bool MakePatch(const std::string& base, const std::string& result, std::string& patch);

// The patch of the program form (PatchFormat.h) when result is a PE file
// with code; false otherwise, or as MakePatch. Worth it only when it comes
// out smaller than MakePatch's.
bool MakeProgramPatch(const std::string& base, const std::string& result, std::string& patch);
