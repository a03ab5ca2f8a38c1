// The thumbnail extension's copy of a document handed over as a stream: a
// stream that lies about its size, fails, claims more than it gave, or
// cannot seek. The input scripts the stream: a byte of behaviour, the size
// it claims, then for each read a byte of outcome and two of length.
#include "FuzzTarget.h"
#include "StreamDocument.h"
#include <cstdlib>

namespace {
// Cap on what one stream gives, 1,048,576 bytes. FileBytes reads one byte more, so a copy that
// grew past the cap still compares unequal.
const size_t kMaxGiven = 1 << 20;

class CScriptedStream : public IStream {
public:
    explicit CScriptedStream(CFuzzInput& script) : m_script(script)
    {
        // The value 1 makes Stat fail, 2 makes Seek fail, and 4 keeps all 64 bits of the claimed
        // size instead of the low 32. The constructor must take these bytes before the first Read,
        // which goes on in the same script.
        m_nBehaviour = script.Byte();
        m_nClaimedSize = script.Number(8);
        if (!(m_nBehaviour & 4)) m_nClaimedSize &= 0xFFFFFFFFull;   // mostly a size a file may have
    }
    const std::string& Given() const { return m_given; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
    // The count never deletes anything: the stream is a local of Run, which still asks for Given
    // after the copy is done.
    ULONG STDMETHODCALLTYPE Release() override { return --m_nRefs; }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        const uint8_t nOutcome = m_script.Byte();
        const ULONG nClaim = static_cast<ULONG>(m_script.Number(2));
        const ULONG nGive = nClaim < cb ? nClaim : cb;
        const ULONG nRoom = static_cast<ULONG>(kMaxGiven - m_given.size());
        // The least of the claim, the request and the room left. A claim of 65535 on a request of
        // 4096 writes 4096 bytes if there is room; with outcome 0x10 the call then reports 4096 +
        // 1 + 65535 = 69632.
        const ULONG nWritten = nGive < nRoom ? nGive : nRoom;
        for (ULONG i = 0; i < nWritten; ++i) static_cast<BYTE*>(pv)[i] = static_cast<BYTE>(m_given.size() + i);
        m_given.append(static_cast<const char*>(pv), nWritten);
        // A liar claims more than it was asked for.
        if (pcbRead) *pcbRead = (nOutcome & 0x10) ? cb + 1 + nClaim : nWritten;
        // At the cap the stream ends whatever the script says, so a caller that reads until the
        // end does stop. Below it, bytes stay recorded as given even when the call returns a
        // failure.
        if (m_given.size() >= kMaxGiven) return S_FALSE;
        switch (nOutcome & 7) {
        case 0: return S_FALSE;
        case 1: return E_FAIL;
        case 2: return STG_E_ACCESSDENIED;
        default: return S_OK;
        }
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* pPosition) override
    {
        // The reported position is zero on failure too, and nothing is rewound: the next Read goes
        // on with the script.
        if (pPosition) pPosition->QuadPart = 0;
        return (m_nBehaviour & 2) ? STG_E_INVALIDFUNCTION : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* pStat, DWORD) override
    {
        if (m_nBehaviour & 1) return E_NOTIMPL;
        *pStat = {};
        pStat->type = STGTY_STREAM;
        pStat->cbSize.QuadPart = m_nClaimedSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    CFuzzInput& m_script;
    uint8_t m_nBehaviour = 0;
    unsigned long long m_nClaimedSize = 0;
    std::string m_given;
    ULONG m_nRefs = 1;
};

std::string FileBytes(const wchar_t* pszPath)
{
    HANDLE h = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) abort();
    std::string bytes(kMaxGiven + 1, '\0');
    DWORD dwRead = 0;
    if (!ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &dwRead, nullptr)) abort();
    CloseHandle(h);
    bytes.resize(dwRead);
    return bytes;
}

// The document lives in an inner block so that its destructor has run before the last check, and
// strCopy keeps the path beyond that. A result other than S_OK is accepted, but the copy must be
// gone then as well.
void Run(const std::string& input)
{
    CFuzzInput script(input);
    CScriptedStream stream(script);
    std::wstring strCopy;
    {
        CStreamDocument document;
        const HRESULT hr = document.CopyFrom(&stream);
        strCopy = document.Path();
        if (hr == S_OK) {
            // The copy holds exactly what the stream gave, and something.
            if (stream.Given().empty() || FileBytes(document.Path()) != stream.Given()) abort();
        }
    }
    // The copy goes with the object, whatever happened.
    if (!strCopy.empty() && GetFileAttributesW(strCopy.c_str()) != INVALID_FILE_ATTRIBUTES) abort();
}
}

// The lengths are spelled out because a plain literal would end at its first zero byte: the second
// entry would be empty.
extern const FuzzTarget g_thumbnailTarget = {
    "thumbnail", 4 * 1024,
    { std::string("\x03\xFF\xFF", 3), std::string("\x00\x00\x01", 3), std::string("\x10\xFF\xFF", 3),
      std::string("\x01\x00\x00", 3), std::string("\x00\x00\x00\x10\x00\x00\x00\x00", 8) },
    Run,
};
