// ThumbnailProxy.dll: the proxy and stub of IInitializeWithStream and
// IThumbnailProvider, for the out-of-process case only. Windows ships them
// with the shell; Wine has none, so without them neither interface crosses
// from a client to the surrogate that hosts Peekframe. Messages:
//   Initialize:   in  [grfMode][size][the stream, marshalled]   out [HRESULT]
//   GetThumbnail: in  [cx]   out [HRESULT][alpha][width][height][32-bit rows from the top]
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <propsys.h>
#include <thumbcache.h>
#include <cstring>
#include <new>
#include <vector>

namespace {

// {5A0C3E71-92D4-4F0B-8E6A-2C71B9D04F18}
const CLSID kClsidThumbnailProxy = {0x5A0C3E71, 0x92D4, 0x4F0B, {0x8E, 0x6A, 0x2C, 0x71, 0xB9, 0xD0, 0x4F, 0x18}};
// The interface id of IThumbnailProvider. Proxy and stub both compare against it, and it is sent
// along with each GetThumbnail call.
const IID kIidThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};
const ULONG kFirstMethod = 3;   // after the three of IUnknown

// Counts the proxy and stub buffers that are alive, and changes only through interlocked calls.
// DllCanUnloadNow reads it.
LONG g_nLocks = 0;

// The factory turns away other interfaces with this test. Code further down relies on that when it
// takes anything that is not IInitializeWithStream to be IThumbnailProvider.
bool IsOurs(REFIID riid)
{
    return IsEqualIID(riid, IID_IInitializeWithStream) || IsEqualIID(riid, kIidThumbnailProvider);
}

// Bytes of a message, written or read in order.
class CWriter {
public:
    // Numbers go out in the machine's own byte order, which suits messages that stay on one
    // machine.
    void Dword(DWORD dw) { Bytes(&dw, sizeof(dw)); }
    void Bytes(const void* pv, size_t cb)
    {
        const BYTE* p = static_cast<const BYTE*>(pv);
        m_bytes.insert(m_bytes.end(), p, p + cb);
    }
    const std::vector<BYTE>& Get() const { return m_bytes; }

private:
    std::vector<BYTE> m_bytes;
};

// Reads a message in the order it was written. It does not own the memory, so the buffer must
// outlive the reader.
class CReader {
public:
    CReader(const void* pv, ULONG cb) : m_p(static_cast<const BYTE*>(pv)), m_nLeft(cb) {}
    bool Dword(DWORD* pdw) { return Bytes(pdw, sizeof(*pdw)); }
    bool Bytes(void* pv, size_t cb)
    {
        // The length is checked before anything is copied, and a failed read leaves the position
        // unchanged. With 6 bytes left, one Dword succeeds and leaves 2, and the next one fails.
        if (cb > m_nLeft) return false;
        std::memcpy(pv, m_p, cb);
        m_p += cb;
        m_nLeft -= cb;
        return true;
    }

private:
    const BYTE* m_p;
    size_t m_nLeft;
};

BITMAPINFO TopDownInfo(LONG nWidth, LONG nHeight)
{
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = nWidth;
    // A negative height means that the rows start at the top, as the message format requires; an
    // image 54 rows high gets -54. Rows of 32-bit pixels need no padding, so a row is exactly
    // width * 4 bytes.
    bmi.bmiHeader.biHeight = -nHeight;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    return bmi;
}

// A buffer object of COM's remoting: one interface, its own reference
// count, and the library held while it lives.
template <class Interface>
class CBufferObject : public Interface {
public:
    explicit CBufferObject(REFIID iidInterface) : m_iidInterface(iidInterface) { InterlockedIncrement(&g_nLocks); }
    // Virtual, because Release deletes through this base class and the derived destructors must
    // run to let go of the channel or the server.
    virtual ~CBufferObject() { InterlockedDecrement(&g_nLocks); }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iidInterface)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRef)); }
    STDMETHOD_(ULONG, Release)() override
    {
        // The new count is kept in a local variable, since the member no longer exists after the
        // delete.
        LONG nRef = InterlockedDecrement(&m_nRef);
        if (!nRef) delete this;
        return static_cast<ULONG>(nRef);
    }

private:
    IID m_iidInterface;
    // The count starts at one, the reference of whoever created the object. The factory passes
    // that reference on without another AddRef.
    LONG m_nRef = 1;
};

// One call through the channel: the request out, the reply back.
HRESULT Call(IRpcChannelBuffer* pChannel, REFIID riid, ULONG nMethod, const CWriter& request,
             std::vector<BYTE>* pReply)
{
    // The channel is null before Connect and after Disconnect, while the client may still hold the
    // interface.
    if (!pChannel) return CO_E_OBJNOTCONNECTED;
    RPCOLEMESSAGE msg = {};
    // The size has to be set before GetBuffer, which allocates a buffer of that many bytes.
    msg.cbBuffer = static_cast<ULONG>(request.Get().size());
    msg.iMethod = nMethod;
    HRESULT hr = pChannel->GetBuffer(&msg, riid);
    if (FAILED(hr)) return hr;
    if (msg.cbBuffer) std::memcpy(msg.Buffer, request.Get().data(), msg.cbBuffer);
    ULONG nStatus = 0;
    hr = pChannel->SendReceive(&msg, &nStatus);
    // After a successful SendReceive the message describes the reply instead of the request. It is
    // copied out, because FreeBuffer ends the buffer's life.
    if (SUCCEEDED(hr)) {
        const BYTE* p = static_cast<const BYTE*>(msg.Buffer);
        pReply->assign(p, p + msg.cbBuffer);
    }
    pChannel->FreeBuffer(&msg);
    return hr;
}

// Uses the incoming message again for the answer. GetBuffer puts a new buffer in it, so the
// request must have been read completely before this call. The buffer is not freed here, as the
// channel still has to send it.
HRESULT Reply(IRpcChannelBuffer* pChannel, RPCOLEMESSAGE* pMsg, REFIID riid, const CWriter& reply)
{
    pMsg->cbBuffer = static_cast<ULONG>(reply.Get().size());
    HRESULT hr = pChannel->GetBuffer(pMsg, riid);
    if (FAILED(hr)) return hr;
    std::memcpy(pMsg->Buffer, reply.Get().data(), reply.Get().size());
    return S_OK;
}

// What the client holds: both interfaces, whose IUnknown is the outer
// object's (as COM's proxies must), calling through the proxy's channel.
class CProxyInterfaces : public IInitializeWithStream, public IThumbnailProvider {
public:
    // Takes the address of the channel pointer and not its value, so a later Connect or Disconnect
    // of the proxy buffer takes effect here at once.
    CProxyInterfaces(IUnknown* pOuter, IRpcChannelBuffer** ppChannel) : m_pOuter(pOuter), m_ppChannel(ppChannel) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return m_pOuter->QueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return m_pOuter->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return m_pOuter->Release(); }

    // Sends the stream as COM's marshalled form of its interface pointer, packed in memory first,
    // because the message must state its length ahead of the bytes.
    STDMETHOD(Initialize)(IStream* pStream, DWORD grfMode) override
    {
        if (!pStream) return E_POINTER;
        IStream* pMarshal = nullptr;
        HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &pMarshal);
        if (FAILED(hr)) return hr;
        hr = CoMarshalInterface(pMarshal, IID_IStream, pStream, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL);
        // The handle still belongs to pMarshal, which was created to free the memory on its last
        // release.
        HGLOBAL hGlobal = nullptr;
        if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(pMarshal, &hGlobal);
        CWriter request;
        if (SUCCEEDED(hr)) {
            // The stream's size is used because the memory block behind it may be larger than what
            // was written.
            STATSTG stat = {};
            pMarshal->Stat(&stat, STATFLAG_NONAME);
            DWORD cb = static_cast<DWORD>(stat.cbSize.QuadPart);
            request.Dword(grfMode);
            request.Dword(cb);
            request.Bytes(GlobalLock(hGlobal), cb);
            GlobalUnlock(hGlobal);
        }
        // Released on success and failure alike, and only after the bytes have been copied into
        // the request, since this frees the memory.
        pMarshal->Release();
        if (FAILED(hr)) return hr;
        std::vector<BYTE> reply;
        hr = Call(*m_ppChannel, IID_IInitializeWithStream, kFirstMethod, request, &reply);
        if (FAILED(hr)) return hr;
        DWORD dwResult = 0;
        // Two results are kept apart: hr above tells whether the call got through, and the first
        // DWORD of the reply is what the server's Initialize returned.
        return CReader(reply.data(), static_cast<ULONG>(reply.size())).Dword(&dwResult) ? static_cast<HRESULT>(dwResult)
                                                                                        : RPC_E_INVALID_DATA;
    }

    // Rebuilds the server's bitmap from its pixels, as a bitmap handle of one process is of no use
    // in another. The client owns the new bitmap.
    STDMETHOD(GetThumbnail)(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override
    {
        if (!phbmp || !pdwAlpha) return E_POINTER;
        *phbmp = nullptr;
        CWriter request;
        request.Dword(cx);
        std::vector<BYTE> reply;
        HRESULT hr = Call(*m_ppChannel, kIidThumbnailProvider, kFirstMethod, request, &reply);
        if (FAILED(hr)) return hr;
        CReader reader(reply.data(), static_cast<ULONG>(reply.size()));
        DWORD dwResult = 0, dwAlpha = 0, dwWidth = 0, dwHeight = 0;
        if (!reader.Dword(&dwResult)) return RPC_E_INVALID_DATA;
        // A failed call is answered with the HRESULT alone, so this has to be checked before the
        // other fields are read.
        if (FAILED(static_cast<HRESULT>(dwResult))) return static_cast<HRESULT>(dwResult);
        if (!reader.Dword(&dwAlpha) || !reader.Dword(&dwWidth) || !reader.Dword(&dwHeight)) return RPC_E_INVALID_DATA;
        BITMAPINFO bmi = TopDownInfo(static_cast<LONG>(dwWidth), static_cast<LONG>(dwHeight));
        void* pvBits = nullptr;
        // The section's memory belongs to the bitmap; pvBits needs no freeing and goes with
        // DeleteObject.
        HBITMAP hBitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &pvBits, nullptr, 0);
        if (!hBitmap) return E_OUTOFMEMORY;
        // An image of 96 by 54 takes 96 * 54 * 4 = 20736 bytes, after the 16 bytes of the four
        // DWORDs.
        if (!reader.Bytes(pvBits, static_cast<size_t>(dwWidth) * dwHeight * 4)) {
            DeleteObject(hBitmap);
            return RPC_E_INVALID_DATA;
        }
        *phbmp = hBitmap;
        *pdwAlpha = static_cast<WTS_ALPHATYPE>(dwAlpha);
        return S_OK;
    }

private:
    // Neither pointer is counted. The outer object and the proxy buffer must outlive these
    // interfaces.
    IUnknown* m_pOuter;
    IRpcChannelBuffer** m_ppChannel;
};

// The proxy buffer COM holds: its own reference count and the channel.
class CProxyBuffer : public CBufferObject<IRpcProxyBuffer> {
public:
    // m_interfaces receives the address of m_pChannel, so the proxy buffer must stay where it is;
    // it is created on the heap and handled by pointer only.
    CProxyBuffer(IUnknown* pOuter, REFIID riid)
        : CBufferObject<IRpcProxyBuffer>(IID_IRpcProxyBuffer), m_interfaces(pOuter, &m_pChannel), m_iid(riid)
    {
    }
    ~CProxyBuffer() override { Disconnect(); }

    STDMETHOD(Connect)(IRpcChannelBuffer* pChannel) override
    {
        Disconnect();
        m_pChannel = pChannel;
        if (m_pChannel) m_pChannel->AddRef();
        return S_OK;
    }
    // Setting the pointer to null allows repeated calls, such as one from COM followed by the
    // destructor's.
    STDMETHOD_(void, Disconnect)() override
    {
        if (m_pChannel) m_pChannel->Release();
        m_pChannel = nullptr;
    }

    // The interface the client gets, not yet referenced.
    void* Interface()
    {
        // The two interfaces lie at different addresses within the object. The cast must pick the
        // right one before the type is lost in void*.
        if (IsEqualIID(m_iid, IID_IInitializeWithStream)) return static_cast<IInitializeWithStream*>(&m_interfaces);
        return static_cast<IThumbnailProvider*>(&m_interfaces);
    }

private:
    IRpcChannelBuffer* m_pChannel = nullptr;
    CProxyInterfaces m_interfaces;
    IID m_iid;
};

// The stub: takes a request off the channel, calls the server, replies.
class CStubBuffer : public CBufferObject<IRpcStubBuffer> {
public:
    explicit CStubBuffer(REFIID riid) : CBufferObject<IRpcStubBuffer>(IID_IRpcStubBuffer), m_iid(riid) {}
    ~CStubBuffer() override { Disconnect(); }

    STDMETHOD(Connect)(IUnknown* pServer) override
    {
        Disconnect();
        // m_pServer is declared as IUnknown but holds the pointer for m_iid. The casts in Invoke
        // are valid only because of this query.
        return pServer->QueryInterface(m_iid, reinterpret_cast<void**>(&m_pServer));
    }
    STDMETHOD_(void, Disconnect)() override
    {
        if (m_pServer) m_pServer->Release();
        m_pServer = nullptr;
    }
    STDMETHOD(Invoke)(RPCOLEMESSAGE* pMsg, IRpcChannelBuffer* pChannel) override
    {
        // Each of the two interfaces has one method of its own, so any other number is an error.
        if (!m_pServer || pMsg->iMethod != kFirstMethod) return RPC_E_UNEXPECTED;
        CReader request(pMsg->Buffer, pMsg->cbBuffer);
        CWriter reply;
        if (IsEqualIID(m_iid, IID_IInitializeWithStream)) {
            DWORD grfMode = 0, cb = 0;
            if (!request.Dword(&grfMode) || !request.Dword(&cb)) return RPC_E_INVALID_DATA;
            std::vector<BYTE> marshalled(cb);
            if (!request.Bytes(marshalled.data(), cb)) return RPC_E_INVALID_DATA;
            // The marshalled bytes get a stream of their own, separate from the message buffer
            // that Reply replaces later.
            IStream* pMarshal = StreamOnBytes(marshalled);
            IStream* pStream = nullptr;
            HRESULT hr = pMarshal ? CoUnmarshalInterface(pMarshal, IID_IStream, reinterpret_cast<void**>(&pStream))
                                  : E_OUTOFMEMORY;
            if (pMarshal) pMarshal->Release();
            if (SUCCEEDED(hr)) {
                hr = static_cast<IInitializeWithStream*>(m_pServer)->Initialize(pStream, grfMode);
                // Gives up the stub's reference only; under COM's rules a server that keeps the
                // stream has taken its own.
                pStream->Release();
            }
            // A failure of the server is sent as a normal reply. Invoke's own return value speaks
            // only for the transport.
            reply.Dword(static_cast<DWORD>(hr));
            return Reply(pChannel, pMsg, m_iid, reply);
        }
        DWORD cx = 0;
        if (!request.Dword(&cx)) return RPC_E_INVALID_DATA;
        HBITMAP hBitmap = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        HRESULT hr = static_cast<IThumbnailProvider*>(m_pServer)->GetThumbnail(cx, &hBitmap, &alpha);
        reply.Dword(static_cast<DWORD>(hr));
        if (SUCCEEDED(hr)) AppendBitmap(hBitmap, alpha, reply);
        // GetThumbnail hands the bitmap to its caller, here the stub. Its pixels are already in
        // the reply.
        if (hBitmap) DeleteObject(hBitmap);
        return Reply(pChannel, pMsg, m_iid, reply);
    }
    STDMETHOD_(IRpcStubBuffer*, IsIIDSupported)(REFIID riid) override
    {
        if (!IsEqualIID(riid, m_iid)) return nullptr;
        // The caller receives a counted pointer and has to release it.
        AddRef();
        return this;
    }
    STDMETHOD_(ULONG, CountRefs)() override { return m_pServer ? 1 : 0; }
    STDMETHOD(DebugServerQueryInterface)(void** ppv) override
    {
        *ppv = m_pServer;
        return m_pServer ? S_OK : E_UNEXPECTED;
    }
    // DebugServerQueryInterface hands out the pointer without a reference, so there is nothing to
    // give back.
    STDMETHOD_(void, DebugServerRelease)(void*) override {}

private:
    static IStream* StreamOnBytes(const std::vector<BYTE>& bytes)
    {
        // At least one byte is requested, because a movable block of size zero would come back
        // discarded.
        HGLOBAL hGlobal = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
        if (!hGlobal) return nullptr;
        std::memcpy(GlobalLock(hGlobal), bytes.data(), bytes.size());
        GlobalUnlock(hGlobal);
        IStream* pStream = nullptr;
        // TRUE passes ownership of the memory to the stream. If no stream is created, the memory
        // is still ours to free.
        if (FAILED(CreateStreamOnHGlobal(hGlobal, TRUE, &pStream))) {
            GlobalFree(hGlobal);
            return nullptr;
        }
        return pStream;
    }

    static void AppendBitmap(HBITMAP hBitmap, WTS_ALPHATYPE alpha, CWriter& reply)
    {
        BITMAP bm = {};
        GetObjectW(hBitmap, sizeof(bm), &bm);
        std::vector<BYTE> pixels(static_cast<size_t>(bm.bmWidth) * bm.bmHeight * 4);
        BITMAPINFO bmi = TopDownInfo(bm.bmWidth, bm.bmHeight);
        HDC hDC = CreateCompatibleDC(nullptr);
        // GetDIBits converts whatever format the bitmap has to the 32-bit rows from the top
        // described in bmi.
        GetDIBits(hDC, hBitmap, 0, bm.bmHeight, pixels.data(), &bmi, DIB_RGB_COLORS);
        DeleteDC(hDC);
        // The order of these fields must match the reads in CProxyInterfaces::GetThumbnail.
        reply.Dword(static_cast<DWORD>(alpha));
        reply.Dword(static_cast<DWORD>(bm.bmWidth));
        reply.Dword(static_cast<DWORD>(bm.bmHeight));
        reply.Bytes(pixels.data(), pixels.size());
    }

    IID m_iid;
    IUnknown* m_pServer = nullptr;
};

class CFactory : public IPSFactoryBuffer {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPSFactoryBuffer)) {
            *ppv = static_cast<IPSFactoryBuffer*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that is not deleted, so its counts are constants and
    // QueryInterface does not need to add a reference.
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    // Hands out two references: the buffer's initial one through ppProxy, and one on the interface
    // through ppv.
    STDMETHOD(CreateProxy)(IUnknown* pOuter, REFIID riid, IRpcProxyBuffer** ppProxy, void** ppv) override
    {
        *ppProxy = nullptr;
        *ppv = nullptr;
        if (!IsOurs(riid)) return E_NOINTERFACE;
        auto* pBuffer = new (std::nothrow) CProxyBuffer(pOuter, riid);
        if (!pBuffer) return E_OUTOFMEMORY;
        *ppProxy = pBuffer;
        *ppv = pBuffer->Interface();
        // This AddRef is forwarded to the outer object, so the client's reference counts there and
        // not on the buffer.
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    STDMETHOD(CreateStub)(REFIID riid, IUnknown* pServer, IRpcStubBuffer** ppStub) override
    {
        *ppStub = nullptr;
        if (!IsOurs(riid)) return E_NOINTERFACE;
        auto* pStub = new (std::nothrow) CStubBuffer(riid);
        if (!pStub) return E_OUTOFMEMORY;
        // Without a server the stub is returned unconnected, and Invoke refuses calls until
        // Connect has succeeded.
        if (pServer) {
            HRESULT hr = pStub->Connect(pServer);
            if (FAILED(hr)) {
                // The count is one at this point, so Release deletes the stub.
                pStub->Release();
                return hr;
            }
        }
        *ppStub = pStub;
        return S_OK;
    }
};

CFactory g_factory;

} // namespace

// COM asks a proxy library for IPSFactoryBuffer directly; a request for IClassFactory gets
// E_NOINTERFACE from the factory.
extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!IsEqualCLSID(rclsid, kClsidThumbnailProxy)) {
        *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(riid, ppv);
}

// The static factory is not counted, so the library may be unloaded once the last proxy or stub
// buffer is gone.
extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return g_nLocks == 0 ? S_OK : S_FALSE;
}
