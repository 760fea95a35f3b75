/*
 * Implements a COM class object that passes creation requests to the function given to Create. Its
 * reference count alone decides when it is deleted.
 */
#include "component/ClassFactory.h"

#include <new>

HRESULT CClassFactory::Create(ClassCreator create, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    auto* factory = new (std::nothrow) CClassFactory(create);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // The count starts at 0, and this reference keeps the object alive during the query. On
    // success it goes 1, 2, 1 and the client holds the last one; for a refused riid, Release
    // brings it to 0 and deletes the object.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return ++m_refs;
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    // Kept in a local because m_refs is gone after the delete.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return m_create(outer, riid, ppv);
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock)
        ModuleLock();
    else
        ModuleUnlock();
    return S_OK;
}
