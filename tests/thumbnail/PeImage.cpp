/*
 * Parses a PE file as plain bytes and collects the names it imports and exports. PeImage::Read
 * checks the headers, finds the two data directories and copies the section table into a
 * CImageBytes. The section table must be complete before ReadImports and ReadExports run, because
 * the addresses in those tables are virtual and OffsetOf translates them through the sections.
 * Reads are checked against the file's size, so a table that runs past the end is cut short.
 */
#include "PeImage.h"
#include <algorithm>
#include <cstring>
#include "TestSupport.h"

namespace thumbtest {

namespace {

class CImageBytes {
public:
    explicit CImageBytes(const std::string& bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    // Copies a structure out of the file (which need not align it); false
    // when the file is too short.
    template <class T>
    bool Read(size_t nOffset, T& value) const
    {
        // The first test keeps the subtraction from wrapping, and comparing the remainder avoids
        // an overflow that nOffset + sizeof(T) could have.
        if (nOffset > m_bytes.size() || m_bytes.size() - nOffset < sizeof(T)) return false;
        memcpy(&value, m_bytes.data() + nOffset, sizeof(T));
        return true;
    }
    std::string StringAt(size_t nOffset) const
    {
        if (nOffset >= m_bytes.size()) return std::string();
        auto itBegin = m_bytes.begin() + static_cast<std::ptrdiff_t>(nOffset);
        // Without a terminator the string runs to the end of the file.
        return std::string(itBegin, std::find(itBegin, m_bytes.end(), '\0'));
    }
    // The file offset of a relative virtual address, through the sections.
    size_t OffsetOf(DWORD dwRva) const
    {
        for (const IMAGE_SECTION_HEADER& s : m_sections) {
            // A section with no virtual size is measured by its raw size. For example, with
            // VirtualAddress 0x1000 and PointerToRawData 0x400, address 0x1010 lies at file offset
            // 0x410.
            DWORD dwSize = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
            if (dwRva >= s.VirtualAddress && dwRva < s.VirtualAddress + dwSize)
                return dwRva - s.VirtualAddress + s.PointerToRawData;
        }
        // No section holds the address. As an offset this value is past the end of any file, so
        // Read fails on it and StringAt gives an empty string.
        return static_cast<size_t>(-1);
    }
    std::vector<IMAGE_SECTION_HEADER> m_sections;

private:
    std::vector<char> m_bytes;
};

void ReadImports(const CImageBytes& image, DWORD dwRva, bool b64, PeImage& pe)
{
    for (size_t nOffset = image.OffsetOf(dwRva);; nOffset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR desc;
        // A descriptor without a name ends the table.
        if (!image.Read(nOffset, desc) || !desc.Name) return;
        // The entry is created even if no names follow, and a library listed twice gets one joined
        // list.
        std::vector<std::string>& names = pe.imports[image.StringAt(image.OffsetOf(desc.Name))];
        // FirstThunk may hold bound addresses in place of names, so it is used only when there is
        // no original table.
        DWORD dwThunks = desc.OriginalFirstThunk ? desc.OriginalFirstThunk : desc.FirstThunk;
        size_t nThunk = image.OffsetOf(dwThunks);
        for (;; nThunk += b64 ? 8 : 4) {
            ULONGLONG nEntry = 0;
            if (b64) {
                if (!image.Read(nThunk, nEntry)) break;
            } else {
                DWORD dwEntry = 0;
                if (!image.Read(nThunk, dwEntry)) break;
                nEntry = dwEntry;
            }
            if (!nEntry) break;
            // The top bit of an entry marks an import by number, kept in the low 16 bits:
            // 0x80000005 in a 32-bit file becomes "#5".
            bool bByOrdinal = b64 ? (nEntry >> 63) != 0 : (nEntry >> 31) != 0;
            if (bByOrdinal) {
                names.push_back("#" + std::to_string(nEntry & 0xFFFF));
                continue;
            }
            // Hint (two bytes), then the name.
            names.push_back(image.StringAt(image.OffsetOf(static_cast<DWORD>(nEntry)) + 2));
        }
    }
}

// Names and ordinals are parallel tables: entry i of one belongs to entry i of the other. The
// stored number is an index, to which Base is added, so index 0 with Base 1 is ordinal 1. Exports
// without a name do not appear in the map.
void ReadExports(const CImageBytes& image, DWORD dwRva, PeImage& pe)
{
    IMAGE_EXPORT_DIRECTORY dir;
    if (!image.Read(image.OffsetOf(dwRva), dir)) return;
    size_t nNames = image.OffsetOf(dir.AddressOfNames);
    size_t nOrdinals = image.OffsetOf(dir.AddressOfNameOrdinals);
    for (DWORD i = 0; i < dir.NumberOfNames; ++i) {
        DWORD dwName = 0;
        WORD wIndex = 0;
        if (!image.Read(nNames + i * 4, dwName) || !image.Read(nOrdinals + i * 2, wIndex)) return;
        pe.exports[image.StringAt(image.OffsetOf(dwName))] = static_cast<WORD>(wIndex + dir.Base);
    }
}

} // namespace

// On an early return bLoaded is false, wMachine is 0 and both maps are empty, since nothing is
// stored before the headers and sections have been read.
PeImage PeImage::Read(const std::wstring& path)
{
    PeImage pe;
    CImageBytes image(testsupport::ReadFile(path));
    IMAGE_DOS_HEADER dos;
    if (!image.Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) return pe;
    size_t nNt = static_cast<size_t>(dos.e_lfanew);
    DWORD dwSignature = 0;
    IMAGE_FILE_HEADER file;
    if (!image.Read(nNt, dwSignature) || dwSignature != IMAGE_NT_SIGNATURE || !image.Read(nNt + 4, file)) return pe;
    size_t nOptional = nNt + 4 + sizeof(IMAGE_FILE_HEADER);
    WORD wMagic = 0;
    if (!image.Read(nOptional, wMagic)) return pe;
    // The magic number, not the machine type, decides the layout of the optional header and the
    // width of the import entries.
    bool b64 = wMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    IMAGE_DATA_DIRECTORY imports = {}, exports = {};
    if (b64) {
        IMAGE_OPTIONAL_HEADER64 optional;
        if (!image.Read(nOptional, optional)) return pe;
        imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        exports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    } else {
        IMAGE_OPTIONAL_HEADER32 optional;
        if (!image.Read(nOptional, optional)) return pe;
        imports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        exports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    }
    // The section table starts after the optional header, whose length is taken from the file
    // header and not from the structure's size.
    size_t nSections = nOptional + file.SizeOfOptionalHeader;
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        if (!image.Read(nSections + i * sizeof(IMAGE_SECTION_HEADER), section)) return pe;
        image.m_sections.push_back(section);
    }
    pe.wMachine = file.Machine;
    // A zero address means that the file has no such table. Its map stays empty and the file still
    // counts as loaded.
    if (imports.VirtualAddress) ReadImports(image, imports.VirtualAddress, b64, pe);
    if (exports.VirtualAddress) ReadExports(image, exports.VirtualAddress, pe);
    pe.bLoaded = true;
    return pe;
}

} // namespace thumbtest
