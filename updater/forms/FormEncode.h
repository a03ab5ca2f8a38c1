// The publisher's side of the forms: a compressed copy of a file and a
// patch between two contents. The same input always gives the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// False when liblzma fails (memory). With bParallel its variants are
// compressed at once, on threads of their own, into the same bytes.
bool EncodeCompressedCopy(const std::string& file, std::string& copy, bool bParallel = false);
// What EncodeCompressedCopy of nFile bytes holds at its peak per variant,
// and how many variants it tries.
uint64_t CompressedCopyMemory(size_t nFile);
int CompressedCopyVariants();

// The patch (PatchFormat.h) that turns base into result. False when either
// is over kMaxPatchedFileBytes or memory runs out.
bool MakePatch(const std::string& base, const std::string& result, std::string& patch);
// What MakePatch holds at its peak beside the two contents given to it.
uint64_t PatchMemory(size_t nBase, size_t nResult);

// The patch of the program form (PatchFormat.h) when result is a PE file
// with code; false otherwise, or as MakePatch. Worth it only when it comes
// out smaller than MakePatch's. Of the kind that maps the symbols' names
// too unless bNamed is false (the older kind, which older updaters know).
bool MakeProgramPatch(const std::string& base, const std::string& result, std::string& patch, bool bNamed = true);
