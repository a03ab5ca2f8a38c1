// The object root of COM classes: threading models, the reference count and
// the interface table that QueryInterface walks.
#pragma once
#include <windows.h>
#include <objbase.h>

class CComSingleThreadModel {
public:
    // One apartment calls the object: a plain counter suffices.
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(++*p); }
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
};

class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(InterlockedIncrement(p)); }
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(InterlockedDecrement(p)); }
};

// One row of an interface table: the interface identifier and the offset of
// that interface's vtable pointer inside the class.
struct ComInterfaceEntry {
    const IID* piid;
    DWORD_PTR dwOffset;
};

// Offset of base class Base inside Derived (non-zero dummy address, so that
// the cast really adjusts the pointer).
#define offsetofclass(Base, Derived) \
    (reinterpret_cast<DWORD_PTR>(static_cast<Base*>(reinterpret_cast<Derived*>(8))) - 8)

class CComObjectRootBase {
public:
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

    // IUnknown is answered with the table's first entry; any other identifier
    // must be listed, else E_NOINTERFACE.
    static HRESULT InternalQueryInterface(void* pThis, const ComInterfaceEntry* pEntries, REFIID iid, void** ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const ComInterfaceEntry* pFound = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            pFound = pEntries;
        } else {
            for (const ComInterfaceEntry* p = pEntries; p->piid; ++p) {
                if (IsEqualIID(iid, *p->piid)) {
                    pFound = p;
                    break;
                }
            }
        }
        if (!pFound || !pFound->piid) return E_NOINTERFACE;
        IUnknown* pUnk = reinterpret_cast<IUnknown*>(static_cast<BYTE*>(pThis) + pFound->dwOffset);
        pUnk->AddRef();
        *ppv = pUnk;
        return S_OK;
    }

    // Set when the object is aggregated: every IUnknown call goes there.
    IUnknown* m_pOuterUnknown = nullptr;

protected:
    LONG m_dwRef = 0;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    typedef ThreadModel _ThreadModel;
    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
};

// Interface table of a class, in QueryInterface order.
#define BEGIN_COM_MAP(Class) \
    typedef Class _ComMapClass; \
    static const ComInterfaceEntry* _GetEntries() \
    { \
        static const ComInterfaceEntry s_entries[] = {
#define COM_INTERFACE_ENTRY(Interface) { &IID_##Interface, offsetofclass(Interface, _ComMapClass) },
#define COM_INTERFACE_ENTRY_IID(iid, Interface) { &iid, offsetofclass(Interface, _ComMapClass) },
#define END_COM_MAP() \
            { nullptr, 0 } \
        }; \
        return s_entries; \
    } \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv) \
    { \
        return InternalQueryInterface(this, _GetEntries(), iid, ppv); \
    } \
    IUnknown* GetUnknown() \
    { \
        return reinterpret_cast<IUnknown*>(reinterpret_cast<BYTE*>(this) + _GetEntries()->dwOffset); \
    }
