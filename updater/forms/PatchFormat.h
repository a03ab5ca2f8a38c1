// A patch of one file: the differ's three streams (control, diff and
// extra), each compressed as .xz, behind a header of 32 bytes: "DIFFXZ01",
// then as little-endian 64-bit numbers the bytes of the control stream, of
// the diff stream, and the size of the patched file. The extra stream runs
// to the end.
//
// The control stream is a run of entries of three 8-byte numbers, each its
// magnitude in the low 63 bits and its sign in the top bit: the bytes to
// take from the diff stream (each added to the base's byte at the base
// position), the bytes to take from the extra stream as they are, and how
// far the base position then moves.
//
// A patch of a PE file (ProgramForm.h) starts "DIFFPE01", then as
// little-endian 64-bit numbers the bytes of its table and of the table
// compressed as .xz; the compressed table follows, and then a patch as above
// whose result is the later build in the program form. The table holds, as
// little-endian numbers (a count of 32 bits before each list): the code
// stretches, each its file offset and bytes (64-bit) and address (32-bit);
// the shared ranges, each three 32-bit numbers: the gap from the previous
// range's end to its start, the shift to its place in the base and its
// bytes; the image base and the relocation table's file offset and bytes
// (64-bit); the sections, as the stretches; the symbols' file offset and
// count (64-bit); the sections' addresses by number (32-bit); the
// unwinding tables, as the stretches.
//
// A patch that starts "DIFFPE02" is the same, its table followed by a
// second list of shared ranges, as the first: those of the string tables
// after the symbols of both builds, by offset in each, through which the
// symbols' long names go (ProgramForm.h); and its inner patch's control
// stream holds the entries' bytes transposed: the first byte of every
// entry, then every second byte, up to the 24th (at most 16 MiB).
//
// Plain C++ without the platform, so that it builds and is fuzzed natively.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

const char kPatchMagic[8] = { 'D', 'I', 'F', 'F', 'X', 'Z', '0', '1' };
const size_t kPatchHeaderBytes = 32;
const char kProgramPatchMagic[8] = { 'D', 'I', 'F', 'F', 'P', 'E', '0', '1' };
const char kNamedProgramPatchMagic[8] = { 'D', 'I', 'F', 'F', 'P', 'E', '0', '2' };
const size_t kProgramHeaderBytes = 24;

// Applies patch (of either kind) to base into result, which is exactly nDecodedSize bytes
// (the size the list gives). False, with the reason (ASCII) in strProblem,
// for a patch that is corrupt, that reaches outside the base or the result,
// whose entries make no progress, that does not fit the memory bound
// (FormLimits.h), that gives another size than nDecodedSize, or once
// isStopped answers true (asked between entries and between chunks of one).
bool ApplyPatch(const std::string& base, const std::string& patch, uint64_t nDecodedSize, std::string& result,
                std::string& strProblem, const std::function<bool()>& isStopped = {});
