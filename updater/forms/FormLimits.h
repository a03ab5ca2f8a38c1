// The memory a file's smaller forms may cost a 32-bit updater, and what the
// publisher writes so that its forms stay inside it. A form beyond these
// bounds is refused and the next form (in the end the plain file) serves.
#pragma once
#include <cstdint>

// A patch's base, its result and the patch itself are each held whole.
const int64_t kMaxPatchedFileBytes = 64LL * 1024 * 1024;
// What one decoder of a patch's three streams may allocate; the publisher
// writes them with dictionaries of kPatchDictionaryBytes.
const uint64_t kPatchStreamMemory = 24ULL * 1024 * 1024;
const uint32_t kPatchDictionaryBytes = 8U * 1024 * 1024;
// A program patch's maps of addresses and of names (ProgramForm.h) beside
// its streams.
const uint64_t kProgramMapMemory = 4ULL * 1024 * 1024;
// A compressed copy is decoded as a stream, in any size, by one decoder.
const uint64_t kCopyDecoderMemory = 80ULL * 1024 * 1024;
const uint32_t kCopyDictionaryBytes = 64U * 1024 * 1024;
// At most 3 x 64 MiB + 3 x 24 MiB + 4 MiB = 268 MiB for a patch, 80 MiB for a
// compressed copy, in a process with 2 GiB of address space.

// What the decodes of one run hold together, however many lanes decode at
// once: the largest patch beside one compressed copy (FormMemory.h).
const uint64_t kFormsRunMemory = 352ULL * 1024 * 1024;
