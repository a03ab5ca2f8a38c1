#include "PeImage.h"
#include "TestSupport.h"

namespace thumbtest {

namespace {

class CImageBytes {
public:
    explicit CImageBytes(std::string bytes) : m_bytes(std::move(bytes)) {}

    template <class T>
    const T* At(size_t nOffset) const
    {
        if (nOffset > m_bytes.size() || m_bytes.size() - nOffset < sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(m_bytes.data() + nOffset);
    }
    std::string StringAt(size_t nOffset) const
    {
        if (nOffset >= m_bytes.size()) return std::string();
        size_t nEnd = m_bytes.find('\0', nOffset);
        return m_bytes.substr(nOffset, nEnd == std::string::npos ? std::string::npos : nEnd - nOffset);
    }
    // The file offset of a relative virtual address, through the sections.
    size_t OffsetOf(DWORD dwRva) const
    {
        for (const IMAGE_SECTION_HEADER& s : m_sections) {
            DWORD dwSize = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
            if (dwRva >= s.VirtualAddress && dwRva < s.VirtualAddress + dwSize)
                return dwRva - s.VirtualAddress + s.PointerToRawData;
        }
        return static_cast<size_t>(-1);
    }
    std::vector<IMAGE_SECTION_HEADER> m_sections;

private:
    std::string m_bytes;
};

void ReadImports(const CImageBytes& image, DWORD dwRva, bool b64, PeImage& pe)
{
    for (size_t nOffset = image.OffsetOf(dwRva);; nOffset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* pDesc = image.At<IMAGE_IMPORT_DESCRIPTOR>(nOffset);
        if (!pDesc || !pDesc->Name) return;
        std::vector<std::string>& names = pe.imports[image.StringAt(image.OffsetOf(pDesc->Name))];
        DWORD dwThunks = pDesc->OriginalFirstThunk ? pDesc->OriginalFirstThunk : pDesc->FirstThunk;
        size_t nThunk = image.OffsetOf(dwThunks);
        for (;; nThunk += b64 ? 8 : 4) {
            ULONGLONG nEntry = 0;
            if (b64) {
                const auto* p = image.At<ULONGLONG>(nThunk);
                if (!p) break;
                nEntry = *p;
            } else {
                const auto* p = image.At<DWORD>(nThunk);
                if (!p) break;
                nEntry = *p;
            }
            if (!nEntry) break;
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

void ReadExports(const CImageBytes& image, DWORD dwRva, PeImage& pe)
{
    const auto* pDir = image.At<IMAGE_EXPORT_DIRECTORY>(image.OffsetOf(dwRva));
    if (!pDir) return;
    size_t nNames = image.OffsetOf(pDir->AddressOfNames);
    size_t nOrdinals = image.OffsetOf(pDir->AddressOfNameOrdinals);
    for (DWORD i = 0; i < pDir->NumberOfNames; ++i) {
        const auto* pName = image.At<DWORD>(nNames + i * 4);
        const auto* pIndex = image.At<WORD>(nOrdinals + i * 2);
        if (!pName || !pIndex) return;
        pe.exports[image.StringAt(image.OffsetOf(*pName))] = static_cast<WORD>(*pIndex + pDir->Base);
    }
}

} // namespace

PeImage PeImage::Read(const std::wstring& path)
{
    PeImage pe;
    CImageBytes image(testsupport::ReadFile(path));
    const auto* pDos = image.At<IMAGE_DOS_HEADER>(0);
    if (!pDos || pDos->e_magic != IMAGE_DOS_SIGNATURE) return pe;
    size_t nNt = static_cast<size_t>(pDos->e_lfanew);
    const auto* pSignature = image.At<DWORD>(nNt);
    const auto* pFile = image.At<IMAGE_FILE_HEADER>(nNt + 4);
    if (!pSignature || *pSignature != IMAGE_NT_SIGNATURE || !pFile) return pe;
    size_t nOptional = nNt + 4 + sizeof(IMAGE_FILE_HEADER);
    const auto* pMagic = image.At<WORD>(nOptional);
    if (!pMagic) return pe;
    bool b64 = *pMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const IMAGE_DATA_DIRECTORY* pDirs = nullptr;
    if (b64) {
        const auto* p = image.At<IMAGE_OPTIONAL_HEADER64>(nOptional);
        if (p) pDirs = p->DataDirectory;
    } else {
        const auto* p = image.At<IMAGE_OPTIONAL_HEADER32>(nOptional);
        if (p) pDirs = p->DataDirectory;
    }
    if (!pDirs) return pe;
    size_t nSections = nOptional + pFile->SizeOfOptionalHeader;
    for (WORD i = 0; i < pFile->NumberOfSections; ++i) {
        const auto* pSection = image.At<IMAGE_SECTION_HEADER>(nSections + i * sizeof(IMAGE_SECTION_HEADER));
        if (!pSection) return pe;
        image.m_sections.push_back(*pSection);
    }
    pe.wMachine = pFile->Machine;
    if (pDirs[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress)
        ReadImports(image, pDirs[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress, b64, pe);
    if (pDirs[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress)
        ReadExports(image, pDirs[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress, pe);
    pe.bLoaded = true;
    return pe;
}

} // namespace thumbtest
