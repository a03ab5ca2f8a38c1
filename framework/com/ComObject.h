// The concrete COM objects built from a class with an object root and an
// interface table: a plain object, an aggregated one, the class factory and
// the binding of a class to its class identifier.
#pragma once
#include <new>
#include "ComBase.h"
#include "ComModule.h"

// A stand-alone object: its own reference count, and the module stays locked
// while it lives.
template <class Base>
class CComObject : public Base {
public:
    explicit CComObject(void* = nullptr) { g_pComModule->Lock(); }
    virtual ~CComObject()
    {
        this->FinalRelease();
        g_pComModule->Unlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG nRef = this->InternalRelease();
        if (nRef == 0) delete this;
        return nRef;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override { return this->_InternalQueryInterface(iid, ppv); }

    static HRESULT CreateInstance(CComObject<Base>** pp)
    {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        auto* p = new (std::nothrow) CComObject<Base>();
        if (!p) return E_OUTOFMEMORY;
        p->InternalAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalRelease();
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }
};

// The inner part of an aggregated object: every IUnknown call is the outer
// object's.
template <class Base>
class CComContainedObject : public Base {
public:
    explicit CComContainedObject(void* pOuter) { this->m_pOuterUnknown = static_cast<IUnknown*>(pOuter); }
    STDMETHOD_(ULONG, AddRef)() override { return this->m_pOuterUnknown->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->m_pOuterUnknown->Release(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        return this->m_pOuterUnknown->QueryInterface(iid, ppv);
    }
};

// An aggregated object: this is the inner IUnknown the outer object holds;
// its other interfaces delegate to the outer object.
template <class Contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename Contained::_ThreadModel> {
public:
    explicit CComAggObject(void* pOuter) : m_contained(pOuter) { g_pComModule->Lock(); }
    virtual ~CComAggObject()
    {
        m_contained.FinalRelease();
        g_pComModule->Unlock();
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG nRef = this->InternalRelease();
        if (nRef == 0) delete this;
        return nRef;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppv);
    }

    CComContainedObject<Contained> m_contained;
};

// Makes an object of class T (CComObject or CComAggObject) and hands out the
// requested interface.
template <class T>
class CComCreator {
public:
    static HRESULT WINAPI CreateInstance(void* pOuter, REFIID riid, void** ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        T* p = new (std::nothrow) T(pOuter);
        if (!p) return E_OUTOFMEMORY;
        p->InternalAddRef();
        HRESULT hr = p->FinalConstruct();
        if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
        // Drops the creation reference: the object goes when nothing took it.
        p->Release();
        return hr;
    }
};

// The standard class factory. It stays in the object map once made; only
// references beyond that one keep the module locked.
class CComClassFactory : public IClassFactory {
public:
    explicit CComClassFactory(ComCreatorProc pfnCreateInstance) : m_pfnCreateInstance(pfnCreateInstance) {}
    virtual ~CComClassFactory() = default;

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        LONG nRef = InterlockedIncrement(&m_nRef);
        if (nRef == 2) g_pComModule->Lock();
        return static_cast<ULONG>(nRef);
    }
    STDMETHOD_(ULONG, Release)() override
    {
        LONG nRef = InterlockedDecrement(&m_nRef);
        if (nRef == 1) g_pComModule->Unlock();
        if (nRef == 0) delete this;
        return static_cast<ULONG>(nRef);
    }
    STDMETHOD(CreateInstance)(IUnknown* pOuter, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregating caller must ask for the inner IUnknown.
        if (pOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return m_pfnCreateInstance(pOuter, riid, ppv);
    }
    STDMETHOD(LockServer)(BOOL fLock) override
    {
        if (fLock)
            g_pComModule->Lock();
        else
            g_pComModule->Unlock();
        return S_OK;
    }

    static HRESULT WINAPI CreateInstance(ComCreatorProc pfnCreateInstance, REFIID riid, void** ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        auto* p = new (std::nothrow) CComClassFactory(pfnCreateInstance);
        if (!p) return E_OUTOFMEMORY;
        HRESULT hr = p->QueryInterface(riid, ppv);
        p->Release();
        return hr;
    }

private:
    LONG m_nRef = 1;
    ComCreatorProc m_pfnCreateInstance;
};

// Binds class T to its class identifier: plain objects, or aggregated ones
// when there is an outer object.
template <class T, const CLSID* pclsid>
class CComCoClass {
public:
    typedef CComClassFactory _ClassFactoryCreatorClass;

    static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }

    static HRESULT WINAPI _CreateInstance(void* pOuter, REFIID riid, void** ppv)
    {
        if (pOuter) return CComCreator<CComAggObject<T>>::CreateInstance(pOuter, riid, ppv);
        return CComCreator<CComObject<T>>::CreateInstance(pOuter, riid, ppv);
    }
};

// The class registers itself with the "REGISTRY" resource nId.
#define DECLARE_REGISTRY_RESOURCEID(nId) \
    static HRESULT WINAPI UpdateRegistry(BOOL bRegister) \
    { \
        return g_pComModule->UpdateRegistryFromResource(nId, bRegister); \
    }
